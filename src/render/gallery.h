// The gallery of one collection: a static page to browse its pictures (index.html, and
// index-2.html, ... for every further 1,000 entries) and a manifest for scripts (index.jsonl, one
// JSON object per entry), written into the collection's directory after its pictures. Plain
// functions over plain records: GalleryEntry holds what the export knows of one entry (its
// number, file, name, text as drawn, size and render::Outcome); GalleryBuilder makes the bytes
// entry by entry as the entries become known, galleryPage and galleryManifest all at once;
// GalleryBuilder::write and writeGallery write them as one set (writeGalleryFiles, through
// platform::FileSet), so that a failed write leaves the earlier files whole, and say which files
// they could not write. Nothing here prints. Everything taken from the input
// (names, texts, the file name) is escaped, so no input becomes markup or breaks a JSON line;
// text that is not valid Unicode is written with U+FFFD in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/collection.h"
#include "platform/files.h"
#include "render/export.h"

namespace brimlet::render {

// One entry as the gallery shows it.
struct GalleryEntry {
  std::uint64_t number = 0;         // its position in the collection, from 0
  std::string file;                 // the picture's file name in the directory, when Written
  std::optional<std::string> name;  // UTF-8; none in the layouts without names
  std::string text;                 // as drawn (drawnText), UTF-8, line breaks as LF
  std::uint64_t lines = 0;          // the lines it is drawn in
  std::uint32_t width = 0;          // the picture's size in pixels as written (scale included);
  std::uint32_t height = 0;         // without a file, the size it would have had, or 0
  Outcome outcome = Outcome::Written;
  // The word of the encoding its collection was read in ("cp932"; a static string), or null
  // when not known.
  const char* encoding = nullptr;
  std::optional<std::string> date;  // UTF-8, a thread log's posts only: the date and ID
};

// What the page says of the collection as a whole.
struct GalleryHeading {
  // The directory's path below the output root ("archive/a/set_txt"): the page's title and
  // heading when the collection has no title of its own; the file name names it when empty.
  std::string collection;
  std::string fileName;  // the input's file name, as typed (any bytes)
  std::string title;     // UTF-8: a thread log's title, the page's heading; empty for none
  // The address of the output root's page from the directory ("../../../index.html"), or empty
  // when the run writes none: then the page links to no other directory.
  std::string upLink;
  std::string fontFamily;     // UTF-8; empty when no font was made
  std::int32_t fontSize = 0;  // as asked: 0 the default, negative a character height, positive a
                              // cell height, in pixels
  std::uint32_t scale = 1;    // every pixel an N × N block: the page shows pictures at 1/N
  std::optional<collection::Decoding> decoding;  // how its text was read, when known
};

// Entries on one page, at most.
inline constexpr std::size_t kGalleryPageEntries = 1000;

// The pages a gallery of that many entries has: at least one.
std::size_t galleryPageCount(std::size_t entryCount);

// The file name of a page, counted from 0: "index.html", then "index-2.html", "index-3.html"...
std::string galleryPageName(std::size_t page);

// The manifest's file name.
inline constexpr const char* kGalleryManifestName = "index.jsonl";

// The word of the manifest's "skipped" field (the outcome's manifestWord), null for a written
// picture.
const char* skippedWord(Outcome outcome);

// The bytes of one page (counted from 0, below galleryPageCount(entries.size())): a static
// HTML5 page in UTF-8 without scripts or anything from outside the directory, whose figures are
// the entries kGalleryPageEntries × page onwards, in order.
std::string galleryPage(const GalleryHeading& heading, const std::vector<GalleryEntry>& entries,
                        std::size_t page);

// The bytes of the manifest: one JSON object per entry, in order, each on a line of its own,
// each beginning with the collection's path below the root ("collection").
std::string galleryManifest(const std::vector<GalleryEntry>& entries,
                            std::string_view collection = {});

// The mark of the program in the head of every page it writes, on a line of its own near the
// top, which tells its pages from others.
inline constexpr std::string_view kGeneratorMark = "<meta name=\"generator\" content=\"brimlet\">";

// The address of the root's page (index.html) from a directory that many folders below it.
std::string rootPageLink(std::size_t depth);

// The page number (from 0) of a file named as galleryPageName names pages, or nothing for any
// other name ("index-1.html" and "index-02.html" are no page names).
std::optional<std::size_t> galleryPageNumber(std::string_view name);

// Pieces of the pages, which the archive's pages (archive_gallery.h) share. appendPageHead: the
// doctype, the head with kGeneratorMark, the title (with "(page 2 of 3)" when there are several
// pages) and the style: the look every page shares (its body and heading), then `style`.
// appendPageLinks: the links between pages. appendAddress: a relative path as an address in an
// attribute, every byte other than letters, digits and "-._~!$()*,;=@/" percent-encoded, so that
// a name with "#", "?", "%", "&", quotes or a space still names its file and no name can make an
// address of a scheme ("javascript:..." stays "javascript%3A..."). plural: a count and the word
// for it ("1 picture", "2 pictures").
void appendPageHead(std::string& out, std::string_view title, std::size_t page, std::size_t pages,
                    std::string_view style);
void appendPageLinks(std::string& out, std::size_t page, std::size_t pages);
void appendAddress(std::string& out, std::string_view path);
std::string plural(std::uint64_t count, const char* one, const char* many);

// Appends the UTF-8 text to out so that it stays text in HTML, in element content and in a
// quoted attribute value alike: "&", "<", ">", '"' and "'" as character references; ill-formed
// UTF-8, control characters other than tab, line feed and form feed, and noncharacters, which
// an HTML document may not hold, as U+FFFD.
void appendHtmlText(std::string& out, std::string_view utf8);

// Appends the UTF-8 text to out as one JSON string, quotes included: '"', "\\" and every control
// character escaped, ill-formed UTF-8 as U+FFFD.
void appendJsonString(std::string& out, std::string_view utf8);

// The UTF-8 of UTF-16 units; a lone surrogate becomes U+FFFD.
std::string utf8FromUtf16(const char16_t* units, std::size_t count);

// The text of an entry as it is drawn (the walk of text_walk.h, which drawing takes too): its
// character references decoded, every line break (CR LF, a lone CR, a lone LF) as one LF, and
// U+0000, which takes its width in the picture though no glyph is drawn, kept as it is; UTF-8,
// a lone surrogate as U+FFFD. lines gets the number of lines it is drawn in. Throws
// std::bad_alloc when memory runs out.
std::string drawnText(const collection::ArtEntry& entry, std::uint64_t& lines);

// The entry's name in UTF-8, or none when it has none.
std::optional<std::string> entryName(const collection::ArtEntry& entry);

// The name of the entry at that position of the collection (below entryCount) as it is shown:
// entryName, except that a thread log's names are HTML, as its texts are, and have their
// character references decoded as the drawing decodes a text's ("12 名無し&amp;" shows as
// "12 名無し&"). Throws std::bad_alloc when memory runs out.
std::optional<std::string> entryName(const collection::ArtCollection& art, std::uint64_t number);

// What the collection says of the entry at that position: its number, name, drawn text and
// lines; the outcome, file and size are the caller's to fill in once they are known. Throws
// std::bad_alloc when memory runs out.
GalleryEntry galleryEntry(const collection::ArtEntry& entry, std::uint64_t number);

// The same for the entry at that position of the collection (below entryCount). A thread log's
// names are HTML, as its texts are: their character references are decoded as the drawing
// decodes a text's, and the post's date, decoded so too, is given.
GalleryEntry galleryEntry(const collection::ArtCollection& art, std::uint64_t number);

// A thread log's title in UTF-8, its character references decoded; empty for the other layouts
// and a log without a title. Throws std::bad_alloc when memory runs out.
std::string collectionTitle(const collection::ArtCollection& art);

// The files of a gallery of that many entries, in the order they are written: its pages
// (galleryPageName), then the manifest.
std::vector<std::string> galleryFileNames(std::size_t entryCount);

// A file of the gallery that could not be written: its name in the directory and the errno.
struct GalleryFileFailure {
  std::string name;
  int error = 0;
};

// Writes a gallery's files into the directory as one unit (platform::FileSet): `pages` pages,
// named as galleryPageName names them, each with the bytes pageBytes(k) makes when its turn
// comes, so that only one is held at a time, and then the manifest (kGalleryManifestName). All
// of them are written whole under hidden names first, then each is renamed over its name while
// no other run renames files of this directory's set, so that they replace the earlier ones
// together or not at all (as far as renames one after another allow). The files not replaced
// come back, in order, each with the cause (a file that could not be written keeps every file
// from being replaced); the caller reports them. Throws std::bad_alloc when memory for a page
// runs out: then nothing is replaced.
std::vector<GalleryFileFailure> writeGalleryFiles(
    const platform::PictureDirectory& directory, std::size_t pages,
    const std::function<std::string(std::size_t page)>& pageBytes, std::string_view manifest);

// A gallery made entry by entry, in order: each entry's figure and manifest line are made when
// it is added, and the entry itself is not kept, so that writing the gallery takes only the
// pages' frames and the writes. Holds the figures and the manifest (about three times the
// entries' text). The bytes are those of galleryPage and galleryManifest for the same entries.
class GalleryBuilder {
 public:
  // scale: every pixel an N × N block; the pages show the pictures at 1/N. collection: the
  // directory's path below the root, for the manifest's lines.
  explicit GalleryBuilder(std::uint32_t scale = 1, std::string collection = {});

  // The next entry. Throws std::bad_alloc when memory runs out.
  void add(const GalleryEntry& entry);

  std::size_t entryCount() const { return static_cast<std::size_t>(entries_); }
  std::size_t pageCount() const { return galleryPageCount(entryCount()); }
  // The bytes of a page (from 0, below pageCount()) and of the manifest.
  std::string page(const GalleryHeading& heading, std::size_t page) const;
  const std::string& manifest() const { return manifest_; }

  // Writes every page and then the manifest into the directory as one unit
  // (writeGalleryFiles), and gives the files not replaced. Throws std::bad_alloc when memory for
  // a page runs out: then nothing is replaced.
  std::vector<GalleryFileFailure> write(const platform::PictureDirectory& directory,
                                        const GalleryHeading& heading) const;

 private:
  std::uint32_t scale_;
  std::string collection_;
  std::vector<std::string> bodies_;  // each page's figures
  std::string manifest_;
  std::uint64_t entries_ = 0;
  std::uint64_t pictures_ = 0;
};

// GalleryBuilder::write for these entries.
std::vector<GalleryFileFailure> writeGallery(const platform::PictureDirectory& directory,
                                             const GalleryHeading& heading,
                                             const std::vector<GalleryEntry>& entries);

}  // namespace brimlet::render

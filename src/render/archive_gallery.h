// The archive's gallery at the output root: a static page (index.html, and index-2.html, ...
// for every further 1,000 collections) with one card for every collection directory below the
// root, grouped by folder, and a manifest (index.jsonl) with one JSON object per collection.
// Plain functions over plain records: ArchiveCollection holds what the root shows of one
// collection, which addManifestLine gathers from the lines of the collection's own manifest;
// archivePage and archiveManifest make the bytes. The root's files carry marks of their own
// (the page render::kGeneratorMark, every manifest line kArchiveManifestStart), by which a run
// tells the files it may replace from others. Everything taken from names and inputs is
// escaped as on the collections' pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimlet::render {

// One collection directory as the archive shows it.
struct ArchiveCollection {
  std::string path;                   // below the root, "archive/a/set_txt"
  std::optional<std::string> source;  // the input it was converted from, when known
  std::uint64_t entries = 0;
  std::uint64_t pictures = 0;        // entries with a file
  std::uint64_t leftOut = 0;         // entries with something to draw and no file
  std::optional<std::string> first;  // the file name of its first picture, in its directory
  std::uint32_t firstWidth = 0;      // that picture's pixels
  std::uint32_t firstHeight = 0;
};

// Adds one line of a collection's manifest (render/gallery.h) to its counts and, for its first
// picture, the file and size. False, adding nothing, for a line that is no such line: not one
// JSON object, or one whose first member is not "collection".
bool addManifestLine(ArchiveCollection& collection, std::string_view line);

// True when the start of a file named like a collection's manifest is one: empty (a
// collection without entries), or an object whose first member is "collection".
bool isCollectionManifest(std::string_view start);

// How every line of the archive's manifest begins, its first member telling it from others.
inline constexpr std::string_view kArchiveManifestStart = "{\"brimlet_archive\":";

// True when the start of the root's manifest is the program's: empty, or kArchiveManifestStart.
bool isArchiveManifest(std::string_view start);

// True when the start of a page (its first kPageMarkRoom bytes) is a page of the program's: an
// HTML document that holds render::kGeneratorMark in its head. An empty file counts as one
// too, since it holds nothing to lose.
bool isProgramPage(std::string_view start);
inline constexpr std::size_t kPageMarkRoom = 1024;

// Collections on one page of the archive, at most.
inline constexpr std::size_t kArchivePageCollections = 1000;

// The pages an archive of that many collections has: at least one.
std::size_t archivePageCount(std::size_t collections);

// The folder of a collection's path: all but its last component ("archive/a"), "" at the top.
std::string_view archiveFolder(std::string_view path);

// Puts the collections in the order the archive shows them: by folder, each folder's
// components compared in byte order (so "a/b" follows "a" and comes before "a-b"), and by
// name inside a folder.
void sortForArchive(std::vector<ArchiveCollection>& collections);

// The bytes of a page of the archive (from 0, below archivePageCount), for collections in the
// order sortForArchive gives: a static HTML5 page in UTF-8 without scripts or anything from
// outside the root, with a heading of the root's name and the totals, and under a heading for
// each folder a card for each collection: its path, its counts, its first picture as a
// thumbnail of at most 160 × 120 CSS pixels, and the link to its page.
std::string archivePage(std::string_view rootName,
                        const std::vector<ArchiveCollection>& collections, std::size_t page);

// The bytes of the archive's manifest: one JSON object per collection, in the same order, each
// on a line of its own: "brimlet_archive" (the root's name), "collection" (its path below the
// root), "source" (its input, or null), "pictures", "left_out", "first" (the path of its first
// picture below the root, or null) and "page" (the path of its page below the root).
std::string archiveManifest(std::string_view rootName,
                            const std::vector<ArchiveCollection>& collections);

// The collection and its source of one line of an archive's manifest; nothing for a line that
// is not one, or has no source.
struct ArchiveSource {
  std::string collection;
  std::string source;
};
std::optional<ArchiveSource> archiveSourceOf(std::string_view line);

}  // namespace brimlet::render

#include "render/gallery.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/utf16.h"
#include "platform/utf8_text.h"
#include "render/glyph_metrics.h"
#include "render/picture_names.h"
#include "render/text_walk.h"

namespace brimlet::render {

namespace {

using platform::appendUtf8;
using platform::kReplacementCharacter;
using platform::nextUtf8;
using platform::Utf8Char;

// The length of the well-formed three-byte sequence at text[position] of a character that HTML
// and JSON both take as it is, or 0 for anything else (left to nextUtf8): the common case of
// Japanese text, checked without decoding. Leaves out U+0800 to U+0FFF and the surrogates (E0,
// ED), U+2028 and U+2029 (E2 80 A8, A9) and the noncharacters U+FDD0 to U+FDEF, U+FFFE, U+FFFF
// (EF B7 90 to AF, EF BF BE, BF).
std::size_t plainThreeBytes(std::string_view text, std::size_t position) {
  if (text.size() - position < 3) return 0;
  const auto lead = static_cast<unsigned char>(text[position]);
  const auto second = static_cast<unsigned char>(text[position + 1]);
  const auto third = static_cast<unsigned char>(text[position + 2]);
  if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) return 0;
  if (lead == 0xE2) return second == 0x80 && (third == 0xA8 || third == 0xA9) ? 0 : 3;
  if (lead == 0xEF) {
    if (second == 0xB7 && third >= 0x90 && third <= 0xAF) return 0;
    return second == 0xBF && third >= 0xBE ? 0 : 3;
  }
  return lead >= 0xE1 && lead <= 0xEE && lead != 0xED ? 3 : 0;
}

// Characters an HTML document may not hold: controls other than the white space ones, and
// noncharacters.
bool notForHtml(char32_t c) {
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\f';
  if (c >= 0x7F && c <= 0x9F) return true;
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;
  return (c & 0xFFFE) == 0xFFFE;
}

// A word of the program's own (nothing to escape) as a JSON string, or null.
void appendWordOrNull(std::string& out, const char* word) {
  if (word == nullptr) {
    out += "null";
    return;
  }
  out += '"';
  out += word;
  out += '"';
}

void appendNumberField(std::string& out, const char* key, std::uint64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

// What a font size of -fs means, in words.
std::string fontSizeWords(std::int32_t size) {
  if (size == 0) size = kDefaultFontHeight;
  if (size < 0) return "a character height of " + std::to_string(-std::int64_t{size}) + " pixels";
  return "a cell height of " + std::to_string(size) + " pixels";
}

// How the text was read, in words, after the line's other facts.
std::string decodingWords(const collection::Decoding& decoding) {
  std::string words = ", read as ";
  words += collection::textEncodingRow(decoding.encoding).name;
  if (decoding.unmarkedUtf16) words += " (no byte-order mark)";
  if (decoding.asked) words += " as asked";
  if (decoding.invalid != 0)
    words += ", not valid in " + plural(decoding.invalid, "place", "places");
  return words;
}

// The look of every page the program writes, before the page's own style.
constexpr const char* kPageStyle =
    "body{margin:0;padding:16px;font:14px/1.4 sans-serif;background:#eee;color:#111}"
    "h1{font-size:20px;margin:0 0 4px;overflow-wrap:anywhere}";

// The page's look: the pictures wrap to the window's width, each at its size in CSS pixels and
// scaled without smoothing; a caption as wide as its picture.
constexpr const char* kStyle =
    "header p,nav{margin:4px 0}"
    "main{display:flex;flex-wrap:wrap;gap:12px;align-items:flex-start;margin:12px 0}"
    "figure{margin:0;padding:6px;min-width:6em;max-width:calc(100% - 14px);overflow:auto;"
    "background:#fff;border:1px solid #bbb}"
    "figure img{display:block;max-width:none;image-rendering:pixelated}"
    "figure.none{min-width:12em;background:#f7f7f7;border-style:dashed}"
    ".why{color:#a00}"
    "figcaption{width:0;min-width:100%;margin-top:4px;font-size:12px;overflow-wrap:anywhere}"
    "figcaption a.n{color:#666;margin-right:.5em;text-decoration:none}"
    "figcaption a.n:hover{text-decoration:underline}"
    "figcaption .date{color:#666}"
    "header nav a[rel=up]{font-weight:bold}"
    "summary{cursor:pointer;color:#666}"
    "pre{margin:4px 0 0;font:12px/1.25 monospace;overflow:auto;max-height:24em}";

}  // namespace

std::string plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void appendPageHead(std::string& out, std::string_view title, std::size_t page, std::size_t pages,
                    std::string_view style) {
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += kGeneratorMark;
  out += "\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  appendHtmlText(out, title);
  if (pages > 1) out += " (page " + std::to_string(page + 1) + " of " + std::to_string(pages) + ")";
  out += "</title>\n<style>";
  out += kPageStyle;
  out += style;
  out += "</style>\n</head>\n";
}

void appendAddress(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::string_view kPlain = "-._~!$()*,;=@/";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || kPlain.find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

void appendPageLinks(std::string& out, std::size_t page, std::size_t pages) {
  out += "<nav>Pages:";
  for (std::size_t k = 0; k < pages; ++k) {
    out += ' ';
    if (k == page) {
      out += "<strong>" + std::to_string(k + 1) + "</strong>";
    } else {
      out += "<a href=\"" + galleryPageName(k) + "\">" + std::to_string(k + 1) + "</a>";
    }
  }
  if (page > 0) out += " · <a rel=\"prev\" href=\"" + galleryPageName(page - 1) + "\">previous</a>";
  if (page + 1 < pages)
    out += " · <a rel=\"next\" href=\"" + galleryPageName(page + 1) + "\">next</a>";
  out += "</nav>\n";
}

namespace {

void appendFigure(std::string& out, const GalleryEntry& entry, std::uint32_t scale) {
  const bool written = entry.outcome == Outcome::Written;
  std::string id = "n";
  id += std::to_string(entry.number);
  out += written ? "<figure id=\"" : "<figure class=\"none\" id=\"";
  out += id;
  out += "\">";
  if (written) {
    // Rounded up, so that a picture never shows smaller than its pixels allow.
    const std::uint64_t width = (std::uint64_t{entry.width} + scale - 1) / scale;
    const std::uint64_t height = (std::uint64_t{entry.height} + scale - 1) / scale;
    // The picture is a link to its file.
    std::string address;
    appendAddress(address, entry.file);
    out += "<a href=\"" + address + "\"><img src=\"" + address;
    out += "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" loading=\"lazy\" alt=\"";
    appendHtmlText(out, entry.text);
    out += "\"></a>";
  } else {
    out += "<div class=\"why\">";
    out += factsOf(entry.outcome).pageText;
    out += "</div>";
  }
  // The number links to the figure itself, so that one picture's address can be passed on.
  out += "<figcaption><a class=\"n\" href=\"#" + id + "\">" + pictureNumber(entry.number) + "</a>";
  if (entry.name) appendHtmlText(out, *entry.name);
  if (entry.date) {
    out += " <span class=\"date\">";
    appendHtmlText(out, *entry.date);
    out += "</span>";
  }
  // The text once more as text, folded away: the browser's find looks into it (and unfolds
  // it), which it does not do for an alt text, and it can be copied from there.
  if (written && !entry.text.empty()) {
    // A line feed right after <pre> is dropped by the parser: this one, not the text's own.
    out += "<details><summary>text</summary><pre>\n";
    appendHtmlText(out, entry.text);
    out += "</pre></details>";
  }
  out += "</figcaption></figure>\n";
}

void appendManifestLine(std::string& out, const GalleryEntry& entry, std::string_view collection) {
  out += "{\"collection\":";
  appendJsonString(out, collection);
  out += ",\"number\":" + std::to_string(entry.number);
  out += ",\"file\":";
  if (entry.outcome == Outcome::Written) {
    appendJsonString(out, entry.file);
  } else {
    out += "null";
  }
  out += ",\"name\":";
  if (entry.name) {
    appendJsonString(out, *entry.name);
  } else {
    out += "null";
  }
  appendNumberField(out, "width", entry.width);
  appendNumberField(out, "height", entry.height);
  appendNumberField(out, "lines", entry.lines);
  out += ",\"text\":";
  appendJsonString(out, entry.text);
  out += ",\"skipped\":";
  appendWordOrNull(out, skippedWord(entry.outcome));
  out += ",\"encoding\":";
  appendWordOrNull(out, entry.encoding);
  if (entry.date) {
    out += ",\"date\":";
    appendJsonString(out, *entry.date);
  }
  out += "}\n";
}

// Metrics without a font, only ever read: every width 0, so that a glyph cache made for them
// decodes references without measuring and without a font.
const GlyphMetrics& unmeasured() {
  static const GlyphMetrics metrics;
  return metrics;
}

}  // namespace

std::size_t galleryPageCount(std::size_t entryCount) {
  return entryCount == 0 ? 1 : (entryCount - 1) / kGalleryPageEntries + 1;
}

std::string galleryPageName(std::size_t page) {
  return page == 0 ? "index.html" : "index-" + std::to_string(page + 1) + ".html";
}

std::optional<std::size_t> galleryPageNumber(std::string_view name) {
  if (name == "index.html") return 0;
  constexpr std::string_view kStart = "index-", kEnd = ".html";
  if (name.size() <= kStart.size() + kEnd.size() || !name.starts_with(kStart) ||
      !name.ends_with(kEnd))
    return std::nullopt;
  const std::string_view digits =
      name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  // As galleryPageName writes them: 2 or more, without a leading zero, within 18 digits.
  if (digits.size() > 18 || digits[0] == '0') return std::nullopt;
  std::size_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  if (number < 2) return std::nullopt;
  return number - 1;
}

std::string rootPageLink(std::size_t depth) {
  std::string link;
  for (std::size_t k = 0; k < depth; ++k)
    link += "../";
  return link + galleryPageName(0);
}

const char* skippedWord(Outcome outcome) {
  return factsOf(outcome).manifestWord;
}

namespace {

// Appends the text with every character that keep(c) refuses rewritten by write(out, c); an
// ill-formed sequence is one character, not valid, that keep never sees. Runs of characters kept
// go out in one append, and the common three-byte characters are kept without decoding.
template <class Keep, class Write>
void appendEscaped(std::string& out, std::string_view utf8, Keep keep, Write write) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80 && keep(Utf8Char{byte, 1, true})) {
      ++i;
      continue;
    }
    if (const std::size_t length = byte >= 0xE1 ? plainThreeBytes(utf8, i) : 0) {
      i += length;
      continue;
    }
    const Utf8Char c = nextUtf8(utf8, i);
    if (c.valid && keep(c)) {
      i += c.length;
      continue;
    }
    out.append(utf8, run, i - run);
    write(out, c);
    i += c.length;
    run = i;
  }
  out.append(utf8, run, utf8.size() - run);
}

}  // namespace

void appendHtmlText(std::string& out, std::string_view utf8) {
  const auto keep = [](const Utf8Char& c) {
    return c.value != '&' && c.value != '<' && c.value != '>' && c.value != '"' &&
           c.value != '\'' && !notForHtml(c.value);
  };
  const auto write = [](std::string& to, const Utf8Char& c) {
    switch (c.value) {
      case '&':
        to += "&amp;";
        return;
      case '<':
        to += "&lt;";
        return;
      case '>':
        to += "&gt;";
        return;
      case '"':
        to += "&quot;";
        return;
      case '\'':
        to += "&#39;";
        return;
      default:  // what a document may not hold, and ill-formed sequences
        appendUtf8(to, kReplacementCharacter);
    }
  };
  appendEscaped(out, utf8, keep, write);
}

void appendJsonString(std::string& out, std::string_view utf8) {
  // Escaped besides quotes, backslashes and controls: DEL, and the two separators that end a
  // line in JavaScript.
  const auto keep = [](const Utf8Char& c) {
    return c.value >= 0x20 && c.value != '"' && c.value != '\\' && c.value != 0x7F &&
           c.value != 0x2028 && c.value != 0x2029;
  };
  const auto write = [](std::string& to, const Utf8Char& c) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (!c.valid) {
      appendUtf8(to, kReplacementCharacter);
      return;
    }
    switch (c.value) {
      case '"':
        to += "\\\"";
        return;
      case '\\':
        to += "\\\\";
        return;
      case '\b':
        to += "\\b";
        return;
      case '\f':
        to += "\\f";
        return;
      case '\n':
        to += "\\n";
        return;
      case '\r':
        to += "\\r";
        return;
      case '\t':
        to += "\\t";
        return;
      default:  // the other controls, DEL and the separators: each at most U+FFFF
        to += "\\u";
        to += kHex[(c.value >> 12) & 0xF];
        to += kHex[(c.value >> 8) & 0xF];
        to += kHex[(c.value >> 4) & 0xF];
        to += kHex[c.value & 0xF];
    }
  };
  out += '"';
  appendEscaped(out, utf8, keep, write);
  out += '"';
}

namespace {

// Appends the UTF-8 of UTF-16 units; a lone surrogate becomes U+FFFD.
void appendUtf8FromUtf16(std::string& out, const char16_t* units, std::size_t count) {
  for (std::size_t i = 0; i < count;) {
    const platform::Utf16Char c = platform::nextUtf16(units, count, i);
    appendUtf8(out, platform::isSurrogate(c.value) ? kReplacementCharacter : c.value);
    i += c.length;
  }
}

}  // namespace

std::string utf8FromUtf16(const char16_t* units, std::size_t count) {
  std::string out;
  out.reserve(count);
  appendUtf8FromUtf16(out, units, count);
  return out;
}

std::string drawnText(const collection::ArtEntry& entry, std::uint64_t& lines) {
  GlyphCache glyphs(unmeasured());  // no font: nothing to copy
  std::string out;
  out.reserve(static_cast<std::size_t>(entry.textLength));
  // The units of a line as drawEntry draws them, in UTF-8 when the line ends: a high and a low
  // surrogate pair there also when references wrote them.
  std::u16string line;
  lines = 1;
  // U+0000 is kept: it takes its width in the picture, and the page and the manifest show it
  // (as U+FFFD and as \u0000).
  forEachDrawnCharacter<NulUnits::Kept>(
      glyphs, entry, [&](const DecodedChar& c) { line.append(c.units, c.unitCount); },
      [&] {
        appendUtf8FromUtf16(out, line.data(), line.size());
        out += '\n';
        line.clear();
        ++lines;
      });
  appendUtf8FromUtf16(out, line.data(), line.size());
  return out;
}

std::optional<std::string> entryName(const collection::ArtEntry& entry) {
  if (entry.name == nullptr) return std::nullopt;
  return utf8FromUtf16(entry.name, static_cast<std::size_t>(entry.nameLength));
}

GalleryEntry galleryEntry(const collection::ArtEntry& entry, std::uint64_t number) {
  GalleryEntry record;
  record.number = number;
  record.name = entryName(entry);
  record.text = drawnText(entry, record.lines);
  return record;
}

namespace {

// A line of a thread log's HTML (a name, a date, the title) as the page shows it: its character
// references decoded.
std::string decodedLine(const char16_t* units, std::uint64_t length) {
  std::uint64_t lines = 0;
  return drawnText(collection::ArtEntry{nullptr, units, 0, length}, lines);
}

}  // namespace

std::optional<std::string> entryName(const collection::ArtCollection& art, std::uint64_t number) {
  const collection::ArtEntry& entry = art.entries[number];
  if (!art.log) return entryName(entry);
  return decodedLine(entry.name, entry.nameLength);
}

GalleryEntry galleryEntry(const collection::ArtCollection& art, std::uint64_t number) {
  const collection::ArtEntry& entry = art.entries[number];
  if (!art.log) return galleryEntry(entry, number);
  GalleryEntry record;
  record.number = number;
  record.name = entryName(art, number);
  record.text = drawnText(entry, record.lines);
  const collection::TextView& date = art.log->dates[number];
  record.date = decodedLine(date.units, date.length);
  return record;
}

std::string collectionTitle(const collection::ArtCollection& art) {
  if (!art.log) return {};
  return decodedLine(art.log->title.units, art.log->title.length);
}

GalleryBuilder::GalleryBuilder(std::uint32_t scale, std::string collection)
    : scale_(scale == 0 ? 1 : scale), collection_(std::move(collection)) {}

void GalleryBuilder::add(const GalleryEntry& entry) {
  // What the page and the manifest hold before the entry, to go back to when it finds no
  // memory halfway (making a string shorter never needs any).
  const bool newPage = entries_ % kGalleryPageEntries == 0;
  const std::size_t bodyBefore = newPage ? 0 : bodies_.back().size();
  const std::size_t manifestBefore = manifest_.size();
  bool pageAdded = false;
  try {
    if (newPage) {
      bodies_.emplace_back();
      pageAdded = true;
    }
    appendFigure(bodies_.back(), entry, scale_);
    appendManifestLine(manifest_, entry, collection_);
  } catch (const std::bad_alloc&) {
    if (pageAdded) {
      bodies_.pop_back();
    } else if (!newPage) {
      bodies_.back().resize(bodyBefore);
    }
    manifest_.resize(manifestBefore);
    throw;
  }
  ++entries_;
  if (entry.outcome == Outcome::Written) ++pictures_;
}

std::string GalleryBuilder::page(const GalleryHeading& heading, std::size_t page) const {
  const std::size_t pages = pageCount();
  const std::string empty;
  const std::string& body = page < bodies_.size() ? bodies_[page] : empty;
  std::string out;
  out.reserve(4096 + body.size() + (pages > 1 ? 2 * 32 * pages : 0));
  // The heading: a thread log's title, else the directory's path below the root, else the
  // file's name; the file's name follows a heading that is not it.
  const std::string& title = !heading.title.empty()        ? heading.title
                             : !heading.collection.empty() ? heading.collection
                                                           : heading.fileName;
  appendPageHead(out, title, page, pages, kStyle);
  out += "<body>\n<header>\n";
  if (!heading.upLink.empty()) {
    out += "<nav><a rel=\"up\" href=\"";
    appendAddress(out, heading.upLink);
    out += "\">all collections</a></nav>\n";
  }
  out += heading.title.empty() ? "<h1>" : "<h1 lang=\"ja\">";
  appendHtmlText(out, title);
  out += "</h1>\n";
  if (!heading.title.empty() || !heading.collection.empty()) {
    out += "<p class=\"file\">";
    appendHtmlText(out, heading.fileName);
    out += "</p>\n";
  }
  out += "<p>";
  out += plural(pictures_, "picture", "pictures");
  if (pictures_ != entries_) out += " of " + plural(entries_, "entry", "entries");
  if (heading.fontFamily.empty()) {
    out += ", no font to draw them in";
  } else {
    out += ", drawn in ";
    appendHtmlText(out, heading.fontFamily);
    out += " at " + fontSizeWords(heading.fontSize);
  }
  if (scale_ > 1) out += ", every pixel " + std::to_string(scale_) + " × " + std::to_string(scale_);
  if (heading.decoding) out += decodingWords(*heading.decoding);
  out += ".</p>\n";
  if (pages > 1) appendPageLinks(out, page, pages);
  out += "</header>\n<main lang=\"ja\">\n";
  out += body;
  out += "</main>\n";
  if (pages > 1) appendPageLinks(out, page, pages);
  out += "</body>\n</html>\n";
  return out;
}

namespace {

// The names of a gallery's files with that many pages, in the order they are written.
std::vector<std::string> fileNamesOfPages(std::size_t pages) {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < pages; ++k)
    names.push_back(galleryPageName(k));
  names.emplace_back(kGalleryManifestName);
  return names;
}

}  // namespace

std::vector<std::string> galleryFileNames(std::size_t entryCount) {
  return fileNamesOfPages(galleryPageCount(entryCount));
}

std::vector<GalleryFileFailure> writeGalleryFiles(
    const platform::PictureDirectory& directory, std::size_t pages,
    const std::function<std::string(std::size_t page)>& pageBytes, std::string_view manifest) {
  // Every file under a hidden name first; all take their names together, or none does.
  platform::FileSet files(directory);
  const std::vector<std::string> names = fileNamesOfPages(pages);
  const auto add = [&](std::size_t k, std::string_view bytes) {
    return files.add(names[k].c_str(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  };
  int error = 0;
  std::size_t failedFrom = 0;  // the first file not replaced
  for (std::size_t k = 0; k < pages && error == 0; ++k)
    error = add(k, pageBytes(k));
  if (error == 0) error = add(pages, manifest);
  // Renamed in order: a rename that fails keeps that file and the ones after it as they were.
  if (error == 0) error = files.commit(&failedFrom);
  std::vector<GalleryFileFailure> failures;
  if (error != 0)
    for (std::size_t k = failedFrom; k < names.size(); ++k)
      failures.push_back({names[k], error});
  return failures;
}

std::vector<GalleryFileFailure> GalleryBuilder::write(const platform::PictureDirectory& directory,
                                                      const GalleryHeading& heading) const {
  return writeGalleryFiles(
      directory, pageCount(), [&](std::size_t k) { return page(heading, k); }, manifest_);
}

std::string galleryPage(const GalleryHeading& heading, const std::vector<GalleryEntry>& entries,
                        std::size_t page) {
  GalleryBuilder builder(heading.scale, heading.collection);
  for (const GalleryEntry& entry : entries)
    builder.add(entry);
  return builder.page(heading, page);
}

std::string galleryManifest(const std::vector<GalleryEntry>& entries, std::string_view collection) {
  GalleryBuilder builder(1, std::string(collection));
  for (const GalleryEntry& entry : entries)
    builder.add(entry);
  return builder.manifest();
}

std::vector<GalleryFileFailure> writeGallery(const platform::PictureDirectory& directory,
                                             const GalleryHeading& heading,
                                             const std::vector<GalleryEntry>& entries) {
  GalleryBuilder builder(heading.scale, heading.collection);
  for (const GalleryEntry& entry : entries)
    builder.add(entry);
  return builder.write(directory, heading);
}

}  // namespace brimlet::render

/*
 * Turns the manifest lines of single collections into the counts of an ArchiveCollection, and a
 * list of those into the archive's HTML pages and its own JSON manifest. A line goes through
 * JsonReader, which yields a list of Members; find and sizeOf then pick out what addManifestLine
 * counts. archivePage starts a new section wherever the folder changes from one collection to the
 * next, so the list has to go through sortForArchive first. archiveManifest writes lines that
 * archiveSourceOf can read back with the same reader. The functions share no state: the results go
 * to the caller's records or into returned strings.
 */
#include "render/archive_gallery.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "platform/utf16.h"
#include "platform/utf8_text.h"
#include "render/gallery.h"

namespace brimlet::render {

namespace {

// One member of a JSON object as the archive reads it: strings decoded, numbers as they stand,
// null, and everything else (true, false, arrays, objects) only skipped.
struct Member {
  // Other is also the starting kind, which value() leaves in place for true, false, arrays and
  // objects.
  enum class Kind { String, Number, Null, Other };
  std::string key;
  Kind kind = Kind::Other;
  // Stays empty for a string whose key was not wanted, although its kind is still String.
  std::string text;  // the string, or the number's characters
};

// A reader of one JSON text, enough for the flat objects of the manifests.
class JsonReader {
 public:
  // The reader keeps a view, so the text must outlive it. One reader serves one call of object(),
  // as the position is not set back.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The members of the object the text is, in order, each string value decoded only for the
  // keys of `wanted` (the others are checked and passed by, the long texts of a manifest among
  // them); nothing when it is not one object.
  std::optional<std::vector<Member>> object(std::initializer_list<std::string_view> wanted) {
    std::vector<Member> members;
    space();
    if (!take('{')) return std::nullopt;
    space();
    // The empty object is settled here, because the loop below demands a member in every round; a
    // comma before the closing brace therefore fails at the missing key.
    if (!take('}')) {
      do {
        Member member;
        space();
        if (!string(&member.key)) return std::nullopt;
        space();
        if (!take(':')) return std::nullopt;
        space();
        // The key is compared after decoding, so one written with escapes matches too. The choice
        // affects strings alone: a number's characters are kept whether or not its key is wanted.
        const bool keep =
            std::find(wanted.begin(), wanted.end(), std::string_view(member.key)) != wanted.end();
        if (!value(member, keep)) return std::nullopt;
        space();
        members.push_back(std::move(member));
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    space();
    // One line must hold one object and nothing else; anything but white space after the closing
    // brace rejects it all.
    if (at_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }
  // Compares a prefix, so "nullx" passes as null here, and the stray "x" then fails in object(),
  // which expects a comma or a brace.
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // The character is used up even when it is no hex digit, so a caller that wants to go on after a
  // failure has to restore at_ itself.
  int hexDigit() {
    if (at_ >= text_.size()) return -1;
    const char c = text_[at_++];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Four hex digits after "\u".
  int unit() {
    // The result is 0 to 0xFFFF, or -1 on failure: "00E9" runs through 0, 0, 14 and 14 * 16 + 9 =
    // 233.
    int value = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hexDigit();
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }
  // A string's value into out, or when out is null only checked.
  bool string(std::string* out) {
    if (!take('"')) return false;
    if (out == nullptr) {
      // To the first quote that no backslash escapes: one after an even run of them.
      for (;;) {
        const std::size_t quote = text_.find('"', at_);
        if (quote == std::string_view::npos) return false;
        std::size_t backslashes = 0;
        while (quote - backslashes > at_ && text_[quote - backslashes - 1] == '\\')
          ++backslashes;
        at_ = quote + 1;
        if (backslashes % 2 == 0) return true;
      }
    }
    while (at_ < text_.size()) {
      // Everything up to the next quote or backslash is copied in one piece, so UTF-8 bytes in the
      // text pass through unchanged.
      const std::size_t plain = text_.find_first_of("\"\\", at_);
      if (plain == std::string_view::npos) return false;
      out->append(text_, at_, plain - at_);
      at_ = plain;
      const char c = text_[at_++];
      if (c == '"') return true;
      // A backslash as the last character has nothing to escape, and reading on would pass the end
      // of the text.
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          *out += escape;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          const int first = unit();
          if (first < 0) return false;
          char32_t c32 = static_cast<char32_t>(first);
          // Characters above U+FFFF are written in JSON as two escapes: D83D followed by DE00
          // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          if (platform::isHighSurrogate(static_cast<char16_t>(first)) &&
              text_.substr(at_, 2) == "\\u") {
            const std::size_t back = at_;
            at_ += 2;
            const int second = unit();
            if (second >= 0 && platform::isLowSurrogate(static_cast<char16_t>(second))) {
              c32 = platform::combineSurrogates(static_cast<char16_t>(first),
                                                static_cast<char16_t>(second));
            } else {
              at_ = back;
            }
          }
          // A surrogate left alone, high or low, has no valid UTF-8 form. A combined pair is above
          // U+FFFF and is not touched.
          if (platform::isSurrogate(c32)) c32 = platform::kReplacementCharacter;
          platform::appendUtf8(*out, c32);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  // Skips a nested array or object, strings inside it included.
  bool nested() {
    // Called at the opening bracket, so the depth is 1 after the first step and returns to 0 at
    // the bracket that closes it. Counting instead of recursing keeps deep nesting off the stack.
    int depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        // Passing over strings whole keeps brackets inside them out of the count: in ["]"] the
        // first "]" is text.
        if (!string(nullptr)) return false;
        continue;
      }
      ++at_;
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && --depth == 0) return true;
    }
    return false;
  }
  // The first character decides the form; at_ must already be past white space. On success it
  // stands just behind the value.
  bool value(Member& member, bool keep) {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') {
      member.kind = Member::Kind::String;
      return string(keep ? &member.text : nullptr);
    }
    if (c == '[' || c == '{') return nested();
    if (word("null")) {
      member.kind = Member::Kind::Null;
      return true;
    }
    if (word("true") || word("false")) return true;
    // Gathers characters that can occur in a number without checking their order; sizeOf later
    // decides whether they make a usable size.
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           std::string_view("+-.0123456789eE").find(text_[at_]) != std::string_view::npos)
      ++at_;
    // Nothing was taken, so the text here starts no JSON value.
    if (at_ == start) return false;
    member.kind = Member::Kind::Number;
    member.text = std::string(text_.substr(start, at_ - start));
    return true;
  }

  std::string_view text_;
  // Never exceeds text_.size(), which the substr calls rely on, since substr throws for a start
  // beyond the end.
  std::size_t at_ = 0;
};

// Of members with the same key the first is found. The pointer is into the vector and holds as
// long as the vector is neither changed nor destroyed.
const Member* find(const std::vector<Member>& members, std::string_view key) {
  for (const Member& member : members)
    if (member.key == key) return &member;
  return nullptr;
}

// A whole number of at most 32 bits, or 0.
std::uint32_t sizeOf(const Member* member) {
  if (member == nullptr || member->kind != Member::Kind::Number) return 0;
  std::uint64_t value = 0;
  for (const char c : member->text) {
    // A sign, a fraction or an exponent makes the size unknown: "1e3" gives 0, not 1000.
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the value is at most UINT32_MAX before the next multiplication
    // and cannot overflow 64 bits.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// The thumbnail's size in CSS pixels: the picture's, scaled down to fit 160 × 120, never up.
std::pair<std::uint32_t, std::uint32_t> thumbnailSize(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint64_t kWidth = 160, kHeight = 120;
  // An unknown side makes the whole size unknown, and appendCard then leaves out both attributes.
  if (width == 0 || height == 0) return {0, 0};
  if (width <= kWidth && height <= kHeight) return {width, height};
  // The smaller of the two ratios, rounded to the nearest pixel and at least one.
  std::uint64_t w = kWidth, h = (std::uint64_t{height} * kWidth + width / 2) / width;
  // Fitting the width left the picture too high, so the height decides: 320 × 480 first gives 160
  // × 240, then 80 × 120.
  if (h > kHeight) {
    h = kHeight;
    w = (std::uint64_t{width} * kHeight + height / 2) / height;
  }
  // A very flat or narrow picture would otherwise round to nothing: 1000 × 3 gives (480 + 500) /
  // 1000 = 0, raised to 1.
  return {static_cast<std::uint32_t>(std::max<std::uint64_t>(w, 1)),
          static_cast<std::uint32_t>(std::max<std::uint64_t>(h, 1))};
}

// The components of a path, for comparing folders.
std::vector<std::string_view> components(std::string_view path) {
  // The parts are views into the path. An empty path has no parts, so the top folder sorts ahead
  // of all others.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The page's look, after the one every page shares: a card for each collection, its first
// picture scaled down without smoothing.
constexpr const char* kStyle =
    "h2{font-size:16px;margin:16px 0 8px;overflow-wrap:anywhere}"
    "header p,nav{margin:4px 0}"
    ".cards{display:flex;flex-wrap:wrap;gap:12px;align-items:flex-start}"
    "a.card{display:block;width:172px;padding:6px;background:#fff;border:1px solid #bbb;"
    "color:inherit;text-decoration:none}"
    "a.card:hover{border-color:#666}"
    ".thumb{display:flex;align-items:center;justify-content:center;height:120px}"
    ".thumb img{display:block;max-width:160px;max-height:120px;image-rendering:pixelated}"
    ".thumb span{color:#666;font-size:12px}"
    ".path{display:block;margin-top:4px;font-size:12px;overflow-wrap:anywhere}"
    ".counts{display:block;color:#666;font-size:12px}"
    ".lost{color:#a00}";

void appendCard(std::string& out, const ArchiveCollection& collection) {
  // Links are relative to the root, where the archive's pages lie.
  const std::string directory = collection.path + "/";
  out += "<a class=\"card\" href=\"";
  appendAddress(out, directory + galleryPageName(0));
  out += "\"><span class=\"thumb\">";
  if (collection.first) {
    const auto [width, height] = thumbnailSize(collection.firstWidth, collection.firstHeight);
    out += "<img src=\"";
    appendAddress(out, directory + *collection.first);
    out += "\"";
    // thumbnailSize gives either two zeros or two positive sides, so testing the width covers
    // both. With the attributes a browser can reserve the space before a lazy picture loads.
    if (width != 0)
      out += " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
    out += " loading=\"lazy\" alt=\"\">";
  } else {
    out += "<span>no pictures</span>";
  }
  out += "</span><span class=\"path\">";
  appendHtmlText(out, collection.path);
  out += "</span><span class=\"counts\">" + plural(collection.pictures, "picture", "pictures");
  if (collection.leftOut != 0)
    out += ", <span class=\"lost\">" + std::to_string(collection.leftOut) + " left out</span>";
  out += "</span></a>\n";
}

void appendFolderHeading(std::string& out, std::string_view folder) {
  out += "<h2>";
  // Collections directly below the root have no folder name to show.
  if (folder.empty()) {
    out += "./";
  } else {
    appendHtmlText(out, folder);
    out += '/';
  }
  out += "</h2>\n";
}

}  // namespace

bool addManifestLine(ArchiveCollection& collection, std::string_view line) {
  const std::optional<std::vector<Member>> members = JsonReader(line).object({"file", "skipped"});
  // The collection is still untouched here, so a rejected line adds nothing to it.
  if (!members || members->empty() || members->front().key != "collection") return false;
  ++collection.entries;
  const Member* file = find(*members, "file");
  if (file != nullptr && file->kind == Member::Kind::String) {
    ++collection.pictures;
    // Later pictures are counted but do not replace the first. Its sizes become 0 when the line
    // has no usable ones.
    if (!collection.first) {
      collection.first = file->text;
      collection.firstWidth = sizeOf(find(*members, "width"));
      collection.firstHeight = sizeOf(find(*members, "height"));
    }
    return true;
  }
  // An entry without a file counts as left out if its reason is a string other than "empty"; with
  // "empty", null or no reason it adds to entries alone.
  const Member* skipped = find(*members, "skipped");
  if (skipped != nullptr && skipped->kind == Member::Kind::String && skipped->text != "empty")
    ++collection.leftOut;
  return true;
}

bool isCollectionManifest(std::string_view start) {
  // Compares exact bytes, without the white space JsonReader would allow. A start that is not
  // empty needs at least the 14 bytes of this prefix.
  return start.empty() || start.starts_with("{\"collection\":");
}

bool isArchiveManifest(std::string_view start) {
  return start.empty() || start.starts_with(kArchiveManifestStart);
}

bool isProgramPage(std::string_view start) {
  if (start.empty()) return true;
  // Cuts longer input, so the answer does not depend on how much of the page the caller read.
  start = start.substr(0, kPageMarkRoom);
  const std::size_t head = start.find("</head>");
  // The mark counts only ahead of the closing head tag, so the same text in the body does not
  // qualify. If the tag lies beyond the cut, head is npos and the whole start is searched.
  return start.starts_with("<!DOCTYPE html>") &&
         start.substr(0, head).find(kGeneratorMark) != std::string_view::npos;
}

std::size_t archivePageCount(std::size_t collections) {
  // Rounds up: 1000 collections give 999 / 1000 + 1 = 1 page, 1001 give 2. Zero is handled apart
  // because 0 - 1 would wrap around.
  return collections == 0 ? 1 : (collections - 1) / kArchivePageCollections + 1;
}

std::string_view archiveFolder(std::string_view path) {
  // The result is a view into the path, so the string behind it must live as long as the result is
  // used.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

void sortForArchive(std::vector<ArchiveCollection>& collections) {
  std::stable_sort(collections.begin(), collections.end(),
                   [](const ArchiveCollection& a, const ArchiveCollection& b) {
                     // Comparing whole strings would put "a-b" before "a/b", since "-" is a
                     // smaller byte than "/", and so separate "a" from its subfolders.
                     const std::vector<std::string_view> left = components(archiveFolder(a.path));
                     const std::vector<std::string_view> right = components(archiveFolder(b.path));
                     if (left != right) return left < right;
                     return a.path < b.path;
                   });
}

std::string archivePage(std::string_view rootName,
                        const std::vector<ArchiveCollection>& collections, std::size_t page) {
  const std::size_t pages = archivePageCount(collections.size());
  std::uint64_t pictures = 0, leftOut = 0;
  // The totals cover the whole archive, so every page shows the same ones.
  for (const ArchiveCollection& collection : collections) {
    pictures += collection.pictures;
    leftOut += collection.leftOut;
  }
  std::string out;
  appendPageHead(out, rootName, page, pages, kStyle);
  out += "<body>\n<header>\n<h1>";
  appendHtmlText(out, rootName);
  out += "</h1>\n<p>" + plural(collections.size(), "collection", "collections") + ", " +
         plural(pictures, "picture", "pictures");
  if (leftOut != 0) out += ", " + std::to_string(leftOut) + " left out";
  out += ".</p>\n";
  if (pages > 1) appendPageLinks(out, page, pages);
  out += "</header>\n<main>\n";
  // Both ends are held to the list's size: of 2500 collections page 2 shows 2000 to 2499, and a
  // page past the last shows none.
  const std::size_t begin = std::min(collections.size(), page * kArchivePageCollections);
  const std::size_t end = std::min(collections.size(), begin + kArchivePageCollections);
  // No value means that no section is open yet. This differs from the empty folder, so a
  // collection at the top opens a section too.
  std::optional<std::string_view> folder;
  for (std::size_t k = begin; k < end; ++k) {
    const std::string_view here = archiveFolder(collections[k].path);
    // A folder that continues from the previous page gets its heading again, as the tracking
    // starts anew with each page.
    if (folder != here) {
      if (folder) out += "</div></section>\n";
      out += "<section>";
      appendFolderHeading(out, here);
      out += "<div class=\"cards\">\n";
      folder = here;
    }
    appendCard(out, collections[k]);
  }
  // Closes the last section; an archive without collections has opened none.
  if (folder) out += "</div></section>\n";
  out += "</main>\n";
  if (pages > 1) appendPageLinks(out, page, pages);
  out += "</body>\n</html>\n";
  return out;
}

std::string archiveManifest(std::string_view rootName,
                            const std::vector<ArchiveCollection>& collections) {
  std::string out;
  for (const ArchiveCollection& collection : collections) {
    // The constant ends with the colon of the first member, so the root's name has to follow
    // directly as its value. An empty list gives an empty manifest, which isArchiveManifest
    // accepts.
    out += kArchiveManifestStart;
    appendJsonString(out, rootName);
    out += ",\"collection\":";
    appendJsonString(out, collection.path);
    out += ",\"source\":";
    if (collection.source) {
      appendJsonString(out, *collection.source);
    } else {
      // archiveSourceOf returns nothing for a line with this null.
      out += "null";
    }
    out += ",\"pictures\":" + std::to_string(collection.pictures);
    out += ",\"left_out\":" + std::to_string(collection.leftOut);
    out += ",\"first\":";
    if (collection.first) {
      appendJsonString(out, collection.path + "/" + *collection.first);
    } else {
      out += "null";
    }
    out += ",\"page\":";
    appendJsonString(out, collection.path + "/" + galleryPageName(0));
    out += "}\n";
  }
  return out;
}

std::optional<ArchiveSource> archiveSourceOf(std::string_view line) {
  const std::optional<std::vector<Member>> members =
      JsonReader(line).object({"collection", "source"});
  // The first key tells an archive's line from a collection's own, which begins with "collection".
  if (!members || members->empty() || members->front().key != "brimlet_archive")
    return std::nullopt;
  const Member* collection = find(*members, "collection");
  const Member* source = find(*members, "source");
  if (collection == nullptr || collection->kind != Member::Kind::String || source == nullptr ||
      source->kind != Member::Kind::String)
    return std::nullopt;
  // The strings are copied, because the members they come from end with this function.
  return ArchiveSource{collection->text, source->text};
}

}  // namespace brimlet::render

/*
 * Checks the gallery's HTML pages and its JSON-lines manifest by building entries, rendering them
 * to bytes and reading those bytes back. Entries come from two small makers or from collections
 * parsed out of test notation; readPage and readManifest then turn the output into figures, links
 * and rows that the tests compare with the same entries. Exact bytes are searched only where
 * wording or placement matters. The later tests write into a temporary directory through
 * writeGallery, and the last one runs GalleryBuilder in a child process short of memory. Entry
 * numbers start at 0 and follow the order of the vector, which the figure ids and manifest rows
 * are compared against.
 */
#include "render/gallery.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "collection/collection.h"
#include "platform/files.h"
#include "render/picture_names.h"
#include "support/markup.h"
#include "support/notation.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet::render {
namespace {

using test::HtmlToken;
using test::JsonValue;

// A written entry of w × h pixels.
GalleryEntry written(std::uint64_t number, std::optional<std::string> name, std::string text,
                     std::uint32_t width, std::uint32_t height) {
  // The outcome keeps its default, which the page and the manifest treat as a picture that exists.
  // Lines is 1 whatever the text holds, so a test that compares line counts sets it itself.
  GalleryEntry entry;
  entry.number = number;
  entry.file = pictureFileName(number);
  entry.name = std::move(name);
  entry.text = std::move(text);
  entry.lines = 1;
  entry.width = width;
  entry.height = height;
  return entry;
}

// An entry that has no picture for the reason given in outcome. The file name stays empty and the
// size keeps its defaults; the text is a fixed "x", so it still has something to show.
GalleryEntry without(std::uint64_t number, std::optional<std::string> name, Outcome outcome) {
  GalleryEntry entry;
  entry.number = number;
  entry.name = std::move(name);
  entry.text = "x";
  entry.outcome = outcome;
  return entry;
}

// A fontSize of 0 asks for the default size, which the page words as a character height of 16
// pixels. Collection, title, upLink and decoding stay unset, so the file name heads the page and
// nothing links upwards.
GalleryHeading heading(std::string fileName = "cats.txt", std::uint32_t scale = 1) {
  GalleryHeading h;
  h.fileName = std::move(fileName);
  h.fontFamily = "Mona";
  h.fontSize = 0;
  h.scale = scale;
  return h;
}

// What a page shows, read back through the tokenizer.
struct Figure {
  // Empty when the figure has no id attribute, so a comparison fails instead of the lookup
  // throwing.
  std::string id;
  bool hasImage = false;
  std::map<std::string, std::string> image;  // the img element's attributes
  std::string caption;                       // the figcaption's text
  std::string text;                          // the whole figure's text
};

// The parts that do not occur on the page stay empty, and tests rely on that: an empty prev, next
// or up means the page has no such link.
struct Page {
  std::vector<HtmlToken> tokens;
  std::vector<Figure> figures;
  std::string title, heading;
  std::vector<std::string> links;  // every href and src, in order
  std::string prev, next, up;      // the rel="prev", rel="next" and rel="up" links
  std::vector<std::map<std::string, std::string>> anchors;  // every a element's attributes
};

// Makes one pass over the start tags and collects what each shows. The checks in here are EXPECTs
// because a fatal assertion returns without a value, which a function returning a Page cannot do;
// a page that fails them is still read as far as its tokens go.
Page readPage(const std::string& bytes) {
  Page page;
  EXPECT_TRUE(test::isWellFormedUtf8(bytes));
  test::HtmlTokens parsed = test::tokenizeHtml(bytes);
  EXPECT_TRUE(parsed.ok) << parsed.error;
  page.tokens = std::move(parsed.tokens);
  const std::vector<HtmlToken>& tokens = page.tokens;
  // The figure most recently opened. End tags are skipped, so it stays set after the figure
  // closes, and an img or figcaption is credited to the last figure begun; one before the first
  // figure is ignored.
  Figure* figure = nullptr;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const HtmlToken& token = tokens[k];
    if (token.kind != HtmlToken::Kind::StartTag) continue;
    for (const char* attribute : {"href", "src"})
      if (auto found = token.attributes.find(attribute); found != token.attributes.end())
        page.links.push_back(found->second);
    if (token.name == "title") page.title = test::textInside(tokens, k);
    if (token.name == "h1") page.heading = test::textInside(tokens, k);
    if (token.name == "a") page.anchors.push_back(token.attributes);
    if (token.name == "a" && token.attributes.count("rel")) {
      // A rel other than prev and up is stored as next. An anchor with a rel but no href makes
      // at() throw, which fails the test.
      const std::string& rel = token.attributes.at("rel");
      (rel == "prev" ? page.prev : rel == "up" ? page.up : page.next) = token.attributes.at("href");
    }
    if (token.name == "figure") {
      page.figures.emplace_back();
      // emplace_back may move the earlier figures to new storage, so the pointer is taken again
      // after each one and an older pointer is not used past this point.
      figure = &page.figures.back();
      figure->id = token.attributes.count("id") ? token.attributes.at("id") : "";
      figure->text = test::textInside(tokens, k);
    }
    // A second picture in one figure is reported, and its attributes then replace those of the
    // first.
    if (token.name == "img" && figure) {
      EXPECT_FALSE(figure->hasImage) << "a second img in figure " << figure->id;
      figure->hasImage = true;
      figure->image = token.attributes;
    }
    if (token.name == "figcaption" && figure) figure->caption = test::textInside(tokens, k);
  }
  return page;
}

// Parses one JSON value per line and expects each to be an object, because the member lookups
// below are meaningful only on objects.
std::vector<JsonValue> readManifest(const std::string& bytes) {
  std::vector<JsonValue> rows = test::jsonLines(bytes);
  for (const JsonValue& row : rows)
    EXPECT_EQ(row.kind, JsonValue::Kind::Object);
  return rows;
}

// An absent, null or differently typed field gives the marker text, so the comparison fails and
// its message shows why, without dereferencing a null pointer.
std::string stringOf(const JsonValue& row, const char* key) {
  const JsonValue* value = row.member(key);
  if (!value || value->kind != JsonValue::Kind::String) return "(not a string)";
  return value->string;
}

// True only for a field that is present and null. An absent key gives false, so a manifest that
// drops a field fails here instead of passing as null.
bool isNull(const JsonValue& row, const char* key) {
  const JsonValue* value = row.member(key);
  return value && value->kind == JsonValue::Kind::Null;
}

// The fields read with this are counts and sizes, which are not negative, so -1 cannot be mistaken
// for a real value.
double numberOf(const JsonValue& row, const char* key) {
  const JsonValue* value = row.member(key);
  return value && value->kind == JsonValue::Kind::Number ? value->number : -1;
}

TEST(GalleryPage, ShowsEveryEntryInOrderWithItsPictureOrWhyNot) {
  std::vector<GalleryEntry> entries = {
      written(0, std::string("cat"), "  ∧＿∧\n（´∀｀）", 96, 36),
      without(1, std::string("blank"), Outcome::Empty),
      written(2, std::nullopt, "♥", 16, 18),
      without(3, std::string("huge"), Outcome::TooLarge),
      without(4, std::nullopt, Outcome::PathTooLong),
      without(5, std::string("short of memory"), Outcome::NoMemory),
      without(6, std::string("full disk"), Outcome::WriteFailed),
      without(7, std::string("refused"), Outcome::NotEncoded),
  };
  const Page page = readPage(galleryPage(heading(), entries, 0));

  EXPECT_EQ(page.title, "cats.txt");
  EXPECT_EQ(page.heading, "cats.txt");
  ASSERT_EQ(page.figures.size(), entries.size());
  // What the figure at the same index must show. The number is the entry's own, padded to five
  // digits, and appears with or without a picture.
  struct Expected {
    const char* number;
    bool hasImage;
    const char* why;  // on the figure when it has no picture
  };
  const Expected expected[] = {
      {"00000", true, nullptr},
      {"00001", false, "nothing to draw"},
      {"00002", true, nullptr},
      {"00003", false, "too large"},
      {"00004", false, "path"},
      {"00005", false, "memory"},
      {"00006", false, "could not be written"},
      {"00007", false, "could not be encoded"},
  };
  for (std::size_t k = 0; k < entries.size(); ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    const Figure& figure = page.figures[k];
    EXPECT_EQ(figure.hasImage, expected[k].hasImage);
    EXPECT_NE(figure.caption.find(expected[k].number), std::string::npos) << figure.caption;
    if (entries[k].name) {
      EXPECT_NE(figure.caption.find(*entries[k].name), std::string::npos) << figure.caption;
    }
    // Searched in the whole figure, not in the caption, so the reason may stand anywhere inside
    // it. Only a fragment is compared, which leaves the rest of the wording free to change.
    if (expected[k].why) {
      EXPECT_NE(figure.text.find(expected[k].why), std::string::npos) << figure.text;
    }
    if (!figure.hasImage) continue;
    // Holds without percent-encoding because names made from the number alone, such as 00002.png,
    // contain only characters that appendAddress leaves as they are.
    EXPECT_EQ(figure.image.at("src"), entries[k].file);
    EXPECT_EQ(figure.image.at("width"), std::to_string(entries[k].width));
    EXPECT_EQ(figure.image.at("height"), std::to_string(entries[k].height));
    EXPECT_EQ(figure.image.at("loading"), "lazy");
    // The text comes back exactly, with its leading spaces and its line feed, since the shape of
    // the art depends on both.
    EXPECT_EQ(figure.image.at("alt"), entries[k].text);
  }
}

TEST(GalleryPage, TitledByTheCollectionsPathWithItsFileNameUnderTheHeading) {
  const std::vector<GalleryEntry> entries = {written(0, std::nullopt, "a", 8, 18)};
  GalleryHeading h = heading("set.txt");
  h.collection = "archive/a/set_txt";
  // The collection's path has three parts, archive, a and set_txt, so the way back to the root
  // takes three steps: rootPageLink(3) gives ../../../index.html.
  h.upLink = rootPageLink(3);
  const std::string bytes = galleryPage(h, entries, 0);
  const Page page = readPage(bytes);
  EXPECT_EQ(page.title, "archive/a/set_txt");
  EXPECT_EQ(page.heading, "archive/a/set_txt");
  EXPECT_EQ(page.up, "../../../index.html");
  // The file name on the line under the heading.
  EXPECT_NE(bytes.find("</h1>\n<p class=\"file\">set.txt</p>\n<p>1 picture,"), std::string::npos);
  EXPECT_NE(bytes.find(kGeneratorMark), std::string::npos);

  // Without a root to link to, the page links up nowhere; without a path, the file names it.
  h.upLink.clear();
  EXPECT_EQ(readPage(galleryPage(h, entries, 0)).up, "");
  EXPECT_EQ(readPage(galleryPage(heading("set.txt"), entries, 0)).heading, "set.txt");
}

TEST(GalleryPage, EveryPictureLinksToItsFileAndEveryNumberToItsFigure) {
  std::vector<GalleryEntry> entries = {written(0, std::string("cat"), "a", 8, 18),
                                       without(1, std::string("blank"), Outcome::Empty),
                                       written(2, std::string("a#b%c?"), "b", 8, 18)};
  // Replaces the name made by written() with one full of characters that mean something in an
  // address or in an attribute: a space, #, %, ? and quotes.
  entries[2].file = "00002 a#b%c? \"x\".png";
  const Page page = readPage(galleryPage(heading(), entries, 0));
  ASSERT_EQ(page.figures.size(), 3u);
  std::vector<std::string> pictureLinks, selfLinks;
  // With one page and no link upwards, the anchors are of two sorts: those to a place on the page,
  // which start with #, and those to picture files.
  for (const auto& anchor : page.anchors) {
    const std::string& href = anchor.at("href");
    (href.starts_with("#") ? selfLinks : pictureLinks).push_back(href);
  }
  // Two links for three entries, as the empty one has no file to link to. In the second, # became
  // %23, so the browser does not cut the name there and look for a fragment.
  EXPECT_EQ(pictureLinks,
            (std::vector<std::string>{"00000.png", "00002%20a%23b%25c%3F%20%22x%22.png"}));
  EXPECT_EQ(page.figures[2].image.at("src"), pictureLinks[1]);
  EXPECT_EQ(selfLinks, (std::vector<std::string>{"#n0", "#n1", "#n2"}));
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ("#" + page.figures[k].id, selfLinks[k]);
}

// Slashes stay, since they separate directories. A colon is encoded, so that the start of a name
// cannot be read as a scheme, and other characters go byte by byte: 猫 is three bytes in UTF-8 and
// gives three escapes.
TEST(GalleryAddress, EveryByteButThePlainOnesPercentEncoded) {
  const struct {
    std::string path;
    std::string address;
  } rows[] = {
      {"00003.png", "00003.png"},
      {"a/b_txt/index.html", "a/b_txt/index.html"},
      {"00003 cat.png", "00003%20cat.png"},
      {"javascript:alert(1)", "javascript%3Aalert(1)"},
      {"a#b?c%d&e", "a%23b%3Fc%25d%26e"},
      {"\"'<>", "%22%27%3C%3E"},
      {"猫", "%E7%8C%AB"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    std::string out;
    appendAddress(out, row.path);
    EXPECT_EQ(out, row.address);
  }
}

TEST(GalleryPageNumber, OnlyTheNamesOfPages) {
  const struct {
    const char* name;
    std::optional<std::size_t> page;
  } rows[] = {
      {"index.html", 0},    {"index-2.html", 1},  {"index-10.html", 9},
      {"index-1.html", {}}, {"index-0.html", {}}, {"index-02.html", {}},
      {"index-.html", {}},  {"index-2.htm", {}},  {"index-2a.html", {}},
      {"index.jsonl", {}},  {"Index.html", {}},   {"index-9999999999999999999.html", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(galleryPageNumber(row.name), row.page);
    if (row.page) {
      // The way back must give the same name, which keeps the reader and the maker of page names
      // in step.
      EXPECT_EQ(galleryPageName(*row.page), row.name);
    }
  }
  // The argument is the number of directories to climb: 0 stays beside the root page and 2 gives
  // two steps up.
  EXPECT_EQ(rootPageLink(0), "index.html");
  EXPECT_EQ(rootPageLink(2), "../../index.html");
}

TEST(GalleryPage, SaysHowManyPicturesAndTheFontAndSize) {
  struct Row {
    const char* label;
    std::int32_t fontSize;
    std::size_t written, skipped;
    const char* says;
  };
  // The sign of the font size chooses the wording: -12 is a character height of 12, 20 is a cell
  // height of 20, and 0 falls back to a character height of 16. "of N entries" is said only when
  // some entry has no picture, and only a count of 1 takes the singular.
  const Row rows[] = {
      {"default size", 0, 2, 1,
       "2 pictures of 3 entries, drawn in Mona at a character height of 16 pixels"},
      {"character height", -12, 1, 0,
       "1 picture, drawn in Mona at a character height of 12 pixels"},
      {"cell height", 20, 0, 2,
       "0 pictures of 2 entries, drawn in Mona at a cell height of 20 pixels"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<GalleryEntry> entries;
    // The size of the vector serves as the next number, so the numbers run on without a gap from
    // the written entries into the skipped ones.
    for (std::size_t k = 0; k < row.written; ++k)
      entries.push_back(written(entries.size(), std::nullopt, "a", 8, 18));
    for (std::size_t k = 0; k < row.skipped; ++k)
      entries.push_back(without(entries.size(), std::nullopt, Outcome::Empty));
    GalleryHeading h = heading();
    h.fontSize = row.fontSize;
    const std::string bytes = galleryPage(h, entries, 0);
    EXPECT_NE(bytes.find(row.says), std::string::npos) << bytes.substr(0, 1500);
  }
}

// The line under the heading ends with what the text was read as, so that a collection of
// mojibake can be found and converted again in another encoding.
TEST(GalleryPage, SaysWhatTheTextWasReadAs) {
  using collection::Decoding;
  using collection::TextEncoding;
  // Each row adds its own ending, down to the closing tag, so a note too many or too few after the
  // font fails the search.
  const std::string font = "drawn in Mona at a character height of 16 pixels";
  struct Row {
    const char* label;
    std::optional<Decoding> decoding;
    std::string says;
  };
  // After the encoding, the values of a Decoding say whether it was asked for, whether a
  // byte-order mark was lacking, and how many places were not valid. The default value is CP932
  // with none of these notes; a count of 0 adds nothing and 1 takes the singular.
  const Row rows[] = {
      {"not known", std::nullopt, font + ".</p>"},
      {"code page 932", Decoding{}, font + ", read as CP932.</p>"},
      {"UTF-16LE without a mark", Decoding{TextEncoding::Utf16Le, false, true, 0},
       font + ", read as UTF-16LE (no byte-order mark).</p>"},
      {"EUC-JP as asked, one place not valid", Decoding{TextEncoding::EucJp, true, false, 1},
       font + ", read as EUC-JP as asked, not valid in 1 place.</p>"},
      {"UTF-8, three places not valid", Decoding{TextEncoding::Utf8, false, false, 3},
       font + ", read as UTF-8, not valid in 3 places.</p>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    GalleryHeading h = heading();
    h.decoding = row.decoding;
    const std::string bytes = galleryPage(h, {written(0, std::nullopt, "a", 8, 18)}, 0);
    EXPECT_NE(bytes.find("<p>1 picture, " + row.says), std::string::npos) << bytes.substr(0, 1500);
  }
}

TEST(GalleryPage, ShowsScaledPicturesAtTheirDrawnSize) {
  const std::vector<GalleryEntry> entries = {written(0, std::nullopt, "a", 96, 36),
                                             written(1, std::nullopt, "b", 6, 54)};
  // The entries hold the size of the image file and the page divides it by the scale: at 3, 96 ×
  // 36 is shown as 32 × 12 and 6 × 54 as 2 × 18.
  const Page page = readPage(galleryPage(heading("x.txt", 3), entries, 0));
  ASSERT_EQ(page.figures.size(), 2u);
  EXPECT_EQ(page.figures[0].image.at("width"), "32");
  EXPECT_EQ(page.figures[0].image.at("height"), "12");
  EXPECT_EQ(page.figures[1].image.at("width"), "2");
  EXPECT_EQ(page.figures[1].image.at("height"), "18");
}

TEST(GalleryPage, IsSelfContainedStaticHtml) {
  const std::vector<GalleryEntry> entries = {written(0, std::string("a"), "a", 8, 18)};
  const std::string bytes = galleryPage(heading(), entries, 0);
  const Page page = readPage(bytes);
  // rfind with position 0 can match only at the very start, so this says that the page begins with
  // the doctype.
  EXPECT_EQ(bytes.rfind("<!DOCTYPE html>\n", 0), 0u);
  bool charset = false, pixelated = false;
  for (std::size_t k = 0; k < page.tokens.size(); ++k) {
    // The loop covers every token of the page. Attribute names that begin with "on" are event
    // handlers, so their absence, with that of script elements, means that the page carries no
    // script of its own.
    const HtmlToken& token = page.tokens[k];
    EXPECT_NE(token.name, "script");
    EXPECT_NE(token.name, "link");
    EXPECT_NE(token.name, "iframe");
    for (const auto& [attribute, value] : token.attributes)
      EXPECT_NE(attribute.rfind("on", 0), 0u) << attribute;
    if (token.name == "meta" && token.attributes.count("charset"))
      charset = token.attributes.at("charset") == "utf-8";
    if (token.name == "style" && token.kind == HtmlToken::Kind::StartTag) {
      const std::string style = test::textInside(page.tokens, k);
      pixelated = style.find("image-rendering:pixelated") != std::string::npos;
      // Both url( and @import would make the style sheet load something from outside the page.
      EXPECT_EQ(style.find("url("), std::string::npos);
      EXPECT_EQ(style.find("@import"), std::string::npos);
      EXPECT_NE(style.find("flex-wrap:wrap"), std::string::npos);
    }
  }
  EXPECT_TRUE(charset);
  EXPECT_TRUE(pixelated);
  // Every reference stays in the directory: no scheme, no absolute path, no way up.
  for (const std::string& link : page.links) {
    // Holds for this heading because its upLink is empty. A page that links to its root has .. in
    // that link.
    EXPECT_EQ(link.find(':'), std::string::npos) << link;
    EXPECT_NE(link.front(), '/') << link;
    EXPECT_EQ(link.find(".."), std::string::npos) << link;
  }
}

// Whatever the input holds stays text: the elements of the page are the page's own.
TEST(GalleryPage, KeepsHostileNamesAndTextsAsText) {
  // The name goes into every entry, with and without a picture, so both forms of caption are
  // tried.
  const std::string hostileName = "<img src=x onerror=alert(1)>";
  const std::string hostileTexts[] = {
      "\"><img src=x onerror=alert(1)>",
      "'><script>alert(1)</script>",
      "</pre></details></figcaption></figure><script>alert(1)</script>",
      "&amp; &lt;b&gt; &#60;i&#62; &",
      "<!-- not a comment -->",
  };
  const std::string hostileFile = "<script>alert(1)</script>&amp;.txt";
  std::vector<GalleryEntry> entries;
  for (const std::string& text : hostileTexts)
    entries.push_back(written(entries.size(), hostileName, text, 8, 18));
  entries.push_back(without(entries.size(), hostileName, Outcome::Empty));
  const Page page = readPage(galleryPage(heading(hostileFile), entries, 0));

  // The file name holds a literal &amp;, which must come back as those five characters. That
  // happens only if its ampersand was escaped too; otherwise the reader would see a bare &.
  EXPECT_EQ(page.title, hostileFile);
  EXPECT_EQ(page.heading, hostileFile);
  std::size_t images = 0;
  for (const HtmlToken& token : page.tokens) {
    EXPECT_NE(token.name, "script");
    if (token.name == "img") ++images;
  }
  // One img for each entry with a picture. Any more would mean that markup from a name or a text
  // had become an element.
  EXPECT_EQ(images, std::size(hostileTexts));
  ASSERT_EQ(page.figures.size(), entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    EXPECT_NE(page.figures[k].caption.find(hostileName), std::string::npos);
    if (page.figures[k].hasImage) {
      EXPECT_EQ(page.figures[k].image.at("alt"), entries[k].text);
    }
  }
}

TEST(GalleryPage, ReplacesWhatHtmlCannotHold) {
  struct Row {
    const char* label;
    std::string text;
    std::string shown;
  };
  // The replacement character. How many of them appear matters: the overlong slash gives one for
  // each of its 2 bytes and the encoded surrogate one for each of its 3, while the cut sequence E3
  // 81, a valid beginning, gives a single one.
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Row rows[] = {
      {"C0 control", std::string("a\x01z", 3), "a" + r + "z"},
      {"NUL byte", std::string("a\0z", 3), "a" + r + "z"},
      {"DEL and C1", "a\x7F\xC2\x85z", "a" + r + r + "z"},
      {"carriage return", "a\rz", "a" + r + "z"},
      {"noncharacter", "a\xEF\xBF\xBEz", "a" + r + "z"},
      {"noncharacter of the Arabic block", "a\xEF\xB7\x90z", "a" + r + "z"},
      {"plane noncharacter", "a\xF0\x9F\xBF\xBFz", "a" + r + "z"},
      {"last character before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"line separator", "a\xE2\x80\xA8z", "a\xE2\x80\xA8z"},
      {"fullwidth forms", "＿￣ｷﾀ\xEF\xBF\xBD", "＿￣ｷﾀ" + r},
      {"stray continuation byte", "a\x80z", "a" + r + "z"},
      {"overlong slash", "a\xC0\xAFz", "a" + r + r + "z"},
      {"encoded surrogate", "a\xED\xA0\x80z", "a" + r + r + r + "z"},
      {"cut sequence at the end", "a\xE3\x81", "a" + r},
      {"cut sequence before a letter", "a\xE3\x81z", "a" + r + "z"},
      {"tab, line feed, form feed stay", "a\tb\nc\fd", "a\tb\nc\fd"},
      {"astral and Japanese stay", "😀あ", "😀あ"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string out;
    // The function is checked directly first, then through a whole page, where the same string
    // serves as file name, entry name and text. It thus passes through an attribute and through
    // element text, and both must read back the same.
    appendHtmlText(out, row.text);
    EXPECT_EQ(out, row.shown);
    const std::vector<GalleryEntry> entries = {written(0, row.text, row.text, 8, 18)};
    const Page page = readPage(galleryPage(heading(row.text), entries, 0));
    ASSERT_EQ(page.figures.size(), 1u);
    EXPECT_EQ(page.figures[0].image.at("alt"), row.shown);
    EXPECT_EQ(page.title, row.shown);
  }
}

// The limit is tried on both sides: 1000 entries fill one page and 1001 begin a second with one
// figure. A gallery without entries still has one page, with no figures on it.
TEST(GalleryPages, HoldAThousandEntriesEachAndLinkToEachOther) {
  struct Row {
    std::size_t entries;
    std::vector<std::size_t> figures;  // on each page
  };
  const Row rows[] = {
      {0, {0}}, {1, {1}}, {1000, {1000}}, {1001, {1000, 1}}, {2500, {1000, 1000, 500}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.entries) + " entries");
    std::vector<GalleryEntry> entries;
    // Every seventh entry from number 3 on has no picture. Such entries take a place on the page
    // like the others, so they must not shift the limit.
    for (std::size_t k = 0; k < row.entries; ++k)
      entries.push_back(k % 7 == 3 ? without(k, std::nullopt, Outcome::Empty)
                                   : written(k, "n" + std::to_string(k), "t", 8, 18));
    const std::size_t pages = galleryPageCount(row.entries);
    ASSERT_EQ(pages, row.figures.size());
    // Kept across the pages, so the ids run on: the first figure of the second page is n1000. In
    // the end it equals the number of entries, which shows that none was dropped or repeated.
    std::size_t next = 0;  // the number the next figure must show
    for (std::size_t p = 0; p < pages; ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      EXPECT_EQ(galleryPageName(p),
                p == 0 ? "index.html" : "index-" + std::to_string(p + 1) + ".html");
      const Page page = readPage(galleryPage(heading(), entries, p));
      ASSERT_EQ(page.figures.size(), row.figures[p]);
      for (const Figure& figure : page.figures)
        EXPECT_EQ(figure.id, "n" + std::to_string(next++));
      EXPECT_EQ(page.prev, p > 0 ? galleryPageName(p - 1) : "");
      EXPECT_EQ(page.next, p + 1 < pages ? galleryPageName(p + 1) : "");
      // Each page links to all the others but not to itself. A gallery of one page skips the loop,
      // as it has no other page to link to.
      for (std::size_t other = 0; other < pages && pages > 1; ++other) {
        const bool linked = std::find(page.links.begin(), page.links.end(),
                                      galleryPageName(other)) != page.links.end();
        EXPECT_EQ(linked, other != p) << galleryPageName(other);
      }
    }
    EXPECT_EQ(next, row.entries);
  }
}

TEST(GalleryManifest, HasOneRowPerEntryWithEveryField) {
  std::vector<GalleryEntry> entries = {
      written(0, std::string("cat"), "a\nb", 96, 36),
      without(1, std::nullopt, Outcome::Empty),
      without(2, std::string("big"), Outcome::TooLarge),
      without(3, std::nullopt, Outcome::PathTooLong),
      without(4, std::nullopt, Outcome::NoMemory),
      without(5, std::string(""), Outcome::WriteFailed),
      without(6, std::nullopt, Outcome::NotEncoded),
  };
  entries[0].lines = 2;
  // An entry without a picture still reports the size it carries, so the row shows how large the
  // refused picture would have been.
  entries[2].width = 2000000;
  entries[2].height = 18;
  // The encoding its collection was read in, as the gallery's writer gives it; unknown: null.
  const char* encodings[] = {"utf-16le", "cp932", "euc-jp", nullptr, "utf-8", "utf-16be", "cp932"};
  for (std::size_t k = 0; k < entries.size(); ++k)
    entries[k].encoding = encodings[k];
  // The word for each outcome, in the order of the entries. The first is null because that entry
  // has its picture; file and skipped are opposites, and in each row exactly one of them is null.
  const char* skipped[] = {nullptr,     "empty",        "too-large",  "path-too-long",
                           "no-memory", "write-failed", "not-encoded"};
  const std::string collection = "archive/猫 \"a\"/set_txt";
  const std::vector<JsonValue> rows = readManifest(galleryManifest(entries, collection));
  ASSERT_EQ(rows.size(), entries.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    const JsonValue& row = rows[k];
    std::vector<std::string> keys;
    for (const auto& member : row.members)
      keys.push_back(member.first);
    // The order of the keys is compared as well as their names. A date comes after these ten, and
    // only for posts of a thread log.
    EXPECT_EQ(keys, (std::vector<std::string>{"collection", "number", "file", "name", "width",
                                              "height", "lines", "text", "skipped", "encoding"}));
    EXPECT_EQ(stringOf(row, "collection"), collection);
    if (encodings[k]) {
      EXPECT_EQ(stringOf(row, "encoding"), encodings[k]);
    } else {
      EXPECT_TRUE(isNull(row, "encoding"));
    }
    EXPECT_EQ(numberOf(row, "number"), static_cast<double>(k));
    if (skipped[k]) {
      EXPECT_TRUE(isNull(row, "file"));
      EXPECT_EQ(stringOf(row, "skipped"), skipped[k]);
    } else {
      EXPECT_EQ(stringOf(row, "file"), entries[k].file);
      EXPECT_TRUE(isNull(row, "skipped"));
    }
    // An empty name and no name are different: entry 5 must give an empty string, the unnamed
    // entries null.
    if (entries[k].name) {
      EXPECT_EQ(stringOf(row, "name"), *entries[k].name);
    } else {
      EXPECT_TRUE(isNull(row, "name"));
    }
    EXPECT_EQ(numberOf(row, "width"), entries[k].width);
    EXPECT_EQ(numberOf(row, "height"), entries[k].height);
    EXPECT_EQ(numberOf(row, "lines"), static_cast<double>(entries[k].lines));
    EXPECT_EQ(stringOf(row, "text"), entries[k].text);
  }
  // Without entries there are no rows, not even an empty line.
  EXPECT_EQ(galleryManifest({}), "");
}

TEST(GalleryManifest, IsValidJsonForAnyText) {
  struct Row {
    const char* label;
    std::u16string units;  // as the collection holds them
    std::string read;      // what a JSON reader gets back
  };
  const std::string r = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"quotes and backslashes", u"\"\\\"/", "\"\\\"/"},
      {"every C0 control", u"\u0001\u0007\u0008\u0009\u000B\u000C\u001B\u001F",
       "\x01\x07\b\t\x0B\f\x1B\x1F"},
      {"DEL and C1", u"\u007F\u0085", "\x7F\xC2\x85"},
      {"line separators", u"\u2028\u2029", "\xE2\x80\xA8\xE2\x80\xA9"},
      {"lone high surrogate", u"a\xD800z", "a" + r + "z"},
      {"lone low surrogate", u"a\xDC00z", "a" + r + "z"},
      {"reversed pair", u"\xDC00\xD800", r + r},
      {"pair", u"\xD83D\xDE00", "😀"},
      {"Japanese", u"あ　ア", "あ　ア"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The conversion comes first, and there each lone surrogate becomes one U+FFFD, so a reversed
    // pair gives two. The manifest then has only valid characters to escape.
    GalleryEntry entry = written(0, utf8FromUtf16(row.units.data(), row.units.size()),
                                 utf8FromUtf16(row.units.data(), row.units.size()), 8, 18);
    const std::string bytes = galleryManifest({entry});
    // The one line feed is the one that ends the row. Control characters inside the strings must
    // be escaped, or the row would not be a valid line of JSON.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1) << bytes;
    // Inside the loop this hides the table of the same name; the loop already holds its reference
    // to the table.
    const std::vector<JsonValue> rows = readManifest(bytes);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(stringOf(rows[0], "name"), row.read);
    EXPECT_EQ(stringOf(rows[0], "text"), row.read);
  }
}

// Names and drawn texts as each layout gives them.
TEST(GalleryEntries, TakeNamesAndDrawnTextsFromEveryLayout) {
  // No name means that the layout gives none, while an empty string is a name that was written but
  // left blank, as in [MojieName=].
  struct Expected {
    std::optional<std::string> name;
    std::string text;
    std::uint64_t lines;
  };
  struct Row {
    const char* layout;
    std::string file;  // in the test notation
    std::vector<Expected> entries;
  };
  // References in texts are decoded, but names are kept as written in every layout except the
  // thread log: &dog; and <b>dog</b> stay. Two surrogate references in a row join into one
  // character, and a lone one becomes U+FFFD. A blank line inside a block counts, so あ followed by
  // one has 2 lines. A log drops its tags, turns <br> into a line break and puts the post's
  // number, from 1, before the name.
  const Row rows[] = {
      {"plain", "one⏎two&hearts;", {{std::nullopt, "one\ntwo♥", 2}}},
      {"split lines",
       "a⏎[SPLIT]⏎b&amp;c␍d⏎[SPLIT] x⏎e",
       {{std::nullopt, "a", 1}, {std::nullopt, "b&c\nd", 2}, {std::nullopt, "e", 1}}},
      {"AA headers",
       "above⏎[AA][cat]⏎ nya⏎[AA][<b>dog</b>] x⏎&#x1F415;&#0;⏎",
       // &#0; draws nothing but takes its width: the text keeps it.
       {{std::nullopt, "above", 1},
        {"cat", " nya", 1},
        {"<b>dog</b>", std::string("🐕") + '\0', 1}}},
      {"control pairs", "a①①b②②cat⏎c②②&dog;⏎", {{"cat", "a\nb", 2}, {"&dog;", "c", 1}}},
      {"MojieName blocks",
       "[MojieName=cat]⏎x⏎[END]⏎[MojieName=]⏎&#12354;⏎⏎[END]⏎",
       {{"cat", "x", 1}, {"", "あ\n", 2}}},
      {"ListName blocks",
       "[ListName=list]⏎&#xD83D;&#xDE00;&#xD800;⏎[END]⏎",
       {{"list", "😀\xEF\xBF\xBD", 1}}},
      // A log's names are HTML, as its texts are.
      {"thread log",
       "<b>名無し&gt;</b><><>D<> &gt;&lt;&amp;&quot;&nbsp;| <br> <a>x</a> <>T␊",
       {{"1 名無し>", "><&\"\xC2\xA0|\nx", 2}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.layout);
    std::u16string text = test::units(row.file);
    std::unique_ptr<collection::ArtCollection> art =
        collection::parseCollection(text.data(), text.size());
    ASSERT_TRUE(art);
    // Fatal, because the loops below use the same index for the records and for the expected
    // entries.
    ASSERT_EQ(art->entryCount, row.entries.size());
    std::vector<GalleryEntry> records;
    for (std::uint64_t n = 0; n < art->entryCount; ++n)
      records.push_back(galleryEntry(*art, n));
    // The records go straight into a manifest, so each layout is checked twice: in the entry
    // itself and in what a reader of the file gets.
    const std::vector<JsonValue> manifest = readManifest(galleryManifest(records));
    ASSERT_EQ(manifest.size(), row.entries.size());
    for (std::size_t k = 0; k < manifest.size(); ++k) {
      SCOPED_TRACE("entry " + std::to_string(k));
      const Expected& expected = row.entries[k];
      EXPECT_EQ(records[k].name, expected.name);
      EXPECT_EQ(records[k].text, expected.text);
      EXPECT_EQ(records[k].lines, expected.lines);
      if (expected.name) {
        EXPECT_EQ(stringOf(manifest[k], "name"), *expected.name);
      } else {
        EXPECT_TRUE(isNull(manifest[k], "name"));
      }
      EXPECT_EQ(stringOf(manifest[k], "text"), expected.text);
      EXPECT_EQ(numberOf(manifest[k], "lines"), static_cast<double>(expected.lines));
    }
  }
}

// A thread log's page: the thread's title heads it, the file's name below; each caption says
// the post's number, name and date; the manifest adds the date after every other field.
TEST(GalleryThreadLog, HeadedByTheTitleWithEachPostsNameAndDate) {
  // Three posts, with the thread's title in the last field of the first one only. The second holds
  // nothing but a link, and the third has the same word in all of its fields.
  std::u16string text = test::units(
      "名無し<>sage<>2026/01/10(土) 21:04 ID:a<> ∧＿∧ <br> (´・ω・) <>AA &amp; 雑談 &#x2605;␊"
      "<b>職人</b><><>2026/01/10(土) 21:05 ID:b<> <a href=\"x\">&gt;&gt;1</a> <>␊"
      "あぼーん<>あぼーん<>あぼーん<>あぼーん<>␊");
  std::unique_ptr<collection::ArtCollection> art =
      collection::parseCollection(text.data(), text.size());
  ASSERT_TRUE(art);
  ASSERT_EQ(art->entryCount, 3u);
  GalleryHeading head = heading("thread.dat");
  head.title = collectionTitle(*art);
  // The title is HTML like the rest of the log, so &amp; and &#x2605; are decoded before it
  // becomes a heading.
  EXPECT_EQ(head.title, "AA & 雑談 ★");
  std::vector<GalleryEntry> records;
  for (std::uint64_t n = 0; n < art->entryCount; ++n) {
    GalleryEntry record = galleryEntry(*art, n);
    // galleryEntry takes name, text and date from the collection. No picture is drawn here, so the
    // test sets the outcome and the file name itself, and marks the third post as empty to have
    // one without a picture.
    record.outcome = n == 2 ? Outcome::Empty : Outcome::Written;
    record.file = pictureFileName(n);
    records.push_back(std::move(record));
  }
  const char* const dates[] = {"2026/01/10(土) 21:04 ID:a", "2026/01/10(土) 21:05 ID:b",
                               "あぼーん"};
  const char* const names[] = {"1 名無し", "2 職人", "3 あぼーん"};

  const std::string bytes = galleryPage(head, records, 0);
  const Page page = readPage(bytes);
  EXPECT_EQ(page.title, "AA & 雑談 ★");
  EXPECT_EQ(page.heading, "AA & 雑談 ★");
  const std::size_t h1 = bytes.find("</h1>");
  ASSERT_NE(h1, std::string::npos);
  // The search starts one past the < of </h1>, so it finds the next tag of the page. The two
  // positions agree only if the file's name is the first element after the heading.
  EXPECT_EQ(bytes.find("<p class=\"file\">thread.dat</p>"), bytes.find('<', h1 + 1)) << bytes;
  ASSERT_EQ(page.figures.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("post " + std::to_string(k + 1));
    // The caption must begin with this, the picture's number directly followed by the name and
    // then the date. The third post shows that one without a picture is captioned the same way.
    EXPECT_EQ(page.figures[k].caption.rfind(pictureNumber(k) + names[k] + " " + dates[k], 0), 0u)
        << page.figures[k].caption;
  }

  const std::vector<JsonValue> rows = readManifest(galleryManifest(records));
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("post " + std::to_string(k + 1));
    std::vector<std::string> keys;
    for (const auto& member : rows[k].members)
      keys.push_back(member.first);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"collection", "number", "file", "name", "width", "height",
                                        "lines", "text", "skipped", "encoding", "date"}));
    EXPECT_EQ(stringOf(rows[k], "name"), names[k]);
    EXPECT_EQ(stringOf(rows[k], "date"), dates[k]);
  }
  // Of the link only its text is left, with the references decoded and the spaces around it
  // dropped.
  EXPECT_EQ(stringOf(rows[1], "text"), ">>1");

  // Without a title the file's name heads the page, as for any collection.
  head.title.clear();
  EXPECT_EQ(readPage(galleryPage(head, records, 0)).heading, "thread.dat");
}

// Gives each test its own directory, already opened, as writeGallery takes the open directory and
// not a path.
class GalleryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::openPictureDirectory(tmp_.makeDir("cats_txt").c_str(), directory_), 0);
  }

  // Declared before directory_, so it is destroyed after it: the directory's handle goes first,
  // then the folder it refers to.
  test::TempDir tmp_;
  platform::PictureDirectory directory_;
};

TEST_F(GalleryFiles, WritesEveryPageAndTheManifest) {
  std::vector<GalleryEntry> entries;
  // 1500 entries take two pages, of 1000 and 500, but a single manifest with a row for each.
  for (std::size_t k = 0; k < 1500; ++k)
    entries.push_back(written(k, std::nullopt, "t", 8, 18));
  EXPECT_TRUE(writeGallery(directory_, heading(), entries).empty());
  // The full list of names, so a temporary file left behind by the writing would show up here.
  EXPECT_EQ(test::namesIn(tmp_.file("cats_txt")),
            (std::vector<std::string>{"index-2.html", "index.html", "index.jsonl"}));
  EXPECT_EQ(test::readFile(tmp_.file("cats_txt/index.html")), galleryPage(heading(), entries, 0));
  EXPECT_EQ(test::readFile(tmp_.file("cats_txt/index-2.html")), galleryPage(heading(), entries, 1));
  EXPECT_EQ(readManifest(test::readFile(tmp_.file("cats_txt/index.jsonl"))).size(), 1500u);

  // A second run replaces them whole.
  entries.resize(2);
  // Two entries make a shorter page and manifest than before, so any tail of the earlier contents
  // would break the comparison.
  EXPECT_TRUE(writeGallery(directory_, heading(), entries).empty());
  EXPECT_EQ(test::readFile(tmp_.file("cats_txt/index.html")), galleryPage(heading(), entries, 0));
  EXPECT_EQ(readManifest(test::readFile(tmp_.file("cats_txt/index.jsonl"))).size(), 2u);
}

TEST_F(GalleryFiles, AFileThatCannotBeWrittenKeepsEveryFileOfTheGalleryAsItWas) {
  // An earlier manifest, and a folder where the page would go.
  tmp_.write("cats_txt/index.jsonl", "earlier\n");
  // A file cannot take the place of a directory, so the page fails at the step that puts it under
  // its name, and the cause is EISDIR.
  ASSERT_EQ(::mkdir(tmp_.file("cats_txt/index.html").c_str(), 0777), 0);
  const std::vector<GalleryFileFailure> failures =
      writeGallery(directory_, heading(), {written(0, std::nullopt, "t", 8, 18)});
  // Only the page is blocked, yet the manifest is reported too. The gallery's files are replaced
  // together or not at all, so a page and a manifest from different runs do not end up side by
  // side.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].name, "index.html");
  EXPECT_EQ(failures[1].name, "index.jsonl");
  EXPECT_EQ(failures[0].error, EISDIR);
  EXPECT_EQ(failures[1].error, EISDIR) << "the cause that kept the gallery from being written";
  EXPECT_TRUE(test::namesIn(tmp_.file("cats_txt/index.html")).empty());
  EXPECT_EQ(test::readFile(tmp_.file("cats_txt/index.jsonl")), "earlier\n");
  EXPECT_EQ(test::namesIn(tmp_.file("cats_txt")),
            (std::vector<std::string>{"index.html", "index.jsonl"}))
      << "no hidden file left";
}

TEST(GalleryBuilder, AnEntryThatFindsNoMemoryLeavesTheGalleryAsItWas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized process cannot run under an address space limit";
#endif
  // In a child with 60 MiB to spare: an entry of 40 MB of text, which its figure takes twice,
  // finds no memory halfway through its figure. The builder must hold what it held before.
  const GalleryEntry first = written(0, std::string("cat"), "nya", 8, 18);
  // The limit on the address space holds for the whole process and would starve the tests that
  // follow, so it is set in a child. The child reports through its exit code, because a failed
  // expectation there would stay in its own copy of the test's state.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Made before the limit is set, as are the builder and the huge entry, so that preparing them
    // takes nothing from the memory left for the call under test.
    const std::string page = galleryPage(heading(), {first}, 0);
    const std::string manifest = galleryManifest({first});
    GalleryBuilder builder;
    builder.add(first);
    const GalleryEntry huge = written(1, std::nullopt, std::string(40u << 20, 'a'), 8, 18);
    if (!test::limitAddressSpaceTo(std::uint64_t{60} << 20)) ::_exit(91);
    try {
      // The text is 40 MiB and its figure needs it twice, 80 MiB against the 60 allowed. The first
      // copy can fit and the second cannot, so the failure comes when part of the figure is
      // already there.
      builder.add(huge);
      ::_exit(92);  // it found the memory after all
    } catch (const std::bad_alloc&) {
    }
    // The three checks cover what add changes: the count, the manifest and the page. _exit ends
    // the child at once, without running the test program's exit handlers a second time.
    if (builder.entryCount() != 1) ::_exit(1);
    if (builder.manifest() != manifest) ::_exit(2);
    if (builder.page(heading(), 0) != page) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this must hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the entry counted, 2: the manifest holds part of it, "
                                       "3: the page holds part of it, 9x: no limit or no failure";
}

}  // namespace
}  // namespace brimlet::render

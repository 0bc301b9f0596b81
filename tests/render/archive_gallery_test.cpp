// The archive's page and manifest at the root, made from records: the counts it gathers from a
// collection's manifest lines, which files it takes for its own, the order and grouping of the
// collections, their cards and thumbnails, the pages of 1,000, and names that stay text.
#include "render/archive_gallery.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/gallery.h"
#include "support/markup.h"

namespace brimlet::render {
namespace {

using test::HtmlToken;
using test::JsonValue;

// A collection's manifest line as the gallery writes it.
std::string line(const std::string& file, const char* skipped, std::uint32_t width = 8,
                 std::uint32_t height = 16) {
  GalleryEntry entry;
  entry.file = file;
  entry.width = width;
  entry.height = height;
  // The outcome follows from the file name alone, so passing "empty" as skipped changes nothing.
  // Only "write-failed" overrides it below, and it would do so even for an entry that has a file.
  entry.outcome = file.empty() ? Outcome::Empty : Outcome::Written;
  if (skipped != nullptr && std::string(skipped) == "write-failed")
    entry.outcome = Outcome::WriteFailed;
  std::string bytes = galleryManifest({entry}, "a/set_txt");
  // galleryManifest ends the line with a line break, while addManifestLine is handed one line
  // without it.
  bytes.pop_back();
  return bytes;
}

// A collection known by its path alone.
ArchiveCollection at(std::string path) {
  // Every other member keeps its default, which is enough for the tests that look only at order,
  // links and page counts.
  ArchiveCollection collection;
  collection.path = std::move(path);
  return collection;
}

// The collection is built up line by line, as a reader of the manifest would do it. Each call adds
// to the same record, so the checks after the loop are sums over all four lines.
TEST(ArchiveCollection, CountsTheLinesOfItsManifest) {
  ArchiveCollection collection;
  const std::string lines[] = {
      line("", "empty"),                          // nothing to draw: no picture, not lost
      line("", "write-failed"),                   // lost
      line("00002 \"x\".png", nullptr, 300, 40),  // the first picture
      line("00003.png", nullptr),
  };
  for (const std::string& text : lines)
    EXPECT_TRUE(addManifestLine(collection, text)) << text;
  // Four lines count as four entries, but only the two that name a file count as pictures. Of the
  // other two, the failed write alone is left out, so pictures and leftOut need not add up to
  // entries: 2 + 1 is 3 here.
  EXPECT_EQ(collection.entries, 4u);
  EXPECT_EQ(collection.pictures, 2u);
  EXPECT_EQ(collection.leftOut, 1u);
  // The first picture stays first. 00003.png comes later with 8 by 16 and must replace neither the
  // name nor the size of 300 by 40. The quotes in the name also show that it is stored unescaped.
  EXPECT_EQ(collection.first, "00002 \"x\".png");
  EXPECT_EQ(collection.firstWidth, 300u);
  EXPECT_EQ(collection.firstHeight, 40u);

  // Lines that are no lines of a collection's manifest add nothing.
  for (const char* other : {"", "{}", "[1]", "{\"number\":0,\"collection\":\"a\"}",
                            "{\"collection\":\"a\",\"file\":\"x.png\"", "not json",
                            "{\"collection\":\"a\",\"file\":\"x\"} trailing"}) {
    // Among these are a line that opens with another member than "collection", one cut before its
    // closing brace and one with text after it.
    SCOPED_TRACE(other);
    EXPECT_FALSE(addManifestLine(collection, other));
  }
  // The cut line has already named x.png when it breaks off, so a line has to be read to its end
  // before anything is counted. Otherwise pictures would be 3 here.
  EXPECT_EQ(collection.entries, 4u);
  EXPECT_EQ(collection.pictures, 2u);
}

// The rows are raw strings, so the backslashes reach the reader as JSON escapes. A surrogate pair
// becomes one character, while a high surrogate alone becomes U+FFFD. In the last row the quote
// after five backslashes is itself escaped: the text member runs on through x.png, and the real
// file is u.png.
TEST(ArchiveCollection, ReadsEscapedNamesAsTheyAre) {
  const struct {
    const char* line;
    const char* first;
  } rows[] = {
      {R"({"collection":"c","file":"a\"b\\c\/d.png"})", "a\"b\\c/d.png"},
      {R"({"collection":"c","file":"\u732b.png"})", "猫.png"},
      {R"({"collection":"c","file":"\ud83d\ude00.png"})", "😀.png"},
      {R"({"collection":"c","file":"\ud83d.png"})", "\xEF\xBF\xBD.png"},
      {R"({"collection":"c","name":{"x":[1,"]"]},"file":"n.png"})", "n.png"},
      // Members passed by with escaped quotes and backslashes in them.
      {R"({"collection":"c","text":"a\"b\\","name":"\\\"","file":"t.png"})", "t.png"},
      {R"({"collection":"c","text":"\\\\\",\"file\":\"x.png","file":"u.png"})", "u.png"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // A new collection for each row, because first is set only by the first picture and would keep
    // the name from the row before.
    ArchiveCollection collection;
    ASSERT_TRUE(addManifestLine(collection, row.line));
    EXPECT_EQ(collection.first, row.first);
  }
}

// Both checks get only the beginning of a file. An empty beginning passes both, so an empty file
// counts as the program's own whichever of the two it stands in for.
TEST(ArchiveFiles, OnlyTheProgramsOwnAreTakenForItsOwn) {
  // A page without collections still carries the mark, so it is recognised like a full one.
  const std::string page = archivePage("out", {}, 0);
  GalleryHeading heading;
  heading.fileName = "a.txt";
  const std::string collectionPage = galleryPage(heading, {}, 0);
  const struct {
    const char* what;
    // The beginning of the file's bytes. The mark counts only inside the head, so a page that
    // merely has it in its body is not taken.
    std::string start;
    bool page;
    bool manifest;
  } rows[] = {
      {"nothing in it", "", true, true},
      {"the archive's page", page, true, false},
      {"a collection's page", collectionPage, true, false},
      {"another page", "<!DOCTYPE html>\n<html><head><title>mine</title></head>", false, false},
      {"the mark after the head",
       "<!DOCTYPE html>\n<head></head><body>" + std::string(kGeneratorMark), false, false},
      {"the archive's manifest", archiveManifest("out", {at("a_txt")}), false, true},
      {"a collection's manifest", "{\"collection\":\"a_txt\",\"number\":0}\n", false, false},
      {"other lines", "{\"id\":1}\n", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(isProgramPage(row.start), row.page);
    EXPECT_EQ(isArchiveManifest(row.start), row.manifest);
  }
  // The two kinds of manifest are told apart in both directions: the rows above refuse a
  // collection's line as an archive manifest, and here an archive's line is refused as a
  // collection's.
  EXPECT_TRUE(isCollectionManifest(""));
  EXPECT_TRUE(isCollectionManifest("{\"collection\":\"x\"}"));
  EXPECT_FALSE(isCollectionManifest(archiveManifest("out", {at("a_txt")})));
}

// Folders are compared component by component, not as whole strings. "a" comes before "a-b", so
// a/b/y_txt precedes a-b/x_txt, although "-" sorts before "/" and a plain string comparison would
// put a-b first. A folder's own collections come before those of its subfolders: a/z_txt stands
// ahead of a/b/y_txt. Names go by byte value, which puts "A" before "a".
TEST(ArchiveOrder, ByFolderComponentsThenName) {
  std::vector<ArchiveCollection> collections;
  for (const char* path :
       {"b_txt", "a-b/x_txt", "a/b/y_txt", "a/z_txt", "a_txt", "a/c_txt", "A_txt"})
    collections.push_back(at(path));
  sortForArchive(collections);
  std::vector<std::string> order;
  for (const ArchiveCollection& collection : collections)
    order.push_back(collection.path);
  EXPECT_EQ(order, (std::vector<std::string>{"A_txt", "a_txt", "b_txt", "a/c_txt", "a/z_txt",
                                             "a/b/y_txt", "a-b/x_txt"}));
}

// What one card of the page shows, taken from the parsed markup rather than from the raw bytes, so
// the tests see the page much as a browser would.
struct Card {
  std::string folder;  // the heading it stands under
  std::string href;
  std::map<std::string, std::string> image;  // empty without a thumbnail
  std::string text;
};

// Walks the tokens once in document order. A heading holds for all cards after it until the next
// h2, and an image belongs to the card opened last, so the result depends on each thumbnail
// following its card's opening tag.
std::vector<Card> cardsOf(const std::string& bytes) {
  const test::HtmlTokens parsed = test::tokenizeHtml(bytes);
  // An EXPECT, since gtest's ASSERT macros can only be used in functions that return void. After a
  // parse error the walk goes on with the tokens there are.
  EXPECT_TRUE(parsed.ok) << parsed.error;
  std::vector<Card> cards;
  std::string folder;
  for (std::size_t k = 0; k < parsed.tokens.size(); ++k) {
    const HtmlToken& token = parsed.tokens[k];
    // Checked before the start tag filter, so every page that goes through here is tested for
    // script tokens of any kind.
    EXPECT_NE(token.name, "script");
    if (token.kind != HtmlToken::Kind::StartTag) continue;
    if (token.name == "h2") folder = test::textInside(parsed.tokens, k);
    if (token.name == "a" && token.attributes.count("class") &&
        token.attributes.at("class") == "card")
      cards.push_back(
          {folder, token.attributes.at("href"), {}, test::textInside(parsed.tokens, k)});
    if (token.name == "img" && !cards.empty()) cards.back().image = token.attributes;
  }
  return cards;
}

TEST(ArchivePage, ACardForEachCollectionUnderItsFolder) {
  std::vector<ArchiveCollection> collections = {
      {"top_txt", "top.txt", 3, 2, 1, "00000.png", 640, 48},
      {"archive/a/set_txt", "archive/a/set.txt", 1, 1, 0, "00000 cat.png", 60, 300},
      {"archive/b/set_txt", std::nullopt, 2, 0, 0, std::nullopt},
      {"archive/b/small_txt", std::nullopt, 1, 1, 0, "00000.png", 30, 16},
  };
  // cards[k] is compared with collections[k] below, which works only because archivePage lists the
  // collections in the order it is given.
  sortForArchive(collections);
  const std::string bytes = archivePage("out", collections, 0);
  // The pictures are 2 + 1 + 0 + 1. The two entries of archive/b/set_txt have no picture but were
  // not lost, so the only one left out is top_txt's.
  EXPECT_NE(bytes.find("<h1>out</h1>\n<p>4 collections, 4 pictures, 1 left out.</p>"),
            std::string::npos);
  EXPECT_NE(bytes.find(kGeneratorMark), std::string::npos);
  const std::vector<Card> cards = cardsOf(bytes);
  ASSERT_EQ(cards.size(), 4u);
  // Thumbnails are fitted into 160 by 120 with their proportions kept. 640 by 48 is divided by 4
  // to 160 by 12, 60 by 300 is limited by its height and becomes 24 by 120, and 30 by 16 already
  // fits and is not enlarged.
  const struct {
    const char* folder;
    const char* href;
    const char* src;  // null: no thumbnail
    const char* width;
    const char* height;
    const char* says;
  } expected[] = {
      {"./", "top_txt/index.html", "top_txt/00000.png", "160", "12", "2 pictures, 1 left out"},
      {"archive/a/", "archive/a/set_txt/index.html", "archive/a/set_txt/00000%20cat.png", "24",
       "120", "1 picture"},
      {"archive/b/", "archive/b/set_txt/index.html", nullptr, nullptr, nullptr, "0 pictures"},
      {"archive/b/", "archive/b/small_txt/index.html", "archive/b/small_txt/00000.png", "30", "16",
       "1 picture"},
  };
  for (std::size_t k = 0; k < cards.size(); ++k) {
    SCOPED_TRACE(collections[k].path);
    EXPECT_EQ(cards[k].folder, expected[k].folder);
    EXPECT_EQ(cards[k].href, expected[k].href);
    EXPECT_NE(cards[k].text.find(collections[k].path), std::string::npos) << cards[k].text;
    EXPECT_NE(cards[k].text.find(expected[k].says), std::string::npos) << cards[k].text;
    // A collection without a picture still has its card. The loop has to go on here, because at()
    // throws on the empty map.
    if (expected[k].src == nullptr) {
      EXPECT_TRUE(cards[k].image.empty());
      continue;
    }
    EXPECT_EQ(cards[k].image.at("src"), expected[k].src);
    EXPECT_EQ(cards[k].image.at("width"), expected[k].width);
    EXPECT_EQ(cards[k].image.at("height"), expected[k].height);
    EXPECT_EQ(cards[k].image.at("loading"), "lazy");
  }
  EXPECT_NE(bytes.find("max-width:160px;max-height:120px;image-rendering:pixelated"),
            std::string::npos);
}

// The same name appears as the page's title, as a heading, as card text and inside addresses. The
// text must read back unchanged, and cardsOf fails on any script element that the name might have
// opened.
TEST(ArchivePage, HostileFolderNamesStayText) {
  const std::string folder = "<script>alert(1)</script>\"'&";
  const std::vector<ArchiveCollection> collections = {{folder + "/set_txt", folder + "/set.txt", 1,
                                                       1, 0, "<img src=x onerror=alert(1)>.png", 8,
                                                       16}};
  const std::vector<Card> cards = cardsOf(archivePage(folder, collections, 0));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].folder, folder + "/");
  EXPECT_NE(cards[0].text.find(folder + "/set_txt"), std::string::npos);
  // In an address the quotes, angle brackets, spaces and "&" are percent-encoded. The slash inside
  // "</script>" stays a separator, as it is in the path itself.
  EXPECT_EQ(cards[0].image.at("src"),
            "%3Cscript%3Ealert(1)%3C/script%3E%22%27%26/set_txt/%3Cimg%20src=x%20onerror=alert(1)"
            "%3E.png");
  EXPECT_EQ(cards[0].image.count("onerror"), 0u);
}

TEST(ArchivePages, HoldAThousandCollectionsEach) {
  const struct {
    std::size_t collections;
    // Cards expected on each page. No collections still make one page, with no cards on it.
    std::vector<std::size_t> cards;
  } rows[] = {{0, {0}}, {1000, {1000}}, {1001, {1000, 1}}, {2001, {1000, 1000, 1}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.collections);
    std::vector<ArchiveCollection> collections;
    // Three folders in turn, so that sorting really reorders the list. With 1,001 collections f0
    // and f1 have 334 each and f2 has 333, and the cut after 1,000 falls inside f2.
    for (std::size_t k = 0; k < row.collections; ++k)
      collections.push_back(at("f" + std::to_string(k % 3) + "/c" + std::to_string(k) + "_txt"));
    sortForArchive(collections);
    const std::size_t pages = archivePageCount(row.collections);
    ASSERT_EQ(pages, row.cards.size());
    // Runs on across the pages without being reset, so a card repeated or skipped at a page
    // boundary shifts every comparison after it.
    std::size_t next = 0;
    for (std::size_t page = 0; page < pages; ++page) {
      const std::string bytes = archivePage("out", collections, page);
      const std::vector<Card> cards = cardsOf(bytes);
      ASSERT_EQ(cards.size(), row.cards[page]);
      for (const Card& card : cards)
        EXPECT_EQ(card.href, collections[next++].path + "/index.html");
      // Each page links to all the others but not to itself. The quote in the searched text ties
      // the match to the start of the address, so a card's longer link that only ends in the same
      // name does not count.
      for (std::size_t other = 0; other < pages && pages > 1; ++other) {
        const std::string link = "href=\"" + galleryPageName(other) + "\"";
        EXPECT_EQ(bytes.find(link) != std::string::npos, other != page) << link;
      }
    }
    EXPECT_EQ(next, row.collections);
  }
}

TEST(ArchiveManifest, OneLineForEachCollectionWithItsMarkFirst) {
  const std::vector<ArchiveCollection> collections = {
      {"a/set_txt", "a/set.txt", 3, 2, 1, "00000.png"},
      {"b_txt", std::nullopt, 1, 0, 0, std::nullopt},
  };
  // The quotes in the title have to be escaped for the lines to parse.
  const std::string bytes = archiveManifest("out \"x\"", collections);
  std::vector<JsonValue> rows;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find('\n', start);
    // The last line needs its line break too.
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(bytes.compare(start, kArchiveManifestStart.size(), kArchiveManifestStart), 0);
    test::JsonParse parsed = test::parseJson(bytes.substr(start, end - start));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    rows.push_back(std::move(parsed.value));
    start = end + 1;
  }
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& member : rows[0].members)
    keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"brimlet_archive", "collection", "source", "pictures",
                                            "left_out", "first", "page"}));
  EXPECT_EQ(rows[0].member("brimlet_archive")->string, "out \"x\"");
  EXPECT_EQ(rows[0].member("collection")->string, "a/set_txt");
  EXPECT_EQ(rows[0].member("source")->string, "a/set.txt");
  EXPECT_EQ(rows[0].member("pictures")->number, 2);
  EXPECT_EQ(rows[0].member("left_out")->number, 1);
  // Both paths start at the archive's root, so the collection's path is put before the bare file
  // name of the record.
  EXPECT_EQ(rows[0].member("first")->string, "a/set_txt/00000.png");
  EXPECT_EQ(rows[0].member("page")->string, "a/set_txt/index.html");
  // A missing source or picture is written as null and its member stays in the line; member() is
  // dereferenced here, so it must be found.
  EXPECT_EQ(rows[1].member("source")->kind, JsonValue::Kind::Null);
  EXPECT_EQ(rows[1].member("first")->kind, JsonValue::Kind::Null);

  // The sources a later run reads back from it.
  const std::optional<ArchiveSource> source = archiveSourceOf(bytes.substr(0, bytes.find('\n')));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->collection, "a/set_txt");
  EXPECT_EQ(source->source, "a/set.txt");
  EXPECT_FALSE(archiveSourceOf(bytes.substr(bytes.find('\n') + 1)));  // no source
  // Both members are there, but without the archive's mark the line is not read.
  EXPECT_FALSE(archiveSourceOf("{\"collection\":\"a\",\"source\":\"b\"}"));
}

}  // namespace
}  // namespace brimlet::render

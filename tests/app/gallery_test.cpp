// Runs the real binary with --gallery on real files of every layout and reads back what it
// writes: the manifest, the page and the pictures, decoded with libpng.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/markup.h"
#include "support/notation.h"
#include "support/png_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::HtmlToken;
using test::JsonValue;

// The img elements of a page, in order.
std::vector<std::map<std::string, std::string>> pageImages(const std::string& bytes) {
  // A page that fails to tokenize marks the test failed but doesn't stop it: the img elements
  // found in the tokens are still returned, so the later checks can add detail.
  const test::HtmlTokens parsed = test::tokenizeHtml(bytes);
  EXPECT_TRUE(parsed.ok) << parsed.error;
  std::vector<std::map<std::string, std::string>> images;
  for (const HtmlToken& token : parsed.tokens)
    if (token.kind == HtmlToken::Kind::StartTag && token.name == "img")
      images.push_back(token.attributes);
  return images;
}

const JsonValue& field(const JsonValue& row, const char* key) {
  // Static because the function returns a reference, which must outlive the call.
  static const JsonValue missing;
  const JsonValue* value = row.member(key);
  EXPECT_NE(value, nullptr) << key;
  return value ? *value : missing;
}

// GoogleTest builds a new fixture for each test, so tests share no files. The rows inside one test
// do share tmp_.
class GalleryRun : public ::testing::Test {
 protected:
  test::TempDir tmp_;
};

// Each row is run through the binary, then its manifest is walked line by line against the
// expected entries, the decoded PNG files and the img elements of the page.
TEST_F(GalleryRun, EveryLayoutGetsAPageAndAManifestThatMatchItsPictures) {
  struct Expected {
    std::optional<std::string> name;
    std::string text;     // as drawn; empty for an entry without a file
    const char* skipped;  // null for a written picture
  };
  struct Row {
    const char* layout;
    std::string bytes;  // the file
    std::vector<Expected> entries;
  };
  // Expected text is what gets drawn, after character references are resolved: "cd&amp;" becomes
  // "cd&". In the "AA headers" row the name is itself an img tag; if it reached the page as
  // markup, pageImages would find an element that matches no picture.
  const Row rows[] = {
      {"plain",
       test::utf16LeFile(test::units("(´・ω・`)⏎&hearts;")),
       {{std::nullopt, "(´・ω・`)\n♥", nullptr}}},
      {"split lines",
       "ab\r\n[SPLIT]\r\n\r\n\r\n[SPLIT]\r\ncd&amp;\r\n",
       {{std::nullopt, "ab", nullptr},
        {std::nullopt, "", "empty"},
        {std::nullopt, "cd&", nullptr}}},
      {"AA headers",
       "[AA][cat]\nnya\n[AA][<img src=x onerror=alert(1)>]\n&lt;b&gt;\n",
       {{"cat", "nya", nullptr}, {"<img src=x onerror=alert(1)>", "<b>", nullptr}}},
      {"control pairs",
       test::utf16LeFile(test::units("a①①b②②cat⏎②②blank⏎")),
       {{"cat", "a\nb", nullptr}, {"blank", "", "empty"}}},
      {"MojieName blocks",
       test::utf16LeFile(test::units("[MojieName=猫]⏎ねこ⏎[END]⏎")),
       {{"猫", "ねこ", nullptr}}},
      {"ListName blocks",
       "[ListName=one]\nx\n[END]\n[ListName=two]\ny\n[END]\n",
       {{"one", "x", nullptr}, {"two", "y", nullptr}}},
  };
  tmp_.makeDir("out");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.layout);
    tmp_.write("art.txt", row.bytes);
    const test::Ending run = test::runBrimlet(tmp_.path(), {"--gallery", "-o", "out", "art.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    const std::vector<JsonValue> manifest =
        test::jsonLines(test::readFile(tmp_.file("out/art_txt/index.jsonl")));
    const auto images = pageImages(test::readFile(tmp_.file("out/art_txt/index.html")));
    ASSERT_EQ(manifest.size(), row.entries.size());
    // Counts pictures apart from k, since a skipped entry has a manifest line but no img. In
    // "split lines" entry 1 is empty, so entry 2 is matched with images[1].
    std::size_t image = 0;
    for (std::size_t k = 0; k < manifest.size(); ++k) {
      SCOPED_TRACE("entry " + std::to_string(k));
      const JsonValue& entry = manifest[k];
      const Expected& expected = row.entries[k];
      // Skipped entries use up a number too: the three entries of "split lines" are 0, 1 and 2.
      EXPECT_EQ(field(entry, "number").number, static_cast<double>(k));
      if (expected.name) {
        EXPECT_EQ(field(entry, "name").string, *expected.name);
      } else {
        // The key must be there with a null value; field() fails the test if it is left out.
        EXPECT_EQ(field(entry, "name").kind, JsonValue::Kind::Null);
      }
      // A manifest line has either a reason or a file, and the other one is null. The continue
      // leaves image where it is for the next written picture.
      if (expected.skipped) {
        EXPECT_EQ(field(entry, "skipped").string, expected.skipped);
        EXPECT_EQ(field(entry, "file").kind, JsonValue::Kind::Null);
        continue;
      }
      EXPECT_EQ(field(entry, "skipped").kind, JsonValue::Kind::Null);
      EXPECT_EQ(field(entry, "text").string, expected.text);
      const std::string file = field(entry, "file").string;
      // The manifest names the file relative to the collection's own directory, and the page's src
      // must be that same string.
      const test::DecodedPng png = test::decodePngFile(tmp_.file("out/art_txt/" + file));
      ASSERT_TRUE(png.decoded) << file << ": " << png.error;
      EXPECT_EQ(field(entry, "width").number, png.width);
      EXPECT_EQ(field(entry, "height").number, png.height);
      // Fatal, because the next line indexes images and a page with too few of them would be read
      // out of range.
      ASSERT_LT(image, images.size());
      const auto& img = images[image++];
      EXPECT_EQ(img.at("src"), file);
      EXPECT_EQ(img.at("width"), std::to_string(png.width));
      EXPECT_EQ(img.at("height"), std::to_string(png.height));
      EXPECT_EQ(img.at("alt"), expected.text);
    }
    // The loop catches a missing img; this catches a surplus one.
    EXPECT_EQ(image, images.size());
    // All rows write to the same directory. Without this, a file that one run failed to write
    // could be stood in for by the one from the row before.
    std::filesystem::remove_all(tmp_.file("out/art_txt"));
  }
}

// In every form the manifest has the pixels of the file, and the page shows them at the drawn
// size: a scaled picture is sharp on a screen of as many device pixels to the CSS pixel.
TEST_F(GalleryRun, SizesFollowThePicturesInEveryForm) {
  // The scale is the factor expected between the PNG's pixels and the size given on the page, 1
  // where no --scale is passed.
  struct Row {
    std::vector<std::string> options;
    std::uint32_t scale;
  };
  const Row rows[] = {{{}, 1},
                      {{"--scale", "3"}, 3},
                      {{"--mono", "--scale=2"}, 2},
                      {{"--transparent", "--ink", "#c00"}, 1}};
  tmp_.makeDir("out");
  tmp_.write("art.txt", "[AA][a]\n(´・ω・`)\n[AA][b]\n　∧＿∧\n（　´∀｀）\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.options));
    // A copy, since the row is const and the common arguments are appended to it.
    std::vector<std::string> arguments = row.options;
    arguments.insert(arguments.end(), {"--gallery", "-o", "out", "art.txt"});
    ASSERT_EQ(test::runBrimlet(tmp_.path(), arguments).output, "");
    const std::vector<JsonValue> manifest =
        test::jsonLines(test::readFile(tmp_.file("out/art_txt/index.jsonl")));
    const auto images = pageImages(test::readFile(tmp_.file("out/art_txt/index.html")));
    // Both sizes are fatal checks because the loop below indexes the two lists up to 1.
    ASSERT_EQ(manifest.size(), 2u);
    ASSERT_EQ(images.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const test::DecodedPng png =
          test::decodePngFile(tmp_.file("out/art_txt/" + field(manifest[k], "file").string));
      ASSERT_TRUE(png.decoded) << png.error;
      EXPECT_EQ(field(manifest[k], "width").number, png.width);
      EXPECT_EQ(field(manifest[k], "height").number, png.height);
      // Makes the division below exact. A PNG 90 pixels wide at scale 3 must be shown with width
      // 30.
      EXPECT_EQ(png.width % row.scale, 0u);
      EXPECT_EQ(images[k].at("width"), std::to_string(png.width / row.scale));
      EXPECT_EQ(images[k].at("height"), std::to_string(png.height / row.scale));
    }
  }
}

TEST_F(GalleryRun, WithoutTheOptionOnlyThePicturesAreWritten) {
  tmp_.makeDir("out");
  tmp_.write("a.txt", "x\n[SPLIT]\ny\n");
  EXPECT_EQ(test::runBrimlet(tmp_.path(), {"-o", "out", "a.txt"}).output, "");
  // Compares the whole listing, so an index.html or index.jsonl written without --gallery would
  // fail here.
  EXPECT_EQ(test::namesIn(tmp_.file("out/a_txt")),
            (std::vector<std::string>{"00000.png", "00001.png"}));
}

// The block is opened but has no [END], so it yields no entry, and the text isn't drawn as a plain
// picture instead.
TEST_F(GalleryRun, ACollectionWithoutEntriesStillGetsItsPage) {
  tmp_.makeDir("out");
  tmp_.write("none.txt", "[MojieName=open]\nno end\n");
  EXPECT_EQ(test::runBrimlet(tmp_.path(), {"--gallery", "-o", "out", "none.txt"}).output, "");
  EXPECT_EQ(test::namesIn(tmp_.file("out/none_txt")),
            (std::vector<std::string>{"index.html", "index.jsonl"}));
  // The listing above has shown that the file exists, so an empty string here means a manifest of
  // zero lines.
  EXPECT_EQ(test::readFile(tmp_.file("out/none_txt/index.jsonl")), "");
  EXPECT_TRUE(pageImages(test::readFile(tmp_.file("out/none_txt/index.html"))).empty());
}

TEST_F(GalleryRun, APageThatCannotBeWrittenIsReportedAsAPictureIs) {
  tmp_.makeDir("out");
  tmp_.makeDir("out/a_txt");
  tmp_.makeDir("out/a_txt/index.html");  // a directory has the page's name
  tmp_.write("a.txt", "x\n");
  // Captures both streams together, as the failure is reported in a Japanese message and in a
  // "brimlet:" diagnostic. The checks search for each line, so they don't depend on how the two
  // streams interleave.
  const test::Ending run = test::runBrimlet(tmp_.path(), {"--gallery", "-o", "out", "a.txt"},
                                            test::Capture::OutputAndErrors);
  EXPECT_EQ(run.status, 1);  // a file of the run was not written
  // The double slash is part of the path as the program prints it and has to match exactly.
  EXPECT_NE(run.output.find("out/a_txt//index.html: 出力ファイルの書き込みに失敗しました。\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("brimlet: out/a_txt//index.html: cannot write: Is a directory\n"),
            std::string::npos)
      << run.output;
  // The pictures are written; the manifest is not, since the page beside it cannot be.
  EXPECT_NE(run.output.find("out/a_txt//index.jsonl: 出力ファイルの書き込みに失敗しました。\n"),
            std::string::npos)
      << run.output;
  // The index.html listed is the directory made above, still in place. A manifest or a leftover
  // hidden file would show up as an extra name.
  EXPECT_EQ(test::namesIn(tmp_.file("out/a_txt")),
            (std::vector<std::string>{"00000.png", "index.html"}));
}

TEST_F(GalleryRun, ManyEntriesSplitIntoLinkedPages) {
  tmp_.makeDir("out");
  std::string file;
  // k = 0, 3, 6 and so on give 700 blank entries and the other 1400 hold "x". With the final "end"
  // that makes 2101 manifest lines and 1401 pictures.
  for (int k = 0; k < 2100; ++k)
    file += k % 3 ? "x\n[SPLIT]\n" : "\n\n[SPLIT]\n";  // a third with nothing to draw
  tmp_.write("many.txt", file + "end\n");
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"--gallery", "-o", "out", "many.txt"}).output, "");
  const std::vector<JsonValue> manifest =
      test::jsonLines(test::readFile(tmp_.file("out/many_txt/index.jsonl")));
  ASSERT_EQ(manifest.size(), 2101u);
  std::vector<std::string> files;
  for (const JsonValue& row : manifest)
    if (field(row, "file").kind == JsonValue::Kind::String)
      files.push_back(field(row, "file").string);
  EXPECT_EQ(files.size(), 1401u);
  std::vector<std::string> shown;
  // Pages are read in their numbered order, so the joined src values must equal the manifest's
  // file order. An entry lost, repeated or moved where one page ends and the next begins breaks
  // the equality.
  for (const char* page : {"index.html", "index-2.html", "index-3.html"})
    for (const auto& img :
         pageImages(test::readFile(tmp_.file(std::string("out/many_txt/") + page))))
      shown.push_back(img.at("src"));
  EXPECT_EQ(shown, files);
  std::vector<std::string> names = files;
  names.insert(names.end(), {"index-2.html", "index-3.html", "index.html", "index.jsonl"});
  // Sorted to match the order of namesIn. "-" comes before "." in ASCII, so index-2.html precedes
  // index.html. An index-4.html would fail the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(test::namesIn(tmp_.file("out/many_txt")), names);
}

// Each collection's page and every line of its manifest say what its text was read in, so that
// a collection of mojibake can be found and converted again.
TEST_F(GalleryRun, EachCollectionSaysTheEncodingItWasReadIn) {
  struct Row {
    const char* label;
    std::vector<std::string> options;
    std::string bytes;
    const char* word;  // in the manifest
    const char* says;  // the end of the line under the page's heading
  };
  const std::string text = "やる夫\n[SPLIT]\nやらない夫\n";
  // Every row must yield the same first entry, whatever its encoding. substr(2) cuts the two-byte
  // mark that utf16LeFile puts in front. The \xFF in the last row is the one invalid place, and it
  // sits in the second entry so that the first still reads correctly.
  const Row rows[] = {
      {"code page 932",
       {},
       "\x82\xE2\x82\xE9\x95\x76\n[SPLIT]\n\x82\xE2\x82\xE7\x82\xC8\x82\xA2\x95\x76\n",
       "cp932",
       ", read as CP932.</p>"},
      {"UTF-16LE without a mark",
       {},
       test::utf16LeFile(test::utf16(text)).substr(2),
       "utf-16le",
       ", read as UTF-16LE (no byte-order mark).</p>"},
      {"UTF-8", {}, text, "utf-8", ", read as UTF-8.</p>"},
      {"EUC-JP as asked",
       {"--encoding", "EUC-JP"},
       "\xA4\xE4\xA4\xEB\xC9\xD7\n[SPLIT]\n\xA4\xE4\xA4\xE9\xA4\xCA\xA4\xA4\xC9\xD7\xFF\n",
       "euc-jp",
       ", read as EUC-JP as asked, not valid in 1 place.</p>"},
  };
  tmp_.makeDir("out");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    tmp_.write("art.txt", row.bytes);
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"-q", "--gallery", "-o", "out", "art.txt"});
    const test::Ending run = test::runBrimlet(tmp_.path(), args);
    EXPECT_EQ(run.status, 0);
    const std::vector<JsonValue> manifest =
        test::jsonLines(test::readFile(tmp_.file("out/art_txt/index.jsonl")));
    ASSERT_EQ(manifest.size(), 2u);
    // Shows that the text was really converted from the encoding, not just labelled with it.
    EXPECT_EQ(field(manifest[0], "text").string, "やる夫");
    for (const JsonValue& entry : manifest)
      EXPECT_EQ(field(entry, "encoding").string, row.word);
    const std::string page = test::readFile(tmp_.file("out/art_txt/index.html"));
    // Each expected ending includes ".</p>", so a line that went on, say with a count of invalid
    // places, would not match the plain UTF-8 row. Only the first 1500 bytes of the page are
    // printed on failure.
    EXPECT_NE(page.find(row.says), std::string::npos) << page.substr(0, 1500);
  }
}

}  // namespace
}  // namespace brimlet

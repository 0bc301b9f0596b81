// Runs the real binary on real files and decodes the pictures it writes.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection/loader.h"
#include "platform/canvas.h"
#include "platform/fallback.h"
#include "platform/utf16.h"
#include "render/char_refs.h"
#include "render/glyph_metrics.h"
#include "render/layout.h"
#include "support/mona_metrics.h"
#include "support/notation.h"
#include "support/png_reader.h"
#include "support/process.h"
#include "support/reference_font.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::DecodedPng;
using test::decodePngFile;
using test::TempDir;

// A drawn canvas's pixels: black ink on white paper.
test::RgbaPicture drawnPixels(const platform::Canvas& canvas) {
  const auto width = static_cast<std::uint32_t>(canvas.width());
  const auto height = static_cast<std::uint32_t>(canvas.height());
  test::RgbaPicture picture(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      picture.set(x, y,
                  canvas.isInk(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))
                      ? test::Rgba{0, 0, 0, 255}
                      : test::Rgba{255, 255, 255, 255});
  return picture;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own TempDir, and
// the directory listings the tests compare hold nothing from another test.
class EndToEnd : public ::testing::Test {
 protected:
  // Runs brimlet with the arguments in the temporary directory.
  test::Ending brimlet(const std::vector<std::string>& arguments) {
    return test::runBrimlet(tmp_.path(), arguments);
  }
  // A picture that does not decode is a non-fatal failure: the caller still gets the DecodedPng
  // back and goes on to its own checks with it.
  DecodedPng picture(const std::string& relative) {
    DecodedPng png = decodePngFile(tmp_.file(relative));
    EXPECT_TRUE(png.decoded) << relative << ": " << png.error;
    return png;
  }

  TempDir tmp_;
};

TEST_F(EndToEnd, EveryEntryBecomesANumberedTruecolourPicture) {
  // Has to exist before the run, because brimlet makes the directory for each input but not the
  // output root itself.
  tmp_.makeDir("out");
  // Three entries, with separators ending in either kind of break. The break before a separator
  // and the last one of the text add no line: "AB⏎Cm⏎" is two lines, "i␊" is one, and "あ一⏎⏎" is
  // two, the second of them empty.
  tmp_.write("set.part1.txt", test::utf16LeFile(test::units("AB⏎Cm⏎[SPLIT]⏎i␊[SPLIT]␊あ一⏎⏎")));
  test::Ending run = brimlet({"-o", "out", "set.part1.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  ASSERT_EQ(test::namesIn(tmp_.file("out/set_part1_txt")),
            (std::vector<std::string>{"00000.png", "00001.png", "00002.png"}));

  auto mona = test::monaMetrics();
  auto& advance = mona->advance;
  // A picture is as wide as its widest line, hence the max of the two sums for the first entry.
  // The height is given in lines and multiplied by 16 below, so two lines make 32 pixels.
  struct Expected {
    const char* file;
    std::int32_t width;
    std::uint32_t lines;
  } expected[] = {
      {"out/set_part1_txt/00000.png",
       std::max(advance['A'] + advance['B'], advance['C'] + advance['m']), 2},
      {"out/set_part1_txt/00001.png", advance['i'], 1},
      {"out/set_part1_txt/00002.png", advance[u'あ'] + advance[u'一'], 2},  // one break kept
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.file);
    DecodedPng png = picture(e.file);
    EXPECT_EQ(png.width, static_cast<std::uint32_t>(e.width));
    EXPECT_EQ(png.height, e.lines * 16);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colorType, 2) << "truecolour without alpha";
    EXPECT_EQ(png.interlace, 0);
    // Counted because an all-white picture of the right size would pass every other check here.
    std::size_t black = 0;
    for (std::uint32_t y = 0; y < png.height; ++y) {
      for (std::uint32_t x = 0; x < png.width; ++x) {
        test::Rgba pixel = png.picture.at(x, y);
        bool white = pixel == test::Rgba{255, 255, 255, 255};
        // Only opaque black and opaque white may occur, so a grey edge pixel fails. ASSERT stops
        // at the first wrong pixel instead of reporting thousands.
        ASSERT_TRUE(white || pixel == (test::Rgba{0, 0, 0, 255}))
            << x << ", " << y << ": " << pixel;
        black += !white;
      }
    }
    EXPECT_GT(black, 0u);
  }
}

TEST_F(EndToEnd, OneCharacterIsTheFontsGlyphOnItsBaseline) {
  tmp_.makeDir("out");
  tmp_.write("glyph", "A");
  ASSERT_EQ(brimlet({"-o", "out", "glyph"}).status, 0);
  DecodedPng png = picture("out/glyph/00000.png");
  // The exact size is required first, since the expected picture below is built as 10 by 16.
  ASSERT_EQ(png.width, 10u);
  ASSERT_EQ(png.height, 16u);

  test::ReferenceFace face(test::kMonaPath, 16);
  ASSERT_TRUE(face.ok());
  test::ReferenceFace::Bitmap glyph = face.bitmap(face.glyphIndex(U'A'));
  test::RgbaPicture expected(10, 16, {255, 255, 255, 255});
  // The baseline lies at y = 14, and glyph.top counts the rows from there up to the bitmap's first
  // row. With a top of 12, row 0 lands on y = 2 and row 11 on y = 13, just above the baseline.
  // Pixels the glyph does not set stay white.
  for (int r = 0; r < glyph.rows; ++r)
    for (int c = 0; c < glyph.width; ++c)
      if (glyph.at(c, r)) expected.set(glyph.left + c, 14 - glyph.top + r, {0, 0, 0, 255});
  EXPECT_TRUE(test::samePicture(expected, png.picture));
}

TEST_F(EndToEnd, SameTextSamePicture) {
  // References and control pairs draw as what they stand for; both encodings give the same file.
  tmp_.write("refs.txt", "&amp;&amp;&#x3042;&lt;");
  // The bytes 82 A0 are あ in code page 932, the character that &#x3042; names in refs.txt.
  tmp_.write("plain.txt", "&&\x82\xA0<");
  // The pair 01 01 has to act as a line break and the 02 02 name has to draw nothing, which makes
  // the first picture that of lines.txt. When editing these literals, keep in mind that a hex
  // escape swallows every hex digit that follows it.
  tmp_.write("pairs.txt", "x\x01\x01y\x01\x01\x02\x02name\r\n");
  tmp_.write("lines.txt", "x\r\ny\r\n");
  tmp_.write("sjis.txt", "\x82\xA0\x88\xEA\xB1 \x84\x9F\r\n[AA][\x96\xBC]\r\n\x81\x99");
  tmp_.write("utf16.txt", test::utf16LeFile(test::units("あ一ｱ ─⏎[AA][名]⏎☆")));
  // Without -o the picture directories appear in the working directory, so the paths below have no
  // "out/" in front.
  ASSERT_EQ(
      brimlet({"refs.txt", "plain.txt", "pairs.txt", "lines.txt", "sjis.txt", "utf16.txt"}).status,
      0);

  EXPECT_TRUE(test::samePicture(picture("plain_txt/00000.png").picture,
                                picture("refs_txt/00000.png").picture));
  EXPECT_TRUE(test::samePicture(picture("lines_txt/00000.png").picture,
                                picture("pairs_txt/00000.png").picture));
  ASSERT_EQ(test::namesIn(tmp_.file("sjis_txt")),
            (std::vector<std::string>{"00000.png", "00001.png"}));
  for (const char* name : {"00000.png", "00001.png"}) {
    // Compares whole files, not just decoded pixels, so the encoded PNG must not depend on the
    // input's encoding either.
    EXPECT_EQ(test::readFile(tmp_.file(std::string("sjis_txt/") + name)),
              test::readFile(tmp_.file(std::string("utf16_txt/") + name)))
        << name;
  }
}

// Every picture file of the sample collections is an 8-bit truecolour PNG of exactly the pixels
// its entry draws.
TEST_F(EndToEnd, SamplePicturesHoldExactlyTheirDrawnPixels) {
  // Set up before selectFont and before the run, so that both look up their fonts while it is in
  // force.
  test::FontconfigSandbox fonts({test::kMonaPath});  // the binary and this test draw in Mona
  auto metrics = std::make_unique<render::GlyphMetrics>();
  ASSERT_TRUE(render::selectFont(*metrics, "", 0));
  render::GlyphCache glyphs(*metrics);

  const std::vector<std::string> inputs = test::pathsEndingIn(BRIMLET_EXAMPLES, ".txt");
  ASSERT_FALSE(inputs.empty());
  tmp_.makeDir("out");
  std::vector<std::string> arguments = {"-o", "out"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  ASSERT_EQ(brimlet(arguments).status, 0);

  int pictures = 0;
  for (const std::string& input : inputs) {
    std::string directory = std::filesystem::path(input).filename().string();
    // Follows the binary's naming: the path is dropped and every dot becomes an underscore, so
    // "dir/a.b.txt" is expected under "a_b_txt".
    std::replace(directory.begin(), directory.end(), '.', '_');
    SCOPED_TRACE(directory);
    std::unique_ptr<collection::ArtCollection> art = collection::readCollectionFile(input.c_str());
    ASSERT_TRUE(art);
    std::vector<std::string> expectedFiles;
    for (std::uint64_t n = 0; n < art->entryCount; ++n) {
      const render::CanvasSize size = render::measureEntry(glyphs, art->entries[n]);
      std::optional<platform::Canvas> canvas = platform::Canvas::create(size.width, size.height);
      // An entry that gets no canvas must have no file, yet it still uses up its number: if entry
      // 1 of three is skipped, the expected files are 00000.png and 00002.png.
      if (!canvas) continue;
      render::drawEntry(*canvas, glyphs, art->entries[n], size.width, size.height);
      char name[32];
      // Five digits are a minimum, not a limit. Even the largest 64-bit number has 20 digits,
      // which with ".png" and the terminator makes 25 bytes and fits the buffer.
      std::snprintf(name, sizeof name, "%05llu.png", static_cast<unsigned long long>(n));
      expectedFiles.push_back(name);
      const DecodedPng png = picture("out/" + directory + "/" + name);
      EXPECT_EQ(png.colorType, 2) << name;
      EXPECT_EQ(png.bitDepth, 8) << name;
      EXPECT_TRUE(test::samePicture(drawnPixels(*canvas), png.picture)) << name;
      ++pictures;
    }
    // Comparing the full listing also catches a file written for an entry that was skipped above.
    // Zero padding keeps name order equal to entry order.
    EXPECT_EQ(test::namesIn(tmp_.file("out/" + directory)), expectedFiles);
  }
  // Keeps the test from passing when the samples yield next to no pictures.
  EXPECT_GE(pictures, 20);
}

TEST_F(EndToEnd, DirectoryThatCannotBeCreated) {
  const std::string message = "出力先ディレクトリの作成に失敗しました。\n";
  tmp_.makeDir("out");
  // A plain file takes the name that the directory for a.txt needs.
  tmp_.write("out/a_txt", "in the way");
  tmp_.write("a.txt", "A");
  tmp_.write("b.txt", "B");
  test::Ending blocked = brimlet({"-o", "out", "a.txt"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.output, message);
  EXPECT_EQ(test::readFile(tmp_.file("out/a_txt")), "in the way");

  // An output root that does not exist is never created: every input reports.
  test::Ending missing = brimlet({"-o", "nowhere", "a.txt", "b.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, message + message);
  EXPECT_FALSE(std::filesystem::exists(tmp_.file("nowhere")));
}

TEST_F(EndToEnd, SecondRunReplacesPicturesOfTheSameNumber) {
  tmp_.write("a.txt", "one\r\n[SPLIT]\r\ntwo\r\n[SPLIT]\r\nthree");
  ASSERT_EQ(brimlet({"a.txt"}).status, 0);
  // Both pictures are read into memory now, because the second run writes to the same directory.
  const std::string second = test::readFile(tmp_.file("a_txt/00001.png"));
  const std::string third = test::readFile(tmp_.file("a_txt/00002.png"));

  tmp_.write("a.txt", "two\r\n[SPLIT]\r\none");
  ASSERT_EQ(brimlet({"a.txt"}).status, 0);
  EXPECT_EQ(test::namesIn(tmp_.file("a_txt")),
            (std::vector<std::string>{"00000.png", "00001.png", "00002.png"}));
  // "two" moved from entry 1 to entry 0, so its file must turn up under the new number byte for
  // byte; a picture therefore may not contain anything that depends on its number or on the run.
  EXPECT_EQ(test::readFile(tmp_.file("a_txt/00000.png")), second);
  EXPECT_NE(test::readFile(tmp_.file("a_txt/00001.png")), second);
  EXPECT_EQ(test::readFile(tmp_.file("a_txt/00002.png")), third) << "left from the first run";
}

// The kaomoji sample with the fonts the scripts install: every character it holds is drawn by
// Mona or by a fallback font, never as the missing glyph; the pictures are those drawn here with
// the same fonts; and its two encodings (characters outside code page 932 as references in one)
// give the same files.
TEST_F(EndToEnd, KaomojiSampleHasAGlyphForEveryCharacter) {
  test::FontconfigSandbox fonts({test::kMonaPath, test::kIpaPGothicPath, test::kDejaVuSansPath,
                                 test::kUnifontPath, test::kUnifontUpperPath});
  const std::string utf16 = BRIMLET_EXAMPLES "/kaomoji-utf16.txt";
  const std::string cp932 = BRIMLET_EXAMPLES "/kaomoji-cp932.txt";
  tmp_.makeDir("out");
  ASSERT_EQ(brimlet({"-o", "out", utf16, cp932}).status, 0);

  auto metrics = std::make_unique<render::GlyphMetrics>();
  ASSERT_TRUE(render::selectFont(*metrics, "", 0));
  render::GlyphCache glyphs(*metrics);
  std::unique_ptr<collection::ArtCollection> art = collection::readCollectionFile(utf16.c_str());
  ASSERT_TRUE(art);
  ASSERT_EQ(art->entryCount, 3u);
  test::ReferenceFace mona(test::kMonaPath, 16);
  auto alone = platform::openFontFile(test::kMonaPath, 0, -16);
  ASSERT_TRUE(alone);
  platform::FallbackFonts fallback(*alone);
  int fromFallback = 0;
  for (std::uint64_t n = 0; n < art->entryCount; ++n) {
    const collection::ArtEntry& entry = art->entries[n];
    // There is no increment here because characters differ in length: a reference such as &#x3042;
    // takes eight units and yields one character. The decoder is given only the units left in the
    // entry.
    for (std::uint64_t i = 0; i < entry.textLength;) {
      const render::DecodedChar c =
          render::decodeCharRef(glyphs, entry.text + i, entry.textLength - i);
      // Must come before the continue below, or a character that Mona has would be decoded again
      // forever.
      i += c.consumed;
      // Characters beyond U+FFFF arrive as two units: D83D DC08 combines to U+1F408.
      const char32_t codePoint =
          c.unitCount == 2 ? platform::combineSurrogates(c.units[0], c.units[1]) : c.units[0];
      // Line breaks need no glyph, and glyph index 0 means that Mona lacks the character. Only
      // what remains is asked of the fallback fonts.
      if (codePoint == u'\r' || codePoint == u'\n' || mona.glyphIndex(codePoint) != 0) continue;
      ++fromFallback;
      EXPECT_NE(fallback.glyphFor(codePoint).font, nullptr)
          << "U+" << std::hex << static_cast<unsigned>(codePoint) << " has no glyph";
    }

    char name[32];
    std::snprintf(name, sizeof name, "%05llu.png", static_cast<unsigned long long>(n));
    SCOPED_TRACE(name);
    const render::CanvasSize size = render::measureEntry(glyphs, entry);
    std::optional<platform::Canvas> canvas = platform::Canvas::create(size.width, size.height);
    // Unlike in the sample test above, no entry may be skipped here: all three must be drawable.
    ASSERT_TRUE(canvas);
    render::drawEntry(*canvas, glyphs, entry, size.width, size.height);
    const std::string written =
        test::readFile(tmp_.file(std::string("out/kaomoji-utf16_txt/") + name));
    EXPECT_TRUE(test::samePicture(drawnPixels(*canvas), test::decodePng(written).picture));
    // Written as a plain == inside EXPECT_TRUE, so a mismatch does not print two binary files.
    EXPECT_TRUE(written == test::readFile(tmp_.file(std::string("out/kaomoji-cp932_txt/") + name)));
  }
  // Counts occurrences, repeats included, and makes sure the sample really exercises the fallback
  // fonts.
  EXPECT_GT(fromFallback, 50);
}

}  // namespace
}  // namespace brimlet

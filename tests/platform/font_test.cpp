/*
 * Checks how fonts are opened, measured and chosen, using the Mona and DejaVu Sans files. A font
 * comes from a path or from a FontCatalog, and its size, line metrics and advances are then
 * compared with fixed figures or with FreeType asked separately through ReferenceFace. The figures
 * belong to these two font files, so exchanging one means working them out again. The mapper tests
 * set up a FontconfigSandbox before they make a catalog, since the result depends on which fonts
 * are installed; the family list test has none and needs Mona among the installed fonts.
 */
#include "platform/font.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/reference_font.h"
#include "support/temp_dir.h"

namespace brimlet::platform {
namespace {

using test::kDejaVuSansPath;
using test::kMonaPath;
using test::ReferenceFace;

std::vector<std::int32_t> advancesOf(Font& font) {
  // Starts at -1 so that an entry fillAdvances leaves unwritten stands out from the positive
  // widths the tests expect.
  std::vector<std::int32_t> table(kUnitCount, -1);
  font.fillAdvances(std::span<std::int32_t, kUnitCount>(table.data(), kUnitCount));
  return table;
}

TEST(MonaFont, ReferenceFiguresAt16Pixels) {
  std::unique_ptr<Font> font = openFontFile(kMonaPath, 0, -16);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->pixelSize(), 16);
  EXPECT_TRUE(font->usesBitmapStrike());
  EXPECT_EQ(font->lineHeight(), 16);
  EXPECT_EQ(font->ascent(), 14);
  EXPECT_EQ(font->familyName(), "Mona");

  std::vector<std::int32_t> advance = advancesOf(*font);
  const std::pair<char16_t, std::int32_t> expected[] = {
      {u' ', 5}, {u'\u3000', 11}, {u'A', 10},      {u'i', 3},       {u'm', 12},
      {u'.', 3}, {u'|', 4},       {u'\u3042', 15}, {u'\u4E00', 16},
  };
  // The bulk table and the single lookup must agree on each unit.
  for (auto [unit, width] : expected) {
    EXPECT_EQ(advance[unit], width) << "U+" << std::hex << static_cast<unsigned>(unit);
    EXPECT_EQ(font->codePointAdvance(unit), width);
  }
}

// Every one of the 65536 entries against FreeType asked unit by unit: mapped units get their
// glyph's advance, unmapped ones and the surrogates the missing glyph's; the no-break space,
// which Mona lacks, its space's.
TEST(MonaFont, AdvanceTableCoversEveryUnit) {
  for (std::int32_t height : {-16, -12, -24, -13}) {
    SCOPED_TRACE("height " + std::to_string(height));
    std::unique_ptr<Font> font = openFontFile(kMonaPath, 0, height);
    ASSERT_TRUE(font);
    // Of the four heights, 16 and 12 come from a bitmap strike, 24 and 13 do not, so the table is
    // checked on both kinds.
    EXPECT_EQ(font->usesBitmapStrike(), height == -16 || height == -12);
    std::vector<std::int32_t> advance = advancesOf(*font);

    ReferenceFace reference(kMonaPath, static_cast<unsigned>(-height));
    ASSERT_TRUE(reference.ok());
    const int missing = reference.advance(0);
    // A positive width here keeps the -1 filler of advancesOf from passing as the missing glyph's
    // advance.
    ASSERT_GT(missing, 0);
    std::map<unsigned, int> glyphAdvances;
    int mapped = 0;
    int mismatches = 0;
    // The counter is wider than 16 bits because a char16_t would wrap to 0 after 0xFFFF and never
    // reach kUnitCount.
    for (char32_t unit = 0; unit < kUnitCount; ++unit) {
      const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
      unsigned glyph = surrogate ? 0 : reference.glyphIndex(unit);
      if (unit == 0xA0 && glyph == 0) glyph = reference.glyphIndex(U' ');
      int expected = missing;
      if (glyph != 0) {
        ++mapped;
        // Units may share a glyph, so FreeType is asked for each glyph's advance once; the 0 put
        // in first is replaced straight away when the entry is new.
        auto [entry, added] = glyphAdvances.try_emplace(glyph, 0);
        if (added) entry->second = reference.advance(glyph);
        expected = entry->second;
      }
      // The count goes up only on a mismatch, since && skips it otherwise. The first five are
      // spelled out, and the total is checked after the loop.
      if (advance[unit] != expected && mismatches++ < 5) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(unit) << std::dec << ": "
                      << advance[unit] << ", FreeType says " << expected;
      }
    }
    EXPECT_EQ(mismatches, 0);
    // Shows that the no-break space really took the fallback to the space above.
    EXPECT_EQ(reference.glyphIndex(0xA0), 0u);
    EXPECT_GT(mapped, 6000);  // Mona maps the JIS X 0208 repertoire
    EXPECT_EQ(advance[0xD800], missing);
    EXPECT_EQ(advance[0xDFFF], missing);
    // Beyond the table, on demand: a code point Mona lacks draws the missing glyph.
    EXPECT_EQ(font->codePointAdvance(U'\U0001F600'), missing);
    // One past U+10FFFF, the last Unicode code point: out of range is answered like an unmapped
    // character.
    EXPECT_EQ(font->codePointAdvance(0x110000), missing);
  }
}

TEST(MonaFont, PositiveHeightIsTheCellHeight) {
  // Mona's cell (Windows ascent 896 + descent 128) equals its em of 1024 units.
  for (std::int32_t height : {16, 24, 32}) {
    SCOPED_TRACE("height " + std::to_string(height));
    std::unique_ptr<Font> font = openFontFile(kMonaPath, 0, height);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->lineHeight(), height);
    EXPECT_EQ(font->pixelSize(), height);
    // 896 / 1024 is 7/8, which gives whole pixels at each of these heights: 14, 21 and 28.
    EXPECT_EQ(font->ascent(), height * 7 / 8);
  }
}

TEST(DejaVuFont, PositiveHeightScalesByTheCell) {
  // DejaVu Sans: em 2048 units, Windows ascent 1901 and descent 483, so a cell of 2384 units.
  std::unique_ptr<Font> cell = openFontFile(kDejaVuSansPath, 0, 24);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->pixelSize(), 21);  // 24 × 2048 / 2384 = 20.6
  EXPECT_EQ(cell->ascent(), 19);     // 1901 × 21 / 2048 = 19.5
  // 483 × 21 / 2048 = 4.95, so the descent is 5; ascent and descent are rounded separately and
  // then added.
  EXPECT_EQ(cell->lineHeight(), 19 + 5);
  std::unique_ptr<Font> em = openFontFile(kDejaVuSansPath, 0, -24);
  ASSERT_TRUE(em);
  EXPECT_EQ(em->pixelSize(), 24);
  EXPECT_FALSE(em->usesBitmapStrike());
  EXPECT_EQ(em->lineHeight(), 22 + 6);  // 1901 × 24 / 2048 = 22.3, 483 × 24 / 2048 = 5.7
}

TEST(OpenFontFile, WhatCannotBeLoadedIsNullAndSaysWhy) {
  test::TempDir tmp;
  const std::string fifo = tmp.file("fifo.ttf");
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse files: one byte more than a font may be, and exactly as much (read, then refused by
  // FreeType).
  const std::string huge = tmp.write("huge.ttf", "x");
  std::filesystem::resize_file(huge, kMaxFontFileSize + 1);
  const std::string largest = tmp.write("largest.ttf", "x");
  std::filesystem::resize_file(largest, kMaxFontFileSize);
  const std::string linkToHuge = tmp.file("link.ttf");
  std::filesystem::create_symlink(huge, linkToHuge);
  struct Row {
    const char* what;
    std::string path;
    long faceIndex;
    std::int32_t height;
    FontFileFault fault;
    // The errno expected with the fault; of these rows only the missing file has one, the others
    // expect 0.
    int error;
  } rows[] = {
      {"garbage", tmp.write("junk.ttf", "not a font at all"), 0, -16, FontFileFault::NotAFont, 0},
      {"empty", tmp.write("empty.ttf", ""), 0, -16, FontFileFault::NotAFont, 0},
      {"missing", tmp.file("missing.ttf"), 0, -16, FontFileFault::Unreadable, ENOENT},
      {"a FIFO without a writer", fifo, 0, -16, FontFileFault::NotRegular, 0},
      {"a directory", tmp.makeDir("dir.ttf"), 0, -16, FontFileFault::NotRegular, 0},
      {"a device", "/dev/zero", 0, -16, FontFileFault::NotRegular, 0},
      {"larger than a font may be", huge, 0, -16, FontFileFault::TooLarge, 0},
      {"a link to a huge file", linkToHuge, 0, -16, FontFileFault::TooLarge, 0},
      {"as large as a font may be", largest, 0, -16, FontFileFault::NotAFont, 0},
      {"a face the file lacks", kMonaPath, 5, -16, FontFileFault::NotAFont, 0},
      {"a negative face index", kMonaPath, -1, -16, FontFileFault::NotAFont, 0},
      {"a height no font is made at", kMonaPath, 0, -kMaxFontPixelSize - 1, FontFileFault::NoSize,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Neither starting value is expected in any row, so both fields must be written on failure,
    // the error even where it is 0.
    FontFileProblem problem{FontFileFault::None, -7};
    EXPECT_FALSE(openFontFile(row.path.c_str(), row.faceIndex, row.height, &problem));
    EXPECT_EQ(problem.fault, row.fault);
    EXPECT_EQ(problem.error, row.error);
    // Only NoSize leaves the file unblamed: there the height asked for is the trouble, and the
    // same file opens at other heights.
    EXPECT_EQ(problem.isBrokenFile(), row.fault != FontFileFault::NoSize);
    // The problem argument may be left out; the result stays null.
    EXPECT_FALSE(openFontFile(row.path.c_str(), row.faceIndex, row.height));
  }
  EXPECT_FALSE(openFontFile(nullptr, 0, -16));
  // Starts out as a failure, so a successful open has to reset the fault to None.
  FontFileProblem loaded{FontFileFault::NotAFont, 3};
  ASSERT_TRUE(openFontFile(kMonaPath, 0, -16, &loaded));
  EXPECT_EQ(loaded.fault, FontFileFault::None);
  EXPECT_FALSE(loaded.isBrokenFile());
}

TEST(OpenFontFile, HeightsBeyondTheLimitMakeNoFont) {
  struct Row {
    std::int32_t height;
    bool made;
  } rows[] = {
      {0, true},
      {1, true},
      {-1, true},
      {-kMaxFontPixelSize, true},
      {-kMaxFontPixelSize - 1, false},
      {100000, false},
      {INT32_MIN, false},
      {INT32_MAX, false},
  };
  // The limit itself is allowed and one more is not. INT32_MIN is a case of its own because its
  // negation does not fit in 32 bits.
  for (const Row& row : rows) {
    SCOPED_TRACE("height " + std::to_string(row.height));
    std::unique_ptr<Font> font = openFontFile(kMonaPath, 0, row.height);
    ASSERT_EQ(static_cast<bool>(font), row.made);
    if (!font) continue;
    EXPECT_GE(font->pixelSize(), 1);
    EXPECT_LE(font->pixelSize(), kMaxFontPixelSize);
    EXPECT_GE(font->lineHeight(), 0);
  }
  // Height 0 stands for a default of 16 pixels.
  EXPECT_EQ(openFontFile(kMonaPath, 0, 0)->pixelSize(), 16);
  EXPECT_EQ(openFontFile(kMonaPath, 0, -kMaxFontPixelSize)->pixelSize(), kMaxFontPixelSize);
}

TEST(FontDescription, FaceNameIsCutAtACharacterBoundary) {
  const std::string hiragana10 = "あいうえおかきくけこ";  // 30 bytes
  struct Row {
    const char* what;
    std::string name;
    // At most 31 bytes are kept, the last place being for the terminator. For "ab" and ten
    // hiragana, 32 bytes, a cut at 31 would leave two bytes of the last character, so it goes
    // whole and 2 + 27 = 29 remain. A run of \x80 has no lead byte to go back to and is cut at 31
    // as it is.
    std::string kept;
  } rows[] = {
      {"short", "Mona", "Mona"},
      {"31 bytes fit", std::string(31, 'a'), std::string(31, 'a')},
      {"32 bytes lose one", std::string(32, 'a'), std::string(31, 'a')},
      {"a three-byte character that fits exactly", "a" + hiragana10 + "さ", "a" + hiragana10},
      {"a three-byte character cut after one byte", hiragana10 + "さ", hiragana10},
      {"a three-byte character cut after two bytes", "ab" + hiragana10,
       "ab" + hiragana10.substr(0, 27)},
      {"not UTF-8 at the cut", std::string(40, '\x80'), std::string(31, '\x80')},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FontDescription description;
    // Filled with non-zero bytes so that the terminators must come from setFaceName: one right
    // after the name and one in the last place, even when the name is short.
    std::memset(description.faceName, 'x', kFaceNameRoom);
    description.setFaceName(row.name);
    EXPECT_EQ(std::string(description.faceName), row.kept);
    EXPECT_EQ(description.faceName[kFaceNameRoom - 1], '\0');
  }
}

TEST(FontFamilies, ListsInstalledFamiliesOnce) {
  std::vector<std::string> families = FontCatalog().families();
  EXPECT_NE(std::find(families.begin(), families.end(), "Mona"), families.end());
  // A set drops duplicates, so equal sizes mean that no family is listed twice.
  EXPECT_EQ(std::set<std::string>(families.begin(), families.end()).size(), families.size());
}

TEST(FontMapper, SubstitutesUnknownFacesAndHonoursJapaneseOnly) {
  test::FontconfigSandbox sandbox({kMonaPath, kDejaVuSansPath});
  struct Row {
    const char* what;
    std::string face;
    bool japaneseOnly;
    // Null where any substitute will do: the row then asks only that a font is made, at the right
    // size.
    const char* family;  // expected
  } rows[] = {
      {"an installed face", "Mona", false, "Mona"},
      {"another installed face", "DejaVu Sans", false, "DejaVu Sans"},
      {"a Japanese match beats the named face", "DejaVu Sans", true, "Mona"},
      {"the default face for Japanese", "MS PGothic", true, "Mona"},
      {"an unknown face is substituted", "No Such Face", false, nullptr},
      {"no name at all", "", false, nullptr},
      {"a name that is not UTF-8", "\xFF\xFE\x80", false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FontDescription description;
    // Negative, so the em is 16 pixels whichever family is chosen; a positive height would give a
    // pixel size that depends on the font's cell.
    description.height = -16;
    description.japaneseOnly = row.japaneseOnly;
    description.setFaceName(row.face);
    std::unique_ptr<Font> font = FontCatalog().createFont(description);
    ASSERT_TRUE(font);
    if (row.family != nullptr) {
      EXPECT_EQ(font->familyName(), row.family);
    }
    EXPECT_EQ(font->pixelSize(), 16);
    EXPECT_GT(font->lineHeight(), 0);
  }
}

TEST(FontMapper, NothingInstalledGivesNull) {
  test::FontconfigSandbox onlyLatin({kDejaVuSansPath});
  FontDescription japanese;
  japanese.japaneseOnly = true;
  japanese.setFaceName("MS PGothic");
  // Unlike an unknown face name, japaneseOnly is not relaxed: with only DejaVu Sans there, no font
  // is better than one without Japanese.
  EXPECT_FALSE(FontCatalog().createFont(japanese));

  // Set up while the first sandbox still exists and destroyed before it, so the two must nest.
  test::FontconfigSandbox none({});
  EXPECT_TRUE(FontCatalog().families().empty());
  FontDescription any;
  any.setFaceName("Arial");
  EXPECT_FALSE(FontCatalog().createFont(any));
}

}  // namespace
}  // namespace brimlet::platform

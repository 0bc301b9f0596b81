/*
 * Checks selectFont, which turns an optional face name and a size into a font, a line height and a
 * table of advances indexed by UTF-16 unit, all held in one GlyphMetrics. A null or empty name
 * runs the default search, while a typed name is tried first and otherwise ends in whatever
 * fallback the system offers. The early tests rely on the fonts installed on the machine; the last
 * ones narrow that set with a FontconfigSandbox built before selectFont runs. Expected values come
 * from fixed Mona figures, from the created font itself or from a second default run.
 */
#include "render/glyph_metrics.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/notation.h"
#include "support/reference_font.h"

namespace brimlet::render {
namespace {

using test::kDejaVuSansPath;
using test::kMonaPath;

// GlyphMetrics is large; tests keep theirs on the heap.
std::unique_ptr<GlyphMetrics> freshMetrics() {
  return std::make_unique<GlyphMetrics>();
}

// Whether the font that was created can draw Japanese: its own character map has "あ".
bool drawsJapanese(const platform::Font& font) {
  // Reads the font file directly instead of asking the platform layer under test. Glyph index 0 is
  // the missing glyph, so a face that opens but lacks the character gives false.
  test::ReferenceFace face(font.filePath(), 16);
  return face.ok() && face.glyphIndex(U'あ') != 0;
}

TEST(DefaultFaceNames, FiveSpellingsInUtf8) {
  const std::u16string expected[] = {u"MS P\uFF7A\uFF9E\uFF7C\uFF6F\uFF78", u"MS PGothic",
                                     u"MS P\u30B4\u30B7\u30C3\u30AF",
                                     u"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF",
                                     u"\uFF2D\uFF33\u3000\uFF30\u30B4\u30B7\u30C3\u30AF"};
  // Must stop the test on a mismatch, since the loop below indexes five entries.
  ASSERT_EQ(std::size(kDefaultFaceNames), 5u);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(test::utf16(kDefaultFaceNames[i]), expected[i]) << i;
  EXPECT_EQ(kDefaultFontHeight, -16);
}

// On this system none of the five spellings is installed and Mona is (scripts/test installs
// it): a default run draws in Mona at 16 pixels.
TEST(SelectFont, DefaultRunTakesMona) {
  std::vector<std::string> families = platform::FontCatalog().families();
  // A precondition: with one of these faces installed, the search could settle on it and the Mona
  // figures below would not apply.
  for (std::string_view name : kDefaultFaceNames)
    ASSERT_EQ(std::find(families.begin(), families.end(), name), families.end()) << name;

  auto metrics = freshMetrics();
  ASSERT_TRUE(selectFont(*metrics, nullptr, 0));
  ASSERT_TRUE(metrics->font);
  EXPECT_EQ(metrics->font->familyName(), "Mona");
  EXPECT_EQ(metrics->font->pixelSize(), 16);
  EXPECT_EQ(metrics->lineHeight, 16);
  EXPECT_EQ(metrics->advance[u'A'], 10);
  EXPECT_EQ(metrics->advance[u'\u3000'], 11);
  EXPECT_EQ(metrics->advance[u'あ'], 15);
  // 0x110000 is one past the last Unicode code point, so no font can map it. A lone surrogate must
  // therefore be as wide as the missing glyph.
  EXPECT_EQ(metrics->advance[0xDC00], metrics->font->codePointAdvance(0x110000));

  auto empty = freshMetrics();
  ASSERT_TRUE(selectFont(*empty, "", 0));
  EXPECT_EQ(empty->font->familyName(), "Mona");
}

TEST(SelectFont, TypedFaceNames) {
  // The default search's own result is the yardstick for rows with a null family, so those rows
  // name no particular font.
  auto search = freshMetrics();
  ASSERT_TRUE(selectFont(*search, nullptr, 0));
  struct Row {
    const char* what;
    std::string face;
    const char* family;  // null: what the default search takes
  } rows[] = {
      {"MS PGothic typed from habit", "MS PGothic", nullptr},
      {"half-width katakana spelling", std::string(kDefaultFaceNames[0]), nullptr},
      {"ideographic space spelling", std::string(kDefaultFaceNames[4]), nullptr},
      {"an installed face", "Mona", "Mona"},
      {"an installed face in another case and spacing", "dejavusans", "DejaVu Sans"},
      {"a face that is not installed", "Arial", nullptr},
      {"a face that names nothing", "No Such Face At All", nullptr},
      {"a spelling that differs in case", "ms pgothic", nullptr},
      {"a name of 40 bytes", std::string(40, 'Q'), nullptr},
      {"a name that is not UTF-8", "\xC3\x28\xFF", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto metrics = freshMetrics();
    ASSERT_TRUE(selectFont(*metrics, row.face.c_str(), 0));
    ASSERT_TRUE(metrics->font);
    EXPECT_EQ(metrics->font->pixelSize(), 16);
    EXPECT_EQ(metrics->lineHeight, metrics->font->lineHeight());
    EXPECT_GT(metrics->advance[u'A'], 0);
    if (row.family == nullptr) {
      EXPECT_EQ(metrics->font->filePath(), search->font->filePath());
      EXPECT_TRUE(drawsJapanese(*metrics->font)) << metrics->font->filePath();
    } else {
      EXPECT_EQ(metrics->font->familyName(), row.family);
    }
  }
}

// Zero means the default height of 16. Sizes 24 and -24 agree because Mona's ascent and descent
// there are 21 and 3, so cell height and character height coincide; at 12 both round up and the
// line is one pixel taller than the font.
TEST(SelectFont, SizeIsTheHeightInGdisSense) {
  struct Row {
    std::int32_t size;
    std::int32_t pixelSize;
    std::int32_t lineHeight;
  } rows[] = {
      {0, 16, 16},
      {-16, 16, 16},
      {24, 24, 24},
      {-24, 24, 24},
      // Ascent round(896 × 12 / 1024 = 10.5) = 11 and descent round(1.5) = 2.
      {-12, 12, 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("size " + std::to_string(row.size));
    auto metrics = freshMetrics();
    ASSERT_TRUE(selectFont(*metrics, "Mona", row.size));
    EXPECT_EQ(metrics->font->pixelSize(), row.pixelSize);
    EXPECT_EQ(metrics->lineHeight, row.lineHeight);
  }
}

TEST(SelectFont, SecondCallReplacesTheFont) {
  auto metrics = freshMetrics();
  // Starts at a different size so that a line height of 13 or advances left over from the first
  // call would show.
  ASSERT_TRUE(selectFont(*metrics, "Mona", -12));
  ASSERT_TRUE(selectFont(*metrics, "Mona", -24));
  EXPECT_EQ(metrics->font->pixelSize(), 24);
  EXPECT_EQ(metrics->lineHeight, 24);
  EXPECT_EQ(metrics->advance[u'A'], metrics->font->codePointAdvance(u'A'));
}

TEST(SelectFont, SizesNoFontIsMadeAtFail) {
  // The first size is one past the limit, and INT32_MIN has no positive counterpart in 32 bits.
  for (std::int32_t size : {-platform::kMaxFontPixelSize - 1, 100000, INT32_MIN}) {
    SCOPED_TRACE("size " + std::to_string(size));
    for (const char* face : {static_cast<const char*>(nullptr), "Mona"}) {
      auto metrics = freshMetrics();
      // Fills the metrics first, so the checks below can tell that a failed call drops the old
      // font yet keeps the old line height. A nonzero line height is thus no sign that a font is
      // present.
      ASSERT_TRUE(selectFont(*metrics, "Mona", -12));
      const std::int32_t lineHeight = metrics->lineHeight;
      EXPECT_FALSE(selectFont(*metrics, face, size));
      EXPECT_FALSE(metrics->font);
      EXPECT_EQ(metrics->lineHeight, lineHeight);
    }
  }
}

TEST(SelectFont, NoJapaneseFontInstalled) {
  test::FontconfigSandbox onlyLatin({kDejaVuSansPath});
  auto metrics = freshMetrics();
  // Marker values that show whether a failed search writes to the metrics.
  metrics->lineHeight = 7;
  metrics->advance[u'A'] = 3;
  // The search finds nothing: false, and the metrics are left as they were.
  EXPECT_FALSE(selectFont(*metrics, nullptr, 0));
  EXPECT_FALSE(metrics->font);
  EXPECT_EQ(metrics->lineHeight, 7);
  EXPECT_EQ(metrics->advance[u'A'], 3);
  // A typed name is still honoured with what there is.
  ASSERT_TRUE(selectFont(*metrics, "MS PGothic", 0));
  EXPECT_EQ(metrics->font->familyName(), "DejaVu Sans");
}

TEST(SelectFont, CompatibleFaceWhenTheDefaultIsMissing) {
  // DejaVu Sans is listed first, yet the search passes over it, as it does when that font is
  // alone.
  test::FontconfigSandbox both({kDejaVuSansPath, kMonaPath});
  auto metrics = freshMetrics();
  ASSERT_TRUE(selectFont(*metrics, nullptr, 0));
  EXPECT_EQ(metrics->font->familyName(), "Mona");
  EXPECT_EQ(metrics->lineHeight, 16);
}

TEST(SelectFont, NoFontsAtAll) {
  test::FontconfigSandbox none({});
  auto metrics = freshMetrics();
  EXPECT_FALSE(selectFont(*metrics, nullptr, 0));
  // With nothing to fall back on, a typed name fails too.
  EXPECT_FALSE(selectFont(*metrics, "Arial", 0));
  EXPECT_FALSE(metrics->font);
}

}  // namespace
}  // namespace brimlet::render

// Measuring and drawing what the run's font lacks: selectFont in a fontconfig sandbox of known
// font files, text measured and drawn, and every glyph compared with FreeType's own.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/layout.h"
#include "support/entry_text.h"
#include "support/ink.h"
#include "support/mona_metrics.h"
#include "support/notation.h"
#include "support/reference_font.h"

namespace brimlet::render {
namespace {

using test::ExactText;
using test::FontconfigSandbox;
using test::Ink;
using test::ReferenceFace;

// The entry drawn on a canvas of its measured size.
platform::Canvas draw(const GlyphMetrics& metrics, std::u16string_view text) {
  ExactText exact(text);
  collection::ArtEntry entry = entryOf(exact);
  CanvasSize size = measureEntry(metrics, entry);
  std::optional<platform::Canvas> canvas = platform::Canvas::create(size.width, size.height);
  if (!canvas) throw std::runtime_error("no canvas");
  drawEntry(*canvas, metrics, entry, size.width, size.height);
  return std::move(*canvas);
}

bool sameInk(const platform::Canvas& a, const platform::Canvas& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (std::int32_t y = 0; y < a.height(); ++y)
    for (std::int32_t x = 0; x < a.width(); ++x)
      if (a.isInk(x, y) != b.isInk(x, y)) return false;
  return true;
}

// One character of a mixed line: the font that must draw it and the code point whose glyph
// there it is (0: the font's missing glyph).
struct Drawn {
  const char* what;
  std::u16string text;
  const char* font;
  char32_t glyphOf;
};

const std::vector<Drawn>& mixedLine() {
  static const std::vector<Drawn> rows = {
      {"あ from Mona", u"あ", test::kMonaPath, U'あ'},
      {"﨑 from IPA P Gothic", u"﨑", test::kIpaPGothicPath, U'﨑'},
      {"ʖ from DejaVu Sans", u"ʖ", test::kDejaVuSansPath, U'ʖ'},
      {"⠿ from DejaVu Sans", u"⠿", test::kDejaVuSansPath, U'⠿'},
      {"ಠ only in Unifont", u"ಠ", test::kUnifontPath, U'ಠ'},
      {"a pair from Unifont Upper", u"\U0001D400", test::kUnifontUpperPath, U'\U0001D400'},
      {"a reference from IPA P Gothic", u"&#x20B9F;", test::kIpaPGothicPath, U'\U00020B9F'},
      {"private use keeps the missing glyph", u"\uE000", test::kMonaPath, 0},
      {"the decoder's private use too", u"\uF8F0", test::kMonaPath, 0},
      {"unassigned too", u"\u0378", test::kMonaPath, 0},
      {"A from Mona", u"A", test::kMonaPath, U'A'},
  };
  return rows;
}

class FallbackLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(selectFont(metrics_, nullptr, 0));
    ASSERT_TRUE(std::filesystem::equivalent(metrics_.font->filePath(), test::kMonaPath));
    ASSERT_EQ(metrics_.lineHeight, 16);
  }

  FontconfigSandbox fonts_{{test::kMonaPath, test::kIpaPGothicPath, test::kDejaVuSansPath,
                            test::kUnifontPath, test::kUnifontUpperPath}};
  GlyphMetrics metrics_;
};

TEST_F(FallbackLayout, EachCharacterIsMeasuredAndDrawnWithItsFontsGlyph) {
  std::u16string line;
  int total = 0;
  for (const Drawn& row : mixedLine()) {
    SCOPED_TRACE(row.what);
    ReferenceFace face(row.font, 16);
    ASSERT_TRUE(face.ok());
    const unsigned glyph = row.glyphOf == 0 ? 0 : face.glyphIndex(row.glyphOf);
    ASSERT_TRUE(row.glyphOf == 0 || glyph != 0);
    const int advance = face.advance(glyph);
    EXPECT_GT(advance, 0);
    EXPECT_EQ(measure(metrics_, row.text).width, advance);

    platform::Canvas alone = draw(metrics_, row.text);
    Ink expected(advance, 16);
    expected.stamp(face.bitmap(glyph), 0, 14);  // on Mona's baseline
    EXPECT_GT(expected.count(), 0);
    EXPECT_TRUE(expected.matches(alone));
    line += row.text;
    total += advance;
  }

  // The whole line: as wide as the sum, each glyph at its pen position.
  platform::Canvas canvas = draw(metrics_, line);
  ASSERT_EQ(canvas.width(), total);
  Ink expected(total, 16);
  int pen = 0;
  for (const Drawn& row : mixedLine()) {
    ReferenceFace face(row.font, 16);
    const unsigned glyph = row.glyphOf == 0 ? 0 : face.glyphIndex(row.glyphOf);
    expected.stamp(face.bitmap(glyph), pen, 14);
    pen += face.advance(glyph);
  }
  EXPECT_TRUE(expected.matches(canvas));
}

TEST_F(FallbackLayout, APairInTheTextAndItsReferenceAreOneCharacter) {
  struct Row {
    const char* what;
    const char* text;
    const char* same;
  } rows[] = {
      {"from Unifont Upper", "\U0001D400", "&#x1D400;"},
      {"from IPA P Gothic", "x\U00020B9Fy", "x&#134047;y"},
      {"from DejaVu Sans", "\U0001F600", "&#x1f600;"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    platform::Canvas pair = draw(metrics_, test::units(row.text));
    platform::Canvas reference = draw(metrics_, test::units(row.same));
    EXPECT_TRUE(sameInk(pair, reference));
  }
}

TEST(FallbackLayoutWithoutFallbackFonts, PicturesAreTheFontsAlone) {
  // Only Mona installed: what it lacks keeps its missing glyph and width, as a font opened
  // without fallback fonts draws it.
  FontconfigSandbox onlyMona({test::kMonaPath});
  GlyphMetrics metrics;
  ASSERT_TRUE(selectFont(metrics, nullptr, 0));
  std::unique_ptr<GlyphMetrics> plain = test::monaMetrics();
  ReferenceFace face(test::kMonaPath, 16);
  const int missing = face.advance(0);

  const std::u16string text = u"A﨑ʖ⠿ಠ\uE000\U0001D400&#x20B9F;あ";
  platform::Canvas canvas = draw(metrics, text);
  EXPECT_TRUE(sameInk(canvas, draw(*plain, text)));
  const std::vector<char32_t> drawn = {U'A', 0, 0, 0, 0, 0, 0, 0, U'あ'};
  Ink expected(canvas.width(), 16);
  int pen = 0;
  for (char32_t c : drawn) {
    const unsigned glyph = c == 0 ? 0 : face.glyphIndex(c);
    expected.stamp(face.bitmap(glyph), pen, 14);
    pen += face.advance(glyph);
  }
  EXPECT_EQ(canvas.width(), pen);
  EXPECT_EQ(pen, face.advance(face.glyphIndex(U'A')) + 7 * missing +
                     face.advance(face.glyphIndex(U'あ')));
  EXPECT_TRUE(expected.matches(canvas));
}

}  // namespace
}  // namespace brimlet::render

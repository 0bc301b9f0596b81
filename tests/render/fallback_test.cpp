// Measuring and drawing what the run's font lacks: selectFont in a fontconfig sandbox of known
// font files, text measured and drawn, and every glyph compared with FreeType's own.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/utf16.h"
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
  GlyphCache glyphs(metrics);
  CanvasSize size = measureEntry(glyphs, entry);
  std::optional<platform::Canvas> canvas = platform::Canvas::create(size.width, size.height);
  if (!canvas) throw std::runtime_error("no canvas");
  drawEntry(*canvas, glyphs, entry, size.width, size.height);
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
      {"😀 from DejaVu Sans", u"\U0001F600", test::kDejaVuSansPath, U'\U0001F600'},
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

// The accented Latin letters that art in Latin scripts uses, none of them in Mona: À to Ý and à
// to ÿ (without × and ÷), Š, Ž, Œ, and the vowels with macron and with caron.
std::u32string accentedLetters() {
  std::u32string letters;
  for (char32_t c = 0xC0; c <= 0xFF; ++c)
    if (c != 0xD7 && c != 0xF7 && c != 0xDE && c != 0xDF) letters += c;
  letters += U"ŠŽŒĀāĒēĪīŌōŪūǍǎĚěǏǐǑǒǓǔ";
  return letters;
}

// True when the glyph's bitmap lies inside a 16-pixel line with the baseline at 14 and inside
// its own advance: nothing of it can be cut.
bool insideTheLine(const ReferenceFace::Bitmap& glyph, int advance) {
  return glyph.top <= 14 && glyph.rows - glyph.top <= 2 && glyph.left >= 0 &&
         glyph.left + glyph.width <= advance;
}

int inkOf(const ReferenceFace::Bitmap& glyph) {
  return static_cast<int>(std::count(glyph.ink.begin(), glyph.ink.end(), true));
}

TEST(FallbackOrder, CharactersMonaLacksComeFromTheJapaneseFontsFirst) {
  FontconfigSandbox fonts({test::kMonaPath, test::kIpaPGothicPath, test::kIpaGothicPath,
                           test::kDejaVuSansPath, test::kUnifontPath, test::kUnifontUpperPath});
  GlyphMetrics metrics;
  ASSERT_TRUE(selectFont(metrics, nullptr, 0));
  ASSERT_TRUE(std::filesystem::equivalent(metrics.font->filePath(), test::kMonaPath));
  ReferenceFace mona(test::kMonaPath, 16);

  struct Row {
    std::u16string text;  // one character
    const char* font;
  };
  std::vector<Row> rows;
  for (char32_t letter : accentedLetters()) {
    // IPA P Gothic has all but two; DejaVu Sans, the first of the others, has those.
    const bool inIpa = letter != U'Ǐ' && letter != U'Ǔ';
    rows.push_back({std::u16string(1, static_cast<char16_t>(letter)),
                    inIpa ? test::kIpaPGothicPath : test::kDejaVuSansPath});
  }
  const Row others[] = {
      {u"\u0361", test::kIpaPGothicPath},  // the arc of ( ͡° ͜ʖ ͡°)
      {u"ʖ", test::kDejaVuSansPath},      {u"ᴥ", test::kUnifontPath},
      {u"◕", test::kDejaVuSansPath},      {u"ಠ", test::kUnifontPath},
      {u"ά", test::kDejaVuSansPath},      {u"ΰ", test::kDejaVuSansPath},
      {u"⣿", test::kDejaVuSansPath},      {u"\U0001F600", test::kDejaVuSansPath},
  };
  rows.insert(rows.end(), std::begin(others), std::end(others));

  for (const Row& row : rows) {
    const char32_t c =
        row.text.size() == 2 ? platform::combineSurrogates(row.text[0], row.text[1]) : row.text[0];
    SCOPED_TRACE("U+" + std::to_string(static_cast<unsigned>(c)));
    ASSERT_EQ(mona.glyphIndex(c), 0u) << "Mona has it";
    ReferenceFace face(row.font, 16);
    const unsigned glyph = face.glyphIndex(c);
    ASSERT_NE(glyph, 0u);
    const int advance = face.advance(glyph);
    // Measured with that font's glyph: the one that draws it.
    ASSERT_EQ(measure(metrics, row.text).width, advance);

    // Drawn alone: the glyph of that font on Mona's baseline, cut only at the picture's edges.
    platform::Canvas alone = draw(metrics, row.text);
    Ink expected(advance, 16);
    const ReferenceFace::Bitmap bitmap = face.bitmap(glyph);
    expected.stamp(bitmap, 0, 14);
    EXPECT_TRUE(expected.matches(alone));
    if (insideTheLine(bitmap, advance)) {
      EXPECT_EQ(expected.count(), inkOf(bitmap)) << "the whole glyph is in the picture";
    }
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

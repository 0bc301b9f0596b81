#include "render/layout.h"

#include <limits>

#include <gtest/gtest.h>

#include "support/entry_text.h"
#include "support/mona_metrics.h"
#include "support/notation.h"

namespace brimlet::render {
namespace {

using test::ExactText;
using test::units;

class MonaLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics_ = test::monaMetrics();
    ASSERT_TRUE(metrics_->font);
    ASSERT_EQ(metrics_->lineHeight, 16);
  }
  std::int32_t advance(char16_t unit) const { return metrics_->advance[unit]; }

  // The entry drawn on a canvas of its measured size (at least 1 × 1, so that empty texts can
  // be drawn too).
  platform::Canvas draw(std::u16string_view text) const {
    ExactText exact(text);
    collection::ArtEntry entry = entryOf(exact);
    GlyphCache glyphs(*metrics_);
    CanvasSize size = measureEntry(glyphs, entry);
    std::optional<platform::Canvas> canvas =
        platform::Canvas::create(std::max(size.width, 1), std::max(size.height, 1));
    EXPECT_TRUE(canvas);
    drawEntry(*canvas, glyphs, entry, size.width, size.height);
    return std::move(*canvas);
  }

  std::unique_ptr<GlyphMetrics> metrics_;
};

TEST_F(MonaLayout, MeasureLinesAndWidths) {
  const std::int32_t A = advance(u'A'), B = advance(u'B'), C = advance(u'C');
  const std::int32_t amp = advance(u'&'), space = advance(u' ');
  struct Row {
    const char* text;
    std::int32_t width;
    std::int32_t lines;
  } rows[] = {
      {"", 0, 1},
      {"AB⏎C", std::max(A + B, C), 2},
      {"C⏎AB", std::max(A + B, C), 2},
      {"A␊␍", A, 3},  // LF then CR: two breaks, two empty lines
      {"A␍", A, 2},
      {"A⏎", A, 2},
      {"⏎⏎␊", 0, 4},
      {"&amp;&amp;", 2 * amp, 1},
      {"&amp", amp + advance(u'a') + advance(u'm') + advance(u'p'), 1},
      {"A   ", A + 3 * space, 1},
      {"&#x41;⏎&#65;B", A + B, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    CanvasSize size = measure(*metrics_, units(row.text));
    EXPECT_EQ(size.width, row.width);
    EXPECT_EQ(size.height, row.lines * 16);
  }
  // The figures of the default font.
  EXPECT_EQ(measure(*metrics_, u"Aim|").width, 10 + 3 + 12 + 4);
  // A literal surrogate pair measures as the one glyph it draws (here the missing glyph, which
  // every surrogate unit alone has too); U+0000 counts though it is never drawn.
  EXPECT_EQ(measure(*metrics_, u"\U0001F600").width, advance(0xD83D));
  EXPECT_EQ(measure(*metrics_, u"\U0001F600A").width, advance(0xD83D) + A);
  EXPECT_EQ(measure(*metrics_, std::u16string(u"A\0B", 3)).width, A + advance(0) + B);
  EXPECT_EQ(measure(*metrics_, u"A&#0;B").width, A + advance(0) + B);
}

TEST_F(MonaLayout, ReferencesDrawAsTheirCharacters) {
  struct Row {
    const char* text;
    const char* same;
  } rows[] = {
      {"&amp;&amp;", "&&"},
      {"&#x3042;&#12354;", "ああ"},
      {"&lt;&gt;", "<>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    platform::Canvas drawn = draw(units(row.text));
    platform::Canvas expected = draw(units(row.same));
    ASSERT_EQ(drawn.width(), expected.width());
    ASSERT_EQ(drawn.height(), expected.height());
    for (std::int32_t y = 0; y < drawn.height(); ++y)
      for (std::int32_t x = 0; x < drawn.width(); ++x)
        ASSERT_EQ(drawn.isInk(x, y), expected.isInk(x, y)) << x << ", " << y;
  }
}

TEST_F(MonaLayout, LinesStackOneLineHeightApart) {
  platform::Canvas twice = draw(units("あA⏎あA"));
  platform::Canvas once = draw(units("あA"));
  ASSERT_EQ(twice.height(), 32);
  int ink = 0;
  for (std::int32_t y = 0; y < 16; ++y) {
    for (std::int32_t x = 0; x < once.width(); ++x) {
      ASSERT_EQ(twice.isInk(x, y), once.isInk(x, y));
      ASSERT_EQ(twice.isInk(x, y + 16), once.isInk(x, y));
      ink += once.isInk(x, y);
    }
  }
  EXPECT_GT(ink, 20);
}

TEST_F(MonaLayout, NulIsMeasuredButNotDrawn) {
  // "A", U+0000, "B": B is drawn right after A, so the canvas keeps advance[0] of blank space
  // at its right edge.
  platform::Canvas withNul = draw(std::u16string(u"A\0B", 3));
  platform::Canvas plain = draw(u"AB");
  ASSERT_EQ(withNul.width(), plain.width() + advance(0));
  for (std::int32_t y = 0; y < 16; ++y) {
    for (std::int32_t x = 0; x < withNul.width(); ++x)
      ASSERT_EQ(withNul.isInk(x, y), plain.isInk(x, y)) << x << ", " << y;
  }
}

TEST_F(MonaLayout, DrawingFillsTheCanvasAndRestoresTheFont) {
  std::optional<platform::Canvas> canvas = platform::Canvas::create(40, 16);
  ASSERT_TRUE(canvas);
  canvas->selectFont(metrics_->font.get());
  canvas->setBackgroundMode(platform::BackgroundMode::Opaque);
  canvas->textOut(0, 0, u"■■■", 3);  // ink that the fill must clear
  canvas->selectFont(nullptr);

  ExactText text(u"");
  GlyphCache glyphs(*metrics_);
  drawEntry(*canvas, glyphs, entryOf(text), 40, 16);
  for (std::int32_t y = 0; y < 16; ++y)
    for (std::int32_t x = 0; x < 40; ++x)
      ASSERT_FALSE(canvas->isInk(x, y));
  EXPECT_EQ(canvas->selectFont(nullptr), nullptr) << "the previous font is selected back";
  EXPECT_EQ(canvas->setBackgroundMode(platform::BackgroundMode::Opaque),
            platform::BackgroundMode::Transparent);
}

TEST_F(MonaLayout, DrawingMovesThePenByTheTableItMeasures) {
  // Mona's "A" is 10 pixels wide; with a table that says 25, the second "A" must be drawn 25
  // pixels after the first, where the measured canvas has room for it.
  ASSERT_EQ(advance(u'A'), 10);
  metrics_->advance[u'A'] = 25;
  platform::Canvas twice = draw(u"AA");
  platform::Canvas once = draw(u"A");
  ASSERT_EQ(twice.width(), 50);
  ASSERT_EQ(once.width(), 25);
  int ink = 0;
  for (std::int32_t y = 0; y < 16; ++y) {
    for (std::int32_t x = 0; x < 25; ++x) {
      ASSERT_EQ(twice.isInk(x, y), once.isInk(x, y)) << x << ", " << y;
      ASSERT_EQ(twice.isInk(x + 25, y), once.isInk(x, y)) << x + 25 << ", " << y;
      ink += once.isInk(x, y);
    }
  }
  EXPECT_GT(ink, 10);
}

TEST(Layout, SumsStayInThe32BitRange) {
  // Widths and heights far beyond any canvas saturate instead of wrapping into small sizes.
  auto metrics = std::make_unique<GlyphMetrics>();
  metrics->advance[u'W'] = std::numeric_limits<std::int32_t>::max() / 2 + 1;
  metrics->lineHeight = std::numeric_limits<std::int32_t>::max() / 2 + 1;
  EXPECT_EQ(measure(*metrics, u"WWW").width, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(measure(*metrics, u"W\nW\nW").height, std::numeric_limits<std::int32_t>::max());
  // No font: every canvas measures zero.
  auto none = std::make_unique<GlyphMetrics>();
  CanvasSize size = measure(*none, units("text⏎"));
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
}

}  // namespace
}  // namespace brimlet::render

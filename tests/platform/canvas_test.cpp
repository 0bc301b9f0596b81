/*
 * Draws text on small canvases and compares the pixels with an Ink model stamped from the glyph
 * bitmaps of a ReferenceFace, so the expected picture does not come from the canvas under test.
 * The usual path is to make a canvas, select a font, call textOut, then stamp the same glyphs at a
 * pen that grows by each advance, with the baseline 14 rows below the y given to textOut. Font,
 * background mode and clip rectangle are state of the canvas, so each must be set before the
 * textOut it is meant to affect. Whatever a fill, an opaque cell or a clip removes is cleared from
 * the model too, in the same order.
 */
#include "platform/canvas.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ink.h"
#include "support/reference_font.h"
#include "support/temp_dir.h"

namespace brimlet::platform {
namespace {

using test::Ink;
using test::kMonaPath;
using test::ReferenceFace;

// Throws instead of asserting, because ASSERT macros need a function that returns void; GoogleTest
// reports the exception as a failure of the running test.
Canvas makeCanvas(std::int32_t width, std::int32_t height) {
  std::optional<Canvas> canvas = Canvas::create(width, height);
  if (!canvas) throw std::runtime_error("no canvas");
  return std::move(*canvas);
}

// Opens the same font file twice, once through the code under test with -16 and once through the
// reference with 16; the tests rely on both giving glyphs of the same size.
class MonaCanvas : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use font_ without
  // checking it for null.
  void SetUp() override {
    font_ = openFontFile(kMonaPath, 0, -16);
    ASSERT_TRUE(font_);
    ASSERT_TRUE(reference_.ok());
  }

  ReferenceFace::Bitmap glyphOf(char32_t codePoint) {
    return reference_.bitmap(reference_.glyphIndex(codePoint));
  }

  // Canvases are given only the raw pointer. The fixture outlives the locals of a test body, so
  // the font is still there when they are destroyed.
  std::unique_ptr<Font> font_;
  ReferenceFace reference_{kMonaPath, 16};
};

TEST(FontFile, CutShortAfterOpeningTheFontStillDraws) {
  // The font is read whole when it is opened: its file may shrink to nothing afterwards.
  test::TempDir tmp;
  // A private copy is cut short, so the shared font file stays whole for the reference below and
  // for the other tests.
  const std::string copy = tmp.write("mona.ttf", test::readFile(kMonaPath));
  std::unique_ptr<Font> font = openFontFile(copy.c_str(), 0, -16);
  ASSERT_TRUE(font);
  // This must come before the first glyph or advance is asked for; a font that read its file
  // lazily would fail from here on.
  std::filesystem::resize_file(copy, 0);
  ReferenceFace reference(kMonaPath, 16);
  const std::u16string text = u"あ山Ag";
  Canvas canvas = makeCanvas(60, 16);
  canvas.selectFont(font.get());
  canvas.textOut(0, 0, text.data(), text.size());
  Ink expected(60, 16);
  int pen = 0;
  for (char16_t c : text) {
    const unsigned glyph = reference.glyphIndex(c);
    expected.stamp(reference.bitmap(glyph), pen, 14);
    pen += reference.advance(glyph);
    EXPECT_EQ(font->codePointAdvance(c), reference.advance(glyph));
  }
  // Guards against an empty comparison: a blank model would match a canvas on which nothing was
  // drawn.
  EXPECT_GT(expected.count(), 0);
  EXPECT_TRUE(expected.matches(canvas));
}

TEST_F(MonaCanvas, OneCharacterIsItsGlyphAtTheBaseline) {
  for (char32_t c : {U'A', U'g', U'あ', U'|'}) {
    // The second y puts the baseline at row 30 of 32, which shows that the baseline follows y.
    for (int y : {0, 16}) {
      SCOPED_TRACE("U+" + std::to_string(static_cast<unsigned>(c)) + " at y " + std::to_string(y));
      Canvas canvas = makeCanvas(20, 32);
      EXPECT_EQ(canvas.selectFont(font_.get()), nullptr);
      canvas.setBackgroundMode(BackgroundMode::Transparent);
      const char16_t text[] = {static_cast<char16_t>(c)};
      canvas.textOut(0, y, text, 1);

      Ink expected(20, 32);
      expected.stamp(glyphOf(c), 0, y + 14);
      EXPECT_GT(expected.count(), 0);
      EXPECT_TRUE(expected.matches(canvas));
    }
  }
}

TEST_F(MonaCanvas, PenMovesByTheAdvanceTable) {
  Canvas canvas = makeCanvas(60, 16);
  canvas.selectFont(font_.get());
  const std::u16string text = u"Ami.あ";
  canvas.textOut(0, 0, text.data(), text.size());

  Ink expected(60, 16);
  int pen = 0;
  for (char16_t c : text) {
    expected.stamp(glyphOf(c), pen, 14);
    pen += font_->codePointAdvance(c);
  }
  // The advances are spelled out, 43 pixels in all, so a wrong table fails here even if drawing
  // and model agree with each other.
  EXPECT_EQ(pen, 10 + 12 + 3 + 3 + 15);
  EXPECT_TRUE(expected.matches(canvas));
}

TEST_F(MonaCanvas, SurrogatesDrawAsCharactersOrMissingGlyphs) {
  // A lone surrogate has no character of its own, so its advance serves as the width of the
  // missing glyph.
  const std::int32_t missing = font_->codePointAdvance(0xD800);
  // The literals are split before the A because A is a hexadecimal digit and would otherwise be
  // read as part of the escape.
  struct Row {
    const char* what;
    std::u16string text;
    std::vector<char32_t> drawn;  // the code points whose glyphs appear, 0 for the missing glyph
  } rows[] = {
      {"a pair is one character", u"\U0001F600A", {0, U'A'}},
      {"a lone high surrogate",
       u"\xD83D"
       u"A",
       {0, U'A'}},
      {"a lone low surrogate",
       u"\xDE00"
       u"A",
       {0, U'A'}},
      {"low then high is two lone units",
       u"\xDE00\xD83D"
       u"A",
       {0, 0, U'A'}},
      {"a high surrogate at the end", u"A\xD83D", {U'A', 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Canvas canvas = makeCanvas(40, 16);
    canvas.selectFont(font_.get());
    canvas.textOut(0, 0, row.text.data(), row.text.size());
    Ink expected(40, 16);
    int pen = 0;
    for (char32_t c : row.drawn) {
      expected.stamp(glyphOf(c), pen, 14);
      // For the pair, the A must land at one missing advance; a canvas that drew the two units
      // separately would put it at two.
      pen += c == 0 ? missing : font_->codePointAdvance(c);
    }
    EXPECT_TRUE(expected.matches(canvas));
  }
}

TEST_F(MonaCanvas, GlyphsAreClippedAtEveryEdge) {
  struct Row {
    const char* what;
    int width, height, x, y;
  } rows[] = {
      {"left", 12, 16, -5, 0},
      {"top", 12, 16, 0, -9},
      {"right", 7, 16, 0, 0},
      {"bottom", 12, 9, 0, 0},
      {"all four", 5, 5, -3, -6},
      {"one pixel", 1, 1, -4, -8},
      {"an odd bit offset", 23, 16, 3, 0},
      {"far outside", 8, 8, -100000, 100000},
      {"at the limits", 8, 8, INT32_MAX, INT32_MIN},
  };
  const std::u16string text = u"あAm";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Canvas canvas = makeCanvas(row.width, row.height);
    canvas.selectFont(font_.get());
    canvas.setBackgroundMode(BackgroundMode::Transparent);
    canvas.textOut(row.x, row.y, text.data(), text.size());

    Ink expected(row.width, row.height);
    // Kept in 64 bits because the last row starts at INT32_MAX, where adding the first advance
    // would overflow an int.
    std::int64_t pen = row.x;
    for (char16_t c : text) {
      // Glyphs this far out cannot touch the canvas, and skipping them keeps the cast to int in
      // range. The row at -100000 still goes through stamp.
      if (pen > -1000000 && pen < 1000000 && row.y > -1000000 && row.y < 1000000)
        expected.stamp(glyphOf(c), static_cast<int>(pen), row.y + 14);
      pen += font_->codePointAdvance(c);
    }
    EXPECT_TRUE(expected.matches(canvas));
  }
}

// After clipText, text changes only the pixels of its rectangle: its ink, and in the opaque mode
// the cells it clears.
TEST_F(MonaCanvas, TextIsClippedToItsRectangle) {
  const std::u16string squares = u"\u25A0\u25A0\u25A0";  // ink across most of each cell
  const char16_t dot[] = {u'.'};
  const std::int32_t width = font_->codePointAdvance(squares[0]);
  struct Row {
    const char* what;
    std::int32_t left, top, right, bottom;
  } rows[] = {
      {"inside, at odd bit offsets", 3, 2, 2 * width + 5, 11},
      {"one pixel", 9, 7, 10, 8},
      {"empty", 10, 5, 10, 12},
      {"reaching beyond the canvas", -7, -3, 1000, 1000},
      {"turned over", 20, 10, 5, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The rectangle as it clips: within the canvas, and empty when turned over.
    const std::int32_t x0 = std::clamp(row.left, 0, 40), y0 = std::clamp(row.top, 0, 16);
    // Using x0 and y0 as lower bounds makes a turned-over rectangle empty: 20, 10, 5, 2 gives x0 =
    // x1 = 20 and y0 = y1 = 10.
    const std::int32_t x1 = std::clamp(row.right, x0, 40), y1 = std::clamp(row.bottom, y0, 16);
    // Four strips cover everything outside the rectangle. For the one-pixel row they leave only
    // (9, 7); for an empty one the strips meet and clear the whole model.
    const auto clearOutside = [&](Ink& ink) {
      ink.clear(0, 0, 40, y0);
      ink.clear(0, y1, 40, 16);
      ink.clear(0, 0, x0, 16);
      ink.clear(x1, 0, 40, 16);
    };
    Canvas canvas = makeCanvas(40, 16);
    canvas.selectFont(font_.get());
    canvas.setBackgroundMode(BackgroundMode::Transparent);
    canvas.clipText(row.left, row.top, row.right, row.bottom);
    canvas.textOut(0, 0, squares.data(), squares.size());
    Ink expected(40, 16);
    for (int i = 0; i < 3; ++i)
      expected.stamp(glyphOf(squares[0]), i * width, 14);
    clearOutside(expected);
    EXPECT_TRUE(expected.matches(canvas));

    // Opaque text clears its cells only inside the rectangle.
    Canvas opaque = makeCanvas(40, 16);
    opaque.selectFont(font_.get());
    opaque.setBackgroundMode(BackgroundMode::Transparent);
    // The squares are drawn before the clip is set, so there is ink outside the rectangle that the
    // later opaque text must leave alone.
    opaque.textOut(0, 0, squares.data(), squares.size());
    Ink inked(40, 16);
    for (int i = 0; i < 3; ++i)
      inked.stamp(glyphOf(squares[0]), i * width, 14);
    opaque.setBackgroundMode(BackgroundMode::Opaque);
    opaque.clipText(row.left, row.top, row.right, row.bottom);
    opaque.textOut(0, 0, dot, 1);
    Ink dotted(40, 16);
    dotted.stamp(glyphOf(U'.'), 0, 14);
    clearOutside(dotted);
    // The cleared area is where the dot's cell and the rectangle overlap. With an advance of 3,
    // the row reaching beyond the canvas clears columns 0 to 2; for the one-pixel row the right
    // edge, min(10, 3), lies left of x0 = 9 and nothing may be cleared.
    inked.clear(std::max(x0, 0), y0, std::min(x1, font_->codePointAdvance(u'.')), y1);
    for (std::int32_t y = 0; y < 16; ++y)
      for (std::int32_t x = 0; x < 40; ++x)
        ASSERT_EQ(opaque.isInk(x, y), inked.at(x, y) || dotted.at(x, y)) << x << ", " << y;
  }
}

TEST_F(MonaCanvas, FillAndBackgroundModes) {
  const char16_t square[] = {u'\u25A0'};  // a black square, ink across most of its cell
  const char16_t dot[] = {u'.'};
  Canvas canvas = makeCanvas(40, 16);
  canvas.selectFont(font_.get());
  canvas.textOut(0, 0, square, 1);
  Ink expected(40, 16);
  expected.stamp(glyphOf(square[0]), 0, 14);
  ASSERT_TRUE(expected.matches(canvas));

  // Transparent text only adds ink; opaque text first clears its cells.
  EXPECT_EQ(canvas.setBackgroundMode(BackgroundMode::Transparent), BackgroundMode::Opaque);
  canvas.textOut(0, 0, dot, 1);
  expected.stamp(glyphOf(U'.'), 0, 14);
  EXPECT_TRUE(expected.matches(canvas));
  canvas.setBackgroundMode(BackgroundMode::Opaque);
  canvas.textOut(0, 0, dot, 1);
  // The opaque cell is one advance wide and 16 rows high, and is cleared before the dot is drawn,
  // so the model is cleared first and stamped second.
  expected.clear(0, 0, font_->codePointAdvance(u'.'), 16);
  expected.stamp(glyphOf(U'.'), 0, 14);
  EXPECT_TRUE(expected.matches(canvas));

  // A fill clears exactly its rectangle, whatever its bit offsets; what lies outside the
  // canvas is ignored.
  const std::int32_t width = font_->codePointAdvance(square[0]);
  Canvas filled = makeCanvas(40, 16);
  filled.selectFont(font_.get());
  filled.setBackgroundMode(BackgroundMode::Transparent);
  const char16_t squares[] = {square[0], square[0], square[0]};
  filled.textOut(0, 0, squares, 3);
  Ink three(40, 16);
  for (int i = 0; i < 3; ++i)
    three.stamp(glyphOf(square[0]), i * width, 14);
  ASSERT_GT(three.count(), 0);
  // Right and bottom edges are exclusive: 9 to 10 clears one column, and 20 to 20 clears nothing.
  // The fills add up on one canvas and one model, so each comparison also covers those before it.
  for (auto [x0, y0, x1, y1] : {std::array{3, 2, 3 * width - 2, 9}, std::array{-5, 12, 100, 100},
                                std::array{9, 0, 10, 16}, std::array{20, 5, 20, 16}}) {
    filled.fill(x0, y0, x1, y1);
    three.clear(x0, y0, x1, y1);
    EXPECT_TRUE(three.matches(filled)) << x0 << ", " << y0 << ", " << x1 << ", " << y1;
  }
}

TEST_F(MonaCanvas, SelectFontReturnsThePreviousOne) {
  Canvas canvas = makeCanvas(16, 16);
  EXPECT_EQ(canvas.selectFont(font_.get()), nullptr);
  std::unique_ptr<Font> other = openFontFile(kMonaPath, 0, -12);
  ASSERT_TRUE(other);
  EXPECT_EQ(canvas.selectFont(other.get()), font_.get());
  EXPECT_EQ(canvas.selectFont(nullptr), other.get());
  const char16_t a[] = {u'A'};
  canvas.textOut(0, 0, a, 1);  // no font: nothing drawn
  EXPECT_TRUE(Ink(16, 16).matches(canvas));
}

TEST(Canvas, SizesThatCannotBeMade) {
  EXPECT_FALSE(Canvas::create(0, 10));
  EXPECT_FALSE(Canvas::create(10, 0));
  EXPECT_FALSE(Canvas::create(-1, 10));
  std::optional<Canvas> canvas = Canvas::create(9, 2);
  ASSERT_TRUE(canvas);
  // Nine pixels at one bit each need two bytes, so rows are rounded up to whole bytes and not to
  // four.
  EXPECT_EQ(canvas->stride(), 2u);
  EXPECT_FALSE(canvas->isInk(0, 0)) << "a new canvas is background";
}

// Reading pixels out: blue-green-red bytes, ink black and background white, at any row step
// (here bottom up into rows padded to 4 bytes), and nothing written beyond each row's pixels.
TEST_F(MonaCanvas, WriteBgrAtAnyRowStep) {
  // Counted over all widths, to prove at the end that both colours were really compared.
  int inkPixels = 0;
  int backgroundPixels = 0;
  for (int width : {1, 2, 3, 4, 5, 8, 9, 13}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const int height = 16;
    Canvas canvas = makeCanvas(width, height);
    canvas.selectFont(font_.get());
    const char16_t text[] = {u'A', u'm'};
    canvas.textOut(-1, 0, text, 2);

    // Rounds the row up to a multiple of 4: width 5 needs 15 bytes and gets 16, width 4 needs 12
    // and gets no padding.
    const std::size_t stride = (3u * width + 3) / 4 * 4;
    // The filler is neither 0 nor 255, so a pixel byte left unwritten or a padding byte
    // overwritten shows up.
    std::vector<std::uint8_t> rows(stride * height, 0x5A);
    // Starts at the last stored row and steps backwards. The stride is made signed before it is
    // negated, since negating the unsigned value would wrap.
    canvas.writeBgr(rows.data() + (height - 1) * stride, -static_cast<std::ptrdiff_t>(stride),
                    width, height);
    for (int i = 0; i < height; ++i) {
      const std::uint8_t* stored = rows.data() + i * stride;
      const int y = height - 1 - i;  // stored row 0 is the bottom row
      for (int x = 0; x < width; ++x) {
        const std::uint8_t expected = canvas.isInk(x, y) ? 0 : 255;
        inkPixels += expected == 0;
        backgroundPixels += expected == 255;
        for (int channel = 0; channel < 3; ++channel)
          ASSERT_EQ(stored[3 * x + channel], expected) << "pixel " << x << ", " << y;
      }
      for (std::size_t pad = 3 * static_cast<std::size_t>(width); pad < stride; ++pad)
        EXPECT_EQ(stored[pad], 0x5A) << "padding byte " << pad;
    }
  }
  EXPECT_GT(inkPixels, 0);
  EXPECT_GT(backgroundPixels, 0);
}

}  // namespace
}  // namespace brimlet::platform

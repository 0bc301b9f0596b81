/*
 * Keeps an expected picture as one flag per pixel, row by row: glyphs of a reference face are
 * stamped in, areas cleared, and the result compared with a real canvas. Whatever falls outside
 * the picture is dropped or reads as background.
 */
#include "support/ink.h"

#include <algorithm>

namespace brimlet::test {

Ink::Ink(int width, int height) : width_(width), height_(height), ink_(width * height, false) {}

void Ink::stamp(const ReferenceFace::Bitmap& glyph, int x, int baseline) {
  for (int r = 0; r < glyph.rows; ++r) {
    for (int c = 0; c < glyph.width; ++c) {
      int px = x + glyph.left + c;
      // With a baseline of 12 and a top of 10, the glyph's first row lands on y = 2.
      int py = baseline - glyph.top + r;
      if (glyph.at(c, r) && px >= 0 && py >= 0 && px < width_ && py < height_)
        ink_[py * width_ + px] = true;
    }
  }
}

// x1 and y1 are exclusive.
void Ink::clear(int x0, int y0, int x1, int y1) {
  for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x)
      ink_[y * width_ + x] = false;
}

bool Ink::at(int x, int y) const {
  return x >= 0 && y >= 0 && x < width_ && y < height_ && ink_[y * width_ + x];
}

int Ink::count() const {
  return static_cast<int>(std::count(ink_.begin(), ink_.end(), true));
}

::testing::AssertionResult Ink::matches(const platform::Canvas& canvas) const {
  // Must come first, since the loops below use this picture's size to read the canvas.
  if (canvas.width() != width_ || canvas.height() != height_)
    return ::testing::AssertionFailure() << "canvas size differs";
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      if (canvas.isInk(x, y) != ink_[y * width_ + x]) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                             << (canvas.isInk(x, y) ? "ink" : "background");
      }
    }
  }
  // The bits past the last pixel of each row stay clear.
  const unsigned padding = 0xFFu >> (width_ % 8 == 0 ? 8 : width_ % 8);
  for (int y = 0; y < height_; ++y) {
    // A width of 10 uses the top 2 bits of the last byte, so the mask is 0x3F; a width of 16 gives
    // 0.
    if ((canvas.row(y)[canvas.stride() - 1] & padding) != 0)
      return ::testing::AssertionFailure() << "padding bits set in row " << y;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace brimlet::test

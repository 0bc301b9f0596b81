// The ink a test expects, pixel by pixel: glyph bitmaps from FreeType (ReferenceFace) stamped at
// the positions the drawing rules give them, compared with a drawn canvas.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "platform/canvas.h"
#include "support/reference_font.h"

namespace brimlet::test {

class Ink {
 public:
  Ink(int width, int height);

  // The glyph's bitmap with the pen at x and the baseline at `baseline`.
  void stamp(const ReferenceFace::Bitmap& glyph, int x, int baseline);

  // Background in [x0, x1) × [y0, y1).
  void clear(int x0, int y0, int x1, int y1);

  int count() const;

  // Whether (x, y) is ink; false outside.
  bool at(int x, int y) const;

  // Compares with the canvas and names the first pixel that differs.
  ::testing::AssertionResult matches(const platform::Canvas& canvas) const;

 private:
  int width_;
  int height_;
  std::vector<bool> ink_;
};

}  // namespace brimlet::test

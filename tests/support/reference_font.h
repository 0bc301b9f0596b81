// Fonts for tests: a face opened with FreeType directly (the reference that Font and Canvas are
// checked against), beside the paths of the pinned fonts and the fontconfig sandbox
// (support/font_sandbox.h).
#pragma once

#include <string>
#include <vector>

#include "support/font_sandbox.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace brimlet::test {

// One face at one pixel em size, set with FT_Set_Pixel_Sizes (which takes a strike of exactly
// that size where the font has one). Glyphs are loaded and rendered hinted for a monochrome
// target. Fails the current test when the file cannot be opened.
class ReferenceFace {
 public:
  ReferenceFace(const std::string& path, unsigned pixelSize);
  ~ReferenceFace();
  ReferenceFace(const ReferenceFace&) = delete;
  ReferenceFace& operator=(const ReferenceFace&) = delete;

  bool ok() const { return face_ != nullptr; }
  unsigned glyphIndex(char32_t codePoint) const;
  // The glyph's advance in whole pixels.
  int advance(unsigned glyph) const;

  struct Bitmap {
    int left = 0;  // from the pen to the leftmost column
    int top = 0;   // from the baseline up to the top row
    int width = 0;
    int rows = 0;
    std::vector<bool> ink;  // rows × width, top row first
    bool at(int x, int y) const { return ink[static_cast<std::size_t>(y * width + x)]; }
  };
  Bitmap bitmap(unsigned glyph) const;

 private:
  FT_LibraryRec_* library_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
};

}  // namespace brimlet::test

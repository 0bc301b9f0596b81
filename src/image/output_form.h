// How the pictures of a run are written: the two colours, a transparent paper, an integer scale,
// a margin of paper, the PNG form and how hard it is compressed. A plain record, filled once from
// the command line and only read afterwards; the default record writes every picture as an 8-bit
// truecolour PNG of black on white at its drawn size.
#pragma once

#include <cstdint>

namespace brimlet::image {

// The most a picture may be scaled by: every pixel an N × N block.
inline constexpr std::uint32_t kMaxScale = 16;

// The largest side a picture is written with, in pixels, scaled: libpng's default limit, so
// that every reader with that limit takes every picture.
inline constexpr std::uint32_t kMaxPngSide = 1000000;

// The widest margin of paper around a picture, in pixels before the scale.
inline constexpr std::uint32_t kMaxMargin = 1000;

// An 8-bit colour.
struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

struct OutputForm {
  bool mono = false;         // a 1-bit palette PNG (paper, then ink) instead of truecolour
  Rgb ink{0, 0, 0};          // the colour of the text
  Rgb paper{255, 255, 255};  // the colour of the background
  bool transparent = false;  // the paper fully transparent, the ink opaque
  std::uint32_t scale = 1;   // 1 to kMaxScale: every pixel an N × N block
  // 0 to kMaxMargin: pixels of paper around the picture, before the scale. Drawn into the canvas
  // (render::drawEntry); the encoders never read it.
  std::uint32_t margin = 0;
  bool smallest = false;  // the smallest stream libdeflate makes, however long it takes

  friend constexpr bool operator==(const OutputForm&, const OutputForm&) = default;
};

}  // namespace brimlet::image

// encodeTwoLevelPng: a picture of two levels, ink and paper, given as packed rows of bits (the
// drawing canvas's own rows), as a complete PNG stream in the form an OutputForm asks for:
// its colours, a transparent paper, an integer scale, and a 1-bit palette or 8-bit channels.
// The stream is made row by row through libpng's writer; the scaled picture is never held, only
// one scaled row at a time. The rows stay the caller's; the stream comes back as the caller's
// array. Each call compresses the picture once and keeps nothing afterwards; calls on different
// threads share nothing. Nothing is printed or thrown: a failure gives an empty stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/output_form.h"

namespace brimlet::image {

// Rows of one bit per pixel, top row first: row y starts at first + y × stride, its leftmost
// pixel in the most significant bit of its first byte, 1 for ink and 0 for paper. The bits past
// the last pixel of a row are ignored.
struct BitRows {
  const std::uint8_t* first = nullptr;
  std::size_t stride = 0;  // bytes from one row to the next, at least (width + 7) / 8
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The largest side libpng writes, in pixels, after scaling.
inline constexpr std::uint32_t kMaxPngSide = 1000000;

// Encodes the picture with every pixel an N × N block (N = form.scale; nearest neighbour, no
// smoothing), not interlaced, with an sRGB chunk (perceptual intent):
//   form.mono: colour type 3 at bit depth 1, a PLTE of two entries (paper, then ink) and, only
//     when the paper is transparent, a tRNS of one entry (the paper's alpha, 0); libpng's
//     default filter (none, for a palette) and compression;
//   otherwise: 8-bit RGB of the two colours, or RGBA when the paper is transparent (the paper's
//     alpha 0, the ink's 255), with the bytes of libpng's simplified writer for those pixels:
//     its settings and, for every row, the filter its heuristic picks, here computed on bits.
// The same rows and form always give the same bytes. The stream is empty when the picture has
// no pixels, the scale is not 1 to kMaxScale, a scaled side passes kMaxPngSide or libpng fails;
// also when memory runs out for the rows or the stream, which outOfMemory then tells.
struct TwoLevelStream {
  std::vector<unsigned char> bytes;
  bool outOfMemory = false;
};
TwoLevelStream encodeTwoLevelPng(const BitRows& picture, const OutputForm& form) noexcept;

}  // namespace brimlet::image

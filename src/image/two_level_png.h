// encodeTwoLevelPng: a picture of two levels, ink and paper, given as packed rows of bits (the
// drawing canvas's own rows), as a complete PNG stream in the form an OutputForm asks for: its
// colours, a transparent paper, an integer scale, a 1-bit palette or 8-bit channels, and how
// hard it is compressed. Every row is filtered straight from its bits and the rows are
// compressed whole by libdeflate; a scaled picture too large to hold whole is compressed a row
// at a time. The rows stay the caller's; the stream comes back as the caller's array. Each call
// keeps nothing afterwards; calls on different threads share nothing. Nothing is printed or
// thrown: a failure gives an empty stream.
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

// A scaled picture whose filtered rows take more than this, and more than those of the same
// picture unscaled, is compressed a row at a time through zlib (the scale never makes the
// encoder hold more than this); every other picture is compressed whole by libdeflate.
inline constexpr std::uint64_t kMostWholeScaledBytes = std::uint64_t{256} << 20;

// Encodes the picture with every pixel an N × N block (N = form.scale; nearest neighbour, no
// smoothing), not interlaced, with an sRGB chunk (perceptual intent):
//   form.mono: colour type 3 at bit depth 1, a PLTE of two entries (paper, then ink) and, only
//     when the paper is transparent, a tRNS of one entry (the paper's alpha, 0);
//   otherwise: 8-bit RGB of the two colours, or RGBA when the paper is transparent (the paper's
//     alpha 0, the ink's 255).
// Without form.smallest the rows are compressed at the libdeflate level that keeps the streams
// within a few percent of zlib's at libpng's default level in far less time; with it, at
// libdeflate's highest level (see compressionFor in png_writer.h for the table).
// The same rows and form always give the same bytes. The stream is empty when the picture has
// no pixels, the scale is not 1 to kMaxScale or a scaled side passes kMaxPngSide; also when
// memory runs out, which outOfMemory then tells.
struct TwoLevelStream {
  std::vector<unsigned char> bytes;
  bool outOfMemory = false;
};
TwoLevelStream encodeTwoLevelPng(const BitRows& picture, const OutputForm& form) noexcept;

// The most bytes encodeTwoLevelPng holds at once, beside the stream it returns, for a picture
// of width × height pixels before scaling (the rows are the caller's and not counted): what a
// caller that encodes several pictures at a time counts against its memory. 0 for a picture it
// does not encode.
std::uint64_t twoLevelEncodingBytes(std::uint32_t width, std::uint32_t height,
                                    const OutputForm& form);

}  // namespace brimlet::image

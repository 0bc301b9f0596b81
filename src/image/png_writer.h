// The PNG stream that the encoders of this module write: the signature, IHDR, sRGB (perceptual
// intent), for a palette PLTE and tRNS, the filtered rows as one zlib stream in IDAT chunks, and
// IEND, every chunk with its CRC-32. An encoder hands over its rows through a RowFilter that can
// filter any row in each way of Filtering; writePng compresses the picture once for each way the
// Compression names and keeps the shortest stream. Nothing is printed or thrown: the stream
// comes back as an array of its own length, or empty (with outOfMemory when memory ran out).
// Calls on different threads share nothing. Not for use outside src/image/, except by the
// tests and the benchmark, which look at the compression levels and framing themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/output_form.h"

namespace brimlet::image {

// The colour types this module writes, as IHDR stores them.
enum class PngColorType : std::uint8_t {
  Gray = 0,
  Truecolour = 2,
  Palette = 3,
  TruecolourAlpha = 6,
};

// What IHDR, PLTE and tRNS say.
struct PngHeader {
  std::uint32_t width = 0;  // 1 to kMaxPngSide
  std::uint32_t height = 0;
  std::uint8_t bitDepth = 8;  // 8, or for a palette 1
  PngColorType colorType = PngColorType::Truecolour;
  std::span<const Rgb> palette = {};         // a palette's entries (PLTE)
  std::span<const std::uint8_t> alpha = {};  // the alpha of its first entries (tRNS); empty: opaque
};

// How the rows of a picture choose their filter.
enum class Filtering : std::uint8_t {
  // Each row of whole bytes per pixel the filter whose bytes, as distances from zero, are least
  // in sum (the first such of none, sub, up, average and Paeth); rows of a palette unfiltered.
  Least,
  None,             // every row unfiltered (filter type 0)
  UpWhereRepeated,  // unfiltered, but a row that repeats the row above as up (all zero)
};

// What one filtered byte adds to its row's sum under Filtering::Least: its distance from zero,
// modulo 256 (v below 128, 256 - v from 128).
constexpr unsigned leastSumCost(std::uint8_t byte) {
  return byte < 128 ? byte : 256u - byte;
}

// A picture's rows, filtered on request. The writer asks for every row once, in order, top
// row first, all in the one way.
class RowFilter {
 public:
  virtual ~RowFilter() = default;
  // Writes row y filtered that way into out: the filter type byte, then the filtered bytes.
  virtual void filterRow(std::uint32_t y, Filtering filtering, unsigned char* out) = 0;
};

// How a picture is compressed.
struct Compression {
  int level = 6;  // libdeflate's level, 1 to 12
  Filtering filtering = Filtering::Least;
  // Pictures whose filtered rows take more bytes are compressed a row at a time through zlib
  // (at zlibLevel), holding a row instead of all of them.
  std::uint64_t wholeLimit = ~std::uint64_t{0};
  int zlibLevel = 6;
};

// How the pictures of this module are compressed, by colour type: as fast as their sizes
// allow, or (smallest) as small as libdeflate makes them. The table and the measurements it
// rests on are in png_writer.cpp.
Compression compressionFor(PngColorType colorType, bool smallest);

struct PngStream {
  std::vector<unsigned char> bytes;  // the whole stream; empty when it could not be made
  bool outOfMemory = false;          // it could not be made for want of memory
};

// The bytes of one filtered row of the picture: the filter type byte and the row's pixels.
std::size_t filteredRowBytes(const PngHeader& header);

// The stream of the picture whose rows the RowFilter gives. Empty when a side is 0 or passes
// kMaxPngSide, or memory runs out.
PngStream writePng(const PngHeader& header, RowFilter& rows,
                   const Compression& compression) noexcept;

// The most bytes writePng holds at once for the picture, beside the stream it returns: all the rows
// or one, and the compressor. What a caller that encodes several pictures at a time counts against
// its memory.
std::uint64_t writingBytes(const PngHeader& header, const Compression& compression);

// The chunks of a complete stream around a zlib stream, IDAT chunks of at most maxIdat bytes.
// Throws std::bad_alloc when memory runs out.
std::vector<unsigned char> framePng(const PngHeader& header, const unsigned char* zlib,
                                    std::size_t zlibBytes, std::size_t maxIdat);

// The longest IDAT chunk writePng writes: the most PNG allows.
inline constexpr std::size_t kMaxIdatBytes = 0x7FFFFFFF;

}  // namespace brimlet::image

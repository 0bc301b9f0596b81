// A PNG decoder for tests, over libpng's reading interface: a stream from memory or a file
// becomes its header fields and its pixels as 8-bit RGBA. Every problem (a truncated or
// corrupt stream, a CRC error, an unreadable file) comes back as decoded == false with libpng's
// message; nothing is printed or thrown except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace brimlet::test {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rgba& pixel);

// Pixels as 8-bit red, green, blue, alpha, row by row from the top, without gaps.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes

  RgbaPicture() = default;
  RgbaPicture(std::uint32_t width, std::uint32_t height, Rgba fill = {});
  Rgba at(std::uint32_t x, std::uint32_t y) const;
  void set(std::uint32_t x, std::uint32_t y, Rgba pixel);
};

struct DecodedPng {
  bool decoded = false;  // the whole stream, up to and including IEND, is valid
  std::string error;     // why not, when not decoded

  // From IHDR, as stored in the file (before expansion to RGBA).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colorType = 0;  // 0 grey, 2 truecolour, 3 palette, 4 grey + alpha, 6 truecolour + alpha
  int interlace = 0;  // 0 none, 1 Adam7

  bool hasSrgb = false;
  int srgbIntent = -1;  // 0 perceptual, 1 relative colorimetric, 2 saturation, 3 absolute

  int warningCount = 0;  // libpng's warnings; the first one's text below
  std::string firstWarning;
  std::size_t trailingBytes = 0;  // bytes after IEND

  RgbaPicture picture;  // expanded: palette, low bit depths, grey, tRNS; 16 bits scaled to 8
};

// Pictures larger than this many RGBA bytes are refused rather than allocated.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 28;

DecodedPng decodePng(const void* data, std::size_t size);
inline DecodedPng decodePng(std::string_view bytes) {
  return decodePng(bytes.data(), bytes.size());
}
DecodedPng decodePngFile(const std::string& path);

// Success when both have the same size and pixels; otherwise names the sizes or the first
// differing pixel (in row order) and both values.
testing::AssertionResult samePicture(const RgbaPicture& expected, const RgbaPicture& actual);

}  // namespace brimlet::test

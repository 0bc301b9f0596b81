// What the tests and the fuzz targets hold the encoders' streams against: the pixels a buffer
// means, as 8-bit RGBA; a stream read back by libpng's simplified reader into the same form; the
// filters PNG's least-sum choice takes for rows of bytes; and the filter type of every row of a
// stream, read by inflating its image data with zlib. Header
// only, without GoogleTest, so that the fuzz targets use the same reference; results come back
// as values and nothing is printed or thrown except std::bad_alloc.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "image/color_buffer.h"

namespace brimlet::test {

// Pixels as 8-bit red, green, blue and alpha, row after row from the top.
struct RgbaBytes {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgba;  // width × height × 4 bytes
  friend bool operator==(const RgbaBytes&, const RgbaBytes&) = default;
};

// The pixels of a buffer in Gray8 or one of the six 8-bit colour layouts (grey in all three
// colours, alpha 255 without an alpha channel); nothing for the other types.
inline std::optional<RgbaBytes> rgbaOf(const image::ColorBuffer& buffer) {
  using P = image::PixelType;
  const struct {
    P type;
    int offsets[4];  // of red, green, blue and alpha in a pixel; -1: none
  } layouts[] = {
      {P::Gray8, {0, 0, 0, -1}},   {P::Rgb888, {0, 1, 2, -1}},  {P::Bgr888, {2, 1, 0, -1}},
      {P::Rgba8888, {0, 1, 2, 3}}, {P::Bgra8888, {2, 1, 0, 3}}, {P::Argb8888, {1, 2, 3, 0}},
      {P::Abgr8888, {3, 2, 1, 0}},
  };
  for (const auto& layout : layouts) {
    if (layout.type != buffer.type) continue;
    RgbaBytes out{buffer.width, buffer.height, {}};
    const std::uint64_t pixels = std::uint64_t{buffer.width} * buffer.height;
    out.rgba.resize(4 * pixels);
    for (std::uint64_t i = 0; i < pixels; ++i)
      for (int c = 0; c < 4; ++c) {
        const int at = layout.offsets[c];
        out.rgba[4 * i + c] = at < 0 ? 255 : buffer.pixels[i * buffer.bytesPerPixel + at];
      }
    return out;
  }
  return std::nullopt;
}

// A complete stream as libpng's simplified reader decodes it to 8-bit RGBA; nothing when
// libpng cannot read it.
inline std::optional<RgbaBytes> readRgba(const unsigned char* data, std::size_t size) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, size) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  RgbaBytes out{image.width, image.height, std::vector<unsigned char>(PNG_IMAGE_SIZE(image))};
  const bool read = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!read) return std::nullopt;
  return out;
}

// The filters that PNG's least-sum choice takes for rows of bytes, stored top row first, each
// rowBytes long with pixels of bpp bytes: for every row the first of the candidate filter types
// (in increasing order) whose filtered bytes, as distances from zero, are least in sum; the row
// above the first, and the bytes left of each row, taken as zero.
inline std::vector<int> leastSumFilters(const std::vector<unsigned char>& rows,
                                        std::size_t rowBytes, std::size_t bpp,
                                        const std::vector<int>& candidates) {
  const std::size_t height = rowBytes == 0 ? 0 : rows.size() / rowBytes;
  std::vector<int> filters;
  const std::vector<unsigned char> zeros(rowBytes, 0);
  for (std::size_t y = 0; y < height; ++y) {
    const unsigned char* row = rows.data() + y * rowBytes;
    const unsigned char* above = y == 0 ? zeros.data() : row - rowBytes;
    std::uint64_t least = ~std::uint64_t{0};
    int chosen = -1;
    for (int filter : candidates) {
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < rowBytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const int predicted[5] = {0, a, b, (a + b) / 2, paeth};
        const unsigned v = static_cast<unsigned char>(row[i] - predicted[filter]);
        sum += v < 128 ? v : 256 - v;
      }
      if (sum < least) {
        least = sum;
        chosen = filter;
      }
    }
    filters.push_back(chosen);
  }
  return filters;
}

// The filter type byte (0 none, 1 sub, 2 up, 3 average, 4 Paeth) of every row of a complete,
// non-interlaced stream with 8-bit channels or a palette, top row first. Nothing when the
// chunks or the image data cannot be read.
inline std::optional<std::vector<int>> rowFilters(const std::vector<unsigned char>& png) {
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
           (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
  };
  std::uint32_t width = 0, height = 0, bitsPerPixel = 0;
  std::vector<unsigned char> data;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(at);
    if (length > png.size() - at - 12) return std::nullopt;
    const unsigned char* body = png.data() + at + 8;
    if (std::memcmp(png.data() + at + 4, "IHDR", 4) == 0 && length >= 13) {
      width = be32(at + 8);
      height = be32(at + 12);
      const int depth = body[8], colorType = body[9];
      const std::uint32_t channels = colorType == 0   ? 1
                                     : colorType == 2 ? 3
                                     : colorType == 6 ? 4
                                                      : 0;
      if (colorType == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) {
        bitsPerPixel = static_cast<std::uint32_t>(depth);
      } else if (depth == 8 && channels != 0) {
        bitsPerPixel = 8 * channels;
      } else {
        return std::nullopt;
      }
      if (body[12] != 0) return std::nullopt;
    } else if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
      data.insert(data.end(), body, body + length);
    }
    at += 12 + std::size_t{length};
  }
  const std::uint64_t rowBytes = (std::uint64_t{width} * bitsPerPixel + 7) / 8 + 1;
  std::vector<unsigned char> rows(rowBytes * height);
  if (rows.empty()) return std::nullopt;
  uLongf size = static_cast<uLongf>(rows.size());
  if (uncompress(rows.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK ||
      size != rows.size())
    return std::nullopt;
  std::vector<int> filters(height);
  for (std::uint32_t y = 0; y < height; ++y)
    filters[y] = rows[y * rowBytes];
  return filters;
}

}  // namespace brimlet::test

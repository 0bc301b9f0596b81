// The encoder's reference, for the tests and the fuzz targets: libpng's simplified writer
// called directly on a ColorBuffer (png_image_write_to_memory, flags 0, the buffer's rows), and
// the filter type of every row of a stream, read back by inflating its image data with zlib.
// Header only, without GoogleTest, so that the fuzz targets use the same reference; results
// come back as values and nothing is printed or thrown except std::bad_alloc.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "image/color_buffer.h"
#include "image/png_descriptor.h"

namespace brimlet::test {

// libpng's simplified format for an encodable pixel type, nothing for the others.
inline std::optional<png_uint_32> simplifiedFormat(image::PixelType type) {
  using P = image::PixelType;
  switch (type) {
    case P::Gray8:
      return PNG_FORMAT_GRAY;
    case P::Rgb888:
      return PNG_FORMAT_RGB;
    case P::Bgr888:
      return PNG_FORMAT_BGR;
    case P::Rgba8888:
      return PNG_FORMAT_RGBA;
    case P::Bgra8888:
      return PNG_FORMAT_BGRA;
    case P::Argb8888:
      return PNG_FORMAT_ARGB;
    case P::Abgr8888:
      return PNG_FORMAT_ABGR;
    default:
      return std::nullopt;
  }
}

// The stream libpng's simplified writer makes of the buffer: a size query, then a write of
// exactly that many bytes. Nothing when the type is not encodable or libpng fails.
inline std::optional<std::vector<unsigned char>> simplifiedPng(const image::ColorBuffer& buffer) {
  const std::optional<png_uint_32> format = simplifiedFormat(buffer.type);
  if (!format) return std::nullopt;
  png_image image = image::pngDescriptor(buffer.width, buffer.height, *format);
  const auto stride = static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
  png_alloc_size_t size = 0;
  const bool counted =
      png_image_write_to_memory(&image, nullptr, &size, 0, buffer.pixels, stride, nullptr) != 0;
  png_image_free(&image);
  if (!counted) return std::nullopt;
  std::vector<unsigned char> bytes(size);
  image = image::pngDescriptor(buffer.width, buffer.height, *format);
  const bool stored = png_image_write_to_memory(&image, bytes.data(), &size, 0, buffer.pixels,
                                                stride, nullptr) != 0;
  png_image_free(&image);
  if (!stored || size != bytes.size()) return std::nullopt;
  return bytes;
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
      const std::uint32_t channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 6 ? 4 : 0;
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

#include "image/png_encoder.h"

#include <png.h>

#include <cstring>
#include <limits>
#include <optional>

namespace brimlet::image {
namespace {

static_assert(std::numeric_limits<png_alloc_size_t>::max() >= std::numeric_limits<std::uint64_t>::max(),
              "capacities are handed to libpng unchanged");

struct FormatRow {
  PixelType type;
  png_uint_32 format;
};

// The layouts that can be encoded and libpng's name for each.
constexpr FormatRow kPngFormats[] = {
    {PixelType::Gray8, PNG_FORMAT_GRAY},     {PixelType::Rgb888, PNG_FORMAT_RGB},
    {PixelType::Bgr888, PNG_FORMAT_BGR},     {PixelType::Rgba8888, PNG_FORMAT_RGBA},
    {PixelType::Bgra8888, PNG_FORMAT_BGRA},  {PixelType::Argb8888, PNG_FORMAT_ARGB},
    {PixelType::Abgr8888, PNG_FORMAT_ABGR},
};

std::optional<png_uint_32> pngFormatOf(PixelType type) {
  for (const FormatRow& row : kPngFormats)
    if (row.type == type) return row.format;
  return std::nullopt;
}

// Frees whatever libpng still holds in the descriptor when the call ends, on every path.
struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

}  // namespace

std::uint64_t encodePng(const ColorBuffer* buffer, unsigned char* output,
                        std::uint64_t capacity) noexcept {
  if (buffer == nullptr) return 0;

  png_image image;
  std::memset(&image, 0, sizeof image);
  ImageGuard guard{&image};
  const std::optional<png_uint_32> format = pngFormatOf(buffer->type);
  if (!format) return 0;
  image.version = PNG_IMAGE_VERSION;
  image.width = buffer->width;
  image.height = buffer->height;
  image.format = *format;
  image.flags = 0;  // no fast option; the colour space is sRGB

  // Channels × width, which is width × bytesPerPixel: rows follow each other without gaps and
  // a positive stride puts the top row first. A buffer holds at most 2^32 − 1 bytes, so this
  // does not wrap; libpng refuses any row wider than 2^31 − 1 bytes before using the stride,
  // and such a stride is answered here as that failure, without a cast that would turn it
  // negative.
  const png_uint_32 stride = PNG_IMAGE_ROW_STRIDE(image);
  if (stride > static_cast<png_uint_32>(std::numeric_limits<png_int_32>::max()))
    return output == nullptr ? 0 : capacity;

  const void* source = buffer->width != 0 && buffer->height != 0 ? buffer->pixels : nullptr;
  // libpng sets this to 0 first when output is null, and to the stream's full length after a
  // successful encoding; after a failure it is left alone.
  png_alloc_size_t size = capacity;
  png_image_write_to_memory(&image, output, &size, 0, source, static_cast<png_int_32>(stride),
                            nullptr);
  return size;
}

}  // namespace brimlet::image

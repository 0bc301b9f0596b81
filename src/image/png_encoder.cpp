#include "image/png_encoder.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include <png.h>

#include "image/png_descriptor.h"

namespace brimlet::image {
namespace {

static_assert(std::numeric_limits<png_alloc_size_t>::max() >=
                  std::numeric_limits<std::uint64_t>::max(),
              "capacities are handed to libpng unchanged");

struct FormatRow {
  PixelType type;
  png_uint_32 format;
};

// The layouts that can be encoded and libpng's name for each.
constexpr FormatRow kPngFormats[] = {
    {PixelType::Gray8, PNG_FORMAT_GRAY},    {PixelType::Rgb888, PNG_FORMAT_RGB},
    {PixelType::Bgr888, PNG_FORMAT_BGR},    {PixelType::Rgba8888, PNG_FORMAT_RGBA},
    {PixelType::Bgra8888, PNG_FORMAT_BGRA}, {PixelType::Argb8888, PNG_FORMAT_ARGB},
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

// A block of bytes from new[] without zeroing, so that pages never written are never touched.
struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  std::uint64_t capacity = 0;

  // Makes room for at least `size` bytes, keeping what it has when that is enough. A block more
  // than four times too large and past kKeptBlockBytes is given back and made anew, so that one
  // huge picture does not hold its memory for the rest of the run. False, with the block empty,
  // when the memory is not there.
  bool reserve(std::uint64_t size) noexcept {
    if (capacity >= size && (capacity / 4 <= size || capacity <= kKeptBlockBytes)) return true;
    bytes.reset();
    capacity = 0;
    if (size == 0 || size > std::numeric_limits<std::size_t>::max()) return false;
    bytes.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    if (!bytes) return false;
    capacity = size;
    return true;
  }

  static constexpr std::uint64_t kKeptBlockBytes = std::uint64_t{16} << 20;
};

// The stream the last size query produced, and an exact copy of what it encoded: the pixel
// type, the sides and every pixel byte. A write of identical input is answered from here
// instead of compressing the picture a second time. One per thread, holding one picture.
struct Remembered {
  bool valid = false;
  PixelType type = PixelType::Gray8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t pixelBytes = 0;
  std::uint64_t streamLength = 0;
  Block pixels;
  Block stream;

  // True when the buffer is exactly what the stream encodes, compared byte for byte.
  bool holds(const ColorBuffer& buffer) const noexcept {
    return valid && type == buffer.type && width == buffer.width && height == buffer.height &&
           pixelBytes == buffer.byteSize &&
           std::memcmp(pixels.bytes.get(), buffer.pixels, static_cast<std::size_t>(pixelBytes)) ==
               0;
  }
};

thread_local Remembered remembered;

png_image describe(const ColorBuffer& buffer, png_uint_32 format) {
  return pngDescriptor(buffer.width, buffer.height, format);
}

}  // namespace

std::uint64_t pngStreamBound(const ColorBuffer& buffer) {
  const std::uint64_t data = buffer.byteSize + buffer.height;
  const std::uint64_t deflated = data + (data + 7) / 8 + (data + 63) / 64 + 11;
  return deflated + 12 * (deflated / 8192 + 1) + 1024;
}

std::uint64_t encodePng(const ColorBuffer* buffer, unsigned char* output,
                        std::uint64_t capacity) noexcept {
  if (buffer == nullptr) return 0;
  const std::optional<png_uint_32> format = pngFormatOf(buffer->type);
  if (!format) return 0;
  png_image image = describe(*buffer, *format);
  ImageGuard guard{&image};

  // Channels × width, which is width × bytesPerPixel: rows follow each other without gaps and
  // a positive stride puts the top row first. A buffer holds at most 2^32 − 1 bytes, so this
  // does not wrap; libpng refuses any row wider than 2^31 − 1 bytes before using the stride,
  // and such a stride is answered here as that failure, without a cast that would turn it
  // negative.
  const png_uint_32 stride = PNG_IMAGE_ROW_STRIDE(image);
  if (stride > static_cast<png_uint_32>(std::numeric_limits<png_int_32>::max()))
    return output == nullptr ? 0 : capacity;
  const auto rowStride = static_cast<png_int_32>(stride);

  const bool hasPixels = buffer->width != 0 && buffer->height != 0;
  const void* source = hasPixels ? buffer->pixels : nullptr;

  if (output == nullptr && hasPixels) {
    // A size query encodes into the remembered stream, which is large enough for any stream of
    // this picture, and keeps a copy of the pixels beside it. When the memory is not there, or
    // libpng does not store the whole stream, nothing is remembered and the query is answered
    // below, as if nothing were remembered at all.
    remembered.valid = false;
    const std::uint64_t bound = pngStreamBound(*buffer);
    if (remembered.stream.reserve(bound) && remembered.pixels.reserve(buffer->byteSize)) {
      png_image first = describe(*buffer, *format);
      ImageGuard firstGuard{&first};
      png_alloc_size_t size = bound;
      const int stored = png_image_write_to_memory(&first, remembered.stream.bytes.get(), &size, 0,
                                                   source, rowStride, nullptr);
      if (stored != 0 && size <= bound) {
        std::memcpy(remembered.pixels.bytes.get(), buffer->pixels,
                    static_cast<std::size_t>(buffer->byteSize));
        remembered.type = buffer->type;
        remembered.width = buffer->width;
        remembered.height = buffer->height;
        remembered.pixelBytes = buffer->byteSize;
        remembered.streamLength = size;
        remembered.valid = true;
        return size;
      }
    }
  } else if (output != nullptr && hasPixels && capacity >= remembered.streamLength &&
             remembered.holds(*buffer)) {
    // The same input always encodes to the same bytes: those the query stored.
    std::memcpy(output, remembered.stream.bytes.get(),
                static_cast<std::size_t>(remembered.streamLength));
    return remembered.streamLength;
  }

  // libpng sets this to 0 first when output is null, and to the stream's full length after a
  // successful encoding; after a failure it is left alone.
  png_alloc_size_t size = capacity;
  png_image_write_to_memory(&image, output, &size, 0, source, rowStride, nullptr);
  return size;
}

}  // namespace brimlet::image

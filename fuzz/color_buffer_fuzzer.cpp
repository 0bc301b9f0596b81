// ColorBuffer and encodePng with arbitrary types, sizes, indices, channel values and output
// capacities. Sizes are bounded to keep each run small, except that sizes beyond a buffer's
// limit are asked for too (they must be refused without allocating). Output arrays have exactly
// the capacity given, so a write past it is caught; a complete stream is decoded with libpng
// and compared with the buffer's pixels.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <png.h>

#include "fuzz_support.h"
#include "image/color_buffer.h"
#include "image/png_encoder.h"

using namespace brimlet;
using image::ColorBuffer;
using image::ColorBufferPtr;
using image::PixelType;

namespace {

constexpr std::uint64_t kMaxFuzzBytes = std::uint64_t{1} << 18;
constexpr std::uint64_t kMaxEncodedPixels = 4096;

bool isValidType(std::int32_t value) {
  return value >= 1 && value <= 28;
}

bool isEncodable(PixelType type) {
  switch (type) {
    case PixelType::Gray8:
    case PixelType::Rgb888:
    case PixelType::Bgr888:
    case PixelType::Rgba8888:
    case PixelType::Bgra8888:
    case PixelType::Argb8888:
    case PixelType::Abgr8888:
      return true;
    default:
      return false;
  }
}

// Whether writing back what was read must leave the bytes as they were: not for the grey types,
// which can lose a level, nor for a float NaN, which the widening to double makes quiet.
bool roundTrips(PixelType type, const double (&channel)[4]) {
  if (type == PixelType::Gray8 || type == PixelType::Gray16) return false;
  const bool floats =
      type == PixelType::RgbFloat || type == PixelType::RgbaFloat || type == PixelType::ArgbFloat;
  for (double value : channel)
    if (floats && std::isnan(value)) return false;
  return true;
}

double anyDouble(FuzzedDataProvider& input) {
  // Every bit pattern: NaNs, infinities, denormals and values far outside 0..1 included.
  const std::uint64_t bits = input.ConsumeIntegral<std::uint64_t>();
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint64_t anyIndex(FuzzedDataProvider& input, const ColorBuffer& buffer) {
  const std::uint64_t pixels = std::uint64_t{buffer.width} * buffer.height;
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return input.ConsumeIntegralInRange<std::uint64_t>(0, pixels - 1);
    case 1:
      return pixels + input.ConsumeIntegralInRange<std::uint64_t>(0, 2);
    case 2:
      return ~std::uint64_t{0} - input.ConsumeIntegralInRange<std::uint64_t>(0, 2);
    default:
      return input.ConsumeIntegral<std::uint64_t>();
  }
}

void checkEncoding(FuzzedDataProvider& input, const ColorBuffer& buffer) {
  const std::uint64_t length = image::encodePng(&buffer, nullptr, 0);
  if (!isEncodable(buffer.type)) {
    BRIMLET_FUZZ_CHECK(length == 0);
    unsigned char untouched[4] = {1, 2, 3, 4};
    BRIMLET_FUZZ_CHECK(image::encodePng(&buffer, untouched, sizeof untouched) == 0);
    BRIMLET_FUZZ_CHECK(untouched[0] == 1 && untouched[3] == 4);
    return;
  }
  BRIMLET_FUZZ_CHECK(length > 0);

  // A capacity short of, equal to or beyond the length, in an array of exactly that size.
  const std::uint64_t capacity = input.ConsumeIntegralInRange<std::uint64_t>(0, length + 64);
  std::vector<unsigned char> output(capacity);
  const std::uint64_t written = image::encodePng(&buffer, output.data(), capacity);
  if (capacity < length) return;
  BRIMLET_FUZZ_CHECK(written == length);

  // The complete stream decodes to the buffer's pixels.
  png_image decoded;
  std::memset(&decoded, 0, sizeof decoded);
  decoded.version = PNG_IMAGE_VERSION;
  BRIMLET_FUZZ_CHECK(png_image_begin_read_from_memory(&decoded, output.data(), length) != 0);
  BRIMLET_FUZZ_CHECK(decoded.width == buffer.width && decoded.height == buffer.height);
  decoded.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(decoded));
  BRIMLET_FUZZ_CHECK(png_image_finish_read(&decoded, nullptr, rgba.data(), 0, nullptr) != 0);
  for (std::uint64_t i = 0; i < std::uint64_t{buffer.width} * buffer.height; ++i) {
    double channel[4] = {0, 0, 0, 1};
    BRIMLET_FUZZ_CHECK(buffer.getPixel(i, &channel[0], &channel[1], &channel[2], &channel[3]));
    for (int c = 0; c < 4; ++c)
      BRIMLET_FUZZ_CHECK(rgba[4 * i + c] == std::lround(channel[c] * 255));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto typeValue = input.ConsumeIntegralInRange<std::int32_t>(-2, 31);
  const auto type = static_cast<PixelType>(typeValue);
  std::uint32_t width;
  std::uint32_t height;
  if (input.ConsumeBool()) {
    width = input.ConsumeIntegralInRange<std::uint32_t>(0, 70);
    height = input.ConsumeIntegralInRange<std::uint32_t>(0, 70);
  } else {
    width = input.ConsumeIntegral<std::uint32_t>();
    height = input.ConsumeIntegral<std::uint32_t>();
  }
  const std::uint64_t bytesPerPixel = 32;  // the largest pixel; the real one is checked below
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const bool beyondLimit = pixels > image::kMaxColorBufferBytes;         // refused for every type
  if (!beyondLimit && pixels * bytesPerPixel > kMaxFuzzBytes) return 0;  // too large to fuzz

  ColorBufferPtr buffer(ColorBuffer::create(type, width, height));
  if (!isValidType(typeValue) || width == 0 || height == 0 || beyondLimit) {
    BRIMLET_FUZZ_CHECK(!buffer);
    return 0;
  }
  BRIMLET_FUZZ_CHECK(buffer);
  BRIMLET_FUZZ_CHECK(buffer->type == type && buffer->width == width && buffer->height == height);
  BRIMLET_FUZZ_CHECK(buffer->byteSize == buffer->bytesPerPixel * pixels);
  const std::uint64_t bpp = buffer->bytesPerPixel;
  BRIMLET_FUZZ_CHECK(bpp == 1 || bpp == 2 || bpp == 3 || bpp == 4 || bpp == 12 || bpp == 16 ||
                     bpp == 24 || bpp == 32);

  // The pixel bytes: taken from the input, the rest zero.
  std::vector<std::uint8_t> initial = input.ConsumeBytes<std::uint8_t>(buffer->byteSize);
  initial.resize(buffer->byteSize);
  std::memcpy(buffer->pixels, initial.data(), initial.size());

  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0: {  // read
        const std::uint64_t index = anyIndex(input, *buffer);
        double channel[4] = {-7, -7, -7, -7};
        const bool read =
            buffer->getPixel(index, &channel[0], &channel[1], &channel[2], &channel[3]);
        BRIMLET_FUZZ_CHECK(read == (index < pixels));
        if (!read) {
          for (double value : channel)
            BRIMLET_FUZZ_CHECK(value == -7);
        } else if (roundTrips(type, channel)) {
          // Writing back what was read leaves the bytes as they were.
          std::vector<unsigned char> before(buffer->pixels, buffer->pixels + buffer->byteSize);
          BRIMLET_FUZZ_CHECK(
              buffer->setPixel(index, channel[0], channel[1], channel[2], channel[3]));
          BRIMLET_FUZZ_CHECK(std::memcmp(before.data(), buffer->pixels, before.size()) == 0);
        }
        break;
      }
      case 1: {  // write
        const std::uint64_t index = anyIndex(input, *buffer);
        const double r = anyDouble(input), g = anyDouble(input), b = anyDouble(input);
        const double a = anyDouble(input);
        std::vector<unsigned char> before(buffer->pixels, buffer->pixels + buffer->byteSize);
        const bool written = buffer->setPixel(index, r, g, b, a);
        BRIMLET_FUZZ_CHECK(written == (index < pixels));
        // Only the pixel's own bytes may change.
        for (std::uint64_t k = 0; k < buffer->byteSize; ++k) {
          if (!written || k / bpp != index) BRIMLET_FUZZ_CHECK(before[k] == buffer->pixels[k]);
        }
        break;
      }
      case 2: {  // clone
        ColorBufferPtr copy(buffer->clone());
        BRIMLET_FUZZ_CHECK(copy);
        BRIMLET_FUZZ_CHECK(copy->type == type && copy->byteSize == buffer->byteSize);
        BRIMLET_FUZZ_CHECK(copy->pixels != buffer->pixels);
        BRIMLET_FUZZ_CHECK(std::memcmp(copy->pixels, buffer->pixels, buffer->byteSize) == 0);
        break;
      }
      case 3: {  // convert
        const auto target = input.ConsumeIntegralInRange<std::int32_t>(-2, 31);
        ColorBufferPtr converted(buffer->convert(static_cast<PixelType>(target)));
        BRIMLET_FUZZ_CHECK(static_cast<bool>(converted) == isValidType(target));
        if (converted) {
          BRIMLET_FUZZ_CHECK(converted->width == width && converted->height == height);
          if (pixels <= kMaxEncodedPixels) checkEncoding(input, *converted);
        }
        break;
      }
      default:
        if (pixels <= kMaxEncodedPixels) checkEncoding(input, *buffer);
        break;
    }
  }
  return 0;
}

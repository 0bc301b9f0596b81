// encodePng against libpng's simplified writer on arbitrary buffers of every encodable layout:
// the stream must be the same byte for byte. Most inputs are made two-level (only 0x00 and 0xFF,
// equal in each pixel), the pictures whose filters encodePng chooses itself, with some rows or
// bytes left arbitrary so that both ways of choosing meet in one picture.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "image/color_buffer.h"
#include "image/png_encoder.h"
#include "support/reference_png.h"

using namespace brimlet;
using image::ColorBuffer;
using image::ColorBufferPtr;
using image::PixelType;

namespace {

constexpr PixelType kEncodable[] = {PixelType::Gray8,    PixelType::Rgb888,   PixelType::Bgr888,
                                    PixelType::Rgba8888, PixelType::Bgra8888, PixelType::Argb8888,
                                    PixelType::Abgr8888};

// Fills the pixels: each row is two-level from the input's bits, or (when the input says so)
// arbitrary bytes; then a few bytes anywhere may be set to arbitrary values.
void fill(FuzzedDataProvider& input, ColorBuffer& buffer) {
  const std::uint64_t channels = buffer.bytesPerPixel;
  const auto arbitraryRows = input.ConsumeIntegral<std::uint8_t>();  // out of 256
  for (std::uint32_t y = 0; y < buffer.height; ++y) {
    unsigned char* row = buffer.pixels + std::uint64_t{y} * buffer.width * channels;
    const bool arbitrary = input.ConsumeIntegral<std::uint8_t>() < arbitraryRows;
    for (std::uint32_t x = 0; x < buffer.width; ++x) {
      if (arbitrary) {
        for (std::uint64_t c = 0; c < channels; ++c)
          row[x * channels + c] = input.ConsumeIntegral<std::uint8_t>();
      } else {
        std::memset(row + x * channels, input.ConsumeBool() ? 0xFF : 0x00, channels);
      }
    }
  }
  const auto changes = input.ConsumeIntegralInRange<unsigned>(0, 3);
  for (unsigned i = 0; i < changes; ++i) {
    const auto at = input.ConsumeIntegralInRange<std::uint64_t>(0, buffer.byteSize - 1);
    buffer.pixels[at] = input.ConsumeIntegral<std::uint8_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const PixelType type = kEncodable[input.ConsumeIntegralInRange<std::size_t>(0, 6)];
  const auto width = input.ConsumeIntegralInRange<std::uint32_t>(1, 160);
  const auto height = input.ConsumeIntegralInRange<std::uint32_t>(1, 64);
  ColorBufferPtr buffer(ColorBuffer::create(type, width, height));
  BRIMLET_FUZZ_CHECK(buffer);
  fill(input, *buffer);

  const std::optional<std::vector<unsigned char>> expected = test::simplifiedPng(*buffer);
  BRIMLET_FUZZ_CHECK(expected);
  const std::uint64_t bound = image::pngStreamBound(*buffer);
  std::vector<unsigned char> output(bound);
  const std::uint64_t length = image::encodePng(buffer.get(), output.data(), bound);
  BRIMLET_FUZZ_CHECK(length == expected->size());
  BRIMLET_FUZZ_CHECK(length < bound);
  BRIMLET_FUZZ_CHECK(std::memcmp(output.data(), expected->data(), expected->size()) == 0);
  BRIMLET_FUZZ_CHECK(image::encodePng(buffer.get(), nullptr, 0) == length);
  return 0;
}

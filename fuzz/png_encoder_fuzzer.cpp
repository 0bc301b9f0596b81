// The two encoders against libpng itself. encodePng against libpng's simplified writer on
// arbitrary buffers of every encodable layout: the stream must be the same byte for byte. Most
// inputs are made two-level (only 0x00 and 0xFF, equal in each pixel), the pictures whose
// filters encodePng chooses itself, with some rows or bytes left arbitrary so that both ways of
// choosing meet in one picture. encodeTwoLevelPng on arbitrary bit rows in arbitrary forms: a
// truecolour stream must be the simplified writer's for the scaled, recoloured pixels, byte for
// byte; a palette stream must decode, through libpng's simplified reader, to those pixels.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "image/color_buffer.h"
#include "image/png_encoder.h"
#include "image/two_level_png.h"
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

// Arbitrary rows of bits, bits past the rows included, in an arbitrary form, kept to at most
// 2^18 scaled pixels.
void checkTwoLevel(FuzzedDataProvider& input) {
  const auto width = input.ConsumeIntegralInRange<std::uint32_t>(1, 160);
  const auto height = input.ConsumeIntegralInRange<std::uint32_t>(1, 64);
  image::OutputForm form;
  form.mono = input.ConsumeBool();
  form.transparent = input.ConsumeBool();
  form.ink = {input.ConsumeIntegral<std::uint8_t>(), input.ConsumeIntegral<std::uint8_t>(),
              input.ConsumeIntegral<std::uint8_t>()};
  form.paper = {input.ConsumeIntegral<std::uint8_t>(), input.ConsumeIntegral<std::uint8_t>(),
                input.ConsumeIntegral<std::uint8_t>()};
  form.scale = input.ConsumeIntegralInRange<std::uint32_t>(1, image::kMaxScale);
  while (form.scale > 1 && std::uint64_t{width} * height * form.scale * form.scale > (1u << 18))
    --form.scale;
  const std::size_t stride = (width + 7) / 8 + input.ConsumeIntegralInRange<std::size_t>(0, 3);
  std::vector<std::uint8_t> rows(stride * height);
  for (std::uint8_t& byte : rows)
    byte = input.ConsumeIntegral<std::uint8_t>();

  // The expected pixels, as 8-bit RGBA or RGB.
  const unsigned channels = form.mono || form.transparent ? 4 : 3;
  const std::uint32_t scaledWidth = width * form.scale, scaledHeight = height * form.scale;
  ColorBufferPtr expected(ColorBuffer::create(channels == 4 ? PixelType::Rgba8888 : PixelType::Rgb888,
                                              scaledWidth, scaledHeight));
  BRIMLET_FUZZ_CHECK(expected);
  const std::uint8_t ink[4] = {form.ink.red, form.ink.green, form.ink.blue, 255};
  const std::uint8_t paper[4] = {form.paper.red, form.paper.green, form.paper.blue,
                                 static_cast<std::uint8_t>(form.transparent ? 0 : 255)};
  unsigned char* out = expected->pixels;
  for (std::uint32_t y = 0; y < scaledHeight; ++y)
    for (std::uint32_t x = 0; x < scaledWidth; ++x, out += channels) {
      const std::uint32_t sx = x / form.scale, sy = y / form.scale;
      const bool isInk = ((rows[sy * stride + sx / 8] >> (7 - sx % 8)) & 1u) != 0;
      std::memcpy(out, isInk ? ink : paper, channels);
    }

  const image::TwoLevelStream stream =
      image::encodeTwoLevelPng({rows.data(), stride, width, height}, form);
  BRIMLET_FUZZ_CHECK(!stream.bytes.empty());
  if (!form.mono) {
    const std::optional<std::vector<unsigned char>> reference = test::simplifiedPng(*expected);
    BRIMLET_FUZZ_CHECK(reference);
    BRIMLET_FUZZ_CHECK(stream.bytes == *reference);
    return;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  BRIMLET_FUZZ_CHECK(png_image_begin_read_from_memory(&image, stream.bytes.data(),
                                                      stream.bytes.size()) != 0);
  BRIMLET_FUZZ_CHECK(image.width == scaledWidth && image.height == scaledHeight);
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> decoded(PNG_IMAGE_SIZE(image));
  BRIMLET_FUZZ_CHECK(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr) != 0);
  png_image_free(&image);
  BRIMLET_FUZZ_CHECK(decoded.size() == expected->byteSize);
  BRIMLET_FUZZ_CHECK(std::memcmp(decoded.data(), expected->pixels, decoded.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    checkTwoLevel(input);
    return 0;
  }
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

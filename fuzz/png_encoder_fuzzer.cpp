// The two encoders against libpng's reader. encodePng on arbitrary buffers of every encodable
// layout, most rows two-level (only 0x00 and 0xFF, equal in each pixel) and some arbitrary:
// libpng's simplified reader must decode the stream to the buffer's pixels, and every row must
// carry the filter of the least-sum choice over the stored bytes. encodeTwoLevelPng on arbitrary
// bit rows in arbitrary forms: the stream must decode to the scaled, recoloured pixels, its rows
// filtered as the form filters them.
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

// The RGBA pixels as stored rows of `channels` bytes a pixel (RGB, or RGBA).
std::vector<unsigned char> stored(const test::RgbaBytes& pixels, unsigned channels) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < pixels.rgba.size(); i += 4)
    bytes.insert(bytes.end(), pixels.rgba.begin() + i, pixels.rgba.begin() + i + channels);
  return bytes;
}

// The filters the form gives its truecolour rows: the least-sum choice without average, or
// with the smallest form none, and up for a row that repeats the one above.
std::vector<int> expectedFilters(const std::vector<unsigned char>& rows, std::size_t rowBytes,
                                 unsigned channels, bool smallest) {
  if (!smallest) return test::leastSumFilters(rows, rowBytes, channels, {0, 1, 2, 4});
  std::vector<int> filters(rows.size() / rowBytes, 0);
  for (std::size_t y = 1; y < filters.size(); ++y)
    if (std::memcmp(rows.data() + y * rowBytes, rows.data() + (y - 1) * rowBytes, rowBytes) == 0)
      filters[y] = 2;
  return filters;
}

// Arbitrary rows of bits, bits past the rows included, in an arbitrary form, kept to at most
// 2^18 scaled pixels (2^14 in the smallest form, whose compression is slow).
void checkTwoLevel(FuzzedDataProvider& input) {
  const auto width = input.ConsumeIntegralInRange<std::uint32_t>(1, 160);
  const auto height = input.ConsumeIntegralInRange<std::uint32_t>(1, 64);
  image::OutputForm form;
  form.mono = input.ConsumeBool();
  form.transparent = input.ConsumeBool();
  form.smallest = input.ConsumeIntegral<std::uint8_t>() < 16;
  form.ink = {input.ConsumeIntegral<std::uint8_t>(), input.ConsumeIntegral<std::uint8_t>(),
              input.ConsumeIntegral<std::uint8_t>()};
  form.paper = {input.ConsumeIntegral<std::uint8_t>(), input.ConsumeIntegral<std::uint8_t>(),
                input.ConsumeIntegral<std::uint8_t>()};
  form.scale = input.ConsumeIntegralInRange<std::uint32_t>(1, image::kMaxScale);
  const std::uint64_t most = form.smallest ? 1u << 14 : 1u << 18;
  while (form.scale > 1 && std::uint64_t{width} * height * form.scale * form.scale > most)
    --form.scale;
  const std::size_t stride = (width + 7) / 8 + input.ConsumeIntegralInRange<std::size_t>(0, 3);
  std::vector<std::uint8_t> rows(stride * height);
  for (std::uint8_t& byte : rows)
    byte = input.ConsumeIntegral<std::uint8_t>();

  // The expected pixels as RGBA.
  test::RgbaBytes expected{width * form.scale, height * form.scale, {}};
  const std::uint8_t ink[4] = {form.ink.red, form.ink.green, form.ink.blue, 255};
  const std::uint8_t paper[4] = {form.paper.red, form.paper.green, form.paper.blue,
                                 static_cast<std::uint8_t>(form.transparent ? 0 : 255)};
  for (std::uint32_t y = 0; y < expected.height; ++y)
    for (std::uint32_t x = 0; x < expected.width; ++x) {
      const std::uint32_t sx = x / form.scale, sy = y / form.scale;
      const bool isInk = ((rows[sy * stride + sx / 8] >> (7 - sx % 8)) & 1u) != 0;
      expected.rgba.insert(expected.rgba.end(), isInk ? ink : paper, (isInk ? ink : paper) + 4);
    }

  const image::TwoLevelStream stream =
      image::encodeTwoLevelPng({rows.data(), stride, width, height}, form);
  BRIMLET_FUZZ_CHECK(!stream.bytes.empty());
  BRIMLET_FUZZ_CHECK(test::readRgba(stream.bytes.data(), stream.bytes.size()) == expected);
  const std::optional<std::vector<int>> filters = test::rowFilters(stream.bytes);
  BRIMLET_FUZZ_CHECK(filters);
  if (form.mono) {
    BRIMLET_FUZZ_CHECK(*filters == std::vector<int>(expected.height, 0));
    return;
  }
  const unsigned channels = form.transparent ? 4 : 3;
  BRIMLET_FUZZ_CHECK(*filters == expectedFilters(stored(expected, channels),
                                                 std::size_t{expected.width} * channels, channels,
                                                 form.smallest));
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

  const std::uint64_t bound = image::pngStreamBound(*buffer);
  std::vector<unsigned char> output(bound);
  const std::uint64_t length = image::encodePng(buffer.get(), output.data(), bound);
  BRIMLET_FUZZ_CHECK(length > 0 && length < bound);
  BRIMLET_FUZZ_CHECK(image::encodePng(buffer.get(), nullptr, 0) == length);
  output.resize(length);
  const std::optional<test::RgbaBytes> pixels = test::rgbaOf(*buffer);
  BRIMLET_FUZZ_CHECK(test::readRgba(output.data(), output.size()) == pixels);

  // The rows as stored: grey, RGB or RGBA.
  const auto channels = static_cast<unsigned>(buffer->bytesPerPixel);
  const std::optional<std::vector<int>> filters = test::rowFilters(output);
  BRIMLET_FUZZ_CHECK(filters);
  BRIMLET_FUZZ_CHECK(*filters == test::leastSumFilters(stored(*pixels, channels),
                                                       std::size_t{width} * channels, channels,
                                                       {0, 1, 2, 3, 4}));
  return 0;
}

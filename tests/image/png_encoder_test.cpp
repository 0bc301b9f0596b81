#include "image/png_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/png_reader.h"
#include "support/process.h"
#include "support/reference_png.h"

namespace brimlet::image {
namespace {

using P = PixelType;
using test::DecodedPng;
using test::Rgba;
using test::RgbaPicture;

constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The encodable layouts: the PNG colour type each gives and the byte offsets of red, green,
// blue and alpha inside a pixel (-1: none; a grey pixel is its one byte).
struct FormatRow {
  PixelType type;
  const char* name;
  int colorType;
  int offset[4];
};

constexpr FormatRow kFormats[] = {
    {P::Gray8, "Gray8", 0, {0, 0, 0, -1}},      {P::Rgb888, "Rgb888", 2, {0, 1, 2, -1}},
    {P::Bgr888, "Bgr888", 2, {2, 1, 0, -1}},    {P::Rgba8888, "Rgba8888", 6, {0, 1, 2, 3}},
    {P::Bgra8888, "Bgra8888", 6, {2, 1, 0, 3}}, {P::Argb8888, "Argb8888", 6, {1, 2, 3, 0}},
    {P::Abgr8888, "Abgr8888", 6, {3, 2, 1, 0}},
};

ColorBufferPtr patterned(PixelType type, std::uint32_t width, std::uint32_t height) {
  ColorBufferPtr buffer(ColorBuffer::create(type, width, height));
  if (buffer)
    for (std::uint64_t i = 0; i < buffer->byteSize; ++i)
      buffer->pixels[i] = static_cast<unsigned char>(i * 37 + 11);
  return buffer;
}

// What the buffer's bytes mean, read through the row's offsets.
RgbaPicture expectedPicture(const ColorBuffer& buffer, const FormatRow& row) {
  RgbaPicture picture(buffer.width, buffer.height);
  for (std::uint32_t y = 0; y < buffer.height; ++y)
    for (std::uint32_t x = 0; x < buffer.width; ++x) {
      const unsigned char* p =
          buffer.pixels + (std::uint64_t{y} * buffer.width + x) * buffer.bytesPerPixel;
      picture.set(x, y,
                  Rgba{p[row.offset[0]], p[row.offset[1]], p[row.offset[2]],
                       row.offset[3] < 0 ? std::uint8_t{255} : p[row.offset[3]]});
    }
  return picture;
}

// The query, then a write into an array of exactly the queried length.
std::vector<unsigned char> encode(const ColorBuffer& buffer) {
  const std::uint64_t length = encodePng(&buffer, nullptr, 0);
  EXPECT_GT(length, 0u);
  std::vector<unsigned char> bytes(length);
  EXPECT_EQ(encodePng(&buffer, bytes.data(), length), length);
  return bytes;
}

DecodedPng decode(const std::vector<unsigned char>& bytes) {
  return test::decodePng(bytes.data(), bytes.size());
}

void expectCompletePng(const DecodedPng& png, std::uint32_t width, std::uint32_t height,
                       int colorType) {
  EXPECT_TRUE(png.decoded) << png.error;
  EXPECT_EQ(png.trailingBytes, 0u);
  EXPECT_EQ(png.warningCount, 0) << png.firstWarning;
  EXPECT_EQ(png.width, width);
  EXPECT_EQ(png.height, height);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colorType, colorType);
  EXPECT_EQ(png.interlace, 0);
  EXPECT_TRUE(png.hasSrgb);
  EXPECT_EQ(png.srgbIntent, 0) << "perceptual";
}

TEST(EncodePng, EveryEncodableLayoutDecodesToItsPixels) {
  for (const FormatRow& row : kFormats) {
    SCOPED_TRACE(row.name);
    ColorBufferPtr buffer = patterned(row.type, 7, 5);
    ASSERT_TRUE(buffer);
    const std::vector<unsigned char> original(buffer->pixels, buffer->pixels + buffer->byteSize);

    const std::vector<unsigned char> bytes = encode(*buffer);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_TRUE(std::equal(kSignature, kSignature + 8, bytes.begin()));
    const DecodedPng png = decode(bytes);
    expectCompletePng(png, 7, 5, row.colorType);
    EXPECT_TRUE(test::samePicture(expectedPicture(*buffer, row), png.picture));

    EXPECT_EQ(encode(*buffer), bytes) << "a second encoding gives the same bytes";
    EXPECT_TRUE(std::equal(original.begin(), original.end(), buffer->pixels))
        << "the buffer is not changed";
  }
}

TEST(EncodePng, SinglePixels) {
  struct Row {
    const char* what;
    PixelType type;
    std::vector<unsigned char> bytes;
    int colorType;
    Rgba decoded;
  } rows[] = {
      {"Bgr888 0 0 255 is red", P::Bgr888, {0, 0, 255}, 2, {255, 0, 0, 255}},
      {"Argb8888 128 255 0 0 is red, alpha 128",
       P::Argb8888,
       {128, 255, 0, 0},
       6,
       {255, 0, 0, 128}},
      {"Gray8 1 x 1", P::Gray8, {77}, 0, {77, 77, 77, 255}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ColorBufferPtr buffer(ColorBuffer::create(row.type, 1, 1));
    ASSERT_TRUE(buffer);
    std::memcpy(buffer->pixels, row.bytes.data(), row.bytes.size());
    const DecodedPng png = decode(encode(*buffer));
    expectCompletePng(png, 1, 1, row.colorType);
    EXPECT_TRUE(test::samePicture(RgbaPicture(1, 1, row.decoded), png.picture));
  }
}

// Every capacity gives the full length; what is stored is a leading part of the stream, the
// rest of the array and everything past the capacity untouched.
TEST(EncodePng, CapacitiesBelowAndAboveTheLength) {
  ColorBufferPtr buffer = patterned(P::Rgb888, 9, 4);
  ASSERT_TRUE(buffer);
  const std::vector<unsigned char> full = encode(*buffer);
  const std::uint64_t n = full.size();
  ASSERT_GT(n, 16u);
  constexpr unsigned char kFill = 0xA5;
  constexpr std::size_t kGuard = 32;
  for (std::uint64_t capacity :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{8}, n / 2, n - 1, n, n + 10}) {
    SCOPED_TRACE(capacity);
    std::vector<unsigned char> out(capacity + kGuard, kFill);
    EXPECT_EQ(encodePng(buffer.get(), out.data(), capacity), n);
    // The leading bytes match the stream; from the first that does not, all are untouched.
    const std::size_t limit = std::min(capacity, n);
    std::size_t stored = 0;
    while (stored < limit && out[stored] == full[stored])
      ++stored;
    EXPECT_TRUE(
        std::all_of(out.begin() + stored, out.end(), [](unsigned char c) { return c == kFill; }))
        << "a byte after the first " << stored << " was changed";
    const DecodedPng png = test::decodePng(out.data(), std::min(capacity, n));
    if (capacity >= n) {
      EXPECT_EQ(stored, n);
      EXPECT_TRUE(png.decoded) << png.error;
    } else {
      EXPECT_FALSE(png.decoded) << "a stream cut short is not a complete PNG";
    }
  }
}

// The pixels a buffer means, as the tests' decoder gives them.
RgbaPicture bufferPixels(const ColorBuffer& buffer) {
  const std::optional<test::RgbaBytes> bytes = test::rgbaOf(buffer);
  EXPECT_TRUE(bytes);
  RgbaPicture picture(buffer.width, buffer.height);
  if (bytes) picture.rgba = bytes->rgba;
  return picture;
}

// A picture like the converter's: white, with black runs scattered by a seeded generator.
ColorBufferPtr artLike(PixelType type, std::uint32_t width, std::uint32_t height,
                       std::uint32_t seed) {
  ColorBufferPtr buffer(ColorBuffer::create(type, width, height));
  if (!buffer) return buffer;
  std::memset(buffer->pixels, 0xFF, buffer->byteSize);
  std::mt19937 random(seed);
  const std::uint64_t runs = buffer->byteSize / 16 + 1;
  for (std::uint64_t i = 0; i < runs; ++i) {
    const std::uint64_t at = random() % buffer->byteSize;
    const std::uint64_t length = std::min<std::uint64_t>(random() % 12 + 1, buffer->byteSize - at);
    std::memset(buffer->pixels + at, 0, length);
  }
  return buffer;
}

// A copy of a buffer as another type or shape over the same bytes, or with one byte changed.
ColorBufferPtr sameBytes(const ColorBuffer& from, PixelType type, std::uint32_t width,
                         std::uint32_t height) {
  ColorBufferPtr buffer(ColorBuffer::create(type, width, height));
  EXPECT_TRUE(buffer);
  EXPECT_EQ(buffer->byteSize, from.byteSize);
  if (buffer) std::memcpy(buffer->pixels, from.pixels, std::min(buffer->byteSize, from.byteSize));
  return buffer;
}
ColorBufferPtr withByteChanged(const ColorBuffer& from, std::uint64_t index) {
  ColorBufferPtr buffer = sameBytes(from, from.type, from.width, from.height);
  buffer->pixels[index] ^= 0x01;
  return buffer;
}

// A write into an array of exactly the capacity: its result and the bytes it stored.
std::vector<unsigned char> written(const ColorBuffer& buffer, std::uint64_t capacity) {
  std::vector<unsigned char> out(capacity);
  EXPECT_EQ(encodePng(&buffer, out.data(), capacity), capacity);
  return out;
}

// A write gives the stream of what it is handed, whatever was asked before it: its pixels and
// the length a query of the same buffer gives.
TEST(EncodePng, EveryWriteIsTheStreamOfItsOwnInput) {
  ColorBufferPtr first = artLike(P::Rgb888, 24, 10, 1);  // 720 bytes
  ASSERT_TRUE(first);
  const std::uint64_t last = first->byteSize - 1;

  struct Row {
    std::string what;
    ColorBufferPtr written;  // handed to the write after the query of `first`
  };
  std::vector<Row> rows;
  rows.push_back({"the same buffer", sameBytes(*first, P::Rgb888, 24, 10)});
  for (std::uint64_t index : {std::uint64_t{0}, std::uint64_t{1}, last / 2, last - 1, last})
    rows.push_back({"byte " + std::to_string(index) + " changed", withByteChanged(*first, index)});
  rows.push_back({"Bgr888 over the same bytes", sameBytes(*first, P::Bgr888, 24, 10)});
  rows.push_back({"10 x 24 over the same bytes", sameBytes(*first, P::Rgb888, 10, 24)});
  rows.push_back({"48 x 5 over the same bytes", sameBytes(*first, P::Rgb888, 48, 5)});
  rows.push_back({"Gray8 72 x 10 over the same bytes", sameBytes(*first, P::Gray8, 72, 10)});
  rows.push_back({"Rgba8888 18 x 10 over the same bytes", sameBytes(*first, P::Rgba8888, 18, 10)});

  const std::uint64_t firstLength = encodePng(first.get(), nullptr, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(row.written);
    EXPECT_EQ(encodePng(first.get(), nullptr, 0), firstLength);
    const std::uint64_t length = encodePng(row.written.get(), nullptr, 0);
    const std::vector<unsigned char> stream = written(*row.written, length);
    const DecodedPng png = decode(stream);
    ASSERT_TRUE(png.decoded) << png.error;
    EXPECT_TRUE(test::samePicture(bufferPixels(*row.written), png.picture));
  }

  SCOPED_TRACE("the queried buffer changed in place before its write");
  ColorBufferPtr changing = sameBytes(*first, P::Rgb888, 24, 10);
  EXPECT_EQ(encodePng(changing.get(), nullptr, 0), firstLength);
  changing->pixels[last / 3] ^= 0x80;
  const std::vector<unsigned char> stream =
      written(*changing, encodePng(changing.get(), nullptr, 0));
  EXPECT_TRUE(test::samePicture(bufferPixels(*changing), decode(stream).picture));
}

// Queries and writes over pictures that grow, shrink and repeat, as an export goes: each write
// of the queried length gives the whole picture, the same bytes each time; a larger array holds
// the stream and nothing after it, a smaller one an incomplete stream.
TEST(EncodePng, QueriesThenWritesOverManyPictures) {
  const struct {
    std::uint32_t width, height;
  } sizes[] = {{1, 1}, {300, 40}, {7, 3}, {800, 120}, {800, 120}, {2, 900}, {33, 17}, {1, 2}};
  std::uint32_t seed = 10;
  for (const auto& size : sizes) {
    for (PixelType type : {P::Bgr888, P::Gray8}) {
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", type "
                                      << static_cast<int>(type) << ", seed " << seed);
      ColorBufferPtr buffer = artLike(type, size.width, size.height, seed++);
      ASSERT_TRUE(buffer);
      const std::uint64_t n = encodePng(buffer.get(), nullptr, 0);
      ASSERT_GT(n, 0u);
      const std::vector<unsigned char> expected = written(*buffer, n);
      const DecodedPng png = decode(expected);
      ASSERT_TRUE(png.decoded) << png.error;
      EXPECT_TRUE(test::samePicture(bufferPixels(*buffer), png.picture));
      EXPECT_EQ(written(*buffer, n), expected) << "a second write";

      std::vector<unsigned char> larger(n + 16, 0x5A);
      EXPECT_EQ(encodePng(buffer.get(), larger.data(), larger.size()), n);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), larger.begin()));
      EXPECT_TRUE(std::all_of(larger.begin() + static_cast<std::ptrdiff_t>(n), larger.end(),
                              [](unsigned char c) { return c == 0x5A; }));
      std::vector<unsigned char> smaller(n - 1, 0x5A);
      EXPECT_EQ(encodePng(buffer.get(), smaller.data(), smaller.size()), n);
      EXPECT_FALSE(test::decodePng(smaller.data(), smaller.size()).decoded);
    }
  }
}

// A picture given pixel by pixel: the byte of channel c of pixel (x, y).
using ByteAt = unsigned char (*)(std::uint32_t x, std::uint32_t y, unsigned c);

// A seeded, repeatable hash of a position, for scattered patterns.
std::uint32_t mix(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + seed) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 12);
}
unsigned char level(bool white) {
  return white ? 0xFF : 0x00;
}

struct PatternRow {
  const char* name;
  std::uint32_t width, height;
  ByteAt byteAt;
};

// Two-level pictures of many shapes (one row, one column, the first row, runs, dots, stripes),
// and pictures that are not two-level, wholly or in some rows.
const PatternRow kPatterns[] = {
    {"1 x 1 ink", 1, 1, [](std::uint32_t, std::uint32_t, unsigned) { return level(false); }},
    {"2 x 2 checker", 2, 2,
     [](std::uint32_t x, std::uint32_t y, unsigned) { return level((x + y) % 2 == 0); }},
    {"width 1", 1, 40, [](std::uint32_t, std::uint32_t y, unsigned) { return level(y % 3 != 0); }},
    {"height 1", 40, 1, [](std::uint32_t x, std::uint32_t, unsigned) { return level(x % 5 < 2); }},
    {"row 0 ink, the rest white", 70, 20,
     [](std::uint32_t, std::uint32_t y, unsigned) { return level(y != 0); }},
    {"row 0 white, the rest ink", 70, 20,
     [](std::uint32_t, std::uint32_t y, unsigned) { return level(y == 0); }},
    {"all ink", 65, 9, [](std::uint32_t, std::uint32_t, unsigned) { return level(false); }},
    {"all white", 65, 9, [](std::uint32_t, std::uint32_t, unsigned) { return level(true); }},
    {"horizontal stripes", 64, 30,
     [](std::uint32_t, std::uint32_t y, unsigned) { return level(y % 2 == 0); }},
    {"vertical stripes", 129, 12,
     [](std::uint32_t x, std::uint32_t, unsigned) { return level(x % 2 == 0); }},
    {"vertical stripes of three", 127, 12,
     [](std::uint32_t x, std::uint32_t, unsigned) { return level(x % 3 != 0); }},
    {"checkerboard", 63, 17,
     [](std::uint32_t x, std::uint32_t y, unsigned) { return level((x + y) % 2 == 0); }},
    {"diagonals", 100, 50,
     [](std::uint32_t x, std::uint32_t y, unsigned) { return level((x + y) % 7 != 0); }},
    {"ink at the ends of each row", 130, 6,
     [](std::uint32_t x, std::uint32_t y, unsigned) { return level(x != 0 && x != 129 - y); }},
    {"scattered dots", 200, 80,
     [](std::uint32_t x, std::uint32_t y, unsigned) { return level(mix(x, y, 1) % 9 != 0); }},
    {"dense noise", 77, 40,
     [](std::uint32_t x, std::uint32_t y, unsigned) { return level(mix(x, y, 2) % 2 == 0); }},
    {"text-like runs", 301, 64,
     [](std::uint32_t x, std::uint32_t y, unsigned) {
       return level(y % 16 >= 13 || mix(x / 3, y / 2, 3) % 5 != 0);
     }},
    {"blocks and their edges", 96, 48,
     [](std::uint32_t x, std::uint32_t y, unsigned) { return level((x / 8 + y / 6) % 3 != 0); }},
    {"a gradient", 50, 20,
     [](std::uint32_t x, std::uint32_t y, unsigned c) {
       return static_cast<unsigned char>(x * 7 + y * 3 + c * 40);
     }},
    {"one byte 0x01 in white", 90, 12,
     [](std::uint32_t x, std::uint32_t y, unsigned c) {
       return static_cast<unsigned char>(x == 44 && y == 5 && c == 0 ? 0x01 : 0xFF);
     }},
    {"one pixel of unequal bytes among dots", 90, 12,
     [](std::uint32_t x, std::uint32_t y, unsigned c) {
       if (x == 10 && y == 7) return level(c != 1);
       return level(mix(x, y, 4) % 6 != 0);
     }},
    {"dots with grey rows between", 120, 30,
     [](std::uint32_t x, std::uint32_t y, unsigned) {
       return y % 4 == 1 ? static_cast<unsigned char>(0x80) : level(mix(x, y, 5) % 7 != 0);
     }},
    {"random bytes", 33, 21,
     [](std::uint32_t x, std::uint32_t y, unsigned c) {
       return static_cast<unsigned char>(mix(x * 4 + c, y, 6));
     }},
};

ColorBufferPtr painted(PixelType type, const PatternRow& row) {
  ColorBufferPtr buffer(ColorBuffer::create(type, row.width, row.height));
  if (!buffer) return buffer;
  const auto channels = static_cast<unsigned>(buffer->bytesPerPixel);
  for (std::uint32_t y = 0; y < row.height; ++y)
    for (std::uint32_t x = 0; x < row.width; ++x)
      for (unsigned c = 0; c < channels; ++c)
        buffer->pixels[(std::uint64_t{y} * row.width + x) * channels + c] = row.byteAt(x, y, c);
  return buffer;
}

// One write into an array of pngStreamBound bytes, as the converter does it.
std::vector<unsigned char> encodedOnce(const ColorBuffer& buffer) {
  const std::uint64_t bound = pngStreamBound(buffer);
  std::vector<unsigned char> out(bound);
  const std::uint64_t length = encodePng(&buffer, out.data(), bound);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, bound);
  out.resize(std::min(length, bound));
  return out;
}

// For every pattern and every encodable layout the stream decodes to the buffer's pixels, both
// as one write into an array of pngStreamBound bytes and as a size query, and every row takes
// the filter of the least-sum choice over all five, as computed here on the stored bytes. The
// patterns together make it take each of the five somewhere.
TEST(EncodePng, EveryPatternDecodesWithTheLeastSumFilters) {
  bool taken[5] = {};
  for (const FormatRow& format : kFormats) {
    for (const PatternRow& pattern : kPatterns) {
      SCOPED_TRACE(testing::Message() << format.name << ", " << pattern.name);
      ColorBufferPtr buffer = painted(format.type, pattern);
      ASSERT_TRUE(buffer);
      const std::vector<unsigned char> stream = encodedOnce(*buffer);
      EXPECT_EQ(encodePng(buffer.get(), nullptr, 0), stream.size());
      const DecodedPng png = decode(stream);
      expectCompletePng(png, pattern.width, pattern.height, format.colorType);
      EXPECT_TRUE(test::samePicture(expectedPicture(*buffer, format), png.picture));
      // The rows as stored: the channels in PNG's order.
      const unsigned channels = format.colorType == 0 ? 1 : format.colorType == 2 ? 3 : 4;
      std::vector<unsigned char> stored;
      for (std::uint32_t y = 0; y < pattern.height; ++y)
        for (std::uint32_t x = 0; x < pattern.width; ++x) {
          const unsigned char* p =
              buffer->pixels + (std::uint64_t{y} * pattern.width + x) * buffer->bytesPerPixel;
          for (unsigned c = 0; c < channels; ++c)
            stored.push_back(p[format.offset[c]]);
        }
      const std::optional<std::vector<int>> filters = test::rowFilters(stream);
      ASSERT_TRUE(filters);
      const std::vector<int> expected = test::leastSumFilters(
          stored, std::size_t{pattern.width} * channels, channels, {0, 1, 2, 3, 4});
      EXPECT_EQ(*filters, expected);
      for (int filter : expected)
        taken[filter] = true;
    }
  }
  for (int filter = 0; filter < 5; ++filter)
    EXPECT_TRUE(taken[filter]) << "no row took filter " << filter;
}

// A generated corpus of two-level pictures of many sizes, like the converter's and unlike
// them, in the layouts the converter and its callers use.
TEST(EncodePng, AGeneratedCorpusDecodesToItsPixels) {
  std::mt19937 random(2024);
  for (int picture = 0; picture < 150; ++picture) {
    const std::uint32_t width = random() % 400 + 1;
    const std::uint32_t height = random() % 120 + 1;
    const std::uint32_t density = random() % 12 + 2;
    const PixelType type = picture % 3 == 0 ? P::Gray8 : picture % 3 == 1 ? P::Bgr888 : P::Rgba8888;
    SCOPED_TRACE(testing::Message() << "picture " << picture << ": " << width << " x " << height
                                    << ", type " << static_cast<int>(type));
    ColorBufferPtr buffer(ColorBuffer::create(type, width, height));
    ASSERT_TRUE(buffer);
    const auto channels = static_cast<unsigned>(buffer->bytesPerPixel);
    for (std::uint32_t y = 0; y < height; ++y) {
      bool white = true;  // runs of ink and of background along each row
      for (std::uint32_t x = 0; x < width; ++x) {
        if (random() % density == 0) white = !white;
        std::memset(buffer->pixels + (std::uint64_t{y} * width + x) * channels, level(white),
                    channels);
      }
    }
    const DecodedPng png = decode(encodedOnce(*buffer));
    ASSERT_TRUE(png.decoded) << png.error;
    EXPECT_TRUE(test::samePicture(bufferPixels(*buffer), png.picture));
  }
}

TEST(EncodePng, RefusedBuffersLeaveTheOutputAlone) {
  std::vector<unsigned char> out(64, 0x3C);
  const std::vector<unsigned char> before = out;
  EXPECT_EQ(encodePng(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(encodePng(nullptr, out.data(), out.size()), 0u);
  EXPECT_EQ(out, before);

  for (std::int32_t value = 1; value <= 28; ++value) {
    const auto type = static_cast<PixelType>(value);
    if (std::any_of(std::begin(kFormats), std::end(kFormats),
                    [&](const FormatRow& row) { return row.type == type; }))
      continue;
    SCOPED_TRACE(value);
    ColorBufferPtr buffer = patterned(type, 3, 2);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(encodePng(buffer.get(), nullptr, 0), 0u);
    EXPECT_EQ(encodePng(buffer.get(), out.data(), out.size()), 0u);
    EXPECT_EQ(out, before);
  }
}

// Rows and columns of more than kMaxPngSide pixels are refused: a size query gives 0 and a
// write gives the capacity back. A million-pixel line is still encoded.
TEST(EncodePng, SizeLimit) {
  struct Row {
    std::uint32_t width, height;
    bool encodes;
  } rows[] = {{1'000'001, 1, false}, {1, 1'000'001, false}, {1'000'000, 1, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    ColorBufferPtr buffer(ColorBuffer::create(P::Gray8, row.width, row.height));
    ASSERT_TRUE(buffer);
    std::memset(buffer->pixels, 0x80, buffer->byteSize);
    const std::uint64_t length = encodePng(buffer.get(), nullptr, 0);
    std::vector<unsigned char> out(100);
    if (row.encodes) {
      ASSERT_GT(length, 0u);
      out.resize(length);
      EXPECT_EQ(encodePng(buffer.get(), out.data(), length), length);
      const DecodedPng png = decode(out);
      expectCompletePng(png, row.width, row.height, 0);
      EXPECT_TRUE(
          test::samePicture(RgbaPicture(row.width, row.height, {128, 128, 128, 255}), png.picture));
    } else {
      EXPECT_EQ(length, 0u);
      bool outOfMemory = true;
      EXPECT_EQ(encodePng(buffer.get(), out.data(), 77, &outOfMemory), 77u);
      EXPECT_FALSE(outOfMemory) << "a limit, not a want of memory";
    }
  }
}

// Under an address space limit that leaves nothing to map, the rows of a large picture cannot
// be held: the write fails, and says it was for want of memory.
TEST(EncodePng, WantOfMemoryIsToldApart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized process cannot run under an address space limit";
#endif
  ColorBufferPtr buffer = patterned(P::Rgb888, 200000, 2);
  ASSERT_TRUE(buffer);
  std::vector<unsigned char> out(pngStreamBound(*buffer));
  bool outOfMemory = true;
  const std::uint64_t length = encodePng(buffer.get(), out.data(), out.size(), &outOfMemory);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, out.size());
  EXPECT_FALSE(outOfMemory);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The limit is what the process maps now: every new mapping fails.
    if (!test::limitAddressSpaceTo(0)) ::_exit(91);
    bool childOutOfMemory = false;
    const std::uint64_t failed = encodePng(buffer.get(), out.data(), out.size(), &childOutOfMemory);
    ::_exit(failed == out.size() && childOutOfMemory ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write fails for want of memory and says so";
}

}  // namespace
}  // namespace brimlet::image

#include "image/two_level_png.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/color_buffer.h"
#include "support/png_reader.h"
#include "support/reference_png.h"

namespace brimlet::image {
namespace {

using test::DecodedPng;
using test::Rgba;
using test::RgbaPicture;

// A picture of packed bit rows as the canvas keeps them, with a stride of spare bytes; the
// bits past each row's last pixel and the spare bytes are set, as nothing promises them clear.
struct Bits {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bytes;

  // The stride is the bytes a row needs plus three spare ones: a width of 13 needs 2 bytes, so its
  // stride is 5.
  Bits(std::uint32_t w, std::uint32_t h) : width(w), height(h), stride((w + 7) / 8 + 3) {
    bytes.assign(stride * h, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint8_t* row = bytes.data() + y * stride;
      // Only a width that is no multiple of 8 leaves unused bits in its last byte. For 13 pixels,
      // 0xFF >> 5 gives 0x07, setting the three bits after pixel 12; for 8 pixels, row[1] would
      // already be a spare byte.
      if (w % 8 != 0) row[w / 8] = static_cast<std::uint8_t>(0xFFu >> (w % 8));
      std::memset(row + (w + 7) / 8, 0xFF, 3);
    }
  }
  // The leftmost pixel is the highest bit of its byte: x = 10 is read from byte 1 after a shift of
  // 5.
  bool ink(std::uint32_t x, std::uint32_t y) const {
    return ((bytes[y * stride + x / 8] >> (7 - x % 8)) & 1u) != 0;
  }
  void setInk(std::uint32_t x, std::uint32_t y) {
    bytes[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
  }
  // The view points into bytes, so this picture must outlive it and bytes must not be resized
  // meanwhile.
  BitRows rows() const { return {bytes.data(), stride, width, height}; }
};

// Paper with runs of ink scattered by a seeded generator, some rows repeating the one above,
// some all ink: the rows of drawn text and the cases the filter choice meets.
Bits artLike(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Bits bits(width, height);
  // The standard fixes the sequence mt19937 yields for a seed, and plain remainders are taken
  // instead of a library distribution, whose results may differ between implementations. The same
  // arguments therefore give the same picture everywhere.
  std::mt19937 random(seed);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Kind 0 copies the row above, 1 is all ink, 2 stays blank paper, and 3 to 7 scatter ink over
    // about a fifth of the pixels. The first row has nothing above it, so kind 0 falls through to
    // scattered ink there.
    const unsigned kind = random() % 8;
    for (std::uint32_t x = 0; x < width; ++x) {
      bool ink = false;
      if (kind == 0 && y > 0) {
        ink = bits.ink(x, y - 1);
      } else if (kind == 1) {
        ink = true;
      } else if (kind != 2) {
        ink = random() % 5 == 0;
      }
      if (ink) bits.setInk(x, y);
    }
  }
  return bits;
}

// What the picture should decode to in the form: the pixel at (x / N, y / N) in the form's
// colours.
RgbaPicture expectedPicture(const Bits& bits, const OutputForm& form) {
  // Integer division maps each n by n block of the output to one source bit: at scale 3, output
  // pixel (7, 4) comes from bit (2, 1).
  const std::uint32_t n = form.scale;
  RgbaPicture picture(bits.width * n, bits.height * n);
  const Rgba ink{form.ink.red, form.ink.green, form.ink.blue, 255};
  // Transparent paper keeps its own red, green and blue under alpha 0, and those levels go into
  // the reference writer's buffer too.
  const Rgba paper{form.paper.red, form.paper.green, form.paper.blue,
                   static_cast<std::uint8_t>(form.transparent ? 0 : 255)};
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x)
      picture.set(x, y, bits.ink(x / n, y / n) ? ink : paper);
  return picture;
}

// The expected picture's pixels as truecolour rows store them, row after row: RGB, or RGBA with
// alpha.
std::vector<unsigned char> storedBytes(const RgbaPicture& picture, bool alpha) {
  std::vector<unsigned char> bytes;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const Rgba p = picture.at(x, y);
      bytes.insert(bytes.end(), {p.r, p.g, p.b});
      if (alpha) bytes.push_back(p.a);
    }
  return bytes;
}

struct FormRow {
  const char* name;
  OutputForm form;
};

const FormRow kForms[] = {
    {"default", {}},
    {"black on white at 2", {.scale = 2}},
    {"colours", {.ink = {200, 30, 60}, .paper = {10, 250, 128}}},
    {"colours at 3", {.ink = {200, 30, 60}, .paper = {10, 250, 128}, .scale = 3}},
    {"white on black", {.ink = {255, 255, 255}, .paper = {0, 0, 0}}},
    {"levels around 128", {.ink = {127, 128, 129}, .paper = {128, 0, 255}}},
    {"levels one apart", {.ink = {1, 2, 3}, .paper = {0, 3, 2}}},
    {"ink as the paper", {.ink = {9, 9, 9}, .paper = {9, 9, 9}}},
    {"transparent", {.transparent = true}},
    {"transparent colours at 5",
     {.ink = {0, 0, 255}, .paper = {255, 255, 0}, .transparent = true, .scale = 5}},
    {"black on white at 16", {.scale = 16}},
    {"smallest", {.smallest = true}},
    {"smallest transparent colours at 3",
     {.ink = {9, 8, 7},
      .paper = {200, 100, 50},
      .transparent = true,
      .scale = 3,
      .smallest = true}},
    {"mono", {.mono = true}},
    {"mono at 2", {.mono = true, .scale = 2}},
    {"mono colours at 3",
     {.mono = true, .ink = {200, 30, 60}, .paper = {10, 250, 128}, .scale = 3}},
    {"mono transparent", {.mono = true, .transparent = true}},
    {"mono transparent at 7", {.mono = true, .transparent = true, .scale = 7}},
    {"mono at 16", {.mono = true, .scale = 16}},
    {"mono smallest at 2", {.mono = true, .scale = 2, .smallest = true}},
};

struct Size {
  std::uint32_t width, height;
};
const Size kSizes[] = {{1, 1}, {1, 9},  {9, 1},  {2, 2},    {7, 5},
                       {8, 3}, {64, 3}, {65, 4}, {130, 17}, {203, 40}};

std::string sizeName(Size size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// Every form at every size: a complete PNG of the form's colour type that libpng decodes to the
// scaled, recoloured pixels, the same bytes each time.
TEST(EncodeTwoLevelPng, EveryFormDecodesToItsPixels) {
  for (const FormRow& row : kForms) {
    for (const Size size : kSizes) {
      if (row.form.scale > 5 && size.width * size.height > 100) continue;  // kept small
      SCOPED_TRACE(std::string(row.name) + ", " + sizeName(size));
      const Bits bits = artLike(size.width, size.height, size.width * 31 + size.height);
      const std::vector<unsigned char> stream = encodeTwoLevelPng(bits.rows(), row.form).bytes;
      const DecodedPng png = test::decodePng(stream.data(), stream.size());
      ASSERT_TRUE(png.decoded) << png.error;
      EXPECT_EQ(png.warningCount, 0) << png.firstWarning;
      EXPECT_EQ(png.trailingBytes, 0u);
      EXPECT_EQ(png.colorType, row.form.mono ? 3 : row.form.transparent ? 6 : 2);
      EXPECT_EQ(png.bitDepth, row.form.mono ? 1 : 8);
      EXPECT_EQ(png.interlace, 0);
      EXPECT_TRUE(png.hasSrgb);
      EXPECT_EQ(png.srgbIntent, 0) << "perceptual";
      EXPECT_TRUE(test::samePicture(expectedPicture(bits, row.form), png.picture));
      EXPECT_EQ(encodeTwoLevelPng(bits.rows(), row.form).bytes, stream) << "the same bytes again";
    }
  }
}

// How each form filters its rows: a palette's rows unfiltered; truecolour rows by the least-sum
// choice, the same as it makes on the stored bytes, computed here from them (never average,
// which on two levels never costs less than sub); with the smallest form, truecolour rows
// unfiltered except a row that repeats the one above, which is up. Across the table the choice
// takes none, sub, up and Paeth, so that each is decoded above.
TEST(EncodeTwoLevelPng, EachFormFiltersItsRowsItsOwnWay) {
  bool taken[5] = {};
  for (const FormRow& row : kForms) {
    for (const Size size : kSizes) {
      if (row.form.scale > 5 && size.width * size.height > 100) continue;
      SCOPED_TRACE(std::string(row.name) + ", " + sizeName(size));
      const Bits bits = artLike(size.width, size.height, size.width * 31 + size.height);
      const std::optional<std::vector<int>> filters =
          test::rowFilters(encodeTwoLevelPng(bits.rows(), row.form).bytes);
      ASSERT_TRUE(filters);
      const std::uint32_t height = size.height * row.form.scale;
      std::vector<int> expected(height, 0);
      const RgbaPicture pixels = expectedPicture(bits, row.form);
      const unsigned channels = row.form.transparent ? 4 : 3;
      const std::vector<unsigned char> stored = storedBytes(pixels, row.form.transparent);
      const std::size_t rowBytes = std::size_t{pixels.width} * channels;
      if (row.form.mono) {
        // unfiltered
      } else if (row.form.smallest) {
        for (std::uint32_t y = 1; y < height; ++y)
          if (std::equal(stored.begin() + y * rowBytes, stored.begin() + (y + 1) * rowBytes,
                         stored.begin() + (y - 1) * rowBytes))
            expected[y] = 2;
      } else {
        expected = test::leastSumFilters(stored, rowBytes, channels, {0, 1, 2, 4});
        for (int filter : expected)
          taken[filter] = true;
      }
      EXPECT_EQ(*filters, expected);
    }
  }
  for (int filter : {0, 1, 2, 4})
    EXPECT_TRUE(taken[filter]) << "no truecolour row took filter " << filter;
}

// The bits past each row's last pixel and the bytes past it in the stride change nothing.
TEST(EncodeTwoLevelPng, BitsPastTheRowAreIgnored) {
  for (const OutputForm form : {OutputForm{.mono = true, .scale = 3}, OutputForm{.scale = 3}}) {
    SCOPED_TRACE(form.mono ? "mono" : "truecolour");
    const Bits set = artLike(13, 6, 5);
    Bits clear = set;
    for (std::uint32_t y = 0; y < clear.height; ++y) {
      std::uint8_t* row = clear.bytes.data() + y * clear.stride;
      row[1] &= 0xF8;  // pixels 8 to 12 stay
      std::memset(row + 2, 0, clear.stride - 2);
    }
    EXPECT_EQ(encodeTwoLevelPng(set.rows(), form).bytes,
              encodeTwoLevelPng(clear.rows(), form).bytes);
  }
}

// The chunks before the image data, byte for byte, lengths and CRCs included.
std::vector<unsigned char> headerChunks(const std::vector<unsigned char>& stream) {
  std::vector<unsigned char> chunks;
  // Chunks start after the 8-byte signature. Each takes 12 bytes besides its data: length, type
  // and CRC. With a data length of 13, the first chunk ends at 33, where the next begins.
  for (std::size_t at = 8; at + 12 <= stream.size();) {
    const std::uint32_t length = (std::uint32_t{stream[at]} << 24) |
                                 (std::uint32_t{stream[at + 1]} << 16) |
                                 (std::uint32_t{stream[at + 2]} << 8) | stream[at + 3];
    // The loop condition guarantees at + 12 fits in the stream, so the subtraction cannot wrap. A
    // length running past the end stops the walk before the insert could read beyond the vector.
    if (std::memcmp(stream.data() + at + 4, "IDAT", 4) == 0 || length > stream.size() - at - 12)
      break;
    chunks.insert(chunks.end(), stream.begin() + at, stream.begin() + at + 12 + length);
    at += 12 + length;
  }
  return chunks;
}

TEST(EncodeTwoLevelPng, HeaderChunksOfASmallPicture) {
  Bits bits(3, 2);  // ink at (0, 0), (2, 0) and (1, 1)
  bits.setInk(0, 0);
  bits.setInk(2, 0);
  bits.setInk(1, 1);
  const std::vector<unsigned char> ihdrMono6x4 = {
      0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x06, 0x00,
      0x00, 0x00, 0x04, 0x01, 0x03, 0x00, 0x00, 0x00, 0x97, 0xCA, 0xDC, 0x00};
  const std::vector<unsigned char> ihdrRgba6x4 = {
      0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x06, 0x00,
      0x00, 0x00, 0x04, 0x08, 0x06, 0x00, 0x00, 0x00, 0xAD, 0x04, 0x4E, 0x43};
  const std::vector<unsigned char> ihdrRgb3x2 = {
      0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00,
      0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12, 0x16, 0xF1, 0x4D};
  const std::vector<unsigned char> srgb = {0x00, 0x00, 0x00, 0x01, 0x73, 0x52, 0x47,
                                           0x42, 0x00, 0xAE, 0xCE, 0x1C, 0xE9};
  // Paper #405060, then ink #102030.
  const std::vector<unsigned char> plte = {0x00, 0x00, 0x00, 0x06, 0x50, 0x4C, 0x54, 0x45, 0x40,
                                           0x50, 0x60, 0x10, 0x20, 0x30, 0x06, 0x71, 0x3C, 0x15};
  const std::vector<unsigned char> trnsPaper = {0x00, 0x00, 0x00, 0x01, 0x74, 0x52, 0x4E,
                                                0x53, 0x00, 0x40, 0xE6, 0xD8, 0x66};
  auto join = [](std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> all;
    for (const auto& part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Rgb ink{0x10, 0x20, 0x30}, paper{0x40, 0x50, 0x60};
  struct Row {
    const char* name;
    OutputForm form;
    std::vector<unsigned char> chunks;
  };
  const std::vector<Row> rows = {
      {"mono, transparent, at 2",
       {.mono = true, .ink = ink, .paper = paper, .transparent = true, .scale = 2},
       join({ihdrMono6x4, srgb, plte, trnsPaper})},
      {"mono at 2",
       {.mono = true, .ink = ink, .paper = paper, .scale = 2},
       join({ihdrMono6x4, srgb, plte})},
      {"transparent at 2",
       {.ink = ink, .paper = paper, .transparent = true, .scale = 2},
       join({ihdrRgba6x4, srgb})},
      {"colours", {.ink = ink, .paper = paper}, join({ihdrRgb3x2, srgb})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(headerChunks(encodeTwoLevelPng(bits.rows(), row.form).bytes), row.chunks);
  }
}

TEST(EncodeTwoLevelPng, WhatCannotBeEncodedGivesNoStream) {
  const Bits small = artLike(4, 4, 1);
  const Bits wide(62501, 1);
  const Bits tall(1, 62501);
  struct Row {
    const char* name;
    BitRows rows;
    OutputForm form;
  };
  const std::vector<Row> rows = {
      {"scale 0", small.rows(), {.scale = 0}},
      {"scale 17", small.rows(), {.mono = true, .scale = 17}},
      {"no rows", {nullptr, 1, 4, 4}, {.mono = true}},
      {"no width", {small.bytes.data(), small.stride, 0, 4}, {.mono = true}},
      {"no height", {small.bytes.data(), small.stride, 4, 0}, {.scale = 2}},
      {"a stride shorter than a row", {small.bytes.data(), 0, 9, 2}, {.mono = true}},
      {"wider than kMaxPngSide once scaled", wide.rows(), {.mono = true, .scale = 16}},
      {"taller than kMaxPngSide once scaled", tall.rows(), {.scale = 16}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TwoLevelStream stream = encodeTwoLevelPng(row.rows, row.form);
    EXPECT_TRUE(stream.bytes.empty());
    EXPECT_FALSE(stream.outOfMemory);
  }
  // One pixel fewer a side is written.
  const Bits widest(62500, 1);
  const std::vector<unsigned char> stream =
      encodeTwoLevelPng(widest.rows(), {.mono = true, .scale = 16}).bytes;
  const DecodedPng png = test::decodePng(stream.data(), stream.size());
  EXPECT_TRUE(png.decoded) << png.error;
  EXPECT_EQ(png.width, kMaxPngSide);
  EXPECT_EQ(png.height, 16u);
}

// At any libdeflate level the same pixels, in fewer bytes at the highest than at the lowest; a
// level outside 1 to 12 gives no stream.
TEST(EncodeTwoLevelPngAtLevel, EveryLevelKeepsThePixels) {
  const Bits bits = artLike(203, 40, 5);
  const FormRow forms[] = {{"default", {}}, {"mono", {.mono = true}}};
  for (const FormRow& row : forms) {
    SCOPED_TRACE(row.name);
    std::vector<std::size_t> sizes;
    for (const int level : {1, 6, 12}) {
      const std::vector<unsigned char> stream =
          encodeTwoLevelPngAtLevel(bits.rows(), row.form, level).bytes;
      const DecodedPng png = test::decodePng(stream.data(), stream.size());
      ASSERT_TRUE(png.decoded) << level << ": " << png.error;
      EXPECT_TRUE(test::samePicture(expectedPicture(bits, row.form), png.picture)) << level;
      sizes.push_back(stream.size());
    }
    EXPECT_LT(sizes.back(), sizes.front());
    for (const int level : {0, 13})
      EXPECT_TRUE(encodeTwoLevelPngAtLevel(bits.rows(), row.form, level).bytes.empty()) << level;
  }
}

// What a caller counts against its memory for a picture: the filtered rows held whole, or for a
// scaled picture too large to hold whole only a few rows and zlib's state.
TEST(TwoLevelEncodingBytes, TheRowsHeldWholeOrOneAtATime) {
  const std::uint64_t mib = std::uint64_t{1} << 20;
  struct Row {
    const char* name;
    std::uint32_t width, height;
    OutputForm form;
    std::uint64_t atLeast, atMost;
  };
  const Row rows[] = {
      {"default", 800, 1000, {}, 3 * 800 * 1000 + 1000, 3 * 800 * 1000 + 1000 + 2 * mib},
      {"mono", 800, 1000, {.mono = true}, 101 * 1000, 101 * 1000 + 2 * mib},
      {"transparent at 2",
       800,
       1000,
       {.transparent = true, .scale = 2},
       (4 * 1600 + 1) * 2000,
       (4 * 1600 + 1) * 2000 + 2 * mib},
      {"smallest", 800, 1000, {.smallest = true}, 3 * 800 * 1000 + 1000, 3 * 800 * 1000 + 20 * mib},
      // 3 × 16,000 × 16,000 bytes of rows at 16: past kMostWholeScaledBytes.
      {"scaled past what is held whole", 1000, 1000, {.scale = 16}, 16000 / 8, mib},
      // Unscaled rows are held whole, however many.
      {"unscaled past it",
       40000,
       4000,
       {.transparent = true},
       (4 * 40000 + 1) * 4000,
       (4 * 40000 + 1) * 4000 + 2 * mib},
      {"a scale it does not take", 10, 10, {.scale = 17}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint64_t bytes = twoLevelEncodingBytes(row.width, row.height, row.form);
    EXPECT_GE(bytes, row.atLeast);
    EXPECT_LE(bytes, row.atMost);
  }
}

}  // namespace
}  // namespace brimlet::image

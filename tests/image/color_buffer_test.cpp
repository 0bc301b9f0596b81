/*
 * Checks ColorBuffer from allocation through pixel access to cloning and conversion, against
 * tables that state each layout separately from the class. The helpers put raw bytes into a buffer
 * or take them out without going through setPixel and getPixel, so a mistake made alike in both
 * still shows. Refusals are part of the contract checked here: create and convert give null, and
 * getPixel and setPixel give false with the outputs and the bytes left as they were.
 * Floating-point results are compared exactly, so a change in rounding or in the order of
 * arithmetic can fail these tests.
 */
#include "image/color_buffer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brimlet::image {
namespace {

using P = PixelType;

// One row per pixel type, walked by the size, index and clone tests. A type missing from kTypes
// would escape all three without any failure.
struct TypeRow {
  PixelType type;
  const char* name;
  // 64 bits wide so that kMax64 / row.bytes in the index test is worked out at the width of a
  // pixel index.
  std::uint64_t bytes;
};

// Every type with its size in bytes per pixel.
constexpr TypeRow kTypes[] = {
    {P::Gray8, "Gray8", 1},
    {P::Gray16, "Gray16", 2},
    {P::Xrgb1555, "Xrgb1555", 2},
    {P::Xbgr1555, "Xbgr1555", 2},
    {P::Rgb565, "Rgb565", 2},
    {P::Bgr565, "Bgr565", 2},
    {P::Rgba5551, "Rgba5551", 2},
    {P::Bgra5551, "Bgra5551", 2},
    {P::Argb1555, "Argb1555", 2},
    {P::Abgr1555, "Abgr1555", 2},
    {P::Rgbx4444, "Rgbx4444", 2},
    {P::Bgrx4444, "Bgrx4444", 2},
    {P::Abgr4444Alias, "Abgr4444Alias", 2},
    {P::Bgra4444, "Bgra4444", 2},
    {P::Argb4444, "Argb4444", 2},
    {P::Abgr4444, "Abgr4444", 2},
    {P::Rgb888, "Rgb888", 3},
    {P::Bgr888, "Bgr888", 3},
    {P::Rgba8888, "Rgba8888", 4},
    {P::Bgra8888, "Bgra8888", 4},
    {P::Argb8888, "Argb8888", 4},
    {P::Abgr8888, "Abgr8888", 4},
    {P::RgbFloat, "RgbFloat", 12},
    {P::RgbaFloat, "RgbaFloat", 16},
    {P::ArgbFloat, "ArgbFloat", 16},
    {P::RgbDouble, "RgbDouble", 24},
    {P::RgbaDouble, "RgbaDouble", 32},
    {P::ArgbDouble, "ArgbDouble", 32},
};

// The integer layouts as masks of the little-endian pixel word: red, green, blue, alpha and
// the spare bits.
struct PackedRow {
  PixelType type;
  const char* name;
  // Indexed 0 to 3 as red, green, blue, alpha. A zero mask means the type has no such channel, and
  // the tests then expect reads to leave that output alone.
  std::uint32_t mask[4];
  // Bits that belong to no channel. setPixel must preserve them and getPixel must ignore them.
  std::uint32_t spare;
};

// Within a row the masks and the spare bits together fill the pixel: for Xrgb1555, 0x7C00 | 0x03E0
// | 0x001F | 0x8000 is 0xFFFF. Each mask must be one unbroken run of bits, because the round-trip
// test derives a shift and a maximum from it.
constexpr PackedRow kPacked[] = {
    {P::Xrgb1555, "Xrgb1555", {0x7C00, 0x03E0, 0x001F, 0}, 0x8000},
    {P::Xbgr1555, "Xbgr1555", {0x001F, 0x03E0, 0x7C00, 0}, 0x8000},
    {P::Rgb565, "Rgb565", {0x001F, 0x07E0, 0xF800, 0}, 0},
    {P::Bgr565, "Bgr565", {0xF800, 0x07E0, 0x001F, 0}, 0},
    {P::Rgba5551, "Rgba5551", {0x001F, 0x03E0, 0x7C00, 0x8000}, 0},
    {P::Bgra5551, "Bgra5551", {0x7C00, 0x03E0, 0x001F, 0x8000}, 0},
    {P::Argb1555, "Argb1555", {0x003E, 0x07C0, 0xF800, 0x0001}, 0},
    {P::Abgr1555, "Abgr1555", {0xF800, 0x07C0, 0x003E, 0x0001}, 0},
    {P::Rgbx4444, "Rgbx4444", {0x000F, 0x00F0, 0x0F00, 0}, 0xF000},
    {P::Bgrx4444, "Bgrx4444", {0x0F00, 0x00F0, 0x000F, 0}, 0xF000},
    {P::Abgr4444Alias, "Abgr4444Alias", {0xF000, 0x0F00, 0x00F0, 0x000F}, 0},
    {P::Bgra4444, "Bgra4444", {0x0F00, 0x00F0, 0x000F, 0xF000}, 0},
    {P::Argb4444, "Argb4444", {0x00F0, 0x0F00, 0xF000, 0x000F}, 0},
    {P::Abgr4444, "Abgr4444", {0xF000, 0x0F00, 0x00F0, 0x000F}, 0},
    {P::Rgb888, "Rgb888", {0x0000FF, 0x00FF00, 0xFF0000, 0}, 0},
    {P::Bgr888, "Bgr888", {0xFF0000, 0x00FF00, 0x0000FF, 0}, 0},
    {P::Rgba8888, "Rgba8888", {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, 0},
    {P::Bgra8888, "Bgra8888", {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 0},
    {P::Argb8888, "Argb8888", {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}, 0},
    {P::Abgr8888, "Abgr8888", {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}, 0},
};

// Exactly representable in binary, so EXPECT_EQ can tell an output that getPixel skipped from one
// it wrote.
constexpr double kUntouched = -7.25;  // a value no read can produce

// The returned pointer owns the buffer and is empty when create refuses, so callers assert it
// before using it.
ColorBufferPtr make(PixelType type, std::uint32_t width = 1, std::uint32_t height = 1) {
  return ColorBufferPtr(ColorBuffer::create(type, width, height));
}

// Joins the bytes of one pixel with the lowest address as the low byte, whatever the host's byte
// order: {0x1F, 0x80} gives 0x801F. It suits pixels of at most four bytes, as a larger one would
// shift a 32-bit value by 32 or more. The index counts pixels and is not checked.
std::uint32_t word(const ColorBuffer& buffer, std::uint64_t index = 0) {
  std::uint32_t value = 0;
  for (std::uint64_t i = 0; i < buffer.bytesPerPixel; ++i)
    value |= std::uint32_t{buffer.pixels[index * buffer.bytesPerPixel + i]} << (8 * i);
  return value;
}

// The inverse of word(), with the same limits. It bypasses setPixel, so a test can set spare bits
// or field values directly; bits of the value above the pixel's size are dropped.
void setWord(ColorBuffer& buffer, std::uint32_t value, std::uint64_t index = 0) {
  for (std::uint64_t i = 0; i < buffer.bytesPerPixel; ++i)
    buffer.pixels[index * buffer.bytesPerPixel + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Returns a copy, so a snapshot taken before an operation stays valid for comparison after the
// buffer changes.
std::vector<unsigned char> bytesOf(const ColorBuffer& buffer) {
  return std::vector<unsigned char>(buffer.pixels, buffer.pixels + buffer.byteSize);
}

// Since 37 is odd, the low byte of i * 37 + seed takes all 256 values before it repeats.
// Neighbouring bytes therefore differ (11, 48, 85 and so on), which makes a swapped or shifted
// byte visible.
void fillPattern(ColorBuffer& buffer, unsigned seed = 11) {
  for (std::uint64_t i = 0; i < buffer.byteSize; ++i)
    buffer.pixels[i] = static_cast<unsigned char>(i * 37 + seed);
}

// The outputs start as kUntouched, so a channel that getPixel does not write can be recognised
// afterwards.
struct Channels {
  double r = kUntouched, g = kUntouched, b = kUntouched, a = kUntouched;
};

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. After
// a failed read the caller still gets the channels, holding whatever getPixel left in them.
Channels read(const ColorBuffer& buffer, std::uint64_t index = 0) {
  Channels c;
  EXPECT_TRUE(buffer.getPixel(index, &c.r, &c.g, &c.b, &c.a));
  return c;
}

TEST(ColorBufferCreate, SizesOfEveryType) {
  for (const TypeRow& row : kTypes) {
    SCOPED_TRACE(row.name);
    ColorBufferPtr buffer = make(row.type, 2, 3);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->type, row.type);
    EXPECT_EQ(buffer->width, 2u);
    EXPECT_EQ(buffer->height, 3u);
    EXPECT_EQ(buffer->bytesPerPixel, row.bytes);
    // 2 x 3 pixels with no padding between rows: Rgb888 takes exactly 18 bytes.
    EXPECT_EQ(buffer->byteSize, row.bytes * 6);
    ASSERT_NE(buffer->pixels, nullptr);
    std::memset(buffer->pixels, 0x5A, buffer->byteSize);  // the whole array is writable

    // One zero dimension is enough for a refusal; there is no such thing as an empty buffer. The
    // first element spells out std::pair so that the other braces can be deduced from it.
    for (auto [width, height] : {std::pair{0u, 5u}, {5u, 0u}, {0u, 0u}})
      EXPECT_EQ(ColorBuffer::create(row.type, width, height), nullptr) << width << " x " << height;
  }
  ColorBufferPtr one = make(P::ArgbDouble);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->byteSize, 32u);
  EXPECT_EQ(one->bytesPerPixel, 32u);
}

TEST(ColorBufferCreate, RefusesInvalidTypesAndOversizedArrays) {
  // The types are numbered 1 to 28, so 0 and 29 are the nearest values outside the range on either
  // side.
  for (std::int32_t value : {0, 29, -1, 1000, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(ColorBuffer::create(static_cast<PixelType>(value), 2, 2), nullptr) << value;
    // An invalid type together with zero dimensions must also end in a plain null.
    EXPECT_EQ(ColorBuffer::create(static_cast<PixelType>(value), 0, 0), nullptr) << value;
  }
  // More than 4,294,967,295 bytes; none of these may allocate or wrap around.
  constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  // Each row catches a size computed too narrowly. Cut to 32 bits, 65536 x 65536 becomes 0 bytes,
  // and 3 x 0x55555556 becomes 2, which would look like a small, acceptable request.
  struct {
    PixelType type;
    std::uint32_t width, height;
  } oversized[] = {
      {P::Gray8, 65536, 65536},  // exactly 2^32
      {P::Gray8, kMax32, 2},
      {P::Rgb888, 0x55555556, 1},    // 3 × that is 2^32 + 2
      {P::ArgbDouble, 1u << 27, 1},  // 32 × 2^27 = 2^32
      {P::ArgbDouble, 1u << 16, 1u << 16},
      {P::ArgbDouble, kMax32, kMax32},  // the product would wrap in 64 bits
      {P::RgbFloat, kMax32, kMax32},
  };
  for (const auto& row : oversized)
    EXPECT_EQ(ColorBuffer::create(row.type, row.width, row.height), nullptr)
        << static_cast<int>(row.type) << ": " << row.width << " x " << row.height;
}

TEST(ColorBufferLayout, EveryFieldAtItsBits) {
  for (const PackedRow& row : kPacked) {
    SCOPED_TRACE(row.name);
    ColorBufferPtr buffer = make(row.type);
    ASSERT_TRUE(buffer);
    // Computed in 64 bits because a four-byte pixel needs a shift by 32, which is undefined on a
    // 32-bit value. Two bytes give 0xFFFF.
    const std::uint32_t all =
        static_cast<std::uint32_t>((std::uint64_t{1} << (8 * buffer->bytesPerPixel)) - 1);
    // Checks the table row itself first, since the expectations below take any bit outside the
    // masks to be spare.
    ASSERT_EQ(row.mask[0] | row.mask[1] | row.mask[2] | row.mask[3] | row.spare, all);

    // Writing one channel full sets exactly its bits.
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE(c);
      // For a type without alpha the round with c == 3 still runs: its mask is 0, so a full alpha
      // must leave the word at 0.
      double in[4] = {0.0, 0.0, 0.0, 0.0};
      in[c] = 1.0;
      setWord(*buffer, 0);
      ASSERT_TRUE(buffer->setPixel(0, in[0], in[1], in[2], in[3]));
      EXPECT_EQ(word(*buffer), row.mask[c]);

      // Reading that field alone, with the spare bits set, gives that channel only.
      setWord(*buffer, row.mask[c] | row.spare);
      // The spare bits are set on purpose: a read that failed to mask them out would disturb a
      // neighbouring channel. With Xrgb1555 the red round reads the word 0xFC00 and must give red
      // 1.0, green and blue 0.0.
      Channels got = read(*buffer);
      EXPECT_EQ(got.r, c == 0 ? 1.0 : 0.0);
      EXPECT_EQ(got.g, c == 1 ? 1.0 : 0.0);
      EXPECT_EQ(got.b, c == 2 ? 1.0 : 0.0);
      if (row.mask[3] != 0)
        EXPECT_EQ(got.a, c == 3 ? 1.0 : 0.0);
      else
        EXPECT_EQ(got.a, kUntouched) << "a type without alpha leaves it alone";
    }
    // Spare bits keep what they held; every other bit is overwritten.
    setWord(*buffer, all);
    ASSERT_TRUE(buffer->setPixel(0, 0.0, 0.0, 0.0, 0.0));
    // Starting from all ones shows that cleared fields really are cleared; the second half starts
    // from zero to show that spare bits are not set either. For Rgbx4444 the two results are
    // 0xF000 and 0x0FFF.
    EXPECT_EQ(word(*buffer), row.spare);
    setWord(*buffer, 0);
    ASSERT_TRUE(buffer->setPixel(0, 1.0, 1.0, 1.0, 1.0));
    EXPECT_EQ(word(*buffer), all & ~row.spare);
  }
}

TEST(ColorBufferLayout, EveryFieldValueRoundTrips) {
  for (const PackedRow& row : kPacked) {
    SCOPED_TRACE(row.name);
    ColorBufferPtr buffer = make(row.type);
    ASSERT_TRUE(buffer);
    for (int c = 0; c < 4; ++c) {
      if (row.mask[c] == 0) continue;
      SCOPED_TRACE(c);
      // The trailing zeros give the field's position, and the shifted mask its largest value:
      // green of Rgb565, 0x07E0, gives shift 5 and maximum 63.
      const int shift = std::countr_zero(row.mask[c]);
      const std::uint32_t max = row.mask[c] >> shift;
      for (std::uint32_t k = 0; k <= max; ++k) {
        // setPixel truncates value × max, so this round trip also relies on (k / max) × max not
        // falling below k in double arithmetic. The loop covers every k for each field width in
        // the table.
        const double value = static_cast<double>(k) / max;
        double in[4] = {0.0, 0.0, 0.0, 0.0};
        in[c] = value;
        setWord(*buffer, row.spare);
        ASSERT_TRUE(buffer->setPixel(0, in[0], in[1], in[2], in[3]));
        ASSERT_EQ(word(*buffer), row.spare | (k << shift)) << "k = " << k;
        Channels got = read(*buffer);
        const double out[4] = {got.r, got.g, got.b, got.a};
        ASSERT_EQ(out[c], value) << "k = " << k;
        // Absent channels are skipped because they still hold kUntouched rather than 0.0.
        for (int other = 0; other < 4; ++other)
          if (other != c && row.mask[other] != 0) {
            ASSERT_EQ(out[other], 0.0);
          }
      }
    }
  }
}

// The two enumerators differ as values, so only the stored bytes are compared. Each channel is set
// alone first, to expose a swap, and then two mixed colours cover values between the extremes.
TEST(ColorBufferLayout, TypesThirteenAndSixteenAreOneLayout) {
  ColorBufferPtr alias = make(P::Abgr4444Alias);
  ColorBufferPtr real = make(P::Abgr4444);
  ASSERT_TRUE(alias && real);
  const double quads[][4] = {{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0},
                             {0.0, 0.0, 0.0, 1.0}, {0.2, 0.4, 0.6, 0.8}, {0.9, 0.1, 0.5, 0.3}};
  for (const auto& q : quads) {
    ASSERT_TRUE(alias->setPixel(0, q[0], q[1], q[2], q[3]));
    ASSERT_TRUE(real->setPixel(0, q[0], q[1], q[2], q[3]));
    EXPECT_EQ(bytesOf(*alias), bytesOf(*real)) << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
  }
}

// Exact bytes of single writes, over a pixel first filled with `before`.
TEST(ColorBufferWrite, ExactBytes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Integer fields keep the low bits of the truncated product: 2.0 × 255 = 510 = 0x1FE stores
  // 0xFE, -1.0 × 255 = -255 stores 0x01, and 3.0 × 31 = 93 = 0x5D keeps five bits, 0x1D. One-bit
  // alpha differs: it is set from 0.5 upward.
  struct Row {
    const char* what;
    PixelType type;
    double r, g, b, a;
    // Both hold exactly one pixel. Where the expected result is zero, a nonzero `before` such as 9
    // proves that the zero was written and not just left there.
    std::vector<unsigned char> before, after;
  } rows[] = {
      {"Rgb888 bytes R G B", P::Rgb888, 1.0, 0.5, 0.0, 0.0, {0, 0, 0}, {255, 127, 0}},
      {"Bgr888 bytes B G R", P::Bgr888, 1.0, 0.5, 0.0, 0.0, {0, 0, 0}, {0, 127, 255}},
      {"Rgb565 white", P::Rgb565, 1.0, 1.0, 1.0, 0.0, {0, 0}, {0xFF, 0xFF}},
      {"Rgb565 red", P::Rgb565, 1.0, 0.0, 0.0, 0.0, {0xFF, 0xFF}, {0x1F, 0x00}},
      {"Bgr565 red", P::Bgr565, 1.0, 0.0, 0.0, 0.0, {0xFF, 0xFF}, {0x00, 0xF8}},
      {"Rgb565 half red truncates", P::Rgb565, 0.5, 0.0, 0.0, 0.0, {0, 0}, {0x0F, 0x00}},
      {"Rgba5551 alpha 0.5 sets", P::Rgba5551, 0.0, 0.0, 0.0, 0.5, {0, 0}, {0x00, 0x80}},
      {"Rgba5551 alpha 0.49 clears", P::Rgba5551, 0.0, 0.0, 0.0, 0.49, {0xFF, 0xFF}, {0x00, 0x00}},
      {"Rgba5551 alpha NaN clears", P::Rgba5551, 0.0, 0.0, 0.0, nan, {0xFF, 0xFF}, {0x00, 0x00}},
      {"Rgba5551 alpha 7 sets", P::Rgba5551, 0.0, 0.0, 0.0, 7.0, {0, 0}, {0x00, 0x80}},
      {"Rgbx4444 keeps spare ones", P::Rgbx4444, 1.0, 1.0, 1.0, 1.0, {0x00, 0xA0}, {0xFF, 0xAF}},
      {"Rgbx4444 keeps spare zeros", P::Rgbx4444, 0.0, 0.0, 0.0, 0.0, {0xFF, 0x5F}, {0x00, 0x50}},
      {"Bgrx4444 keeps spare", P::Bgrx4444, 1.0, 0.0, 0.0, 0.0, {0x00, 0x30}, {0x00, 0x3F}},
      {"Xrgb1555 keeps spare", P::Xrgb1555, 0.0, 0.0, 1.0, 0.0, {0xFF, 0xFF}, {0x1F, 0x80}},
      // Not clamped: the low bits of value × max, truncated toward zero.
      {"2.0 on 8 bits", P::Rgb888, 2.0, 0.0, 0.0, 0.0, {0, 0, 0}, {0xFE, 0, 0}},
      {"-1.0 on 8 bits", P::Rgb888, -1.0, 0.0, 0.0, 0.0, {0, 0, 0}, {0x01, 0, 0}},
      {"-0.5 truncates to 0", P::Rgb888, -0.5 / 255, 0.0, 0.0, 0.0, {9, 9, 9}, {0, 0, 0}},
      {"3.0 on 5 bits", P::Rgb565, 3.0, 0.0, 0.0, 0.0, {0, 0}, {0x1D, 0x00}},
      {"NaN and infinities store 0", P::Rgb888, nan, inf, -inf, 0.0, {9, 9, 9}, {0, 0, 0}},
      {"1e300 has no low bits", P::Rgb888, 1e300, -1e300, 0.0, 0.0, {9, 9, 9}, {0, 0, 0}},
      {"2^33 + 1 keeps its low bits",
       P::Rgb888,
       0x1p33 + 1,
       0.0,
       0.0,
       0.0,
       {0, 0, 0},
       {0xFF, 0, 0}},
      // Grey: clamped luminance, truncated.
      {"Gray8 red", P::Gray8, 1.0, 0.0, 0.0, 0.0, {0}, {54}},
      {"Gray8 green", P::Gray8, 0.0, 1.0, 0.0, 0.0, {0}, {182}},
      {"Gray8 blue", P::Gray8, 0.0, 0.0, 1.0, 0.0, {0}, {18}},
      {"Gray8 white", P::Gray8, 1.0, 1.0, 1.0, 0.0, {0}, {255}},
      {"Gray8 above 1 clamps", P::Gray8, 2.0, 2.0, 2.0, 0.0, {0}, {255}},
      {"Gray8 below 0 clamps", P::Gray8, -1.0, -1.0, -1.0, 0.0, {9}, {0}},
      {"Gray8 NaN", P::Gray8, nan, 0.5, 0.5, 0.0, {9}, {0}},
      {"Gray16 red", P::Gray16, 1.0, 0.0, 0.0, 0.0, {0, 0}, {0x6C, 0x36}},  // 13932
      {"Gray16 white", P::Gray16, 1.0, 1.0, 1.0, 0.0, {0, 0}, {0xFF, 0xFF}},
      // Floats round to nearest, little-endian; doubles are stored unchanged.
      {"RgbFloat 0.1",
       P::RgbFloat,
       0.1,
       0.0,
       1.0,
       0.0,
       std::vector<unsigned char>(12),
       {0xCD, 0xCC, 0xCC, 0x3D, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F}},
      {"RgbFloat beyond range",
       P::RgbFloat,
       1e300,
       -1e300,
       double{std::numeric_limits<float>::max()} + 0x1p102,
       0.0,
       std::vector<unsigned char>(12),
       {0x00, 0x00, 0x80, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x7F}},
      {"RgbDouble 0.1",
       P::RgbDouble,
       0.1,
       -2.0,
       0.0,
       0.0,
       std::vector<unsigned char>(24),
       {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F, 0, 0, 0, 0,
        0,    0,    0x00, 0xC0, 0,    0,    0,    0,    0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ColorBufferPtr buffer = make(row.type);
    ASSERT_TRUE(buffer);
    // Guards the memcpy below: a row whose `before` has the wrong length would read past the
    // vector or leave part of the pixel unset.
    ASSERT_EQ(row.before.size(), buffer->byteSize);
    std::memcpy(buffer->pixels, row.before.data(), buffer->byteSize);
    // In the row beyond float range, 1e300 becomes infinity. The largest float plus 2^102 is less
    // than half a step (2^103) above that float, so it rounds back down to it.
    ASSERT_TRUE(buffer->setPixel(0, row.r, row.g, row.b, row.a));
    EXPECT_EQ(bytesOf(*buffer), row.after);
  }
}

TEST(ColorBufferRead, AlphaAndGreyLevels) {
  ColorBufferPtr rgba = make(P::Rgba5551);
  ASSERT_TRUE(rgba);
  ASSERT_TRUE(rgba->setPixel(0, 0.0, 0.0, 0.0, 0.5));
  // A one-bit alpha reads back as 0.0 or 1.0, so the 0.5 that was written is not recovered.
  EXPECT_EQ(read(*rgba).a, 1.0);
  ASSERT_TRUE(rgba->setPixel(0, 0.0, 0.0, 0.0, 0.49));
  EXPECT_EQ(read(*rgba).a, 0.0);

  ColorBufferPtr gray8 = make(P::Gray8);
  ASSERT_TRUE(gray8);
  gray8->pixels[0] = 5;
  Channels got = read(*gray8);
  EXPECT_EQ(got.r, 5.0 / 255);
  EXPECT_EQ(got.g, 5.0 / 255);
  EXPECT_EQ(got.b, 5.0 / 255);
  EXPECT_EQ(got.a, kUntouched);

  ColorBufferPtr gray16 = make(P::Gray16);
  ASSERT_TRUE(gray16);
  // 13932 is 0x366C, the level that a pure red write stores in Gray16.
  setWord(*gray16, 13932);
  got = read(*gray16);
  EXPECT_EQ(got.r, 13932.0 / 65535);
  EXPECT_EQ(got.b, 13932.0 / 65535);
  EXPECT_EQ(got.a, kUntouched);

  ColorBufferPtr floats = make(P::RgbFloat);
  ASSERT_TRUE(floats);
  ASSERT_TRUE(floats->setPixel(0, 0.1, 0.0, 0.0, 0.0));
  // This is the float nearest to 0.1, widened to double. Reading must return it unrounded, so it
  // differs from 0.1 itself.
  EXPECT_EQ(read(*floats).r, 0.10000000149011612);
}

// Level 5 comes back as 4: the weighted sum of 5/255 lands just below 5/255.
TEST(ColorBufferRead, Gray8LevelsWrittenBack) {
  ColorBufferPtr buffer = make(P::Gray8);
  ASSERT_TRUE(buffer);
  // Counts the levels that come back one lower; the others must come back unchanged.
  int lower = 0;
  for (int level = 0; level < 256; ++level) {
    buffer->pixels[0] = static_cast<unsigned char>(level);
    Channels got = read(*buffer);
    // got.a is still kUntouched here, as grey has no alpha to read. Passing it back is harmless
    // because a grey write stores the luminance of red, green and blue.
    ASSERT_TRUE(buffer->setPixel(0, got.r, got.g, got.b, got.a));
    const int back = buffer->pixels[0];
    if (level == 5) {
      EXPECT_EQ(back, 4);
    }
    if (back == level - 1) {
      ++lower;
    } else {
      EXPECT_EQ(back, level);
    }
  }
  // Pins how many levels fall just under their own value before truncation. The number depends on
  // the weights and on how the sum is rounded, so rounding to nearest or reordering the additions
  // can change it even where each single result looks plausible.
  EXPECT_EQ(lower, 72);
}

TEST(ColorBufferLayout, FloatElementOrder) {
  struct Row {
    PixelType type;
    const char* name;
    unsigned elementSize;
    int element[4];  // element numbers of red, green, blue, alpha; -1 for none
  } rows[] = {
      {P::RgbFloat, "RgbFloat", 4, {0, 1, 2, -1}},
      {P::RgbaFloat, "RgbaFloat", 4, {0, 1, 2, 3}},
      {P::ArgbFloat, "ArgbFloat", 4, {1, 2, 3, 0}},
      {P::RgbDouble, "RgbDouble", 8, {0, 1, 2, -1}},
      {P::RgbaDouble, "RgbaDouble", 8, {0, 1, 2, 3}},
      {P::ArgbDouble, "ArgbDouble", 8, {1, 2, 3, 0}},
  };
  const double values[4] = {0.25, 0.5, -0.75, 1.5};  // exact in floats
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Two pixels, with the write going to the second, so that the scaling of the index by the
    // pixel size is tested as well as the order inside a pixel.
    ColorBufferPtr buffer = make(row.type, 2, 1);
    ASSERT_TRUE(buffer);
    std::memset(buffer->pixels, 0xEE, buffer->byteSize);
    ASSERT_TRUE(buffer->setPixel(1, values[0], values[1], values[2], values[3]));
    const unsigned char* pixel = buffer->pixels + buffer->bytesPerPixel;
    for (int c = 0; c < 4; ++c) {
      if (row.element[c] < 0) continue;
      const unsigned char* p = pixel + row.elementSize * row.element[c];
      // Rebuilds the element from its lowest byte up and only then reinterprets the bits. This
      // checks that the stored bytes are little-endian, independently of getPixel and of the host.
      std::uint64_t raw = 0;
      for (unsigned i = 0; i < row.elementSize; ++i)
        raw |= std::uint64_t{p[i]} << (8 * i);
      const double stored = row.elementSize == 4
                                ? std::bit_cast<float>(static_cast<std::uint32_t>(raw))
                                : std::bit_cast<double>(raw);
      EXPECT_EQ(stored, values[c]) << "channel " << c;
    }
    EXPECT_EQ(buffer->pixels[0], 0xEE) << "pixel 0 untouched";
    Channels got = read(*buffer, 1);
    EXPECT_EQ(got.r, values[0]);
    EXPECT_EQ(got.g, values[1]);
    EXPECT_EQ(got.b, values[2]);
    // Types with three elements must leave the alpha output alone, while the others return it even
    // outside 0 to 1, as with 1.5 here.
    EXPECT_EQ(got.a, row.element[3] < 0 ? kUntouched : values[3]);
  }
}

TEST(ColorBufferAccess, IndicesOutsideTheBuffer) {
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  for (const TypeRow& row : kTypes) {
    SCOPED_TRACE(row.name);
    ColorBufferPtr buffer = make(row.type, 2, 3);
    ASSERT_TRUE(buffer);
    fillPattern(*buffer);
    // Kept for comparison after each refused write, so that a stray write anywhere in the buffer
    // shows.
    const std::vector<unsigned char> before = bytesOf(*buffer);
    // Among them the indices where (index + 1) × bytesPerPixel wraps around to a small number.
    for (std::uint64_t index : {std::uint64_t{6}, std::uint64_t{7}, std::uint64_t{1} << 32,
                                kMax64 / row.bytes, kMax64 - 1, kMax64}) {
      // 6 is the first index past the 2 x 3 pixels, and 2^32 would turn into 0 if cut to 32 bits.
      // For Rgb888, kMax64 / 3 plus one, times 3, is 2^64 + 2, which wraps to 2 and would pass a
      // bounds check done on the product.
      SCOPED_TRACE(index);
      Channels got;
      EXPECT_FALSE(buffer->getPixel(index, &got.r, &got.g, &got.b, &got.a));
      EXPECT_EQ(got.r, kUntouched);
      EXPECT_EQ(got.g, kUntouched);
      EXPECT_EQ(got.b, kUntouched);
      EXPECT_EQ(got.a, kUntouched);
      EXPECT_FALSE(buffer->setPixel(index, 1.0, 1.0, 1.0, 1.0));
      EXPECT_EQ(bytesOf(*buffer), before);
    }
    // The last pixel is inside.
    Channels got;
    // Just the return value is checked, because the pattern bytes can form any number in the
    // floating-point types, even a NaN.
    EXPECT_TRUE(buffer->getPixel(5, &got.r, &got.g, &got.b, &got.a));
    EXPECT_TRUE(buffer->setPixel(5, 1.0, 1.0, 1.0, 1.0));
    // Compares all bytes except those of the last pixel, which the write was allowed to change.
    EXPECT_TRUE(std::equal(before.begin(), before.end() - row.bytes, buffer->pixels));
  }
}

TEST(ColorBufferClone, SameBytesSharedNothing) {
  for (const TypeRow& row : kTypes) {
    SCOPED_TRACE(row.name);
    ColorBufferPtr source = make(row.type, 3, 2);
    ASSERT_TRUE(source);
    fillPattern(*source);
    const std::vector<unsigned char> original = bytesOf(*source);
    // clone returns a raw pointer, and wrapping it at once passes ownership to ColorBufferPtr, as
    // with create and convert.
    ColorBufferPtr copy(source->clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->type, source->type);
    EXPECT_EQ(copy->width, 3u);
    EXPECT_EQ(copy->height, 2u);
    EXPECT_EQ(copy->byteSize, source->byteSize);
    EXPECT_EQ(copy->bytesPerPixel, source->bytesPerPixel);
    EXPECT_NE(copy->pixels, source->pixels);
    EXPECT_EQ(bytesOf(*copy), original);

    // Overwrites the whole copy and then one pixel through setPixel; if the two shared any
    // storage, the source would no longer match its snapshot below.
    std::memset(copy->pixels, 0, copy->byteSize);
    ASSERT_TRUE(copy->setPixel(4, 1.0, 0.5, 0.25, 1.0));
    EXPECT_EQ(bytesOf(*source), original);
  }
}

TEST(ColorBufferConvert, Rgb888ToBgr888ReversesEveryPixel) {
  ColorBufferPtr source = make(P::Rgb888, 4, 3);
  ASSERT_TRUE(source);
  fillPattern(*source);
  const std::vector<unsigned char> original = bytesOf(*source);
  ColorBufferPtr target(source->convert(P::Bgr888));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->type, P::Bgr888);
  EXPECT_EQ(target->width, 4u);
  EXPECT_EQ(target->height, 3u);
  ASSERT_EQ(target->byteSize, source->byteSize);
  // Byte k of a target pixel must equal byte 2 - k of the source pixel: the first pixel 11, 48, 85
  // becomes 85, 48, 11. Exact equality is possible because every 8-bit level survives the trip
  // through doubles.
  for (std::uint64_t i = 0; i < 12; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(target->pixels[3 * i + k], source->pixels[3 * i + 2 - k]) << "pixel " << i;
  EXPECT_EQ(bytesOf(*source), original);
}

TEST(ColorBufferConvert, RefusedTargetsAndThroughDoubles) {
  ColorBufferPtr source = make(P::Rgb888, 2, 2);
  ASSERT_TRUE(source);
  fillPattern(*source);
  for (std::int32_t value : {0, 29, -3})
    EXPECT_EQ(source->convert(static_cast<PixelType>(value)), nullptr) << value;

  // A source without alpha gives an opaque target.
  ColorBufferPtr withAlpha(source->convert(P::Rgba8888));
  ASSERT_TRUE(withAlpha);
  ColorBufferPtr withDoubles(source->convert(P::ArgbDouble));
  ASSERT_TRUE(withDoubles);
  for (std::uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(withAlpha->pixels[4 * i + 3], 255) << i;
    // Rgb888 and Rgba8888 both begin with red, green, blue, so the first three bytes can be
    // compared directly while the strides differ, 3 against 4.
    EXPECT_EQ(std::memcmp(withAlpha->pixels + 4 * i, source->pixels + 3 * i, 3), 0) << i;
    Channels got = read(*withDoubles, i);
    EXPECT_EQ(got.a, 1.0);
    // A double target stores the channel unchanged, so the value must be exactly the source byte
    // divided by 255.
    EXPECT_EQ(got.r, source->pixels[3 * i] / 255.0);
    EXPECT_EQ(got.b, source->pixels[3 * i + 2] / 255.0);
  }

  // Converting to the same type goes through the doubles, not a byte copy: grey level 5
  // comes back as 4.
  ColorBufferPtr gray = make(P::Gray8, 2, 1);
  ASSERT_TRUE(gray);
  gray->pixels[0] = 5;
  gray->pixels[1] = 255;
  ColorBufferPtr same(gray->convert(P::Gray8));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels[0], 4);
  // White survives where level 5 does not: its luminance still gives 255 after truncation.
  EXPECT_EQ(same->pixels[1], 255);
}

}  // namespace
}  // namespace brimlet::image

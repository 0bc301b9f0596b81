// The shared arithmetic of every module: surrogates, UTF-8 and saturation to 32 bits.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/saturate.h"
#include "platform/utf16.h"
#include "platform/utf8_text.h"

namespace brimlet::platform {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Every sequence length round-trips, and each kind of ill-formed sequence is one byte that
// stands for U+FFFD, after which reading goes on at the next byte.
TEST(Utf8, EncodesAndReadsOneCodePoint) {
  for (char32_t c : {U'\0', U'A', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000',
                     U'\U0010FFFF'}) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(c));
    std::string bytes;
    appendUtf8(bytes, c);
    EXPECT_EQ(bytes.size(), c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u);
    const Utf8Char read = nextUtf8(bytes, 0);
    EXPECT_TRUE(read.valid);
    EXPECT_EQ(read.value, c);
    EXPECT_EQ(read.length, bytes.size());
    EXPECT_TRUE(isWellFormedUtf8(bytes));
  }
  // Each ill-formed sequence is its maximal subpart: the lead byte and the continuation bytes
  // that fit it.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t length;
  } illFormed[] = {
      {"overlong", "\xC0\xAF", 1},
      {"overlong three", "\xE0\x80\xAF", 1},
      {"surrogate", "\xED\xA0\x80", 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 1},
      {"cut short", "\xE3\x81", 2},
      {"cut short of four", "\xF0\x9F\x98", 3},
      {"stray continuation", "\x81", 1},
      {"no lead", "\xFF", 1},
      {"lead then ASCII",
       "\xE3"
       "A",
       1},
      {"two fitting bytes then ASCII",
       "\xE3\x81"
       "A",
       2},
  };
  for (const auto& row : illFormed) {
    SCOPED_TRACE(row.name);
    const Utf8Char read = nextUtf8(row.bytes, 0);
    EXPECT_FALSE(read.valid);
    EXPECT_EQ(read.value, kReplacementCharacter);
    EXPECT_EQ(read.length, row.length);
    EXPECT_FALSE(isWellFormedUtf8("ok" + row.bytes));
  }
  EXPECT_TRUE(isWellFormedUtf8(""));
}

TEST(Surrogates, Classes) {
  // The rows are the first and last value of each range and their neighbours. 0x1D800 has the low
  // 16 bits of a high surrogate, so it catches a test that cuts the value to 16 bits.
  const struct {
    char32_t value;
    bool surrogate, high, low;
  } rows[] = {
      {0xD7FF, false, false, false},  {0xD800, true, true, false}, {0xDBFF, true, true, false},
      {0xDC00, true, false, true},    {0xDFFF, true, false, true}, {0xE000, false, false, false},
      {0x1D800, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(row.value));
    EXPECT_EQ(isSurrogate(row.value), row.surrogate);
    EXPECT_EQ(isHighSurrogate(row.value), row.high);
    EXPECT_EQ(isLowSurrogate(row.value), row.low);
  }
}

TEST(Surrogates, SplitAndCombine) {
  // 0x1F600 less 0x10000 is 0xF600: its upper part 0x3D gives 0xD83D and its low ten bits 0x200
  // give 0xDE00. For 0x110000 the upper part is 0x400, which carries the first unit to 0xDC00. For
  // 0x4010000 it is 0x10000, which vanishes when the unit is cut to 16 bits.
  const struct {
    std::uint32_t value;
    char16_t high, low;
    bool pair;          // the units are a high and a low surrogate
    char32_t combined;  // what they combine to when they are
  } rows[] = {
      {0x10000, 0xD800, 0xDC00, true, 0x10000},
      {0x1F600, 0xD83D, 0xDE00, true, 0x1F600},
      {0x10FFFF, 0xDBFF, 0xDFFF, true, 0x10FFFF},
      {0x110000, 0xDC00, 0xDC00, false, 0},        // past U+10FFFF: the first unit is cut
      {0xFFFFFFFF, 0xD7BF, 0xDFFF, false, 0},      // -1 taken as unsigned
      {0x4010000, 0xD800, 0xDC00, true, 0x10000},  // cut back onto a valid pair
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.value);
    const SurrogatePair units = splitSupplementary(row.value);
    EXPECT_EQ(units.high, row.high);
    EXPECT_EQ(units.low, row.low);
    EXPECT_EQ(isHighSurrogate(units.high) && isLowSurrogate(units.low), row.pair);
    if (row.pair) {
      EXPECT_EQ(combineSurrogates(units.high, units.low), row.combined);
    }
  }
}

TEST(Saturation, ToInt32AndSums) {
  // The two values just past the limits are computed in 64 bits, since the same sums in 32 bits
  // would overflow before the function saw them.
  const struct {
    std::int64_t value;
    std::int32_t expected;
  } values[] = {
      {0, 0},
      {-1, -1},
      {kMax, kMax},
      {kMin, kMin},
      {std::int64_t{kMax} + 1, kMax},
      {std::int64_t{kMin} - 1, kMin},
      {INT64_MAX, kMax},
      {INT64_MIN, kMin},
  };
  for (const auto& row : values) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(saturateToInt32(row.value), row.expected);
  }
  EXPECT_EQ(saturatedSum(kMax, 1), kMax);
  EXPECT_EQ(saturatedSum(kMin, -1), kMin);
  // The two extremes add up to -1, which fits, so nothing is clamped.
  EXPECT_EQ(saturatedSum(kMax, kMin), -1);
  EXPECT_EQ(saturatedSum(40000, 2), 40002);
}

}  // namespace
}  // namespace brimlet::platform

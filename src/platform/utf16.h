// Surrogate arithmetic of UTF-16, in one place for every module: which units are surrogates,
// how a pair combines into a code point, how a value above U+FFFF splits into two units, and
// nextUtf16, the one walk of a text's characters that every reader of UTF-16 takes. Pure
// functions; nothing is owned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimlet::platform {

constexpr bool isSurrogate(char32_t value) {
  return value >= 0xD800 && value <= 0xDFFF;
}
constexpr bool isHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool isLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point of a high and a low surrogate.
constexpr char32_t combineSurrogates(char16_t high, char16_t low) {
  return 0x10000 + ((char32_t{high} - 0xD800) << 10) + (char32_t{low} - 0xDC00);
}

struct SurrogatePair {
  char16_t high = 0;
  char16_t low = 0;
};

// The two units of a value above U+FFFF. Up to U+10FFFF they are a high and a low surrogate.
// Past it the first unit is cut to 16 bits, so it need not be a high surrogate (0x110000 gives
// U+DC00 U+DC00), and when the cut lands on one the units are a valid pair for another code
// point (0x4010000 gives U+D800 U+DC00, which is U+10000). The second is always a low surrogate.
constexpr SurrogatePair splitSupplementary(std::uint32_t value) {
  const std::uint32_t offset = value - 0x10000;
  return {static_cast<char16_t>(0xD800 + (offset >> 10)),
          static_cast<char16_t>(0xDC00 + (offset & 0x3FF))};
}

// One character of UTF-16 text: its code point and how many units it takes.
struct Utf16Char {
  char32_t value = 0;
  std::size_t length = 1;
};

// The character that starts at text[position] (position < count); no unit at or beyond count is
// read. A high surrogate followed by a low one is one character of two units; every other unit
// is a character of its own, a lone surrogate too (its value then isSurrogate).
constexpr Utf16Char nextUtf16(const char16_t* text, std::size_t count, std::size_t position) {
  const char16_t unit = text[position];
  if (isHighSurrogate(unit) && position + 1 < count && isLowSurrogate(text[position + 1]))
    return {combineSurrogates(unit, text[position + 1]), 2};
  return {unit, 1};
}

}  // namespace brimlet::platform

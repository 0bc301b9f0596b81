// UTF-8 text in one place for every module: one code point as bytes, the code point that
// starts at a position of a string (the one decoder of UTF-8), and whether a whole string is
// well formed. Pure functions; nothing is owned or allocated but the bytes appendUtf8 adds to
// its string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf16.h"

namespace brimlet::platform {

// REPLACEMENT CHARACTER, what an ill-formed sequence stands for.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Writes the UTF-8 form of a code point (at most U+10FFFF) to out, which has room for four
// bytes, and returns how many it wrote: 1 to 4.
constexpr std::size_t encodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

inline void appendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encodeUtf8(c, bytes));
}

// The code point that starts at text[position] (position < text.size()) and how many bytes it
// takes. An ill-formed sequence (overlong, a surrogate, past U+10FFFF, cut short, a stray
// continuation byte, a byte that starts nothing) is not valid and stands for
// kReplacementCharacter; it covers its maximal subpart: the lead byte and the continuation
// bytes that fit it, stopping before the first byte that does not (or else the one byte), so
// that "E3 81 41" is one U+FFFD and an "A". This is the one UTF-8 decoder: input files and the
// gallery's escaping read by it.
struct Utf8Char {
  char32_t value = 0;
  std::size_t length = 1;
  bool valid = true;
};

constexpr Utf8Char nextUtf8(std::string_view text, std::size_t position) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[position + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  // The sequence's length and the range of its second byte: the narrower ranges exclude
  // overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4); C0, C1 and F5 to
  // FF start nothing. Every later byte is a plain continuation byte, 80 to BF.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (position + k == text.size()) return {kReplacementCharacter, k, false};  // cut short
    const unsigned char next = byte(k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
      return {kReplacementCharacter, k, false};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length, true};
}

// True when every byte of the text belongs to a well-formed sequence (the empty text too).
constexpr bool isWellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = nextUtf8(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

}  // namespace brimlet::platform

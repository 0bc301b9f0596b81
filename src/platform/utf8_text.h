// UTF-8 text in one place for every module: one code point as bytes, the code point that
// starts at a position of a string, and whether a whole string is well formed. Pure functions;
// nothing is owned or allocated but the bytes appendUtf8 adds to its string.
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
// continuation byte, a byte that starts nothing) is one byte, not valid, standing for
// kReplacementCharacter.
struct Utf8Char {
  char32_t value = 0;
  std::size_t length = 1;
  bool valid = true;
};

constexpr Utf8Char nextUtf8(std::string_view text, std::size_t position) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[position + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  if (text.size() - position < length) return {kReplacementCharacter, 1, false};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {kReplacementCharacter, 1, false};
    value = (value << 6) | (byte(k) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || isSurrogate(value))
    return {kReplacementCharacter, 1, false};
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

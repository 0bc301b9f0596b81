// Letter case of ASCII only, whatever the locale: the words of the command line (encoding and
// colour names) match in any case of their ASCII letters and in no other way. Pure functions.
#pragma once

#include <string_view>

namespace brimlet::platform {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when text is `lower` (a word in lower case) in any letter case of its ASCII letters.
constexpr bool equalsInAnyCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k)
    if (asciiLower(text[k]) != lower[k]) return false;
  return true;
}

}  // namespace brimlet::platform

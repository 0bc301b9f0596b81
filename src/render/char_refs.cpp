#include "render/char_refs.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/saturate.h"
#include "platform/utf16.h"
#include "render/named_char_refs.h"

namespace brimlet::render {
namespace {

// The Unicode White_Space characters.
bool isWhiteSpace(char16_t c) {
  return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The zeros of the runs of ten decimal digits accepted besides the ASCII ones: Arabic-Indic,
// Extended Arabic-Indic, Devanagari, Bengali, Gurmukhi, Gujarati, Oriya, Telugu, Kannada,
// Malayalam, Thai, Lao, Tibetan, Myanmar, Khmer, Mongolian, and the fullwidth digits.
constexpr char16_t kDigitZeros[] = {0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6,
                                    0x0B66, 0x0C66, 0x0CE6, 0x0D66, 0x0E50, 0x0ED0,
                                    0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10};

// The value of a digit in the base (10 or 16), or -1 for a unit that is none.
int digitValue(char16_t c, int base) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (base == 16) {
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  }
  for (char16_t zero : kDigitZeros) {
    if (c >= zero && c < zero + 10) return c - zero;
  }
  return -1;
}

struct Conversion {
  std::int32_t value = 0;
  std::size_t end = 0;  // the index of the first unit not converted
};

// Converts text[start..limit) as a signed 32-bit number in the base: white space, an optional
// sign, in base 16 an optional "0x", then digits. Values beyond 32 bits saturate. Without a
// digit the value is 0 and the conversion ends at start (or, after "0x", at its "x": the "0"
// was the number).
Conversion convertNumber(const char16_t* text, std::size_t start, std::size_t limit, int base) {
  std::size_t i = start;
  while (i < limit && isWhiteSpace(text[i]))
    ++i;
  bool negative = false;
  if (i < limit && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  const std::size_t numberStart = i;
  bool prefixed = false;
  if (base == 16 && limit - i >= 2 && text[i] == u'0' &&
      (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    i += 2;
    prefixed = true;
  }

  // Kept at most one past the largest magnitude a 32-bit result can have.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 31;
  std::uint64_t magnitude = 0;
  bool anyDigit = false;
  for (; i < limit; ++i) {
    int digit = digitValue(text[i], base);
    if (digit < 0) break;
    anyDigit = true;
    magnitude = std::min(magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit),
                         kSaturated + 1);
  }
  if (!anyDigit) return {0, prefixed ? numberStart + 1 : start};

  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return {platform::saturateToInt32(value), i};
}

// The two units of a value above U+FFFF, with the advance they are drawn with.
DecodedChar supplementary(GlyphCache& glyphs, std::uint32_t value, std::size_t consumed) {
  const platform::SurrogatePair units = platform::splitSupplementary(value);
  DecodedChar result;
  result.units[0] = units.high;
  result.units[1] = units.low;
  result.unitCount = 2;
  result.consumed = consumed;
  if (platform::isHighSurrogate(units.high)) {  // the second is always low
    // A pair: up to U+10FFFF the value's own code point, and past it the code point its cut
    // units happen to form; either way the one character the pair is drawn as.
    const char32_t codePoint = platform::combineSurrogates(units.high, units.low);
    result.width = glyphs.codePointAdvance(codePoint);
  } else {
    // A value past U+10FFFF whose cut units form no pair: they are drawn as two characters.
    result.width =
        platform::saturatedSum(glyphs.unitAdvance(units.high), glyphs.unitAdvance(units.low));
  }
  return result;
}

// The named references in the order of their names, and the length of the longest. Every name
// is "&", letters and one ";" at its end, so a text can begin with at most one of them: the one
// equal to the text's units up to its first ";".
struct SortedNames {
  std::array<const NamedCharRef*, kNamedCharRefCount> rows{};
  std::size_t longest = 0;
};

const SortedNames& sortedNames() {
  static const SortedNames sorted = [] {
    SortedNames names;
    for (std::size_t k = 0; k < kNamedCharRefCount; ++k) {
      names.rows[k] = &kNamedCharRefs[k];
      names.longest = std::max(names.longest, kNamedCharRefs[k].name.size());
    }
    // Stable, so that of two equal names the earlier row would still be found.
    std::stable_sort(
        names.rows.begin(), names.rows.end(),
        [](const NamedCharRef* a, const NamedCharRef* b) { return a->name < b->name; });
    return names;
  }();
  return sorted;
}

// The named reference the text begins with, or null: a binary search for the units up to the
// first ";", which is looked for no further than the longest name.
const NamedCharRef* findNamedCharRef(const char16_t* text, std::size_t remaining) {
  const SortedNames& names = sortedNames();
  const std::size_t limit = std::min(remaining, names.longest);
  const char16_t* end = std::find(text, text + limit, u';');
  if (end == text + limit) return nullptr;
  const std::u16string_view candidate(text, static_cast<std::size_t>(end - text) + 1);
  const auto found = std::lower_bound(
      names.rows.begin(), names.rows.end(), candidate,
      [](const NamedCharRef* row, std::u16string_view name) { return row->name < name; });
  return found != names.rows.end() && (*found)->name == candidate ? *found : nullptr;
}

DecodedChar single(GlyphCache& glyphs, char16_t unit, std::size_t consumed) {
  DecodedChar result;
  result.units[0] = unit;
  result.unitCount = 1;
  result.consumed = consumed;
  result.width = glyphs.unitAdvance(unit);
  return result;
}

}  // namespace

DecodedChar decodeCharRef(GlyphCache& glyphs, const char16_t* text, std::size_t remaining) {
  if (remaining == 0) {
    DecodedChar nothing;
    nothing.consumed = 1;
    return nothing;
  }
  const char16_t c = text[0];
  // A surrogate pair written in the text is one character, measured as it is drawn.
  if (const platform::Utf16Char first = platform::nextUtf16(text, remaining, 0); first.length == 2)
    return supplementary(glyphs, first.value, 2);
  if (c != u'&' || remaining < 2) return single(glyphs, c, 1);

  if (text[1] == u'#') {
    int base = 10;
    std::size_t digitStart = 2;
    if (remaining > 2 && (text[2] == u'x' || text[2] == u'X')) {
      base = 16;
      digitStart = 3;
    }
    Conversion number = convertNumber(text, digitStart, remaining, base);
    if (number.end >= remaining || text[number.end] != u';') return single(glyphs, c, 1);
    const std::size_t consumed = number.end + 1;
    const auto value = static_cast<std::uint32_t>(number.value);
    if (value <= 0xFFFF) return single(glyphs, static_cast<char16_t>(value), consumed);
    return supplementary(glyphs, value, consumed);
  }

  if (const NamedCharRef* row = findNamedCharRef(text, remaining))
    return single(glyphs, row->value, row->name.size());
  return single(glyphs, c, 1);
}

}  // namespace brimlet::render

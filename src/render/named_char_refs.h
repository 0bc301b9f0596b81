// The table of named character references: each name as written in a text, "&" and ";"
// included, with the one UTF-16 unit it stands for. A constant table with no owner, in the order
// of the HTML sets; decodeCharRef finds a name by binary search, so the order decides nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimlet::render {

struct NamedCharRef {
  std::u16string_view name;  // the whole reference, for example u"&amp;"; empty in the end row
  char16_t value = 0;        // the unit it stands for
};

// The number of named references, not counting the end row.
inline constexpr std::size_t kNamedCharRefCount = 252;

// The HTML 4.01 named references (Latin-1, special and symbol sets) without "&fnof;", with
// "&apos;", followed by an end row with an empty name.
extern const NamedCharRef kNamedCharRefs[kNamedCharRefCount + 1];

}  // namespace brimlet::render

// The line-break rule of every entry text: lines end at CR LF, a lone CR or a lone LF (so LF CR
// is two breaks). The splitters cut by it and layout measures and draws by it. A pure function
// over a view of the text; it reads no unit at or beyond count.
#pragma once

#include <cstdint>

namespace brimlet::collection {

// The line break at position: 2 for CR LF, 1 for a lone CR or LF, 0 for anything else and for
// a position at or beyond count.
inline std::uint64_t lineBreakLength(const char16_t* text, std::uint64_t count,
                                     std::uint64_t position) {
  if (position >= count) return 0;
  if (text[position] == u'\r') return position + 1 < count && text[position + 1] == u'\n' ? 2 : 1;
  return text[position] == u'\n' ? 1 : 0;
}

}  // namespace brimlet::collection

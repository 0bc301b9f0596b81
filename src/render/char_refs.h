// Character references in picture text: decodeCharRef reads one character at a position, a
// plain UTF-16 unit or a whole reference (named, "&#" decimal or "&#x" hexadecimal), and says
// what it stands for, how much text it covers and how wide it is. It reads only the units it is
// given and allocates nothing; an "&" that begins no complete reference is a plain character.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/glyph_metrics.h"

namespace brimlet::render {

struct DecodedChar {
  char16_t units[2] = {};       // what the character stands for
  std::uint32_t unitCount = 0;  // how many of units are used: 1 or 2
  std::size_t consumed = 0;     // how many units of text the character covers, at least 1
  std::int32_t width = 0;       // its advance width for layout, in pixels
};

// Decodes the character at text[0]; remaining is the number of units from there to the end of
// the entry's text, and no unit at or beyond it is read. Widths come from the thread's glyph
// cache (GlyphCache::unitAdvance: the metrics' table, or the advance of what a fallback font
// draws the unit with). A surrogate pair written in the text, and a reference to a value above
// U+FFFF, yield two units and the advance of what they draw as: for a code point up to U+10FFFF
// the advance of its glyph in the cache's font or the fallback font that draws it (0 when there
// is no font). Numeric values are read as 32-bit numbers with saturation; a negative value or
// one above U+10FFFF is taken as unsigned and its two units cut to 16 bits
// (platform::splitSupplementary): when the cut units happen to form a valid pair they measure
// as the code point of that pair, which is what they draw as, and otherwise as the sum of their
// own widths. With remaining 0 (a caller's fault) nothing is read and the result has no units
// and consumed 1.
DecodedChar decodeCharRef(GlyphCache& glyphs, const char16_t* text, std::size_t remaining);

}  // namespace brimlet::render

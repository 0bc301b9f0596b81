// The one walk over an entry's text as it is drawn, which measuring (measureEntry), drawing
// (drawEntry) and the gallery's copy of the text (drawnText) all take, so that the three agree
// by construction: lines end at CR LF, a lone CR or a lone LF (collection::lineBreakLength);
// every other character is read by decodeCharRef, so that a reference stands for the character
// it names; and U+0000, which is never drawn, is taken out of the units while its advance still
// counts (the gallery's copy keeps it, to show where it takes its room). A header-only template
// over the caller's two callbacks; nothing is owned or kept.
#pragma once

#include <cstdint>

#include "collection/collection.h"
#include "collection/line_breaks.h"
#include "render/char_refs.h"
#include "render/glyph_metrics.h"

namespace brimlet::render {

// What the walk hands on of a U+0000 unit: nothing, as a canvas draws it (its advance still
// counts), or the unit itself, for a copy of the text that shows where it takes its room.
enum class NulUnits { LeftOut, Kept };

// Walks the entry's text from its start: onCharacter(const DecodedChar&) for each character, its
// units as drawn (with NulUnits::LeftOut, U+0000 units left out, so unitCount may be 0) and its
// width from the thread's glyph cache; onLineBreak() for each line break. The units of one line,
// put side by side, are what a canvas draws for that line (a high and a low surrogate from two
// references also pair there).
template <NulUnits nul = NulUnits::LeftOut, class OnCharacter, class OnLineBreak>
void forEachDrawnCharacter(GlyphCache& glyphs, const collection::ArtEntry& entry,
                           OnCharacter&& onCharacter, OnLineBreak&& onLineBreak) {
  const char16_t* text = entry.text;
  const std::uint64_t count = entry.textLength;
  std::uint64_t position = 0;
  while (position < count) {
    if (const std::uint64_t lineBreak = collection::lineBreakLength(text, count, position)) {
      onLineBreak();
      position += lineBreak;
      continue;
    }
    const DecodedChar decoded = decodeCharRef(glyphs, text + position, count - position);
    DecodedChar drawn;
    drawn.consumed = decoded.consumed;
    drawn.width = decoded.width;
    for (std::uint32_t k = 0; k < decoded.unitCount; ++k)
      if (nul == NulUnits::Kept || decoded.units[k] != u'\0')
        drawn.units[drawn.unitCount++] = decoded.units[k];
    onCharacter(static_cast<const DecodedChar&>(drawn));
    position += decoded.consumed;
  }
}

}  // namespace brimlet::render

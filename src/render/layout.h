// Layout and drawing of one picture: measureEntry gives the canvas size an entry needs (its
// widest line by its number of lines times the line height), drawEntry draws the entry's lines
// onto a canvas of that size. Both walk the entry's text with forEachDrawnCharacter
// (text_walk.h), so references measure and draw as the characters they stand for, and both work
// through the calling thread's GlyphCache, whose caches they fill; they keep nothing else
// between calls.
#pragma once

#include <cstdint>

#include "collection/collection.h"
#include "platform/canvas.h"
#include "render/glyph_metrics.h"

namespace brimlet::render {

struct CanvasSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Lines end at CR LF, a lone CR or a lone LF (so LF CR is two breaks).
//
// Width: the widest line's sum of advances; height: the number of lines (an empty last line
// after a final break included) times the line height. A U+0000 unit counts its advance even
// though it is never drawn. Sums that would pass the 32-bit range stay at INT32_MAX.
CanvasSize measureEntry(GlyphCache& glyphs, const collection::ArtEntry& entry);

// Fills the canvas from (0, 0) to (width + 2 × margin, height + 2 × margin) with background and
// draws line i of the entry at (margin, margin + i × lineHeight) in the cache's font with a
// transparent background, one textOut per line, its ink clipped to the box of width × height
// there, so that the margin stays paper and the box holds exactly the picture drawn without
// one; U+0000 units are left out. The pen moves by the metrics' advance table, which
// measureEntry sums. The canvas gets its previous font back; its background mode stays
// transparent, and its text is clipped to the box.
void drawEntry(platform::Canvas& canvas, GlyphCache& glyphs, const collection::ArtEntry& entry,
               std::int32_t width, std::int32_t height, std::int32_t margin = 0);

}  // namespace brimlet::render

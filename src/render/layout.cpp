/*
 * Measuring and drawing walk the entry's UTF-16 text with the same loop: a line break is tried
 * first, otherwise decodeCharRef takes one character and tells how many units it used. Both loops
 * must split the text alike, or the drawn lines would not fit the measured canvas. A break closes
 * the line before it, so the last line is closed after the loop, and empty text still counts as
 * one line.
 */
#include "render/layout.h"

#include <algorithm>
#include <limits>
#include <string>

#include "collection/line_breaks.h"
#include "platform/saturate.h"
#include "render/char_refs.h"

namespace brimlet::render {

namespace {

constexpr std::int64_t kMaxExtent = std::numeric_limits<std::int32_t>::max();

// Extents are never negative; beyond the 32-bit range they saturate.
std::int32_t clampExtent(std::int64_t value) {
  return platform::saturateToInt32(std::max<std::int64_t>(value, 0));
}

}  // namespace

CanvasSize measureEntry(GlyphCache& glyphs, const collection::ArtEntry& entry) {
  const char16_t* text = entry.text;
  const std::uint64_t count = entry.textLength;
  // 64-bit sums: a long line in a large font must not wrap around into a small width.
  std::int64_t lines = 1;
  std::int64_t lineWidth = 0;
  std::int64_t maxWidth = 0;
  std::uint64_t position = 0;
  while (position < count) {
    // Zero means no break here. For "a\r\nb" position goes 0, 1, 3, 4 and lines ends at 2.
    if (std::uint64_t lineBreak = collection::lineBreakLength(text, count, position)) {
      maxWidth = std::max(maxWidth, lineWidth);
      lineWidth = 0;
      ++lines;
      position += lineBreak;
    } else {
      DecodedChar c = decodeCharRef(glyphs, text + position, count - position);
      // Capping at each step keeps the sum from growing with the length of the line.
      lineWidth = std::min(lineWidth + c.width, kMaxExtent);
      position += c.consumed;
    }
  }
  // The last line has no break after it, so its width is compared only here.
  return {clampExtent(std::max(maxWidth, lineWidth)),
          clampExtent(lines * glyphs.metrics().lineHeight)};
}

void drawEntry(platform::Canvas& canvas, GlyphCache& glyphs, const collection::ArtEntry& entry,
               std::int32_t width, std::int32_t height) {
  const GlyphMetrics& metrics = glyphs.metrics();
  platform::Font* previousFont = canvas.selectFont(glyphs.font());
  canvas.setBackgroundMode(platform::BackgroundMode::Transparent);
  canvas.fill(0, 0, width, height);

  const char16_t* text = entry.text;
  const std::uint64_t count = entry.textLength;
  std::u16string line;
  std::int64_t y = 0;
  auto drawLine = [&] {
    // Lines below the canvas cannot show; their y would also leave the 32-bit range.
    if (y < canvas.height())
      canvas.textOut(0, static_cast<std::int32_t>(y), line.data(), line.size(),
                     metrics.advance.data());
    line.clear();
    y += metrics.lineHeight;
  };
  std::uint64_t position = 0;
  while (position < count) {
    if (std::uint64_t lineBreak = collection::lineBreakLength(text, count, position)) {
      drawLine();
      position += lineBreak;
    } else {
      DecodedChar c = decodeCharRef(glyphs, text + position, count - position);
      // One reference may yield several units, all appended to the same line.
      for (std::uint32_t k = 0; k < c.unitCount; ++k)
        if (c.units[k] != u'\0') line += c.units[k];
      position += c.consumed;
    }
  }
  // Draws what follows the last break, the line that measureEntry counts by starting at 1.
  drawLine();

  canvas.selectFont(previousFont);
}

}  // namespace brimlet::render

#include "render/layout.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/saturate.h"
#include "render/text_walk.h"

namespace brimlet::render {

namespace {

constexpr std::int64_t kMaxExtent = std::numeric_limits<std::int32_t>::max();

// Extents are never negative; beyond the 32-bit range they saturate.
std::int32_t clampExtent(std::int64_t value) {
  return platform::saturateToInt32(std::max<std::int64_t>(value, 0));
}

}  // namespace

CanvasSize measureEntry(GlyphCache& glyphs, const collection::ArtEntry& entry) {
  // 64-bit sums: a long line in a large font must not wrap around into a small width.
  std::int64_t lines = 1;
  std::int64_t lineWidth = 0;
  std::int64_t maxWidth = 0;
  forEachDrawnCharacter(
      glyphs, entry,
      [&](const DecodedChar& c) { lineWidth = std::min(lineWidth + c.width, kMaxExtent); },
      [&] {
        maxWidth = std::max(maxWidth, lineWidth);
        lineWidth = 0;
        ++lines;
      });
  return {clampExtent(std::max(maxWidth, lineWidth)),
          clampExtent(lines * glyphs.metrics().lineHeight)};
}

void drawEntry(platform::Canvas& canvas, GlyphCache& glyphs, const collection::ArtEntry& entry,
               std::int32_t width, std::int32_t height, std::int32_t margin) {
  const GlyphMetrics& metrics = glyphs.metrics();
  platform::Font* previousFont = canvas.selectFont(glyphs.font());
  canvas.setBackgroundMode(platform::BackgroundMode::Transparent);
  const std::int32_t right = platform::saturateToInt32(std::int64_t{margin} + width);
  const std::int32_t bottom = platform::saturateToInt32(std::int64_t{margin} + height);
  canvas.fill(0, 0, platform::saturateToInt32(std::int64_t{right} + margin),
              platform::saturateToInt32(std::int64_t{bottom} + margin));
  canvas.clipText(margin, margin, right, bottom);

  std::u16string line;
  std::int64_t y = margin;
  auto drawLine = [&] {
    // Lines below the box cannot show; their y would also leave the 32-bit range.
    if (y < bottom)
      canvas.textOut(margin, static_cast<std::int32_t>(y), line.data(), line.size(),
                     metrics.advance.data());
    line.clear();
    y += metrics.lineHeight;
  };
  forEachDrawnCharacter(
      glyphs, entry, [&](const DecodedChar& c) { line.append(c.units, c.unitCount); }, drawLine);
  drawLine();

  canvas.selectFont(previousFont);
}

}  // namespace brimlet::render

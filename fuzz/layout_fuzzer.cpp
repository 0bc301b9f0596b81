// measureEntry, drawEntry and the capture on arbitrary text in the real font at several sizes,
// also with the installed fallback fonts drawing what it lacks.
// The input's first byte picks the font, the next eight a position for one more line of text
// drawn with an opaque background anywhere, even far off the canvas; the rest are the entry's
// units, in a block of exactly their number. The canvas is the measured size cut to a bound, so
// drawing is also clipped at the right and bottom edges.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "fuzz_support.h"
#include "render/export.h"
#include "render/layout.h"

using namespace brimlet;

namespace {

constexpr std::int32_t kMaxFuzzSide = 512;

std::int32_t int32At(const std::uint8_t* data) {
  const std::uint32_t value =
      data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  render::GlyphCache& glyphs = fuzz::fuzzGlyphs(data[0]);
  const render::GlyphMetrics& metrics = glyphs.metrics();
  const std::int32_t extraX = int32At(data + 1);
  const std::int32_t extraY = int32At(data + 5);
  fuzz::Units units(data + 9, size - 9);
  const collection::ArtEntry entry{nullptr, units.block.get(), 0, units.count};

  const render::CanvasSize measured = render::measureEntry(glyphs, entry);
  BRIMLET_FUZZ_CHECK(measured.width >= 0 && measured.height >= 0);
  if (metrics.lineHeight > 0 && measured.height < std::numeric_limits<std::int32_t>::max())
    BRIMLET_FUZZ_CHECK(measured.height % metrics.lineHeight == 0);
  if (units.count == 0) BRIMLET_FUZZ_CHECK(measured.width == 0);

  const std::int32_t width = std::min(measured.width, kMaxFuzzSide);
  const std::int32_t height = std::min(measured.height, kMaxFuzzSide);
  std::optional<platform::Canvas> canvas = platform::Canvas::create(width, height);
  if (!canvas) {
    BRIMLET_FUZZ_CHECK(width <= 0 || height <= 0);
    return 0;
  }
  render::drawEntry(*canvas, glyphs, entry, measured.width, measured.height);
  BRIMLET_FUZZ_CHECK(canvas->selectFont(nullptr) == nullptr);  // the previous font is back

  canvas->selectFont(glyphs.font());
  canvas->setBackgroundMode(platform::BackgroundMode::Opaque);
  canvas->textOut(extraX, extraY, units.block.get(), std::min<std::size_t>(units.count, 64));
  canvas->selectFont(nullptr);

  // The capture shows exactly the canvas's ink, black on white.
  image::ColorBufferPtr buffer = render::captureCanvas(*canvas, width, height);
  BRIMLET_FUZZ_CHECK(buffer);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const unsigned char* pixel =
          buffer->pixels + 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x);
      const unsigned char expected = canvas->isInk(x, y) ? 0 : 255;
      BRIMLET_FUZZ_CHECK(pixel[0] == expected && pixel[1] == expected && pixel[2] == expected);
    }
  }
  // No bits beyond the last pixel of a row.
  if (width % 8 != 0) {
    for (std::int32_t y = 0; y < height; ++y) {
      const std::uint8_t last = canvas->row(y)[canvas->stride() - 1];
      BRIMLET_FUZZ_CHECK((last & (0xFF >> (width % 8))) == 0);
    }
  }
  return 0;
}

// Helpers shared by the fuzz targets: a check that reports a broken promise as a crash, text in
// an allocation of exactly its size (so that the sanitizer catches a read past the end), and
// the metrics of the real drawing font at a few sizes, opened once per process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "render/glyph_metrics.h"

namespace brimlet::fuzz {

// Ends the run with a report when a promise of the code under test is broken.
#define BRIMLET_FUZZ_CHECK(condition)                                                  \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)

// UTF-16 units taken two bytes at a time (low byte first) from the input, in a block of exactly
// `count` units; an odd last byte is dropped.
struct Units {
  std::unique_ptr<char16_t[]> block;
  std::size_t count = 0;

  Units(const std::uint8_t* data, std::size_t size) : block(new char16_t[size / 2]), count(size / 2) {
    for (std::size_t i = 0; i < count; ++i)
      block[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
};

// The fonts the drawing targets choose from: Mona at its 12- and 16-pixel strikes and at outline
// sizes from one pixel to 120, by cell height once, and no font at all (a run without a font).
inline constexpr std::int32_t kFuzzFontHeights[] = {-16, -12, -13, -1, 23, -48, -120, 0};
inline constexpr std::size_t kFuzzFontCount = sizeof kFuzzFontHeights / sizeof kFuzzFontHeights[0];

// The metrics of font number `which` (modulo kFuzzFontCount); height 0 stands for no font.
// Kept for the life of the process, as the run's font is.
inline const render::GlyphMetrics& fuzzMetrics(std::size_t which) {
  static std::unique_ptr<render::GlyphMetrics> cache[kFuzzFontCount];
  which %= kFuzzFontCount;
  if (!cache[which]) {
    auto metrics = std::make_unique<render::GlyphMetrics>();
    if (kFuzzFontHeights[which] != 0) {
      metrics->font = platform::openFontFile(BRIMLET_FUZZ_FONT, 0, kFuzzFontHeights[which]);
      if (!metrics->font) {
        std::fprintf(stderr, "cannot open the font %s\n", BRIMLET_FUZZ_FONT);
        std::abort();
      }
      metrics->lineHeight = metrics->font->lineHeight();
      metrics->font->fillAdvances(metrics->advance);
    }
    cache[which] = std::move(metrics);
  }
  return *cache[which];
}

}  // namespace brimlet::fuzz

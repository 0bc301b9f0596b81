// Helpers shared by the fuzz targets: a check that reports a broken promise as a crash, text in
// an allocation of exactly its size (so that the sanitizer catches a read past the end), whether
// a view lies inside a text, and the metrics of the real drawing font at a few sizes, opened once
// per process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "render/glyph_metrics.h"

namespace brimlet::fuzz {

// Ends the run with a report when a promise of the code under test is broken.
#define BRIMLET_FUZZ_CHECK(condition)                                                    \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

// UTF-16 units taken two bytes at a time (low byte first) from the input, in a block of exactly
// `count` units; an odd last byte is dropped.
struct Units {
  std::unique_ptr<char16_t[]> block;
  std::size_t count = 0;

  Units(const std::uint8_t* data, std::size_t size)
      : block(new char16_t[size / 2]), count(size / 2) {
    for (std::size_t i = 0; i < count; ++i)
      block[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
};

// True when [start, start + length) lies inside [text, text + count), compared as addresses.
inline bool inside(const char16_t* start, std::uint64_t length, const char16_t* text,
                   std::uint64_t count) {
  const auto begin = reinterpret_cast<std::uintptr_t>(text);
  const auto end = begin + count * sizeof(char16_t);
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  return at >= begin && at <= end && length <= (end - at) / sizeof(char16_t);
}

// The metrics the drawing targets choose from: Mona at its 12- and 16-pixel strikes and at
// outline sizes from one pixel to 120, by cell height once; no font at all (a run without a
// font); and Mona at 16 pixels with line height and advances so large that a few characters or
// lines pass the 32-bit range (the limits of layout, which no real font reaches in a short text);
// last, Mona with the installed fallback fonts attached, as a run has it, at its 16-pixel strike
// and at outline sizes of 13 and 40 pixels.
struct FuzzFont {
  std::int32_t height;  // 0: no font
  bool enormous;
  bool fallback = false;
};
inline constexpr FuzzFont kFuzzFonts[] = {
    {-16, false}, {-12, false},       {-13, false},       {-1, false},
    {23, false},  {-48, false},       {-120, false},      {0, false},
    {-16, true},  {-16, false, true}, {-13, false, true}, {-40, false, true}};
inline constexpr std::size_t kFuzzFontCount = sizeof kFuzzFonts / sizeof kFuzzFonts[0];

// The metrics of choice number `which` (modulo kFuzzFontCount), kept for the life of the
// process as the run's metrics are.
inline const render::GlyphMetrics& fuzzMetrics(std::size_t which) {
  static std::unique_ptr<render::GlyphMetrics> cache[kFuzzFontCount];
  which %= kFuzzFontCount;
  if (!cache[which]) {
    const FuzzFont& choice = kFuzzFonts[which];
    auto metrics = std::make_unique<render::GlyphMetrics>();
    if (choice.height != 0) {
      std::unique_ptr<platform::Font> font =
          platform::openFontFile(BRIMLET_FUZZ_FONT, 0, choice.height);
      if (font && choice.fallback) font->attachFallbackFonts();
      if (!render::adoptFont(*metrics, std::move(font))) {
        std::fprintf(stderr, "cannot open the font %s\n", BRIMLET_FUZZ_FONT);
        std::abort();
      }
    }
    if (choice.enormous) {
      metrics->lineHeight = std::int32_t{1} << 29;
      for (std::size_t unit = 0; unit < metrics->advance.size(); ++unit)
        metrics->advance[unit] =
            static_cast<std::int32_t>(((unit * 2654435761u) >> 3) & 0x7FFFFFFF);
    }
    cache[which] = std::move(metrics);
  }
  return *cache[which];
}

// A glyph cache over the metrics of choice number `which`, kept as long, for the one thread of a
// fuzzing run.
inline render::GlyphCache& fuzzGlyphs(std::size_t which) {
  static std::unique_ptr<render::GlyphCache> caches[kFuzzFontCount];
  which %= kFuzzFontCount;
  if (!caches[which]) caches[which] = std::make_unique<render::GlyphCache>(fuzzMetrics(which));
  return *caches[which];
}

}  // namespace brimlet::fuzz

// The run's drawing font and its metrics, and what each drawing thread fills as it draws.
// selectFont chooses and creates the font once at start-up and fills GlyphMetrics, which owns
// the font; afterwards the metrics are only read, by any number of threads. Each thread that
// measures or draws does it through a GlyphCache of its own: a copy of the font
// (platform::Font::duplicate) whose glyph caches and fallback fonts fill as it draws, over the
// shared metrics. The driver releases the font at the end of the run with `metrics.font.reset()`
// (the caches made from it keep what they share of it until they go). A font that
// cannot be found or created comes back as false; the one line said here names a broken font
// file that the search skips.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/font.h"

namespace brimlet::render {

// The height of the default font, which a size of 0 stands for: a character height of 16
// pixels.
using platform::kDefaultFontHeight;

// The face searched for when no face is named: five spellings of the Japanese proportional
// Gothic face "MS PGothic", as UTF-8, compared byte for byte.
inline constexpr std::string_view kDefaultFaceNames[] = {
    "MS Pｺﾞｼｯｸ",         // half-width katakana
    "MS PGothic",        // Latin letters
    "MS Pゴシック",      // full-width katakana
    "ＭＳ Ｐゴシック",   // full-width letters, an ASCII space
    "ＭＳ　Ｐゴシック",  // full-width letters, an ideographic space
};

// True when name is one of the five spellings of kDefaultFaceNames.
bool isDefaultFaceName(std::string_view name);

// Free fonts made for this art with the widths of that face, tried in this order when none of
// the five is installed.
inline constexpr std::string_view kCompatibleFaceNames[] = {"Mona", "Monapo", "IPAMonaPGothic"};

struct GlyphMetrics {
  // The drawing font; null until a font is created.
  std::unique_ptr<platform::Font> font;
  // The height of one text line in pixels.
  std::int32_t lineHeight = 0;
  // The advance width in pixels of every UTF-16 unit 0 to 0xFFFF, indexed by the unit, as the
  // font's fillAdvances gives it (for a unit the font lacks, an entry that only the font reads:
  // GlyphCache::unitAdvance asks the font what the unit is drawn with).
  std::array<std::int32_t, platform::kUnitCount> advance{};
};

// One thread's means of measuring and drawing: the run's metrics, only read, and a font of its
// own that fills its caches as it goes. It belongs to one thread at a time.
class GlyphCache {
 public:
  // For the metrics, which must outlive the cache: a copy of their font, or no font when they
  // have none. Throws std::bad_alloc when the copy cannot be made.
  explicit GlyphCache(const GlyphMetrics& metrics);

  const GlyphMetrics& metrics() const { return *metrics_; }
  // This thread's drawing font; null when the metrics have no font.
  platform::Font* font() { return font_.get(); }

  // The advance in pixels of a UTF-16 unit as it is drawn: the metrics' table, and for a unit
  // the font lacks that a fallback font may draw, the advance of what draws it (looked up on
  // first demand).
  std::int32_t unitAdvance(char16_t unit);
  // The advance of a code point as it is drawn (platform::Font::codePointAdvance); 0 without a
  // font.
  std::int32_t codePointAdvance(char32_t codePoint);

 private:
  const GlyphMetrics* metrics_;
  std::unique_ptr<platform::Font> font_;
};

// Makes the font the metrics' drawing font (the old one goes) and fills the line height and
// every advance from it. Null leaves no font and the other metrics unchanged; true when there
// is a font.
bool adoptFont(GlyphMetrics& metrics, std::unique_ptr<platform::Font> font);

// The process-wide metrics: no font, line height 0 and all widths 0 at program start.
GlyphMetrics& glyphMetrics();

// Chooses the run's font and fills the metrics. faceName (UTF-8; null or empty when no "-f" was
// given) is used as given, at most 31 bytes, cut at a character boundary, when it names an
// installed family (one of the five spellings of kDefaultFaceNames only when installed in that
// spelling). Otherwise, and when that font cannot be loaded, the default search is made: the
// installed families are searched for the five spellings of kDefaultFaceNames, the first one
// listed winning; then each installed face of kCompatibleFaceNames in turn; then the best
// installed match for "MS PGothic" among the fonts that support Japanese that can be loaded.
// The first of these that gives a font is drawn in; a font file that is broken is skipped with
// a line on standard error (platform::reportSkippedFontFile) and the search goes on. When no
// font supports Japanese, a typed name is left to the font mapper to substitute. size 0 stands
// for kDefaultFontHeight; other values are used unchanged. The font gets its fallback fonts
// attached (platform::Font::attachFallbackFonts): what it lacks is drawn from the fonts that
// fontconfig sorts after it. On success the old font is replaced and true returned. When the
// search has nothing but the Japanese match to try and no font for it, false with the metrics
// untouched; when no face tried gives a font (also when the size asks for more than
// platform::kMaxFontPixelSize pixels), false with no font and the other metrics unchanged.
bool selectFont(GlyphMetrics& metrics, const char* faceName, std::int32_t size);

// What the search met on its way to the font it draws in: the face it tried first, the one the
// run asks for (the name given when it is installed, else the first of the default search), and
// why that face gave no font when the run draws in another. The driver says so (nothing is said
// here but the broken file).
struct FontSearch {
  std::string firstFace;   // UTF-8; empty when the search began with the Japanese match
  bool firstDrawn = true;  // the font drawn in is that face's
  platform::FontFileProblem firstProblem;  // when not firstDrawn: why it gave no font
};

// The same with the run's catalog: its fontconfig configuration, loaded once, serves the search
// and the fallback fonts for the rest of the run. The catalog may go before the metrics. search,
// when given, tells what the search met.
bool selectFont(GlyphMetrics& metrics, const platform::FontCatalog& catalog, const char* faceName,
                std::int32_t size, FontSearch* search = nullptr);

}  // namespace brimlet::render

// Fonts that draw what the drawing font lacks. FallbackFonts keeps, for one drawing font, the
// list of installed fonts that fontconfig sorts for that font's family, and picks from it the
// font that draws a character the drawing font has no glyph for. Nothing of fontconfig is
// loaded before the first such character; each fallback font is opened once, when it is first
// chosen, and belongs to the FallbackFonts, which gives back the fonts and fontconfig's
// configuration when it is destroyed. A fallback font whose file is broken is reported once
// (reportSkippedFontFile) when it is first chosen, and the next font is asked instead.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/font.h"

struct _FcConfig;
struct _FcFontSet;

namespace brimlet::platform {

// True for a code point that a fallback font may draw: an assigned character that is not a
// control (C0, C1, DEL), a surrogate or for private use (U+E000 to U+F8FF and planes 15 and 16).
// Noncharacters and unassigned values are false.
bool isFallbackCandidate(char32_t codePoint);

// The same code points as ranges from first to last, ascending and apart.
struct CodePointRange {
  char32_t first;
  char32_t last;
};
std::span<const CodePointRange> fallbackCandidateRanges();

class FallbackFonts {
 public:
  // For the drawing font `font`, which is only read here. Its family, file and em size in
  // pixels are taken now; fontconfig is asked nothing yet.
  explicit FallbackFonts(const Font& font);
  ~FallbackFonts();
  FallbackFonts(const FallbackFonts&) = delete;
  FallbackFonts& operator=(const FallbackFonts&) = delete;

  // What draws a code point the drawing font lacks: the glyph of the first font of the fallback
  // order whose character set has the code point, that is not the drawing font's own face, that
  // can be loaded and set to the drawing font's em size in pixels, and whose character map gives
  // the code point a glyph. The fallback order is decided once, from fontconfig's sorted list
  // for the drawing font's family with Japanese as the language: the fonts made for Japanese
  // (their language set covers Japanese, and neither Chinese nor Korean), proportional before
  // monospaced, then the others, each group in fontconfig's order. No font for a code point
  // that is not a fallback candidate, or when no installed font has it. Decided on the first
  // call for each code point and kept for the life of the object.
  // Throws std::bad_alloc when memory runs out; nothing is then decided or kept for the code
  // point.
  DrawnGlyph glyphFor(char32_t codePoint);

  // The number of fallback fonts opened so far.
  std::size_t openedCount() const;

 private:
  struct ConfigDeleter {
    void operator()(_FcConfig* config) const noexcept;
  };
  struct FontSetDeleter {
    void operator()(_FcFontSet* set) const noexcept;
  };
  // One font of the sorted list: opened when it is first chosen; null when it cannot be used.
  struct Candidate {
    std::unique_ptr<Font> font;
    bool tried = false;
  };

  // Loads the configuration and sorts the installed fonts, once.
  void sortFonts();
  // The font of candidate i, opened on first need; null when it cannot be opened at the size
  // or is the drawing font's own face.
  Font* candidateFont(std::size_t i);
  std::unique_ptr<Font> openCandidate(std::size_t i) const;
  DrawnGlyph lookUp(char32_t codePoint);

  std::string family_;
  std::string path_;
  long faceIndex_ = 0;
  std::int32_t pixelSize_ = 0;
  bool sorted_ = false;
  std::unique_ptr<_FcConfig, ConfigDeleter> config_;
  std::unique_ptr<_FcFontSet, FontSetDeleter> fonts_;  // released before the configuration
  std::vector<std::size_t> order_;                     // indices into fonts_, as they are asked
  std::vector<Candidate> candidates_;                  // parallel to fonts_
  std::unordered_map<char32_t, DrawnGlyph> chosen_;
};

}  // namespace brimlet::platform

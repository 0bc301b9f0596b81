// Fonts that draw what the drawing font lacks, in two parts. FallbackOrder is shared by every
// thread that draws with the same drawing font (each through a Font::duplicate of it): the list
// of installed fonts that fontconfig sorts for that font's family, sorted once when the first
// character the drawing font lacks is met, and for each font of the list whether it may be used
// and its file's bytes, read once when it is first asked for; it is safe to use from any number
// of threads at once and only ever gives the same answers, so every thread picks the same font
// for a character. FallbackFonts belongs to one drawing font (one thread's): it opens its own
// face of each fallback font over the shared bytes when it first needs it, and keeps its choice
// for each code point. Nothing of fontconfig is loaded before the first such character (unless
// the run's catalog has it loaded already). A fallback font whose file is broken is reported
// once (reportSkippedFontFile) when it is first asked for, and the next font is asked instead;
// the calling thread measures every character before any worker draws it, so that is the
// thread that asks first.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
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

// The fallback order of one drawing font, shared by the fonts that draw with copies of it.
class FallbackOrder {
 public:
  // For the drawing font `font`, which is only read here: its family, file and em size in
  // pixels are taken now; fontconfig is asked nothing yet. config: the run's configuration, or
  // null to load one when the list is first needed.
  FallbackOrder(const Font& font, std::shared_ptr<_FcConfig> config);
  ~FallbackOrder();
  FallbackOrder(const FallbackOrder&) = delete;
  FallbackOrder& operator=(const FallbackOrder&) = delete;

  // The fonts of the sorted list as they are asked for a character, as indices into the list:
  // the fonts made for Japanese (their language set covers Japanese, and neither Chinese nor
  // Korean), proportional before monospaced, then the others, each group in fontconfig's order
  // (the list sorted for the drawing font's family with Japanese as the language). Sorted on
  // the first call.
  const std::vector<std::size_t>& order();

  // True when font i of the list says it has the code point. Only after order().
  bool hasCodePoint(std::size_t i, char32_t codePoint) const;

  // Where font i of the list draws from: its file's bytes and its face index, decided on the
  // first call for i, when the file is read and a face of it is made at the drawing font's em
  // size; no bytes when it is the drawing font's own face, its file is broken (then reported)
  // or it has no face of that size. The first call hands that face to `opened`, when given, for
  // the caller to draw with. Only after order(). Throws std::bad_alloc when memory runs out; the
  // font is then asked again next time.
  struct Source {
    std::shared_ptr<const FileContent> bytes;
    std::string path;
    long faceIndex = 0;
  };
  Source source(std::size_t i, std::unique_ptr<Font>* opened = nullptr);

  std::int32_t pixelSize() const { return pixelSize_; }

 private:
  struct FontSetDeleter {
    void operator()(_FcFontSet* set) const noexcept;
  };
  struct Candidate {
    Source source;
    bool tried = false;
  };

  void sortFonts();

  const std::string family_;
  const std::string path_;
  const long faceIndex_;
  const std::int32_t pixelSize_;
  std::shared_ptr<_FcConfig> config_;
  std::once_flag sorted_;
  std::unique_ptr<_FcFontSet, FontSetDeleter> fonts_;  // released before the configuration
  std::vector<std::size_t> order_;                     // indices into fonts_, as they are asked
  std::mutex candidatesLock_;
  std::vector<Candidate> candidates_;  // parallel to fonts_, under candidatesLock_
};

// One drawing font's fallback fonts: its faces of the fonts of a shared order, and its choices.
class FallbackFonts {
 public:
  explicit FallbackFonts(std::shared_ptr<FallbackOrder> order);
  // With an order of its own for the drawing font, which loads fontconfig's configuration when
  // it is first needed.
  explicit FallbackFonts(const Font& font);
  ~FallbackFonts();
  FallbackFonts(const FallbackFonts&) = delete;
  FallbackFonts& operator=(const FallbackFonts&) = delete;

  // What draws a code point the drawing font lacks: the glyph of the first font of the fallback
  // order (FallbackOrder::order) whose character set has the code point, that is not the
  // drawing font's own face, that can be loaded and set to the drawing font's em size in
  // pixels, and whose character map gives the code point a glyph. No font for a code point
  // that is not a fallback candidate, or when no installed font has it. Decided on the first
  // call for each code point and kept for the life of the object; every FallbackFonts of the
  // same order decides the same. Throws std::bad_alloc when memory runs out; nothing is then
  // decided or kept for the code point.
  DrawnGlyph glyphFor(char32_t codePoint);

  // The number of fallback fonts opened so far. Drawing does not ask; the tests read it to
  // hold the fallback fonts to being opened only when a character needs one, each once.
  std::size_t openedCount() const;

  // The shared order, for a copy of the drawing font.
  const std::shared_ptr<FallbackOrder>& order() const { return order_; }

 private:
  // One font of the sorted list: opened when it is first chosen; null when it cannot be used.
  struct Candidate {
    std::unique_ptr<Font> font;
    bool tried = false;
  };

  // The font of candidate i, opened on first need; null when it cannot be opened at the size
  // or is the drawing font's own face.
  Font* candidateFont(std::size_t i);
  DrawnGlyph lookUp(char32_t codePoint);

  std::shared_ptr<FallbackOrder> order_;
  std::vector<Candidate> candidates_;  // parallel to the order's list, filled on first need
  std::unordered_map<char32_t, DrawnGlyph> chosen_;
};

}  // namespace brimlet::platform

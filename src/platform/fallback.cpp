#include "platform/fallback.h"

#include <algorithm>
#include <iterator>

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

namespace brimlet::platform {
namespace {

#include "platform/fallback_ranges.inc"

struct PatternDeleter {
  void operator()(FcPattern* pattern) const noexcept { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

const FcChar8* fcString(const char* text) {
  return reinterpret_cast<const FcChar8*>(text);
}

// What the sorted list is asked for: the drawing font's family at its em size, with Japanese
// as the only language, so that the locale a run happens to have cannot change a picture.
Pattern fallbackRequest(FcConfig* config, const std::string& family, std::int32_t pixelSize) {
  Pattern request(FcPatternCreate());
  if (!request) return request;
  if (!family.empty()) FcPatternAddString(request.get(), FC_FAMILY, fcString(family.c_str()));
  FcPatternAddString(request.get(), FC_LANG, fcString("ja"));
  FcPatternAddDouble(request.get(), FC_PIXEL_SIZE, pixelSize);
  FcConfigSubstitute(config, request.get(), FcMatchPattern);
  FcDefaultSubstitute(request.get());
  // The defaults add the locale's language after ours; only Japanese stays.
  FcPatternDel(request.get(), FC_LANG);
  FcPatternAddString(request.get(), FC_LANG, fcString("ja"));
  return request;
}

// True when both paths name one file (through links, as fontconfig may list a linked name).
bool sameFile(const char* a, const char* b) {
  struct stat first;
  struct stat second;
  return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// True for a font fontconfig lists as proportional (or states no spacing for); monospaced,
// dual-width and character-cell fonts are not.
bool isProportional(FcPattern* font) {
  int spacing = FC_PROPORTIONAL;
  return FcPatternGetInteger(font, FC_SPACING, 0, &spacing) != FcResultMatch ||
         spacing == FC_PROPORTIONAL;
}

// True for a font made for Japanese: its language set covers Japanese and neither Chinese nor
// Korean. A font of nearly every script, such as GNU Unifont, covers all three (and draws
// Braille with its unraised dots, symbols in a terminal's design); so does a font made for
// Chinese or Korean that happens to have the kana.
bool madeForJapanese(FcPattern* font) {
  if (!supportsJapanese(font)) return false;
  FcLangSet* languages = nullptr;
  if (FcPatternGetLangSet(font, FC_LANG, 0, &languages) != FcResultMatch) return false;
  for (const char* other : {"ko", "zh-cn", "zh-tw"})
    if (FcLangSetHasLang(languages, fcString(other)) == FcLangEqual) return false;
  return true;
}

// The order in which the sorted fonts are asked for a character: the fonts made for Japanese
// first, as they are made for the same em square as the drawing font (so that what they draw
// stays inside its line), the proportional ones before the monospaced ones; then all the
// others. Each group keeps fontconfig's order.
std::vector<std::size_t> fallbackOrder(const FcFontSet& fonts) {
  std::vector<std::size_t> order;
  const std::size_t count = static_cast<std::size_t>(std::max(fonts.nfont, 0));
  order.reserve(count);
  auto group = [&fonts](std::size_t i) {
    FcPattern* font = fonts.fonts[i];
    if (!madeForJapanese(font)) return 2;
    return isProportional(font) ? 0 : 1;
  };
  for (int wanted = 0; wanted < 3; ++wanted)
    for (std::size_t i = 0; i < count; ++i)
      if (group(i) == wanted) order.push_back(i);
  return order;
}

}  // namespace

std::span<const CodePointRange> fallbackCandidateRanges() {
  return kFallbackRanges;
}

bool isFallbackCandidate(char32_t codePoint) {
  // The last range that starts at or before the code point.
  const auto* after = std::upper_bound(
      std::begin(kFallbackRanges), std::end(kFallbackRanges), codePoint,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != std::begin(kFallbackRanges) && codePoint <= std::prev(after)->last;
}

void FallbackFonts::ConfigDeleter::operator()(FcConfig* config) const noexcept {
  FcConfigDestroy(config);
}

void FallbackFonts::FontSetDeleter::operator()(FcFontSet* set) const noexcept {
  FcFontSetDestroy(set);
}

FallbackFonts::FallbackFonts(const Font& font)
    : family_(font.familyName()),
      path_(font.filePath()),
      faceIndex_(font.faceIndex()),
      pixelSize_(font.pixelSize()) {}

FallbackFonts::~FallbackFonts() = default;

std::size_t FallbackFonts::openedCount() const {
  return static_cast<std::size_t>(
      std::count_if(candidates_.begin(), candidates_.end(),
                    [](const Candidate& candidate) { return candidate.font != nullptr; }));
}

void FallbackFonts::sortFonts() {
  candidates_.clear();
  order_.clear();
  fonts_.reset();
  config_.reset(FcInitLoadConfigAndFonts());
  if (config_) {
    Pattern request = fallbackRequest(config_.get(), family_, pixelSize_);
    FcResult result = FcResultNoMatch;
    if (request) fonts_.reset(FcFontSort(config_.get(), request.get(), FcFalse, nullptr, &result));
    // std::bad_alloc here leaves the list unsorted, to be sorted again at the next lookup.
    if (fonts_) {
      order_ = fallbackOrder(*fonts_);
      candidates_.resize(order_.size());
    }
  }
  sorted_ = true;
}

std::unique_ptr<Font> FallbackFonts::openCandidate(std::size_t i) const {
  FcPattern* pattern = fonts_->fonts[i];
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) return nullptr;
  if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  const char* path = reinterpret_cast<const char*>(file);
  if (index == faceIndex_ && sameFile(path, path_.c_str())) return nullptr;  // the drawing font
  FontFileProblem problem;
  std::unique_ptr<Font> font = openFontFile(path, index, -pixelSize_, &problem);
  if (!font) reportSkippedFontFile(path, problem);  // its characters go to the next font
  // A font of bitmaps only whose nearest strike is another size would not match the line.
  if (font && font->pixelSize() != pixelSize_) font.reset();
  return font;
}

Font* FallbackFonts::candidateFont(std::size_t i) {
  Candidate& candidate = candidates_[i];
  if (!candidate.tried) {
    // std::bad_alloc from reading the file leaves the font untried, to be opened again later:
    // a moment without memory does not change which font draws a character.
    candidate.font = openCandidate(i);
    candidate.tried = true;
  }
  return candidate.font.get();
}

DrawnGlyph FallbackFonts::lookUp(char32_t codePoint) {
  if (!isFallbackCandidate(codePoint)) return {};
  if (!sorted_) sortFonts();
  for (std::size_t i : order_) {
    FcCharSet* characters = nullptr;
    if (FcPatternGetCharSet(fonts_->fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch ||
        !FcCharSetHasChar(characters, codePoint))
      continue;
    Font* font = candidateFont(i);
    if (font == nullptr) continue;
    const std::uint32_t glyph = font->mappedGlyph(codePoint);
    if (glyph != 0) return {font, glyph, font->glyphAdvance(glyph)};
  }
  return {};
}

DrawnGlyph FallbackFonts::glyphFor(char32_t codePoint) {
  auto found = chosen_.find(codePoint);
  if (found == chosen_.end()) found = chosen_.emplace(codePoint, lookUp(codePoint)).first;
  return found->second;
}

}  // namespace brimlet::platform

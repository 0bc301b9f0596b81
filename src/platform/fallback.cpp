#include "platform/fallback.h"

#include <algorithm>
#include <iterator>
#include <new>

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

void FallbackOrder::FontSetDeleter::operator()(FcFontSet* set) const noexcept {
  FcFontSetDestroy(set);
}

FallbackOrder::FallbackOrder(const Font& font, std::shared_ptr<FcConfig> config)
    : family_(font.familyName()),
      path_(font.filePath()),
      faceIndex_(font.faceIndex()),
      pixelSize_(font.pixelSize()),
      config_(std::move(config)) {}

FallbackOrder::~FallbackOrder() = default;

void FallbackOrder::sortFonts() {
  if (!config_) {
    if (FcConfig* loaded = FcInitLoadConfigAndFonts())
      config_ = std::shared_ptr<FcConfig>(loaded, [](FcConfig* c) { FcConfigDestroy(c); });
  }
  if (!config_) return;
  Pattern request = fallbackRequest(config_.get(), family_, pixelSize_);
  FcResult result = FcResultNoMatch;
  if (request) fonts_.reset(FcFontSort(config_.get(), request.get(), FcFalse, nullptr, &result));
  if (fonts_) {
    order_ = fallbackOrder(*fonts_);
    candidates_.resize(order_.size());
  }
}

const std::vector<std::size_t>& FallbackOrder::order() {
  // std::bad_alloc here leaves the list unsorted, to be sorted again at the next call.
  std::call_once(sorted_, [this] {
    try {
      sortFonts();
    } catch (...) {
      order_.clear();
      candidates_.clear();
      fonts_.reset();
      throw;
    }
  });
  return order_;
}

bool FallbackOrder::hasCodePoint(std::size_t i, char32_t codePoint) const {
  FcCharSet* characters = nullptr;
  return FcPatternGetCharSet(fonts_->fonts[i], FC_CHARSET, 0, &characters) == FcResultMatch &&
         FcCharSetHasChar(characters, codePoint);
}

FallbackOrder::Source FallbackOrder::source(std::size_t i, std::unique_ptr<Font>* opened) {
  std::lock_guard<std::mutex> lock(candidatesLock_);
  Candidate& candidate = candidates_[i];
  if (candidate.tried) return candidate.source;
  FcPattern* pattern = fonts_->fonts[i];
  FcChar8* file = nullptr;
  int index = 0;
  Source found;
  if (FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch) {
    if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    found.path = reinterpret_cast<const char*>(file);
    found.faceIndex = index;
    const bool drawingFont = index == faceIndex_ && sameFile(found.path.c_str(), path_.c_str());
    if (!drawingFont) {
      // std::bad_alloc from reading the file leaves the font untried, to be read again later:
      // a moment without memory does not change which font draws a character.
      FontFileProblem problem{FontFileFault::NotAFont, 0};
      if (index >= 0) found.bytes = readFontFile(found.path.c_str(), problem);
      // Whether FreeType makes a face of the bytes at the size is decided here too, once, so
      // that every thread's fallback fonts agree.
      std::unique_ptr<Font> face;
      if (found.bytes)
        face = openFontBytes(found.bytes, found.path.c_str(), index, -pixelSize_, &problem);
      if (!face) {
        found.bytes.reset();
        reportSkippedFontFile(found.path, problem);  // its characters go to the next font
      } else if (face->pixelSize() != pixelSize_) {
        // A font of bitmaps only whose nearest strike is another size would not match the line.
        found.bytes.reset();
      } else if (opened != nullptr) {
        *opened = std::move(face);
      }
    }
  }
  candidate.source = found;
  candidate.tried = true;
  return found;
}

FallbackFonts::FallbackFonts(std::shared_ptr<FallbackOrder> order) : order_(std::move(order)) {}

FallbackFonts::FallbackFonts(const Font& font)
    : order_(std::make_shared<FallbackOrder>(font, nullptr)) {}

FallbackFonts::~FallbackFonts() = default;

std::size_t FallbackFonts::openedCount() const {
  return static_cast<std::size_t>(
      std::count_if(candidates_.begin(), candidates_.end(),
                    [](const Candidate& candidate) { return candidate.font != nullptr; }));
}

Font* FallbackFonts::candidateFont(std::size_t i) {
  if (candidates_.size() <= i) candidates_.resize(i + 1);
  Candidate& candidate = candidates_[i];
  if (!candidate.tried) {
    // The first thread to ask gets the face the order made; the others make their own of the
    // same bytes, which FreeType has made a face of once already.
    std::unique_ptr<Font> font;
    FallbackOrder::Source source = order_->source(i, &font);
    if (!font && source.bytes)
      font = openFontBytes(std::move(source.bytes), source.path.c_str(), source.faceIndex,
                           -order_->pixelSize());
    if (!font && source.bytes) throw std::bad_alloc();  // FreeType found no memory for it
    candidate.font = std::move(font);
    candidate.tried = true;
  }
  return candidate.font.get();
}

DrawnGlyph FallbackFonts::lookUp(char32_t codePoint) {
  if (!isFallbackCandidate(codePoint)) return {};
  for (std::size_t i : order_->order()) {
    if (!order_->hasCodePoint(i, codePoint)) continue;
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

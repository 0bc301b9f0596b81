#include "render/glyph_metrics.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace brimlet::render {

bool isDefaultFaceName(std::string_view name) {
  return std::find(std::begin(kDefaultFaceNames), std::end(kDefaultFaceNames), name) !=
         std::end(kDefaultFaceNames);
}

namespace {

bool isInstalled(const std::vector<std::string>& families, std::string_view name) {
  return std::find(families.begin(), families.end(), name) != families.end();
}

// What the default search asks for, in turn, until a font is made: the first listed of the
// default face's spellings, each installed compatible face, then the best Japanese match for
// the default face.
void addDefaultSearch(const std::vector<std::string>& families,
                      std::vector<platform::FontDescription>& tries) {
  auto found = std::find_if(families.begin(), families.end(),
                            [](const std::string& name) { return isDefaultFaceName(name); });
  if (found != families.end()) {
    tries.emplace_back().setFaceName(*found);
  }
  for (std::string_view name : kCompatibleFaceNames) {
    if (isInstalled(families, name)) tries.emplace_back().setFaceName(name);
  }
  platform::FontDescription japanese;
  japanese.setFaceName(kDefaultFaceNames[1]);
  japanese.japaneseOnly = true;
  tries.push_back(japanese);
}

}  // namespace

bool adoptFont(GlyphMetrics& metrics, std::unique_ptr<platform::Font> font) {
  metrics.font = std::move(font);
  if (!metrics.font) return false;
  metrics.lineHeight = metrics.font->lineHeight();
  metrics.font->fillAdvances(metrics.advance);
  return true;
}

GlyphCache::GlyphCache(const GlyphMetrics& metrics) : metrics_(&metrics) {
  if (!metrics.font) return;
  font_ = metrics.font->duplicate();
  if (!font_) throw std::bad_alloc();  // FreeType found no memory for the face
}

std::int32_t GlyphCache::unitAdvance(char16_t unit) {
  const std::int32_t entry = metrics_->advance[unit];
  return font_ ? font_->tableAdvance(unit, entry) : entry;
}

std::int32_t GlyphCache::codePointAdvance(char32_t codePoint) {
  return font_ ? font_->codePointAdvance(codePoint) : 0;
}

GlyphMetrics& glyphMetrics() {
  static GlyphMetrics metrics;
  return metrics;
}

bool selectFont(GlyphMetrics& metrics, const char* faceName, std::int32_t size) {
  const platform::FontCatalog catalog;  // one look at the installed fonts for every query below
  return selectFont(metrics, catalog, faceName, size);
}

bool selectFont(GlyphMetrics& metrics, const platform::FontCatalog& catalog, const char* faceName,
                std::int32_t size, FontSearch* search) {
  const std::vector<std::string> families = catalog.families();
  std::vector<platform::FontDescription> tries;
  platform::FontDescription typed;
  typed.setFaceName(faceName != nullptr ? faceName : "");
  const std::string_view kept(typed.faceName);
  if (!kept.empty()) {
    // A typed name is drawn in when it names an installed family; the spellings of the default
    // face only when spelled as installed, as the search compares them byte for byte.
    const bool installed =
        isDefaultFaceName(kept) ? isInstalled(families, kept) : catalog.hasFamily(kept);
    if (installed) tries.push_back(typed);
  }
  // A name not installed, or whose font cannot be loaded, gets what the search would take.
  addDefaultSearch(families, tries);
  // No font supports Japanese: a typed name is still honoured as the mapper sees fit.
  if (!kept.empty()) tries.push_back(typed);

  FontSearch met;
  if (!tries.front().japaneseOnly) met.firstFace = tries.front().faceName;
  for (platform::FontDescription& description : tries) {
    description.height = size;  // 0 is kDefaultFontHeight to the font
    platform::FontFileProblem problem;
    std::unique_ptr<platform::Font> font = catalog.createFont(description, &problem);
    if (&description == &tries.front()) {
      met.firstDrawn = font != nullptr;
      met.firstProblem = problem;
    }
    if (font) {
      font->attachFallbackFonts(&catalog);  // what the font lacks comes from other fonts
      if (search != nullptr) *search = met;
      return adoptFont(metrics, std::move(font));
    }
  }
  if (search != nullptr) *search = met;
  // A search that had only the Japanese match to try, and no font for it, leaves the metrics as
  // they were; a face that was there but made no font leaves no font.
  const bool hadFace =
      std::any_of(tries.begin(), tries.end(),
                  [](const platform::FontDescription& d) { return !d.japaneseOnly; });
  if (!hadFace) return false;
  return adoptFont(metrics, nullptr);
}

}  // namespace brimlet::render

#include "render/glyph_metrics.h"

#include <algorithm>
#include <cstring>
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

// What to ask for when the default face is wanted but none of its spellings is installed: the
// first installed compatible face, else the best Japanese match for the default face.
void substituteDefaultFace(const std::vector<std::string>& families,
                           platform::FontDescription& description) {
  for (std::string_view name : kCompatibleFaceNames) {
    if (isInstalled(families, name)) {
      description.setFaceName(name);
      return;
    }
  }
  description.setFaceName(kDefaultFaceNames[1]);
  description.japaneseOnly = true;
}

}  // namespace

bool adoptFont(GlyphMetrics& metrics, std::unique_ptr<platform::Font> font) {
  metrics.font = std::move(font);
  if (!metrics.font) return false;
  metrics.lineHeight = metrics.font->lineHeight();
  metrics.font->fillAdvances(metrics.advance);
  return true;
}

GlyphMetrics& glyphMetrics() {
  static GlyphMetrics metrics;
  return metrics;
}

bool selectFont(GlyphMetrics& metrics, const char* faceName, std::int32_t size) {
  const platform::FontCatalog catalog;  // one look at the installed fonts for every query below
  platform::FontDescription description;
  std::string_view typed = faceName != nullptr ? std::string_view(faceName) : std::string_view();
  if (!typed.empty()) {
    description.setFaceName(typed);
    std::string_view kept(description.faceName);
    if (isDefaultFaceName(kept)) {
      std::vector<std::string> families = catalog.families();
      if (!isInstalled(families, kept)) substituteDefaultFace(families, description);
    }
  } else {
    std::vector<std::string> families = catalog.families();
    auto found = std::find_if(families.begin(), families.end(),
                              [](const std::string& name) { return isDefaultFaceName(name); });
    if (found != families.end()) {
      description.setFaceName(*found);
    } else {
      substituteDefaultFace(families, description);
    }
  }
  description.height = size;  // 0 is kDefaultFontHeight to the font

  std::unique_ptr<platform::Font> font = catalog.createFont(description);
  if (!font && description.japaneseOnly) {
    // No font supports Japanese. A typed name is still honoured as the mapper sees fit; a
    // search has found nothing.
    if (typed.empty()) return false;
    description.japaneseOnly = false;
    description.setFaceName(typed);
    font = catalog.createFont(description);
  }
  if (font) font->attachFallbackFonts();       // what the font lacks comes from other fonts
  return adoptFont(metrics, std::move(font));  // no font when creation failed
}

}  // namespace brimlet::render

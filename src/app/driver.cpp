#include "app/driver.h"

#include <algorithm>
#include <cstdio>

#include "collection/handoff.h"
#include "platform/files.h"
#include "render/glyph_metrics.h"

namespace brimlet::app {

std::optional<std::string> outputDirectoryPath(const ConvertOptions& options, const char* input) {
  std::string name = platform::finalPathComponent(input);
  std::replace(name.begin(), name.end(), '.', '_');
  const char* root = options.outputDirGiven ? options.outputDir.c_str() : "./";

  char room[kDirectoryPathRoom];
  int length = std::snprintf(room, sizeof room, "%s/%s/", root, name.c_str());
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof room) return std::nullopt;
  return std::string(room, static_cast<std::size_t>(length));
}

int runBatch(const ConvertOptions& options) {
  // The result is not needed: without a font every picture measures empty and none is written.
  render::GlyphMetrics& metrics = render::glyphMetrics();
  render::selectFont(metrics, options.fontFace.c_str(), options.fontSize);
  for (const std::string& input : options.inputFiles) {
    std::optional<std::string> directory = outputDirectoryPath(options, input.c_str());
    if (!directory) continue;  // a path that does not fit is skipped silently
    collection::loadCollectionFile(input.c_str(), directory->c_str());
  }
  metrics.font.reset();
  return 0;
}

}  // namespace brimlet::app

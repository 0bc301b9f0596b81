#include "collection/handoff.h"

#include <memory>

#include "collection/loader.h"
#include "render/export.h"
#include "render/glyph_metrics.h"

namespace brimlet::collection {

void loadCollectionFile(const char* inputPath, const char* directoryPath) {
  std::unique_ptr<ArtCollection> collection = readCollectionFile(inputPath);
  if (!collection) return;
  render::exportCollection(render::glyphMetrics(), *collection, directoryPath);
  // The record then releases its text block, its entry array and itself, in that order.
}

}  // namespace brimlet::collection

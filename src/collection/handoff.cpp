#include "collection/handoff.h"

#include <memory>
#include <new>

#include "collection/loader.h"
#include "render/export.h"
#include "render/glyph_metrics.h"

namespace brimlet::collection {

void loadCollectionFile(const char* inputPath, const char* directoryPath) {
  std::unique_ptr<ArtCollection> collection;
  try {
    collection = readInputFile(inputPath);
  } catch (const std::bad_alloc&) {
    // No memory to read, decode or split the file: it is skipped, the run goes on.
    reportSkippedInput(inputPath, {SkippedInput::Why::NoMemory});
    return;
  }
  if (!collection) return;
  render::exportCollection(render::glyphMetrics(), *collection, directoryPath);
  // The record then releases its text block, its entry array and itself, in that order.
}

}  // namespace brimlet::collection

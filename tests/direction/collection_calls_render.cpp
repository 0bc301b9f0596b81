// A call from collection into render, against the grain.
#include "render/picture_names.h"

int brimletDirectionProbe() {
  return static_cast<int>(brimlet::render::collectionDirectoryName("a.txt").size());
}

// A call from the pipeline into render, along the grain: it links.
#include "render/picture_names.h"

int brimletDirectionProbe() {
  return static_cast<int>(brimlet::render::pictureFileName(0).size());
}

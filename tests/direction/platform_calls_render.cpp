// A call from platform into render, against the grain.
#include "render/picture_names.h"

int brimletDirectionProbe() {
  return static_cast<int>(brimlet::render::pictureFileName(0).size());
}

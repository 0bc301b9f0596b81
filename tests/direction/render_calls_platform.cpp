// A call from render into platform, along the grain: it links.
#include "platform/files.h"

int brimletDirectionProbe() {
  return static_cast<int>(*brimlet::platform::finalPathComponent("a/b"));
}

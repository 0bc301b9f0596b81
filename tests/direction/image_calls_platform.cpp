// A call from image into platform, against the grain: image knows no other module.
#include "platform/files.h"

int brimletDirectionProbe() {
  return static_cast<int>(*brimlet::platform::finalPathComponent("a/b"));
}

// A call from the pipeline into the rest of app (the driver), against the grain.
#include "app/driver.h"

int brimletDirectionProbe() {
  return static_cast<int>(brimlet::app::threadCount(brimlet::app::ConvertOptions{}));
}

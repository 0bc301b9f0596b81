// A call from render into the pipeline, against the grain.
#include "app/pipeline.h"

int brimletDirectionProbe() {
  return static_cast<int>(brimlet::app::memoryBudget() != 0);
}

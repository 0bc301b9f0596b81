// A call from platform into collection, against the grain.
#include "collection/collection.h"

int brimletDirectionProbe() {
  return static_cast<int>(brimlet::collection::detectCollectionFormat(nullptr, 0));
}

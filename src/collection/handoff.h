// The hand-off from the loader to the exporter: loadCollectionFile reads one input file into a
// collection, gives it to render::exportCollection with the run's metrics, and releases it. It
// owns the collection only for the length of the call; the exporter prints the run's messages.
#pragma once

namespace brimlet::collection {

// Handles one input file from start to end: reads it, exports the collection into the directory
// path ("/"-terminated) with the run's font, and releases the collection. A file that is
// skipped (see readInputFile, which reports it), or one that memory does not suffice to read,
// decode or split, creates nothing.
void loadCollectionFile(const char* inputPath, const char* directoryPath);

}  // namespace brimlet::collection

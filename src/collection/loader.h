// Reading one input file into a collection: the whole file is read at once, its first two bytes
// decide the encoding (FF FE: UTF-16LE used in place; FE FF: the file is skipped; anything else:
// code page 932), and the decoded text is split. The returned record owns the text block; every
// block is released on every path, also when an allocation throws. Nothing is printed. (The
// hand-off of a collection to the exporter is collection/handoff.h.)
#pragma once

#include <memory>

#include "collection/collection.h"
#include "platform/files.h"

namespace brimlet::collection {

// Reads, decodes and splits one file; the text block is stored in the record's textBuffer (for
// UTF-16LE files the block starts with the mark, one unit before the text). Null when the file
// is skipped: it cannot be opened, is 2 GiB or larger, starts with FE FF, or decodes to no text.
std::unique_ptr<ArtCollection> readCollectionFile(const char* inputPath);

// The same for a file's content already in memory, as readWholeFile gives it: decodes and splits
// the bytes; for a UTF-16LE file the content's storage becomes the text block. Null when the
// bytes start with FE FF or decode to no text.
std::unique_ptr<ArtCollection> decodeCollection(platform::FileContent file);

}  // namespace brimlet::collection

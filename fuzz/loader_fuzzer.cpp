// The loader on raw file bytes: decoding (UTF-16LE in place or code page 932) and splitting.
// Every entry's name and text are read whole, so a view that reaches outside the text block is
// caught by the sanitizer; the block has exactly the size the loader gave it.
#include <cstdint>
#include <cstring>

#include "collection/loader.h"
#include "fuzz_support.h"

using namespace brimlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The content as readWholeFile leaves it: the bytes in (size + 1) / 2 units.
  platform::FileContent file;
  file.storage.reset(new char16_t[(size + 1) / 2]);
  if (size > 0) std::memcpy(file.bytes(), data, size);
  file.byteCount = size;
  const bool bigEndian = size >= 2 && data[0] == 0xFE && data[1] == 0xFF;

  std::unique_ptr<collection::ArtCollection> collection =
      collection::decodeCollection(std::move(file));
  if (bigEndian) BRIMLET_FUZZ_CHECK(!collection);
  if (!collection) return 0;
  BRIMLET_FUZZ_CHECK(collection->textBuffer);
  BRIMLET_FUZZ_CHECK(collection->entries);

  unsigned sum = 0;
  for (std::uint64_t i = 0; i < collection->entryCount; ++i) {
    const collection::ArtEntry& entry = collection->entries[i];
    for (std::uint64_t k = 0; k < entry.nameLength; ++k)
      sum += entry.name[k];
    for (std::uint64_t k = 0; k < entry.textLength; ++k)
      sum += entry.text[k];
  }
  volatile unsigned sink = sum;
  static_cast<void>(sink);
  return 0;
}

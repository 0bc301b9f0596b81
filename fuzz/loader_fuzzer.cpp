// The loader on raw file bytes: decoding (UTF-16 in place, UTF-8 or code page 932) and splitting.
// Every entry's name and text are read whole, so a view that reaches outside the text block is
// caught by the sanitizer; the block has exactly the size the loader gave it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "collection/loader.h"
#include "fuzz_support.h"

using namespace brimlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The content as readWholeFile leaves it: the bytes in (size + 1) / 2 units.
  platform::FileContent file;
  file.storage.reset(new char16_t[(size + 1) / 2]);
  if (size > 0) std::memcpy(file.bytes(), data, size);
  file.byteCount = size;
  // Every encoding gives text when bytes follow the mark (a whole unit of them for UTF-16), and
  // a collection exists exactly when there is text.
  const auto marked = [&](std::initializer_list<std::uint8_t> mark) {
    return size >= mark.size() && std::equal(mark.begin(), mark.end(), data);
  };
  const bool hasText = marked({0xFF, 0xFE}) || marked({0xFE, 0xFF}) ? size >= 4
                       : marked({0xEF, 0xBB, 0xBF})                 ? size > 3
                                                                    : size > 0;

  std::unique_ptr<collection::ArtCollection> collection =
      collection::decodeCollection(std::move(file));
  BRIMLET_FUZZ_CHECK(static_cast<bool>(collection) == hasText);
  if (!collection) return 0;
  // A thread log's entries view its own block; the text's is kept for every other layout.
  BRIMLET_FUZZ_CHECK(static_cast<bool>(collection->textBuffer) !=
                     static_cast<bool>(collection->log));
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

// parseCollection on arbitrary UTF-16 units: every entry must view a part of the given text (a
// thread log's, of the block the record holds for it), and the layout must be the one the
// detection names.
#include <cstdint>

#include "collection/collection.h"
#include "fuzz_support.h"

using namespace brimlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Units units(data, size);
  // The detection reads the text before the splitter may rewrite it.
  const collection::CollectionFormat detected =
      collection::detectCollectionFormat(units.block.get(), units.count);

  std::unique_ptr<collection::ArtCollection> result =
      collection::parseCollection(units.block.get(), units.count);
  if (units.count == 0) {
    BRIMLET_FUZZ_CHECK(!result);
    return 0;
  }
  BRIMLET_FUZZ_CHECK(result);
  BRIMLET_FUZZ_CHECK(result->format == detected);
  BRIMLET_FUZZ_CHECK(result->entries);
  BRIMLET_FUZZ_CHECK(!result->textBuffer);
  if (detected == collection::CollectionFormat::Plain) {
    BRIMLET_FUZZ_CHECK(result->entryCount == 1);
    BRIMLET_FUZZ_CHECK(result->entries[0].text == units.block.get());
    BRIMLET_FUZZ_CHECK(result->entries[0].textLength == units.count);
  }
  BRIMLET_FUZZ_CHECK(static_cast<bool>(result->log) ==
                     (detected == collection::CollectionFormat::ThreadLog));
  const char16_t* const text = result->log ? result->log->text.get() : units.block.get();
  const std::uint64_t count = result->log ? result->log->length : units.count;
  for (std::uint64_t i = 0; i < result->entryCount; ++i) {
    const collection::ArtEntry& entry = result->entries[i];
    BRIMLET_FUZZ_CHECK(entry.text != nullptr);
    BRIMLET_FUZZ_CHECK(fuzz::inside(entry.text, entry.textLength, text, count));
    if (entry.name == nullptr) {
      BRIMLET_FUZZ_CHECK(entry.nameLength == 0);
    } else {
      BRIMLET_FUZZ_CHECK(fuzz::inside(entry.name, entry.nameLength, text, count));
    }
  }
  return 0;
}

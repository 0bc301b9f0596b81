// The loader on raw file bytes: decoding (UTF-16 in place, with or without a mark, UTF-8, code
// page 932, and each encoding asked for by name, EUC-JP included) and splitting. Every entry's
// name and text are read whole, so a view that reaches outside the text block is caught by the
// sanitizer; the block has exactly the size the loader gave it.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "collection/loader.h"
#include "fuzz_support.h"

using namespace brimlet;

namespace {

// The content as readWholeFile leaves it: the bytes in (size + 1) / 2 units.
platform::FileContent contentOf(const std::uint8_t* data, std::size_t size) {
  platform::FileContent file;
  file.storage.reset(new char16_t[(size + 1) / 2]);
  if (size > 0) std::memcpy(file.bytes(), data, size);
  file.byteCount = size;
  return file;
}

bool startsWith(const std::uint8_t* data, std::size_t size, std::string_view mark) {
  return !mark.empty() && size >= mark.size() && std::memcmp(data, mark.data(), mark.size()) == 0;
}

// Reads every unit of every entry, and checks what the record says of its decoding.
void readEntries(const collection::ArtCollection& collection) {
  // A thread log's entries view its own block; the text's is kept for every other layout.
  BRIMLET_FUZZ_CHECK(static_cast<bool>(collection.textBuffer) != static_cast<bool>(collection.log));
  BRIMLET_FUZZ_CHECK(collection.entries);
  unsigned sum = 0;
  for (std::uint64_t i = 0; i < collection.entryCount; ++i) {
    const collection::ArtEntry& entry = collection.entries[i];
    for (std::uint64_t k = 0; k < entry.nameLength; ++k)
      sum += entry.name[k];
    for (std::uint64_t k = 0; k < entry.textLength; ++k)
      sum += entry.text[k];
  }
  volatile unsigned sink = sum;
  static_cast<void>(sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every encoding gives text when bytes follow the mark (a whole unit of them for UTF-16), and
  // a collection exists exactly when there is text.
  const auto marked = [&](std::string_view mark) { return startsWith(data, size, mark); };
  const bool hasText = marked("\xFF\xFE") || marked("\xFE\xFF") ? size >= 4
                       : marked("\xEF\xBB\xBF")                 ? size > 3
                                                                : size > 0;
  std::unique_ptr<collection::ArtCollection> collection =
      collection::decodeCollection(contentOf(data, size));
  BRIMLET_FUZZ_CHECK(static_cast<bool>(collection) == hasText);
  if (collection) {
    const collection::Decoding& decoding = collection->decoding;
    BRIMLET_FUZZ_CHECK(!decoding.asked);
    // UTF-16 told by its units is valid UTF-16 throughout.
    if (decoding.unmarkedUtf16)
      BRIMLET_FUZZ_CHECK(decoding.invalid == 0 &&
                         (decoding.encoding == collection::TextEncoding::Utf16Le ||
                          decoding.encoding == collection::TextEncoding::Utf16Be));
    readEntries(*collection);
  }

  // Asked for by name, an encoding gives text for any bytes beyond its own mark.
  for (const collection::TextEncodingRow& row : collection::textEncodings()) {
    const bool text = size > (startsWith(data, size, row.mark) ? row.mark.size() : 0);
    std::unique_ptr<collection::ArtCollection> asked =
        collection::decodeCollection(contentOf(data, size), row.encoding);
    BRIMLET_FUZZ_CHECK(static_cast<bool>(asked) == text);
    if (!asked) continue;
    BRIMLET_FUZZ_CHECK(asked->decoding.asked && asked->decoding.encoding == row.encoding);
    BRIMLET_FUZZ_CHECK(asked->decoding.invalid <= size);
    readEntries(*asked);
  }
  return 0;
}

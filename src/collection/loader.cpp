#include "collection/loader.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/codepage.h"
#include "platform/files.h"

namespace brimlet::collection {

namespace {

// The file's units are little-endian; on a big-endian host each is turned around in place.
void unitsFromLittleEndian(char16_t* units, std::uint64_t count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::uint64_t k = 0; k < count; ++k) {
      units[k] = static_cast<char16_t>((units[k] >> 8) | (units[k] << 8));
    }
  } else {
    static_cast<void>(units);
    static_cast<void>(count);
  }
}

}  // namespace

std::unique_ptr<ArtCollection> readCollectionFile(const char* inputPath) {
  if (inputPath == nullptr) return nullptr;
  std::optional<platform::FileContent> file = platform::readWholeFile(inputPath);
  if (!file) return nullptr;
  return decodeCollection(std::move(*file));
}

std::unique_ptr<ArtCollection> decodeCollection(platform::FileContent file) {
  std::unique_ptr<char16_t[]> block;  // the text block, handed to the collection at the end
  char16_t* text = nullptr;
  std::uint64_t count = 0;
  const unsigned char* bytes = file.bytes();
  bool marked = file.byteCount >= 2;
  if (marked && bytes[0] == 0xFE && bytes[1] == 0xFF) return nullptr;  // UTF-16BE: skipped
  if (marked && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // UTF-16LE: the text is the storage itself, after the mark; an odd last byte is ignored.
    count = (file.byteCount - 2) / 2;
    block = std::move(file.storage);
    text = block.get() + 1;
    unitsFromLittleEndian(text, count);
  } else {
    platform::DecodedText decoded = platform::decodeCodePage932(bytes, file.byteCount);
    file.storage.reset();  // the bytes are no longer needed
    count = decoded.count;
    block = std::move(decoded.units);
    text = block.get();
  }

  std::unique_ptr<ArtCollection> collection = parseCollection(text, count);
  if (collection) collection->textBuffer = std::move(block);
  return collection;
}

}  // namespace brimlet::collection

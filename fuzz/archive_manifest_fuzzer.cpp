// The reading of manifests that the archive's page gathers from every collection below the root,
// where any file of that name may hold anything: a line of arbitrary bytes never reads outside
// itself and gives consistent counts, and a line the gallery writes for an entry whose file name
// is any well-formed text gives that very name back. The input's first byte picks which.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/utf8_text.h"
#include "render/archive_gallery.h"
#include "render/gallery.h"

using namespace brimlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The line in a block of exactly its size, so that a read past its end is caught.
  const std::unique_ptr<char[]> block(new char[size - 1]);
  std::memcpy(block.get(), data + 1, size - 1);
  const std::string_view line(block.get(), size - 1);
  const std::string text(line);
  if (data[0] % 2 == 0) {
    render::ArchiveCollection collection;
    if (render::addManifestLine(collection, line)) {
      BRIMLET_FUZZ_CHECK(collection.entries == 1);
      BRIMLET_FUZZ_CHECK(collection.pictures + collection.leftOut <= 1);
      BRIMLET_FUZZ_CHECK(collection.first.has_value() == (collection.pictures == 1));
    } else {
      BRIMLET_FUZZ_CHECK(collection.entries == 0 && !collection.first);
    }
    (void)render::archiveSourceOf(line);
    return 0;
  }
  if (!platform::isWellFormedUtf8(text)) return 0;
  render::GalleryEntry entry;
  entry.file = text;
  entry.name = text;
  entry.text = text;
  std::string written = render::galleryManifest({entry}, text);
  BRIMLET_FUZZ_CHECK(!written.empty() && written.back() == '\n');
  written.pop_back();
  render::ArchiveCollection collection;
  BRIMLET_FUZZ_CHECK(render::addManifestLine(collection, written));
  BRIMLET_FUZZ_CHECK(collection.first == text);
  return 0;
}

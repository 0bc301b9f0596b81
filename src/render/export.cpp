#include "render/export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "image/png_encoder.h"
#include "platform/files.h"
#include "render/layout.h"

namespace brimlet::render {

namespace {

bool ensureDirectory(const char* path) {
  if (platform::pathExists(path) && platform::pathIsDirectory(path)) return true;
  return platform::makeDirectory(path);
}

// A picture can be drawn when it has pixels, libpng accepts its sides and its 24-bit buffer
// stays within a ColorBuffer's limit; checked before anything is allocated for it.
bool isDrawable(CanvasSize size) {
  if (size.width <= 0 || size.height <= 0) return false;
  if (size.width > kMaxPictureSide || size.height > kMaxPictureSide) return false;
  const std::uint64_t bytes = std::uint64_t{3} * static_cast<std::uint64_t>(size.width) *
                              static_cast<std::uint64_t>(size.height);
  return bytes <= image::kMaxColorBufferBytes;
}

}  // namespace

image::ColorBufferPtr captureCanvas(const platform::Canvas& canvas, std::int32_t width,
                                    std::int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  image::ColorBufferPtr buffer(image::ColorBuffer::create(image::PixelType::Bgr888,
                                                          static_cast<std::uint32_t>(width),
                                                          static_cast<std::uint32_t>(height)));
  if (!buffer) return nullptr;
  // The canvas's pixels go straight into the buffer's rows, top row first; whatever the canvas
  // does not cover is black, as in a capture surface that nothing was copied to.
  const std::int32_t rows = std::min(height, canvas.height());
  const std::int32_t columns = std::min(width, canvas.width());
  if (rows < height || columns < width) std::memset(buffer->pixels, 0, buffer->byteSize);
  canvas.writeBgr(buffer->pixels, static_cast<std::ptrdiff_t>(3 * buffer->width), columns, rows);
  return buffer;
}

void exportCollection(const GlyphMetrics& metrics, const collection::ArtCollection& collection,
                      const char* directoryPath) {
  if (!ensureDirectory(directoryPath)) {
    std::puts(kDirectoryFailedMessage);
    return;
  }

  for (std::uint64_t n = 0; n < collection.entryCount; ++n) {
    const collection::ArtEntry& entry = collection.entries[n];
    char path[kPicturePathRoom];
    int pathLength = std::snprintf(path, sizeof path, "%s/%05llu.png", directoryPath,
                                   static_cast<unsigned long long>(n));
    if (pathLength < 0 || static_cast<std::size_t>(pathLength) >= sizeof path) continue;

    const CanvasSize size = measureEntry(metrics, entry);
    if (!isDrawable(size)) continue;

    image::ColorBufferPtr buffer;
    {
      std::optional<platform::Canvas> canvas = platform::Canvas::create(size.width, size.height);
      if (!canvas) continue;
      drawEntry(*canvas, metrics, entry, size.width, size.height);
      buffer = captureCanvas(*canvas, size.width, size.height);
    }  // the canvas is gone before encoding starts
    if (!buffer) continue;

    // One compression into an array that holds any stream of this picture; new[] leaves it
    // unfilled, so only the pages the stream covers are ever touched.
    const std::uint64_t bound = image::pngStreamBound(*buffer);
    if (bound > std::numeric_limits<std::size_t>::max()) continue;
    std::unique_ptr<unsigned char[]> stream(
        new (std::nothrow) unsigned char[static_cast<std::size_t>(bound)]);
    if (!stream) continue;
    const std::uint64_t length = image::encodePng(buffer.get(), stream.get(), bound);
    // A real stream is always shorter than the bound; the bound itself comes back on failure.
    if (length == 0 || length >= bound) continue;
    buffer.reset();
    if (!platform::writeFileReplacing(path, stream.get(), static_cast<std::size_t>(length)))
      std::printf("%s: %s\n", path, kWriteFailedMessage);
  }
}

}  // namespace brimlet::render

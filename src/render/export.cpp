#include "render/export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "image/png_encoder.h"
#include "platform/files.h"
#include "render/layout.h"

namespace brimlet::render {

namespace {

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
  platform::PictureDirectory directory;
  if (platform::openPictureDirectory(directoryPath, directory) != 0) {
    std::puts(kDirectoryFailedMessage);
    return;
  }

  std::vector<unsigned char> stream;  // reused from picture to picture
  for (std::uint64_t n = 0; n < collection.entryCount; ++n) {
    const collection::ArtEntry& entry = collection.entries[n];
    char name[32];
    std::snprintf(name, sizeof name, "%05llu.png", static_cast<unsigned long long>(n));
    // The whole path only names the picture in the message, but one that would not fit is
    // left out all the same.
    char path[kPicturePathRoom];
    int pathLength = std::snprintf(path, sizeof path, "%s/%s", directoryPath, name);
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

    const std::uint64_t length = image::encodePng(buffer.get(), nullptr, 0);
    if (length == 0) continue;
    stream.resize(length);
    // The same buffer encodes to the same bytes; anything else would be a truncated picture.
    if (image::encodePng(buffer.get(), stream.data(), length) != length) continue;
    buffer.reset();
    if (platform::writePicture(directory, name, stream.data(), stream.size()) != 0)
      std::printf("%s: %s\n", path, kWriteFailedMessage);
  }
}

}  // namespace brimlet::render

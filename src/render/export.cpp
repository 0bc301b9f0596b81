#include "render/export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "image/png_encoder.h"
#include "platform/diagnostics.h"
#include "platform/files.h"

namespace brimlet::render {

int prepareDirectory(const char* directoryPath, platform::PictureDirectory& directory) {
  const int error = platform::openPictureDirectory(directoryPath, directory);
  if (error != 0) reportDirectoryFailed(directoryPath, error);
  return error;
}

void reportDirectoryFailed(const char* directoryPath, int error) {
  platform::clearProgressLine();
  std::puts(kDirectoryFailedMessage);
  // Only the root can be missing: the directory is the root's child.
  platform::report("%s: cannot create the directory: %s%s", directoryPath, std::strerror(error),
                   error == ENOENT ? " (the -o root must exist)" : "");
}

std::optional<std::string> picturePath(const char* directoryPath, std::uint64_t position) {
  char path[kPicturePathRoom];
  int length = std::snprintf(path, sizeof path, "%s/%05llu.png", directoryPath,
                             static_cast<unsigned long long>(position));
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
}

// Checked before anything is allocated for the picture.
bool isDrawable(CanvasSize size) {
  if (size.width <= 0 || size.height <= 0) return false;
  if (size.width > kMaxPictureSide || size.height > kMaxPictureSide) return false;
  const std::uint64_t bytes = std::uint64_t{3} * static_cast<std::uint64_t>(size.width) *
                              static_cast<std::uint64_t>(size.height);
  return bytes <= image::kMaxColorBufferBytes;
}

void reportUndrawable(const std::string& path, std::uint64_t position, CanvasSize size) {
  if (size.width <= 0 || size.height <= 0) return;  // nothing to draw: no picture, no word
  const auto number = static_cast<unsigned long long>(position);
  if (size.width > kMaxPictureSide || size.height > kMaxPictureSide) {
    platform::report("%s: picture %llu left out: %d x %d pixels, more than %d pixels a side",
                     path.c_str(), number, static_cast<int>(size.width),
                     static_cast<int>(size.height), static_cast<int>(kMaxPictureSide));
  } else {
    platform::report(
        "%s: picture %llu left out: %d x %d pixels, more than %llu bytes as 24-bit "
        "pixels",
        path.c_str(), number, static_cast<int>(size.width), static_cast<int>(size.height),
        static_cast<unsigned long long>(image::kMaxColorBufferBytes));
  }
}

image::ColorBufferPtr renderEntry(const GlyphMetrics& metrics, const collection::ArtEntry& entry) {
  return renderEntry(metrics, entry, measureEntry(metrics, entry));
}

image::ColorBufferPtr renderEntry(const GlyphMetrics& metrics, const collection::ArtEntry& entry,
                                  CanvasSize size) {
  if (!isDrawable(size)) return nullptr;
  try {
    std::optional<platform::Canvas> canvas = platform::Canvas::create(size.width, size.height);
    if (!canvas) return nullptr;
    drawEntry(*canvas, metrics, entry, size.width, size.height);
    return captureCanvas(*canvas, size.width, size.height);
  } catch (const std::bad_alloc&) {
    return nullptr;  // a picture larger than the memory the process may take: it is left out
  }
}

std::vector<unsigned char> encodePicture(const image::ColorBuffer& picture) {
  // One compression into an array that holds any stream of this picture; new[] leaves it
  // unfilled, so only the pages the stream covers are ever touched. The stream then moves to an
  // array of its own length, a small fraction of the pixels.
  const std::uint64_t bound = image::pngStreamBound(picture);
  if (bound > std::numeric_limits<std::size_t>::max()) return {};
  std::unique_ptr<unsigned char[]> room(
      new (std::nothrow) unsigned char[static_cast<std::size_t>(bound)]);
  if (!room) return {};
  const std::uint64_t length = image::encodePng(&picture, room.get(), bound);
  // A real stream is always shorter than the bound; the bound itself comes back on failure.
  if (length == 0 || length >= bound) return {};
  try {
    return std::vector<unsigned char>(room.get(), room.get() + length);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

int writePicture(const platform::PictureDirectory& directory, const char* path,
                 const std::vector<unsigned char>& stream) {
  const int error = platform::writePicture(directory, platform::finalPathComponent(path),
                                           stream.data(), stream.size());
  if (error != 0) reportWriteFailed(path, error);
  return error;
}

void reportWriteFailed(const char* path, int error) {
  platform::clearProgressLine();
  std::printf("%s: %s\n", path, kWriteFailedMessage);
  platform::report("%s: cannot write: %s", path, std::strerror(error));
}

void reportPathTooLong(const char* directoryPath, std::uint64_t position) {
  platform::report("%s/%05llu.png: picture %llu left out: its path would be longer than %zu bytes",
                   directoryPath, static_cast<unsigned long long>(position),
                   static_cast<unsigned long long>(position), kPicturePathRoom - 1);
}

void reportNotEncoded(const std::string& path, std::uint64_t position) {
  platform::report("%s: picture %llu left out: libpng could not encode it", path.c_str(),
                   static_cast<unsigned long long>(position));
}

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

void reportNoMemory(const char* directoryPath, std::uint64_t n) {
  platform::report("%s/%05llu.png: picture %llu left out: not enough memory", directoryPath,
                   static_cast<unsigned long long>(n), static_cast<unsigned long long>(n));
}

namespace {

// One entry through the steps; what is left out is reported, and the next entry follows.
void exportEntry(const GlyphMetrics& metrics, const collection::ArtEntry& entry,
                 const platform::PictureDirectory& directory, const char* directoryPath,
                 std::uint64_t n) {
  const std::optional<std::string> path = picturePath(directoryPath, n);
  if (!path) {
    reportPathTooLong(directoryPath, n);
    return;
  }
  const CanvasSize size = measureEntry(metrics, entry);
  if (!isDrawable(size)) {
    reportUndrawable(*path, n, size);
    return;
  }
  image::ColorBufferPtr picture = renderEntry(metrics, entry, size);
  if (!picture) {  // a drawable picture fails only for want of memory
    reportNoMemory(directoryPath, n);
    return;
  }
  const std::vector<unsigned char> stream = encodePicture(*picture);
  picture.reset();  // the pixels go before the file is written
  if (stream.empty()) {
    reportNotEncoded(*path, n);
    return;
  }
  writePicture(directory, path->c_str(), stream);
}

}  // namespace

void exportCollection(const GlyphMetrics& metrics, const collection::ArtCollection& collection,
                      const char* directoryPath) {
  platform::PictureDirectory directory;
  if (prepareDirectory(directoryPath, directory) != 0) return;
  for (std::uint64_t n = 0; n < collection.entryCount; ++n) {
    try {
      exportEntry(metrics, collection.entries[n], directory, directoryPath, n);
    } catch (const std::bad_alloc&) {
      reportNoMemory(directoryPath, n);  // the next picture may fit
    }
    platform::progressPictures(n + 1, collection.entryCount);
  }
}

}  // namespace brimlet::render

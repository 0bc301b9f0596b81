#include "render/export.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "image/two_level_png.h"
#include "platform/saturate.h"
#include "render/picture_names.h"

namespace brimlet::render {

// Checked before anything is allocated for the picture.
bool isDrawable(CanvasSize size) {
  if (size.width <= 0 || size.height <= 0) return false;
  if (size.width > kMaxPictureSide || size.height > kMaxPictureSide) return false;
  const std::uint64_t bytes = std::uint64_t{3} * static_cast<std::uint64_t>(size.width) *
                              static_cast<std::uint64_t>(size.height);
  return bytes <= image::kMaxColorBufferBytes;
}

CanvasSize writtenSize(CanvasSize measured, const image::OutputForm& form) {
  const auto scale = static_cast<std::int64_t>(form.scale);
  const auto margins = 2 * static_cast<std::int64_t>(form.margin);
  return {platform::saturateToInt32((std::int64_t{measured.width} + margins) * scale),
          platform::saturateToInt32((std::int64_t{measured.height} + margins) * scale)};
}

namespace {

// The file name (no directory) of the picture at `position` in a directory of that path; the
// path itself may still be too long for the room.
std::string pictureFileNameFor(const std::optional<std::string>& name,
                               std::string_view directoryPath, std::uint64_t position) {
  if (!name) return pictureFileName(position);
  // Within a file name, and within what the room leaves after the directory and its "/".
  std::size_t most = kNamedPictureMostBytes;
  const std::size_t taken = directoryPath.size() + 1;
  most = taken + 1 < kPicturePathRoom ? std::min(most, kPicturePathRoom - 1 - taken) : 0;
  return namedPictureFileName(position, *name, most);
}

}  // namespace

Picture planPicture(GlyphCache& glyphs, const collection::ArtEntry& entry,
                    const image::OutputForm& form, std::string_view directoryPath,
                    std::uint64_t position, const std::optional<std::string>& name) {
  Picture picture;
  picture.position = position;
  std::optional<std::string> path =
      render::picturePathOf(directoryPath, pictureFileNameFor(name, directoryPath, position));
  if (!path) {
    picture.outcome = Outcome::PathTooLong;
    return picture;
  }
  picture.path = std::move(*path);
  picture.size = measureEntry(glyphs, entry);
  if (picture.size.width <= 0 || picture.size.height <= 0) {
    picture.outcome = Outcome::Empty;
    return picture;
  }
  picture.size = writtenSize(picture.size, form);
  if (!isDrawable(picture.size)) {
    picture.outcome = Outcome::TooLarge;
  }
  return picture;
}

std::uint64_t drawingBytes(const Picture& picture, const image::OutputForm& form) {
  if (picture.failed()) return 0;
  const auto width = static_cast<std::uint64_t>(picture.size.width);
  const auto height = static_cast<std::uint64_t>(picture.size.height);
  const std::uint64_t scale = form.scale;
  // The one-bit canvas at the measured size, and what the encoder holds beside it.
  const std::uint64_t canvas = (width / scale + 7) / 8 * (height / scale);
  return canvas + image::twoLevelEncodingBytes(static_cast<std::uint32_t>(width / scale),
                                               static_cast<std::uint32_t>(height / scale), form);
}

void drawPicture(Picture& picture, GlyphCache& glyphs, const collection::ArtEntry& entry,
                 const image::OutputForm& form) {
  if (picture.failed()) return;
  // A drawable picture's sides are exact multiples of the scale; the canvas holds the margin.
  const auto scale = static_cast<std::int32_t>(form.scale);
  const auto margin = static_cast<std::int32_t>(form.margin);
  const CanvasSize size{picture.size.width / scale, picture.size.height / scale};
  try {
    std::optional<platform::Canvas> canvas = platform::Canvas::create(size.width, size.height);
    if (canvas) {
      drawEntry(*canvas, glyphs, entry, size.width - 2 * margin, size.height - 2 * margin, margin);
      picture.capture.canvas = std::move(canvas);
    }
  } catch (const std::bad_alloc&) {
    picture.capture = {};  // a picture larger than the memory the process may take
  }
  // A drawable picture fails only for want of memory.
  if (!picture.capture) picture.outcome = Outcome::NoMemory;
}

namespace {

// A canvas's rows as the two-level encoder reads them.
image::BitRows bitRowsOf(const platform::Canvas& canvas) {
  return {canvas.row(0), canvas.stride(), static_cast<std::uint32_t>(canvas.width()),
          static_cast<std::uint32_t>(canvas.height())};
}

}  // namespace

void encodePicture(Picture& picture, const image::OutputForm& form) {
  if (picture.failed()) return;
  // Taken whole: a moved-from canvas would still be there, empty.
  const Capture capture = std::exchange(picture.capture, Capture{});
  image::TwoLevelStream stream = image::encodeTwoLevelPng(bitRowsOf(*capture.canvas), form);
  if (stream.bytes.empty()) {
    picture.outcome = stream.outOfMemory ? Outcome::NoMemory : Outcome::NotEncoded;
    return;
  }
  picture.stream = std::move(stream.bytes);
}

void writePicture(Picture& picture, const platform::PictureDirectory& directory) {
  if (picture.failed()) return;
  std::vector<unsigned char> stream = std::move(picture.stream);
  const char* name = platform::finalPathComponent(picture.path.c_str());
  picture.error = platform::writePicture(directory, name, stream.data(), stream.size());
  if (picture.error != 0) {
    picture.outcome = Outcome::WriteFailed;
  } else {
    picture.fileBytes = stream.size();
  }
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

}  // namespace brimlet::render

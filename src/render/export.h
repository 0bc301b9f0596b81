// Export of one collection: exportCollection makes sure the output directory exists, then takes
// every entry through four steps in position order: picturePath names its file, renderEntry
// draws it on a canvas of its own and captures it, encodePicture makes the PNG stream, and
// writePicture writes it as NNNNN.png. The steps are plain functions of their arguments: each
// returns what it makes, owned by the caller, and keeps nothing between calls, so that a caller
// may hand a captured picture or a stream to another thread. Only renderEntry uses the metrics'
// font (its glyph cache), so the entries are rendered one at a time. The system's two messages
// are printed here: when the directory cannot be created (prepareDirectory), and when a picture
// cannot be written (writePicture); each with a diagnostic line on standard error that names the
// path and the cause (platform/diagnostics.h), as is a picture left out for its size or its
// path. exportCollection advances the progress line after every entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "image/color_buffer.h"
#include "platform/canvas.h"
#include "platform/files.h"
#include "render/glyph_metrics.h"
#include "render/layout.h"

namespace brimlet::render {

// The message printed on standard output when an output directory cannot be created.
inline constexpr const char* kDirectoryFailedMessage = "出力先ディレクトリの作成に失敗しました。";

// Printed on standard output after a picture's path and ": " when the picture cannot be written.
inline constexpr const char* kWriteFailedMessage = "出力ファイルの書き込みに失敗しました。";

// Pictures wider or taller than this cannot be encoded and are not drawn.
inline constexpr std::int32_t kMaxPictureSide = 1000000;

// Room for a picture's path, terminator included.
inline constexpr std::size_t kPicturePathRoom = 272;

// directoryPath ends in "/"; pictures are written as directoryPath + "/" + the position with at
// least five digits + ".png". A directory that exists is used as it is; a missing one is created
// (one level), also when another process makes it at the same moment; a symbolic link in its
// place is followed only when it belongs to the user or to the owner of the directory that holds
// it. The directory is opened once and every picture goes into the directory so opened. When
// that fails, kDirectoryFailedMessage is printed and nothing is written.
// Entries whose canvas would have no pixels, or could not be encoded, or whose path would not
// fit kPicturePathRoom, or for which memory runs out (std::bad_alloc is caught here, per
// picture), write no file; the others keep their positional names. Each picture
// goes to a new file that then replaces the name (platform::writePicture); a picture that
// cannot be written leaves no file behind and an earlier picture of that name untouched, and
// prints its path, ": " and kWriteFailedMessage as one line. The next entry follows either way.
void exportCollection(const GlyphMetrics& metrics, const collection::ArtCollection& collection,
                      const char* directoryPath);

// The steps of exportCollection, in the order it takes them.

// Opens the directory for the pictures (platform::openPictureDirectory): an existing one as it
// is, a missing one created (one level). Returns 0 with `directory` holding it, which the
// caller keeps until the last picture is written; or prints kDirectoryFailedMessage as one line,
// reports the path and the cause, and returns the errno of the failure.
int prepareDirectory(const char* directoryPath, platform::PictureDirectory& directory);

// What the steps report, for a caller that runs them apart (the pipeline): the directory that
// could not be opened (kDirectoryFailedMessage, then the path and the cause on standard error),
// the picture that could not be written (its path, ": " and kWriteFailedMessage, then the cause),
// the picture whose path would not fit, and the one libpng could not encode.
void reportDirectoryFailed(const char* directoryPath, int error);
void reportWriteFailed(const char* path, int error);
void reportPathTooLong(const char* directoryPath, std::uint64_t position);
void reportNotEncoded(const std::string& path, std::uint64_t position);
// A drawable picture that found no memory for its canvas or its pixels.
void reportNoMemory(const char* directoryPath, std::uint64_t position);

// The path of the picture at a position: directoryPath + "/" + the position with at least five
// digits + ".png". Nothing when it would not fit kPicturePathRoom.
std::optional<std::string> picturePath(const char* directoryPath, std::uint64_t position);

// True when a picture of this size can be drawn: it has pixels, libpng accepts its sides
// (kMaxPictureSide) and its 24-bit buffer stays within image::kMaxColorBufferBytes.
bool isDrawable(CanvasSize size);

// One entry measured, drawn on a canvas of its own and captured (captureCanvas): a new Bgr888
// buffer of the entry's size. The canvas is gone when this returns. Null when the entry is not
// drawable (isDrawable) or the canvas or the buffer cannot be made, also when memory runs out.
image::ColorBufferPtr renderEntry(const GlyphMetrics& metrics, const collection::ArtEntry& entry);
// The same for an entry already measured at size (measureEntry).
image::ColorBufferPtr renderEntry(const GlyphMetrics& metrics, const collection::ArtEntry& entry,
                                  CanvasSize size);

// Reports a picture that is not drawable (isDrawable) because it is too large: its path,
// position, size and the limit it passes. A picture with nothing to draw is not reported.
void reportUndrawable(const std::string& path, std::uint64_t position, CanvasSize size);

// The captured picture as a complete PNG stream (image::encodePng, one compression). Empty when
// it cannot be encoded, also when memory runs out.
std::vector<unsigned char> encodePicture(const image::ColorBuffer& picture);

// Writes the stream as the picture at path (its final component, in the directory that
// prepareDirectory opened for that path; platform::writePicture, safe from several threads at
// once). Returns 0; or prints the path, ": " and kWriteFailedMessage as one line, reports the
// path and the cause, and returns the errno of the failure.
int writePicture(const platform::PictureDirectory& directory, const char* path,
                 const std::vector<unsigned char>& stream);

// Prints the line of a picture that cannot be written: the path, ": " and kWriteFailedMessage.
void printWriteFailed(const char* path);

// The drawn canvas as a new Bgr888 buffer of width × height, top row first, ink black and
// background white; pixels outside the canvas are black. Null when the buffer cannot be made.
image::ColorBufferPtr captureCanvas(const platform::Canvas& canvas, std::int32_t width,
                                    std::int32_t height);

}  // namespace brimlet::render

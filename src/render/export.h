// Export of one collection: exportCollection makes sure the output directory exists, then draws
// every entry on a canvas of its own, captures it, encodes it as PNG and writes it as
// NNNNN.png, numbered by the entry's position. Every canvas, buffer and byte array lives only
// for its entry. The system's two messages are printed here: when the directory cannot be
// created, and when a picture cannot be written.
#pragma once

#include <cstdint>

#include "collection/collection.h"
#include "image/color_buffer.h"
#include "platform/canvas.h"
#include "render/glyph_metrics.h"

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
// it (platform::openPictureDirectory). The directory is opened once and every picture goes into
// the directory so opened. When that fails, kDirectoryFailedMessage is printed and nothing is
// written.
// Entries whose canvas would have no pixels, or could not be encoded, or whose path would not
// fit kPicturePathRoom, write no file; the others keep their positional names. Each picture
// goes to a new file that then replaces the name (platform::writePicture); a picture that
// cannot be written leaves no file behind and an earlier picture of that name untouched, and
// prints its path, ": " and kWriteFailedMessage as one line. The next entry follows either way.
void exportCollection(const GlyphMetrics& metrics, const collection::ArtCollection& collection,
                      const char* directoryPath);

// The drawn canvas as a new Bgr888 buffer of width × height, top row first, ink black and
// background white; pixels outside the canvas are black. Null when the buffer cannot be made.
image::ColorBufferPtr captureCanvas(const platform::Canvas& canvas, std::int32_t width,
                                    std::int32_t height);

}  // namespace brimlet::render

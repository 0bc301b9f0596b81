// The picture of one entry, from its text to its file: the one path that every caller takes
// (the pipeline on any number of threads, the benchmark and the tests). A render::Picture
// carries an entry through four steps, each a plain function that does nothing once an earlier
// step has settled the picture's outcome:
//   planPicture     names the file (picture_names.h) and measures the entry (measureEntry);
//   drawPicture     draws it on a canvas of its own and captures the canvas;
//   encodePicture   makes the PNG stream of the capture, which then goes;
//   writePicture    writes the stream as the picture's file, which then goes.
// The steps keep nothing between calls, so a caller may run them on different threads, one picture
// on one thread at a time; planPicture and drawPicture measure and draw through the GlyphCache of
// the thread that calls them. Nothing here prints: the outcome says what became of the picture, and
// the caller tells the user (app/run_observer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/collection.h"
#include "image/color_buffer.h"
#include "image/output_form.h"
#include "platform/canvas.h"
#include "platform/files.h"
#include "render/glyph_metrics.h"
#include "render/layout.h"

namespace brimlet::render {

// The message printed on standard output when an output directory cannot be created.
inline constexpr const char* kDirectoryFailedMessage = "出力先ディレクトリの作成に失敗しました。";

// Printed on standard output after a picture's path and ": " when the picture cannot be written.
inline constexpr const char* kWriteFailedMessage = "出力ファイルの書き込みに失敗しました。";

// Pictures wider or taller than this cannot be encoded and are not drawn: the encoder's limit.
inline constexpr std::int32_t kMaxPictureSide = static_cast<std::int32_t>(image::kMaxPngSide);

// What became of an entry. What the run does with each outcome is one row of kOutcomes below:
// to add an outcome, add it last here, name it in kOutcomeCount, and add its row last there.
enum class Outcome : std::uint8_t {
  Written,      // its file holds the picture
  Empty,        // nothing to draw (no pixels): no file, and nothing is said
  TooLarge,     // a side passes kMaxPictureSide or its pixels image::kMaxColorBufferBytes
  PathTooLong,  // its path would not fit kPicturePathRoom
  NoMemory,     // no memory for its canvas, its capture or its stream
  NotEncoded,   // the encoder refused it
  WriteFailed,  // its file could not be written (error says why)
};

// How many outcomes there are: the last one above, plus one.
inline constexpr std::size_t kOutcomeCount = static_cast<std::size_t>(Outcome::WriteFailed) + 1;

// How the run tells the user of an outcome (app::Reporter).
enum class OutcomeLine {
  None,        // nothing is said
  LeftOut,     // "PATH: picture N left out: " and the row's leftOutBecause, on standard error
  NotWritten,  // the path and kWriteFailedMessage on standard output, the cause on standard error
};

// Everything the run, its summary, its status and the gallery do with an outcome.
struct OutcomeFacts {
  Outcome outcome;           // the row's own outcome: row k is outcome k
  const char* manifestWord;  // the manifest's "skipped" field; null (JSON null) when Written
  const char* pageText;      // the gallery's words for an entry without a file; null when Written
  OutcomeLine line;
  // For OutcomeLine::LeftOut, the reason, its fields filled in (platform::fillIn): {size} the
  // size as written ("W x H pixels"), {limit} the limit it passes, {room} the longest path in
  // bytes.
  const char* leftOutBecause;
  bool fails;  // a picture with something to draw that has no file: one more left out, status 1
};

inline constexpr OutcomeFacts kOutcomes[] = {
    {Outcome::Written, nullptr, nullptr, OutcomeLine::None, nullptr, false},
    {Outcome::Empty, "empty", "nothing to draw", OutcomeLine::None, nullptr, false},
    {Outcome::TooLarge, "too-large", "too large to encode", OutcomeLine::LeftOut,
     "{size}, more than {limit}", true},
    {Outcome::PathTooLong, "path-too-long", "its path would be too long", OutcomeLine::LeftOut,
     "its path would be longer than {room} bytes", true},
    {Outcome::NoMemory, "no-memory", "not enough memory to draw it", OutcomeLine::LeftOut,
     "not enough memory", true},
    {Outcome::NotEncoded, "not-encoded", "it could not be encoded", OutcomeLine::LeftOut,
     "it could not be encoded", true},
    {Outcome::WriteFailed, "write-failed", "its file could not be written", OutcomeLine::NotWritten,
     nullptr, true},
};
static_assert(std::size(kOutcomes) == kOutcomeCount, "every outcome has its row");

// The row of an outcome.
constexpr const OutcomeFacts& factsOf(Outcome outcome) {
  return kOutcomes[static_cast<std::size_t>(outcome)];
}

constexpr bool outcomeRowsInOrder() {
  for (std::size_t k = 0; k < kOutcomeCount; ++k)
    if (static_cast<std::size_t>(kOutcomes[k].outcome) != k) return false;
  return true;
}
static_assert(outcomeRowsInOrder(), "row k of kOutcomes is outcome k");
static_assert(factsOf(Outcome::Written).manifestWord == nullptr && !factsOf(Outcome::Written).fails,
              "a written picture is no failure and has no skipped word");

// The drawn picture, as the encoder takes it: the canvas itself, whose rows of bits are encoded
// straight in every form (image::encodeTwoLevelPng), so that no 24-bit copy is ever made.
struct Capture {
  std::optional<platform::Canvas> canvas;

  explicit operator bool() const { return canvas.has_value(); }
  // The bytes it holds.
  std::uint64_t bytes() const {
    return canvas ? std::uint64_t{canvas->stride()} * static_cast<std::uint64_t>(canvas->height())
                  : 0;
  }
};

// One entry's picture on its way to its file. `outcome` stays Written while the steps go well
// (the file is written only by writePicture) and takes the reason of the first step that fails;
// the steps after it then do nothing.
struct Picture {
  std::uint64_t position = 0;          // the entry's position in its collection
  std::string path;                    // the file's path; empty when it would not fit
  CanvasSize size{};                   // the size as written: the measured size × the scale
  Outcome outcome = Outcome::Written;  // what became of it so far
  int error = 0;                       // WriteFailed: the errno of the failure
  std::uint64_t fileBytes = 0;         // Written: the size of the file
  Capture capture;                     // after drawPicture, until encodePicture
  std::vector<unsigned char> stream;   // after encodePicture, until writePicture

  bool failed() const { return outcome != Outcome::Written; }
};

// True when a picture of this size can be drawn: it has pixels, the encoder takes its sides
// (kMaxPictureSide) and as 24-bit pixels (a capture) it stays within image::kMaxColorBufferBytes.
// The same limits hold in every form, for the picture as written (scaled).
bool isDrawable(CanvasSize size);

// The size of a picture as written in the form: the measured size with the form's margin on
// every side, times its scale, each side saturated at the 32-bit maximum.
CanvasSize writtenSize(CanvasSize measured, const image::OutputForm& form);

// How pictures' files are named: by their position alone ("00003.png"), or by their position
// and their entry's name ("00003 cat.png", namedPictureFileName), cut so that the path fits.
enum class PictureNaming : std::uint8_t { Numbers, EntryNames };

// The first step: the picture at `position` of a directory ("/"-terminated), named and
// measured, its size as the form writes it. name: the entry's name in UTF-8 (entryName) when the
// file is named after it, else none. PathTooLong when the path does not fit (the entry is then
// not measured), Empty when the entry has no pixels, TooLarge when the written picture is not
// drawable. Throws std::bad_alloc when memory runs out for the path.
Picture planPicture(GlyphCache& glyphs, const collection::ArtEntry& entry,
                    const image::OutputForm& form, std::string_view directoryPath,
                    std::uint64_t position, const std::optional<std::string>& name = {});

// The bytes that drawing and encoding a planned picture hold at once: its canvas, and what the
// encoder holds beside it (image::twoLevelEncodingBytes); what a caller that draws several
// pictures at a time counts against its memory.
std::uint64_t drawingBytes(const Picture& picture, const image::OutputForm& form);

// The second step: the entry drawn on a canvas of the measured size with the form's margin
// around it (drawEntry; the planned size divided by the form's scale), which is the capture.
// NoMemory when the canvas cannot be made.
void drawPicture(Picture& picture, GlyphCache& glyphs, const collection::ArtEntry& entry,
                 const image::OutputForm& form);

// The third step: the capture as one complete PNG stream in the form, with one compression
// (image::encodeTwoLevelPng); the capture goes. NotEncoded when the encoder refuses it,
// NoMemory when the encoder finds no memory.
void encodePicture(Picture& picture, const image::OutputForm& form);

// The last step: the stream written as the picture's file in the directory (the path's final
// component in the directory as opened; platform::writePicture, safe from several threads at
// once); the stream goes. Written with fileBytes, or WriteFailed with the errno.
void writePicture(Picture& picture, const platform::PictureDirectory& directory);

// The drawn canvas as a new Bgr888 buffer of width × height, top row first, ink black and
// background white; pixels outside the canvas are black. Null when the buffer cannot be made.
// The converter encodes from the canvas's bits and never captures; this 24-bit form of a
// picture is what the benchmark hands libpng for its floor and what the tests and the layout
// fuzzer compare pixels in.
image::ColorBufferPtr captureCanvas(const platform::Canvas& canvas, std::int32_t width,
                                    std::int32_t height);

}  // namespace brimlet::render

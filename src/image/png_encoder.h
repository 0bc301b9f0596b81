// encodePng: a ColorBuffer in Gray8 or one of the six 8-bit colour layouts as a complete PNG
// stream in memory, through libpng's writer. The buffer stays the caller's and is not changed;
// the caller owns the output array. Each call compresses the picture once and keeps nothing
// afterwards; calls on different threads share nothing. Nothing is printed or thrown: failures
// show only in the returned count.
#pragma once

#include <cstdint>
#include <string>

#include "image/color_buffer.h"

namespace brimlet::image {

// The most bytes the PNG stream of this buffer can take: zlib's bound for the filtered rows
// (each one filter byte longer than the pixels), cut into IDAT chunks of at most 8 KiB with 12
// bytes around each, plus the signature and the other chunks, generously. It is libpng's own
// PNG_IMAGE_PNG_SIZE_MAX, counted in 64 bits: a buffer's at most 2^32 - 1 bytes keep it far
// from wrapping. An array of this size always takes the whole stream in one write.
std::uint64_t pngStreamBound(const ColorBuffer& buffer);

// Encodes the buffer: 8 bits per channel, not interlaced, an sRGB chunk (perceptual intent),
// blue-first and alpha-first layouts stored as red, green, blue, alpha; the same buffer always
// gives the same bytes.
//   Size query (output null, capacity 0): the stream's length, or 0 when it cannot be encoded.
//   Write (output an array of capacity bytes): the stream's full length; when that exceeds the
//   capacity only the leading pieces that fit whole are stored and the stream is incomplete.
// A null buffer or a type other than Gray8, Rgb888, Bgr888, Rgba8888, Bgra8888, Argb8888 and
// Abgr8888 gives 0 and leaves the output untouched. When libpng fails (out of memory, or its
// limit of 1,000,000 pixels per row and per column) a size query gives 0 and a write gives
// the capacity back unchanged; outOfMemory, when given, then says whether it failed for want
// of memory (its own, libpng's or zlib's).
// The bytes are exactly those of libpng's simplified writer (png_image_write_to_memory with
// flags 0) for the same buffer: its settings, its compression and, for every row, the filter its
// heuristic picks. For rows whose bytes are only 0x00 and 0xFF, equal within each pixel, that
// pick is computed here on bits, far more cheaply, and handed to libpng; other rows are left to
// libpng's own choice. A size query costs a whole compression: a caller that wants the stream
// writes once into an array of pngStreamBound bytes.
std::uint64_t encodePng(const ColorBuffer* buffer, unsigned char* output, std::uint64_t capacity,
                        bool* outOfMemory = nullptr) noexcept;

// The version of the libpng in use, such as "1.6.39".
std::string libpngVersion();

}  // namespace brimlet::image

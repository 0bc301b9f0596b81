// encodePng: a ColorBuffer in Gray8 or one of the six 8-bit colour layouts as a complete PNG
// stream in memory, through libpng's simplified writer. The buffer stays the caller's and is
// not changed; the caller owns the output array. Each thread keeps the stream of its last size
// query with a copy of the pixels it encodes (one picture), replaced by the next query and
// freed when the thread ends. Nothing is printed or thrown: failures show only in the returned
// count.
#pragma once

#include <cstdint>
#include <string>

#include "image/color_buffer.h"

namespace brimlet::image {

// Encodes the buffer: 8 bits per channel, not interlaced, an sRGB chunk (perceptual intent),
// blue-first and alpha-first layouts stored as red, green, blue, alpha; the same buffer always
// gives the same bytes.
//   Size query (output null, capacity 0): the stream's length, or 0 when it cannot be encoded.
//   Write (output an array of capacity bytes): the stream's full length; when that exceeds the
//   capacity only the leading pieces that fit whole are stored and the stream is incomplete.
// A null buffer or a type other than Gray8, Rgb888, Bgr888, Rgba8888, Bgra8888, Argb8888 and
// Abgr8888 gives 0 and leaves the output untouched. When libpng fails (out of memory, or its
// limit of 1,000,000 pixels per row and per column) a size query gives 0 and a write gives
// the capacity back unchanged.
// A write whose buffer is exactly what this thread's last size query encoded (the same type,
// width, height and every pixel byte) and whose array holds the whole stream is answered with
// the bytes the query produced, without compressing again; the query, then a write into an
// array of the queried length, thus costs one compression. Results and bytes are the same as
// without that memory.
// The most bytes the PNG stream of this buffer can take: zlib's bound for the filtered rows
// (each one filter byte longer than the pixels), cut into IDAT chunks of at most 8 KiB with 12
// bytes around each, plus the signature and the other chunks, generously. It is libpng's own
// PNG_IMAGE_PNG_SIZE_MAX, counted in 64 bits: a buffer's at most 2^32 - 1 bytes keep it far
// from wrapping. An array of this size always takes the whole stream in one write.
std::uint64_t pngStreamBound(const ColorBuffer& buffer);

std::uint64_t encodePng(const ColorBuffer* buffer, unsigned char* output,
                        std::uint64_t capacity) noexcept;

// The version of the libpng in use, such as "1.6.39".
std::string libpngVersion();

}  // namespace brimlet::image

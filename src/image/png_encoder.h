// encodePng: a ColorBuffer in Gray8 or one of the six 8-bit colour layouts as a complete PNG
// stream in memory: the PNG form of any raster of this module, over the same chunks and
// compression as the converter's pictures, which are encoded from their bits instead
// (two_level_png.h); the tests and the fuzz targets use it, the converter only the versions at
// the end. The buffer stays the caller's and is not changed; the caller owns the output array.
// Each call compresses the picture once and keeps nothing afterwards; calls on different threads
// share nothing. Nothing is printed or thrown: failures show only in the returned count.
#pragma once

#include <cstdint>
#include <string>

#include "image/color_buffer.h"

namespace brimlet::image {

// The most bytes the PNG stream of this buffer can take: libdeflate's bound for the filtered
// rows (each one filter byte longer than the pixels) and the chunks around them. An array of
// this size always takes the whole stream in one write.
std::uint64_t pngStreamBound(const ColorBuffer& buffer);

// Encodes the buffer: 8 bits per channel, not interlaced, an sRGB chunk (perceptual intent),
// blue-first and alpha-first layouts stored as red, green, blue, alpha, every row with the
// filter whose bytes are least in sum as distances from zero, compressed as the converter
// compresses its truecolour pictures by default; the same buffer always gives the same bytes.
//   Size query (output null, capacity 0): the stream's length, or 0 when it cannot be encoded.
//   Write (output an array of capacity bytes): the stream's full length; when that exceeds the
//   capacity only the leading chunks that fit whole are stored and the stream is incomplete.
// A null buffer or a type other than Gray8, Rgb888, Bgr888, Rgba8888, Bgra8888, Argb8888 and
// Abgr8888 gives 0 and leaves the output untouched. When the picture cannot be encoded (a side
// past kMaxPngSide, or no memory) a size query gives 0 and a write gives the capacity back
// unchanged; outOfMemory, when given, then says whether it was for want of memory. A size query
// costs a whole compression: a caller that wants the stream writes once into an array of
// pngStreamBound bytes.
std::uint64_t encodePng(const ColorBuffer* buffer, unsigned char* output, std::uint64_t capacity,
                        bool* outOfMemory = nullptr) noexcept;

// The versions of the compression libraries in use: libdeflate (as built against, such as
// "1.14") and zlib (as loaded, such as "1.2.13").
std::string libdeflateVersion();
std::string zlibVersionInUse();

}  // namespace brimlet::image

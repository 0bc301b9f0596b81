// libpng's write struct and its info struct as one handle, for the encoders of this module:
// created together, destroyed together on every path. A failure inside libpng longjmps to the
// setjmp of the caller's frame (png_jmpbuf), and outOfMemory then says whether libpng or zlib
// found no memory; warnings are dropped. Not for use outside src/image/.
#pragma once

#include <png.h>

namespace brimlet::image {

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;  // null when either could not be made
  bool outOfMemory = false;  // no memory for the structs, or libpng failed for want of memory

  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
};

}  // namespace brimlet::image

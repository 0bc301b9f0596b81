#include "image/png_writer.h"

namespace brimlet::image {
namespace {

// libpng reports a failure here and never returns to the code that failed: the encoding ends
// at the setjmp of the encoder. Warnings are of no use to anyone and are dropped.
[[noreturn]] void failEncoding(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void ignoreWarning(png_structp, png_const_charp) {}

}  // namespace

PngWriter::PngWriter() {
  png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failEncoding, ignoreWarning);
  if (png != nullptr) info = png_create_info_struct(png);
}

PngWriter::~PngWriter() {
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
}

}  // namespace brimlet::image

#include "image/png_writer.h"

#include <cctype>
#include <string_view>

namespace brimlet::image {
namespace {

// Whether libpng's message is one of its allocation failures: png_malloc's "Out of memory" and
// zlib's "insufficient memory".
bool isMemoryMessage(png_const_charp message) {
  if (message == nullptr) return false;
  const std::string_view text(message);
  for (const std::string_view words : {"out of memory", "insufficient memory"}) {
    if (text.size() < words.size()) continue;
    for (std::size_t at = 0; at + words.size() <= text.size(); ++at) {
      bool same = true;
      for (std::size_t k = 0; k < words.size() && same; ++k)
        same = std::tolower(static_cast<unsigned char>(text[at + k])) == words[k];
      if (same) return true;
    }
  }
  return false;
}

// libpng reports a failure here and never returns to the code that failed: the encoding ends
// at the setjmp of the encoder. Warnings are of no use to anyone and are dropped.
[[noreturn]] void failEncoding(png_structp png, png_const_charp message) {
  if (isMemoryMessage(message)) static_cast<PngWriter*>(png_get_error_ptr(png))->outOfMemory = true;
  png_longjmp(png, 1);
}
void ignoreWarning(png_structp, png_const_charp) {}

}  // namespace

PngWriter::PngWriter() {
  png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, failEncoding, ignoreWarning);
  if (png != nullptr) info = png_create_info_struct(png);
  // Without the structs nothing was tried: only memory can be missing.
  if (info == nullptr) outOfMemory = true;
}

PngWriter::~PngWriter() {
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
}

}  // namespace brimlet::image

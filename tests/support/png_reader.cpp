/*
 * Decodes a PNG stream held in memory into header fields and RGBA pixels, and compares such
 * pictures. decodePng owns the libpng structures, the read context and the row table; readStream
 * drives libpng, which calls back into onRead for bytes and onError or onWarning for messages, all
 * sharing one ReadContext. An error jumps back into readStream, which returns false, and decodePng
 * then turns the context's text into the result. Files are read whole and take the same path.
 */
#include "support/png_reader.h"

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>

#include <png.h>

namespace brimlet::test {
namespace {

constexpr std::size_t kMessageRoom = 256;

// Everything libpng's callbacks touch. Plain data only: libpng leaves an error by a longjmp,
// which must not skip any destructor.
struct ReadContext {
  // Borrowed from the caller of decodePng. position never exceeds size, which keeps the
  // subtraction in onRead from wrapping.
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
  char error[kMessageRoom] = {};
  char firstWarning[kMessageRoom] = {};
  int warningCount = 0;
};

// Cuts the text to 255 characters. strncpy writes no terminator when it fills its count, hence the
// explicit one.
void copyMessage(char (&room)[kMessageRoom], const char* message) {
  std::strncpy(room, message != nullptr ? message : "(no message)", kMessageRoom - 1);
  room[kMessageRoom - 1] = '\0';
}

// libpng requires that an error handler does not return. The text is copied before the jump
// because it may lie in a stack frame that the jump abandons.
void onError(png_structp png, png_const_charp message) {
  auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
  copyMessage(context->error, message);
  png_longjmp(png, 1);
}

// Counts every warning but keeps the text of the first alone; returning lets libpng carry on.
void onWarning(png_structp png, png_const_charp message) {
  auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
  if (context->warningCount++ == 0) copyMessage(context->firstWarning, message);
}

// Comparing with the remaining bytes avoids an overflowing sum. png_error does not return, so the
// copy runs only when enough bytes are left.
void onRead(png_structp png, png_bytep out, png_size_t length) {
  auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
  if (length > context->size - context->position) png_error(png, "the stream ends early");
  std::memcpy(out, context->data + context->position, length);
  context->position += length;
}

// All of libpng's work for one stream. libpng's errors longjmp back to the setjmp here; between
// the two only libpng's frames, the callbacks above and this frame exist, and none of them
// holds an object with a destructor (the picture and the row table live in the caller). A
// std::bad_alloc from resizing them leaves by ordinary unwinding.
bool readStream(png_structp png, png_infop info, DecodedPng& result, std::vector<png_bytep>& rows) {
  // setjmp returns 0 on the first pass and 1 after the jump in onError, so every libpng error and
  // every png_error call below ends here as false.
  if (setjmp(png_jmpbuf(png))) return false;

  // Strict: a CRC error in any chunk and libpng's "benign" errors fail the stream.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_benign_errors(png, 0);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  // Stored before the size check, so the header fields stay readable in the result even when the
  // picture is refused.
  result.width = width;
  result.height = height;
  result.bitDepth = bitDepth;
  result.colorType = colorType;
  result.interlace = interlace;
  int intent = 0;
  if (png_get_sRGB(png, info, &intent) != 0) {
    result.hasSrgb = true;
    result.srgbIntent = intent;
  }

  // Computed in 64 bits, where PNG's largest dimensions still fit. 8192 x 8192 comes to exactly
  // 2^28 bytes and passes; one more row is refused, before anything is allocated.
  const std::uint64_t rowBytes = std::uint64_t{width} * 4;
  if (rowBytes * height > kMaxDecodedBytes)
    png_error(png, "picture too large for the test decoder");

  // Expand everything to 8-bit RGBA; no gamma or colour space is applied to the samples.
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Each source format needs its own mix of these steps to end at four channels: grey is spread
  // over three, and alpha comes from the file, from tRNS, or as a constant 255.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_scale_16(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency)
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Fixes the transformations requested above and updates info to describe the output rows, so
  // those requests must come first and the check below after it.
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != rowBytes || png_get_bit_depth(png, info) != 8 ||
      png_get_channels(png, info) != 4)
    png_error(png, "the rows did not expand to 8-bit RGBA");

  result.picture.width = width;
  result.picture.height = height;
  // The row table points into this array, so it must not be resized again before png_read_image is
  // done.
  result.picture.rgba.resize(rowBytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = result.picture.rgba.data() + rowBytes * y;
  png_read_image(png, rows.data());
  // Reads on through IEND, which checks the remaining chunks too and leaves position just behind
  // the stream; trailingBytes depends on that.
  png_read_end(png, nullptr);
  return true;
}

// Destroys the read structures on every path out of decodePng.
struct ReadStructs {
  // info stays null when its creation fails, and the destructor then releases png alone.
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStructs() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

}  // namespace

// The int conversions make the channels print as numbers; a std::uint8_t would be streamed as a
// character.
std::ostream& operator<<(std::ostream& out, const Rgba& pixel) {
  return out << '(' << int{pixel.r} << ", " << int{pixel.g} << ", " << int{pixel.b} << ", "
             << int{pixel.a} << ')';
}

RgbaPicture::RgbaPicture(std::uint32_t width, std::uint32_t height, Rgba fill)
    : width(width), height(height), rgba(std::size_t{width} * height * 4) {
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = fill.r;
    rgba[i + 1] = fill.g;
    rgba[i + 2] = fill.b;
    rgba[i + 3] = fill.a;
  }
}

// x must be below width: the checked access covers only the offset in the whole array. In a
// picture 3 wide, (2, 1) starts at byte (1 * 3 + 2) * 4 = 20.
Rgba RgbaPicture::at(std::uint32_t x, std::uint32_t y) const {
  const std::uint8_t* p = &rgba.at((std::size_t{y} * width + x) * 4);
  return Rgba{p[0], p[1], p[2], p[3]};
}

void RgbaPicture::set(std::uint32_t x, std::uint32_t y, Rgba pixel) {
  std::uint8_t* p = &rgba.at((std::size_t{y} * width + x) * 4);
  p[0] = pixel.r;
  p[1] = pixel.g;
  p[2] = pixel.b;
  p[3] = pixel.a;
}

DecodedPng decodePng(const void* data, std::size_t size) {
  DecodedPng result;
  // Declared before structs and so destroyed after it, because libpng holds a pointer to this
  // context until its structures are gone.
  ReadContext context;
  context.data = static_cast<const unsigned char*>(data);
  context.size = data != nullptr ? size : 0;

  ReadStructs structs;
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
  if (structs.png == nullptr) {
    result.error = "png_create_read_struct failed";
    return result;
  }
  structs.info = png_create_info_struct(structs.png);
  if (structs.info == nullptr) {
    result.error = "png_create_info_struct failed";
    return result;
  }
  png_set_read_fn(structs.png, &context, onRead);

  std::vector<png_bytep> rows;
  result.decoded = readStream(structs.png, structs.info, result, rows);
  if (result.decoded) {
    result.trailingBytes = context.size - context.position;
  } else {
    result.error = context.error;
    // Drops rows decoded before the error, so a failed result carries no partial pixels.
    result.picture = RgbaPicture();
  }
  result.warningCount = context.warningCount;
  result.firstWarning = context.firstWarning;
  return result;
}

DecodedPng decodePngFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  if (in.is_open())
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An empty file passes this check and fails in decodePng as a stream that ends early.
  if (!in.is_open() || in.bad()) {
    DecodedPng result;
    result.error = "cannot read " + path;
    return result;
  }
  return decodePng(bytes);
}

testing::AssertionResult samePicture(const RgbaPicture& expected, const RgbaPicture& actual) {
  if (expected.width != actual.width || expected.height != actual.height)
    return testing::AssertionFailure()
           << "size " << actual.width << " x " << actual.height << ", expected " << expected.width
           << " x " << expected.height;
  if (expected.rgba.size() != actual.rgba.size())
    return testing::AssertionFailure() << "pixel arrays of " << actual.rgba.size()
                                       << " bytes, expected " << expected.rgba.size();
  std::size_t differing = 0;
  std::uint32_t firstX = 0, firstY = 0;
  // Walks all pixels to get the full count; the increment happens only on a difference, so the
  // position is recorded once, for the first in row order.
  for (std::uint32_t y = 0; y < expected.height; ++y)
    for (std::uint32_t x = 0; x < expected.width; ++x)
      if (expected.at(x, y) != actual.at(x, y) && differing++ == 0) {
        firstX = x;
        firstY = y;
      }
  if (differing == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << differing << " pixels differ; the first is (" << firstX << ", " << firstY
         << "): " << actual.at(firstX, firstY) << ", expected " << expected.at(firstX, firstY);
}

}  // namespace brimlet::test

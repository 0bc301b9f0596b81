// ColorBuffer: a heap raster of width × height pixels in one of 28 layouts, with pixel reads
// and writes in normalised red, green, blue and alpha doubles and conversion between layouts.
// create, clone and convert return a new buffer owned by the caller, or null when refused; the
// owner disposes of it with release() (ColorBufferPtr does that). Out of memory raises
// std::bad_alloc; nothing else is thrown.
#pragma once

#include <cstdint>
#include <memory>

namespace brimlet::image {

// The pixel layouts. Bit numbers count from the least significant bit of a little-endian
// 16-bit word; bytes and float elements count from the start of the pixel; an "x" field is
// spare (kept on writing, ignored on reading). Fields are 8 bits wide unless marked.
enum class PixelType : std::int32_t {
  Gray8 = 1,           // 1 byte: grey level
  Gray16 = 2,          // 16-bit word: grey level
  Xrgb1555 = 3,        // B 0-4, G 5-9, R 10-14, spare 15
  Xbgr1555 = 4,        // R 0-4, G 5-9, B 10-14, spare 15
  Rgb565 = 5,          // R 0-4, G (6 bits) 5-10, B 11-15
  Bgr565 = 6,          // B 0-4, G (6 bits) 5-10, R 11-15
  Rgba5551 = 7,        // R 0-4, G 5-9, B 10-14, A (1 bit) 15
  Bgra5551 = 8,        // B 0-4, G 5-9, R 10-14, A (1 bit) 15
  Argb1555 = 9,        // A (1 bit) 0, R 1-5, G 6-10, B 11-15
  Abgr1555 = 10,       // A (1 bit) 0, B 1-5, G 6-10, R 11-15
  Rgbx4444 = 11,       // R 0-3, G 4-7, B 8-11, spare 12-15
  Bgrx4444 = 12,       // B 0-3, G 4-7, R 8-11, spare 12-15
  Abgr4444Alias = 13,  // the layout of Abgr4444, byte for byte
  Bgra4444 = 14,       // B 0-3, G 4-7, R 8-11, A 12-15
  Argb4444 = 15,       // A 0-3, R 4-7, G 8-11, B 12-15
  Abgr4444 = 16,       // A 0-3, B 4-7, G 8-11, R 12-15
  Rgb888 = 17,         // bytes R, G, B
  Bgr888 = 18,         // bytes B, G, R
  Rgba8888 = 19,       // bytes R, G, B, A
  Bgra8888 = 20,       // bytes B, G, R, A
  Argb8888 = 21,       // bytes A, R, G, B
  Abgr8888 = 22,       // bytes A, B, G, R
  RgbFloat = 23,       // 32-bit floats R, G, B
  RgbaFloat = 24,      // 32-bit floats R, G, B, A
  ArgbFloat = 25,      // 32-bit floats A, R, G, B
  RgbDouble = 26,      // 64-bit doubles R, G, B
  RgbaDouble = 27,     // 64-bit doubles R, G, B, A
  ArgbDouble = 28,     // 64-bit doubles A, R, G, B
};

// A buffer never holds more than this many bytes.
inline constexpr std::uint64_t kMaxColorBufferBytes = 0xFFFFFFFFu;

// Pixel i is at column i % width of row i / width; row 0 is the top row and rows follow each
// other without gaps, each width × bytesPerPixel bytes long. Every multi-byte value is stored
// little-endian. The fields may be read directly and the pixel bytes written directly in the
// layout of the type; the type and the sizes never change.
//
// Channels are doubles, nominally 0.0 to 1.0. Reading gives an n-bit field's value / (2^n − 1)
// and a grey level in all of red, green and blue; a type without alpha leaves the alpha double
// as it was. Writing stores value × (2^n − 1) truncated toward zero, its low n bits (no
// clamping; NaN and infinities store 0), a 1-bit alpha set when alpha >= 0.5, floats rounded to
// nearest, doubles unchanged, and for grey the luminance
// (green × 0.7152 + red × 0.2126) + blue × 0.0722, clamped to 0..1 (NaN gives 0), times the
// maximum level, truncated.
class ColorBuffer {
 public:
  const PixelType type;
  const std::uint32_t width;
  const std::uint32_t height;
  unsigned char* pixels;  // byteSize bytes, owned; undefined until written
  const std::uint64_t byteSize;
  const std::uint64_t bytesPerPixel;

  // A new buffer with an undefined pixel array. Null for a type outside 1 to 28, then for a
  // width or height of 0, then for sizes of more than kMaxColorBufferBytes bytes.
  static ColorBuffer* create(PixelType type, std::uint32_t width, std::uint32_t height);

  // Destroys the buffer and frees it; the pointer is dead afterwards.
  virtual void release();
  // A new buffer with the same type, size and pixel bytes, sharing nothing with this one.
  virtual ColorBuffer* clone() const;
  // A new buffer of the target type and this size, filled pixel by pixel in index order by
  // reading this buffer's pixel and writing the same four doubles. Null when create refuses
  // the target type. The doubles carry over from one pixel to the next; alpha starts at 1.0,
  // so a source without alpha gives an opaque target.
  virtual ColorBuffer* convert(PixelType target) const;

  ColorBuffer(const ColorBuffer&) = delete;
  ColorBuffer& operator=(const ColorBuffer&) = delete;

  // Reads pixel `index` into the four doubles and returns true; false, with nothing written,
  // when index >= width × height. A null pointer skips that channel.
  bool getPixel(std::uint64_t index, double* red, double* green, double* blue, double* alpha) const;
  // Writes pixel `index` and returns true; false, with nothing written, when the pixel's bytes
  // would not lie inside the array. Channels the type lacks are ignored.
  bool setPixel(std::uint64_t index, double red, double green, double blue, double alpha);

 protected:
  // Frees the pixel array. Buffers are disposed of with release(), never deleted directly.
  virtual ~ColorBuffer();

 private:
  ColorBuffer(PixelType type, std::uint32_t width, std::uint32_t height, unsigned char* pixels,
              std::uint64_t byteSize, std::uint64_t bytesPerPixel) noexcept;
};

// Calls release(); for holders of buffers.
struct ColorBufferRelease {
  void operator()(ColorBuffer* buffer) const noexcept { buffer->release(); }
};

// An owning holder: ColorBufferPtr buffer(ColorBuffer::create(...));
using ColorBufferPtr = std::unique_ptr<ColorBuffer, ColorBufferRelease>;

}  // namespace brimlet::image

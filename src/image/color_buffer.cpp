#include "image/color_buffer.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace brimlet::image {
namespace {

// How a pixel's bytes hold its channels.
enum class Storage : std::uint8_t {
  Packed,   // integer fields of a little-endian word of 1 to 4 bytes
  Gray,     // one grey level filling a little-endian word of 1 or 2 bytes
  Float32,  // little-endian 32-bit floats, one per element
  Float64,  // little-endian 64-bit doubles, one per element
};

// One channel's place in the pixel: for Packed and Gray the lowest bit and the width in bits
// of the field; for floats the element number and the element width. Width 0: no such channel.
struct Field {
  std::uint8_t shift = 0;
  std::uint8_t bits = 0;
};

enum Channel : std::size_t { Red, Green, Blue, Alpha, kChannels };

struct Layout {
  std::uint8_t bytes = 0;
  Storage storage = Storage::Packed;
  std::array<Field, kChannels> fields{};  // red, green, blue, alpha; a grey level in red
  std::uint32_t spareMask = 0;            // Packed: the word's bits no field covers
};

constexpr std::uint32_t lowMask(unsigned bits) {
  return bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1;
}

constexpr Layout packed(std::uint8_t bytes, Field r, Field g, Field b, Field a = {}) {
  Layout layout{bytes, Storage::Packed, {r, g, b, a}, 0};
  std::uint32_t covered = 0;
  for (const Field& field : layout.fields)
    covered |= lowMask(field.bits) << field.shift;
  layout.spareMask = lowMask(8u * bytes) & ~covered;
  return layout;
}

constexpr Layout gray(std::uint8_t bytes) {
  return Layout{bytes, Storage::Gray, {Field{0, static_cast<std::uint8_t>(8 * bytes)}}, 0};
}

// Element numbers of red, green, blue and alpha; -1 for no alpha.
constexpr Layout floats(Storage storage, int r, int g, int b, int a) {
  const std::uint8_t size = storage == Storage::Float32 ? 4 : 8;
  const auto element = [size](int number) {
    return number < 0
               ? Field{}
               : Field{static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(8 * size)};
  };
  const int count = a < 0 ? 3 : 4;
  return Layout{static_cast<std::uint8_t>(size * count),
                storage,
                {element(r), element(g), element(b), element(a)},
                0};
}

// Every layout once, indexed by the PixelType value; entry 0 is no type. getPixel and setPixel
// both read this table.
constexpr std::array<Layout, 29> kLayouts = {
    Layout{},
    gray(1),                                      // 1 Gray8
    gray(2),                                      // 2 Gray16
    packed(2, {10, 5}, {5, 5}, {0, 5}),           // 3 Xrgb1555, spare bit 15
    packed(2, {0, 5}, {5, 5}, {10, 5}),           // 4 Xbgr1555, spare bit 15
    packed(2, {0, 5}, {5, 6}, {11, 5}),           // 5 Rgb565
    packed(2, {11, 5}, {5, 6}, {0, 5}),           // 6 Bgr565
    packed(2, {0, 5}, {5, 5}, {10, 5}, {15, 1}),  // 7 Rgba5551
    packed(2, {10, 5}, {5, 5}, {0, 5}, {15, 1}),  // 8 Bgra5551
    packed(2, {1, 5}, {6, 5}, {11, 5}, {0, 1}),   // 9 Argb1555
    packed(2, {11, 5}, {6, 5}, {1, 5}, {0, 1}),   // 10 Abgr1555
    packed(2, {0, 4}, {4, 4}, {8, 4}),            // 11 Rgbx4444, spare bits 12-15
    packed(2, {8, 4}, {4, 4}, {0, 4}),            // 12 Bgrx4444, spare bits 12-15
    packed(2, {12, 4}, {8, 4}, {4, 4}, {0, 4}),   // 13 Abgr4444Alias
    packed(2, {8, 4}, {4, 4}, {0, 4}, {12, 4}),   // 14 Bgra4444
    packed(2, {4, 4}, {8, 4}, {12, 4}, {0, 4}),   // 15 Argb4444
    packed(2, {12, 4}, {8, 4}, {4, 4}, {0, 4}),   // 16 Abgr4444
    packed(3, {0, 8}, {8, 8}, {16, 8}),           // 17 Rgb888
    packed(3, {16, 8}, {8, 8}, {0, 8}),           // 18 Bgr888
    packed(4, {0, 8}, {8, 8}, {16, 8}, {24, 8}),  // 19 Rgba8888
    packed(4, {16, 8}, {8, 8}, {0, 8}, {24, 8}),  // 20 Bgra8888
    packed(4, {8, 8}, {16, 8}, {24, 8}, {0, 8}),  // 21 Argb8888
    packed(4, {24, 8}, {16, 8}, {8, 8}, {0, 8}),  // 22 Abgr8888
    floats(Storage::Float32, 0, 1, 2, -1),        // 23 RgbFloat
    floats(Storage::Float32, 0, 1, 2, 3),         // 24 RgbaFloat
    floats(Storage::Float32, 1, 2, 3, 0),         // 25 ArgbFloat
    floats(Storage::Float64, 0, 1, 2, -1),        // 26 RgbDouble
    floats(Storage::Float64, 0, 1, 2, 3),         // 27 RgbaDouble
    floats(Storage::Float64, 1, 2, 3, 0),         // 28 ArgbDouble
};

// The table is checked where it is built: fields lie inside the pixel and never overlap, and
// only the types with spare bits have any.
constexpr bool layoutsAreSound() {
  for (std::size_t type = 1; type < kLayouts.size(); ++type) {
    const Layout& layout = kLayouts[type];
    if (layout.bytes == 0 || layout.fields[Red].bits == 0) return false;
    if (layout.storage == Storage::Packed || layout.storage == Storage::Gray) {
      if (layout.bytes > 4) return false;
      std::uint32_t covered = 0;
      for (const Field& field : layout.fields) {
        if (field.bits == 0) continue;
        if (field.shift + field.bits > 8 * layout.bytes) return false;
        const std::uint32_t mask = lowMask(field.bits) << field.shift;
        if ((covered & mask) != 0) return false;
        covered |= mask;
      }
      const bool spare = type == 3 || type == 4 || type == 11 || type == 12;
      if ((layout.spareMask != 0) != spare) return false;
    } else {
      const unsigned size = layout.storage == Storage::Float32 ? 4 : 8;
      for (const Field& field : layout.fields)
        if (field.bits != 0 && (field.shift + 1) * size > layout.bytes) return false;
    }
  }
  return true;
}
static_assert(layoutsAreSound());
static_assert(kLayouts[13].bytes == kLayouts[16].bytes &&
              kLayouts[13].fields[Red].shift == kLayouts[16].fields[Red].shift &&
              kLayouts[13].fields[Green].shift == kLayouts[16].fields[Green].shift &&
              kLayouts[13].fields[Blue].shift == kLayouts[16].fields[Blue].shift &&
              kLayouts[13].fields[Alpha].shift == kLayouts[16].fields[Alpha].shift);

bool isValidType(PixelType type) {
  const auto value = static_cast<std::int32_t>(type);
  return value >= 1 && value < static_cast<std::int32_t>(kLayouts.size());
}

const Layout& layoutOf(PixelType type) {
  return kLayouts[static_cast<std::size_t>(type)];
}

// Little-endian values of 1 to 8 bytes: pixel words, floats and doubles.
std::uint64_t loadElement(const unsigned char* p, unsigned size) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i)
    value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

void storeElement(unsigned char* p, unsigned size, std::uint64_t value) {
  for (unsigned i = 0; i < size; ++i)
    p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// value × max truncated toward zero, reduced to its low `bits` bits as a two's complement
// integer would be. Exact for every finite double: fmod is exact. NaN and infinities give 0.
std::uint32_t integerField(double value, unsigned bits) {
  const std::uint32_t max = lowMask(bits);
  const double scaled = std::trunc(value * max);
  if (scaled >= 0.0 && scaled <= max) return static_cast<std::uint32_t>(scaled);
  if (!std::isfinite(scaled)) return 0;
  const double modulus = static_cast<double>(std::uint64_t{1} << bits);
  double low = std::fmod(scaled, modulus);
  if (low < 0.0) low += modulus;
  return static_cast<std::uint32_t>(low);
}

std::uint32_t fieldBits(double value, unsigned bits) {
  if (bits == 1) return value >= 0.5 ? 1 : 0;  // false for NaN
  return integerField(value, bits);
}

// The float nearest to value. Finite values beyond the float range round to the largest float
// or to infinity as IEEE rounding does, without the undefined out-of-range conversion.
float nearestFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128; ties go to the even neighbour, infinity.
  constexpr double kOverflow = kMax + 0x1p103;
  if (value > kMax)
    return value >= kOverflow ? std::numeric_limits<float>::infinity() : float(kMax);
  if (value < -kMax)
    return value <= -kOverflow ? -std::numeric_limits<float>::infinity() : -float(kMax);
  return static_cast<float>(value);
}

void readPixel(const Layout& layout, const unsigned char* p, double* const out[kChannels]) {
  switch (layout.storage) {
    case Storage::Packed: {
      const auto word = static_cast<std::uint32_t>(loadElement(p, layout.bytes));
      for (std::size_t c = 0; c < kChannels; ++c) {
        const Field field = layout.fields[c];
        if (field.bits == 0 || out[c] == nullptr) continue;
        const std::uint32_t max = lowMask(field.bits);
        *out[c] = static_cast<double>((word >> field.shift) & max) / static_cast<double>(max);
      }
      break;
    }
    case Storage::Gray: {
      const std::uint32_t max = lowMask(layout.fields[Red].bits);
      const double level =
          static_cast<double>(loadElement(p, layout.bytes)) / static_cast<double>(max);
      for (std::size_t c = Red; c <= Blue; ++c)
        if (out[c] != nullptr) *out[c] = level;
      break;
    }
    case Storage::Float32:
      for (std::size_t c = 0; c < kChannels; ++c) {
        const Field field = layout.fields[c];
        if (field.bits == 0 || out[c] == nullptr) continue;
        const auto raw = static_cast<std::uint32_t>(loadElement(p + 4u * field.shift, 4));
        *out[c] = static_cast<double>(std::bit_cast<float>(raw));
      }
      break;
    case Storage::Float64:
      for (std::size_t c = 0; c < kChannels; ++c) {
        const Field field = layout.fields[c];
        if (field.bits == 0 || out[c] == nullptr) continue;
        *out[c] = std::bit_cast<double>(loadElement(p + 8u * field.shift, 8));
      }
      break;
  }
}

void writePixel(const Layout& layout, unsigned char* p, const double in[kChannels]) {
  switch (layout.storage) {
    case Storage::Packed: {
      // Spare bits keep what they held; everything else is written afresh (and a pixel without
      // spare bits is never read: it may not have been written yet).
      std::uint32_t word = 0;
      if (layout.spareMask != 0)
        word = static_cast<std::uint32_t>(loadElement(p, layout.bytes)) & layout.spareMask;
      for (std::size_t c = 0; c < kChannels; ++c) {
        const Field field = layout.fields[c];
        if (field.bits != 0) word |= fieldBits(in[c], field.bits) << field.shift;
      }
      storeElement(p, layout.bytes, word);
      break;
    }
    case Storage::Gray: {
      // The products are summed in exactly this order, each rounded on its own (the build
      // turns off fused multiply-add contraction for this file).
      double y = (in[Green] * 0.7152 + in[Red] * 0.2126) + in[Blue] * 0.0722;
      if (!(y >= 0.0)) y = 0.0;  // also NaN
      if (y > 1.0) y = 1.0;
      const std::uint32_t max = lowMask(layout.fields[Red].bits);
      storeElement(p, layout.bytes, static_cast<std::uint32_t>(y * max));
      break;
    }
    case Storage::Float32:
      for (std::size_t c = 0; c < kChannels; ++c) {
        const Field field = layout.fields[c];
        if (field.bits != 0)
          storeElement(p + 4u * field.shift, 4, std::bit_cast<std::uint32_t>(nearestFloat(in[c])));
      }
      break;
    case Storage::Float64:
      for (std::size_t c = 0; c < kChannels; ++c) {
        const Field field = layout.fields[c];
        if (field.bits != 0)
          storeElement(p + 8u * field.shift, 8, std::bit_cast<std::uint64_t>(in[c]));
      }
      break;
  }
}

}  // namespace

ColorBuffer::ColorBuffer(PixelType type, std::uint32_t width, std::uint32_t height,
                         unsigned char* pixels, std::uint64_t byteSize,
                         std::uint64_t bytesPerPixel) noexcept
    : type(type),
      width(width),
      height(height),
      pixels(pixels),
      byteSize(byteSize),
      bytesPerPixel(bytesPerPixel) {}

ColorBuffer::~ColorBuffer() {
  delete[] pixels;
  pixels = nullptr;
}

ColorBuffer* ColorBuffer::create(PixelType type, std::uint32_t width, std::uint32_t height) {
  if (!isValidType(type)) return nullptr;
  if (width == 0 || height == 0) return nullptr;
  const std::uint64_t bytesPerPixel = layoutOf(type).bytes;
  // width × height < 2^64; the product with bytesPerPixel is checked before it is formed.
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count > kMaxColorBufferBytes / bytesPerPixel) return nullptr;
  const std::uint64_t byteSize = count * bytesPerPixel;
  auto array = std::make_unique_for_overwrite<unsigned char[]>(byteSize);
  ColorBuffer* buffer = new ColorBuffer(type, width, height, array.get(), byteSize, bytesPerPixel);
  array.release();
  return buffer;
}

void ColorBuffer::release() {
  delete this;
}

ColorBuffer* ColorBuffer::clone() const {
  auto array = std::make_unique_for_overwrite<unsigned char[]>(byteSize);
  std::memcpy(array.get(), pixels, byteSize);
  ColorBuffer* copy = new ColorBuffer(type, width, height, array.get(), byteSize, bytesPerPixel);
  array.release();
  return copy;
}

ColorBuffer* ColorBuffer::convert(PixelType target) const {
  ColorBuffer* result = create(target, width, height);
  if (result == nullptr) return nullptr;
  double red = 0.0, green = 0.0, blue = 0.0, alpha = 1.0;
  const std::uint64_t count = std::uint64_t{width} * height;
  for (std::uint64_t i = 0; i < count; ++i) {
    getPixel(i, &red, &green, &blue, &alpha);
    result->setPixel(i, red, green, blue, alpha);
  }
  return result;
}

bool ColorBuffer::getPixel(std::uint64_t index, double* red, double* green, double* blue,
                           double* alpha) const {
  if (index >= std::uint64_t{width} * height) return false;
  double* const out[kChannels] = {red, green, blue, alpha};
  readPixel(layoutOf(type), pixels + index * bytesPerPixel, out);
  return true;
}

bool ColorBuffer::setPixel(std::uint64_t index, double red, double green, double blue,
                           double alpha) {
  // (index + 1) × bytesPerPixel > byteSize, asked without the products that could wrap.
  if (index >= byteSize / bytesPerPixel) return false;
  const double in[kChannels] = {red, green, blue, alpha};
  writePixel(layoutOf(type), pixels + index * bytesPerPixel, in);
  return true;
}

}  // namespace brimlet::image

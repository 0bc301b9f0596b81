#include "image/png_encoder.h"

#include <bit>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include <png.h>

#include "image/png_writer.h"

namespace brimlet::image {
namespace {

static_assert(std::numeric_limits<png_alloc_size_t>::max() >=
                  std::numeric_limits<std::uint64_t>::max(),
              "capacities are handed to libpng unchanged");

struct FormatRow {
  PixelType type;
  png_uint_32 format;
};

// The layouts that can be encoded and libpng's name for each.
constexpr FormatRow kPngFormats[] = {
    {PixelType::Gray8, PNG_FORMAT_GRAY},    {PixelType::Rgb888, PNG_FORMAT_RGB},
    {PixelType::Bgr888, PNG_FORMAT_BGR},    {PixelType::Rgba8888, PNG_FORMAT_RGBA},
    {PixelType::Bgra8888, PNG_FORMAT_BGRA}, {PixelType::Argb8888, PNG_FORMAT_ARGB},
    {PixelType::Abgr8888, PNG_FORMAT_ABGR},
};

std::optional<png_uint_32> pngFormatOf(PixelType type) {
  for (const FormatRow& row : kPngFormats)
    if (row.type == type) return row.format;
  return std::nullopt;
}

// Where the stream goes: like libpng's own memory writer, each piece libpng hands over is
// stored only when it fits whole after those before it, and every piece is counted.
struct Output {
  unsigned char* memory;
  std::uint64_t capacity;
  std::uint64_t length = 0;
};

void storePiece(png_structp png, png_bytep data, std::size_t size) {
  auto* output = static_cast<Output*>(png_get_io_ptr(png));
  if (size == 0) return;
  if (size > std::numeric_limits<std::uint64_t>::max() - output->length)
    png_error(png, "stream too long");
  if (output->memory != nullptr && output->capacity >= output->length + size)
    std::memcpy(output->memory + output->length, data, size);
  output->length += size;
}

void flushNothing(png_structp) {}

// One row of a two-level picture as bits, pixel x at bit x % 64 of word x / 64, set where the
// pixel's bytes are all 0xFF.
using Word = std::uint64_t;
constexpr std::uint32_t kWordBits = 64;

// Packs `count` pixels of `channels` bytes into the low bits of `bits`; false when one of them
// has a byte other than 0x00 and 0xFF, or bytes that differ.
template <unsigned channels>
bool packPixels(const unsigned char* pixel, std::uint32_t count, Word& bits) {
  unsigned bad = 0;
  Word packed = 0;
  for (std::uint32_t x = 0; x < count; ++x, pixel += channels) {
    const unsigned value = pixel[0];
    bad |= (value + 1u) & 0xFEu;  // 0 for 0x00 and 0xFF only
    for (unsigned c = 1; c < channels; ++c)
      bad |= pixel[c] ^ value;
    packed |= Word{value & 1u} << x;
  }
  bits = packed;
  return bad == 0;
}

// Packs a row into bits; false when the row is not two-level. Eight pixels are `channels`
// whole words, so runs of white or of black are taken a word at a time.
template <unsigned channels>
bool packRowOf(const unsigned char* row, std::uint32_t width, Word* bits) {
  constexpr std::uint32_t kGroup = 8;
  Word word = 0;
  std::uint32_t x = 0;
  for (; x + kGroup <= width; x += kGroup) {
    const unsigned char* group = row + std::size_t{x} * channels;
    Word all = ~Word{0}, any = 0;
    for (unsigned k = 0; k < channels; ++k) {
      Word part;
      std::memcpy(&part, group + k * sizeof part, sizeof part);
      all &= part;
      any |= part;
    }
    Word packed = all == ~Word{0} ? 0xFF : 0;
    if (any != 0 && all != ~Word{0} && !packPixels<channels>(group, kGroup, packed)) return false;
    word |= packed << (x % kWordBits);
    if ((x + kGroup) % kWordBits == 0) {
      bits[x / kWordBits] = word;
      word = 0;
    }
  }
  if (x < width) {
    Word packed;
    if (!packPixels<channels>(row + std::size_t{x} * channels, width - x, packed)) return false;
    word |= packed << (x % kWordBits);
  }
  if (width % kWordBits != 0) bits[width / kWordBits] = word;
  return true;
}

bool packRow(const unsigned char* row, std::uint32_t width, unsigned channels, Word* bits) {
  switch (channels) {
    case 1:
      return packRowOf<1>(row, width, bits);
    case 3:
      return packRowOf<3>(row, width, bits);
    default:
      return packRowOf<4>(row, width, bits);
  }
}

// The filter libpng's heuristic picks for a row of a two-level picture whose row above is
// two-level too, computed on bits. libpng filters every row with each of the five filters, sums
// each result's bytes as distances from zero (a byte v costs v below 128 and 256 - v from 128)
// and keeps the first filter with the least sum, in the order none, sub, up, average, Paeth.
// With only 0x00 and 0xFF bytes, equal in each pixel, every byte of a pixel has the same cost:
// none costs 1 per set pixel; sub, up and Paeth cost 1 where the pixel differs from its
// predictor (the left pixel, the pixel above, and Paeth's choice among left, above and upper
// left, which on two levels is left & above where upper left is set and left | above where not);
// average costs 1 where left and above agree with each other and not with the pixel, and 127 or,
// for a set pixel, 128 where they disagree. The pixel's channel count scales every sum alike.
int chooseFilter(const Word* row, const Word* above, std::uint32_t width) {
  std::uint64_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
  Word carryRow = 0, carryAbove = 0;  // the left neighbours of each word's first pixel
  const std::uint32_t words = (width + kWordBits - 1) / kWordBits;
  for (std::uint32_t w = 0; w < words; ++w) {
    const Word p = row[w];
    const Word b = above[w];
    const Word a = (p << 1) | carryRow;
    const Word c = (b << 1) | carryAbove;
    carryRow = p >> (kWordBits - 1);
    carryAbove = b >> (kWordBits - 1);
    const std::uint32_t used = std::min(kWordBits, width - w * kWordBits);
    const Word valid = used == kWordBits ? ~Word{0} : (Word{1} << used) - 1;
    const Word differ = (a ^ b) & valid;
    const Word agreeOther = ~(a ^ b) & (a ^ p) & valid;
    const Word predicted = (c & a & b) | (~c & (a | b));
    none += std::popcount(p);
    sub += std::popcount((p ^ a) & valid);
    up += std::popcount(p ^ b);
    average += std::popcount(agreeOther) + 127u * std::popcount(differ) + std::popcount(differ & p);
    paeth += std::popcount((p ^ predicted) & valid);
  }
  int filter = PNG_FILTER_NONE;
  std::uint64_t least = none;
  const struct {
    std::uint64_t sum;
    int filter;
  } others[] = {{sub, PNG_FILTER_SUB},
                {up, PNG_FILTER_UP},
                {average, PNG_FILTER_AVG},
                {paeth, PNG_FILTER_PAETH}};
  for (const auto& other : others)
    if (other.sum < least) {
      least = other.sum;
      filter = other.filter;
    }
  return filter;
}

// What one encoding reads: the buffer, libpng's format for it, the output, and every row as
// bits with whether it is two-level (null when the rows are not looked at: a picture of one row
// or one column, or no memory for the bits).
struct Encoding {
  const ColorBuffer& buffer;
  png_uint_32 format;
  Output output;
  const Word* bits;               // row after row, wordsPerRow words each
  const unsigned char* twoLevel;  // 1 for a two-level row
  std::uint32_t wordsPerRow;
  bool allTwoLevel;  // every row is two-level
};

// Packs every row of the buffer into bits; true when every row is two-level.
bool packRows(const ColorBuffer& buffer, std::uint32_t wordsPerRow, Word* bits,
              unsigned char* twoLevel) {
  const std::size_t rowBytes = std::size_t{buffer.width} * buffer.bytesPerPixel;
  bool all = true;
  for (std::uint32_t y = 0; y < buffer.height; ++y) {
    twoLevel[y] =
        packRow(buffer.pixels + y * rowBytes, buffer.width,
                static_cast<unsigned>(buffer.bytesPerPixel), bits + std::size_t{y} * wordsPerRow);
    all = all && twoLevel[y] != 0;
  }
  return all;
}

// Sets the filter for row y > 0: the exact choice when this row and the one above are
// two-level, libpng's own heuristic otherwise.
void setRowFilter(png_structp png, const Encoding& encoding, std::uint32_t y) {
  const std::size_t words = encoding.wordsPerRow;
  const int filter = encoding.twoLevel[y] != 0 && encoding.twoLevel[y - 1] != 0
                         ? chooseFilter(encoding.bits + y * words, encoding.bits + (y - 1) * words,
                                        encoding.buffer.width)
                         : PNG_ALL_FILTERS;
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
}

// The whole stream through libpng's writer, set up as its simplified writer sets itself up for
// these formats; false when libpng fails. Only objects without destructors live in this frame,
// which libpng's failure leaves through longjmp.
bool writeStream(png_structp png, png_infop info, Encoding& encoding) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  const ColorBuffer& buffer = encoding.buffer;
  const png_uint_32 format = encoding.format;
  png_set_benign_errors(png, 0);
  png_set_write_fn(png, &encoding.output, storePiece, flushNothing);
  const int colorType = ((format & PNG_FORMAT_FLAG_COLOR) != 0 ? PNG_COLOR_MASK_COLOR : 0) |
                        ((format & PNG_FORMAT_FLAG_ALPHA) != 0 ? PNG_COLOR_MASK_ALPHA : 0);
  png_set_IHDR(png, info, buffer.width, buffer.height, 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  // Blue-first and alpha-first layouts are reordered, except in a picture whose pixels all have
  // equal bytes, which the reordering would leave as they are.
  if (!encoding.allTwoLevel) {
    if ((format & PNG_FORMAT_FLAG_BGR) != 0) png_set_bgr(png);
    if ((format & PNG_FORMAT_FLAG_AFIRST) != 0) png_set_swap_alpha(png);
  }

  // Rows follow each other without gaps, top row first. Row 0 is filtered with libpng's
  // heuristic over all five filters, so that libpng keeps every filter's buffers and starts
  // zlib with the strategy it gives filtered data.
  const std::size_t rowBytes = std::size_t{buffer.width} * buffer.bytesPerPixel;
  for (std::uint32_t y = 0; y < buffer.height; ++y) {
    if (encoding.bits != nullptr && y > 0) setRowFilter(png, encoding, y);
    png_write_row(png, buffer.pixels + y * rowBytes);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

std::uint64_t pngStreamBound(const ColorBuffer& buffer) {
  const std::uint64_t data = buffer.byteSize + buffer.height;
  const std::uint64_t deflated = data + (data + 7) / 8 + (data + 63) / 64 + 11;
  return deflated + 12 * (deflated / 8192 + 1) + 1024;
}

std::uint64_t encodePng(const ColorBuffer* buffer, unsigned char* output, std::uint64_t capacity,
                        bool* outOfMemory) noexcept {
  if (outOfMemory != nullptr) *outOfMemory = false;
  if (buffer == nullptr) return 0;
  const std::optional<png_uint_32> format = pngFormatOf(buffer->type);
  if (!format) return 0;
  // Without pixels there is nothing to encode and the capacity comes back unchanged.
  if (buffer->width == 0 || buffer->height == 0) return capacity;
  if (output == nullptr) capacity = 0;
  const std::uint64_t failed = capacity;  // a failed write gives its capacity, a query 0

  PngWriter writer;
  if (writer.info == nullptr) {
    if (outOfMemory != nullptr) *outOfMemory = true;
    return failed;
  }

  // The rows as bits (a 24th of a Bgr888 picture), for pictures where a row has a left and an
  // upper neighbour to choose from. Without the memory, libpng chooses every row's filter
  // itself, to the same bytes.
  const std::uint32_t wordsPerRow = (buffer->width + kWordBits - 1) / kWordBits;
  std::unique_ptr<Word[]> bits;
  std::unique_ptr<unsigned char[]> twoLevel;
  if (buffer->width > 1 && buffer->height > 1 && buffer->width <= PNG_USER_WIDTH_MAX &&
      buffer->height <= PNG_USER_HEIGHT_MAX) {
    bits.reset(new (std::nothrow) Word[std::size_t{buffer->height} * wordsPerRow]);
    twoLevel.reset(new (std::nothrow) unsigned char[buffer->height]);
    if (!bits || !twoLevel) bits.reset();
  }
  const bool allTwoLevel = bits && packRows(*buffer, wordsPerRow, bits.get(), twoLevel.get());

  Encoding encoding{*buffer,     *format,    Output{output, capacity}, bits.get(), twoLevel.get(),
                    wordsPerRow, allTwoLevel};
  if (!writeStream(writer.png, writer.info, encoding)) {
    if (outOfMemory != nullptr) *outOfMemory = writer.outOfMemory;
    return failed;
  }
  return encoding.output.length;
}

std::string libpngVersion() {
  return png_get_libpng_ver(nullptr);
}

}  // namespace brimlet::image

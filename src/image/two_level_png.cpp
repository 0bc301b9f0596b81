#include "image/two_level_png.h"

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include <png.h>

#include "image/png_writer.h"

namespace brimlet::image {
namespace {

// One row of a two-level picture as words, pixel x at bit x % 64 of word x / 64, set for ink.
using Word = std::uint64_t;
constexpr std::uint32_t kWordBits = 64;

// Each byte with its bits in the opposite order: the leftmost pixel goes to the lowest bit.
constexpr std::array<std::uint8_t, 256> kReversed = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned i = 0; i < 8; ++i)
      r |= ((b >> i) & 1u) << (7 - i);
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

// What libpng's filter heuristic adds for one filtered byte: its distance from zero, modulo 256.
constexpr std::uint64_t byteCost(int value) {
  const int v = value & 0xFF;
  return static_cast<std::uint64_t>(v < 128 ? v : 256 - v);
}

// The sums libpng's heuristic takes over one pixel, for each case the two levels leave. With
// two colours, every filter predicts either a colour or, for average between an ink and a paper
// neighbour, their mean, so a row's sum for each filter is a count of pixels per case times
// that case's cost: see chooseFilter.
struct PixelCosts {
  std::uint64_t ink = 0;        // an ink pixel as it is (none)
  std::uint64_t paper = 0;      // a paper pixel as it is (none)
  std::uint64_t differ = 0;     // a pixel predicted by the other colour (either way)
  std::uint64_t inkMean = 0;    // an ink pixel predicted by the mean of the two colours
  std::uint64_t paperMean = 0;  // a paper pixel predicted by the mean of the two colours
  // The first pixel's average filter predicts half the pixel above: [pixel][above], 1 for ink.
  std::uint64_t firstAverage[2][2] = {};
};

PixelCosts pixelCosts(const std::uint8_t* paper, const std::uint8_t* ink, unsigned channels) {
  PixelCosts costs;
  for (unsigned c = 0; c < channels; ++c) {
    const int i = ink[c], p = paper[c], mean = (i + p) / 2;
    costs.ink += byteCost(i);
    costs.paper += byteCost(p);
    costs.differ += byteCost(i - p);
    costs.inkMean += byteCost(i - mean);
    costs.paperMean += byteCost(p - mean);
    costs.firstAverage[1][1] += byteCost(i - i / 2);
    costs.firstAverage[1][0] += byteCost(i - p / 2);
    costs.firstAverage[0][1] += byteCost(p - i / 2);
    costs.firstAverage[0][0] += byteCost(p - p / 2);
  }
  return costs;
}

// The filter libpng's heuristic picks for a truecolour row of two colours, with the row above,
// computed on bits. libpng filters the row with each of the five filters, sums each result's
// bytes as distances from zero and keeps the first filter with the least sum, in the order none,
// sub, up, average, Paeth. With p the pixel, a the one to its left, b the one above and c the
// one above left, all of two levels: none costs each pixel its colour's bytes; sub, up and
// Paeth cost `differ` where the pixel is not the colour they predict (a, b, and Paeth's pick,
// which for two levels is b where c is a and a where not); average predicts a where a and b
// agree and their mean where not. The first pixel has no left neighbours: libpng takes them,
// and the one above left, as zero bytes, so there sub is none, Paeth is up, and average predicts
// half the pixel above.
int chooseFilter(const Word* row, const Word* above, std::uint32_t width, const PixelCosts& costs) {
  std::uint64_t inks = 0, sub = 0, up = 0, agreeOther = 0, disagreeInk = 0, disagreePaper = 0,
                paeth = 0;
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
    const Word inner = w == 0 ? valid & ~Word{1} : valid;  // pixels with a left neighbour
    const Word predicted = (c & a & b) | (~c & (a | b));
    const Word agree = ~(a ^ b) & inner;
    const Word disagree = (a ^ b) & inner;
    inks += std::popcount(p & valid);
    sub += std::popcount((p ^ a) & inner);
    up += std::popcount((p ^ b) & valid);
    agreeOther += std::popcount(agree & (p ^ a));
    disagreeInk += std::popcount(disagree & p);
    disagreePaper += std::popcount(disagree & ~p);
    paeth += std::popcount((p ^ predicted) & inner);
  }
  const unsigned p0 = row[0] & 1u, b0 = above[0] & 1u;
  const struct {
    std::uint64_t sum;
    int filter;
  } filters[] = {
      {inks * costs.ink + (width - inks) * costs.paper, PNG_FILTER_NONE},
      {sub * costs.differ + (p0 != 0 ? costs.ink : costs.paper), PNG_FILTER_SUB},
      {up * costs.differ, PNG_FILTER_UP},
      {agreeOther * costs.differ + disagreeInk * costs.inkMean + disagreePaper * costs.paperMean +
           costs.firstAverage[p0][b0],
       PNG_FILTER_AVG},
      {paeth * costs.differ + (p0 != b0 ? costs.differ : 0), PNG_FILTER_PAETH},
  };
  int filter = filters[0].filter;
  std::uint64_t least = filters[0].sum;
  for (const auto& other : filters)
    if (other.sum < least) {
      least = other.sum;
      filter = other.filter;
    }
  return filter;
}

// What one encoding reads and the rows it fills, allocated before libpng starts.
struct Encoding {
  Encoding(const BitRows& rows, const OutputForm& outputForm, std::vector<unsigned char>& bytes)
      : picture(rows), form(outputForm), stream(bytes) {}

  const BitRows& picture;
  const OutputForm& form;
  std::vector<unsigned char>& stream;
  std::uint32_t width = 0;   // scaled
  std::uint32_t height = 0;  // scaled
  unsigned channels = 0;     // 3 or 4 in truecolour; 0 for the palette
  std::uint8_t paper[4] = {};
  std::uint8_t ink[4] = {};
  PixelCosts costs;
  const std::uint8_t* widen = nullptr;  // scale above 1: each byte's bits repeated scale times
  std::uint8_t* bits = nullptr;     // one scaled row as packed bits, (width + 7) / 8 bytes or more
  std::uint8_t* bytes = nullptr;    // one scaled truecolour row, width × channels bytes
  Word* words = nullptr;            // the scaled row as words, for the filter choice
  Word* aboveWords = nullptr;       // the row above it
  bool outOfMemory = false;         // the stream found no memory
};

// Where the stream goes: appended to the caller's array. Running out of memory there is a
// failure of the encoding.
void appendPiece(png_structp png, png_bytep data, std::size_t size) {
  auto* e = static_cast<Encoding*>(png_get_io_ptr(png));
  try {
    e->stream.insert(e->stream.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    e->outOfMemory = true;
  }
  if (e->outOfMemory) png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

// Source row y as the packed bits of one scaled row, the bits past its last pixel cleared.
void scaleRow(const Encoding& e, std::uint32_t y) {
  const std::uint8_t* source = e.picture.first + static_cast<std::size_t>(y) * e.picture.stride;
  const std::size_t sourceBytes = (std::size_t{e.picture.width} + 7) / 8;
  const std::uint32_t scale = e.form.scale;
  if (scale == 1) {
    std::memcpy(e.bits, source, sourceBytes);
  } else {
    for (std::size_t i = 0; i < sourceBytes; ++i)
      std::memcpy(e.bits + i * scale, e.widen + std::size_t{source[i]} * scale, scale);
  }
  const std::size_t rowBytes = (std::size_t{e.width} + 7) / 8;
  if (e.width % 8 != 0) e.bits[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (e.width % 8));
}

// The scaled row's bits as words for the filter choice.
void wordsOfRow(const Encoding& e) {
  const std::size_t rowBytes = (std::size_t{e.width} + 7) / 8;
  const std::size_t words = (std::size_t{e.width} + kWordBits - 1) / kWordBits;
  for (std::size_t w = 0; w < words; ++w) {
    Word word = 0;
    for (std::size_t k = 0; k < 8 && w * 8 + k < rowBytes; ++k)
      word |= Word{kReversed[e.bits[w * 8 + k]]} << (8 * k);
    e.words[w] = word;
  }
}

// The scaled row's bits as truecolour pixels; a byte of eight equal pixels is copied at once.
void colourRow(const Encoding& e) {
  const unsigned channels = e.channels;
  std::uint8_t eightPaper[8 * 4], eightInk[8 * 4];
  for (unsigned k = 0; k < 8; ++k) {
    std::memcpy(eightPaper + k * channels, e.paper, channels);
    std::memcpy(eightInk + k * channels, e.ink, channels);
  }
  std::uint8_t* out = e.bytes;
  std::uint32_t x = 0;
  for (; x + 8 <= e.width; x += 8, out += 8 * channels) {
    const std::uint8_t byte = e.bits[x / 8];
    if (byte == 0x00) {
      std::memcpy(out, eightPaper, 8 * channels);
    } else if (byte == 0xFF) {
      std::memcpy(out, eightInk, 8 * channels);
    } else {
      for (unsigned k = 0; k < 8; ++k)
        std::memcpy(out + k * channels, ((byte >> (7 - k)) & 1u) != 0 ? e.ink : e.paper, channels);
    }
  }
  for (; x < e.width; ++x, out += channels)
    std::memcpy(out, ((e.bits[x / 8] >> (7 - x % 8)) & 1u) != 0 ? e.ink : e.paper, channels);
}

// The whole stream through libpng's writer; false when libpng fails. Only objects without
// destructors live in this frame, which libpng's failure leaves through longjmp.
bool writeStream(png_structp png, png_infop info, Encoding& e) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_benign_errors(png, 0);
  png_set_write_fn(png, &e, appendPiece, flushNothing);
  const bool mono = e.channels == 0;
  if (mono) {
    png_set_IHDR(png, info, e.width, e.height, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_color palette[2] = {{e.paper[0], e.paper[1], e.paper[2]}, {e.ink[0], e.ink[1], e.ink[2]}};
    png_set_PLTE(png, info, palette, 2);
    if (e.form.transparent) {
      png_byte alpha[1] = {0};  // the paper's; the ink, without an entry, stays opaque
      png_set_tRNS(png, info, alpha, 1, nullptr);
    }
  } else {
    png_set_IHDR(png, info, e.width, e.height, 8,
                 e.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  }
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);

  // Truecolour rows after the first get the filter libpng would pick, computed on bits; the
  // first row, and every row of a picture one pixel wide, are left to libpng's own heuristic,
  // so that it keeps every filter's buffers and starts zlib as it does for filtered data.
  const bool choose = !mono && e.width > 1;
  const std::size_t words = (std::size_t{e.width} + kWordBits - 1) / kWordBits;
  std::uint32_t y = 0;
  for (std::uint32_t source = 0; source < e.picture.height; ++source) {
    scaleRow(e, source);
    if (mono) {
      for (std::uint32_t k = 0; k < e.form.scale; ++k, ++y)
        png_write_row(png, e.bits);
      continue;
    }
    colourRow(e);
    if (choose) wordsOfRow(e);
    for (std::uint32_t k = 0; k < e.form.scale; ++k, ++y) {
      if (choose && y > 0)
        png_set_filter(png, PNG_FILTER_TYPE_BASE,
                       chooseFilter(e.words, e.aboveWords, e.width, e.costs));
      png_write_row(png, e.bytes);
      if (choose) std::memcpy(e.aboveWords, e.words, words * sizeof(Word));
    }
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

TwoLevelStream encodeTwoLevelPng(const BitRows& picture, const OutputForm& form) noexcept {
  const std::uint32_t scale = form.scale;
  if (picture.first == nullptr || picture.width == 0 || picture.height == 0) return {};
  if (scale < 1 || scale > kMaxScale) return {};
  const std::uint64_t width = std::uint64_t{picture.width} * scale;
  const std::uint64_t height = std::uint64_t{picture.height} * scale;
  if (width > kMaxPngSide || height > kMaxPngSide) return {};
  if (picture.stride < (std::size_t{picture.width} + 7) / 8) return {};

  TwoLevelStream result;
  try {
    const unsigned channels = form.mono ? 0 : form.transparent ? 4 : 3;
    Encoding e(picture, form, result.bytes);
    e.width = static_cast<std::uint32_t>(width);
    e.height = static_cast<std::uint32_t>(height);
    e.channels = channels;
    const Rgb colours[2] = {form.paper, form.ink};
    for (int level = 0; level < 2; ++level) {
      std::uint8_t* bytes = level == 0 ? e.paper : e.ink;
      bytes[0] = colours[level].red;
      bytes[1] = colours[level].green;
      bytes[2] = colours[level].blue;
      bytes[3] = level == 0 && form.transparent ? 0 : 255;
    }
    e.costs = pixelCosts(e.paper, e.ink, channels);

    // A scale of N widens each byte of a row to N bytes: bit i becomes bits i × N to
    // i × N + N - 1, counted from the left.
    std::unique_ptr<std::uint8_t[]> widen;
    if (scale > 1) {
      widen = std::make_unique<std::uint8_t[]>(256 * std::size_t{scale});
      for (unsigned b = 0; b < 256; ++b)
        for (unsigned bit = 0; bit < 8 * scale; ++bit)
          if (((b >> (7 - bit / scale)) & 1u) != 0)
            widen[b * scale + bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
      e.widen = widen.get();
    }
    const std::size_t bitBytes = (std::size_t{picture.width} + 7) / 8 * scale;
    const auto bits = std::make_unique<std::uint8_t[]>(bitBytes);
    e.bits = bits.get();
    std::unique_ptr<std::uint8_t[]> bytes;
    std::unique_ptr<Word[]> words;
    if (channels != 0) {
      bytes = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width) * channels);
      const std::size_t count = (static_cast<std::size_t>(width) + kWordBits - 1) / kWordBits;
      words = std::make_unique<Word[]>(2 * count);
      e.bytes = bytes.get();
      e.words = words.get();
      e.aboveWords = words.get() + count;
    }

    PngWriter writer;
    const bool written = writer.info != nullptr && writeStream(writer.png, writer.info, e);
    if (!written) {
      result.bytes.clear();
      result.outOfMemory = e.outOfMemory || writer.outOfMemory;
    }
  } catch (const std::bad_alloc&) {
    result.bytes.clear();
    result.outOfMemory = true;
  }
  return result;
}

}  // namespace brimlet::image

#include "image/two_level_png.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "image/png_writer.h"

namespace brimlet::image {
namespace {

// Every row here is packed as the canvas packs it: pixel x at bit 7 - x % 8 of byte x / 8, 1 for
// ink, the bits past the last pixel clear.

// The PNG filter types this encoder writes. Average is never chosen: on two levels its least
// sum is never below sub's, and it predicts neither colour.
enum FilterType : unsigned char { kNone = 0, kSub = 1, kUp = 2, kPaeth = 4 };

// The bytes of the two colours as stored, and what the filters make of them. With two colours
// every filter but average predicts a colour: a pixel of the colour predicted filters to zero
// bytes, an ink pixel predicted paper to ink - paper and a paper pixel predicted ink to
// paper - ink, channel by channel modulo 256; the first pixel of a row, which sub predicts from
// zero bytes, keeps its colour.
struct Colours {
  unsigned channels = 0;  // 3 or 4
  std::uint8_t paper[4] = {};
  std::uint8_t ink[4] = {};
  std::uint8_t inkOverPaper[4] = {};
  std::uint8_t paperOverInk[4] = {};
  std::uint8_t eightPaper[8 * 4] = {};  // eight paper pixels: a byte of bits all paper
  std::uint8_t eightInk[8 * 4] = {};    // eight ink pixels
  std::uint64_t paperCost = 0;          // the least-sum cost of a paper pixel as it is
  std::uint64_t inkCost = 0;            // of an ink pixel as it is
  std::uint64_t differCost = 0;         // of a pixel predicted by the other colour, either way
};

Colours coloursOf(const OutputForm& form, unsigned channels) {
  Colours colours;
  colours.channels = channels;
  const std::uint8_t paper[4] = {form.paper.red, form.paper.green, form.paper.blue,
                                 static_cast<std::uint8_t>(form.transparent ? 0 : 255)};
  const std::uint8_t ink[4] = {form.ink.red, form.ink.green, form.ink.blue, 255};
  for (unsigned c = 0; c < channels; ++c) {
    colours.paper[c] = paper[c];
    colours.ink[c] = ink[c];
    colours.inkOverPaper[c] = static_cast<std::uint8_t>(ink[c] - paper[c]);
    colours.paperOverInk[c] = static_cast<std::uint8_t>(paper[c] - ink[c]);
    colours.paperCost += leastSumCost(paper[c]);
    colours.inkCost += leastSumCost(ink[c]);
    colours.differCost += leastSumCost(colours.inkOverPaper[c]);
  }
  for (unsigned k = 0; k < 8; ++k) {
    std::memcpy(colours.eightPaper + k * channels, colours.paper, channels);
    std::memcpy(colours.eightInk + k * channels, colours.ink, channels);
  }
  return colours;
}

// The set bits of x ^ y, or of x alone when y is null, over n bytes, a multiple of 8.
std::uint64_t countBits(const std::uint8_t* x, const std::uint8_t* y, std::size_t n) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t a, b = 0;
    std::memcpy(&a, x + i, 8);
    if (y != nullptr) std::memcpy(&b, y + i, 8);
    count += static_cast<std::uint64_t>(std::popcount(a ^ b));
  }
  return count;
}

// The header of a picture of this size (scaled) in the form, without its palette's entries.
PngHeader shapeOf(std::uint32_t width, std::uint32_t height, const OutputForm& form) {
  PngHeader header;
  header.width = width;
  header.height = height;
  if (form.mono) {
    header.bitDepth = 1;
    header.colorType = PngColorType::Palette;
  } else {
    header.colorType = form.transparent ? PngColorType::TruecolourAlpha : PngColorType::Truecolour;
  }
  return header;
}

// The rows of a picture scaled, coloured and filtered as PNG stores them. They are asked for in
// order, top row first: each source row is scaled once, and the row above is kept.
class TwoLevelRows final : public RowFilter {
 public:
  TwoLevelRows(const BitRows& picture, const OutputForm& form);
  PngHeader header() const;
  void filterRow(std::uint32_t y, Filtering filtering, unsigned char* out) override;

 private:
  void nextRow(std::uint32_t y);
  void scaleRow(std::uint32_t source);
  void predict(bool withAbove);
  int leastSumFilter(bool withAbove) const;
  void writeColours(unsigned char* out) const;
  void writeDifferences(const std::uint8_t* predicted, unsigned char* out) const;

  BitRows picture_;
  OutputForm form_;
  std::uint32_t width_;  // scaled
  Colours colours_;      // truecolour
  Rgb entries_[2];       // the palette: paper, then ink
  std::uint8_t alpha_[1] = {0};
  std::size_t bytes_;                       // of a scaled row of bits
  std::size_t padded_;                      // of each row array: whole words, the rest clear
  std::unique_ptr<std::uint8_t[]> widen_;   // scale above 1: each byte's bits repeated
  std::unique_ptr<std::uint8_t[]> row_;     // this scaled row's bits
  std::unique_ptr<std::uint8_t[]> above_;   // the scaled row above it
  std::unique_ptr<std::uint8_t[]> left_;    // each pixel's left neighbour (sub's prediction)
  std::unique_ptr<std::uint8_t[]> paeth_;   // Paeth's prediction
  const std::uint8_t* aboveRow_ = nullptr;  // the row above: above_, or row_ when it repeats
};

// Throws std::bad_alloc when memory runs out.
TwoLevelRows::TwoLevelRows(const BitRows& picture, const OutputForm& form)
    : picture_(picture),
      form_(form),
      width_(picture.width * form.scale),
      colours_(coloursOf(form, form.transparent ? 4 : 3)),
      entries_{form.paper, form.ink},
      bytes_((std::size_t{width_} + 7) / 8),
      // A scaled row is made of whole widened source bytes, which may pass its last byte.
      padded_((std::max(bytes_, (std::size_t{picture.width} + 7) / 8 * form.scale) + 7) / 8 * 8) {
  for (auto* buffer : {&row_, &above_, &left_, &paeth_})
    *buffer = std::make_unique<std::uint8_t[]>(padded_);
  const std::uint32_t scale = form.scale;
  if (scale == 1) return;
  // A scale of N widens each byte of a row to N bytes: bit i becomes bits i × N to
  // i × N + N - 1, counted from the left.
  widen_ = std::make_unique<std::uint8_t[]>(256 * std::size_t{scale});
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned bit = 0; bit < 8 * scale; ++bit)
      if (((b >> (7 - bit / scale)) & 1u) != 0)
        widen_[b * scale + bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
}

PngHeader TwoLevelRows::header() const {
  PngHeader header = shapeOf(width_, picture_.height * form_.scale, form_);
  if (form_.mono) {
    header.palette = entries_;
    // Only the paper is transparent; the ink, without an entry, stays opaque.
    if (form_.transparent) header.alpha = alpha_;
  }
  return header;
}

// Makes row y this row: a new source row scaled at the first of its N rows, the row above kept.
void TwoLevelRows::nextRow(std::uint32_t y) {
  if (y % form_.scale != 0) {
    aboveRow_ = row_.get();
    return;
  }
  std::swap(row_, above_);
  scaleRow(y / form_.scale);
  aboveRow_ = above_.get();
}

// Source row `source` as the bits of one scaled row, everything past its last pixel cleared.
void TwoLevelRows::scaleRow(std::uint32_t source) {
  const std::uint8_t* from = picture_.first + std::size_t{source} * picture_.stride;
  const std::size_t sourceBytes = (std::size_t{picture_.width} + 7) / 8;
  const std::uint32_t scale = form_.scale;
  if (scale == 1) {
    std::memcpy(row_.get(), from, sourceBytes);
  } else {
    for (std::size_t i = 0; i < sourceBytes; ++i)
      std::memcpy(row_.get() + i * scale, widen_.get() + std::size_t{from[i]} * scale, scale);
  }
  if (width_ % 8 != 0) row_[bytes_ - 1] &= static_cast<std::uint8_t>(0xFF00u >> (width_ % 8));
  std::memset(row_.get() + bytes_, 0, padded_ - bytes_);
}

// Sub's and Paeth's predictions of the row, as bits of the colour each predicts. Left of the
// first pixel lie zero bytes, for which Paeth takes the pixel above; elsewhere its pick, on two
// levels, is the pixel above where the upper left pixel is the left one, and the left one where
// not. Sub's first pixel, predicted by zero bytes, is left to filterRow.
void TwoLevelRows::predict(bool withAbove) {
  unsigned carryRow = 0, carryAbove = 0;
  for (std::size_t i = 0; i < bytes_; ++i) {
    const unsigned p = row_[i];
    const unsigned b = withAbove ? aboveRow_[i] : 0;
    const unsigned a = (p >> 1) | (carryRow << 7);
    const unsigned c = (b >> 1) | (carryAbove << 7);
    carryRow = p & 1u;
    carryAbove = b & 1u;
    left_[i] = static_cast<std::uint8_t>(a);
    paeth_[i] = static_cast<std::uint8_t>((c & a & b) | (~c & (a | b)));
  }
  const auto used = static_cast<std::uint8_t>(width_ % 8 == 0 ? 0xFF : 0xFF00u >> (width_ % 8));
  left_[bytes_ - 1] &= used;
  paeth_[bytes_ - 1] &= used;
}

// The filter the least-sum choice takes for the predicted row, on bits and the costs of
// Colours: none costs each pixel its colour; sub, up and Paeth cost differCost where the pixel
// is not the colour predicted, except sub's first pixel, which costs its colour. The first row
// has no row above: there only none and sub are weighed.
int TwoLevelRows::leastSumFilter(bool withAbove) const {
  const Colours& k = colours_;
  const std::uint64_t inks = countBits(row_.get(), nullptr, padded_);
  const std::uint64_t first = row_[0] >> 7;
  const struct {
    std::uint64_t sum;
    int filter;
  } sums[] = {
      {inks * k.inkCost + (width_ - inks) * k.paperCost, kNone},
      {(countBits(row_.get(), left_.get(), padded_) - first) * k.differCost +
           (first != 0 ? k.inkCost : k.paperCost),
       kSub},
      {withAbove ? countBits(row_.get(), aboveRow_, padded_) * k.differCost : ~std::uint64_t{0},
       kUp},
      {withAbove ? countBits(row_.get(), paeth_.get(), padded_) * k.differCost : ~std::uint64_t{0},
       kPaeth},
  };
  const auto* least = std::min_element(std::begin(sums), std::end(sums),
                                       [](const auto& x, const auto& y) { return x.sum < y.sum; });
  return least->filter;
}

// The row's pixels in their colours, a byte of eight equal pixels at a time.
void TwoLevelRows::writeColours(unsigned char* out) const {
  const unsigned channels = colours_.channels;
  for (std::size_t i = 0; i < bytes_; ++i, out += 8 * channels) {
    const unsigned pixels = static_cast<unsigned>(std::min<std::size_t>(8, width_ - i * 8));
    const std::uint8_t byte = row_[i];
    if (byte == 0x00 || byte == 0xFF) {
      std::memcpy(out, byte == 0 ? colours_.eightPaper : colours_.eightInk, pixels * channels);
      continue;
    }
    for (unsigned k = 0; k < pixels; ++k)
      std::memcpy(out + k * channels, ((byte >> (7 - k)) & 1u) != 0 ? colours_.ink : colours_.paper,
                  channels);
  }
}

// Where the run of bytes equal in x and y that starts at `from` ends, before n; both arrays hold
// whole words.
std::size_t endOfEqualBytes(const std::uint8_t* x, const std::uint8_t* y, std::size_t from,
                            std::size_t n) {
  std::size_t at = from;
  for (; at + 8 <= n; at += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, x + at, 8);
    std::memcpy(&b, y + at, 8);
    if (a != b) break;
  }
  while (at < n && x[at] == y[at])
    ++at;
  return at;
}

// The row filtered against the colours predicted: zero bytes where the pixel is the colour
// predicted, ink - paper or paper - ink where not; a run of bytes of pixels predicted right at
// a time.
void TwoLevelRows::writeDifferences(const std::uint8_t* predicted, unsigned char* out) const {
  const unsigned channels = colours_.channels;
  for (std::size_t i = 0; i < bytes_;) {
    const std::size_t end = endOfEqualBytes(row_.get(), predicted, i, bytes_);
    if (end > i) {
      const std::size_t pixels = std::min<std::size_t>(end * 8, width_) - i * 8;
      std::memset(out + i * 8 * channels, 0, pixels * channels);
      i = end;
      continue;
    }
    const unsigned pixels = static_cast<unsigned>(std::min<std::size_t>(8, width_ - i * 8));
    const unsigned differ = row_[i] ^ predicted[i];
    unsigned char* at = out + i * 8 * channels;
    for (unsigned k = 0; k < pixels; ++k, at += channels) {
      const unsigned bit = 0x80u >> k;
      if ((differ & bit) == 0) {
        std::memset(at, 0, channels);
      } else {
        std::memcpy(at, (row_[i] & bit) != 0 ? colours_.inkOverPaper : colours_.paperOverInk,
                    channels);
      }
    }
    ++i;
  }
}

void TwoLevelRows::filterRow(std::uint32_t y, Filtering filtering, unsigned char* out) {
  nextRow(y);
  const bool withAbove = y > 0;
  int filter = kNone;
  if (filtering == Filtering::UpWhereRepeated && withAbove &&
      std::memcmp(row_.get(), aboveRow_, bytes_) == 0) {
    filter = kUp;
  } else if (filtering == Filtering::Least && !form_.mono) {
    predict(withAbove);
    filter = leastSumFilter(withAbove);
  }
  out[0] = static_cast<unsigned char>(filter);
  if (form_.mono) {
    // A palette row's bytes: the up filter of a repeated row leaves zero bytes.
    if (filter == kUp) {
      std::memset(out + 1, 0, bytes_);
    } else {
      std::memcpy(out + 1, row_.get(), bytes_);
    }
    return;
  }
  switch (filter) {
    case kNone:
      return writeColours(out + 1);
    case kUp:
      return writeDifferences(aboveRow_, out + 1);
    case kPaeth:
      return writeDifferences(paeth_.get(), out + 1);
    default:
      writeDifferences(left_.get(), out + 1);
      std::memcpy(out + 1, (row_[0] & 0x80u) != 0 ? colours_.ink : colours_.paper,
                  colours_.channels);
  }
}

bool encodable(const BitRows& picture, const OutputForm& form) {
  if (picture.first == nullptr || picture.width == 0 || picture.height == 0) return false;
  if (form.scale < 1 || form.scale > kMaxScale) return false;
  if (std::uint64_t{picture.width} * form.scale > kMaxPngSide ||
      std::uint64_t{picture.height} * form.scale > kMaxPngSide)
    return false;
  return picture.stride >= (std::size_t{picture.width} + 7) / 8;
}

// The compression of the form for a picture of this size before scaling.
Compression compressionOf(const OutputForm& form, std::uint32_t width, std::uint32_t height) {
  const PngHeader unscaled = shapeOf(width, height, form);
  Compression compression = compressionFor(unscaled.colorType, form.smallest);
  compression.wholeLimit =
      std::max(kMostWholeScaledBytes, std::uint64_t{filteredRowBytes(unscaled)} * unscaled.height);
  return compression;
}

// The stream of the picture in the form, compressed at `level`, or at the form's own level
// when it is 0.
TwoLevelStream encodeAt(const BitRows& picture, const OutputForm& form, int level) noexcept {
  if (!encodable(picture, form)) return {};
  try {
    TwoLevelRows rows(picture, form);
    Compression compression = compressionOf(form, picture.width, picture.height);
    if (level != 0) compression.level = level;
    PngStream stream = writePng(rows.header(), rows, compression);
    return {std::move(stream.bytes), stream.outOfMemory};
  } catch (const std::bad_alloc&) {
    return {{}, true};
  }
}

}  // namespace

TwoLevelStream encodeTwoLevelPng(const BitRows& picture, const OutputForm& form) noexcept {
  return encodeAt(picture, form, 0);
}

TwoLevelStream encodeTwoLevelPngAtLevel(const BitRows& picture, const OutputForm& form,
                                        int level) noexcept {
  if (level < 1 || level > 12) return {};
  return encodeAt(picture, form, level);
}

std::uint64_t twoLevelEncodingBytes(std::uint32_t width, std::uint32_t height,
                                    const OutputForm& form) {
  const std::uint8_t row = 0;
  if (!encodable({&row, (std::size_t{width} + 7) / 8, width, height}, form)) return 0;
  const PngHeader scaled = shapeOf(width * form.scale, height * form.scale, form);
  // Four rows of bits beside what the writer holds.
  return writingBytes(scaled, compressionOf(form, width, height)) +
         4 * ((std::uint64_t{scaled.width} + 7) / 8 + 8);
}

}  // namespace brimlet::image

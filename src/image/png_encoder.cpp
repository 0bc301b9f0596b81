#include "image/png_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <libdeflate.h>
#include <zlib.h>

#include "image/png_writer.h"

namespace brimlet::image {
namespace {

// The layouts that can be encoded: the colour type each is stored as and where red, green, blue
// and alpha lie in a pixel (a grey pixel is its one byte).
struct FormatRow {
  PixelType type;
  PngColorType colorType;
  unsigned offsets[4];
};

constexpr FormatRow kFormats[] = {
    {PixelType::Gray8, PngColorType::Gray, {0}},
    {PixelType::Rgb888, PngColorType::Truecolour, {0, 1, 2}},
    {PixelType::Bgr888, PngColorType::Truecolour, {2, 1, 0}},
    {PixelType::Rgba8888, PngColorType::TruecolourAlpha, {0, 1, 2, 3}},
    {PixelType::Bgra8888, PngColorType::TruecolourAlpha, {2, 1, 0, 3}},
    {PixelType::Argb8888, PngColorType::TruecolourAlpha, {1, 2, 3, 0}},
    {PixelType::Abgr8888, PngColorType::TruecolourAlpha, {3, 2, 1, 0}},
};

const FormatRow* formatOf(PixelType type) {
  for (const FormatRow& row : kFormats)
    if (row.type == type) return &row;
  return nullptr;
}

// PNG's Paeth predictor of a byte from its left, upper and upper left neighbours.
int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Byte x of a row filtered with filter type `filter`, from the byte itself (v), the one a pixel
// to its left (a), the one above (b) and the one above that left one (c).
unsigned char filtered(int filter, int v, int a, int b, int c) {
  const int predicted = filter == 1   ? a
                        : filter == 2 ? b
                        : filter == 3 ? (a + b) / 2
                        : filter == 4 ? paeth(a, b, c)
                                      : 0;
  return static_cast<unsigned char>(v - predicted);
}

// The buffer's rows in the order PNG stores their channels, filtered. The row above the first
// is zero bytes.
class BufferRows final : public RowFilter {
 public:
  BufferRows(const ColorBuffer& buffer, const FormatRow& format)
      : buffer_(buffer),
        format_(format),
        channels_(static_cast<unsigned>(buffer.bytesPerPixel)),
        bytes_(std::size_t{buffer.width} * channels_),
        row_(std::make_unique<unsigned char[]>(bytes_)),
        above_(std::make_unique<unsigned char[]>(bytes_)) {}

  void filterRow(std::uint32_t y, Filtering filtering, unsigned char* out) override {
    std::swap(row_, above_);
    const unsigned char* from = buffer_.pixels + std::size_t{y} * bytes_;
    for (std::size_t x = 0; x < bytes_; x += channels_)
      for (unsigned c = 0; c < channels_; ++c)
        row_[x + c] = from[x + format_.offsets[c]];
    int filter = 0;
    if (filtering == Filtering::Least) {
      filter = leastSumFilter();
    } else if (filtering == Filtering::UpWhereRepeated && y > 0 &&
               std::memcmp(row_.get(), above_.get(), bytes_) == 0) {
      filter = 2;
    }
    out[0] = static_cast<unsigned char>(filter);
    for (std::size_t i = 0; i < bytes_; ++i)
      out[1 + i] = filteredAt(filter, i);
  }

 private:
  unsigned char filteredAt(int filter, std::size_t i) const {
    const bool first = i < channels_;
    return filtered(filter, row_[i], first ? 0 : row_[i - channels_], above_[i],
                    first ? 0 : above_[i - channels_]);
  }

  // The first of none, sub, up, average and Paeth whose bytes are least in sum as distances
  // from zero.
  int leastSumFilter() const {
    std::uint64_t sums[5] = {};
    for (std::size_t i = 0; i < bytes_; ++i)
      for (int filter = 0; filter < 5; ++filter)
        sums[filter] += leastSumCost(filteredAt(filter, i));
    return static_cast<int>(std::min_element(sums, sums + 5) - sums);
  }

  const ColorBuffer& buffer_;
  const FormatRow& format_;
  unsigned channels_;
  std::size_t bytes_;
  std::unique_ptr<unsigned char[]> row_;
  std::unique_ptr<unsigned char[]> above_;
};

// The leading part of the stream made of its signature and the chunks after it that fit whole.
std::size_t wholeChunksWithin(const std::vector<unsigned char>& stream, std::uint64_t capacity) {
  std::size_t end = 8;
  if (capacity < end) return 0;
  while (end + 12 <= stream.size()) {
    const std::size_t length = (std::size_t{stream[end]} << 24) |
                               (std::size_t{stream[end + 1]} << 16) |
                               (std::size_t{stream[end + 2]} << 8) | stream[end + 3];
    if (end + 12 + length > capacity) break;
    end += 12 + length;
  }
  return end;
}

}  // namespace

std::uint64_t pngStreamBound(const ColorBuffer& buffer) {
  const std::uint64_t data = buffer.byteSize + buffer.height;
  const std::uint64_t deflated = libdeflate_zlib_compress_bound(nullptr, data);
  return deflated + 12 * (deflated / kMaxIdatBytes + 1) + 1024;
}

std::uint64_t encodePng(const ColorBuffer* buffer, unsigned char* output, std::uint64_t capacity,
                        bool* outOfMemory) noexcept {
  if (outOfMemory != nullptr) *outOfMemory = false;
  if (buffer == nullptr) return 0;
  const FormatRow* format = formatOf(buffer->type);
  if (format == nullptr) return 0;
  if (output == nullptr) capacity = 0;
  const std::uint64_t failed = capacity;  // a failed write gives its capacity, a query 0
  PngStream stream;
  try {
    BufferRows rows(*buffer, *format);
    PngHeader header;
    header.width = buffer->width;
    header.height = buffer->height;
    header.colorType = format->colorType;
    stream = writePng(header, rows, compressionFor(format->colorType, false));
  } catch (const std::bad_alloc&) {
    stream.outOfMemory = true;
  }
  if (stream.bytes.empty()) {
    if (outOfMemory != nullptr) *outOfMemory = stream.outOfMemory;
    return failed;
  }
  if (output != nullptr) {
    const std::size_t stored = stream.bytes.size() <= capacity
                                   ? stream.bytes.size()
                                   : wholeChunksWithin(stream.bytes, capacity);
    std::memcpy(output, stream.bytes.data(), stored);
  }
  return stream.bytes.size();
}

std::string libdeflateVersion() {
  return LIBDEFLATE_VERSION_STRING;
}

std::string zlibVersionInUse() {
  return zlibVersion();
}

}  // namespace brimlet::image

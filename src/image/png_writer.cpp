#include "image/png_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <libdeflate.h>
#include <zlib.h>

namespace brimlet::image {
namespace {

constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// What a libdeflate compressor takes (libdeflate 1.14: 0.65 MB for the levels up to 9, 9 MB for
// the near-optimal levels 10 to 12), and zlib's deflate state at its default window and memory
// level, with room to spare.
std::uint64_t compressorBytes(int level) {
  return level >= 10 ? std::uint64_t{9} << 20 : std::uint64_t{1} << 20;
}
constexpr std::uint64_t kZlibStateBytes = std::uint64_t{300} << 10;

void putBigEndian(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value >> 24);
  at[1] = static_cast<unsigned char>(value >> 16);
  at[2] = static_cast<unsigned char>(value >> 8);
  at[3] = static_cast<unsigned char>(value);
}

// One chunk at the end of out: its length, type and data, and the CRC-32 of type and data.
// Grows the stream by resize and copy rather than by insert: gcc 12 at -O3 warns, wrongly, that
// an insert inlined into a reserved but empty vector writes past its end.
void appendBytes(std::vector<unsigned char>& out, const void* data, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}

void appendChunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data,
                 std::size_t size) {
  unsigned char field[4];
  putBigEndian(field, static_cast<std::uint32_t>(size));
  appendBytes(out, field, 4);
  appendBytes(out, type, 4);
  std::uint32_t crc = libdeflate_crc32(0, type, 4);
  if (size != 0) {
    appendBytes(out, data, size);
    crc = libdeflate_crc32(crc, data, size);
  }
  putBigEndian(field, crc);
  appendBytes(out, field, 4);
}

unsigned channelsOf(PngColorType type) {
  switch (type) {
    case PngColorType::Truecolour:
      return 3;
    case PngColorType::TruecolourAlpha:
      return 4;
    default:
      return 1;
  }
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const noexcept {
    libdeflate_free_compressor(compressor);
  }
};

// Every row filtered into one array, compressed at once by libdeflate; the stream framed into
// result. False when memory runs out.
bool compressWhole(const PngHeader& header, RowFilter& rows, const Compression& compression,
                   PngStream& result) {
  const std::size_t rowBytes = filteredRowBytes(header);
  const std::size_t size = rowBytes * header.height;
  std::unique_ptr<unsigned char[]> filtered(new (std::nothrow) unsigned char[size]);
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(compression.level));
  if (!filtered || !compressor) return false;
  for (std::uint32_t y = 0; y < header.height; ++y)
    rows.filterRow(y, compression.filtering, filtered.get() + std::size_t{y} * rowBytes);
  // new[] leaves the array unfilled: only the pages the stream covers are ever touched.
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size);
  std::unique_ptr<unsigned char[]> zlib(new (std::nothrow) unsigned char[bound]);
  if (!zlib) return false;
  const std::size_t length =
      libdeflate_zlib_compress(compressor.get(), filtered.get(), size, zlib.get(), bound);
  filtered.reset();
  compressor.reset();
  // Within its bound libdeflate always succeeds.
  if (length != 0) result.bytes = framePng(header, zlib.get(), length, kMaxIdatBytes);
  return true;
}

struct DeflateEnd {
  void operator()(z_stream* stream) const noexcept { deflateEnd(stream); }
};

// Hands zlib its input, appending what it writes to stream: until it has taken all of it, or
// with Z_FINISH until the stream is complete. False when zlib refuses.
bool deflateInto(z_stream& z, std::vector<unsigned char>& stream, int flush) {
  unsigned char out[1 << 14];
  for (;;) {
    z.next_out = out;
    z.avail_out = sizeof out;
    const int status = deflate(&z, flush);
    if (status == Z_STREAM_ERROR) return false;
    stream.insert(stream.end(), out, out + (sizeof out - z.avail_out));
    if (flush == Z_FINISH ? status == Z_STREAM_END : z.avail_out != 0) return true;
  }
}

// One row at a time through zlib's deflate, which keeps its own window; the stream framed into
// result. False when memory runs out.
bool compressByRows(const PngHeader& header, RowFilter& rows, const Compression& compression,
                    PngStream& result) {
  const std::size_t rowBytes = filteredRowBytes(header);
  std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[rowBytes]);
  if (!row) return false;
  z_stream z{};
  const int strategy = compression.filtering == Filtering::Least ? Z_FILTERED : Z_DEFAULT_STRATEGY;
  const int started = deflateInit2(&z, compression.zlibLevel, Z_DEFLATED, 15, 8, strategy);
  if (started == Z_MEM_ERROR) return false;
  if (started != Z_OK) return true;
  const std::unique_ptr<z_stream, DeflateEnd> ending(&z);
  std::vector<unsigned char> stream;
  for (std::uint32_t y = 0; y < header.height; ++y) {
    rows.filterRow(y, compression.filtering, row.get());
    z.next_in = row.get();
    z.avail_in = static_cast<uInt>(rowBytes);
    if (!deflateInto(z, stream, Z_NO_FLUSH)) return true;
  }
  if (deflateInto(z, stream, Z_FINISH))
    result.bytes = framePng(header, stream.data(), stream.size(), kMaxIdatBytes);
  return true;
}

}  // namespace

// Measured on the benchmark's 2,000 pictures (brimlet_bench levels): for truecolour rows at
// level 6 libdeflate takes about half zlib's time at libpng's level, in 1.03 times its bytes,
// and level 7 a third more time; the least-sum choice gives fewer bytes than any one filter up
// to level 7. A palette's one-bit rows compress best unfiltered, and at level 6 within 1.005
// times zlib's bytes (level 5: 1.02). At level 12 rows compress best unfiltered, truecolour
// rows that repeat the row above best as up; trying a second way per picture saved less than
// 0.2 % of the bytes in twice the time.
Compression compressionFor(PngColorType colorType, bool smallest) {
  const bool palette = colorType == PngColorType::Palette;
  Compression compression;
  compression.level = smallest ? 12 : 6;
  compression.zlibLevel = smallest ? 9 : 6;
  if (palette) {
    compression.filtering = Filtering::None;
  } else {
    compression.filtering = smallest ? Filtering::UpWhereRepeated : Filtering::Least;
  }
  return compression;
}

std::size_t filteredRowBytes(const PngHeader& header) {
  const std::uint64_t bits =
      std::uint64_t{header.width} * channelsOf(header.colorType) * header.bitDepth;
  return static_cast<std::size_t>(1 + (bits + 7) / 8);
}

PngStream writePng(const PngHeader& header, RowFilter& rows,
                   const Compression& compression) noexcept {
  PngStream result;
  if (header.width == 0 || header.height == 0 || header.width > kMaxPngSide ||
      header.height > kMaxPngSide)
    return result;
  const std::uint64_t filtered = std::uint64_t{filteredRowBytes(header)} * header.height;
  const bool whole =
      filtered <= compression.wholeLimit && filtered <= std::numeric_limits<std::size_t>::max();
  try {
    const bool hadMemory = whole ? compressWhole(header, rows, compression, result)
                                 : compressByRows(header, rows, compression, result);
    result.outOfMemory = !hadMemory;
  } catch (const std::bad_alloc&) {
    result.outOfMemory = true;
  }
  if (result.outOfMemory) result.bytes.clear();
  return result;
}

std::uint64_t writingBytes(const PngHeader& header, const Compression& compression) {
  const std::uint64_t rowBytes = filteredRowBytes(header);
  const std::uint64_t filtered = rowBytes * header.height;
  if (filtered > compression.wholeLimit) return rowBytes + kZlibStateBytes;
  return filtered + compressorBytes(compression.level);
}

std::vector<unsigned char> framePng(const PngHeader& header, const unsigned char* zlib,
                                    std::size_t zlibBytes, std::size_t maxIdat) {
  const std::size_t pieces = std::max<std::size_t>(1, (zlibBytes + maxIdat - 1) / maxIdat);
  std::vector<unsigned char> out;
  out.reserve(sizeof kSignature + 25 + 13 + 12 + 3 * header.palette.size() + 12 +
              header.alpha.size() + 12 * pieces + zlibBytes + 12);
  appendBytes(out, kSignature, sizeof kSignature);
  unsigned char ihdr[13] = {};
  putBigEndian(ihdr, header.width);
  putBigEndian(ihdr + 4, header.height);
  ihdr[8] = header.bitDepth;
  ihdr[9] = static_cast<unsigned char>(header.colorType);
  // Compression 0 (deflate), filter method 0 (the five filters), no interlace.
  appendChunk(out, "IHDR", ihdr, sizeof ihdr);
  const unsigned char perceptual = 0;
  appendChunk(out, "sRGB", &perceptual, 1);
  if (!header.palette.empty()) {
    std::vector<unsigned char> entries;
    for (const Rgb& colour : header.palette)
      entries.insert(entries.end(), {colour.red, colour.green, colour.blue});
    appendChunk(out, "PLTE", entries.data(), entries.size());
  }
  if (!header.alpha.empty()) appendChunk(out, "tRNS", header.alpha.data(), header.alpha.size());
  std::size_t at = 0;
  do {
    const std::size_t piece = std::min(maxIdat, zlibBytes - at);
    appendChunk(out, "IDAT", zlib + at, piece);
    at += piece;
  } while (at < zlibBytes);
  appendChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace brimlet::image

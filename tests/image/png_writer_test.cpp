#include "image/png_writer.h"

#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/png_reader.h"
#include "support/process.h"
#include "support/reference_png.h"

namespace brimlet::image {
namespace {

using test::DecodedPng;
using test::Rgba;
using test::RgbaPicture;

// A test's picture: rows of stored bytes, handed over unfiltered, or up where a row repeats the
// one above when asked to.
class StoredRows final : public RowFilter {
 public:
  StoredRows(std::vector<unsigned char> bytes, std::size_t rowBytes)
      : bytes_(std::move(bytes)), rowBytes_(rowBytes) {}
  void filterRow(std::uint32_t y, Filtering filtering, unsigned char* out) override {
    const unsigned char* row = bytes_.data() + y * rowBytes_;
    const bool up = filtering == Filtering::UpWhereRepeated && y > 0 &&
                    std::memcmp(row, row - rowBytes_, rowBytes_) == 0;
    out[0] = up ? 2 : 0;
    for (std::size_t i = 0; i < rowBytes_; ++i)
      out[1 + i] = up ? 0 : row[i];
  }

 private:
  std::vector<unsigned char> bytes_;
  std::size_t rowBytes_;
};

// Seeded bytes with runs and repeated rows, so that they compress.
std::vector<unsigned char> somewhatRegular(std::size_t rowBytes, std::uint32_t height,
                                           std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(rowBytes * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    unsigned char* row = bytes.data() + y * rowBytes;
    if (y > 0 && random() % 3 == 0) {
      std::memcpy(row, row - rowBytes, rowBytes);
      continue;
    }
    for (std::size_t i = 0; i < rowBytes; ++i)
      row[i] = random() % 4 == 0 ? random() % 256 : 0xFF;
  }
  return bytes;
}

// One picture of each colour type this module writes, with what it should decode to.
struct PictureRow {
  const char* name;
  PngHeader header;
  std::size_t rowBytes;  // stored, without the filter type byte
};

const Rgb kPalette[2] = {{10, 20, 30}, {200, 100, 0}};
const std::uint8_t kAlpha[1] = {0};

const PictureRow kPictures[] = {
    {"grey", {.width = 33, .height = 20, .colorType = PngColorType::Gray}, 33},
    {"truecolour", {.width = 70, .height = 9}, 210},
    {"truecolour and alpha",
     {.width = 5, .height = 40, .colorType = PngColorType::TruecolourAlpha},
     20},
    {"a palette of one bit",
     {.width = 77,
      .height = 12,
      .bitDepth = 1,
      .colorType = PngColorType::Palette,
      .palette = kPalette},
     10},
    {"a palette with a transparent entry",
     {.width = 16,
      .height = 3,
      .bitDepth = 1,
      .colorType = PngColorType::Palette,
      .palette = kPalette,
      .alpha = kAlpha},
     2},
};

// What the stored bytes mean as RGBA.
RgbaPicture meaning(const PictureRow& row, const std::vector<unsigned char>& bytes) {
  RgbaPicture picture(row.header.width, row.header.height);
  for (std::uint32_t y = 0; y < row.header.height; ++y)
    for (std::uint32_t x = 0; x < row.header.width; ++x) {
      const unsigned char* p = bytes.data() + y * row.rowBytes;
      switch (row.header.colorType) {
        case PngColorType::Gray:
          picture.set(x, y, {p[x], p[x], p[x], 255});
          break;
        case PngColorType::Truecolour:
          picture.set(x, y, {p[3 * x], p[3 * x + 1], p[3 * x + 2], 255});
          break;
        case PngColorType::TruecolourAlpha:
          picture.set(x, y, {p[4 * x], p[4 * x + 1], p[4 * x + 2], p[4 * x + 3]});
          break;
        case PngColorType::Palette: {
          const unsigned index = (p[x / 8] >> (7 - x % 8)) & 1u;
          const Rgb c = kPalette[index];
          const bool clear = index < row.header.alpha.size();
          picture.set(x, y, {c.red, c.green, c.blue, static_cast<std::uint8_t>(clear ? 0 : 255)});
        }
      }
    }
  return picture;
}

// Compressed whole by libdeflate or a row at a time by zlib, in every way of filtering: the
// same header and the same pixels; compressed whole, the same bytes every time.
TEST(WritePng, WholeOrRowByRowTheSamePicture) {
  const Filtering ways[] = {Filtering::None, Filtering::UpWhereRepeated};
  for (const PictureRow& row : kPictures) {
    const std::vector<unsigned char> bytes = somewhatRegular(row.rowBytes, row.header.height, 7);
    EXPECT_EQ(filteredRowBytes(row.header), row.rowBytes + 1) << row.name;
    for (const std::uint64_t limit : {~std::uint64_t{0}, std::uint64_t{0}})
      for (const Filtering filtering : ways) {
        SCOPED_TRACE(testing::Message() << row.name << (limit == 0 ? ", by rows" : ", whole")
                                        << ", filtering " << static_cast<int>(filtering));
        StoredRows rows(bytes, row.rowBytes);
        const Compression compression{.level = 6, .filtering = filtering, .wholeLimit = limit};
        const PngStream stream = writePng(row.header, rows, compression);
        ASSERT_FALSE(stream.outOfMemory);
        const DecodedPng png = test::decodePng(stream.bytes.data(), stream.bytes.size());
        ASSERT_TRUE(png.decoded) << png.error;
        EXPECT_EQ(png.warningCount, 0) << png.firstWarning;
        EXPECT_EQ(png.trailingBytes, 0u);
        EXPECT_EQ(png.colorType, static_cast<int>(row.header.colorType));
        EXPECT_EQ(png.bitDepth, row.header.bitDepth);
        EXPECT_TRUE(png.hasSrgb);
        EXPECT_TRUE(test::samePicture(meaning(row, bytes), png.picture));
        StoredRows again(bytes, row.rowBytes);
        EXPECT_EQ(writePng(row.header, again, compression).bytes, stream.bytes);
      }
  }
}

// A large grey picture made a row at a time: every byte its row number plus its column.
class GeneratedRows final : public RowFilter {
 public:
  void filterRow(std::uint32_t y, Filtering, unsigned char* out) override {
    out[0] = 0;
    for (std::size_t x = 0; x < kSide; ++x)
      out[1 + x] = static_cast<unsigned char>(x + y);
  }
  static constexpr std::uint32_t kSide = 8192;  // 64 MiB of rows
};

// Row by row the writer holds a row, not the picture: under an address space limit far below
// the rows' 64 MiB the picture is still written row by row, and whole it is not, for want of
// memory.
TEST(WritePng, RowByRowHoldsOnlyARow) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized process cannot run under an address space limit";
#endif
  const PngHeader header{.width = GeneratedRows::kSide,
                         .height = GeneratedRows::kSide,
                         .colorType = PngColorType::Gray};
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole" : "row by row");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!test::limitAddressSpaceTo(16u << 20)) ::_exit(91);
      GeneratedRows rows;
      const Compression compression{.filtering = Filtering::None,
                                    .wholeLimit = whole ? ~std::uint64_t{0} : 0};
      const PngStream stream = writePng(header, rows, compression);
      ::_exit(stream.bytes.empty() ? (stream.outOfMemory ? 2 : 3) : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), whole ? 2 : 0);
  }
}

// The IDAT chunks of one picture and the zlib stream they carry together.
struct ImageData {
  std::vector<std::size_t> chunkLengths;
  std::vector<unsigned char> zlib;
};
ImageData imageData(const std::vector<unsigned char>& stream) {
  ImageData data;
  for (std::size_t at = 8; at + 12 <= stream.size();) {
    const std::size_t length = (std::size_t{stream[at]} << 24) |
                               (std::size_t{stream[at + 1]} << 16) |
                               (std::size_t{stream[at + 2]} << 8) | stream[at + 3];
    if (std::memcmp(stream.data() + at + 4, "IDAT", 4) == 0) {
      data.chunkLengths.push_back(length);
      data.zlib.insert(data.zlib.end(), stream.begin() + at + 8, stream.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  return data;
}

// A zlib stream cut into IDAT chunks of at most the limit, every chunk but the last full.
TEST(FramePng, ImageDataInChunksOfAtMostTheLimit) {
  const PictureRow& row = kPictures[1];
  const std::vector<unsigned char> bytes = somewhatRegular(row.rowBytes, row.header.height, 3);
  StoredRows rows(bytes, row.rowBytes);
  const PngStream whole = writePng(row.header, rows, {.filtering = Filtering::None});
  const ImageData data = imageData(whole.bytes);
  ASSERT_EQ(data.chunkLengths.size(), 1u);
  for (const std::size_t limit :
       {std::size_t{1}, std::size_t{7}, data.zlib.size() - 1, data.zlib.size(), kMaxIdatBytes}) {
    SCOPED_TRACE(limit);
    const std::vector<unsigned char> framed =
        framePng(row.header, data.zlib.data(), data.zlib.size(), limit);
    const ImageData cut = imageData(framed);
    EXPECT_EQ(cut.zlib, data.zlib);
    EXPECT_EQ(cut.chunkLengths.size(), (data.zlib.size() + limit - 1) / limit);
    for (std::size_t i = 0; i + 1 < cut.chunkLengths.size(); ++i)
      EXPECT_EQ(cut.chunkLengths[i], limit);
    const DecodedPng png = test::decodePng(framed.data(), framed.size());
    ASSERT_TRUE(png.decoded) << png.error;
    EXPECT_TRUE(test::samePicture(meaning(row, bytes), png.picture));
  }
}

TEST(WritePng, SidesOutOfBoundsGiveNoStream) {
  const struct {
    std::uint32_t width, height;
  } sides[] = {{0, 5}, {5, 0}, {kMaxPngSide + 1, 1}, {1, kMaxPngSide + 1}};
  for (const auto& side : sides) {
    SCOPED_TRACE(testing::Message() << side.width << " x " << side.height);
    StoredRows rows(std::vector<unsigned char>(16), 3);
    const PngStream stream = writePng({.width = side.width, .height = side.height}, rows, {});
    EXPECT_TRUE(stream.bytes.empty());
    EXPECT_FALSE(stream.outOfMemory);
  }
}

// The smallest form's compression gives fewer bytes than the default for the same rows.
TEST(CompressionFor, TheSmallestFormIsSmaller) {
  for (const PictureRow& row : kPictures) {
    SCOPED_TRACE(row.name);
    const PngHeader header{.width = 400,
                           .height = 300,
                           .bitDepth = row.header.bitDepth,
                           .colorType = row.header.colorType,
                           .palette = row.header.palette};
    const std::size_t rowBytes = filteredRowBytes(header) - 1;
    const std::vector<unsigned char> bytes = somewhatRegular(rowBytes, header.height, 11);
    StoredRows forDefault(bytes, rowBytes), forSmallest(bytes, rowBytes);
    const std::size_t usual =
        writePng(header, forDefault, compressionFor(header.colorType, false)).bytes.size();
    const std::size_t smallest =
        writePng(header, forSmallest, compressionFor(header.colorType, true)).bytes.size();
    EXPECT_GT(usual, 0u);
    EXPECT_LT(smallest, usual);
  }
}

}  // namespace
}  // namespace brimlet::image

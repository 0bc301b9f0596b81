// The test decoder itself, on streams built here byte by byte: what it expands, and that every
// damaged stream fails cleanly.
#include "support/png_reader.h"

#include <string>

#include <zlib.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace brimlet::test {
namespace {

// PNG stores its integers with the high byte first. Each cast keeps the low eight bits of the
// shifted value.
std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The length counts the data alone, while the CRC covers type and data but not the length. A chunk
// without data therefore takes 12 bytes, as IEND does.
std::string chunk(std::string_view type, std::string_view data) {
  std::string body = std::string(type) + std::string(data);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return bigEndian(static_cast<std::uint32_t>(data.size())) + body + bigEndian(crc);
}

// Makes 13 data bytes, 25 with length, type and CRC; the damage offsets further down rely on this.
// The two fixed zeros are the compression and filter methods. Depth and colour type are not
// checked, so invalid headers can be built.
std::string ihdr(std::uint32_t width, std::uint32_t height, int depth, int colorType,
                 int interlace = 0) {
  std::string data = bigEndian(width) + bigEndian(height);
  data +=
      {static_cast<char>(depth), static_cast<char>(colorType), 0, 0, static_cast<char>(interlace)};
  return chunk("IHDR", data);
}

// Scanlines, each with its filter byte already in front, compressed into one IDAT.
std::string idat(std::string_view scanlines) {
  // compressBound gives the worst case for the buffer; compress then replaces size with the bytes
  // really written, and the string is cut to that.
  uLongf size = compressBound(static_cast<uLong>(scanlines.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(scanlines.data()),
                     static_cast<uLong>(scanlines.size())),
            Z_OK);
  out.resize(size);
  return chunk("IDAT", out);
}

std::string png(std::string_view chunks) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(chunks) + chunk("IEND", "");
}

// Takes ints because values above 127, such as 255, would be a narrowing error in a braced list of
// signed chars.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values)
    out += static_cast<char>(v);
  return out;
}

// A 2 x 2 truecolour picture, non-interlaced.
std::string plainRgb() {
  // Each row is filter byte 0 and two RGB pixels, seven bytes: red and green, then blue and (9, 9,
  // 9).
  return png(ihdr(2, 2, 8, 2) + idat(bytes({0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 9, 9, 9})));
}

// Each row pairs a hand-built stream with the header values and the RGBA picture it must give,
// covering grey, palette, truecolour and alpha sources.
TEST(PngReader, ExpandsEveryKindToRgba) {
  RgbaPicture interlaced(2, 2);
  interlaced.set(0, 0, {1, 2, 3, 255});
  interlaced.set(1, 0, {4, 5, 6, 255});
  interlaced.set(0, 1, {7, 8, 9, 255});
  interlaced.set(1, 1, {10, 11, 12, 255});
  // The scanline byte 00011000 holds the indexes 0, 1 and 2 in two bits each; the last two bits
  // are padding. tRNS has a single entry, so indexes 1 and 2 stay opaque.
  RgbaPicture palette(3, 1);
  palette.set(0, 0, {10, 20, 30, 40});  // index 0, transparent through tRNS
  palette.set(1, 0, {50, 60, 70, 255});
  palette.set(2, 0, {80, 90, 100, 255});
  // The scanline byte 10110000 has bits 0, 2 and 3 set, counted from the left, and a set bit is
  // white in 1-bit grey.
  RgbaPicture bits(8, 1, {0, 0, 0, 255});
  for (std::uint32_t x : {0u, 2u, 3u})
    bits.set(x, 0, {255, 255, 255, 255});
  // The samples 0x0000, 0x8080 and 0xFFFF scale to 0, 128 and 255.
  RgbaPicture gray16(3, 1);
  gray16.set(0, 0, {0, 0, 0, 255});
  gray16.set(1, 0, {128, 128, 128, 255});
  gray16.set(2, 0, {255, 255, 255, 255});
  RgbaPicture grayAlpha(2, 1);
  grayAlpha.set(0, 0, {10, 10, 10, 20});
  grayAlpha.set(1, 0, {200, 200, 200, 255});

  struct Row {
    const char* what;
    std::string stream;
    int bitDepth, colorType, interlace;
    int srgbIntent;  // -1: no sRGB chunk
    RgbaPicture picture;
  } rows[] = {
      // Adam7 passes of a 2 x 2 picture: pass 1 holds (0, 0), pass 6 holds (1, 0), pass 7 row 1.
      {"interlaced truecolour with sRGB",
       png(ihdr(2, 2, 8, 2, 1) + chunk("sRGB", bytes({1})) +
           idat(bytes({0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12}))),
       8, 2, 1, 1, interlaced},
      {"2-bit palette with transparency",
       png(ihdr(3, 1, 2, 3) + chunk("PLTE", bytes({10, 20, 30, 50, 60, 70, 80, 90, 100})) +
           chunk("tRNS", bytes({40})) + idat(bytes({0, 0b00011000}))),
       2, 3, 0, -1, palette},
      {"1-bit grey", png(ihdr(8, 1, 1, 0) + idat(bytes({0, 0b10110000}))), 1, 0, 0, -1, bits},
      {"16-bit grey", png(ihdr(3, 1, 16, 0) + idat(bytes({0, 0, 0, 0x80, 0x80, 0xFF, 0xFF}))), 16,
       0, 0, -1, gray16},
      {"grey with alpha", png(ihdr(2, 1, 8, 4) + idat(bytes({0, 10, 20, 200, 255}))), 8, 4, 0, -1,
       grayAlpha},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const DecodedPng decoded = decodePng(row.stream);
    ASSERT_TRUE(decoded.decoded) << decoded.error;
    EXPECT_EQ(decoded.width, row.picture.width);
    EXPECT_EQ(decoded.height, row.picture.height);
    // The header values are compared as stored, not as expanded: the 1-bit grey row expects depth
    // 1 although its pixels arrive with 8 bits per channel.
    EXPECT_EQ(decoded.bitDepth, row.bitDepth);
    EXPECT_EQ(decoded.colorType, row.colorType);
    EXPECT_EQ(decoded.interlace, row.interlace);
    // One column serves both checks, because -1 is also the value srgbIntent keeps when the stream
    // has no sRGB chunk.
    EXPECT_EQ(decoded.hasSrgb, row.srgbIntent >= 0);
    EXPECT_EQ(decoded.srgbIntent, row.srgbIntent);
    EXPECT_EQ(decoded.warningCount, 0) << decoded.firstWarning;
    EXPECT_EQ(decoded.trailingBytes, 0u);
    EXPECT_TRUE(samePicture(row.picture, decoded.picture));
  }
}

// Starts from a stream that decodes, so that each failure below comes from the damage and not from
// the builders.
TEST(PngReader, DamagedStreamsFailCleanly) {
  const std::string good = plainRgb();
  ASSERT_TRUE(decodePng(good).decoded);

  std::string badIdatCrc = good;
  // The closing IEND chunk takes the last 12 bytes, which puts the byte before it at size - 13.
  badIdatCrc[badIdatCrc.size() - 13] ^= 0x01;  // the last byte of the IDAT chunk's CRC
  const std::string withSrgb = png(ihdr(2, 2, 8, 2) + chunk("sRGB", bytes({0})) +
                                   idat(bytes({0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12})));
  std::string badSrgbCrc = withSrgb;
  // The signature takes 8 bytes and IHDR 25. Within the sRGB chunk, length, type and one data byte
  // take offsets 0 to 8, so the CRC lies at 9 to 12 and this flips its last byte.
  badSrgbCrc[8 + 25 + 12] ^= 0x40;  // the sRGB chunk's CRC, after the signature and IHDR

  // Cutting at 33 keeps the signature and IHDR, so the next chunk claims far more data than
  // follows. The short rows supply 4 of the 14 bytes needed. The oversized picture would take 4 *
  // 10^12 bytes, far beyond kMaxDecodedBytes.
  struct Row {
    const char* what;
    std::string stream;
  } rows[] = {
      {"empty", ""},
      {"not a PNG", "plain text, not a picture"},
      {"signature only", good.substr(0, 8)},
      {"IDAT CRC", badIdatCrc},
      {"ancillary chunk CRC", badSrgbCrc},
      {"zero width", png(ihdr(0, 2, 8, 2) + idat(bytes({0})))},
      {"bad bit depth", png(ihdr(2, 2, 7, 2) + idat(bytes({0})))},
      {"no IEND", good.substr(0, good.size() - 12)},
      {"huge chunk length", good.substr(0, 33) + bigEndian(0x7FFFFFF0) + "IDAT" + "xx"},
      {"IDAT not zlib", png(ihdr(2, 2, 8, 2) + chunk("IDAT", "definitely not deflate"))},
      {"rows too short", png(ihdr(2, 2, 8, 2) + idat(bytes({0, 1, 2, 3})))},
      {"too large to expand", png(ihdr(1'000'000, 1'000'000, 8, 2) + idat(bytes({0})))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const DecodedPng decoded = decodePng(row.stream);
    // A failure must also bring a message and leave no pixels behind, whichever stage it came
    // from.
    EXPECT_FALSE(decoded.decoded);
    EXPECT_FALSE(decoded.error.empty());
    EXPECT_TRUE(decoded.picture.rgba.empty());
  }
  // Every cut of a good stream fails.
  for (std::size_t length = 0; length < good.size(); ++length)
    EXPECT_FALSE(decodePng(good.data(), length).decoded) << "cut at " << length;
}

TEST(PngReader, FilesAndTrailingBytes) {
  TempDir tmp;
  const DecodedPng fromFile = decodePngFile(tmp.write("a.png", plainRgb()));
  ASSERT_TRUE(fromFile.decoded) << fromFile.error;
  // The file stores only (9, 9, 9); the alpha of 255 is added by the decoder.
  EXPECT_EQ(fromFile.picture.at(1, 1), (Rgba{9, 9, 9, 255}));

  const DecodedPng missing = decodePngFile(tmp.file("missing.png"));
  EXPECT_FALSE(missing.decoded);
  EXPECT_NE(missing.error.find("missing.png"), std::string::npos) << missing.error;

  // Bytes after IEND do not fail the decode; they are only counted.
  const DecodedPng trailing = decodePng(plainRgb() + "xyz");
  EXPECT_TRUE(trailing.decoded) << trailing.error;
  EXPECT_EQ(trailing.trailingBytes, 3u);
}

TEST(PngReader, SamePictureNamesTheFirstDifference) {
  RgbaPicture a(3, 2, {1, 2, 3, 4});
  RgbaPicture b = a;
  EXPECT_TRUE(samePicture(a, b));
  // The later pixel is changed first, so the expected message shows that the report follows row
  // order and not the order of the changes.
  b.set(2, 1, {0, 0, 0, 0});
  b.set(1, 0, {9, 9, 9, 9});
  const testing::AssertionResult different = samePicture(a, b);
  EXPECT_FALSE(different);
  EXPECT_STREQ(different.message(),
               "2 pixels differ; the first is (1, 0): (9, 9, 9, 9), expected (1, 2, 3, 4)");
  // Both pictures hold 24 bytes, so only the comparison of width and height can tell them apart.
  EXPECT_FALSE(samePicture(a, RgbaPicture(2, 3)));
}

}  // namespace
}  // namespace brimlet::test

#include "render/export.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "image/output_form.h"
#include "image/png_encoder.h"
#include "platform/files.h"
#include "render/layout.h"
#include "render/picture_names.h"
#include "support/mona_metrics.h"
#include "support/notation.h"
#include "support/png_reader.h"
#include "support/reference_png.h"
#include "support/temp_dir.h"

namespace brimlet::render {
namespace {

using test::TempDir;

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics_ = test::monaMetrics();
    ASSERT_TRUE(metrics_->font);
    glyphs_ = std::make_unique<GlyphCache>(*metrics_);
  }

  std::unique_ptr<GlyphMetrics> metrics_;
  std::unique_ptr<GlyphCache> glyphs_;
  const image::OutputForm form_;
};

TEST_F(Export, CaptureIsTopDownBlackOnWhite) {
  std::optional<platform::Canvas> canvas = platform::Canvas::create(7, 5);
  ASSERT_TRUE(canvas);
  canvas->selectFont(metrics_->font.get());
  canvas->fill(0, 0, 7, 5);
  canvas->setBackgroundMode(platform::BackgroundMode::Transparent);
  canvas->textOut(0, -12, u"■", 1);  // the lower part of a square: ink in the top rows only
  image::ColorBufferPtr buffer = captureCanvas(*canvas, 7, 5);
  ASSERT_TRUE(buffer);
  ASSERT_EQ(buffer->type, image::PixelType::Bgr888);
  ASSERT_EQ(buffer->width, 7u);
  ASSERT_EQ(buffer->height, 5u);
  int ink = 0;
  for (std::int32_t y = 0; y < 5; ++y) {
    for (std::int32_t x = 0; x < 7; ++x) {
      const unsigned char* pixel = buffer->pixels + (y * 7 + x) * 3;
      unsigned char expected = canvas->isInk(x, y) ? 0 : 255;
      ink += canvas->isInk(x, y);
      ASSERT_EQ(pixel[0], expected) << x << ", " << y;
      ASSERT_EQ(pixel[1], expected);
      ASSERT_EQ(pixel[2], expected);
    }
  }
  EXPECT_GT(ink, 0);
  EXPECT_FALSE(canvas->isInk(3, 4)) << "the bottom row is background";
}

TEST_F(Export, CaptureOfAnotherSizeTakesTheOverlap) {
  std::optional<platform::Canvas> canvas = platform::Canvas::create(10, 16);
  ASSERT_TRUE(canvas);
  canvas->selectFont(metrics_->font.get());
  canvas->textOut(0, 0, u"A", 1);
  const struct { std::int32_t width, height; } sizes[] = {{12, 20}, {3, 2}, {10, 16}, {9, 17}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    image::ColorBufferPtr buffer = captureCanvas(*canvas, size.width, size.height);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->width, static_cast<std::uint32_t>(size.width));
    ASSERT_EQ(buffer->height, static_cast<std::uint32_t>(size.height));
    for (std::int32_t y = 0; y < size.height; ++y) {
      for (std::int32_t x = 0; x < size.width; ++x) {
        // Inside the canvas its own pixels; outside it black.
        const bool inside = x < canvas->width() && y < canvas->height();
        const unsigned char expected = inside && !canvas->isInk(x, y) ? 255 : 0;
        const unsigned char* pixel = buffer->pixels + (y * size.width + x) * 3;
        for (int channel = 0; channel < 3; ++channel)
          ASSERT_EQ(pixel[channel], expected) << x << ", " << y;
      }
    }
  }
  EXPECT_FALSE(captureCanvas(*canvas, 0, 5));
  EXPECT_FALSE(captureCanvas(*canvas, 5, -1));
}

TEST(IsDrawable, PixelsSidesAndBufferBytes) {
  const struct {
    std::int32_t width, height;
    bool expected;
  } rows[] = {
      {1, 1, true},
      {0, 16, false},
      {16, 0, false},
      {-1, 16, false},
      {16, -1, false},
      {1000000, 1, true},
      {1, 1000000, true},
      {1000001, 1, false},
      {1, 1000001, false},
      {37837, 37837, true},   // 4,294,915,707 bytes: within 2^32 - 1
      {37838, 37838, false},  // 4,295,142,732 bytes
      {INT32_MAX, INT32_MAX, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    EXPECT_EQ(isDrawable({row.width, row.height}), row.expected);
  }
}

TEST_F(Export, DrawPictureGivesTheCaptureOfItsMeasuredSize) {
  // Mona's "A" is 10 pixels wide at 16 pixels: two lines of 20 and 10 pixels.
  const std::u16string text = u"AA\r\nA";
  const collection::ArtEntry entry{nullptr, text.data(), 0, text.size()};
  Picture picture = planPicture(*glyphs_, entry, form_, "out/a_txt/", 3);
  EXPECT_EQ(picture.outcome, Outcome::Written);
  EXPECT_EQ(picture.path, "out/a_txt//00003.png");
  EXPECT_EQ(picture.size.width, 20);
  EXPECT_EQ(picture.size.height, 32);
  drawPicture(picture, *glyphs_, entry, form_);
  ASSERT_FALSE(picture.failed());
  const image::ColorBuffer* pixels = picture.capture.pixels.get();
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->type, image::PixelType::Bgr888);
  EXPECT_EQ(pixels->width, 20u);
  EXPECT_EQ(pixels->height, 32u);
  EXPECT_EQ(picture.capture.bytes(), 20u * 32u * 3u);

  std::optional<platform::Canvas> canvas = platform::Canvas::create(20, 32);
  ASSERT_TRUE(canvas);
  drawEntry(*canvas, *glyphs_, entry, 20, 32);
  image::ColorBufferPtr drawn = captureCanvas(*canvas, 20, 32);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(std::memcmp(pixels->pixels, drawn->pixels, drawn->byteSize), 0);
  EXPECT_NE(std::count(pixels->pixels, pixels->pixels + pixels->byteSize, 0), 0) << "ink";
}

// In a form other than the default the canvas itself is the capture: no 24-bit pixels are made,
// the planned size is the scaled one, and the stream is the canvas in the form.
TEST_F(Export, OtherFormsKeepTheCanvasAndEncodeIt) {
  const std::u16string text = u"AA\r\nA";  // 20 x 32 pixels in Mona at 16
  const collection::ArtEntry entry{nullptr, text.data(), 0, text.size()};
  std::optional<platform::Canvas> canvas = platform::Canvas::create(20, 32);
  ASSERT_TRUE(canvas);
  drawEntry(*canvas, *glyphs_, entry, 20, 32);
  struct Row {
    const char* name;
    image::OutputForm form;
    int colorType;
  };
  const Row rows[] = {
      {"mono", {.mono = true}, 3},
      {"colours at 3", {.ink = {9, 8, 7}, .paper = {1, 2, 3}, .scale = 3}, 2},
      {"transparent mono at 2", {.mono = true, .transparent = true, .scale = 2}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto n = static_cast<std::int32_t>(row.form.scale);
    Picture picture = planPicture(*glyphs_, entry, row.form, "out/a_txt/", 0);
    ASSERT_EQ(picture.outcome, Outcome::Written);
    EXPECT_EQ(picture.size.width, 20 * n);
    EXPECT_EQ(picture.size.height, 32 * n);
    drawPicture(picture, *glyphs_, entry, row.form);
    ASSERT_FALSE(picture.failed());
    EXPECT_FALSE(picture.capture.pixels) << "no 24-bit capture";
    ASSERT_TRUE(picture.capture.canvas);
    EXPECT_EQ(picture.capture.canvas->width(), 20);
    EXPECT_EQ(picture.capture.canvas->height(), 32);
    EXPECT_EQ(picture.capture.bytes(), picture.capture.canvas->stride() * 32u);
    encodePicture(picture, row.form);
    ASSERT_FALSE(picture.failed());
    EXPECT_FALSE(picture.capture) << "the capture goes";
    const test::DecodedPng png = test::decodePng(
        std::string_view(reinterpret_cast<const char*>(picture.stream.data()), picture.stream.size()));
    ASSERT_TRUE(png.decoded) << png.error;
    EXPECT_EQ(png.colorType, row.colorType);
    ASSERT_EQ(png.width, 20u * row.form.scale);
    ASSERT_EQ(png.height, 32u * row.form.scale);
    const test::Rgba ink{row.form.ink.red, row.form.ink.green, row.form.ink.blue, 255};
    const test::Rgba paper{row.form.paper.red, row.form.paper.green, row.form.paper.blue,
                           static_cast<std::uint8_t>(row.form.transparent ? 0 : 255)};
    test::RgbaPicture expected(png.width, png.height);
    for (std::uint32_t y = 0; y < png.height; ++y)
      for (std::uint32_t x = 0; x < png.width; ++x)
        expected.set(x, y,
                     canvas->isInk(static_cast<std::int32_t>(x / row.form.scale),
                                   static_cast<std::int32_t>(y / row.form.scale))
                         ? ink
                         : paper);
    EXPECT_TRUE(test::samePicture(expected, png.picture));
  }
}

TEST_F(Export, PlanPictureStopsWhatCannotBeDrawn) {
  auto huge = std::make_unique<GlyphMetrics>();
  huge->lineHeight = 16;
  huge->advance[u'W'] = 600000;  // two of them: wider than libpng takes
  huge->advance[u'H'] = 40000;   // 40000 × 40000 × 3 bytes: beyond a buffer's limit
  std::u16string square = u"H";
  for (int i = 0; i < 2499; ++i)
    square += u"\n";
  const std::string longDirectory(kPicturePathRoom - 1 - std::string("/00000.png").size() + 1, 'd');
  const struct {
    const char* name;
    const GlyphMetrics* metrics;
    std::u16string text;
    std::string directory;
    Outcome expected;
  } rows[] = {
      {"empty", metrics_.get(), u"", "d/", Outcome::Empty},
      {"only line breaks", metrics_.get(), u"\r\n\n", "d/", Outcome::Empty},
      {"wider than libpng takes", huge.get(), u"WW", "d/", Outcome::TooLarge},
      {"more bytes than a buffer holds", huge.get(), square, "d/", Outcome::TooLarge},
      {"a path one byte too long", metrics_.get(), u"A", longDirectory, Outcome::PathTooLong},
      {"drawable", metrics_.get(), u"A", "d/", Outcome::Written},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const collection::ArtEntry entry{nullptr, row.text.data(), 0, row.text.size()};
    GlyphCache glyphs(*row.metrics);
    Picture picture = planPicture(glyphs, entry, form_, row.directory, 0);
    EXPECT_EQ(picture.outcome, row.expected);
    // Later steps leave a settled outcome as it is and make nothing.
    drawPicture(picture, glyphs, entry, form_);
    encodePicture(picture, form_);
    EXPECT_EQ(picture.outcome, row.expected);
    EXPECT_EQ(picture.stream.empty(), row.expected != Outcome::Written);
  }
}

TEST(EncodePicture, DecodesToThePixelsAndRepeatsItsBytes) {
  const image::OutputForm form;
  const auto encoded = [&form](image::PixelType type, const unsigned char* bgr, std::size_t size) {
    Picture picture;
    picture.capture.pixels.reset(image::ColorBuffer::create(type, 3, 2));
    if (bgr != nullptr) std::memcpy(picture.capture.pixels->pixels, bgr, size);
    encodePicture(picture, form);
    EXPECT_FALSE(picture.capture) << "the capture goes";
    return picture;
  };
  const unsigned char bgr[] = {0, 0, 0, 255, 255, 255, 10, 20, 30, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  const Picture picture = encoded(image::PixelType::Bgr888, bgr, sizeof bgr);
  ASSERT_EQ(picture.outcome, Outcome::Written);
  const test::DecodedPng png = test::decodePng(picture.stream.data(), picture.stream.size());
  ASSERT_TRUE(png.decoded) << png.error;
  test::RgbaPicture expected(3, 2);
  const test::Rgba pixels[] = {{0, 0, 0, 255},   {255, 255, 255, 255}, {30, 20, 10, 255},
                               {0, 0, 255, 255}, {0, 255, 0, 255},     {255, 0, 0, 255}};
  for (std::uint32_t i = 0; i < 6; ++i)
    expected.set(i % 3, i / 3, pixels[i]);
  EXPECT_TRUE(test::samePicture(expected, png.picture));
  EXPECT_EQ(encoded(image::PixelType::Bgr888, bgr, sizeof bgr).stream, picture.stream)
      << "the same picture gives the same bytes";

  const Picture wide = encoded(image::PixelType::Gray16, nullptr, 0);
  EXPECT_EQ(wide.outcome, Outcome::NotEncoded) << "16-bit grey is not encoded";
  EXPECT_TRUE(wide.stream.empty());
}

TEST(WritePicture, WritesTheStreamOrSaysWhyNot) {
  TempDir tmp;
  const std::vector<unsigned char> stream = {'P', 'N', 'G', 0, 1};
  platform::PictureDirectory directory;
  ASSERT_EQ(platform::openPictureDirectory((tmp.path() + "/").c_str(), directory), 0);
  tmp.makeDir("00001.png");
  const struct {
    const char* name;
    std::uint64_t position;
    Outcome expected;
    int error;
  } rows[] = {
      {"a new file", 0, Outcome::Written, 0},
      {"a directory in the picture's place", 1, Outcome::WriteFailed, EISDIR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Picture picture;
    picture.path = tmp.path() + "/" + pictureFileName(row.position);
    picture.stream = stream;
    writePicture(picture, directory);
    EXPECT_EQ(picture.outcome, row.expected);
    EXPECT_EQ(picture.error, row.error);
    EXPECT_TRUE(picture.stream.empty()) << "the stream goes";
    if (row.expected == Outcome::Written) {
      EXPECT_EQ(picture.fileBytes, stream.size());
      EXPECT_EQ(test::readFile(picture.path), std::string("PNG\0\1", 5));
    } else {
      EXPECT_TRUE(platform::pathIsDirectory(picture.path.c_str())) << "left as it was";
    }
  }
}

TEST_F(Export, TheFourStepsWriteLibpngsEncodingOfTheCapture) {
  TempDir tmp;
  platform::PictureDirectory directory;
  const std::string path = tmp.path() + "/";
  ASSERT_EQ(platform::openPictureDirectory(path.c_str(), directory), 0);
  const std::u16string text = test::utf16("（´・ω・｀）\r\n∀");
  const collection::ArtEntry entry{nullptr, text.data(), 0, text.size()};
  Picture picture = planPicture(*glyphs_, entry, form_, path, 7);
  drawPicture(picture, *glyphs_, entry, form_);
  encodePicture(picture, form_);
  writePicture(picture, directory);
  ASSERT_EQ(picture.outcome, Outcome::Written);
  EXPECT_EQ(picture.path, path + "/00007.png");

  Picture drawn = planPicture(*glyphs_, entry, form_, path, 7);
  drawPicture(drawn, *glyphs_, entry, form_);
  ASSERT_TRUE(drawn.capture);
  const std::optional<std::vector<unsigned char>> expected =
      test::simplifiedPng(*drawn.capture.pixels);
  ASSERT_TRUE(expected);
  EXPECT_EQ(picture.fileBytes, expected->size());
  EXPECT_TRUE(test::readFile(picture.path) == std::string(expected->begin(), expected->end()));
}

}  // namespace
}  // namespace brimlet::render

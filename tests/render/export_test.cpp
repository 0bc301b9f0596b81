/*
 * Takes entries through the four steps that turn text into a PNG file and checks what each step
 * hands to the next. One Picture passes through them in a fixed order: planPicture settles
 * outcome, path and size, drawPicture makes the capture, encodePicture replaces the capture with a
 * stream, and writePicture puts the stream into an opened directory. An outcome settled early,
 * such as an empty entry, leaves drawing and encoding with nothing to do. Expected pixels come
 * from the canvas itself through isInk and are compared with the capture or with the decoded PNG.
 */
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
#include "platform/files.h"
#include "render/layout.h"
#include "render/picture_names.h"
#include "support/mona_metrics.h"
#include "support/notation.h"
#include "support/png_reader.h"
#include "support/temp_dir.h"

namespace brimlet::render {
namespace {

using test::TempDir;

// Tests that draw real glyphs share this fixture; those that need no font are plain tests.
class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics_ = test::monaMetrics();
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can use the font
    // without checking it again.
    ASSERT_TRUE(metrics_->font);
    glyphs_ = std::make_unique<GlyphCache>(*metrics_);
  }

  std::unique_ptr<GlyphMetrics> metrics_;
  // Declared after metrics_ and therefore destroyed before the metrics it was built from.
  std::unique_ptr<GlyphCache> glyphs_;
  // The default form, for the tests in which the form is not the point.
  const image::OutputForm form_;
};

TEST_F(Export, CaptureIsTopDownBlackOnWhite) {
  std::optional<platform::Canvas> canvas = platform::Canvas::create(7, 5);
  ASSERT_TRUE(canvas);
  canvas->selectFont(metrics_->font.get());
  canvas->fill(0, 0, 7, 5);
  canvas->setBackgroundMode(platform::BackgroundMode::Transparent);
  // With the glyph moved up by 12, ink is left only near the top, so the picture differs from its
  // mirror image and an upside-down capture would fail.
  canvas->textOut(0, -12, u"■", 1);  // the lower part of a square: ink in the top rows only
  image::ColorBufferPtr buffer = captureCanvas(*canvas, 7, 5);
  ASSERT_TRUE(buffer);
  ASSERT_EQ(buffer->type, image::PixelType::Bgr888);
  ASSERT_EQ(buffer->width, 7u);
  ASSERT_EQ(buffer->height, 5u);
  int ink = 0;
  for (std::int32_t y = 0; y < 5; ++y) {
    for (std::int32_t x = 0; x < 7; ++x) {
      // Three bytes a pixel and no padding between rows: a row of 7 pixels takes 21 bytes, not 24.
      const unsigned char* pixel = buffer->pixels + (y * 7 + x) * 3;
      unsigned char expected = canvas->isInk(x, y) ? 0 : 255;
      ink += canvas->isInk(x, y);
      ASSERT_EQ(pixel[0], expected) << x << ", " << y;
      ASSERT_EQ(pixel[1], expected);
      ASSERT_EQ(pixel[2], expected);
    }
  }
  // Without ink the loop above would pass on a blank canvas and show nothing about orientation.
  EXPECT_GT(ink, 0);
  EXPECT_FALSE(canvas->isInk(3, 4)) << "the bottom row is background";
}

TEST_F(Export, CaptureOfAnotherSizeTakesTheOverlap) {
  std::optional<platform::Canvas> canvas = platform::Canvas::create(10, 16);
  ASSERT_TRUE(canvas);
  canvas->selectFont(metrics_->font.get());
  canvas->textOut(0, 0, u"A", 1);
  // Larger both ways, smaller both ways, the canvas's own size, and one narrower but taller, where
  // the two directions have to be limited separately.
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
        // Ink and the area outside the canvas are both 0; only paper inside the canvas is 255.
        const unsigned char expected = inside && !canvas->isInk(x, y) ? 255 : 0;
        const unsigned char* pixel = buffer->pixels + (y * size.width + x) * 3;
        for (int channel = 0; channel < 3; ++channel)
          ASSERT_EQ(pixel[channel], expected) << x << ", " << y;
      }
    }
  }
  // A size of zero or below gives no buffer.
  EXPECT_FALSE(captureCanvas(*canvas, 0, 5));
  EXPECT_FALSE(captureCanvas(*canvas, 5, -1));
}

// Two limits apply, 1,000,000 pixels a side and 2^32 - 1 bytes at three bytes a pixel. A square of
// 37,838 is far below the first and still over the second. For INT32_MAX both ways the bytes come
// to about 1.4 × 10^19, more than a signed 64-bit integer holds, and the answer must still be no.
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

// The canvas's pixels in a form's colours, every pixel an N × N block.
test::RgbaPicture formPixels(const platform::Canvas& canvas, const image::OutputForm& form) {
  const std::uint32_t n = form.scale;
  test::RgbaPicture expected(static_cast<std::uint32_t>(canvas.width()) * n,
                             static_cast<std::uint32_t>(canvas.height()) * n);
  const test::Rgba ink{form.ink.red, form.ink.green, form.ink.blue, 255};
  // Only the paper becomes transparent; ink keeps full opacity in every form.
  const test::Rgba paper{form.paper.red, form.paper.green, form.paper.blue,
                         static_cast<std::uint8_t>(form.transparent ? 0 : 255)};
  // The integer division makes the blocks: at a scale of 3 the columns 0 to 2 all read canvas
  // column 0, and column 3 is the first to read column 1.
  for (std::uint32_t y = 0; y < expected.height; ++y)
    for (std::uint32_t x = 0; x < expected.width; ++x)
      expected.set(x, y,
                   canvas.isInk(static_cast<std::int32_t>(x / n), static_cast<std::int32_t>(y / n))
                       ? ink
                       : paper);
  return expected;
}

// In every form the canvas itself is the capture: no 24-bit pixels are made, the planned size
// is the scaled one, and the stream is the canvas in the form.
TEST_F(Export, EveryFormKeepsTheCanvasAndEncodesIt) {
  const std::u16string text = u"AA\r\nA";  // 20 x 32 pixels in Mona at 16
  // The entry points into text, which therefore has to live as long as the entry is used.
  const collection::ArtEntry entry{nullptr, text.data(), 0, text.size()};
  // A reference drawn separately at the plain size. The pictures' own captures are gone after
  // encoding, so the decoded PNG is compared with this one.
  std::optional<platform::Canvas> canvas = platform::Canvas::create(20, 32);
  ASSERT_TRUE(canvas);
  drawEntry(*canvas, *glyphs_, entry, 20, 32);
  struct Row {
    const char* name;
    image::OutputForm form;
    // The PNG colour type: 2 is RGB, 3 a palette, 6 RGB with alpha. A transparent mono picture
    // stays at 3, because a palette can carry transparency itself.
    int colorType;
  };
  const Row rows[] = {
      {"default", {}, 2},
      {"mono", {.mono = true}, 3},
      {"colours at 3", {.ink = {9, 8, 7}, .paper = {1, 2, 3}, .scale = 3}, 2},
      {"transparent mono at 2", {.mono = true, .transparent = true, .scale = 2}, 3},
      {"transparent, smallest", {.transparent = true, .smallest = true}, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto n = static_cast<std::int32_t>(row.form.scale);
    Picture picture = planPicture(*glyphs_, entry, row.form, "out/a_txt/", 3);
    ASSERT_EQ(picture.outcome, Outcome::Written);
    // A slash is added even though the directory already ends in one, and position 3 is padded to
    // five digits.
    EXPECT_EQ(picture.path, "out/a_txt//00003.png");
    // The size is that of the finished file. At a scale of 3 it is 60 by 96, while the canvas
    // checked below remains 20 by 32, so enlarging is left to the encoder.
    EXPECT_EQ(picture.size.width, 20 * n);
    EXPECT_EQ(picture.size.height, 32 * n);
    drawPicture(picture, *glyphs_, entry, row.form);
    ASSERT_FALSE(picture.failed());
    ASSERT_TRUE(picture.capture.canvas);
    EXPECT_EQ(picture.capture.canvas->width(), 20);
    EXPECT_EQ(picture.capture.canvas->height(), 32);
    // The memory a capture holds depends on the canvas alone and does not grow with the scale.
    EXPECT_EQ(picture.capture.bytes(), picture.capture.canvas->stride() * 32u);
    encodePicture(picture, row.form);
    ASSERT_FALSE(picture.failed());
    EXPECT_FALSE(picture.capture) << "the capture goes";
    const test::DecodedPng png = test::decodePng(picture.stream.data(), picture.stream.size());
    ASSERT_TRUE(png.decoded) << png.error;
    EXPECT_EQ(png.colorType, row.colorType);
    EXPECT_TRUE(test::samePicture(formPixels(*canvas, row.form), png.picture));
  }
}

// Each row is stopped for a different reason before anything is drawn, except the last, which
// shows that the same steps do produce a stream when nothing is wrong.
TEST_F(Export, PlanPictureStopsWhatCannotBeDrawn) {
  // These metrics have no font. That is enough, because the rows using them are refused on their
  // measurements.
  auto huge = std::make_unique<GlyphMetrics>();
  huge->lineHeight = 16;
  // "WW" measures 1,200,000 pixels, over the 1,000,000 a side may have.
  huge->advance[u'W'] = 600000;  // two of them: wider than libpng takes
  huge->advance[u'H'] = 40000;   // 40000 × 40000 × 3 bytes: beyond a buffer's limit
  // 2,499 line breaks make 2,500 lines of 16 pixels, which is 40,000 high and as high as "H" is
  // wide. Each side is allowed, but the buffer would need 4,800,000,000 bytes.
  std::u16string square = u"H";
  for (int i = 0; i < 2499; ++i)
    square += u"\n";
  // "/00000.png" is 10 bytes, so the directory gets kPicturePathRoom - 10 and the whole path
  // kPicturePathRoom. The longest that fits is one less.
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
    // A cache for each row, since the rows measure with different metrics.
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

TEST(EncodePicture, RepeatsItsBytesOrSaysWhyNot) {
  // Encodes a fresh canvas of 3 by 2 without planning or drawing it first. A new canvas is all
  // paper, which is why the decoded picture is expected to be white.
  const auto encoded = [](const image::OutputForm& form) {
    Picture picture;
    picture.capture.canvas = platform::Canvas::create(3, 2);
    encodePicture(picture, form);
    EXPECT_FALSE(picture.capture) << "the capture goes";
    return picture;
  };
  const Picture picture = encoded({});
  ASSERT_EQ(picture.outcome, Outcome::Written);
  const test::DecodedPng png = test::decodePng(picture.stream.data(), picture.stream.size());
  ASSERT_TRUE(png.decoded) << png.error;
  EXPECT_TRUE(test::samePicture(test::RgbaPicture(3, 2, {255, 255, 255, 255}), png.picture));
  EXPECT_EQ(encoded({}).stream, picture.stream) << "the same picture gives the same bytes";

  // One past the largest scale. The capture is given up here as well, as the check inside the
  // lambda shows, so a refused picture holds neither capture nor stream.
  const Picture refused = encoded({.scale = image::kMaxScale + 1});
  EXPECT_EQ(refused.outcome, Outcome::NotEncoded) << "a scale the encoder does not take";
  EXPECT_TRUE(refused.stream.empty());
}

TEST(WritePicture, WritesTheStreamOrSaysWhyNot) {
  TempDir tmp;
  // The zero byte shows that the stream is written by its length and not as a C string.
  const std::vector<unsigned char> stream = {'P', 'N', 'G', 0, 1};
  platform::PictureDirectory directory;
  ASSERT_EQ(platform::openPictureDirectory((tmp.path() + "/").c_str(), directory), 0);
  // Takes the name that position 1 will get, so the write fails for a reason the test controls.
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
    // The system's error number, or 0 after a successful write.
    EXPECT_EQ(picture.error, row.error);
    EXPECT_TRUE(picture.stream.empty()) << "the stream goes";
    if (row.expected == Outcome::Written) {
      EXPECT_EQ(picture.fileBytes, stream.size());
      // The length is given because the literal would otherwise end at its zero byte.
      EXPECT_EQ(test::readFile(picture.path), std::string("PNG\0\1", 5));
    } else {
      EXPECT_TRUE(platform::pathIsDirectory(picture.path.c_str())) << "left as it was";
    }
  }
}

TEST_F(Export, TheFourStepsWriteTheDrawnPixels) {
  TempDir tmp;
  platform::PictureDirectory directory;
  const std::string path = tmp.path() + "/";
  ASSERT_EQ(platform::openPictureDirectory(path.c_str(), directory), 0);
  // Characters outside ASCII and two lines, so the pixels compared below come from a realistic
  // entry.
  const std::u16string text = test::utf16("（´・ω・｀）\r\n∀");
  const collection::ArtEntry entry{nullptr, text.data(), 0, text.size()};
  Picture picture = planPicture(*glyphs_, entry, form_, path, 7);
  drawPicture(picture, *glyphs_, entry, form_);
  encodePicture(picture, form_);
  writePicture(picture, directory);
  ASSERT_EQ(picture.outcome, Outcome::Written);
  EXPECT_EQ(picture.path, path + "/00007.png");
  EXPECT_EQ(picture.fileBytes, test::readFile(picture.path).size());

  // The first picture lost its capture when it was encoded, so the entry is planned and drawn
  // again to have a canvas to compare the file with.
  Picture drawn = planPicture(*glyphs_, entry, form_, path, 7);
  drawPicture(drawn, *glyphs_, entry, form_);
  ASSERT_TRUE(drawn.capture);
  const test::DecodedPng png = test::decodePngFile(picture.path);
  ASSERT_TRUE(png.decoded) << png.error;
  EXPECT_TRUE(test::samePicture(formPixels(*drawn.capture.canvas, form_), png.picture));
}

}  // namespace
}  // namespace brimlet::render

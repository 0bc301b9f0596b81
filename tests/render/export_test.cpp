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

#include "image/png_encoder.h"
#include "platform/files.h"
#include "render/layout.h"
#include "support/mona_metrics.h"
#include "support/notation.h"
#include "support/png_reader.h"
#include "support/reference_png.h"
#include "support/temp_dir.h"

namespace brimlet::render {
namespace {

using test::TempDir;

// A collection whose entries view the given texts (kept alive by the object).
class Collection {
 public:
  explicit Collection(const std::vector<std::u16string>& texts) : texts_(texts) {
    record_.entries = std::make_unique<collection::ArtEntry[]>(texts_.size());
    record_.entryCount = texts_.size();
    for (std::size_t i = 0; i < texts_.size(); ++i)
      record_.entries[i] = {nullptr, texts_[i].data(), 0, texts_[i].size()};
  }
  const collection::ArtCollection& get() const { return record_; }

 private:
  std::vector<std::u16string> texts_;
  collection::ArtCollection record_;
};

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics_ = test::monaMetrics();
    ASSERT_TRUE(metrics_->font);
  }
  // Exports into tmp_/name/ and returns what was printed.
  std::string run(const Collection& collection, const std::string& directory) {
    ::testing::internal::CaptureStdout();
    exportCollection(*metrics_, collection.get(), (directory + "/").c_str());
    return ::testing::internal::GetCapturedStdout();
  }

  TempDir tmp_;
  std::unique_ptr<GlyphMetrics> metrics_;
};

TEST_F(Export, NamesPicturesByPositionAndSkipsEmptyCanvases) {
  Collection pictures({u"A", u"", u"\r\n\n", u"B\r\nCD"});
  std::string dir = tmp_.file("out");
  EXPECT_EQ(run(pictures, dir), "");
  // Entries 1 and 2 have nothing to draw: their lines have no width.
  EXPECT_EQ(test::namesIn(dir), (std::vector<std::string>{"00000.png", "00003.png"}));

  test::DecodedPng png = test::decodePngFile(dir + "/00003.png");
  ASSERT_TRUE(png.decoded) << png.error;
  EXPECT_EQ(png.width,
            static_cast<std::uint32_t>(std::max(
                metrics_->advance[u'B'], metrics_->advance[u'C'] + metrics_->advance[u'D'])));
  EXPECT_EQ(png.height, 32u);
  EXPECT_EQ(png.colorType, 2);
  EXPECT_EQ(png.bitDepth, 8);
}

TEST_F(Export, PositionsBeyondFiveDigits) {
  std::vector<std::u16string> texts(123457);
  texts.back().push_back(u'x');
  std::string dir = tmp_.file("many");
  run(Collection(texts), dir);
  EXPECT_EQ(test::namesIn(dir), std::vector<std::string>{"123456.png"});
}

TEST_F(Export, NoEntriesStillMakesTheDirectory) {
  std::string dir = tmp_.file("empty");
  EXPECT_EQ(run(Collection({}), dir), "");
  EXPECT_TRUE(platform::pathIsDirectory(dir.c_str()));
  EXPECT_TRUE(test::namesIn(dir).empty());
}

TEST_F(Export, ExistingDirectoryIsUsedAndPicturesReplaced) {
  std::string dir = tmp_.makeDir("kept");
  tmp_.write("kept/notes.txt", "mine");
  tmp_.write("kept/00000.png", "old picture");
  tmp_.write("kept/00007.png", "old picture");
  run(Collection({u"new"}), dir);
  EXPECT_EQ(test::namesIn(dir), (std::vector<std::string>{"00000.png", "00007.png", "notes.txt"}));
  EXPECT_TRUE(test::decodePngFile(dir + "/00000.png").decoded);
  EXPECT_EQ(test::readFile(dir + "/00007.png"), "old picture");
  EXPECT_EQ(test::readFile(dir + "/notes.txt"), "mine");
}

TEST_F(Export, DirectoryThatCannotBeMade) {
  const std::string message = std::string(kDirectoryFailedMessage) + "\n";
  EXPECT_EQ(message, "出力先ディレクトリの作成に失敗しました。\n");
  std::string blocker = tmp_.write("blocker", "a file where the directory should be");
  EXPECT_EQ(run(Collection({u"A"}), blocker), message);
  EXPECT_EQ(test::readFile(blocker), "a file where the directory should be");

  std::string orphan = tmp_.file("missing/parent");
  EXPECT_EQ(run(Collection({u"A"}), orphan), message);
  EXPECT_FALSE(platform::pathExists(tmp_.file("missing").c_str())) << "no parent is made";
}

TEST_F(Export, PicturesTooLargeToEncodeWriteNothing) {
  auto huge = std::make_unique<GlyphMetrics>();
  huge->lineHeight = 16;
  huge->advance[u'W'] = 600000;  // two of them: wider than libpng takes
  huge->advance[u'H'] = 40000;   // 40000 × 40000 × 3 bytes: beyond a buffer's limit
  huge->advance[u'x'] = 1;
  std::u16string tall(62501, u'\n');  // 62502 lines of 16 pixels: taller than libpng takes
  tall[0] = u'x';
  std::u16string square = u"H";
  for (int i = 0; i < 2499; ++i)
    square += u"\n";
  std::string dir = tmp_.file("huge");
  ::testing::internal::CaptureStdout();
  exportCollection(*huge, Collection({u"WW", tall, square, u"x"}).get(), (dir + "/").c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Only the last one, a 1 × 16 picture, is drawn (without a font: all background).
  EXPECT_EQ(test::namesIn(dir), std::vector<std::string>{"00003.png"});
}

TEST_F(Export, PathsThatDoNotFitAreSkipped) {
  // A directory whose picture paths need more than 271 bytes.
  std::string dir = tmp_.path();
  while (dir.size() < 265)
    dir += "/" + std::string(std::min<std::size_t>(265 - dir.size(), 60), 'd');
  std::filesystem::create_directories(dir);
  ASSERT_GT(dir.size() + std::string("//00000.png").size(), kPicturePathRoom - 1);
  run(Collection({u"A"}), dir);
  EXPECT_TRUE(test::namesIn(dir).empty());
}

// A generated collection of a few hundred pictures in the real font: every file holds exactly
// what libpng's simplified writer makes of that entry's capture, whatever the encoder does to
// choose its filters.
TEST_F(Export, EveryPictureIsLibpngsEncodingOfItsCapture) {
  const std::u16string alphabet =
      test::utf16("あいうえおカキクケコ人木日月火水（）・ー＿／＼∀´｀ﾟ|_/\\'`.:;^ ");
  std::mt19937 random(13);
  std::vector<std::u16string> texts;
  for (int n = 0; n < 300; ++n) {
    std::u16string text;
    const unsigned lines = random() % 12 + 1;
    for (unsigned line = 0; line < lines; ++line) {
      const unsigned length = random() % 40;
      for (unsigned i = 0; i < length; ++i)
        text += alphabet[random() % alphabet.size()];
      text += u"\r\n";
    }
    texts.push_back(text);
  }
  const Collection pictures(texts);
  std::string dir = tmp_.file("corpus");
  EXPECT_EQ(run(pictures, dir), "");

  int compared = 0;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    SCOPED_TRACE(n);
    const collection::ArtEntry& entry = pictures.get().entries[n];
    const CanvasSize size = measureEntry(*metrics_, entry);
    std::optional<platform::Canvas> canvas = platform::Canvas::create(size.width, size.height);
    ASSERT_TRUE(canvas);
    drawEntry(*canvas, *metrics_, entry, size.width, size.height);
    image::ColorBufferPtr capture = captureCanvas(*canvas, size.width, size.height);
    ASSERT_TRUE(capture);
    const std::optional<std::vector<unsigned char>> expected = test::simplifiedPng(*capture);
    ASSERT_TRUE(expected);
    char name[32];
    std::snprintf(name, sizeof name, "/%05zu.png", n);
    EXPECT_TRUE(test::readFile(dir + name) == std::string(expected->begin(), expected->end()))
        << name << " is not libpng's encoding of its capture";
    ++compared;
  }
  EXPECT_EQ(compared, 300);
}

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

TEST(PicturePath, PositionWithAtLeastFiveDigitsUntilTheRoomIsFull) {
  const std::string full(kPicturePathRoom - 1 - std::string("/00000.png").size(), 'd');
  const struct {
    const char* name;
    std::string directory;
    std::uint64_t position;
    std::optional<std::string> expected;
  } rows[] = {
      {"first", "out/a_txt/", 0, "out/a_txt//00000.png"},
      {"five digits", "d/", 99999, "d//99999.png"},
      {"six digits", "d/", 123456, "d//123456.png"},
      {"largest position", "", UINT64_MAX, "/18446744073709551615.png"},
      {"exactly the room", full, 7, full + "/00007.png"},
      {"one byte more", full + "d", 7, std::nullopt},
      {"six digits past the room", full, 100000, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(picturePath(row.directory.c_str(), row.position), row.expected);
  }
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

TEST_F(Export, RenderEntryGivesTheCapturedPictureOfItsMeasuredSize) {
  // Mona's "A" is 10 pixels wide at 16 pixels: two lines of 20 and 10 pixels.
  const std::u16string text = u"AA\r\nA";
  const collection::ArtEntry entry{nullptr, text.data(), 0, text.size()};
  image::ColorBufferPtr picture = renderEntry(*metrics_, entry);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->type, image::PixelType::Bgr888);
  EXPECT_EQ(picture->width, 20u);
  EXPECT_EQ(picture->height, 32u);

  std::optional<platform::Canvas> canvas = platform::Canvas::create(20, 32);
  ASSERT_TRUE(canvas);
  drawEntry(*canvas, *metrics_, entry, 20, 32);
  image::ColorBufferPtr drawn = captureCanvas(*canvas, 20, 32);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(std::memcmp(picture->pixels, drawn->pixels, drawn->byteSize), 0);
  EXPECT_NE(std::count(picture->pixels, picture->pixels + picture->byteSize, 0), 0) << "ink";
}

TEST_F(Export, RenderEntryGivesNothingForWhatCannotBeDrawn) {
  auto huge = std::make_unique<GlyphMetrics>();
  huge->lineHeight = 16;
  huge->advance[u'W'] = 600000;
  const struct {
    const char* name;
    const GlyphMetrics* metrics;
    std::u16string text;
  } rows[] = {
      {"empty", metrics_.get(), u""},
      {"only line breaks", metrics_.get(), u"\r\n\n"},
      {"wider than libpng takes", huge.get(), u"WW"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const collection::ArtEntry entry{nullptr, row.text.data(), 0, row.text.size()};
    EXPECT_FALSE(renderEntry(*row.metrics, entry));
  }
}

TEST(EncodePicture, DecodesToThePixelsAndRepeatsItsBytes) {
  image::ColorBufferPtr picture(image::ColorBuffer::create(image::PixelType::Bgr888, 3, 2));
  ASSERT_TRUE(picture);
  const unsigned char bgr[] = {0, 0, 0, 255, 255, 255, 10, 20, 30, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::memcpy(picture->pixels, bgr, sizeof bgr);
  const std::vector<unsigned char> stream = encodePicture(*picture);
  const test::DecodedPng png = test::decodePng(stream.data(), stream.size());
  ASSERT_TRUE(png.decoded) << png.error;
  test::RgbaPicture expected(3, 2);
  const test::Rgba pixels[] = {{0, 0, 0, 255},   {255, 255, 255, 255}, {30, 20, 10, 255},
                               {0, 0, 255, 255}, {0, 255, 0, 255},     {255, 0, 0, 255}};
  for (std::uint32_t i = 0; i < 6; ++i)
    expected.set(i % 3, i / 3, pixels[i]);
  EXPECT_TRUE(test::samePicture(expected, png.picture));
  EXPECT_EQ(encodePicture(*picture), stream) << "the same picture gives the same bytes";

  image::ColorBufferPtr wide(image::ColorBuffer::create(image::PixelType::Gray16, 2, 2));
  ASSERT_TRUE(wide);
  EXPECT_TRUE(encodePicture(*wide).empty()) << "16-bit grey is not encoded";
}

TEST(WritePicture, WritesTheStreamOrSaysWhichPathFailed) {
  TempDir tmp;
  const std::vector<unsigned char> stream = {'P', 'N', 'G', 0, 1};
  const std::string path = tmp.file("00000.png");
  platform::PictureDirectory directory;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(prepareDirectory((tmp.path() + "/").c_str(), directory), 0);
  EXPECT_EQ(writePicture(directory, path.c_str(), stream), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(test::readFile(path), std::string("PNG\0\1", 5));

  const std::string blocked = tmp.makeDir("00001.png");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(writePicture(directory, blocked.c_str(), stream), EISDIR);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            blocked + ": 出力ファイルの書き込みに失敗しました。\n");
  EXPECT_TRUE(platform::pathIsDirectory(blocked.c_str())) << "the directory is left as it was";
}

}  // namespace
}  // namespace brimlet::render

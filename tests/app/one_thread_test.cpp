// Whole collections converted on one thread, with the run's own observer: the pictures'
// names, the directory, pictures that cannot be drawn or named, and that every file decodes to
// its capture. Then the events the observer is handed, in input order.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/pipeline.h"
#include "app/run_observer.h"
#include "image/output_form.h"
#include "platform/files.h"
#include "render/export.h"
#include "render/layout.h"
#include "render/picture_names.h"
#include "support/mona_metrics.h"
#include "support/notation.h"
#include "support/png_reader.h"
#include "support/reference_png.h"
#include "support/temp_dir.h"

namespace brimlet::app {
namespace {

using test::TempDir;

// A collection whose entries view the given texts (kept alive by the object, which outlives
// the conversions handed it).
class Collection {
 public:
  // Copies the texts, then points each entry at the copy in `texts_`, so the caller's vector may
  // go away at once. Short strings keep their characters inside the string object itself, so
  // `texts_` must not grow or change once the entries are set.
  explicit Collection(const std::vector<std::u16string>& texts) : texts_(texts) {
    record_.entries = std::make_unique<collection::ArtEntry[]>(texts_.size());
    record_.entryCount = texts_.size();
    for (std::size_t i = 0; i < texts_.size(); ++i)
      record_.entries[i] = {nullptr, texts_[i].data(), 0, texts_[i].size()};
  }
  const collection::ArtCollection& get() const { return record_; }
  // The record as the pipeline holds it, owned by this object.
  std::shared_ptr<const collection::ArtCollection> shared() const {
    // The aliasing constructor with an empty owner gives a pointer without a reference count:
    // nothing is deleted when the last holder lets go, and nothing keeps the record alive. A
    // temporary Collection passed to `run` lasts until that call returns, by which time the
    // pipeline is finished and destroyed.
    return std::shared_ptr<const collection::ArtCollection>(std::shared_ptr<void>(), &record_);
  }

 private:
  std::vector<std::u16string> texts_;
  collection::ArtCollection record_;
};

class OneThread : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics_ = test::monaMetrics();
    ASSERT_TRUE(metrics_->font);
  }
  // Converts the collection into directory/ on one thread with the run's own observer and
  // returns what was printed on standard output.
  std::string run(const Collection& collection, const std::string& directory,
                  const render::GlyphMetrics* metrics = nullptr) {
    ::testing::internal::CaptureStdout();
    {
      Reporter reporter;
      Pipeline pipeline(metrics != nullptr ? *metrics : *metrics_, image::OutputForm{}, reporter, 1,
                        memoryBudget());
      pipeline.convertCollection(collection.shared(), directory + "/");
      pipeline.finish();
    }
    return ::testing::internal::GetCapturedStdout();
  }

  TempDir tmp_;
  std::unique_ptr<render::GlyphMetrics> metrics_;
};

TEST_F(OneThread, NamesPicturesByPositionAndSkipsEmptyCanvases) {
  // The last entry has two lines, so its picture is as wide as the wider of "B" and "CD" and 2 ×
  // 16 = 32 pixels high. The skipped entries still use up their positions, which is why it is
  // 00003.png and not 00001.png.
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
  // Colour type 2 is plain RGB: no palette and no alpha channel.
  EXPECT_EQ(png.colorType, 2);
  EXPECT_EQ(png.bitDepth, 8);
}

TEST_F(OneThread, PositionsBeyondFiveDigits) {
  // All texts but the last stay empty and give no file, so the one name left shows the position
  // 123457 - 1 = 123456 in full: five digits are a minimum width, not a limit.
  std::vector<std::u16string> texts(123457);
  texts.back().push_back(u'x');
  std::string dir = tmp_.file("many");
  run(Collection(texts), dir);
  EXPECT_EQ(test::namesIn(dir), std::vector<std::string>{"123456.png"});
}

TEST_F(OneThread, NoEntriesStillMakesTheDirectory) {
  std::string dir = tmp_.file("empty");
  EXPECT_EQ(run(Collection({}), dir), "");
  EXPECT_TRUE(platform::pathIsDirectory(dir.c_str()));
  EXPECT_TRUE(test::namesIn(dir).empty());
}

TEST_F(OneThread, ExistingDirectoryIsUsedAndPicturesReplaced) {
  std::string dir = tmp_.makeDir("kept");
  tmp_.write("kept/notes.txt", "mine");
  tmp_.write("kept/00000.png", "old picture");
  // Lies beyond the single entry converted below, so it must survive: a run replaces the names it
  // writes and clears nothing else.
  tmp_.write("kept/00007.png", "old picture");
  run(Collection({u"new"}), dir);
  EXPECT_EQ(test::namesIn(dir), (std::vector<std::string>{"00000.png", "00007.png", "notes.txt"}));
  EXPECT_TRUE(test::decodePngFile(dir + "/00000.png").decoded);
  EXPECT_EQ(test::readFile(dir + "/00007.png"), "old picture");
  EXPECT_EQ(test::readFile(dir + "/notes.txt"), "mine");
}

TEST_F(OneThread, DirectoryThatCannotBeMade) {
  const std::string message = std::string(render::kDirectoryFailedMessage) + "\n";
  EXPECT_EQ(message, "出力先ディレクトリの作成に失敗しました。\n");
  std::string blocker = tmp_.write("blocker", "a file where the directory should be");
  EXPECT_EQ(run(Collection({u"A"}), blocker), message);
  EXPECT_EQ(test::readFile(blocker), "a file where the directory should be");

  // Two levels are missing. Only the last part of the path would be made, so this fails with the
  // same message as the blocked name.
  std::string orphan = tmp_.file("missing/parent");
  EXPECT_EQ(run(Collection({u"A"}), orphan), message);
  EXPECT_FALSE(platform::pathExists(tmp_.file("missing").c_str())) << "no parent is made";
}

TEST_F(OneThread, PicturesTooLargeToEncodeWriteNothing) {
  auto huge = std::make_unique<render::GlyphMetrics>();
  huge->lineHeight = 16;
  huge->advance[u'W'] = 600000;  // two of them: wider than libpng takes
  huge->advance[u'H'] = 40000;   // 40000 × 40000 × 3 bytes: beyond a buffer's limit
  huge->advance[u'x'] = 1;
  std::u16string tall(62501, u'\n');  // 62502 lines of 16 pixels: taller than libpng takes
  // Gives the text a width of one pixel. With newlines alone it would have no width and be passed
  // over as empty, and the height limit would go untested.
  tall[0] = u'x';
  std::u16string square = u"H";
  // 2499 newlines after the "H" make 2500 lines, 2500 × 16 = 40000 pixels high. Each side is
  // within libpng's limit of a million, but 40000 × 40000 × 3 is 4.8 billion bytes, more than 32
  // bits can count.
  for (int i = 0; i < 2499; ++i)
    square += u"\n";
  std::string dir = tmp_.file("huge");
  EXPECT_EQ(run(Collection({u"WW", tall, square, u"x"}), dir, huge.get()), "");
  // Only the last one, a 1 × 16 picture, is drawn (without a font: all background).
  EXPECT_EQ(test::namesIn(dir), std::vector<std::string>{"00003.png"});
}

TEST_F(OneThread, PathsThatDoNotFitAreSkipped) {
  // A directory whose picture paths need more room than the system's limit on a path gives.
  const std::size_t length = render::kPicturePathRoom - 8;
  std::string dir = tmp_.path();
  while (dir.size() < length)
    dir += "/" + std::string(std::min<std::size_t>(length - dir.size(), 200), 'd');
  std::filesystem::create_directories(dir);
  ASSERT_GT(dir.size() + std::string("//00000.png").size(), render::kPicturePathRoom - 1);
  run(Collection({u"A"}), dir);
  EXPECT_TRUE(test::namesIn(dir).empty());
}

// A generated collection of a few hundred pictures in the real font: every file decodes, with
// libpng, to exactly the pixels of that entry's capture, whatever the encoder does to choose its
// filters.
TEST_F(OneThread, EveryPictureDecodesToItsCapture) {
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

  render::GlyphCache glyphs(*metrics_);
  int compared = 0;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    SCOPED_TRACE(n);
    const collection::ArtEntry& entry = pictures.get().entries[n];
    const render::CanvasSize size = render::measureEntry(glyphs, entry);
    std::optional<platform::Canvas> canvas = platform::Canvas::create(size.width, size.height);
    ASSERT_TRUE(canvas);
    render::drawEntry(*canvas, glyphs, entry, size.width, size.height);
    image::ColorBufferPtr capture = render::captureCanvas(*canvas, size.width, size.height);
    ASSERT_TRUE(capture);
    char name[32];
    std::snprintf(name, sizeof name, "/%05zu.png", n);
    const test::DecodedPng png = test::decodePngFile(dir + name);
    ASSERT_TRUE(png.decoded) << name << ": " << png.error;
    const std::optional<test::RgbaBytes> drawn = test::rgbaOf(*capture);
    ASSERT_TRUE(drawn);
    test::RgbaPicture expected(drawn->width, drawn->height);
    expected.rgba = drawn->rgba;
    EXPECT_TRUE(test::samePicture(expected, png.picture)) << name;
    ++compared;
  }
  EXPECT_EQ(compared, 300);
}

// Every event as one line: what a run on one thread tells its observer.
class Recorder : public RunObserver {
 public:
  void fileStarted(const FileStarted& event) override {
    lines.push_back("start " + std::string(event.input) + " " + std::to_string(event.number) + "/" +
                    std::to_string(event.count) + " " + std::string(event.directory));
  }
  void inputLeftOut(const InputLeftOut& event) override {
    lines.push_back("left out " + std::string(event.input) + " why " +
                    std::to_string(static_cast<int>(event.why)) + " error " +
                    std::to_string(event.error));
  }
  void entryDone(const EntryDone& event) override {
    const render::Picture& picture = *event.picture;
    lines.push_back(
        std::to_string(picture.position) + "/" + std::to_string(event.entryCount) + " " +
        picture.path + " " + std::to_string(picture.size.width) + "x" +
        std::to_string(picture.size.height) + " outcome " +
        std::to_string(static_cast<int>(picture.outcome)) +
        (picture.outcome == render::Outcome::Written && picture.fileBytes > 0 ? " bytes" : ""));
  }
  std::vector<std::string> lines;
};

TEST_F(OneThread, TheObserverHearsEveryFileEntryAndInputInOrder) {
  ASSERT_EQ(metrics_->advance[u'A'], 10);
  const struct { std::uint32_t threads; } rows[] = {{1}, {4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.threads << " threads");
    TempDir dir;
    dir.write("set.txt", "A\r\n[SPLIT]\r\n\r\n\r\n[SPLIT]\r\nAA");
    dir.write("blocked.txt", "A");
    dir.makeDir("out");
    dir.write("out/blocked_txt", "a file where the directory should be");
    dir.makeDir("out/set_txt");
    dir.makeDir("out/set_txt/00002.png");
    Recorder recorder;
    const std::string out = dir.file("out") + "/";
    {
      Pipeline pipeline(*metrics_, image::OutputForm{}, recorder, row.threads, memoryBudget());
      pipeline.convertFile({dir.file("missing.txt"), 1, 4, out + "missing_txt/"});
      pipeline.convertFile({dir.file("set.txt"), 2, 4, out + "set_txt/"});
      pipeline.leaveOut("long.txt", InputLeftOut::Why::DirectoryPathTooLong);
      pipeline.convertFile({dir.file("blocked.txt"), 4, 4, out + "blocked_txt/"});
      pipeline.finish();
    }
    const std::string set = out + "set_txt/";
    const std::vector<std::string> expected = {
        "start " + dir.file("missing.txt") + " 1/4 " + out + "missing_txt/",
        "left out " + dir.file("missing.txt") + " why 1 error 0",
        "start " + dir.file("set.txt") + " 2/4 " + set,
        "0/3 " + set + "/00000.png 10x16 outcome 0 bytes",
        "1/3 " + set + "/00001.png 0x32 outcome 1",
        "2/3 " + set + "/00002.png 20x16 outcome 6",
        "left out long.txt why 0 error 0",
        "start " + dir.file("blocked.txt") + " 4/4 " + out + "blocked_txt/",
        "left out " + dir.file("blocked.txt") + " why 2 error " + std::to_string(ENOTDIR),
    };
    EXPECT_EQ(recorder.lines, expected);
  }
}

}  // namespace
}  // namespace brimlet::app

// The pipeline in process, with the real font and real files: whatever the number of threads
// and however little memory it may hold, it writes the files and prints the lines of a run on
// one thread, and it starts threads only when there is more than one picture.
#include "app/pipeline.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/run_observer.h"
#include "image/output_form.h"
#include "platform/fallback.h"
#include "platform/font.h"
#include "platform/processors.h"
#include "support/mona_metrics.h"
#include "support/notation.h"
#include "support/process.h"
#include "support/reference_font.h"
#include "support/temp_dir.h"

namespace brimlet::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kDirectoryMessage = "出力先ディレクトリの作成に失敗しました。\n";
const std::string kWriteMessage = ": 出力ファイルの書き込みに失敗しました。\n";

// A [SPLIT] collection of `count` pictures of one to five lines each.
std::string splitCollection(int count, int seed) {
  std::string text;
  for (int n = 0; n < count; ++n) {
    if (n > 0) text += "[SPLIT]\r\n";
    for (int line = 0; line <= (n * seed) % 5; ++line)
      text +=
          std::string(1 + (n * 13 + line * seed) % 40, static_cast<char>('!' + (n + line) % 90)) +
          "\r\n";
  }
  return text;
}

// Each conversion runs in a directory of its own, relative paths as the driver gives them.
class PipelineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics_ = test::monaMetrics();
    ASSERT_TRUE(metrics_->font);
    ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous_), 0); }

  // The inputs: collections, one of them twice, one whose directory is blocked by a file, one
  // with a picture name taken by a directory, and two of the same name in different folders
  // (large pictures, then small ones of the same numbers, which the second must leave). Returns
  // the input names in order.
  static std::vector<std::string> prepare(const TempDir& dir) {
    dir.write("big.txt", splitCollection(150, 3));
    std::string large;
    for (int n = 0; n < 12; ++n)
      large +=
          (n > 0 ? "[SPLIT]\r\n" : "") + std::string(250, '#') + "\r\n" + std::string(120, '\n');
    dir.write("twice.txt", large);
    dir.makeDir("again");
    dir.write("again/twice.txt", splitCollection(12, 1));
    dir.write("taken.txt", splitCollection(30, 5));
    dir.write("blocked.txt", splitCollection(4, 2));
    dir.write("small.txt", splitCollection(9, 4));
    dir.makeDir("out");
    dir.write("out/blocked_txt", "a file where the directory should be");
    dir.makeDir("out/taken_txt");
    dir.makeDir("out/taken_txt/00029.png");
    return {"big.txt",   "taken.txt",       "blocked.txt", "small.txt",
            "twice.txt", "again/twice.txt", "small.txt"};
  }

  struct Result {
    std::string output;
    std::map<std::string, std::string> files;
  };
  Result convert(std::uint32_t threads, std::uint64_t budget) {
    TempDir dir;
    const std::vector<std::string> inputs = prepare(dir);
    EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    ::testing::internal::CaptureStdout();
    {
      Reporter reporter;
      Pipeline pipeline(*metrics_, image::OutputForm{}, reporter, threads, budget);
      for (const std::string& input : inputs) {
        const std::string name = fs::path(input).stem().string();
        pipeline.convertFile({input, 1, inputs.size(), "out/" + name + "_txt/"});
      }
      pipeline.finish();
    }
    Result result;
    result.output = ::testing::internal::GetCapturedStdout();
    result.files = test::everythingUnder(dir.file("out"));
    EXPECT_EQ(::chdir(previous_), 0);
    return result;
  }

  std::unique_ptr<render::GlyphMetrics> metrics_;
  char previous_[PATH_MAX];
};

TEST_F(PipelineRun, AnyThreadsAndBudgetGiveTheFilesAndLinesOfOneThread) {
  const Result one = convert(1, memoryBudget());
  // The lines of the failures, in input order: the taken name (the last picture of its file,
  // still in flight when the next file starts) comes before the blocked directory.
  EXPECT_EQ(one.output, "out/taken_txt//00029.png" + kWriteMessage + kDirectoryMessage);
  EXPECT_EQ(one.files.count("big_txt/00149.png"), 1u);
  EXPECT_EQ(one.files.count("big_txt/00150.png"), 0u);
  EXPECT_EQ(one.files.at("taken_txt/00029.png"), "/");
  EXPECT_EQ(one.files.at("blocked_txt"), "a file where the directory should be");
  EXPECT_GT(one.files.size(), 150u);

  struct Row {
    std::uint32_t threads;
    std::uint64_t budget;
  } rows[] = {{2, memoryBudget()}, {8, memoryBudget()}, {8, 1}, {3, 200000}, {1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.threads << " threads, budget " << row.budget);
    const Result result = convert(row.threads, row.budget);
    EXPECT_EQ(result.output, one.output);
    EXPECT_TRUE(result.files == one.files) << "the files differ";
  }
}

// One picture alone starts no thread; a second one starts them, and finish() joins them.
TEST_F(PipelineRun, ThreadsStartOnlyForASecondPicture) {
  TempDir dir;
  dir.write("one.txt", "only picture\r\n");
  dir.write("two.txt", "first\r\n[SPLIT]\r\nsecond\r\n");
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // A thread started and joined first, so that a sanitizer's helper thread, which starts with
  // the first thread of the process, is counted in `before`.
  std::thread([] {}).join();
  const std::size_t before = test::threadsOfThisProcess();
  {
    Reporter reporter;
    Pipeline pipeline(*metrics_, image::OutputForm{}, reporter, 8, memoryBudget());
    pipeline.convertFile({"one.txt", 1, 1, "one_txt/"});
    EXPECT_EQ(test::threadsOfThisProcess(), before);
    pipeline.finish();
    EXPECT_EQ(test::threadsOfThisProcess(), before);
  }
  EXPECT_EQ(test::namesIn(dir.file("one_txt")), std::vector<std::string>{"00000.png"});
  {
    Reporter reporter;
    Pipeline pipeline(*metrics_, image::OutputForm{}, reporter, 8, memoryBudget());
    pipeline.convertFile({"two.txt", 1, 1, "two_txt/"});
    EXPECT_EQ(test::threadsOfThisProcess(), before + 8);
    pipeline.finish();
    EXPECT_EQ(test::threadsOfThisProcess(), before);
  }
  EXPECT_EQ(test::namesIn(dir.file("two_txt")),
            (std::vector<std::string>{"00000.png", "00001.png"}));
}

// Characters the drawing font lacks are drawn from fallback fonts, which each drawing thread
// opens and chooses for itself: on eight threads the files are those of one thread.
TEST_F(PipelineRun, FallbackCharactersDrawTheSameOnOneAndEightThreads) {
  std::unique_ptr<platform::Font> font = platform::openFontFile(test::kMonaPath, 0, 0);
  ASSERT_TRUE(font);
  font->attachFallbackFonts();
  auto metrics = std::make_unique<render::GlyphMetrics>();
  ASSERT_TRUE(render::adoptFont(*metrics, std::move(font)));

  // Letters of many scripts and symbols; the test needs several that Mona lacks and a fallback
  // font has, so that the pictures show them.
  const std::vector<std::string> characters = {"한", "글", "ก", "अ", "⠿", "☃", "♞",  "ℵ", "Ж",
                                               "ω",  "ḁ",  "ꙮ", "∰", "ᚠ", "ሀ", "あ", "A"};
  test::ReferenceFace mona(test::kMonaPath, 16);
  platform::FallbackFonts fallback(*platform::openFontFile(test::kMonaPath, 0, 0));
  int fromFallback = 0;
  for (const std::string& character : characters) {
    const std::u16string unit = test::utf16(character);
    ASSERT_EQ(unit.size(), 1u);
    if (mona.glyphIndex(unit[0]) == 0 && fallback.glyphFor(unit[0]).font != nullptr) ++fromFallback;
  }
  ASSERT_GE(fromFallback, 5) << "too few characters come from fallback fonts";

  std::string text;
  for (int n = 0; n < 60; ++n) {
    if (n > 0) text += "[SPLIT]\n";
    for (int line = 0; line <= n % 4; ++line) {
      for (std::size_t k = 0; k < 12; ++k)
        text += characters[(n * 7 + line * 3 + k * 5) % characters.size()];
      text += "\n";
    }
  }
  const auto convert = [&](std::uint32_t threads) {
    TempDir dir;
    dir.write("mixed.txt", text);
    EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    ::testing::internal::CaptureStdout();
    {
      Reporter reporter;
      Pipeline pipeline(*metrics, image::OutputForm{}, reporter, threads, memoryBudget());
      pipeline.convertFile({"mixed.txt", 1, 1, "mixed_txt/"});
      pipeline.finish();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    std::map<std::string, std::string> files = test::everythingUnder(dir.file("mixed_txt"));
    EXPECT_EQ(::chdir(previous_), 0);
    return files;
  };
  const std::map<std::string, std::string> one = convert(1);
  EXPECT_EQ(one.size(), 60u);
  EXPECT_TRUE(convert(8) == one) << "eight threads draw other pictures";
}

TEST(MemoryBudget, AQuarterOfTheMemoryWithinLimits) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  struct Row {
    const char* what;
    std::uint64_t physical;
    std::optional<std::uint64_t> room;
    std::uint64_t budget;
  } rows[] = {
      {"a quarter of 1 GiB", 1024 * MiB, std::nullopt, 256 * MiB},
      {"a quarter of 3 GiB", 3072 * MiB, std::nullopt, 768 * MiB},
      {"at least 64 MiB", 100 * MiB, std::nullopt, 64 * MiB},
      {"at most 2 GiB", 64 * 1024 * MiB, std::nullopt, 2048 * MiB},
      {"a quarter of the room a limit leaves", 1024 * MiB, 400 * MiB, 100 * MiB},
      {"less room than the least", 1024 * MiB, 40 * MiB, 10 * MiB},
      {"more room than memory", 1024 * MiB, 8192 * MiB, 256 * MiB},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(memoryBudgetFor(row.physical, row.room), row.budget);
  }
  // This process's budget is the rule for this machine (whose room, under a limit, changes with
  // every mapping).
  if (!platform::addressSpaceRoom()) {
    EXPECT_EQ(memoryBudget(), memoryBudgetFor(platform::physicalMemoryBytes(), std::nullopt));
  }
}

TEST(MemoryBudget, AQuarterOfWhatAnAddressSpaceLimitLeaves) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized process cannot run under an address space limit";
#endif
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 100 MiB more than the process maps now: the budget is a quarter of that, at most.
    const rlim_t room = rlim_t{100} << 20;
    if (!test::limitAddressSpaceTo(room)) ::_exit(91);
    const std::uint64_t budget = memoryBudget();
    ::_exit(budget <= room / 4 && budget >= room / 5 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the budget is about a quarter of the room left";
}

TEST(MemoryBudget, ThreadsAsManyAsASixteenthOfWhatAnAddressSpaceLimitLeavesHolds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized process cannot run under an address space limit";
#endif
  EXPECT_EQ(threadsWithinLimit(1024), 1024u) << "without a limit, as many as asked";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 100 MiB more than the process maps now: a sixteenth of it holds three workers.
    const rlim_t room = rlim_t{100} << 20;
    if (!test::limitAddressSpaceTo(room)) ::_exit(91);
    const std::uint64_t most = room / 16 / workerAddressSpace();
    if (most != 3) ::_exit(92);
    if (threadsWithinLimit(1024) != most) ::_exit(1);
    if (threadsWithinLimit(2) != 2) ::_exit(2);
    // Less than one worker's room: one all the same.
    if (!test::limitAddressSpaceTo(rlim_t{1} << 20)) ::_exit(93);
    ::_exit(threadsWithinLimit(64) == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: not a sixteenth of the room, 2: more than asked, 3: none, 9x: no limit set";
}

}  // namespace
}  // namespace brimlet::app

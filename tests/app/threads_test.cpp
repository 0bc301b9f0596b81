// The real binary with -j 1, 2 and 8 on the same inputs: the sample collections, a generated
// collection of hundreds of pictures given twice, and failures mixed in (an output directory
// blocked by a file, a picture name taken by a directory, an input and a picture name that are
// links to /dev/full). Every run writes the same files with the same bytes and prints the same
// lines on standard output and standard error in the same order, with the same status.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A [SPLIT] collection in code page 932 (ASCII only) of `count` pictures of up to six lines.
std::string generatedCollection(int count) {
  std::string text;
  for (int n = 0; n < count; ++n) {
    if (n > 0) text += "[SPLIT]\r\n";
    for (int line = 0; line <= n % 6; ++line)
      text += std::string(1 + (n * 7 + line * 11) % 60, static_cast<char>('#' + (n + line) % 80)) +
              " |\r\n";
  }
  return text;
}

std::vector<std::string> sampleCollections() {
  std::vector<std::string> inputs;
  for (const auto& item : fs::directory_iterator(BRIMLET_EXAMPLES))
    if (item.path().extension() == ".txt") inputs.push_back(item.path().string());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

struct Outcome {
  int status = -1;
  std::string output;
  std::map<std::string, std::string> files;
};

// One run in a fresh directory set up the same way every time.
Outcome convert(const std::string& threads) {
  TempDir dir;
  dir.write("many.txt", generatedCollection(400));
  dir.write("taken.txt", generatedCollection(40));
  dir.write("blocked.txt", generatedCollection(3));
  dir.write("after.txt", generatedCollection(12));
  EXPECT_EQ(::symlink("/dev/full", dir.file("full.txt").c_str()), 0);
  dir.makeDir("out");
  dir.write("out/blocked_txt", "a file where the directory should be");
  dir.makeDir("out/taken_txt");
  dir.makeDir("out/taken_txt/00039.png");  // the last picture of its file
  dir.makeDir("out/many_txt");
  EXPECT_EQ(::symlink("/dev/full", dir.file("out/many_txt/00007.png").c_str()), 0);

  std::vector<std::string> arguments = {"-j", threads, "-o", "out"};
  for (const std::string& input : sampleCollections())
    arguments.push_back(input);
  for (const char* input :
       {"many.txt", "taken.txt", "blocked.txt", "full.txt", "after.txt", "many.txt"})
    arguments.push_back(input);
  const test::Ending ending =
      test::runBrimlet(dir.path(), arguments, test::Capture::OutputAndErrors);
  EXPECT_TRUE(ending.exited);
  return {ending.status, ending.output, test::everythingUnder(dir.file("out"))};
}

TEST(Threads, EveryCountWritesAndPrintsWhatOneThreadDoes) {
  const Outcome one = convert("1");
  EXPECT_EQ(one.status, 1);  // pictures and inputs were lost
  // Standard output and standard error on one pipe, in the order they were written.
  EXPECT_EQ(one.output,
            "out/taken_txt//00039.png: 出力ファイルの書き込みに失敗しました。\n"
            "brimlet: out/taken_txt//00039.png: cannot write: Is a directory\n"
            "出力先ディレクトリの作成に失敗しました。\n"
            "brimlet: out/blocked_txt/: cannot create the directory: Not a directory\n"
            "brimlet: full.txt: not a text file (a device); skipped\n");
  EXPECT_EQ(one.files.count("many_txt/00399.png"), 1u);
  EXPECT_EQ(one.files.count("after_txt/00011.png"), 1u);
  EXPECT_EQ(one.files.count("full_txt"), 0u) << "an input that reads as empty makes nothing";
  EXPECT_EQ(one.files.at("many_txt/00007.png").substr(1, 3), "PNG") << "the link is replaced";
  for (const char* threads : {"2", "8"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    const Outcome run = convert(threads);
    EXPECT_EQ(run.status, 1);  // pictures and inputs were lost
    EXPECT_EQ(run.output, one.output);
    EXPECT_TRUE(run.files == one.files) << "the files differ";
  }
}

}  // namespace
}  // namespace brimlet

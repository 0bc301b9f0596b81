// The real binary under an address space limit (ulimit -v): whatever the number of threads
// asked for, the run ends as it should, with no allocation ending it, and writes exactly the
// pictures a run on one thread writes, also when its pictures take most of what the limit
// leaves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using Names = std::vector<std::string>;
using test::Ending;
using test::Process;
using test::TempDir;

// A run of the binary in `directory` under the limit (KiB), its standard error with its output.
Ending runLimited(const std::string& directory, const std::string& kibibytes,
                  const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"sh", "-c",
                                   "ulimit -v " + kibibytes + " && exec \"$0\" \"$@\" 2>&1",
                                   test::binaryUnderTest()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return Process(directory, argv).finish();
}

// count pictures of one line of 1 to 7 letters each, in [SPLIT] layout.
std::string smallPictures(int count) {
  std::string text;
  for (int k = 0; k < count; ++k)
    text += (k == 0 ? "" : "\r\n[SPLIT]\r\n") + std::string(1 + k % 7, 'A' + k % 26);
  return text;
}

class MemoryLimits : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized binary needs far more address space than the limits leave";
#endif
  }
  TempDir tmp_;
};

TEST_F(MemoryLimits, AnyThreadCountEndsTheRunAsItShould) {
  // Threads of 8 MiB stacks each would take more than these limits leave (1024 of them 8 GiB,
  // 64 of them 512 MiB), and the run's own bookkeeping would find no memory.
  constexpr int kPictures = 2000;
  tmp_.write("many.txt", smallPictures(kPictures));
  struct Row {
    const char* kibibytes;
    const char* threads;
  };
  for (const Row& row : {Row{"4000000", "1024"}, Row{"450000", "64"}, Row{"400000", "64"}}) {
    SCOPED_TRACE(std::string("-j ") + row.threads + " under " + row.kibibytes + " KiB");
    const std::string out = std::string("out-") + row.threads + "-" + row.kibibytes;
    tmp_.makeDir(out);
    const Ending ending =
        runLimited(tmp_.path(), row.kibibytes, {"-j", row.threads, "-o", out, "many.txt"});
    EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal << ": "
                               << ending.output.substr(0, 300);
    EXPECT_EQ(ending.status, 0);
    EXPECT_TRUE(ending.output.empty()) << ending.output.substr(0, 300);
    EXPECT_EQ(test::namesIn(tmp_.file(out + "/many_txt")).size(),
              static_cast<std::size_t>(kPictures));
  }
}

TEST_F(MemoryLimits, PicturesThatTakeMostOfTheRoomAreTheSameOnAnyThreadCount) {
  // Fifteen pictures of N lines of N "＠" (from 175 × 175 characters, 2,800 × 2,800 pixels,
  // 24 MB of pixels and as much again for the stream it is encoded into, up to 350 × 350), and
  // one of 1,000 lines of 2,000 "W" that no run under this limit can draw. One thread writes
  // every picture but that one; so must sixteen, whose stacks, glyph caches and pictures in
  // flight must not take what one picture drawn alone needs.
  std::string text;
  for (int n : {25, 100, 200, 300, 350, 50, 325, 150, 350, 10, 275, 340, 225, 250, 310}) {
    std::string line;
    for (int k = 0; k < n; ++k)
      line += "＠";
    for (int k = 0; k < n; ++k)
      text += line + "\n";
    text += "[SPLIT]\n";
  }
  for (int k = 0; k < 1000; ++k)
    text += std::string(2000, 'W') + "\n";
  tmp_.write("big.txt", text);
  const auto run = [&](const std::string& threads) {
    const std::string out = "out" + threads;
    tmp_.makeDir(out);
    const Ending ending = runLimited(tmp_.path(), "250000", {"-j", threads, "-o", out, "big.txt"});
    EXPECT_TRUE(ending.exited) << threads << " threads: ended by signal " << ending.signal;
    EXPECT_EQ(ending.status, 1) << threads << " threads";  // the last picture is lost
    // The lines name the directory: the same for every run but for its root.
    std::string lines = ending.output;
    for (std::size_t at; (at = lines.find(out + "/")) != std::string::npos;)
      lines.replace(at, out.size(), "out");
    return lines;
  };
  const std::string one = run("1");
  EXPECT_EQ(one, "brimlet: out/big_txt//00015.png: picture 15 left out: not enough memory\n");
  const Names written = test::namesIn(tmp_.file("out1/big_txt"));
  EXPECT_EQ(written.size(), 15u);
  EXPECT_EQ(run("16"), one);
  EXPECT_EQ(test::namesIn(tmp_.file("out16/big_txt")), written);
  for (const std::string& name : written)
    EXPECT_TRUE(test::readFile(tmp_.file("out1/big_txt/" + name)) ==
                test::readFile(tmp_.file("out16/big_txt/" + name)))
        << name;
}

}  // namespace
}  // namespace brimlet

/*
 * Checks how the driver turns options and input names into output directories, how it settles the
 * thread count, and what a whole batch run prints and writes. The path and thread tests compare
 * plain results and touch no files. The batch test runs real conversions in a temporary directory,
 * with the diagnostics stream replaced by a pipe and the clock by a counter, so that the progress
 * text can be compared byte for byte. It changes process-wide state, namely the working directory
 * and the diagnostics setup, and puts both back before its final comparisons.
 */
#include "app/driver.h"

#include <climits>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/diagnostics.h"
#include "platform/processors.h"
#include "support/temp_dir.h"

namespace brimlet::app {
namespace {

// Null leaves the options as constructed, while an empty string still counts as a given root.
ConvertOptions withRoot(const char* root) {
  ConvertOptions options;
  if (root != nullptr) {
    options.outputDirGiven = true;
    options.outputDir = root;
  }
  return options;
}

// Only the part after the last '/' is kept, and each dot in it becomes '_'; a backslash is an
// ordinary character. The joining slash is added even after a root that ends in one, so "out/"
// gives "out//a_txt/".
TEST(OutputDirectoryPath, RootSlashNameSlash) {
  struct Row {
    const char* root;  // null: no "-o" accepted
    const char* input;
    const char* expected;
  } rows[] = {
      {nullptr, "a.txt", ".//a_txt/"},
      {nullptr, "art/set.part2.txt", ".//set_part2_txt/"},
      {nullptr, "C:\\art\\set.part2.txt", ".//C:\\art\\set_part2_txt/"},
      {"out", "a.txt", "out/a_txt/"},
      {"out/", "sub/a.txt", "out//a_txt/"},
      {"out", "README", "out/README/"},
      {"out", ".hidden", "out/_hidden/"},
      {"out", "a.b..c.", "out/a_b__c_/"},
      {"out", "/abs/絵 集.txt", "out/絵 集_txt/"},
      {"", "a.txt", "/a_txt/"},  // an empty root is never accepted by the parser
  };
  for (const Row& row : rows) {
    std::optional<std::string> path = outputDirectoryPath(withRoot(row.root), row.input);
    ASSERT_TRUE(path) << row.input;
    EXPECT_EQ(*path, row.expected) << row.input;
  }
}

TEST(OutputDirectoryPath, AtMost4095BytesAndANameOfAtMost255) {
  // root + "/" + "a_txt" + "/" is 7 bytes more than the root.
  std::string fits(4095 - 7, 'r');
  std::optional<std::string> path = outputDirectoryPath(withRoot(fits.c_str()), "a.txt");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->size(), 4095u);

  render::PathLimit passed = render::PathLimit::None;
  std::string tooLong(4096 - 7, 'r');
  EXPECT_FALSE(outputDirectoryPath(withRoot(tooLong.c_str()), "a.txt", "", &passed));
  EXPECT_EQ(passed, render::PathLimit::Path);
  std::string longName(256, 'n');
  EXPECT_FALSE(outputDirectoryPath(ConvertOptions{}, longName.c_str(), "", &passed));
  EXPECT_EQ(passed, render::PathLimit::Name);
  // Dropping one of the 256 characters leaves 255, the longest name accepted. As passed still
  // holds Name from the call before, this also shows that success resets it to None.
  EXPECT_TRUE(outputDirectoryPath(ConvertOptions{}, longName.substr(1).c_str(), "", &passed));
  EXPECT_EQ(passed, render::PathLimit::None);
}

TEST(ThreadCount, TheValueOfJOrAsManyAsMayRun) {
  const std::uint32_t usable = platform::usableProcessorCount();
  struct Row {
    std::int32_t value;
    std::uint32_t expected;
  } rows[] = {
      {0, usable},         {-1, usable},        {INT32_MIN, usable},     {1, 1}, {2, 2}, {64, 64},
      {1024, kMaxThreads}, {1025, kMaxThreads}, {INT32_MAX, kMaxThreads}};
  // Zero and negative values fall back to the usable count, and large ones are capped, so 1025
  // gives kMaxThreads.
  for (const Row& row : rows) {
    ConvertOptions options;
    options.threadCount = row.value;
    EXPECT_EQ(threadCount(options), row.expected) << "-j " << row.value;
  }
}

// A clock a second later at every look.
std::uint64_t seconds = 0;
std::uint64_t aSecondPerLook() {
  return (++seconds) * 1000;
}

TEST(RunBatch, DrawsTheProgressLineForEveryFileAndPictureAndErasesItAtTheEnd) {
  test::TempDir tmp;
  tmp.write("a.txt", "1\r\n[SPLIT]\r\n2\r\n[SPLIT]\r\n3");
  tmp.write("b.txt", "4");
  tmp.makeDir("out");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  ConvertOptions options = withRoot("out");
  options.inputFiles = {"a.txt", "nosuch.txt", "b.txt"};

  // The line goes into a pipe here, drawn as on a terminal.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::FILE* stream = ::fdopen(ends[1], "w");
  // Restarting the counter makes the first look return 1000, whatever ran before. After three
  // pictures three more seconds have gone by, hence 1 picture/s.
  seconds = 0;
  platform::setUpDiagnostics(stream, false, true, aSecondPerLook);
  // The missing input keeps its place in the numbering, so b.txt is still file 3/3. Nothing reads
  // the pipe until the run ends, so the whole output has to fit in the pipe's buffer.
  EXPECT_EQ(runBatch(options), 1);  // nosuch.txt cannot be read
  // Diagnostics must leave the stream before it is closed, or later messages would go to a closed
  // FILE.
  platform::setUpDiagnostics(stderr, false, false);
  // This flushes the buffered text and closes the write end; without it the read loop below would
  // wait forever instead of seeing end of file.
  std::fclose(stream);
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;)
    got.append(chunk, static_cast<std::size_t>(n));
  ::close(ends[0]);
  ASSERT_EQ(::chdir(previous), 0);

  // The run starts at second 1; each picture looks at the clock once.
  EXPECT_EQ(got,
            "\ra.txt (file 1/3): 1/3 pictures, 1 pictures/s\x1b[K"
            "\ra.txt (file 1/3): 2/3 pictures, 1 pictures/s\x1b[K"
            "\ra.txt (file 1/3): 3/3 pictures, 1 pictures/s\x1b[K"
            "\r\x1b[Kbrimlet: nosuch.txt: No such file or directory; skipped\n"
            "\rb.txt (file 3/3): 1/1 pictures, 1 pictures/s\x1b[K"
            "\r\x1b[K"
            "brimlet: 2 files, 4 pictures written, 1 input left out\n");
  // Two [SPLIT] lines cut a.txt into three pictures, numbered from zero.
  EXPECT_EQ(test::namesIn(tmp.file("out/a_txt")),
            (std::vector<std::string>{"00000.png", "00001.png", "00002.png"}));
}

}  // namespace
}  // namespace brimlet::app

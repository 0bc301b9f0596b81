#include "app/driver.h"

#include <climits>

#include <gtest/gtest.h>

#include "platform/processors.h"

namespace brimlet::app {
namespace {

ConvertOptions withRoot(const char* root) {
  ConvertOptions options;
  if (root != nullptr) {
    options.outputDirGiven = true;
    options.outputDir = root;
  }
  return options;
}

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

TEST(OutputDirectoryPath, AtMost259Bytes) {
  // root + "/" + "a_txt" + "/" is 7 bytes more than the root.
  std::string fits(259 - 7, 'r');
  std::optional<std::string> path = outputDirectoryPath(withRoot(fits.c_str()), "a.txt");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->size(), 259u);

  std::string tooLong(260 - 7, 'r');
  EXPECT_FALSE(outputDirectoryPath(withRoot(tooLong.c_str()), "a.txt"));
  std::string longName(300, 'n');
  EXPECT_FALSE(outputDirectoryPath(ConvertOptions{}, longName.c_str()));
}

TEST(ThreadCount, TheValueOfJOrAsManyAsMayRun) {
  const std::uint32_t usable = platform::usableProcessorCount();
  struct Row {
    std::int32_t value;
    std::uint32_t expected;
  } rows[] = {
      {0, usable},         {-1, usable},        {INT32_MIN, usable},     {1, 1}, {2, 2}, {64, 64},
      {1024, kMaxThreads}, {1025, kMaxThreads}, {INT32_MAX, kMaxThreads}};
  for (const Row& row : rows) {
    ConvertOptions options;
    options.threadCount = row.value;
    EXPECT_EQ(threadCount(options), row.expected) << "-j " << row.value;
  }
}

}  // namespace
}  // namespace brimlet::app

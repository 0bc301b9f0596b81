#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace brimlet::platform {
namespace {

using test::TempDir;

TEST(PathClassification, FilesDirectoriesAndNothing) {
  TempDir tmp;
  std::string file = tmp.write("a.txt", "x");
  std::string dir = tmp.makeDir("d");
  std::string missing = tmp.file("missing");

  EXPECT_TRUE(pathExists(file.c_str()));
  EXPECT_FALSE(pathIsDirectory(file.c_str()));
  EXPECT_TRUE(pathExists(dir.c_str()));
  EXPECT_TRUE(pathIsDirectory(dir.c_str()));
  EXPECT_TRUE(pathIsDirectory((dir + "/").c_str()));
  EXPECT_FALSE(pathExists(missing.c_str()));
  EXPECT_FALSE(pathIsDirectory(missing.c_str()));
  EXPECT_FALSE(pathExists(""));
}

TEST(FinalPathComponent, OnlySlashSeparates) {
  struct Row {
    const char* path;
    const char* expected;
  } rows[] = {
      {"a.txt", "a.txt"},
      {"dir/a.txt", "a.txt"},
      {"/abs/dir/set.part2.txt", "set.part2.txt"},
      {"dir/", ""},
      {"C:\\art\\set.part2.txt", "C:\\art\\set.part2.txt"},  // a backslash is part of a name
      {"\x82\x5C/\x95\x5C.txt", "\x95\x5C.txt"},            // bytes above 0x7F are never split
      {"", ""},
  };
  for (const Row& row : rows) {
    const char* result = finalPathComponent(row.path);
    EXPECT_STREQ(result, row.expected) << row.path;
    // The result is a pointer into the given string.
    EXPECT_GE(result, row.path);
  }
}

TEST(MakeDirectory, OneLevelOnly) {
  TempDir tmp;
  std::string fresh = tmp.file("new") + "/";
  EXPECT_TRUE(makeDirectory(fresh.c_str()));
  EXPECT_TRUE(pathIsDirectory(fresh.c_str()));
  EXPECT_FALSE(makeDirectory(fresh.c_str())) << "exists already";
  EXPECT_FALSE(makeDirectory((tmp.file("missing") + "/child/").c_str())) << "parent missing";
  std::string file = tmp.write("plain", "x");
  EXPECT_FALSE(makeDirectory((file + "/").c_str()));
  EXPECT_FALSE(makeDirectory(file.c_str()));
}

TEST(ReadWholeFile, ContentOfRegularFiles) {
  TempDir tmp;
  const std::string bytes("\xFF\xFE" "A\0\r\0\n\0" "z", 9);
  std::optional<FileContent> content = readWholeFile(tmp.write("odd", bytes).c_str());
  ASSERT_TRUE(content);
  ASSERT_EQ(content->byteCount, bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->bytes()), content->byteCount), bytes);

  std::optional<FileContent> empty = readWholeFile(tmp.write("empty", "").c_str());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->byteCount, 0u);

  std::optional<FileContent> one = readWholeFile(tmp.write("one", "q").c_str());
  ASSERT_TRUE(one);
  ASSERT_EQ(one->byteCount, 1u);
  EXPECT_EQ(one->bytes()[0], 'q');

  EXPECT_FALSE(readWholeFile(tmp.file("missing").c_str()));
}

TEST(ReadWholeFile, ObjectsWithoutSizeReadEmptyWithoutBlocking) {
  TempDir tmp;
  std::string fifo = tmp.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever opens the FIFO: a blocking open or read would hang the test.
  std::optional<FileContent> fromFifo = readWholeFile(fifo.c_str());
  ASSERT_TRUE(fromFifo);
  EXPECT_EQ(fromFifo->byteCount, 0u);

  std::optional<FileContent> fromZero = readWholeFile("/dev/zero");
  ASSERT_TRUE(fromZero);
  EXPECT_EQ(fromZero->byteCount, 0u);
}

TEST(ReadWholeFile, RefusesFilesOfTwoGibibytes) {
  TempDir tmp;
  std::string sparse = tmp.file("sparse");
  {
    FileDescriptor fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 31), 0);  // sparse: no disk space used
  }
  EXPECT_FALSE(readWholeFile(sparse.c_str()));
}

}  // namespace
}  // namespace brimlet::platform

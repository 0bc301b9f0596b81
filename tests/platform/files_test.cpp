#include "platform/files.h"

#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
      {"\x82\x5C/\x95\x5C.txt", "\x95\x5C.txt"},             // bytes above 0x7F are never split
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
  const std::string bytes(
      "\xFF\xFE"
      "A\0\r\0\n\0"
      "z",
      9);
  std::optional<FileContent> content = readWholeFile(tmp.write("odd", bytes).c_str());
  ASSERT_TRUE(content);
  ASSERT_EQ(content->byteCount, bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->bytes()), content->byteCount),
            bytes);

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

// The bytes 0, 1, 2 ... 250, 0, 1 ... : a pattern in which a lost or doubled chunk shows.
std::string patternOf(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k)
    bytes[k] = static_cast<char>(k % 251);
  return bytes;
}

// Reads the read end of a pipe by its /proc name while a child process writes the bytes into the
// other end and exits.
std::optional<FileContent> readPipeFedByChild(const std::string& bytes, std::size_t limit) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    FileDescriptor writer(ends[1]);
    ::_exit(writeAll(writer, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
                ? 0
                : 1);
  }
  ::close(ends[1]);
  FileDescriptor reader(ends[0]);
  const std::string path = "/proc/self/fd/" + std::to_string(reader.get());
  std::optional<FileContent> content = readWholeFile(path.c_str(), limit);
  reader = FileDescriptor();  // a child still writing past the limit ends on the closed pipe
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return content;
}

TEST(ReadWholeFile, PipesAreReadToTheirEnd) {
  struct Row {
    const char* label;
    std::size_t size;
    std::size_t limit;
    bool read;
  } rows[] = {
      {"empty", 0, kMaxInputFileSize, true},
      {"one byte", 1, kMaxInputFileSize, true},
      {"more than a pipe holds at once", 300000, kMaxInputFileSize, true},
      {"one byte below the limit", 99999, 100000, true},
      {"exactly the limit", 100000, 100000, false},
      {"far past the limit", 300000, 100000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string bytes = patternOf(row.size);
    std::optional<FileContent> content = readPipeFedByChild(bytes, row.limit);
    ASSERT_EQ(content.has_value(), row.read);
    if (!content) continue;
    ASSERT_EQ(content->byteCount, bytes.size());
    EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(content->bytes()),
                                 content->byteCount) == bytes);
  }
}

TEST(ReadWholeFile, LimitAppliesToRegularFiles) {
  TempDir tmp;
  const std::string path = tmp.write("ten", patternOf(10));
  EXPECT_TRUE(readWholeFile(path.c_str(), 11));
  EXPECT_FALSE(readWholeFile(path.c_str(), 10));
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

bool writeText(const std::string& path, std::string_view text) {
  return writeFileReplacing(path.c_str(), reinterpret_cast<const unsigned char*>(text.data()),
                            text.size());
}

TEST(WriteFileReplacing, ReplacesWhateverHasTheName) {
  TempDir tmp;
  std::string dir = tmp.makeDir("pictures");
  std::string outside = tmp.write("outside.txt", "not to be touched");

  EXPECT_TRUE(writeText(dir + "/new.png", "first"));
  EXPECT_EQ(test::readFile(dir + "/new.png"), "first");
  EXPECT_TRUE(writeText(dir + "//new.png", "second")) << "a doubled separator";
  EXPECT_EQ(test::readFile(dir + "/new.png"), "second");
  EXPECT_TRUE(writeText(dir + "/empty.png", ""));
  EXPECT_EQ(test::readFile(dir + "/empty.png"), "");

  // A link is replaced by the new file; what it points at is never written.
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/link.png").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/full", (dir + "/full.png").c_str()), 0);
  EXPECT_TRUE(writeText(dir + "/link.png", "picture"));
  EXPECT_TRUE(writeText(dir + "/full.png", "picture"));
  EXPECT_EQ(test::readFile(outside), "not to be touched");
  for (const char* name : {"/link.png", "/full.png"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir + name)))
        << name;
    EXPECT_EQ(test::readFile(dir + name), "picture") << name;
  }
  EXPECT_EQ(test::namesIn(dir),
            (std::vector<std::string>{"empty.png", "full.png", "link.png", "new.png"}));
}

TEST(WriteFileReplacing, FailuresLeaveNoFileAndTheOldOneIntact) {
  TempDir tmp;
  std::string dir = tmp.makeDir("pictures");
  tmp.makeDir("pictures/taken.png");
  tmp.write("pictures/taken.png/inside", "kept");
  tmp.write("pictures/old.png", "old");

  EXPECT_FALSE(writeText(dir + "/taken.png", "new")) << "a directory has the name";
  EXPECT_EQ(test::readFile(dir + "/taken.png/inside"), "kept");
  EXPECT_FALSE(writeText(dir + "/missing/x.png", "new")) << "no such directory";
  EXPECT_FALSE(writeText(dir + "/old.png/x.png", "new")) << "a file is no directory";
  EXPECT_FALSE(writeText(dir + "/" + std::string(kTemporaryPathRoom, 'n'), "new"))
      << "a name that does not fit";
  EXPECT_FALSE(writeFileReplacing(nullptr, nullptr, 0));
  EXPECT_EQ(test::readFile(dir + "/old.png"), "old");
  EXPECT_EQ(test::namesIn(dir), (std::vector<std::string>{"old.png", "taken.png"}));
  EXPECT_EQ(test::namesIn(dir + "/taken.png"), std::vector<std::string>{"inside"});
}

TEST(WriteFileReplacing, WriteThatFailsHalfwayLeavesNoFile) {
  // A file size limit stops the write after its first bytes, as a full disk does.
  TempDir tmp;
  std::string dir = tmp.makeDir("pictures");
  tmp.write("pictures/old.png", "old");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(100000, 'x');
    const bool replaced = writeText(dir + "/old.png", big);
    const bool fresh = writeText(dir + "/fresh.png", big);
    const bool small = writeText(dir + "/small.png", "fits");
    ::_exit(!replaced && !fresh && small ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the two large writes fail, the small one succeeds";
  EXPECT_EQ(test::readFile(dir + "/old.png"), "old");
  EXPECT_EQ(test::namesIn(dir), (std::vector<std::string>{"old.png", "small.png"}));
}

TEST(WriteAll, FullDeviceRefusesTheBytes) {
  FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  const unsigned char bytes[3] = {1, 2, 3};
  EXPECT_FALSE(writeAll(full, bytes, sizeof bytes));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(writeAll(full, bytes, 0)) << "nothing to write";

  FileDescriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(null);
  EXPECT_TRUE(writeAll(null, bytes, sizeof bytes));
}

}  // namespace
}  // namespace brimlet::platform

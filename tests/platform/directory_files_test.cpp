// Files inside a directory held open, on a real directory: what is read, listed and removed, and
// that no link is ever followed or removed; and the content hash the stamps compare.
#include "platform/directory_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/content_hash.h"
#include "support/temp_dir.h"

namespace brimlet::platform {
namespace {

// Gives the tests an open descriptor on a fresh temporary directory. They make files by path
// through tmp_, then ask for them by bare name relative to the descriptor. directory_ is declared
// after tmp_, so it is closed before tmp_ is destroyed.
class DirectoryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // An O_PATH descriptor can serve as the base of openat() and similar calls, but it cannot
    // itself be read or listed.
    directory_ = FileDescriptor(::open(tmp_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory_);
  }
  test::TempDir tmp_;
  FileDescriptor directory_;
};

TEST_F(DirectoryFiles, SmallFilesWholeAndNothingThroughALink) {
  tmp_.write("stamp", "12345");
  tmp_.write("elsewhere", "secret");
  ASSERT_EQ(::symlink("elsewhere", tmp_.file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(tmp_.file("folder").c_str(), 0777), 0);
  // Nothing ever opens the other end of this FIFO, so a plain blocking open for reading would hang
  // the test here.
  ASSERT_EQ(::mkfifo(tmp_.file("fifo").c_str(), 0600), 0);
  const int at = directory_.get();
  // The limit is inclusive: five bytes pass with a limit of 5 and give nullopt with 4, never a
  // shortened text.
  EXPECT_EQ(readSmallFileAt(at, "stamp", 5), "12345");
  EXPECT_EQ(readSmallFileAt(at, "stamp", 4), std::nullopt);  // longer than allowed
  for (const char* name : {"link", "folder", "fifo", "none"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readSmallFileAt(at, name, 100), std::nullopt);
  }
  EXPECT_FALSE(openRegularFileAt(at, "link"));
  // ELOOP is what open() reports for a final link under O_NOFOLLOW. A directory can be opened
  // read-only without error, so its refusal below has a different errno, EINVAL.
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(openRegularFileAt(at, "folder"));
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(DirectoryFiles, LinesAcrossBlocksAndWithoutAFinalLineFeed) {
  // The last two rows aim at blocks of 256 KiB, 262144 bytes. The line of 600000 bytes spans three
  // of them, and 262143 letters plus the line feed fill one exactly, so the next line starts with
  // a new block.
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } rows[] = {
      {"empty", "", {}},
      {"one line", "a\n", {"a"}},
      {"no final line feed", "a\nb", {"a", "b"}},
      {"empty lines", "\n\nx\n", {"", "", "x"}},
      {"a line longer than a block",
       std::string(600000, 'x') + "\ny\n",
       {std::string(600000, 'x'), "y"}},
      {"a line feed at a block's edge",
       std::string(256 * 1024 - 1, 'a') + "\n" + "b\n",
       {std::string(256 * 1024 - 1, 'a'), "b"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    tmp_.write("lines", row.bytes);
    const FileDescriptor file = openRegularFileAt(directory_.get(), "lines");
    ASSERT_TRUE(file);
    std::vector<std::string> lines;
    // The view is copied into a string, so the comparison does not depend on how long the bytes
    // behind it stay valid.
    EXPECT_TRUE(forEachLine(file, [&](std::string_view line) { lines.emplace_back(line); }));
    EXPECT_EQ(lines, row.lines);
  }
}

TEST_F(DirectoryFiles, OnlyRegularFilesOfTheUserAreRemovedAndNoLinkIsFollowed) {
  tmp_.write("00001.png", "picture");
  tmp_.write("target.png", "kept");
  ASSERT_EQ(::symlink("target.png", tmp_.file("00002.png").c_str()), 0);
  ASSERT_EQ(::mkdir(tmp_.file("00003.png").c_str(), 0777), 0);
  tmp_.write("theirs.png", "theirs");
  // Only root can give a file away. For other users theirs.png stays their own and would really be
  // removed, so the attempt below is skipped and the final list holds for both.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(tmp_.file("theirs.png").c_str(), 12345, 12345), 0);
  }
  const int at = directory_.get();
  EXPECT_EQ(removeOwnFileAt(at, "00001.png"), 0);
  // The result is the errno value itself, with 0 for success, so a second removal gives ENOENT.
  EXPECT_EQ(removeOwnFileAt(at, "00001.png"), ENOENT);
  EXPECT_EQ(removeOwnFileAt(at, "00002.png"), EPERM);
  EXPECT_EQ(removeOwnFileAt(at, "00003.png"), EPERM);
  if (root) {
    EXPECT_EQ(removeOwnFileAt(at, "theirs.png"), EPERM);
  }
  // Directory order is unspecified, hence the sort before comparing.
  std::vector<std::string> names = *namesInDirectory(at);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"00002.png", "00003.png", "target.png", "theirs.png"}));
  EXPECT_EQ(test::readFile(tmp_.file("target.png")), "kept");
}

TEST(ContentHash, XxhThreeOfOneHundredTwentyEightBits) {
  // The values xxHash's own tool prints (xxhsum -H2) for these contents.
  EXPECT_EQ(hexText(contentHash(nullptr, 0)), "99aa06d3014798d86001c324468d497f");
  const std::string abc = "abc";
  EXPECT_EQ(hexText(contentHash(abc.data(), abc.size())), "06b05ab6733a618578af5f94892f3950");
  // One byte changed anywhere changes the hash.
  std::string text(100000, 'a');
  const ContentHash before = contentHash(text.data(), text.size());
  text[54321] = 'b';
  EXPECT_NE(contentHash(text.data(), text.size()), before);
  // The first half is printed first, each half as 16 digits with its leading zero kept.
  EXPECT_EQ(hexText({0x0123456789abcdef, 0xfedcba9876543210}), "0123456789abcdeffedcba9876543210");
}

}  // namespace
}  // namespace brimlet::platform

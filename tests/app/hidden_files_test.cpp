// The hidden files a run writes its pictures under and the ones it clears away, with the real
// binary: a run holds a lock on each of its hidden files for as long as the file has its hidden
// name, and a run that opens a directory clears away only the leftovers of its own names whose
// lock it can take, so that the files of a writer in another PID namespace (whose process id is
// none here) and files of other programs that merely look alike stay.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using Names = std::vector<std::string>;
using test::InheritedPipe;
using test::TempDir;

// A process id that no process ever has (above every pid_max Linux allows).
const std::string kNoProcess = "2147483647";

// An open file that holds its lock (flock) until it goes.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0) << path;
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// Whether another open of the file can take its lock now.
bool lockFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(HiddenFiles, OnlyLeftoversOfTheProgramsOwnNamesWhoseLockIsFreeAreCleared) {
  TempDir tmp;
  tmp.makeDir("out");
  tmp.makeDir("out/a_txt");
  tmp.write("a.txt", "A");
  struct Row {
    std::string name;
    bool cleared;
    bool locked = false;  // a writer that runs in another PID namespace holds it
  };
  const std::vector<Row> rows = {
      {".00000.png." + kNoProcess + "-0-0.tmp", true},
      {".00007.png." + kNoProcess + "-12-3.tmp", true},
      {".index.html." + kNoProcess + "-1-0.tmp", true},
      {".index.jsonl." + kNoProcess + "-1-1.tmp", true},
      {".00001.png." + kNoProcess + "-2-0.tmp", false, true},
      {".index.html." + kNoProcess + "-3-0.tmp", false, true},
      // Of the same form, but not of a name the program writes.
      {".thesis.doc." + kNoProcess + "-0-0.tmp", false},
      {".my notes." + kNoProcess + "-1-3.tmp", false},
      {".00001.PNG." + kNoProcess + "-0-0.tmp", false},
      {".index.htm." + kNoProcess + "-0-0.tmp", false},
  };
  Names kept = {"00000.png"};
  std::vector<std::unique_ptr<HeldLock>> locks;
  for (const Row& row : rows) {
    const std::string path = tmp.write("out/a_txt/" + row.name, "left behind");
    if (row.locked) locks.push_back(std::make_unique<HeldLock>(path));
    if (!row.cleared) kept.push_back(row.name);
  }
  std::sort(kept.begin(), kept.end());
  const test::Ending ending = test::runBrimlet(tmp.path(), {"-o", "out", "a.txt"});
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(test::namesIn(tmp.file("out/a_txt")), kept);
}

TEST(HiddenFiles, ARunHoldsTheLockOfItsHiddenFileUntilTheFileHasItsName) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the holding library cannot be preloaded before a sanitizer's runtime";
#endif
  // The run is held right before its picture, written under its hidden name to replace the
  // earlier one, takes the name.
  TempDir tmp;
  tmp.makeDir("out");
  tmp.makeDir("out/a_txt");
  tmp.write("out/a_txt/00000.png", "earlier");
  tmp.write("a.txt", "A");
  InheritedPipe held;
  InheritedPipe release;
  test::Process run(tmp.path(), {"env", std::string("LD_PRELOAD=") + BRIMLET_HOLD_SHIM,
                                 "BRIMLET_HOLD_RENAME_TO=00000.png",
                                 "BRIMLET_HOLD_SIGNAL_FD=" + std::to_string(held.write),
                                 "BRIMLET_HOLD_RELEASE_FD=" + std::to_string(release.read),
                                 test::binaryUnderTest(), "-o", "out", "a.txt"});
  ::close(held.write);
  held.write = -1;
  char byte = 0;
  ASSERT_EQ(::read(held.read, &byte, 1), 1) << "the run never came to the rename";
  Names hidden;
  for (const std::string& name : test::namesIn(tmp.file("out/a_txt")))
    if (name[0] == '.') hidden.push_back(name);
  ASSERT_EQ(hidden.size(), 1u);
  const bool free = lockFree(tmp.file("out/a_txt/" + hidden[0]));
  ASSERT_EQ(::write(release.write, "g", 1), 1);
  const test::Ending ending = run.finish();
  EXPECT_FALSE(free) << hidden[0] << " could be taken for a leftover while it was written";
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(test::namesIn(tmp.file("out/a_txt")), Names{"00000.png"});
}

}  // namespace
}  // namespace brimlet

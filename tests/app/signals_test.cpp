// The signal dispositions of a run, in a child process that writes one large picture over and
// over: a terminating signal that arrives while the picture is being written removes its new
// file, and the process still ends by that signal.
#include "app/signals.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace brimlet::app {
namespace {

constexpr std::size_t kPictureBytes = std::size_t{64} << 20;

// Installs the handlers (after ignoring `ignoredFirst`, unless 0) and writes dir/picture.png
// until a signal ends the process.
[[noreturn]] void writeForever(const std::string& dir, int ignoredFirst) {
  if (ignoredFirst != 0) ::signal(ignoredFirst, SIG_IGN);
  installSignalHandlers();
  const std::string picture(kPictureBytes, 'p');
  const std::string path = dir + "/picture.png";
  for (;;) {
    platform::writeFileReplacing(
        path.c_str(), reinterpret_cast<const unsigned char*>(picture.data()), picture.size());
  }
}

std::vector<std::string> temporaryFiles(const std::string& dir) {
  std::vector<std::string> names = test::namesIn(dir);
  std::erase(names, "picture.png");
  return names;
}

// Waits until the child has a new file open, up to ten seconds.
bool waitForTemporaryFile(const std::string& dir) {
  for (int i = 0; i < 50000; ++i) {
    if (!temporaryFiles(dir).empty()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

TEST(Signals, TerminatingSignalRemovesThePictureBeingWritten) {
  struct Row {
    const char* what;
    int ignoredAtStart;  // left ignored: sent first, it must not end the process
    int ending;
  } rows[] = {
      {"SIGTERM", 0, SIGTERM},
      {"SIGINT", 0, SIGINT},
      {"SIGHUP", 0, SIGHUP},
      {"SIGINT ignored at start", SIGINT, SIGTERM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir tmp;
    const std::string dir = tmp.makeDir("out");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) writeForever(dir, row.ignoredAtStart);

    ASSERT_TRUE(waitForTemporaryFile(dir));
    if (row.ignoredAtStart != 0) {
      ASSERT_EQ(::kill(child, row.ignoredAtStart), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(waitForTemporaryFile(dir)) << "still writing";
    }
    ASSERT_EQ(::kill(child, row.ending), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), row.ending);
    EXPECT_EQ(temporaryFiles(dir), std::vector<std::string>{});
    // An earlier picture, if one was finished, is whole.
    const std::string picture = dir + "/picture.png";
    if (std::filesystem::exists(picture)) {
      EXPECT_EQ(std::filesystem::file_size(picture), kPictureBytes);
    }
  }
}

}  // namespace
}  // namespace brimlet::app

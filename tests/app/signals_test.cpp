// The signal dispositions of a run, in a child process that writes a picture and is held in the
// middle of its write (a hook at the write system call) until a signal comes: a signal whose
// default ends the process removes the temporary file, and the process still ends by that
// signal, dumping core where that signal's default does.
#include "app/signals.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/system_faults.h"
#include "support/temp_dir.h"

namespace brimlet::app {
namespace {

using test::Fault;
using test::SystemCall;
using test::Target;

std::vector<std::string> temporaryFiles(const std::string& dir) {
  std::vector<std::string> names = test::namesIn(dir);
  std::erase(names, "picture.png");
  return names;
}

// Whether the kernel writes core files into the dumping process's directory (and not to a
// program that may not be there).
bool coreFilesWritten() {
  std::string pattern = test::readFile("/proc/sys/kernel/core_pattern");
  return !pattern.empty() && pattern[0] != '|';
}

// In a sanitized build the sanitizer's own handlers answer the faults, and its processes are
// not worth a core dump.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Child {
  pid_t pid = -1;
  int ready = -1;  // a byte arrives when the child is held in its write
};

// Starts a child that (after ignoring `ignoredFirst`, unless 0) installs the handlers and writes
// dir/picture.png: once whole, then again, held at the `held` call of the second attempt (the
// write of its bytes, or the rename over the first). With `unnamed` the unnamed file is used as
// on any file system that has it, otherwise it is refused and the picture is written under its
// hidden name from the start.
Child startHeldWriter(const std::string& dir, int ignoredFirst, bool unnamed,
                      SystemCall held = SystemCall::Write) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(fds[1]);
    return {pid, fds[0]};
  }
  ::close(fds[0]);
  if (ignoredFirst != 0) ::signal(ignoredFirst, SIG_IGN);
  installSignalHandlers();
  if (!kSanitized) {
    const struct rlimit core = {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &core);
  }
  if (::chdir((dir + "/..").c_str()) != 0) ::_exit(98);  // a core file goes beside the pictures
  platform::PictureDirectory directory;
  if (platform::openPictureDirectory(dir.c_str(), directory) != 0) ::_exit(99);
  const std::string picture(100000, 'p');
  const auto write = [&] {
    return platform::writePicture(directory, "picture.png",
                                  reinterpret_cast<const unsigned char*>(picture.data()),
                                  picture.size());
  };
  if (write() != 0) ::_exit(97);
  std::vector<Fault> faults;
  if (!unnamed) faults.push_back({SystemCall::Openat, Target::UnnamedCreation, 1, 0, EOPNOTSUPP});
  const Target heldTarget = held == SystemCall::Write ? Target::OutputFile : Target::Any;
  faults.push_back({held, heldTarget, 1, 1, 0, 0, [&] {
                      if (::write(fds[1], "r", 1) != 1) ::_exit(96);
                      for (;;)
                        ::pause();
                    }});
  test::FaultPlan plan(std::move(faults));
  write();
  ::_exit(95);
}

struct Ending {
  bool signaled = false;
  int signal = 0;
  bool core = false;
  bool exitedWithZero = false;
};

Ending endHeldWriter(const Child& child, const std::vector<int>& signals) {
  char byte = 0;
  EXPECT_EQ(::read(child.ready, &byte, 1), 1) << "the child never reached its write";
  ::close(child.ready);
  for (int signal : signals)
    EXPECT_EQ(::kill(child.pid, signal), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  return {WIFSIGNALED(status), WIFSIGNALED(status) ? WTERMSIG(status) : 0,
          WIFSIGNALED(status) && WCOREDUMP(status), WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

TEST(Signals, EveryEndingSignalRemovesThePictureBeingWritten) {
  struct Row {
    std::string what;
    int ignoredAtStart;  // left ignored: sent first, it must not end the process
    int ending;
    bool dumpsCore;
  };
  std::vector<Row> rows = {
      {"SIGHUP", 0, SIGHUP, false},
      {"SIGINT", 0, SIGINT, false},
      {"SIGQUIT", 0, SIGQUIT, true},
      {"SIGILL", 0, SIGILL, true},
      {"SIGTRAP", 0, SIGTRAP, true},
      {"SIGABRT", 0, SIGABRT, true},
      {"SIGBUS", 0, SIGBUS, true},
      {"SIGFPE", 0, SIGFPE, true},
      {"SIGUSR1", 0, SIGUSR1, false},
      {"SIGSEGV", 0, SIGSEGV, true},
      {"SIGUSR2", 0, SIGUSR2, false},
      {"SIGALRM", 0, SIGALRM, false},
      {"SIGTERM", 0, SIGTERM, false},
      {"SIGSTKFLT", 0, SIGSTKFLT, false},
      {"SIGXCPU", 0, SIGXCPU, true},
      {"SIGVTALRM", 0, SIGVTALRM, false},
      {"SIGPROF", 0, SIGPROF, false},
      {"SIGIO", 0, SIGIO, false},
      {"SIGPWR", 0, SIGPWR, false},
      {"SIGSYS", 0, SIGSYS, true},
      {"SIGRTMIN", 0, SIGRTMIN, false},
      {"SIGRTMAX", 0, SIGRTMAX, false},
      {"SIGINT ignored at start", SIGINT, SIGTERM, false},
      {"SIGPIPE, always ignored", 0, SIGTERM, false},
      {"SIGXFSZ, always ignored", 0, SIGTERM, false},
  };
  const bool checkCore = coreFilesWritten();
  const bool sanitized = kSanitized;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir tmp;
    const std::string dir = tmp.makeDir("out");
    const Child child = startHeldWriter(dir, row.ignoredAtStart, /*unnamed=*/false);
    ASSERT_GT(child.pid, 0);
    std::vector<int> sent = {row.ending};
    if (row.ignoredAtStart != 0) sent.insert(sent.begin(), row.ignoredAtStart);
    if (row.what.starts_with("SIGPIPE")) sent.insert(sent.begin(), SIGPIPE);
    if (row.what.starts_with("SIGXFSZ")) sent.insert(sent.begin(), SIGXFSZ);
    const Ending ending = endHeldWriter(child, sent);
    // In a sanitized build the sanitizer's handler, put back after the clean-up, answers the
    // faults with its report.
    const bool answeredBySanitizer = sanitized && (row.ending == SIGSEGV || row.ending == SIGBUS ||
                                                   row.ending == SIGFPE || row.ending == SIGILL);
    EXPECT_FALSE(ending.exitedWithZero);
    if (!answeredBySanitizer) {
      ASSERT_TRUE(ending.signaled);
      EXPECT_EQ(ending.signal, row.ending);
    }
    if (checkCore && !sanitized) {
      EXPECT_EQ(ending.core, row.dumpsCore);
    }
    EXPECT_EQ(temporaryFiles(dir), std::vector<std::string>{});
    // The earlier picture is whole.
    EXPECT_EQ(test::readFile(dir + "/picture.png"), std::string(100000, 'p'));
  }
}

TEST(Signals, EveryWriterOfSeveralThreadsLosesItsTemporaryFile) {
  // Eight threads, each held in the middle of writing a picture of its own under its hidden
  // name: one SIGTERM removes all eight files.
  constexpr int kWriters = 8;
  test::TempDir tmp;
  const std::string dir = tmp.makeDir("out");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    installSignalHandlers();
    platform::PictureDirectory directory;
    if (platform::openPictureDirectory(dir.c_str(), directory) != 0) ::_exit(99);
    test::FaultPlan plan({{SystemCall::Openat, Target::UnnamedCreation, 1, 0, EOPNOTSUPP},
                          {SystemCall::Write, Target::OutputFile, 1, 0, 0, 0, [&] {
                             if (::write(fds[1], "r", 1) != 1) ::_exit(96);
                             for (;;)
                               ::pause();
                           }}});
    std::vector<std::thread> writers;
    for (int k = 0; k < kWriters; ++k) {
      writers.emplace_back([&directory, k] {
        const std::string name = "picture" + std::to_string(k) + ".png";
        platform::writePicture(directory, name.c_str(),
                               reinterpret_cast<const unsigned char*>("bytes"), 5);
      });
    }
    for (std::thread& writer : writers)
      writer.join();
    ::_exit(95);
  }
  ::close(fds[1]);
  for (int k = 0; k < kWriters; ++k) {
    char byte = 0;
    ASSERT_EQ(::read(fds[0], &byte, 1), 1) << "only " << k << " writers reached their write";
  }
  ::close(fds[0]);
  EXPECT_EQ(temporaryFiles(dir).size(), static_cast<std::size_t>(kWriters));
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(temporaryFiles(dir), std::vector<std::string>{});
}

TEST(Signals, WhatAnUncatchableEndLeavesBehind) {
  // SIGKILL in the middle of a write: an unnamed file goes with the process; one that has its
  // hidden name (from the start, or named to replace the earlier picture) stays until the
  // directory is opened for pictures again, by any process that writes files of that name.
  struct Row {
    const char* what;
    bool unnamed;
    SystemCall held;
    std::size_t leftBehind;
  } rows[] = {
      {"unnamed file", true, SystemCall::Write, 0},
      {"unnamed file named, before its rename", true, SystemCall::Renameat, 1},
      {"hidden name from the start", false, SystemCall::Write, 1},
      {"hidden name from the start, before its rename", false, SystemCall::Renameat, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir tmp;
    const std::string dir = tmp.makeDir("out");
    const Child child = startHeldWriter(dir, 0, row.unnamed, row.held);
    ASSERT_GT(child.pid, 0);
    const Ending ending = endHeldWriter(child, {SIGKILL});
    EXPECT_EQ(ending.signal, SIGKILL);
    EXPECT_EQ(temporaryFiles(dir).size(), row.leftBehind);
    EXPECT_EQ(test::readFile(dir + "/picture.png"), std::string(100000, 'p'));
    platform::PictureDirectory again;
    const platform::OwnFileNames picture = [](std::string_view name) {
      return name == "picture.png";
    };
    ASSERT_EQ(platform::openPictureDirectory(dir.c_str(), again, picture), 0);
    EXPECT_EQ(temporaryFiles(dir), std::vector<std::string>{});
    EXPECT_EQ(test::readFile(dir + "/picture.png"), std::string(100000, 'p'));
  }
}

}  // namespace
}  // namespace brimlet::app

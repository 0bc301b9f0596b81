/*
 * Starts child processes with posix_spawnp, collects what they print through a pipe and reports
 * how they ended. The run helpers build an argv or a shell command line and go through Process,
 * whose constructor starts the child and whose finish() reads the output and then reaps it. Output
 * ends when the last writer has closed the pipe, so the parent gives up its own writing end right
 * after the start. The remaining functions ask the system about this process's mounts, threads and
 * address space.
 */
#include "support/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

extern char** environ;

namespace brimlet::test {

// When the pipe or the start fails, nothing is reported here but pid_ stays -1, which started()
// shows. argv must hold at least the program's name.
Process::Process(const std::string& directory, const std::vector<std::string>& argv,
                 Capture capture, int errors) {
  int fds[2];
  // Close-on-exec keeps a program started elsewhere from inheriting the writing end and holding
  // back the end of the output. The child's standard output is a duplicate, which does not take
  // over the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  reader_ = fds[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (capture == Capture::OutputAndErrors)
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  if (errors >= 0) posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  if (capture == Capture::ClosedOutput) {
    ::close(reader_);
    reader_ = -1;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
}

Process::~Process() {
  if (reader_ >= 0) ::close(reader_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Process::waitForOutput() {
  // poll also returns 1 when the writers have gone, so true can mean that the process ended
  // without printing.
  pollfd wanted{reader_, POLLIN, 0};
  return ::poll(&wanted, 1, 60000) == 1;
}

Ending Process::finish() {
  Ending ending;
  // Reading comes before waitpid: a child that fills the pipe blocks until somebody reads, and
  // waiting first would then not end.
  if (reader_ >= 0) ending.output = readToEnd(reader_);
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
    ending.exited = WIFEXITED(status);
    ending.status = ending.exited ? WEXITSTATUS(status) : -1;
    ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  // Once reaped, the process number may be reused, so the destructor must not signal it.
  pid_ = -1;
  return ending;
}

std::string readToEnd(int fd) {
  std::string bytes;
  for (;;) {
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

const char* binaryUnderTest() {
  const char* other = std::getenv("BRIMLET_TEST_BINARY");
  return other != nullptr && *other != '\0' ? other : BRIMLET_BINARY;
}

std::vector<std::string> brimletArgv(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), binaryUnderTest());
  return arguments;
}

Ending runBrimlet(const std::string& directory, const std::vector<std::string>& arguments,
                  Capture capture) {
  return Process(directory, brimletArgv(arguments), capture).finish();
}

EndingApart runBrimletApart(const std::string& directory, const std::vector<std::string>& arguments,
                            const std::string& prefix) {
  const TempDir errors;
  // exec puts the binary in the shell's place, so status and signal are its own. prefix goes in
  // unquoted and has to end so that exec can follow, as in "umask 077 && ".
  std::string command =
      "cd " + shellQuote(directory) + " && " + prefix + "exec " + shellQuote(binaryUnderTest());
  for (const std::string& argument : arguments)
    command += " " + shellQuote(argument);
  const Ending ending = runCommand(command + " 2>" + shellQuote(errors.file("err")));
  return {ending.status, ending.output, readFile(errors.file("err")), ending.signal};
}

Ending runCommand(const std::string& command) {
  return Process("", {"sh", "-c", command}).finish();
}

InheritedPipe::InheritedPipe() {
  int fds[2];
  if (::pipe(fds) == 0) {
    read = fds[0];
    write = fds[1];
  }
}

InheritedPipe::~InheritedPipe() {
  if (read >= 0) ::close(read);
  if (write >= 0) ::close(write);
}

// A single quote cannot stand inside single quotes, so each one closes the word, adds \' and opens
// it again: it's becomes 'it'\''s'.
std::string shellQuote(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

bool canMountPrivately() {
  static const bool can = [] {
    Process probe("/", {"unshare", "-rm", "sh", "-c", "mount -t tmpfs none /mnt"});
    return probe.started() && probe.finish().status == 0;
  }();
  return can;
}

std::size_t threadsOfThisProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

bool limitAddressSpaceTo(unsigned long long room) {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  // The first field of statm is the mapped size in pages: 1000 pages of 4096 bytes and a room of
  // 1000000 give a limit of 5096000.
  const auto mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const struct rlimit limit = {mapped + static_cast<rlim_t>(room), RLIM_INFINITY};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace brimlet::test

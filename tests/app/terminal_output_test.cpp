// Standard output's message about a picture that cannot be written names the picture's path.
// On a terminal a path with control characters in it is quoted as standard error quotes names,
// so that it cannot retitle the terminal or change its colours; on a pipe or in a file, where a
// script reads it, the message stays byte for byte as it always was.
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::TempDir;

enum class Output { Terminal, Pipe, File };

// Runs the binary in the directory with its standard output on a raw terminal (its bytes
// arrive as written), a pipe or a file, and standard error on /dev/null; returns what standard
// output received.
std::string standardOutputOf(const TempDir& tmp, Output output,
                             const std::vector<std::string>& args) {
  int reader = -1;
  int writer = -1;
  if (output == Output::Terminal) {
    if (::openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0) return "no terminal";
    struct termios mode {};
    ::tcgetattr(writer, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(writer, TCSANOW, &mode);
  } else if (output == Output::Pipe) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    reader = fds[0];
    writer = fds[1];
  } else {
    writer = ::open(tmp.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  std::vector<std::string> argv = test::brimletArgv(args);
  std::vector<char*> pointers;
  for (std::string& arg : argv)
    pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (::chdir(tmp.path().c_str()) != 0) ::_exit(126);
    ::dup2(writer, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(writer);
  std::string received;
  if (reader >= 0) {
    received = test::readToEnd(reader);  // a terminal's master ends with EIO
    ::close(reader);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  return output == Output::File ? test::readFile(tmp.file("stdout")) : received;
}

TEST(TerminalOutput, PathsWithControlCharactersAreQuotedOnlyOnATerminal) {
  const std::string evil = "e\x1B]0;TITLE\x07\x1B[31mvil";
  TempDir tmp;
  tmp.write(evil + ".txt", "A");
  tmp.makeDir("out");
  tmp.makeDir("out/" + evil + "_txt");
  tmp.makeDir("out/" + evil + "_txt/00000.png");  // a directory has the picture's name
  const std::string message = ": 出力ファイルの書き込みに失敗しました。\n";
  struct Row {
    const char* what;
    Output output;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"terminal", Output::Terminal,
       "$'out/e\\033]0;TITLE\\007\\033[31mvil_txt//00000.png'" + message},
      {"pipe", Output::Pipe, "out/" + evil + "_txt//00000.png" + message},
      {"file", Output::File, "out/" + evil + "_txt//00000.png" + message},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(standardOutputOf(tmp, row.output, {"-o", "out", evil + ".txt"}), row.expected);
  }
}

}  // namespace
}  // namespace brimlet

// Running programs from tests. Process starts one without a shell, in a given directory, with
// its standard output on a pipe; runBrimlet (its output and errors on one pipe, or only its
// output) and runBrimletApart (standard error kept apart) run the binary under test, and
// runCommand runs a shell command line for the tools around it (dpkg, groff, bash). A Process
// that has not been finished is killed and reaped when it goes away. Besides, what this process
// may do and holds: private mounts, its threads, a limit on its address space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brimlet::test {

// How a run ended and what it printed.
struct Ending {
  bool exited = false;  // ended by exit, not by a signal
  int status = -1;      // the exit status, or -1
  int signal = 0;       // the signal that ended it, or 0
  std::string output;
};

// What the pipe of a Process carries. ClosedOutput closes the pipe's reading end before the
// start, so that every write to standard output fails as it does when the reader has gone.
enum class Capture { Output, OutputAndErrors, ClosedOutput };

class Process {
 public:
  // argv[0] is looked up in PATH; an empty directory keeps the test's working directory.
  // errors: a descriptor to give the process as its standard error (-1: the test's own, or the
  // pipe with Capture::OutputAndErrors).
  Process(const std::string& directory, const std::vector<std::string>& argv,
          Capture capture = Capture::Output, int errors = -1);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  int outputPipe() const { return reader_; }
  int pid() const { return pid_; }

  // Waits until the process has written to its output, up to a minute.
  bool waitForOutput();

  // Reads the rest of the output and waits for the end.
  Ending finish();

 private:
  int pid_ = -1;
  int reader_ = -1;
};

// The binary under test: the one this tree builds, or the one BRIMLET_TEST_BINARY names, so that
// the tests of the binary can be run against another build of it.
const char* binaryUnderTest();

// The binary under test followed by the arguments: an argv for Process.
std::vector<std::string> brimletArgv(std::vector<std::string> arguments);

// Runs the binary under test with the arguments in the directory, to its end.
Ending runBrimlet(const std::string& directory, const std::vector<std::string>& arguments,
                  Capture capture = Capture::Output);

// How a run ended, with its standard output and its standard error apart.
struct EndingApart {
  int status = -1;  // the exit status, or -1
  std::string out;
  std::string err;
  int signal = 0;  // the signal that ended it, or 0
};

// Runs the binary under test with the arguments (each quoted) in the directory, through the
// shell after its commands in `prefix`, to its end; standard error is kept apart.
EndingApart runBrimletApart(const std::string& directory, const std::vector<std::string>& arguments,
                            const std::string& prefix = "");

// Runs a command line through the shell, to its end; the output is its standard output.
Ending runCommand(const std::string& command);

// Everything readable from fd until every writer is gone (a pipe's end of file, or EIO on a
// terminal's master side), resuming after interruptions.
std::string readToEnd(int fd);

// A pipe whose ends the processes a test starts inherit (no close-on-exec), so that a run can
// be told to wait or can tell where it stands; each end is closed with its owner (or by hand,
// set to -1, once only the runs are to hold it).
struct InheritedPipe {
  int read = -1;
  int write = -1;
  InheritedPipe();
  ~InheritedPipe();
  InheritedPipe(const InheritedPipe&) = delete;
  InheritedPipe& operator=(const InheritedPipe&) = delete;
};

// Quotes a word for the shell.
std::string shellQuote(std::string_view word);

// Whether this process may mount a file system of its own (a user and mount namespace through
// unshare -rm); asked once.
bool canMountPrivately();

// The threads of this process now.
std::size_t threadsOfThisProcess();

// Limits this process's address space (RLIMIT_AS) to what it maps now plus `room` bytes, so that
// a mapping beyond that fails. For a forked child: the limit stays with the process. False when
// the mapping cannot be read or the limit cannot be set.
bool limitAddressSpaceTo(unsigned long long room);

}  // namespace brimlet::test

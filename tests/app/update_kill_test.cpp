// A run with --update killed (SIGKILL, which nothing can catch) at every moment it changes the
// tree, and run again to its end, leaves exactly what a run that was never killed
// leaves: the same pictures, galleries, stamps and root files, and no other file. The killed
// run is the program's own batch (parseCommandLine, runBatch) in a child process, with a hook at
// the system call that kills the child right before the k-th call of its kind, for every k the
// whole run makes; the run after it is the real binary.
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/driver.h"
#include "app/options.h"
#include "platform/diagnostics.h"
#include "support/process.h"
#include "support/system_faults.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::SystemCall;
using test::Target;

std::string split(int count, const std::string& tag) {
  std::string text;
  for (int k = 0; k < count; ++k)
    text += (k ? "[SPLIT]\n" : "") + tag + std::string(static_cast<std::size_t>(k + 1), '#') + "\n";
  return text;
}

// The calls that change the tree, each of which a killed run is cut before: between two of
// them nothing on the disk changes, so a kill anywhere else leaves what one of these leaves.
constexpr SystemCall kMoments[] = {SystemCall::Mkdirat, SystemCall::Write, SystemCall::Linkat,
                                   SystemCall::Renameat, SystemCall::Unlinkat};

const char* nameOf(SystemCall call) {
  switch (call) {
    case SystemCall::Mkdirat:
      return "mkdirat";
    case SystemCall::Write:
      return "write";
    case SystemCall::Linkat:
      return "linkat";
    case SystemCall::Renameat:
      return "renameat";
    case SystemCall::Unlinkat:
      return "unlinkat";
    default:
      return "?";
  }
}

// Runs the batch in a child in `directory`, killed right before the k-th call of `call` (k 0:
// never); returns how it ended and, through `counts`, how many calls of each kind of kMoments
// the whole run made (when it was not killed).
int runChild(const std::string& directory, const std::vector<std::string>& arguments,
             SystemCall call, int k, std::vector<int>* counts = nullptr) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    if (::chdir(directory.c_str()) != 0) ::_exit(97);
    std::vector<Fault> faults;
    if (k > 0) faults.push_back({call, Target::Any, k, 1, 0, 0, [] { ::raise(SIGKILL); }});
    test::FaultPlan plan(std::move(faults));
    std::vector<const char*> argv = {"brimlet"};
    for (const std::string& argument : arguments)
      argv.push_back(argument.c_str());
    app::ConvertOptions options;
    app::parseCommandLine(options, static_cast<int>(argv.size()), argv.data());
    platform::setUpStandardDiagnostics(true);
    const int status = app::runBatch(options);
    std::string made;
    for (const SystemCall moment : kMoments)
      made += std::to_string(plan.calls(moment)) + " ";
    if (::write(ends[1], made.data(), made.size()) != static_cast<ssize_t>(made.size()))
      ::_exit(96);
    ::_exit(status);
  }
  ::close(ends[1]);
  const std::string made = test::readToEnd(ends[0]);
  ::close(ends[0]);
  int status = -1;
  ::waitpid(child, &status, 0);
  if (counts != nullptr) {
    counts->clear();
    std::size_t at = 0;
    for (std::size_t end; (end = made.find(' ', at)) != std::string::npos; at = end + 1)
      counts->push_back(std::stoi(made.substr(at, end - at)));
  }
  return status;
}

TEST(UpdateKilled, AtEveryChangeOfTheTreeTheNextRunEndsAsIfNoneHadBeenKilled) {
  test::TempDir tmp;
  tmp.makeDir("archive");
  tmp.makeDir("archive/a");
  tmp.write("archive/a/set.txt", split(3, "a"));
  tmp.write("archive/b.txt", split(3, "b"));
  tmp.write("archive/top.txt", "[AA][cat]\n(´・ω・`)\n[AA][dog]\n（　´∀｀）\n");
  tmp.makeDir("earlier/out");
  const std::vector<std::string> plain = {"--update", "--prune", "--gallery", "--name-files",
                                          "-o",       "out",     "-r",        "archive"};
  // The state a run starts from: an earlier run's whole output, of the archive before edits.
  fs::copy(tmp.file("archive"), tmp.file("earlier/archive"), fs::copy_options::recursive);
  ASSERT_EQ(test::runBrimlet(tmp.file("earlier"), plain).status, 0);
  fs::remove_all(tmp.file("earlier/archive"));
  // The edits: one collection changed, one cut short (its last picture goes), one as it was,
  // one new.
  tmp.write("archive/a/set.txt", split(3, "A"));
  tmp.write("archive/b.txt", split(2, "b"));
  tmp.write("archive/new.txt", split(2, "n"));

  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    std::vector<std::string> arguments = plain;
    arguments.insert(arguments.begin(), {"-j", threads});
    const auto fresh = [&](const std::string& name) {
      const std::string at = tmp.file(name);
      fs::remove_all(at);
      fs::copy(tmp.file("earlier"), at, fs::copy_options::recursive);
      fs::copy(tmp.file("archive"), at + "/archive", fs::copy_options::recursive);
      return at;
    };
    // What a run that nobody kills leaves, and how many calls of each kind it makes.
    const std::string whole = fresh("whole");
    std::vector<int> counts;
    const int ended = runChild(whole, arguments, SystemCall::Write, 0, &counts);
    ASSERT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
    ASSERT_EQ(counts.size(), std::size(kMoments));
    const auto expected = test::everythingUnder(whole + "/out");
    ASSERT_TRUE(expected.count("archive/new_txt/brimlet.stamp"));
    ASSERT_FALSE(expected.count("archive/b_txt/00002.png"));  // pruned

    int kills = 0;
    for (std::size_t kind = 0; kind < std::size(kMoments); ++kind) {
      for (int k = 1; k <= counts[kind]; ++k) {
        SCOPED_TRACE(std::string("killed before ") + nameOf(kMoments[kind]) + " " +
                     std::to_string(k));
        const std::string cut = fresh("cut");
        const int status = runChild(cut, arguments, kMoments[kind], k);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++kills;
        const test::Ending again = test::runBrimlet(cut, arguments);
        ASSERT_EQ(again.status, 0) << again.output;
        ASSERT_EQ(test::everythingUnder(cut + "/out"), expected);
      }
    }
    // Every moment of a run on one thread was one to kill it at.
    if (std::string(threads) == "1") {
      int moments = 0;
      for (const int count : counts)
        moments += count;
      EXPECT_EQ(kills, moments);
    }
  }
}

}  // namespace
}  // namespace brimlet

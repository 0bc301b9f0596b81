// A signal while several workers are writing pictures: in a child process the pipeline converts
// a collection on four threads into a directory that holds earlier pictures, and the first
// three picture writes, each in a worker of its own, are held in the middle (a hook at the
// write system call) until the signal comes. Every temporary file goes, every picture left in
// the directory is whole (an earlier one or a complete new one), and the process ends by the
// signal.
#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/pipeline.h"
#include "app/run_observer.h"
#include "app/signals.h"
#include "image/output_form.h"
#include "support/mona_metrics.h"
#include "support/png_reader.h"
#include "support/system_faults.h"
#include "support/temp_dir.h"

namespace brimlet::app {
namespace {

using test::Fault;
using test::SystemCall;
using test::Target;

constexpr int kPictures = 40;
constexpr int kHeld = 3;
const std::string kEarlier = "earlier picture";

std::string collection() {
  std::string text;
  for (int n = 0; n < kPictures; ++n)
    text += (n > 0 ? "[SPLIT]\r\n" : "") + std::string(20 + n, 'A' + n % 26) + "\r\n";
  return text;
}

// Runs the conversion in a child held at its first kHeld picture writes; returns its pid and a
// pipe that gets a byte once all of them are held.
pid_t startHeldConversion(const std::string& dir, bool unnamed, int& ready) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(fds[1]);
    ready = fds[0];
    return pid;
  }
  ::close(fds[0]);
  app::installSignalHandlers();
  if (::chdir(dir.c_str()) != 0) ::_exit(98);
  std::unique_ptr<render::GlyphMetrics> metrics = test::monaMetrics();
  std::atomic<int> held{0};
  std::vector<Fault> faults;
  if (!unnamed) faults.push_back({SystemCall::Openat, Target::UnnamedCreation, 1, 0, EOPNOTSUPP});
  faults.push_back({SystemCall::Write, Target::OutputFile, 1, kHeld, 0, 0, [&] {
                      if (++held == kHeld && ::write(fds[1], "r", 1) != 1) ::_exit(96);
                      for (;;)
                        ::pause();
                    }});
  test::FaultPlan plan(std::move(faults));
  Reporter reporter;
  Pipeline pipeline(*metrics, image::OutputForm{}, reporter, 4, memoryBudget());
  pipeline.convertFile({"art.txt", 1, 1, "out/"});
  pipeline.finish();
  ::_exit(95);  // never reached: the held writes wait for the signal
}

TEST(PipelineSignals, EndingSignalRemovesEveryWorkersTemporaryFile) {
  struct Row {
    const char* what;
    bool unnamed;
    int signal;
  } rows[] = {
      {"hidden names from the start, SIGTERM", false, SIGTERM},
      {"hidden names from the start, SIGINT", false, SIGINT},
      {"unnamed files, SIGHUP", true, SIGHUP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir tmp;
    tmp.write("art.txt", collection());
    const std::string out = tmp.makeDir("out");
    for (int n = 0; n < kPictures; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "out/%05d.png", n);
      tmp.write(name, kEarlier);
    }
    int ready = -1;
    const pid_t pid = startHeldConversion(tmp.path(), row.unnamed, ready);
    ASSERT_GT(pid, 0);
    char byte = 0;
    EXPECT_EQ(::read(ready, &byte, 1), 1) << "the writes were never held";
    ::close(ready);
    if (!row.unnamed) {
      // The held writes have their hidden files in the directory (the fourth worker may be
      // writing one more).
      std::size_t hidden = 0;
      for (const std::string& name : test::namesIn(out))
        hidden += name.starts_with(".");
      EXPECT_GE(hidden, static_cast<std::size_t>(kHeld));
    }
    ASSERT_EQ(::kill(pid, row.signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), row.signal);

    const std::vector<std::string> names = test::namesIn(out);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kPictures)) << "a temporary file is left";
    int replaced = 0;
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const std::string bytes = test::readFile(out + "/" + name);
      if (bytes == kEarlier) continue;
      EXPECT_TRUE(test::decodePng(bytes.data(), bytes.size()).decoded) << "a picture cut short";
      ++replaced;
    }
    EXPECT_LE(replaced, kPictures - kHeld) << "the held pictures are not in place";
  }
}

}  // namespace
}  // namespace brimlet::app

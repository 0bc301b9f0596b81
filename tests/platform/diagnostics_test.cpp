// The diagnostics sink writing to a real pseudo-terminal (raw, so that the bytes arrive as
// written) or to a pipe, with a clock the test sets: the exact bytes of each diagnostic line,
// the progress line's delay, rate limit, width and erasure, and silence when quiet.
#include "platform/diagnostics.h"

#include <cerrno>
#include <clocale>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"

namespace brimlet::platform {
namespace {

std::uint64_t fakeNow = 0;
std::uint64_t fakeClock() {
  return fakeNow;
}

enum class Sink { Terminal, Pipe };

// Runs the steps with the sink writing to a fresh terminal of the given width, or a pipe, and
// returns what arrived.
template <typename Steps>
std::string capture(Sink kind, bool quiet, unsigned short columns, Steps steps) {
  int reader = -1;
  int writer = -1;
  if (kind == Sink::Terminal) {
    struct winsize size {};
    size.ws_col = columns;
    size.ws_row = 24;
    EXPECT_EQ(::openpty(&reader, &writer, nullptr, nullptr, &size), 0);
    struct termios mode {};
    ::tcgetattr(writer, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(writer, TCSANOW, &mode);
  } else {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    reader = ends[0];
    writer = ends[1];
  }
  std::FILE* stream = ::fdopen(writer, "w");
  fakeNow = 5000;  // the run starts here
  setUpDiagnostics(stream, quiet, kind == Sink::Terminal, fakeClock);
  steps();
  setUpDiagnostics(stderr, false, false);
  std::fclose(stream);
  std::string bytes = brimlet::test::readToEnd(reader);
  ::close(reader);
  return bytes;
}

// A drawing of the progress line.
std::string drawn(const std::string& text) {
  return "\r" + text + "\x1b[K";
}
const std::string kErased = "\r\x1b[K";

void aShortRun() {
  report("a.txt: %s; skipped", "No such file or directory");
  progressBeginFile("b.txt", 1, 2);
  fakeNow = 5500;
  progressPictures(1, 10);  // too early: the run is half a second old
  fakeNow = 6000;
  progressPictures(4, 10);  // drawn: a second
  fakeNow = 6050;
  progressPictures(5, 10);  // not again within a tenth of a second
  fakeNow = 6100;
  progressPictures(6, 10);                // drawn again
  report("c.txt: %s", "empty; skipped");  // erases first
  progressBeginFile("d.txt", 2, 2);
  fakeNow = 6110;
  progressPictures(1, 3);  // at once after an erasure
  progressEnd();
  fakeNow = 9000;
  progressPictures(2, 3);  // the run is over
  report("done");
}

TEST(Diagnostics, LinesAndTheProgressLineOnATerminalAPipeAndQuiet) {
  const std::string lines =
      "brimlet: a.txt: No such file or directory; skipped\n"
      "brimlet: c.txt: empty; skipped\n"
      "brimlet: done\n";
  struct Row {
    const char* name;
    Sink sink;
    bool quiet;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"terminal", Sink::Terminal, false,
       "brimlet: a.txt: No such file or directory; skipped\n" +
           drawn("b.txt (file 1/2): 4/10 pictures, 4 pictures/s") +
           drawn("b.txt (file 1/2): 6/10 pictures, 5 pictures/s") + kErased +
           "brimlet: c.txt: empty; skipped\n" +
           drawn("d.txt (file 2/2): 1/3 pictures, 6 pictures/s") + kErased + "brimlet: done\n"},
      {"pipe", Sink::Pipe, false, lines},
      {"quiet terminal", Sink::Terminal, true, ""},
      {"quiet pipe", Sink::Pipe, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(capture(row.sink, row.quiet, 80, aShortRun), row.expected);
  }
}

TEST(Diagnostics, ProgressLineKeepsOneColumnOfTheTerminalFree) {
  struct Row {
    std::string name;
    unsigned short columns;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"a.txt", 41, "a.txt (file 1/1): 2/9 pictures, 1 pictur"},
      {"a.txt", 0, "a.txt (file 1/1): 2/9 pictures, 1 pictures/s"},  // no width: 80 columns
      {std::string(100, 'x'), 0, std::string(79, 'x')},
      // Two columns each: the third would need columns 5 and 6 of 5.
      {"\xE7\x8C\xAB\xE7\x8C\xAB\xE7\x8C\xAB", 6, "\xE7\x8C\xAB\xE7\x8C\xAB"},
  };
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " in " + std::to_string(row.columns) + " columns");
    std::string got = capture(Sink::Terminal, false, row.columns, [&row] {
      progressBeginFile(row.name, 1, 1);
      fakeNow = 7000;
      progressPictures(2, 9);
    });
    EXPECT_EQ(got, drawn(row.expected));
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(Diagnostics, NothingIsDrawnBeforeAFileBeginsOrAfterTheEnd) {
  std::string got = capture(Sink::Terminal, false, 80, [] {
    fakeNow = 8000;
    progressPictures(1, 2);  // no file yet
    clearProgressLine();     // nothing shown: nothing to erase
    progressBeginFile("a.txt", 1, 1);
    progressPictures(2, 2);
    progressEnd();
    progressEnd();  // erased once
  });
  EXPECT_EQ(got, drawn("a.txt (file 1/1): 2/2 pictures, 0 pictures/s") + kErased);
}

}  // namespace
}  // namespace brimlet::platform

namespace brimlet::platform {
namespace {

TEST(Diagnostics, SummaryCountsWithThousandsAndSaysOnlyWhatWasLeftOut) {
  struct Row {
    RunCounts counts;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{3, 2000, 1, 2}, "3 files, 2,000 pictures written, 1 input and 2 pictures left out"},
      {{1, 1, 0, 0}, "1 file, 1 picture written"},
      {{0, 0, 2, 0}, "0 files, 0 pictures written, 2 inputs left out"},
      {{2, 999, 0, 1}, "2 files, 999 pictures written, 1 picture left out"},
      {{1000, 1234567, 1, 0}, "1,000 files, 1,234,567 pictures written, 1 input left out"},
      {{1, 100000, 0, 0}, "1 file, 100,000 pictures written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(summaryText(row.counts), row.expected);
  }
}

TEST(Diagnostics, SummaryEndsARunOnATerminalOnly) {
  const RunCounts counts{2, 5, 1, 0};
  auto aRun = [&counts] {
    progressBeginFile("b.txt", 1, 2);
    fakeNow = 6000;
    progressPictures(4, 10);
    progressEnd();
    reportSummary(counts);
  };
  struct Row {
    const char* name;
    Sink sink;
    bool quiet;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"terminal", Sink::Terminal, false,
       drawn("b.txt (file 1/2): 4/10 pictures, 4 pictures/s") + kErased +
           "brimlet: 2 files, 5 pictures written, 1 input left out\n"},
      {"pipe", Sink::Pipe, false, ""},
      {"quiet terminal", Sink::Terminal, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(capture(row.sink, row.quiet, 80, aRun), row.expected);
  }
}

}  // namespace
}  // namespace brimlet::platform

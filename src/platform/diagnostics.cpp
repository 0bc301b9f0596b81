#include "platform/diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cwchar>
#include <string>

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "platform/message_text.h"

namespace brimlet::platform {
namespace {

// Back to the start of the line, and clear to its end.
constexpr std::string_view kEraseLine = "\r\x1b[K";

// The terminal width assumed when the stream cannot tell its own.
constexpr std::size_t kDefaultColumns = 80;

struct Sink {
  std::FILE* stream = stderr;
  bool quiet = false;
  bool progress = false;
  bool terminal = false;  // the progress line may be drawn: a summary ends the run
  MillisecondClock clock = monotonicMilliseconds;
  std::uint64_t start = 0;
  // The progress line: whether it is on the terminal now, when it was last drawn, and when it
  // may be drawn next (0: at once).
  bool shown = false;
  std::uint64_t nextDraw = 0;
  // What the line says.
  std::string name;
  std::size_t number = 0;
  std::size_t count = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t doneInEarlierFiles = 0;
};

Sink& sink() {
  static Sink instance;
  return instance;
}

// The descriptor the progress line is shown on, or -1: the one piece of the sink that a signal
// handler reads (eraseProgressLineOnSignal), so an atomic that is always lock-free.
std::atomic<int> progressShownOn{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void markShown(bool shown) {
  Sink& s = sink();
  s.shown = shown;
  progressShownOn.store(shown ? ::fileno(s.stream) : -1);
}

void put(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), sink().stream);
  std::fflush(sink().stream);
}

std::size_t terminalColumns() {
  struct winsize size {};
  if (::ioctl(::fileno(sink().stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return kDefaultColumns;
}

// The longest start of text that takes at most columns columns on a terminal, in the
// locale's character set; a byte that begins no character counts as one column.
std::string_view fitColumns(std::string_view text, std::size_t columns) {
  std::mbstate_t state{};
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    wchar_t c = 0;
    std::size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    int width = 1;
    if (length == 0 || length > text.size() - at) {
      length = 1;
      state = std::mbstate_t{};
    } else {
      width = std::max(::wcwidth(c), 0);
    }
    if (used + static_cast<std::size_t>(width) > columns) break;
    used += static_cast<std::size_t>(width);
    at += length;
  }
  return text.substr(0, at);
}

std::string progressText(std::uint64_t now) {
  const Sink& s = sink();
  const std::uint64_t elapsed = now > s.start ? now - s.start : 1;
  const std::uint64_t rate = (s.doneInEarlierFiles + s.done) * 1000 / elapsed;
  char counts[160];
  std::snprintf(counts, sizeof counts, " (file %zu/%zu): %llu/%llu pictures, %llu pictures/s",
                s.number, s.count, static_cast<unsigned long long>(s.done),
                static_cast<unsigned long long>(s.total), static_cast<unsigned long long>(rate));
  return s.name + counts;
}

void drawProgress() {
  Sink& s = sink();
  if (!s.progress) return;
  const std::uint64_t now = s.clock();
  if (now < s.start + kProgressDelayMs || now < s.nextDraw) return;
  s.nextDraw = now + kProgressIntervalMs;
  // One column is left free: a line that fills the last column wraps on some terminals.
  const std::string text = progressText(now);
  std::string line(kEraseLine.substr(0, 1));
  line += fitColumns(text, terminalColumns() - 1);
  line += kEraseLine.substr(1);
  // Shown before it is written, so that a signal that interrupts the write still erases it.
  markShown(true);
  put(line);
}

}  // namespace

std::uint64_t monotonicMilliseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

void setUpDiagnostics(std::FILE* stream, bool quiet, bool progress, MillisecondClock clock) {
  Sink& s = sink();
  s = Sink{};
  progressShownOn.store(-1);
  s.stream = stream;
  s.quiet = quiet;
  s.progress = progress && !quiet;
  s.terminal = s.progress;
  s.clock = clock;
  s.start = clock();
}

void setUpStandardDiagnostics(bool quiet) {
  setUpDiagnostics(stderr, quiet, ::isatty(STDERR_FILENO) == 1);
}

void report(const char* format, ...) {
  if (sink().quiet) return;
  clearProgressLine();
  std::string line = "brimlet: ";
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const std::size_t prefix = line.size();
    line.resize(prefix + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + prefix, static_cast<std::size_t>(length) + 1, format, again);
    line.pop_back();  // the terminator vsnprintf wrote
  }
  va_end(again);
  line += '\n';
  put(line);
}

bool flushOrReport(std::FILE* stream, const char* name) {
  // A failed write sets the stream's error flag and errno; the flag stays, errno may not.
  const int before = errno;
  const bool flushed = std::fflush(stream) == 0;
  const int error = flushed ? before : errno;
  if (flushed && !std::ferror(stream)) return true;
  if (error != 0) {
    report("%s: cannot write: %s", name, errorText(error));
  } else {
    report("%s: cannot write", name);
  }
  return false;
}

void clearProgressLine() {
  Sink& s = sink();
  if (!s.shown) return;
  put(kEraseLine);
  markShown(false);
  s.nextDraw = 0;
}

void eraseProgressLineOnSignal() noexcept {
  const int fd = progressShownOn.exchange(-1);
  if (fd < 0) return;
  // One attempt: the process is about to end, and a terminal takes four bytes at once.
  [[maybe_unused]] const ssize_t written = ::write(fd, kEraseLine.data(), kEraseLine.size());
}

bool progressMayShow() {
  return sink().progress;
}

void progressBeginFile(std::string_view name, std::size_t number, std::size_t count) {
  Sink& s = sink();
  s.doneInEarlierFiles += s.done;
  s.name.assign(name);
  s.number = number;
  s.count = count;
  s.done = 0;
  s.total = 0;
}

void progressPictures(std::uint64_t done, std::uint64_t total) {
  Sink& s = sink();
  if (s.number == 0) return;  // no file has begun
  s.done = done;
  s.total = total;
  drawProgress();
}

void progressEnd() {
  clearProgressLine();
  sink().progress = false;
}

namespace {

// 2000 as "2,000".
std::string withThousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, 1, ',');
  return digits;
}

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return withThousands(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string summaryText(const RunCounts& counts) {
  std::string text;
  if (counts.upToDate != 0 && counts.files == 0 && counts.picturesWritten == 0) {
    text = counted(counts.upToDate, "file", "files") + " up to date";
  } else {
    text = counted(counts.files, "file", "files") + ", " +
           counted(counts.picturesWritten, "picture", "pictures") + " written";
    if (counts.upToDate != 0) text += ", " + withThousands(counts.upToDate) + " up to date";
  }
  if (counts.inputsLeftOut == 0 && counts.picturesLeftOut == 0) return text;
  text += ", ";
  if (counts.inputsLeftOut != 0) text += counted(counts.inputsLeftOut, "input", "inputs");
  if (counts.inputsLeftOut != 0 && counts.picturesLeftOut != 0) text += " and ";
  if (counts.picturesLeftOut != 0) text += counted(counts.picturesLeftOut, "picture", "pictures");
  return text + " left out";
}

void reportSummary(const RunCounts& counts) {
  if (!sink().terminal) return;
  report("%s", summaryText(counts).c_str());
}

}  // namespace brimlet::platform

// What a run tells its user on standard error: one "brimlet: " line per problem, and on a
// terminal a status line of the conversion's progress that each of those lines first erases.
// The program's entry sets the sink up once; every module may then report. The sink owns no
// resource (it writes to a stream it is given and never closes it) and keeps its state for the
// life of the process. It is not thread-safe: one thread at a time may call it (a signal
// handler only eraseProgressLineOnSignal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace brimlet::platform {

// Milliseconds on a clock that never goes back; the progress line asks it when to draw.
using MillisecondClock = std::uint64_t (*)();

// The monotonic system clock.
std::uint64_t monotonicMilliseconds();

// The progress line appears once a run has been going this long, and is redrawn at most this
// often.
inline constexpr std::uint64_t kProgressDelayMs = 1000;
inline constexpr std::uint64_t kProgressIntervalMs = 100;

// Sets the sink up for a run: lines go to stream (standard error in the program), none at all
// when quiet. The progress line is drawn only when progress is true and quiet is false. The
// run's clock starts now. May be called again; a progress line still shown is dropped unerased.
void setUpDiagnostics(std::FILE* stream, bool quiet, bool progress,
                      MillisecondClock clock = monotonicMilliseconds);

// The program's set-up: standard error, with the progress line when it is a terminal.
void setUpStandardDiagnostics(bool quiet);

// Writes "brimlet: ", the formatted message and a line break, after erasing the progress line.
// Nothing when quiet.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes stream (standard output, for one) and tells whether everything written to it since
// the start went out; when not, reports "NAME: cannot write: CAUSE" and returns false.
bool flushOrReport(std::FILE* stream, const char* name);

// Erases the progress line if it is shown, so that other output (standard output on the same
// terminal) starts on a clean line; the next progress call draws it again.
void clearProgressLine();

// For a handler of a signal that ends the process: erases the progress line if it is shown, so
// that the terminal is left on a clean line. Async-signal-safe (an atomic exchange and one
// write); it may interrupt any call of the sink, even one drawing the line.
void eraseProgressLineOnSignal() noexcept;

// Whether the progress line may be drawn in this run (a terminal, not quiet): only then does
// its count of input files matter.
bool progressMayShow();

// The conversion of input file number (from 1) of count begins; name is shown as given.
void progressBeginFile(std::string_view name, std::size_t number, std::size_t count);

// done of the current file's total pictures are finished. Redraws the line when the run has
// been going for kProgressDelayMs and the last drawing is kProgressIntervalMs old.
void progressPictures(std::uint64_t done, std::uint64_t total);

// The run is over: the progress line is erased and not drawn again.
void progressEnd();

// What a run did, for its summary.
struct RunCounts {
  std::uint64_t files = 0;            // inputs converted (read, and their directory opened)
  std::uint64_t picturesWritten = 0;  // picture files written
  std::uint64_t inputsLeftOut = 0;    // inputs named that were not converted, for any reason
  std::uint64_t picturesLeftOut = 0;  // pictures with something to draw that were not written
  std::uint64_t upToDate = 0;         // inputs whose directory held the stamp of the same
                                      // conversion (--update), not among the files
};

// The summary without "brimlet: ", counts with thousands separators, for example
// "3 files, 2,000 pictures written, 1 input and 2 pictures left out"; what nothing was left
// out of is not said ("1 file, 1 picture written"). Inputs up to date follow the pictures
// ("1 file, 50 pictures written, 39 up to date"), or stand alone when nothing was converted
// ("40 files up to date").
std::string summaryText(const RunCounts& counts);

// On a terminal (where the progress line may be drawn) and not quiet: erases the progress line
// and writes "brimlet: " and the summary as the run's last line. Nothing otherwise.
void reportSummary(const RunCounts& counts);

}  // namespace brimlet::platform

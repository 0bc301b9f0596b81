// The command line: parseCommandLine fills one ConvertOptions record, which the driver owns for
// the whole run and nobody changes afterwards. Parsing never fails and never prints: what it
// has to say about an argument it keeps as notes for the program to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimlet::app {

// Why an argument is no input file and no part of an option.
enum class ArgumentProblem {
  NotFound,            // it names nothing, or is unreadable as a path: errorNumber says why
  Directory,           // it names a directory
  UnknownOption,       // it begins with "-" but is no option word
  MissingValue,        // an option word with no argument after it
  FileAsRoot,          // "-o" followed by this existing non-directory, not taken as the root
  EmptyRoot,           // "-o" followed by the empty string, not taken as the root
  StandardInputAgain,  // a "-" after the first one: standard input is read once
};

struct ArgumentNote {
  std::string argument;
  ArgumentProblem problem = ArgumentProblem::NotFound;
  int errorNumber = 0;  // the errno of the failed look-up, for NotFound
  std::size_t inputsBefore = 0;  // how many input files came before it on the command line
};

struct ConvertOptions {
  bool outputDirGiven = false;          // an "-o" value has been accepted
  std::vector<std::string> inputFiles;  // existing non-directory arguments, as typed, in order
  std::string outputDir;                // the last accepted "-o" value, as typed
  // "-w" and "-h", 0 or more. No stage reads them. They are parsed because the command line
  // accepts them, as the manual page's rules for arguments say; their values stay in the
  // argument stream, so parsing them changes nothing about which arguments are inputs.
  std::int32_t requestedWidth = 0;
  std::int32_t requestedHeight = 0;
  std::string fontFace;             // the last "-f" value, as typed
  std::int32_t fontSize = 0;        // the last "-fs" value; 0 when none was given
  std::int32_t threadCount = 0;     // the last "-j" value; 0 or less: as many as may run
  bool quiet = false;               // "-q": nothing on standard error
  bool recursive = false;           // "-r": a directory named is walked for its collections
  bool helpWanted = false;          // "--help" anywhere, or "-h" alone, naming no file
  bool versionWanted = false;       // "--version" anywhere, naming no file
  std::vector<ArgumentNote> notes;  // in command-line order
  // The place in inputFiles of the kStandardInputPath that "-" stands for, if any: the run's
  // lines call that input "-".
  std::optional<std::size_t> standardInputAt;
};

// The input that the first "-" stands for, queued in inputFiles when nothing in the current
// directory is named "-"; its pictures go to the directory "stdin" under the root.
inline constexpr const char* kStandardInputPath = "/dev/stdin";

// Decimal conversion of an option value: leading white space, one optional sign, then digits up
// to the first other character. No digits give 0; values beyond 32 bits saturate.
std::int32_t parseDecimal(const char* text);

// Fills a default-constructed record from the argument vector; argv[0] is never examined.
// An option word counts only when another argument follows it. Only an accepted "-o" consumes
// its value; the values of the other options ("-w", "-h", "-f", "-fs", "-j") are examined at the
// next index like any argument.
void parseCommandLine(ConvertOptions& options, int argc, const char* const* argv);

}  // namespace brimlet::app

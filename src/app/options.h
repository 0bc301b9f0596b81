// The command line: parseCommandLine fills one ConvertOptions record, which the driver owns for
// the whole run and nobody changes afterwards. Parsing never fails and never prints: what it
// has to say about an argument it keeps as notes for the program to report.
//
// Every option is one row of kOptions (options.cpp): its word, how it is read, its value's
// name, what it sets and its line in --help. The parser, --help's option list and the list in
// the "unknown option" message are all made from that table, so a new option is one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "collection/encodings.h"
#include "image/output_form.h"

namespace brimlet::app {

// Why an argument is no input file and no part of an option. What the run does with each is
// one row of kArgumentProblems (options.cpp), read through factsOf: to add a problem, add it
// last here, name it in kArgumentProblemCount, and add its row last in the table.
enum class ArgumentProblem {
  NotFound,             // it names nothing, or is unreadable as a path: errorNumber says why
  Directory,            // it names a directory (errorNumber EISDIR)
  UnknownOption,        // it begins with "-" but is no option word
  MissingValue,         // an option word with no argument after it
  FileAsRoot,           // "-o" followed by this existing non-directory, not taken as the root
  EmptyRoot,            // "-o" followed by the empty string, not taken as the root
  StandardInputAgain,   // a "-" after the first one: standard input is read once
  StandardInputClosed,  // the first "-", when the process started with standard input closed
  ReadAs,               // "-fs" or "-j" (argument) with a value (in value) that is no plain
                        // number, read by parseDecimal all the same
  InvalidValue,         // a long option's value (in value) is not one it takes
  NoValue,              // a long option that takes a value is the last argument
  UnwantedValue,        // a long option without a value was given one with "=" (in value)
};

// How many problems there are: the last one above, plus one.
inline constexpr std::size_t kArgumentProblemCount =
    static_cast<std::size_t>(ArgumentProblem::UnwantedValue) + 1;

// Everything the run does with an argument problem.
struct ArgumentProblemFacts {
  ArgumentProblem problem;  // the row's own problem: row k is problem k
  // The line on standard error after "brimlet: ", its fields filled in (platform::fillIn):
  // {arg} the argument as shown ('' when empty), {value} the value given, shown the same way,
  // {attached} the value after "=" as typed, {cause} the text of errorNumber, {options} the
  // list of options (optionList), {root} the output root the pictures go under, {read} the
  // value as parseDecimal reads it, {rule} the option's valueRule.
  const char* message;
  bool leftOut;     // the argument was meant as an input: one more input left out
  bool fails;       // the run ends with status 1 at least
  bool unusable;    // the command line cannot be used: nothing is converted, status 2
  bool ofAnOption;  // about an option word or its value, not about an input: a command line
                    // that has nothing else names no input, and ends with status 2
};

// The row of a problem.
const ArgumentProblemFacts& factsOf(ArgumentProblem problem);

struct ArgumentNote {
  std::string argument;  // the argument; for a long option's value, the option word alone
  ArgumentProblem problem = ArgumentProblem::NotFound;
  int errorNumber = 0;  // the errno of the failed look-up, for NotFound; EISDIR for Directory
  std::string value;    // the value given, for InvalidValue, UnwantedValue and ReadAs
  std::size_t inputsBefore = 0;  // how many input files came before it on the command line
};

struct ConvertOptions {
  bool outputDirGiven = false;          // an "-o" value has been accepted
  std::vector<std::string> inputFiles;  // existing non-directory arguments, as typed, in order
  std::string outputDir;                // the last accepted "-o" value, as typed
  // "-w" and "-h", 0 or more. No stage reads them. They are parsed because the command line
  // accepts them, as the manual page's rules for arguments say; their values stay in the
  // argument stream, so parsing them changes nothing about which arguments are inputs. Kept in
  // the record, where the parser's tests read them, so that a change to how they are read
  // (like -fs, cut at 0) shows.
  std::int32_t requestedWidth = 0;
  std::int32_t requestedHeight = 0;
  std::string fontFace;          // the last "-f" value, as typed
  std::int32_t fontSize = 0;     // the last "-fs" value; 0 when none was given
  std::int32_t threadCount = 0;  // the last "-j" value; 0 or less: as many as may run
  bool quiet = false;            // "-q": nothing on standard error
  bool recursive = false;        // "-r": a directory named is walked for its collections
  bool helpWanted = false;       // "--help" anywhere, or "-h" alone, naming no file
  bool versionWanted = false;    // "--version" anywhere, naming no file
  // "--mono", "--ink", "--paper", "--transparent", "--scale", "--margin", "--smallest"
  image::OutputForm output;
  bool gallery = false;  // "--gallery": a page and a manifest in every directory
  // "--encoding": every input is read in this encoding; none: each as its bytes tell.
  std::optional<collection::TextEncoding> encoding;
  bool update = false;              // "--update": collections whose stamp says so are skipped
  bool prune = false;               // "--prune": pictures and pages of earlier runs removed
  bool nameFiles = false;           // "--name-files": pictures named after their entries
  std::vector<ArgumentNote> notes;  // in command-line order
  // The place in inputFiles of the kStandardInputPath that "-" stands for, if any: the run's
  // lines call that input "-".
  std::optional<std::size_t> standardInputAt;
};

// How an option word is read.
enum class OptionForm {
  // With a value, counts only when another argument follows it, the last argument never being
  // such an option; without one ("-q"), counts anywhere, also last. The word and its value stay
  // in the argument stream: both are examined as input files too, and the value at the next
  // index as an option word. Only "-o" takes its value away, and only when it accepts it. No
  // value is ever invalid.
  Short,
  // The GNU form: counts anywhere, also as the last argument. Its value is the next argument
  // ("--scale 2") or what follows "=" ("--scale=2") and is taken away: neither the word nor
  // the value is examined as an input. A value it does not take, a missing value, or a value
  // given to an option that takes none makes the command line unusable.
  Long,
  // "--help" and "--version": count anywhere, unless the word names an existing file, which
  // makes it an input. They take no value.
  Request,
};

// What taking an option did with the argument after it.
enum class Taken {
  Kept,      // the value (if any) stays in the argument stream
  Consumed,  // the value is taken away (an accepted "-o")
  Invalid,   // the value is not one this option takes (Long options only)
};

// One row of the table of options.
struct OptionRow {
  const char* word;   // as typed, matched exactly: "-fs", "--scale"
  const char* alias;  // another word for the same option ("-r" beside "--recursive"), or null
  OptionForm form;
  const char* valueName;  // the value's name in --help and the lists ("SIZE"); null: no value
  // Stores what the option sets into the record; value is null for an option without one.
  Taken (*take)(ConvertOptions& options, const char* value);
  const char* valueRule;  // what a valid value is, for the message about an invalid one
  // The help text, lines apart by "\n", or null for an option --help and the lists leave out.
  // {defaultSize} stands for the font size a run without -fs draws at
  // (platform::kDefaultFontHeight).
  const char* help;
};

// Every option, in the order --help lists them.
std::span<const OptionRow> optionTable();

// The input that the first "-" stands for, queued in inputFiles when nothing in the current
// directory is named "-"; its pictures go to the directory "stdin" under the root.
inline constexpr const char* kStandardInputPath = "/dev/stdin";

// Decimal conversion of an option value: leading white space, one optional sign, then digits up
// to the first other character. No digits give 0; values beyond 32 bits saturate.
std::int32_t parseDecimal(const char* text);

// True when parseDecimal reads text as it is written: one optional sign and digits, nothing else,
// within 32 bits.
bool isPlainDecimal(const char* text);

// A colour as "#rrggbb", "#rgb" (each digit doubled) or the names "black" and "white", in any
// letter case. False, leaving colour as it was, for anything else.
bool parseColor(const char* text, image::Rgb& colour);

// A scale: decimal digits only, 1 to image::kMaxScale. False, leaving scale, for anything else.
bool parseScale(const char* text, std::uint32_t& scale);

// A margin: decimal digits only, 0 to image::kMaxMargin. False, leaving margin, for anything else.
bool parseMargin(const char* text, std::uint32_t& margin);

// Fills a default-constructed record from the argument vector; argv[0] is never examined.
// Each argument is read by the row of optionTable() it matches (see OptionForm). The argument
// "--" ends the options: every later argument is examined as an input only, "-" included.
void parseCommandLine(ConvertOptions& options, int argc, const char* const* argv);

// False when a note says the command line cannot be used as given (factsOf(problem).unusable:
// an invalid, missing or unwanted value of a long option): then nothing is converted.
bool isUsable(const ConvertOptions& options);

// True when nothing on the command line names an input: no arguments, or only options (every
// note is factsOf(problem).ofAnOption). Such a run ends with status 2.
bool namesNoInput(const ConvertOptions& options);

}  // namespace brimlet::app

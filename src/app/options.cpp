#include "app/options.h"

#include <cstring>
#include <limits>
#include <utility>

#include "platform/files.h"

namespace brimlet::app {

std::int32_t parseDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulate towards the limit and stop growing there; digits beyond it are still consumed.
  const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                      : std::int64_t{std::numeric_limits<std::int32_t>::max()};
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

namespace {

bool isInputFile(const char* path) {
  return platform::pathExists(path) && !platform::pathIsDirectory(path);
}

// An output root is usable when it names nothing yet or an existing directory. The empty
// string names no directory at all: taking it would put every picture under "/".
bool isUsableOutputRoot(const char* path) {
  if (*path == '\0') return false;
  return !platform::pathExists(path) || platform::pathIsDirectory(path);
}

std::int32_t parseDimension(const char* text) {
  std::int32_t value = parseDecimal(text);
  return value > 0 ? value : 0;
}

bool is(const char* arg, const char* word) {
  return std::strcmp(arg, word) == 0;
}

bool isOptionWord(const char* arg) {
  for (const char* word : {"-o", "-w", "-h", "-f", "-fs", "-j", "-q", "-r", "--recursive"})
    if (is(arg, word)) return true;
  return false;
}

// An argument that is no option in use, no option's value and no input file: a request for
// help or the version, or a note of why it is skipped.
void noteArgument(ConvertOptions& options, const char* arg, int argc) {
  if (is(arg, "--help") || (argc == 2 && is(arg, "-h"))) {
    options.helpWanted = true;
    return;
  }
  if (is(arg, "--version")) {
    options.versionWanted = true;
    return;
  }
  ArgumentNote note{arg};
  note.inputsBefore = options.inputFiles.size();
  if (is(arg, "-")) {
    note.problem = ArgumentProblem::StandardInputAgain;
  } else if (isOptionWord(arg)) {
    note.problem = ArgumentProblem::MissingValue;
  } else if (arg[0] == '-' && arg[1] != '\0') {
    note.problem = ArgumentProblem::UnknownOption;
  } else if (platform::pathIsDirectory(arg)) {
    note.problem = ArgumentProblem::Directory;
  } else {
    note.errorNumber = platform::pathLookupError(arg);
  }
  options.notes.push_back(std::move(note));
}

// Takes the option word at argv[i] with the following value; false when arg is no option word.
// An "-o" whose value is not usable counts too: it is noted, and the value stays in the stream.
bool takeOption(ConvertOptions& options, const char* arg, const char* value) {
  if (is(arg, "-o")) {
    options.notes.push_back(
        {value, *value == '\0' ? ArgumentProblem::EmptyRoot : ArgumentProblem::FileAsRoot});
  } else if (is(arg, "-w")) {
    options.requestedWidth = parseDimension(value);
  } else if (is(arg, "-h")) {
    options.requestedHeight = parseDimension(value);
  } else if (is(arg, "-f")) {
    options.fontFace = value;
  } else if (is(arg, "-fs")) {
    options.fontSize = parseDecimal(value);
  } else if (is(arg, "-j")) {
    options.threadCount = parseDecimal(value);
  } else if (is(arg, "-q")) {
    options.quiet = true;
  } else if (is(arg, "-r") || is(arg, "--recursive")) {
    options.recursive = true;
  } else {
    return false;
  }
  return true;
}

// With --recursive, the directories named are inputs too, each at its place among the files:
// the driver walks them.
void takeDirectories(ConvertOptions& options) {
  std::vector<ArgumentNote> notes;
  std::size_t taken = 0;
  for (ArgumentNote& note : options.notes) {
    if (note.problem != ArgumentProblem::Directory) {
      notes.push_back(std::move(note));
      continue;
    }
    const std::size_t at = note.inputsBefore + taken++;
    options.inputFiles.insert(options.inputFiles.begin() + static_cast<std::ptrdiff_t>(at),
                              note.argument);
    if (options.standardInputAt && *options.standardInputAt >= at) ++*options.standardInputAt;
  }
  options.notes = std::move(notes);
}

}  // namespace

void parseCommandLine(ConvertOptions& options, int argc, const char* const* argv) {
  if (argc <= 1) return;
  bool isValue = false;             // argv[i] is the value of the option word before it
  bool standardInputTaken = false;  // only the first "-" reads standard input
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    bool isOption = false;
    if (i + 1 < argc) {
      const char* value = argv[i + 1];
      if (is(arg, "-o") && isUsableOutputRoot(value)) {
        options.outputDirGiven = true;
        options.outputDir = value;
        i += 2;
        isValue = false;
        continue;
      }
      // A rejected "-o" goes on to the input test, its value stays in the stream.
      isOption = takeOption(options, arg, value);
    }
    if (isInputFile(arg)) {
      options.inputFiles.emplace_back(arg);
    } else if (std::strcmp(arg, "-") == 0 && !platform::pathExists(arg) && !standardInputTaken) {
      options.standardInputAt = options.inputFiles.size();
      options.inputFiles.emplace_back(kStandardInputPath);
      standardInputTaken = true;
    } else if (!isOption && !isValue) {
      noteArgument(options, arg, argc);
    }
    isValue = isOption && !is(arg, "-q") && !is(arg, "-r") && !is(arg, "--recursive");
    ++i;
  }
  if (options.recursive) takeDirectories(options);
}

}  // namespace brimlet::app

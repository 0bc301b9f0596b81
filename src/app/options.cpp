#include "app/options.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "app/color_names.h"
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

bool isPlainDecimal(const char* text) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p == '\0') return false;
  const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                      : std::int64_t{std::numeric_limits<std::int32_t>::max()};
  std::int64_t value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > limit) return false;  // it would saturate
  }
  return true;
}

namespace {

// The value of one hexadecimal digit, or -1. ASCII only, whatever the locale.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parseColor(const char* text, image::Rgb& colour) {
  if (const std::optional<image::Rgb> named = cssColorNamed(text)) {
    colour = *named;
    return true;
  }
  if (text[0] != '#') return false;
  const std::size_t digits = std::strlen(text + 1);
  if (digits != 3 && digits != 6) return false;
  int channel[3];
  for (int c = 0; c < 3; ++c) {
    // "#rgb" doubles each digit: #f80 is #ff8800.
    const int high = hexDigit(text[1 + (digits == 3 ? c : 2 * c)]);
    const int low = hexDigit(text[1 + (digits == 3 ? c : 2 * c + 1)]);
    if (high < 0 || low < 0) return false;
    channel[c] = high * 16 + low;
  }
  colour = {static_cast<std::uint8_t>(channel[0]), static_cast<std::uint8_t>(channel[1]),
            static_cast<std::uint8_t>(channel[2])};
  return true;
}

namespace {

// Decimal digits only, from low to high. False, leaving number, for anything else.
bool parseWholeNumber(const char* text, std::uint32_t low, std::uint32_t high,
                      std::uint32_t& number) {
  if (*text == '\0') return false;
  std::uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    if (value > high) return false;  // also keeps a long run of digits from wrapping
  }
  if (value < low) return false;
  number = value;
  return true;
}

}  // namespace

bool parseScale(const char* text, std::uint32_t& scale) {
  return parseWholeNumber(text, 1, image::kMaxScale, scale);
}

bool parseMargin(const char* text, std::uint32_t& margin) {
  return parseWholeNumber(text, 0, image::kMaxMargin, margin);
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

// "-o" takes its value away only when it accepts it as the root; otherwise the value is noted
// and stays in the stream.
Taken takeRoot(ConvertOptions& options, const char* value) {
  if (isUsableOutputRoot(value)) {
    options.outputDirGiven = true;
    options.outputDir = value;
    return Taken::Consumed;
  }
  options.notes.push_back(
      {value, *value == '\0' ? ArgumentProblem::EmptyRoot : ArgumentProblem::FileAsRoot, 0, {}});
  return Taken::Kept;
}

Taken validIf(bool valid) {
  return valid ? Taken::Kept : Taken::Invalid;
}

// A number that is not written plainly ("2x", " 12", "") is read all the same, and said so.
void noteReading(ConvertOptions& options, const char* word, const char* value) {
  if (!isPlainDecimal(value)) options.notes.push_back({word, ArgumentProblem::ReadAs, 0, value});
}

// An option without a value that turns one switch of the record on, or of its output form.
template <bool ConvertOptions::*Switch>
Taken turnOn(ConvertOptions& options, const char*) {
  options.*Switch = true;
  return Taken::Kept;
}
template <bool image::OutputForm::*Switch>
Taken turnOnInForm(ConvertOptions& options, const char*) {
  options.output.*Switch = true;
  return Taken::Kept;
}

static_assert(image::kMaxScale == 16, "the scale's rule and help line say 16");
static_assert(image::kMaxMargin == 1000, "the margin's rule and help line say 1000");

constexpr const char* kColorRule = "a colour is #rrggbb, #rgb or a CSS colour name such as navy";

// To add an option, add its row here, in the place --help should list it. A new option takes
// the Long form; `take` stores the value into ConvertOptions (turnOn for a switch, else a
// captureless lambda) and returns Taken::Invalid for a value it does not take, which valueRule
// then explains.
constexpr OptionRow kOptions[] = {
    {"-o", nullptr, OptionForm::Short, "DIR", takeRoot, nullptr,
     "the output root: an existing directory\n(default: the current directory)"},
    {"-w", nullptr, OptionForm::Short, "WIDTH",
     [](ConvertOptions& o, const char* value) {
       o.requestedWidth = parseDimension(value);
       return Taken::Kept;
     },
     nullptr, nullptr},
    {"-h", nullptr, OptionForm::Short, "HEIGHT",
     [](ConvertOptions& o, const char* value) {
       o.requestedHeight = parseDimension(value);
       return Taken::Kept;
     },
     nullptr, nullptr},
    {"-f", nullptr, OptionForm::Short, "FACE",
     [](ConvertOptions& o, const char* value) {
       o.fontFace = value;
       return Taken::Kept;
     },
     nullptr, "the font family to draw with\n(default: MS PGothic, or Mona in its place)"},
    {"-fs", nullptr, OptionForm::Short, "SIZE",
     [](ConvertOptions& o, const char* value) {
       o.fontSize = parseDecimal(value);
       noteReading(o, "-fs", value);
       return Taken::Kept;
     },
     nullptr,
     "the font height in pixels: negative for the character\n"
     "height, positive for the height of the character cell\n"
     "(default: {defaultSize})"},
    {"-j", nullptr, OptionForm::Short, "N",
     [](ConvertOptions& o, const char* value) {
       o.threadCount = parseDecimal(value);
       noteReading(o, "-j", value);
       return Taken::Kept;
     },
     nullptr, "draw, compress and write on N threads\n(default: as many as may run at once)"},
    {"-q", nullptr, OptionForm::Short, nullptr, turnOn<&ConvertOptions::quiet>, nullptr,
     "quiet: nothing on standard error"},
    {"--recursive", "-r", OptionForm::Long, nullptr, turnOn<&ConvertOptions::recursive>, nullptr,
     "walk every directory named for its collections"},
    {"--encoding", nullptr, OptionForm::Long, "NAME",
     [](ConvertOptions& o, const char* value) {
       const std::optional<collection::TextEncoding> named = collection::textEncodingNamed(value);
       if (named) o.encoding = named;
       return validIf(named.has_value());
     },
     "an encoding is cp932 (or shift_jis, sjis), utf-8, utf-16le, utf-16be or euc-jp",
     "read every FILE in this encoding, whatever its bytes\n"
     "tell: cp932 (or shift_jis, sjis), utf-8, utf-16le,\n"
     "utf-16be or euc-jp (default: by its byte-order mark,\n"
     "else UTF-8 when well-formed, else UTF-16 when its units\n"
     "plainly are, else cp932)"},
    {"--mono", nullptr, OptionForm::Long, nullptr, turnOnInForm<&image::OutputForm::mono>, nullptr,
     "two-colour pictures: 1-bit PNGs, a palette of paper and ink"},
    {"--ink", nullptr, OptionForm::Long, "COLOR",
     [](ConvertOptions& o, const char* value) { return validIf(parseColor(value, o.output.ink)); },
     kColorRule,
     "the colour of the text: #rrggbb, #rgb or one of the 148\n"
     "colour names of CSS, such as navy (default: black)"},
    {"--paper", nullptr, OptionForm::Long, "COLOR",
     [](ConvertOptions& o, const char* value) {
       return validIf(parseColor(value, o.output.paper));
     },
     kColorRule, "the colour of the background, as for --ink (default: white)"},
    {"--transparent", nullptr, OptionForm::Long, nullptr,
     turnOnInForm<&image::OutputForm::transparent>, nullptr,
     "a fully transparent background (the text stays opaque)"},
    {"--scale", nullptr, OptionForm::Long, "N",
     [](ConvertOptions& o, const char* value) {
       return validIf(parseScale(value, o.output.scale));
     },
     "the scale is a whole number from 1 to 16",
     "every pixel as an N x N block, N from 1 to 16 (default: 1)"},
    {"--margin", nullptr, OptionForm::Long, "N",
     [](ConvertOptions& o, const char* value) {
       return validIf(parseMargin(value, o.output.margin));
     },
     "the margin is a whole number of pixels from 0 to 1000",
     "N pixels of paper around every picture, before --scale,\n"
     "N from 0 to 1000 (default: 0)"},
    {"--smallest", nullptr, OptionForm::Long, nullptr, turnOnInForm<&image::OutputForm::smallest>,
     nullptr, "the smallest files, for publishing: the same pixels,\ncompressed far more slowly"},
    {"--gallery", nullptr, OptionForm::Long, nullptr, turnOn<&ConvertOptions::gallery>, nullptr,
     "write index.html, a page of the pictures, and index.jsonl,\na line of JSON for each, into "
     "every output directory,\nand both for all collections at the root with -o or -r"},
    {"--update", nullptr, OptionForm::Long, nullptr, turnOn<&ConvertOptions::update>, nullptr,
     "convert only what changed: skip a collection whose\n"
     "directory holds the stamp (brimlet.stamp) of a run that\n"
     "drew the same bytes the same way; write it last"},
    {"--prune", nullptr, OptionForm::Long, nullptr, turnOn<&ConvertOptions::prune>, nullptr,
     "remove the pictures and gallery pages of earlier runs\nthat this run did not write into a "
     "collection's directory"},
    {"--name-files", nullptr, OptionForm::Long, nullptr, turnOn<&ConvertOptions::nameFiles>,
     nullptr, "name a picture after its entry too: \"00003 NAME.png\""},
    {"--help", nullptr, OptionForm::Request, nullptr, turnOn<&ConvertOptions::helpWanted>, nullptr,
     "this summary"},
    {"--version", nullptr, OptionForm::Request, nullptr, turnOn<&ConvertOptions::versionWanted>,
     nullptr, "the version of brimlet and of the libraries it uses"},
};

bool names(const OptionRow& row, const char* word) {
  return is(word, row.word) || (row.alias != nullptr && is(word, row.alias));
}

// The row of this form whose word (or alias) is exactly word, or null.
const OptionRow* findOption(const char* word, OptionForm form) {
  for (const OptionRow& row : kOptions)
    if (row.form == form && names(row, word)) return &row;
  return nullptr;
}

// A long word with "=VALUE" after it, split at the first "=": the row whose word begins with
// "--" and is what stands before it, or null.
const OptionRow* findWithValue(const char* arg, OptionForm form, const char*& value) {
  if (std::strncmp(arg, "--", 2) != 0) return nullptr;
  const char* equals = std::strchr(arg, '=');
  if (equals == nullptr) return nullptr;
  const std::string word(arg, equals);
  for (const OptionRow& row : kOptions) {
    if (row.form != form) continue;
    for (const char* name : {row.word, row.alias})
      if (name != nullptr && std::strncmp(name, "--", 2) == 0 && word == name) {
        value = equals + 1;
        return &row;
      }
  }
  return nullptr;
}

// Takes a long option at argv[i]; returns how many arguments it used (1 or 2).
int takeLong(ConvertOptions& options, const OptionRow& row, const char* attached, int i, int argc,
             const char* const* argv) {
  const char* word = row.word;
  if (row.valueName == nullptr) {
    if (attached != nullptr)
      options.notes.push_back({word, ArgumentProblem::UnwantedValue, 0, attached});
    else
      row.take(options, nullptr);
    return 1;
  }
  const char* value = attached;
  int used = 1;
  if (value == nullptr) {
    if (i + 1 >= argc) {
      options.notes.push_back({word, ArgumentProblem::NoValue, 0, {}});
      return 1;
    }
    value = argv[i + 1];
    used = 2;
  }
  if (row.take(options, value) == Taken::Invalid)
    options.notes.push_back({word, ArgumentProblem::InvalidValue, 0, value});
  return used;
}

// An argument that is no option in use, no option's value and no input file: a request for
// help or the version, or a note of why it is skipped. After "--" it is only a path.
void noteArgument(ConvertOptions& options, const char* arg, int argc, bool optionsEnded) {
  if (!optionsEnded) {
    if (const OptionRow* request = findOption(arg, OptionForm::Request)) {
      request->take(options, nullptr);
      return;
    }
    const char* attached = nullptr;
    if (const OptionRow* request = findWithValue(arg, OptionForm::Request, attached)) {
      options.notes.push_back({request->word, ArgumentProblem::UnwantedValue, 0, attached});
      return;
    }
    if (argc == 2 && is(arg, "-h")) {
      options.helpWanted = true;
      return;
    }
  }
  ArgumentNote note{arg, ArgumentProblem::NotFound, 0, {}};
  note.inputsBefore = options.inputFiles.size();
  if (is(arg, "-")) {
    note.problem = ArgumentProblem::StandardInputAgain;
  } else if (!optionsEnded && findOption(arg, OptionForm::Short) != nullptr) {
    note.problem = ArgumentProblem::MissingValue;
  } else if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
    note.problem = ArgumentProblem::UnknownOption;
  } else if (platform::pathIsDirectory(arg)) {
    note.problem = ArgumentProblem::Directory;
    note.errorNumber = EISDIR;
  } else {
    note.errorNumber = platform::pathLookupError(arg);
  }
  options.notes.push_back(std::move(note));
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

std::span<const OptionRow> optionTable() {
  return kOptions;
}

namespace {

// One pass over the argument vector that only classifies each word: an option (its row takes
// it), an option's value, an input file, standard input, or a note of why it is none of these.
// What each note means for the run is its problem's row in kArgumentProblems.
class ArgumentScan {
 public:
  ArgumentScan(ConvertOptions& options, int argc, const char* const* argv)
      : options_(options), argc_(argc), argv_(argv) {}

  void run() {
    while (i_ < argc_)
      step();
  }

 private:
  void step() {
    const char* arg = argv_[i_];
    if (!optionsEnded_ && takenAsLong(arg)) return;
    const OptionRow* option = nullptr;
    if (!optionsEnded_) {
      option = findOption(arg, OptionForm::Short);
      // A word that takes a value counts only when another argument follows it; one that takes
      // none ("-q") counts anywhere, also last.
      const bool hasValue = option != nullptr && option->valueName != nullptr;
      if (hasValue && i_ + 1 >= argc_) option = nullptr;
      // An accepted "-o" takes its value away: neither is examined further. The values of the
      // other options, and of a rejected "-o", stay in the stream.
      if (option != nullptr &&
          option->take(options_, hasValue ? argv_[i_ + 1] : nullptr) == Taken::Consumed) {
        i_ += 2;
        isValue_ = false;
        return;
      }
    }
    examine(arg, option);
    isValue_ = option != nullptr && option->valueName != nullptr;
    ++i_;
  }

  // "--", which ends the options, or a long option with its value: taken, and true.
  bool takenAsLong(const char* arg) {
    if (is(arg, "--")) {
      optionsEnded_ = true;
      isValue_ = false;
      ++i_;
      return true;
    }
    const char* attached = nullptr;
    const OptionRow* row = findOption(arg, OptionForm::Long);
    if (row == nullptr) row = findWithValue(arg, OptionForm::Long, attached);
    if (row == nullptr) return false;
    i_ += takeLong(options_, *row, attached, i_, argc_, argv_);
    isValue_ = false;
    return true;
  }

  // An argument that is no option taken here (option: the short option word it is, if any).
  void examine(const char* arg, const OptionRow* option) {
    if (isInputFile(arg)) {
      options_.inputFiles.emplace_back(arg);
    } else if (is(arg, "-") && !platform::pathExists(arg) && !standardInputTaken_) {
      // A closed standard input is /dev/null by now, which must not pass for an empty stream.
      if (platform::standardInputWasClosed()) {
        options_.notes.push_back({arg, ArgumentProblem::StandardInputClosed, 0, {}});
      } else {
        options_.standardInputAt = options_.inputFiles.size();
        options_.inputFiles.emplace_back(kStandardInputPath);
      }
      standardInputTaken_ = true;
    } else if (option == nullptr && !isValue_) {
      noteArgument(options_, arg, argc_, optionsEnded_);
    }
  }

  ConvertOptions& options_;
  const int argc_;
  const char* const* argv_;
  int i_ = 1;
  bool isValue_ = false;             // argv[i] is the value of the option word before it
  bool standardInputTaken_ = false;  // only the first "-" reads standard input
  bool optionsEnded_ = false;        // a "--" came before argv[i]
};

}  // namespace

void parseCommandLine(ConvertOptions& options, int argc, const char* const* argv) {
  if (argc <= 1) return;
  ArgumentScan(options, argc, argv).run();
  if (options.recursive) takeDirectories(options);
}

bool isUsable(const ConvertOptions& options) {
  for (const ArgumentNote& note : options.notes)
    if (factsOf(note.problem).unusable) return false;
  return true;
}

bool namesNoInput(const ConvertOptions& options) {
  if (!options.inputFiles.empty()) return false;
  for (const ArgumentNote& note : options.notes)
    if (!factsOf(note.problem).ofAnOption) return false;
  return true;
}

namespace {

// What the run does with each argument problem, one row each, in the order of ArgumentProblem.
// A new problem is one more row here (its message's fields are those ArgumentProblemFacts
// lists); the parser notes it, and the messages, the exit status and the summary follow the row.
constexpr ArgumentProblemFacts kArgumentProblems[] = {
    // problem, message, left out, fails, unusable, of an option
    {ArgumentProblem::NotFound, "{arg}: {cause}; skipped", true, true, false, false},
    {ArgumentProblem::Directory, "{arg}: {cause}; skipped", true, true, false, false},
    {ArgumentProblem::UnknownOption, "{arg}: unknown option (options: {options}); skipped", false,
     true, false, false},
    {ArgumentProblem::MissingValue,
     "{arg}: an option counts only when another argument follows it; skipped", false, true, false,
     true},
    {ArgumentProblem::FileAsRoot,
     "-o {arg}: not a directory, so not the output root; pictures go under {root}", false, true,
     false, false},
    {ArgumentProblem::EmptyRoot,
     "-o {arg}: an empty path is not the output root; pictures go under {root}", false, true, false,
     false},
    {ArgumentProblem::StandardInputAgain, "{arg}: standard input is read only once; skipped", true,
     true, false, false},
    {ArgumentProblem::StandardInputClosed, "{arg}: standard input is closed; skipped", true, true,
     false, false},
    {ArgumentProblem::ReadAs, "{arg} {value}: read as {read}", false, false, false, true},
    {ArgumentProblem::InvalidValue, "{arg} {value}: {rule}; nothing is converted", false, true,
     true, true},
    {ArgumentProblem::NoValue, "{arg}: no value after it ({rule}); nothing is converted", false,
     true, true, true},
    {ArgumentProblem::UnwantedValue, "{arg}={attached}: {arg} takes no value; nothing is converted",
     false, true, true, true},
};

static_assert(std::size(kArgumentProblems) == kArgumentProblemCount,
              "every argument problem has its row");

constexpr bool rowsInProblemOrder() {
  for (std::size_t k = 0; k < std::size(kArgumentProblems); ++k)
    if (static_cast<std::size_t>(kArgumentProblems[k].problem) != k) return false;
  return true;
}
static_assert(rowsInProblemOrder(), "row k of kArgumentProblems is problem k");

// An unusable command line is one that converts nothing, and so fails.
constexpr bool unusableRowsFail() {
  for (const ArgumentProblemFacts& row : kArgumentProblems)
    if (row.unusable && !(row.fails && row.ofAnOption)) return false;
  return true;
}
static_assert(unusableRowsFail(), "an unusable problem fails the run and is about an option");

// The message of an invalid or missing value explains what the option takes.
constexpr bool everyLongValueHasARule() {
  for (const OptionRow& row : kOptions)
    if (row.form == OptionForm::Long && row.valueName != nullptr && row.valueRule == nullptr)
      return false;
  return true;
}
static_assert(everyLongValueHasARule(), "a long option with a value has a valueRule");

}  // namespace

const ArgumentProblemFacts& factsOf(ArgumentProblem problem) {
  return kArgumentProblems[static_cast<std::size_t>(problem)];
}

}  // namespace brimlet::app

/*
 * Parses tables of argument lists and compares the resulting ConvertOptions, after checking the
 * two number readers on their own. The fixture moves the process into a temporary directory with
 * known entries, because whether a word is an input, a rejected root or a note depends on what
 * exists on disk. Its parse() adds a program name and starts from fresh options, so no row
 * inherits settings from the one before. Problems come back as notes beside the settings, and
 * isUsable() tells whether such notes rule the command line out. The working directory belongs to
 * the whole process, so these tests cannot share a process with threads that rely on it.
 */
#include "app/options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace brimlet::app {
namespace {

// Leading white space is skipped, then one sign is taken, then digits up to the first other
// character: "12 34" gives 12. In "+-3" and "- 5" no digit follows the sign directly, so the
// result is 0, the same as for an empty text. Values outside 32 bits stop at the nearer limit,
// also when the text has far more digits than any integer type holds.
TEST(ParseDecimal, LikeAtoiButSaturating) {
  struct Row {
    const char* text;
    std::int32_t expected;
  } rows[] = {
      {"20", 20},
      {"-20", -20},
      {"+7x", 7},
      {" \t\n\v\f\r12", 12},
      {"0012", 12},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
      {"", 0},
      {"abc", 0},
      {"- 5", 0},
      {"+-3", 0},
      {"12 34", 12},
      {"\xEF\xBC\x91", 0},  // a fullwidth digit is no digit here
  };
  // The quotes in the message show where the text begins and ends, which matters for the empty row
  // and those with spaces.
  for (const Row& row : rows)
    EXPECT_EQ(parseDecimal(row.text), row.expected) << '"' << row.text << '"';
}

// Stricter than parseDecimal: the whole text must be used, so "2x" and " 12" fail although
// parseDecimal reads 2 and 12 from them. The range is judged by value and not by length, so
// "002147483647" passes. Comparing parseDecimal's result with the limits would not do, since
// "2147483647" is plain and "2147483648" is not, yet both read as INT32_MAX.
TEST(IsPlainDecimal, OnlyASignAndDigitsThatParseDecimalReadsAsWritten) {
  struct Row {
    const char* text;
    bool plain;
  } rows[] = {
      {"20", true},
      {"-20", true},
      {"+7", true},
      {"0012", true},
      {"2147483647", true},
      {"-2147483648", true},
      {"002147483647", true},
      {"-0", true},
      {"2147483648", false},
      {"-2147483649", false},
      {"2x", false},
      {" 12", false},
      {"12 ", false},
      {"", false},
      {"-", false},
      {"+", false},
      {"abc", false},
      {"+-3", false},
      {"\xEF\xBC\x91", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(isPlainDecimal(row.text), row.plain) << '"' << row.text << '"';
}

// Every row runs in a directory holding the files a.txt, b.txt and 20 and the directories
// outdir and outdir2; arguments are relative to it.
class ParseCommandLine : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no row is parsed in the wrong
  // directory, where a.txt and the others would be missing.
  void SetUp() override {
    tmp_.write("a.txt", "A");
    tmp_.write("b.txt", "B");
    // A file with a number for its name shows whether the value of -fs or -j is also tested as an
    // input: "-fs 20" must set the size and list the file.
    tmp_.write("20", "number");
    tmp_.makeDir("outdir");
    tmp_.makeDir("outdir2");
    // Must come before chdir: TearDown has no other record of where the process was.
    ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  }
  // Runs before tmp_ is destroyed, so the process has left the temporary directory by then, and
  // the next test starts from the directory this one found.
  void TearDown() override { ASSERT_EQ(::chdir(previous_), 0); }

  // Takes its own copy of the arguments, so inserting the program name leaves the row as it was
  // for the trace and for later use. The pointer array ends with this call; the texts it points to
  // are the callers' literals and live on.
  static ConvertOptions parse(std::vector<const char*> args) {
    args.insert(args.begin(), "brimlet");
    ConvertOptions options;
    parseCommandLine(options, static_cast<int>(args.size()), args.data());
    return options;
  }

  test::TempDir tmp_;
  // getcwd returns null when the path does not fit in this buffer, and the ASSERT in SetUp then
  // ends the test.
  char previous_[PATH_MAX];
};

// Rows name only the fields they expect to differ from the defaults; gcc 12 warns about the
// omitted designated fields even though every one of them has a default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct Expected {
  // Separate from the path: a rejected -o leaves this false and outputDir empty, while a root that
  // does not exist yet is accepted and sets both.
  bool outputDirGiven = false;
  std::string outputDir;
  // Kept in the order given, with duplicates: "a.txt b.txt a.txt" stays three entries.
  std::vector<std::string> inputFiles;
  std::string fontFace;
  // Zero is both the default and what a value without digits gives, so "-fs big" leaves the same
  // result as no -fs at all. Negative sizes are kept.
  std::int32_t fontSize = 0;
  std::int32_t requestedWidth = 0;
  // A negative size is not taken here: "-h -5" leaves 0, whereas -fs and -j keep their negative
  // numbers.
  std::int32_t requestedHeight = 0;
  std::int32_t threadCount = 0;
};

TEST_F(ParseCommandLine, Rules) {
  struct Row {
    const char* what;
    std::vector<const char*> args;
    Expected expected;
  } rows[] = {
      {"no arguments", {}, {}},
      {"-o last is no option", {"a.txt", "-o"}, {.inputFiles = {"a.txt"}}},
      {"-o existing directory",
       {"-o", "outdir", "a.txt"},
       {.outputDirGiven = true, .outputDir = "outdir", .inputFiles = {"a.txt"}}},
      {"-o path that does not exist",
       {"-o", "missing/deeper", "a.txt"},
       {.outputDirGiven = true, .outputDir = "missing/deeper", .inputFiles = {"a.txt"}}},
      {"-o plain file is rejected", {"-o", "a.txt", "b.txt"}, {.inputFiles = {"a.txt", "b.txt"}}},
      {"-o empty is rejected", {"-o", "", "a.txt"}, {.inputFiles = {"a.txt"}}},
      {"-o consumes -f",
       {"-o", "-f", "Face", "a.txt"},
       {.outputDirGiven = true, .outputDir = "-f", .inputFiles = {"a.txt"}}},
      {"-f value is also an input",
       {"-f", "a.txt", "b.txt"},
       {.inputFiles = {"a.txt", "b.txt"}, .fontFace = "a.txt"}},
      {"-fs value that is a file",
       {"-fs", "20", "a.txt"},
       {.inputFiles = {"20", "a.txt"}, .fontSize = 20}},
      {"-fs as the last two", {"a.txt", "-fs", "30"}, {.inputFiles = {"a.txt"}, .fontSize = 30}},
      {"-fs negative", {"-fs", "-20", "a.txt"}, {.inputFiles = {"a.txt"}, .fontSize = -20}},
      {"-fs without digits", {"-fs", "big", "a.txt"}, {.inputFiles = {"a.txt"}}},
      {"-fs alone", {"-fs"}, {}},
      {"case and extra characters",
       {"-O", "outdir", "-F", "x", "-fs2", "5", "-f ", "y", "a.txt"},
       {.inputFiles = {"a.txt"}}},
      {"last -o wins",
       {"-o", "outdir", "-o", "outdir2", "a.txt"},
       {.outputDirGiven = true, .outputDir = "outdir2", .inputFiles = {"a.txt"}}},
      {"last -f and -fs win",
       {"-f", "X", "-fs", "12", "-f", "Y", "-fs", "14", "a.txt"},
       {.inputFiles = {"a.txt"}, .fontFace = "Y", .fontSize = 14}},
      {"duplicates kept", {"a.txt", "b.txt", "a.txt"}, {.inputFiles = {"a.txt", "b.txt", "a.txt"}}},
      {"directories and wildcards dropped",
       {"outdir", "*.txt", "a.*", "./a.txt"},
       {.inputFiles = {"./a.txt"}}},
      {"-w and -h",
       {"-w", "640", "-h", "-5", "a.txt"},
       {.inputFiles = {"a.txt"}, .requestedWidth = 640}},
      {"-j value that is a file",
       {"-j", "20", "a.txt"},
       {.inputFiles = {"20", "a.txt"}, .threadCount = 20}},
      {"-j as the last two", {"a.txt", "-j", "3"}, {.inputFiles = {"a.txt"}, .threadCount = 3}},
      {"-j alone", {"-j"}, {}},
      {"-j last is only an input test", {"a.txt", "-j"}, {.inputFiles = {"a.txt"}}},
      {"-j zero", {"-j", "0", "a.txt"}, {.inputFiles = {"a.txt"}}},
      {"-j negative", {"-j", "-4", "a.txt"}, {.inputFiles = {"a.txt"}, .threadCount = -4}},
      {"-j without digits", {"-j", "many", "a.txt"}, {.inputFiles = {"a.txt"}}},
      {"-j huge saturates",
       {"-j", "99999999999", "a.txt"},
       {.inputFiles = {"a.txt"}, .threadCount = INT32_MAX}},
      {"-j naming an input file", {"-j", "a.txt", "b.txt"}, {.inputFiles = {"a.txt", "b.txt"}}},
      {"last -j wins",
       {"-j", "2", "-j", "8", "a.txt"},
       {.inputFiles = {"a.txt"}, .threadCount = 8}},
      {"-o consumes -j",
       {"-o", "-j", "4", "a.txt"},
       {.outputDirGiven = true, .outputDir = "-j", .inputFiles = {"a.txt"}}},
      {"-J and -j2 are no options", {"-J", "3", "-j2", "5", "a.txt"}, {.inputFiles = {"a.txt"}}},
      {"-j beside the other options",
       {"-fs", "12", "-j", "6", "-f", "Face", "a.txt"},
       {.inputFiles = {"a.txt"}, .fontFace = "Face", .fontSize = 12, .threadCount = 6}},
      {"-o before -w keeps its value",
       {"-o", "-w", "a.txt"},
       {.outputDirGiven = true, .outputDir = "-w", .inputFiles = {"a.txt"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ConvertOptions options = parse(row.args);
    EXPECT_EQ(options.outputDirGiven, row.expected.outputDirGiven);
    EXPECT_EQ(options.outputDir, row.expected.outputDir);
    EXPECT_EQ(options.inputFiles, row.expected.inputFiles);
    EXPECT_EQ(options.fontFace, row.expected.fontFace);
    EXPECT_EQ(options.fontSize, row.expected.fontSize);
    EXPECT_EQ(options.requestedWidth, row.expected.requestedWidth);
    EXPECT_EQ(options.requestedHeight, row.expected.requestedHeight);
    EXPECT_EQ(options.threadCount, row.expected.threadCount);
  }
  // Accepting a root that does not exist creates nothing.
  EXPECT_FALSE(platform::pathExists("missing"));
}

// "-" is standard input while nothing is named "-": once, however often it is given.
TEST_F(ParseCommandLine, DashIsStandardInput) {
  // A "-" taken by -o is a directory name and does not count as standard input. After -f it is
  // read twice, once as the face and once as an input, since -f leaves its value in the stream.
  struct Row {
    const char* what;
    std::vector<const char*> args;
    Expected expected;
  } rows[] = {
      {"alone", {"-"}, {.inputFiles = {kStandardInputPath}}},
      {"only the first reads",
       {"-", "a.txt", "-", "-"},
       {.inputFiles = {kStandardInputPath, "a.txt"}}},
      {"the value of -o",
       {"-o", "-", "a.txt"},
       {.outputDirGiven = true, .outputDir = "-", .inputFiles = {"a.txt"}}},
      {"the value of -f is also an input",
       {"-f", "-"},
       {.inputFiles = {kStandardInputPath}, .fontFace = "-"}},
      {"other words of dashes", {"--", "-a.txt", "- "}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ConvertOptions options = parse(row.args);
    EXPECT_EQ(options.inputFiles, row.expected.inputFiles);
    EXPECT_EQ(options.outputDir, row.expected.outputDir);
    EXPECT_EQ(options.fontFace, row.expected.fontFace);
  }
}

// What exists on disk is asked first. With a file of that name each "-" is an ordinary path, so
// the rule of reading standard input only once does not apply and both are kept.
TEST_F(ParseCommandLine, SomethingNamedDashIsMeantByName) {
  tmp_.write("-", "a file");
  EXPECT_EQ(parse({"-", "a.txt", "-"}).inputFiles, (std::vector<std::string>{"-", "a.txt", "-"}));
  // The file has to go before a directory can take the same name.
  ASSERT_EQ(::unlink("-"), 0);
  // A directory named "-" also hides standard input: the word is then neither an input nor a
  // stream, and only a.txt is left.
  tmp_.makeDir("-");
  EXPECT_EQ(parse({"-", "a.txt"}).inputFiles, std::vector<std::string>{"a.txt"})
      << "a directory is skipped as ever";
}

TEST_F(ParseCommandLine, ArgumentsWithNewlinesAndInvalidUtf8AreOrdinary) {
  tmp_.write("line\nbreak", "x");
  // Arguments are kept byte for byte: neither a newline nor bytes that are no valid UTF-8 end a
  // word or change it. The root "\x82\n" names nothing on disk, which is allowed for -o.
  ConvertOptions options = parse({"-f", "\xFF\xFE bad", "line\nbreak", "-o", "\x82\n"});
  EXPECT_EQ(options.fontFace, "\xFF\xFE bad");
  EXPECT_EQ(options.inputFiles, std::vector<std::string>{"line\nbreak"});
  EXPECT_TRUE(options.outputDirGiven);
  EXPECT_EQ(options.outputDir, "\x82\n");
}

}  // namespace
}  // namespace brimlet::app

namespace brimlet::app {
namespace {

// What the parser keeps for the program to say, and the switches it sets; every row runs in
// the fixture's directory (a.txt, b.txt and 20 are files, outdir a directory).
TEST_F(ParseCommandLine, NotesQuietHelpAndVersion) {
  using P = ArgumentProblem;
  struct Row {
    std::vector<const char*> args;
    // In the order of the arguments, one for each problem. A word that is listed as an input or
    // taken as a value has none.
    std::vector<std::pair<std::string, P>> notes;
    // The switches come last and default to false, so a row spells them out only as far as the
    // last one it sets: "{}, false, true" means no notes, not quiet, help wanted.
    bool quiet = false;
    bool help = false;
    bool version = false;
  };
  // Position decides what -h means: as the last word it asks for help, and with a word after it
  // that word is the height. In the same way -o as the last word has no value and is noted, while
  // -q needs none and counts anywhere.
  const std::vector<Row> rows = {
      {{"nosuch", "outdir", "a.txt"}, {{"nosuch", P::NotFound}, {"outdir", P::Directory}}},
      {{"--output", "-O", "-oout", "-fs=24", "a.txt"},
       {{"--output", P::UnknownOption},
        {"-O", P::UnknownOption},
        {"-oout", P::UnknownOption},
        {"-fs=24", P::UnknownOption}}},
      // Values are never noted, whatever they look like.
      {{"-f", "--nothing", "-fs", "-20", "-w", "x", "-h", "y", "a.txt"}, {}},
      {{"a.txt", "-o"}, {{"-o", P::MissingValue}}},
      {{"a.txt", "-q"}, {}, true},  // -q takes no value: it counts last too
      {{"-q"}, {}, true},
      {{"-q", "nosuch", "a.txt"}, {{"nosuch", P::NotFound}}, true},  // noted, reported or not
      {{"-o", "a.txt", "b.txt"}, {{"a.txt", P::FileAsRoot}}},
      {{"-o", "", "b.txt"}, {{"", P::EmptyRoot}}},
      {{"-", "-"}, {{"-", P::StandardInputAgain}}},
      {{"--help"}, {}, false, true},
      {{"-h"}, {}, false, true},
      {{"-h", "a.txt"}, {}},  // -h with a value is the height option
      {{"a.txt", "--help", "--version"}, {}, false, true, true},
      {{"-f", "--help", "a.txt"}, {}},  // a value, not a request
      {{"--version", "nosuch"}, {{"nosuch", P::NotFound}}, false, false, true},
  };
  for (const Row& row : rows) {
    // Each argument gets its own brackets, so an empty one still shows: "[-o][][b.txt]".
    std::string trace;
    for (const char* arg : row.args)
      trace += std::string("[") + arg + "]";
    SCOPED_TRACE(trace);
    ConvertOptions options = parse(row.args);
    std::vector<std::pair<std::string, P>> notes;
    // Flattened to pairs so that one comparison covers the number of notes, their order and their
    // content.
    for (const ArgumentNote& note : options.notes)
      notes.emplace_back(note.argument, note.problem);
    EXPECT_EQ(notes, row.notes);
    EXPECT_EQ(options.quiet, row.quiet);
    EXPECT_EQ(options.helpWanted, row.help);
    EXPECT_EQ(options.versionWanted, row.version);
    for (const ArgumentNote& note : options.notes) {
      // The pairs above leave the error number out. It is checked for this problem alone, where
      // the lookup of a missing path must have left ENOENT.
      if (note.problem == P::NotFound) {
        EXPECT_EQ(note.errorNumber, ENOENT) << note.argument;
      }
    }
  }
}

}  // namespace
}  // namespace brimlet::app

namespace brimlet::app {
namespace {

// Shows empty arguments and spaces inside arguments, which a plain join would hide: {"--paper",
// ""} becomes "[--paper][]". The pointers must not be null.
std::string traceOf(const std::vector<const char*>& args) {
  std::string trace;
  for (const char* arg : args)
    trace += std::string("[") + arg + "]";
  return trace;
}

// The options of the GNU form, "--" and "--name=VALUE": what they set, what stays an input, and
// the notes that make the command line unusable. Every row runs in the fixture's directory.
TEST_F(ParseCommandLine, LongOptionsAndTheEndOfOptions) {
  using P = ArgumentProblem;
  using image::OutputForm;
  using image::Rgb;
  using Note = std::tuple<std::string, P, std::string>;  // argument, problem, value
  struct Row {
    std::vector<const char*> args;
    std::vector<std::string> inputs;
    // Left as {} it is the default form, so such a row also checks that refused values changed
    // nothing.
    OutputForm form;
    // The third part is the refused text, as in "--scale 17" with "17". It is empty for problems
    // that concern the word itself, and also when the refused value was empty, as in "--scale=".
    std::vector<Note> notes;
    std::string fontFace;
    std::string outputDir;
    bool quiet = false;
    bool help = false;
  };
  const OutputForm mono{.mono = true};
  // A short colour doubles each digit: "#f80" is ff, 88, 00, that is 255, 136, 0. A scale is
  // digits only, from 1 to 16, so "02" is 2 but "+2" and " 2" are refused. A long option that
  // needs a value takes the next word whatever it looks like: in "--ink -o outdir" the "-o" is a
  // bad colour, and outdir, no longer a root, is noted as a directory.
  const std::vector<Row> rows = {
      {{"--mono", "a.txt"}, {"a.txt"}, mono},
      {{"a.txt", "--mono"}, {"a.txt"}, mono},  // the last argument counts
      {{"--ink", "#f80", "--paper=#102030", "a.txt"},
       {"a.txt"},
       {.ink = {255, 136, 0}, .paper = {16, 32, 48}}},
      {{"--ink=WHITE", "--paper", "Black", "a.txt"},
       {"a.txt"},
       {.ink = {255, 255, 255}, .paper = {0, 0, 0}}},
      {{"--ink", "#ABCdef", "a.txt"}, {"a.txt"}, {.ink = {171, 205, 239}}},
      // The colour names of CSS, in any letter case.
      {{"--ink", "RebeccaPurple", "--paper=navy", "a.txt"},
       {"a.txt"},
       {.ink = {0x66, 0x33, 0x99}, .paper = {0x00, 0x00, 0x80}}},
      {{"--paper", "LIGHTGOLDENRODYELLOW", "--ink", "aliceblue", "a.txt"},
       {"a.txt"},
       {.ink = {0xF0, 0xF8, 0xFF}, .paper = {0xFA, 0xFA, 0xD2}}},
      {{"--ink", "yellowgreen", "--paper", "grey", "a.txt"},
       {"a.txt"},
       {.ink = {0x9A, 0xCD, 0x32}, .paper = {0x80, 0x80, 0x80}}},
      {{"--ink", "rebecca purple", "--ink", "grey50", "--paper", "navyy", "--paper", "transparent",
        "a.txt"},
       {"a.txt"},
       {},
       {{"--ink", P::InvalidValue, "rebecca purple"},
        {"--ink", P::InvalidValue, "grey50"},
        {"--paper", P::InvalidValue, "navyy"},
        {"--paper", P::InvalidValue, "transparent"}}},
      // A margin of 0 to 1,000 pixels.
      {{"--margin", "1000", "a.txt"}, {"a.txt"}, {.margin = 1000}},
      {{"--margin=7", "--margin", "0", "a.txt"}, {"a.txt"}, {}},  // the last wins
      {{"--margin", "1001", "--margin", "-1", "--margin=", "--margin", "2px", "a.txt"},
       {"a.txt"},
       {},
       {{"--margin", P::InvalidValue, "1001"},
        {"--margin", P::InvalidValue, "-1"},
        {"--margin", P::InvalidValue, ""},
        {"--margin", P::InvalidValue, "2px"}}},
      {{"--transparent", "--scale", "16", "a.txt"}, {"a.txt"}, {.transparent = true, .scale = 16}},
      {{"--scale=3", "--scale", "02", "a.txt"}, {"a.txt"}, {.scale = 2}},  // the last wins
      {{"--scale", "1", "a.txt"}, {"a.txt"}, {}},
      {{"a.txt", "--smallest"}, {"a.txt"}, {.smallest = true}},
      {{"--smallest", "--mono", "a.txt"}, {"a.txt"}, {.mono = true, .smallest = true}},
      // The value is taken away: it is no input, and no option word.
      {{"--scale", "a.txt", "b.txt"}, {"b.txt"}, {}, {{"--scale", P::InvalidValue, "a.txt"}}},
      {{"--ink", "-o", "outdir", "a.txt"},
       {"a.txt"},
       {},
       {{"--ink", P::InvalidValue, "-o"}, {"outdir", P::Directory, ""}}},
      // A value of -f stays in the stream and is read as an option word; -o takes its value away.
      {{"-f", "--mono", "a.txt"}, {"a.txt"}, mono, {}, "--mono"},
      {{"-o", "--mono", "a.txt"}, {"a.txt"}, {}, {}, "", "--mono"},
      // Values that are not taken, each a note of its own, in order.
      {{"--scale", "0", "--scale", "17", "--scale", "99", "--scale", "two", "a.txt"},
       {"a.txt"},
       {},
       {{"--scale", P::InvalidValue, "0"},
        {"--scale", P::InvalidValue, "17"},
        {"--scale", P::InvalidValue, "99"},
        {"--scale", P::InvalidValue, "two"}}},
      {{"--scale", "-1", "--scale=+2", "--scale", " 2", "--scale", "2x", "--scale=", "a.txt"},
       {"a.txt"},
       {},
       {{"--scale", P::InvalidValue, "-1"},
        {"--scale", P::InvalidValue, "+2"},
        {"--scale", P::InvalidValue, " 2"},
        {"--scale", P::InvalidValue, "2x"},
        {"--scale", P::InvalidValue, ""}}},
      {{"--scale", "99999999999999999999", "a.txt"},
       {"a.txt"},
       {},
       {{"--scale", P::InvalidValue, "99999999999999999999"}}},
      {{"--ink", "nosuch", "--paper", "#12345", "--paper", "#1234567", "--ink=#ggg", "a.txt"},
       {"a.txt"},
       {},
       {{"--ink", P::InvalidValue, "nosuch"},
        {"--paper", P::InvalidValue, "#12345"},
        {"--paper", P::InvalidValue, "#1234567"},
        {"--ink", P::InvalidValue, "#ggg"}}},
      {{"--ink=", "--paper", "", "--ink", "#fff=", "--ink", "blackish", "a.txt"},
       {"a.txt"},
       {},
       {{"--ink", P::InvalidValue, ""},
        {"--paper", P::InvalidValue, ""},
        {"--ink", P::InvalidValue, "#fff="},
        {"--ink", P::InvalidValue, "blackish"}}},
      // A valid value before an invalid one stays set.
      {{"--ink", "#123", "--ink", "x", "a.txt"},
       {"a.txt"},
       {.ink = {0x11, 0x22, 0x33}},
       {{"--ink", P::InvalidValue, "x"}}},
      {{"a.txt", "--scale"}, {"a.txt"}, {}, {{"--scale", P::NoValue, ""}}},
      {{"--mono=yes", "--transparent=", "--help=x", "a.txt"},
       {"a.txt"},
       {},
       {{"--mono", P::UnwantedValue, "yes"},
        {"--transparent", P::UnwantedValue, ""},
        {"--help", P::UnwantedValue, "x"}}},
      // Words match exactly: no other letter case, no abbreviation, no "=" after a short word.
      {{"--Mono", "--mon", "--scale2", "--output=out", "-fs=24", "a.txt"},
       {"a.txt"},
       {},
       {{"--Mono", P::UnknownOption, ""},
        {"--mon", P::UnknownOption, ""},
        {"--scale2", P::UnknownOption, ""},
        {"--output=out", P::UnknownOption, ""},
        {"-fs=24", P::UnknownOption, ""}}},
      // "--" ends the options: every later word is only a path; "-" is still standard input.
      {{"--", "--mono", "-q", "--help", "a.txt"},
       {"a.txt"},
       {},
       {{"--mono", P::NotFound, ""}, {"-q", P::NotFound, ""}, {"--help", P::NotFound, ""}}},
      {{"-o", "outdir", "--", "-o", "b.txt"},
       {"b.txt"},
       {},
       {{"-o", P::NotFound, ""}},
       "",
       "outdir"},
      {{"-q", "--", "--", "a.txt"}, {"a.txt"}, {}, {{"--", P::NotFound, ""}}, "", "", true},
      {{"a.txt", "--"}, {"a.txt"}, {}},
      {{"--", "-", "-", "outdir"},
       {kStandardInputPath},
       {},
       {{"-", P::StandardInputAgain, ""}, {"outdir", P::Directory, ""}}},
      {{"--mono", "--help"}, {}, mono, {}, "", "", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(traceOf(row.args));
    ConvertOptions options = parse(row.args);
    EXPECT_EQ(options.inputFiles, row.inputs);
    EXPECT_TRUE(options.output == row.form);
    std::vector<Note> notes;
    // Unlike the pairs of the earlier test, these carry the value, so a refused text must come
    // back exactly as it was typed.
    for (const ArgumentNote& note : options.notes)
      notes.emplace_back(note.argument, note.problem, note.value);
    EXPECT_EQ(notes, row.notes);
    EXPECT_EQ(options.fontFace, row.fontFace);
    EXPECT_EQ(options.outputDir, row.outputDir);
    EXPECT_EQ(options.quiet, row.quiet);
    EXPECT_EQ(options.helpWanted, row.help);
    // The expected answer is worked out from the row's own notes: only a value that is wrong,
    // absent or unwanted makes the command line unusable. Unknown options, missing files,
    // directories and a second "-" are noted too but leave it usable, so "--mon a.txt" still
    // counts as usable.
    const bool unusable = std::any_of(row.notes.begin(), row.notes.end(), [](const Note& note) {
      // Getting by type compiles because P occurs once in the tuple; the two strings could only be
      // reached by index.
      const P problem = std::get<P>(note);
      return problem == P::InvalidValue || problem == P::NoValue || problem == P::UnwantedValue;
    });
    EXPECT_EQ(isUsable(options), !unusable);
  }
}

TEST_F(ParseCommandLine, EncodingNamesOneOfTheTable) {
  using collection::TextEncoding;
  struct Row {
    std::vector<const char*> args;
    // Empty means that no valid name was given, whether the option was absent, refused or without
    // its value; usable tells the first case from the other two.
    std::optional<TextEncoding> encoding;
    bool usable;
  };
  // The last valid name wins, and a refused one after it does not clear it: "utf-8" followed by
  // "x" keeps Utf8 but makes the command line unusable.
  const std::vector<Row> rows = {
      {{"a.txt"}, std::nullopt, true},
      {{"--encoding", "EUC-JP", "a.txt"}, TextEncoding::EucJp, true},
      {{"a.txt", "--encoding=sjis"}, TextEncoding::CodePage932, true},
      {{"--encoding", "utf-16be", "--encoding", "utf-8", "a.txt"}, TextEncoding::Utf8, true},
      {{"--encoding", "latin1", "a.txt"}, std::nullopt, false},
      {{"--encoding", "utf-8", "--encoding", "x", "a.txt"}, TextEncoding::Utf8, false},
      {{"a.txt", "--encoding"}, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(traceOf(row.args));
    const ConvertOptions options = parse(row.args);
    EXPECT_EQ(options.encoding, row.encoding);
    EXPECT_EQ(isUsable(options), row.usable);
    // Holds for unusable rows as well: the parser goes on after a refused value and still collects
    // the inputs that follow.
    EXPECT_EQ(options.inputFiles, std::vector<std::string>{"a.txt"});
  }
}

// A long option word is an option even when a file has its name; after "--" it is that file.
TEST_F(ParseCommandLine, FilesNamedLikeLongOptions) {
  // Both files must exist, or the second half of the test would get NotFound notes in place of
  // inputs.
  tmp_.write("--mono", "x");
  tmp_.write("--scale=2", "x");
  ConvertOptions options = parse({"--mono", "--scale=2", "a.txt"});
  EXPECT_TRUE(options.output.mono);
  EXPECT_EQ(options.output.scale, 2u);
  // The two option words are not listed although files of those names exist, unlike "-", where a
  // file on disk comes first.
  EXPECT_EQ(options.inputFiles, std::vector<std::string>{"a.txt"});
  // The result replaces the earlier options as a whole, so the mono and scale set by the first
  // call cannot leak into the checks below.
  options = parse({"--", "--mono", "--scale=2"});
  // After "--" the same two words set nothing: they are only looked up as paths, and the form
  // stays at its defaults.
  EXPECT_TRUE(options.output == image::OutputForm{});
  EXPECT_EQ(options.inputFiles, (std::vector<std::string>{"--mono", "--scale=2"}));
}

}  // namespace
}  // namespace brimlet::app

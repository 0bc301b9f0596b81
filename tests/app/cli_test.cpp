// Runs the real binary and checks what a user sees: standard output, standard error line by
// line, exit status and the files left in the working directory.
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include <libdeflate.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "platform/font.h"
#include "render/glyph_metrics.h"
#include "support/mona_metrics.h"
#include "support/notation.h"
#include "support/process.h"
#include "support/reference_font.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::EndingApart;
using test::filesUnder;
using test::runBrimletApart;
using test::runCommand;
using test::shellQuote;
using Lines = std::vector<std::string>;

bool isEmptyDirectory(const std::string& path) {
  return std::filesystem::is_empty(std::filesystem::path(path));
}

std::string joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

const std::string kUnknown =
    ": unknown option (options: -o DIR, -f FACE, -fs SIZE, -j N, -q, -r, --recursive, "
    "--encoding NAME, --mono, --ink COLOR, --paper COLOR, --transparent, --scale N, --margin N, "
    "--smallest, --gallery, --update, --prune, --name-files, --help, --version); skipped";
const std::string kMissing = ": No such file or directory; skipped";
const std::string kLastWord = ": an option counts only when another argument follows it; skipped";
// What a run that ends with status 2 says last, unless it is quiet.
const std::string kUsage =
    "Usage: brimlet [-o DIR] [-f FACE] [-fs SIZE] [-j N] [-q] FILE...\nTry 'brimlet --help'.\n";

// The directory every row of the table runs in: a collection, a plain file, a directory, a
// directory to write into, and inputs that are skipped after reading.
class Arguments : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("a.txt", "x");
    tmp_.write("notes.txt", "y");
    tmp_.makeDir("d");
    tmp_.makeDir("out");
    tmp_.write("empty.txt", "");
    tmp_.write("mark.txt", "\xFF\xFE");
    tmp_.write("bemark.txt", "\xFE\xFF");
    tmp_.write("signature.txt", "\xEF\xBB\xBF");
    // Files that are not text: a real PNG, the start of the binary under test, a gzip header.
    tmp_.write("pic.png", test::readFile(BRIMLET_EXAMPLES "/../docs/sample.png"));
    tmp_.write("prog", test::readFile(BRIMLET_BINARY).substr(0, 4096));
    tmp_.write("fake.gz", "\x1F\x8B\x08x");
    // Text that tells its encoding by its units, or by nothing at all.
    tmp_.write("le.txt", test::utf16LeFile(u"やる夫\r\n[SPLIT]\r\nやらない夫\r\n").substr(2));
    tmp_.write("euc.txt", "\xA4\xE4\xA4\xEB\xC9\xD7\xFF\r\n");
    ASSERT_EQ(::truncate(tmp_.write("big.txt", "").c_str(), off_t{1} << 31), 0);
    ASSERT_EQ(::mkfifo(tmp_.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(test::runCommand("cd " + shellQuote(tmp_.path()) +
                               " && python3 -c 'import socket; socket.socket(socket.AF_UNIX)"
                               ".bind(\"socket\")'")
                  .status,
              0);
    fixtures_ = filesUnder(tmp_.path());
  }

  // The files a run added to the directory.
  Lines written() {
    Lines added;
    for (const std::string& file : filesUnder(tmp_.path()))
      if (std::find(fixtures_.begin(), fixtures_.end(), file) == fixtures_.end())
        added.push_back(file);
    return added;
  }

  void removeWritten() {
    for (const std::string& file : written())
      std::filesystem::remove(tmp_.file(file));
  }

  // One row of a table: the run (after the shell commands of prefix) ends with the status,
  // prints `out` and exactly the lines of `err`, each after "brimlet: ", then `trailer`, and
  // writes exactly `files`, which are then removed for the next row.
  void expectRun(int status, const std::vector<std::string>& args, const std::string& prefix,
                 const std::string& out, const Lines& err, const Lines& files,
                 const std::string& trailer = "") {
    std::string trace = prefix;
    for (const std::string& arg : args)
      trace += "[" + arg.substr(0, 20) + "]";
    SCOPED_TRACE(trace);
    EndingApart run = runBrimletApart(tmp_.path(), args, prefix);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, out);
    Lines expected;
    for (const std::string& line : err)
      expected.push_back("brimlet: " + line);
    EXPECT_EQ(run.err, joined(expected) + trailer);
    EXPECT_EQ(written(), files);
    removeWritten();
  }

  test::TempDir tmp_;
  Lines fixtures_;
};

// The family drawn for a face that is not installed: what the default search takes.
std::string substituteFamily(const char* face) {
  render::GlyphMetrics search;
  if (!render::selectFont(search, nullptr, 0)) return "(none)";
  render::GlyphMetrics typed;
  if (!render::selectFont(typed, face, 0)) return "(none)";
  EXPECT_EQ(typed.font->filePath(), search.font->filePath()) << face;
  return typed.font->familyName();
}

TEST_F(Arguments, EachDiagnosticOnStandardErrorAndStandardOutputUnchanged) {
  // Every argument that is no input and no option's value makes the status 1, and so does an
  // input that cannot be used or a run without a font; an input without a picture does not.
  struct Row {
    int status;
    std::vector<std::string> args;
    Lines err;      // without the "brimlet: " each line begins with
    Lines written;  // relative to the directory
  };
  const std::string drawnInstead =
      "-f NoSuchFont: no installed font family of that name; drawing in " +
      substituteFamily("NoSuchFont") + " instead";
  const std::vector<Row> rows = {
      {1, {"nosuch.txt"}, {"nosuch.txt" + kMissing}, {}},
      {1, {"d", "a.txt"}, {"d: Is a directory; skipped"}, {"a_txt/00000.png"}},
      {1,
       {"--output", "out", "a.txt"},
       {"--output" + kUnknown, "out: Is a directory; skipped"},
       {"a_txt/00000.png"}},
      {1,
       {"-O", "x", "-oout", "-fs=24", "a.txt"},
       {"-O" + kUnknown, "x" + kMissing, "-oout" + kUnknown, "-fs=24" + kUnknown},
       {"a_txt/00000.png"}},
      // Values of options are no missing files, "-20" is no unknown option.
      {0, {"-f", "Mona", "-fs", "-20", "-w", "3", "-h", "4", "a.txt"}, {}, {"a_txt/00000.png"}},
      {0, {"-f", "mona", "a.txt"}, {}, {"a_txt/00000.png"}},        // as fontconfig compares names
      {0, {"-f", "MS PGothic", "a.txt"}, {}, {"a_txt/00000.png"}},  // Mona in its place
      {0, {"-f", "NoSuchFont", "a.txt"}, {drawnInstead}, {"a_txt/00000.png"}},
      // A number that is not written plainly is read all the same, and said so.
      {0,
       {"-fs", "16x", "-j", "2 threads", "-fs", "+16", "-j", "", "a.txt"},
       {"-fs 16x: read as 16", "-j 2 threads: read as 2", "-j '': read as 0"},
       {"a_txt/00000.png"}},
      {1,
       {"-o", "notes.txt", "a.txt"},
       {"-o notes.txt: not a directory, so not the output root; pictures go under ./"},
       {"a_txt/00000.png", "notes_txt/00000.png"}},
      {1,
       {"-o", "notes.txt", "-o", "out", "a.txt"},
       {"-o notes.txt: not a directory, so not the output root; pictures go under out"},
       {"out/a_txt/00000.png", "out/notes_txt/00000.png"}},
      {1,
       {"-o", "", "a.txt"},
       {"-o '': an empty path is not the output root; pictures go under ./"},
       {"a_txt/00000.png"}},
      {1, {"a.txt", "", "-o"}, {"''" + kMissing, "-o" + kLastWord}, {"a_txt/00000.png"}},
      {0, {"a.txt", "-q"}, {}, {"a_txt/00000.png"}},  // -q takes no value and counts last too
      {1, {"nosuch.txt", "a.txt", "-q"}, {}, {"a_txt/00000.png"}},
      {1,
       {"-fs", "5000", "a.txt"},
       {"-fs 5000: no font can be made at that size (at most 4096 pixels high); no picture is "
        "drawn"},
       {}},
      // A size the font asked for cannot be made at, which another can: said, and drawn.
      {0,
       {"-fs", "4200", "a.txt"},
       {"Mona cannot be made at 4200 pixels; drawing in IPAGothic"},
       {"a_txt/00000.png"}},
      {1,
       {"-fs", "-4097", "-f", "Mona", "a.txt"},
       {"-fs -4097: no font can be made at that size (at most 4096 pixels high); no picture is "
        "drawn"},
       {}},
      {1,
       {"empty.txt", "mark.txt", "bemark.txt", "signature.txt", "big.txt", "fifo", "/dev/null",
        "socket", "a.txt"},
       {"empty.txt: empty; skipped", "mark.txt: only a byte-order mark; skipped",
        "bemark.txt: only a byte-order mark; skipped",
        "signature.txt: only a byte-order mark; skipped", "big.txt: 2 GiB or more; skipped",
        "fifo: empty; skipped", "/dev/null: not a text file (a device); skipped",
        "socket: not a text file (a socket); skipped"},
       {"a_txt/00000.png"}},
      {0,
       {"empty.txt", "mark.txt", "signature.txt", "fifo", "a.txt"},
       {"empty.txt: empty; skipped", "mark.txt: only a byte-order mark; skipped",
        "signature.txt: only a byte-order mark; skipped", "fifo: empty; skipped"},
       {"a_txt/00000.png"}},
      // Only a signature makes a file no text; named as text with --encoding, it is read.
      {1,
       {"pic.png", "prog", "fake.gz", "a.txt"},
       {"pic.png: not a text file (PNG image); skipped",
        "prog: not a text file (ELF executable); skipped",
        "fake.gz: not a text file (gzip-compressed data); skipped"},
       {"a_txt/00000.png"}},
      {0,
       {"--encoding", "cp932", "fake.gz"},
       {"fake.gz: not valid CP932 in 1 place, each read as ・ (U+30FB)"},
       {"fake_gz/00000.png"}},
      // Notes about decoding leave the status as it is.
      {0,
       {"le.txt", "euc.txt"},
       {"le.txt: read as UTF-16LE (no byte-order mark)",
        "euc.txt: not valid CP932 in 1 place, each read as ・ (U+30FB)"},
       {"euc_txt/00000.png", "le_txt/00000.png", "le_txt/00001.png"}},
      {0,
       {"euc.txt", "--encoding=euc-jp"},
       {"euc.txt: not valid EUC-JP in 1 place, each read as ・ (U+30FB)"},
       {"euc_txt/00000.png"}},
      {0,
       {"-q", "le.txt", "euc.txt"},
       {},
       {"euc_txt/00000.png", "le_txt/00000.png", "le_txt/00001.png"}},
      // A name of 255 bytes makes a directory of that name, unless "_" must be added to it.
      {0,
       {"-o", "out", std::string(255, 'n')},
       {},
       {"out/" + std::string(255, 'n') + "/00000.png"}},
      {1,
       {std::string(255, 'n')},
       {std::string(255, 'n') +
        ": its output directory name would be longer than 255 bytes; skipped"},
       {}},
      // -q silences all of it, wherever it stands, as long as an argument follows.
      {1, {"-q", "nosuch.txt", "d", "--output", "-fs", "5000", "empty.txt", "a.txt"}, {}, {}},
      {1,
       {"nosuch.txt", "-q", "-f", "NoSuchFont", "-o", "notes.txt", "fifo", "a.txt"},
       {},
       {"a_txt/00000.png", "notes_txt/00000.png"}},
  };
  tmp_.write(std::string(255, 'n'), "z");
  fixtures_ = filesUnder(tmp_.path());
  for (const Row& row : rows)
    expectRun(row.status, row.args, "", "", row.err, row.written);
}

// A value an option does not take: the run says so for each such value, converts nothing and
// ends with status 2. The other arguments are not reported.
TEST_F(Arguments, InvalidValuesConvertNothing) {
  const std::string scaleRule = "the scale is a whole number from 1 to 16; nothing is converted";
  const std::string colorRule =
      "a colour is #rrggbb, #rgb or a CSS colour name such as navy; nothing is converted";
  const std::string marginRule =
      "the margin is a whole number of pixels from 0 to 1000; nothing is converted";
  struct Row {
    std::vector<std::string> args;
    Lines err;  // without the "brimlet: " each line begins with
  };
  const std::vector<Row> rows = {
      {{"--scale", "0", "a.txt"}, {"--scale 0: " + scaleRule}},
      {{"a.txt", "--scale=99"}, {"--scale 99: " + scaleRule}},
      {{"--scale", "two", "a.txt"}, {"--scale two: " + scaleRule}},
      {{"--scale=", "a.txt"}, {"--scale '': " + scaleRule}},
      {{"--ink", "nosuch", "a.txt"}, {"--ink nosuch: " + colorRule}},
      {{"--paper", "#12345", "a.txt"}, {"--paper #12345: " + colorRule}},
      {{"--ink", "", "a.txt"}, {"--ink '': " + colorRule}},
      {{"--paper", "grey50", "a.txt"}, {"--paper grey50: " + colorRule}},
      {{"--margin", "1001", "a.txt"}, {"--margin 1001: " + marginRule}},
      {{"a.txt", "--margin=-1"}, {"--margin -1: " + marginRule}},
      {{"--encoding", "utf8", "a.txt"},
       {"--encoding utf8: an encoding is cp932 (or shift_jis, sjis), utf-8, utf-16le, utf-16be or "
        "euc-jp; nothing is converted"}},
      {{"a.txt", "--encoding"},
       {"--encoding: no value after it (an encoding is cp932 (or shift_jis, sjis), utf-8, "
        "utf-16le, utf-16be or euc-jp); nothing is converted"}},
      {{"a.txt", "--scale"},
       {"--scale: no value after it (the scale is a whole number from 1 to 16); nothing is "
        "converted"}},
      {{"--mono=yes", "a.txt"}, {"--mono=yes: --mono takes no value; nothing is converted"}},
      {{"nosuch.txt", "--scale", "0", "--output", "--ink", "x", "d", "a.txt"},
       {"--scale 0: " + scaleRule, "--ink x: " + colorRule}},
      {{"-q", "--scale", "0", "a.txt"}, {}},
  };
  for (const Row& row : rows) {
    const bool quiet = std::find(row.args.begin(), row.args.end(), "-q") != row.args.end();
    expectRun(2, row.args, "", "", row.err, {}, quiet ? "" : kUsage);
  }
}

// "--" ends the options; the options before it count as ever.
TEST_F(Arguments, DoubleDashEndsTheOptions) {
  tmp_.write("-q", "z");
  fixtures_ = filesUnder(tmp_.path());
  // "--mono" names no file: status 1.
  expectRun(1, {"-o", "out", "--", "-q", "--mono", "a.txt"}, "", "", {"--mono" + kMissing},
            {"out/-q/00000.png", "out/a_txt/00000.png"});
}

TEST_F(Arguments, EachJapaneseMessageComesWithTheCauseOnStandardError) {
  const std::string noDirectory = "出力先ディレクトリの作成に失敗しました。\n";
  const std::string notWritten = ": 出力ファイルの書き込みに失敗しました。\n";
  tmp_.write("a_txt", "a file where the directory would go");
  tmp_.makeDir("out/notes_txt");
  tmp_.makeDir("out/notes_txt/00000.png");  // a directory where the picture would go
  std::string text;
  for (int line = 0; line < 40; ++line)
    text += "The quick brown fox jumps over the lazy dog " + std::to_string(line) + "\r\n";
  tmp_.write("wide.txt", text);
  fixtures_ = filesUnder(tmp_.path());
  struct Row {
    int status;
    std::vector<std::string> args;
    std::string prefix;  // shell commands before the run
    std::string out;
    Lines err;
    Lines written;
  };
  const std::vector<Row> rows = {
      {1,
       {"-o", "nowhere", "a.txt", "notes.txt"},
       "",
       noDirectory + noDirectory,
       {"nowhere/a_txt/: cannot create the directory: No such file or directory (the -o root must "
        "exist)",
        "nowhere/notes_txt/: cannot create the directory: No such file or directory (the -o root "
        "must exist)"},
       {}},
      {1,
       {"a.txt"},
       "",
       noDirectory,
       {".//a_txt/: cannot create the directory: Not a directory"},
       {}},
      {1,
       {"-o", "out", "notes.txt", "a.txt"},
       "",
       "out/notes_txt//00000.png" + notWritten,
       {"out/notes_txt//00000.png: cannot write: Is a directory"},
       {"out/a_txt/00000.png"}},
      // A file size limit of 512 bytes: the picture's write fails (SIGXFSZ is ignored), the
      // line on standard error fits.
      {1,
       {"-o", "out", "wide.txt"},
       "ulimit -f 1 && ",
       "out/wide_txt//00000.png" + notWritten,
       {"out/wide_txt//00000.png: cannot write: File too large"},
       {}},
      {1, {"-q", "-o", "nowhere", "a.txt"}, "", noDirectory, {}, {}},
      // Standard input is read once; an empty one is said to be empty.
      {1,
       {"-", "-"},
       "printf x | ",
       "",
       {"-: standard input is read only once; skipped"},
       {"stdin/00000.png"}},
      // The lines call standard input "-"; a path typed is called as typed.
      {0, {"-"}, ": | ", "", {"-: empty; skipped"}, {}},
      {0, {"/dev/stdin"}, ": | ", "", {"/dev/stdin: empty; skipped"}, {}},
      {1,
       {"-", "-o", "nowhere"},
       "printf x | ",
       noDirectory,
       {"nowhere/stdin/: cannot create the directory: No such file or directory (the -o root "
        "must exist)"},
       {}},
  };
  for (const Row& row : rows)
    expectRun(row.status, row.args, row.prefix, row.out, row.err, row.written);
}

TEST_F(Arguments, PicturesTooLargeToEncodeAreNamedWithTheirSizeAndTheLimit) {
  // The default font is Mona at 16 pixels.
  const auto mona = test::monaMetrics();
  const int a = mona->advance[u'あ'];
  const int i = mona->advance[u'i'];
  const int line = mona->lineHeight;
  const std::u16string wide(70000, u'あ');
  std::u16string tall;
  for (int line = 0; line < 62501; ++line)
    tall += u"i\r\n";
  std::u16string square;
  for (int line = 0; line < 2600; ++line)
    square += std::u16string(2600, u'あ') + u"\r\n";
  const std::u16string split = u"[SPLIT]\r\n";
  tmp_.write("big.set.txt", test::utf16LeFile(u"x\r\n" + split + wide + u"\r\n" + split + tall +
                                              split + square + split + u"y"));
  fixtures_ = filesUnder(tmp_.path());
  EndingApart run = runBrimletApart(tmp_.path(), {"-o", "out", "big.set.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  auto size = [](int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, more than ";
  };
  EXPECT_EQ(
      run.err,
      "brimlet: out/big_set_txt//00001.png: picture 1 left out: " + size(70000 * a, line) +
          "1000000 pixels a side\n" +
          "brimlet: out/big_set_txt//00002.png: picture 2 left out: " + size(i, 62501 * line) +
          "1000000 pixels a side\n" + "brimlet: out/big_set_txt//00003.png: picture 3 left out: " +
          size(2600 * a, 2600 * line) + "4294967295 bytes as 24-bit pixels\n");
  EXPECT_EQ(written(), (Lines{"out/big_set_txt/00000.png", "out/big_set_txt/00004.png"}));
}

TEST_F(Arguments, UnreadableInputIsNamedWithTheCause) {
  std::string locked = tmp_.write("locked.txt", "x");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  fixtures_ = filesUnder(tmp_.path());
  // Root reads every file: then the run is made as the user nobody, in a directory it can enter.
  std::string as;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  test::TempDir errDir;
  ASSERT_EQ(::chmod(errDir.path().c_str(), 0777), 0);
  test::Ending result = runCommand("cd " + shellQuote(tmp_.path()) + " && " + as +
                                   shellQuote(test::binaryUnderTest()) + " locked.txt 2>" +
                                   shellQuote(errDir.file("err")));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(test::readFile(errDir.file("err")),
            "brimlet: locked.txt: Permission denied; skipped\n");
  EXPECT_EQ(written(), Lines{});
}

TEST(Cli, NothingToDoPrintsNothingOnStandardOutput) {
  test::TempDir tmp;
  // Status 2 when nothing names an input (no arguments, only options); 1 when arguments that
  // should have named inputs name none.
  struct Row {
    int status;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Row> rows = {
      {2, {}, kUsage},
      {2, {"--gallery"}, kUsage},
      {2, {"-o", "out"}, kUsage},
      {2, {"-o", "out", "-fs", "12", "-q"}, ""},
      {2, {"-q", "-j", "2"}, ""},
      {2, {"-fs", "2x"}, "brimlet: -fs 2x: read as 2\n" + kUsage},
      {2, {"-j", "4", "-o"}, "brimlet: -o" + kLastWord + "\n" + kUsage},
      {1,
       {"missing.txt", "*.txt", "-o"},
       "brimlet: missing.txt" + kMissing + "\nbrimlet: *.txt" + kMissing + "\nbrimlet: -o" +
           kLastWord + "\n"},
      {1,
       {"-fs", "99", "-f", "Nothing", "-o", "nowhere", "ghost"},
       "brimlet: ghost" + kMissing + "\nbrimlet: -f Nothing: no installed font family of that " +
           "name; drawing in " + substituteFamily("Nothing") + " instead\n"},
      {1, {"-q", "missing.txt", "*.txt", "-o"}, ""},
      {1, {"--nothing"}, "brimlet: --nothing" + kUnknown + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.empty() ? "no arguments" : row.args.front());
    EndingApart run = runBrimletApart(tmp.path(), row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, row.err);
    EXPECT_TRUE(isEmptyDirectory(tmp.path()));
  }
}

// The line of the licence that names who holds the copyright.
std::string copyrightLine(const std::string& licence) {
  const std::size_t at = licence.find("Copyright ");
  if (at == std::string::npos) return "(no copyright line)";
  return licence.substr(at, licence.find('\n', at) - at);
}

TEST(Cli, HelpAndVersionOnStandardOutputConvertNothing) {
  test::TempDir tmp;
  tmp.write("a.txt", "x");
  const std::string version =
      std::string("brimlet " BRIMLET_VERSION "\nlibdeflate ") + LIBDEFLATE_VERSION_STRING +
      "\nzlib " + zlibVersion() + "\nFreeType " + std::to_string(FREETYPE_MAJOR) + "." +
      std::to_string(FREETYPE_MINOR) + "." + std::to_string(FREETYPE_PATCH) + "\nfontconfig " +
      std::to_string(FC_MAJOR) + "." + std::to_string(FC_MINOR) + "." +
      std::to_string(FC_REVISION) + "\n" + copyrightLine(test::readFile(BRIMLET_LICENSE_SOURCE)) +
      "\n" + "MIT License: free to use, copy, change and share; no warranty of any kind.\n";
  // The address to report problems at is the package's.
  const std::string copyright = test::readFile(BRIMLET_COPYRIGHT_SOURCE);
  const std::size_t source = copyright.find("\nSource: ");
  ASSERT_NE(source, std::string::npos);
  const std::string address =
      copyright.substr(source + 9, copyright.find('\n', source + 1) - source - 9);
  struct Row {
    std::vector<std::string> args;
    bool help;  // else the version
  };
  const std::vector<Row> rows = {
      {{"--help"}, true},       {{"-h"}, true},         {{"a.txt", "--help", "nosuch"}, true},
      {{"-q", "--help"}, true}, {{"--version"}, false}, {{"a.txt", "--version"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front() + " ... " + row.args.back());
    EndingApart run = runBrimletApart(tmp.path(), row.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test::namesIn(tmp.path()), Lines{"a.txt"});
    if (!row.help) {
      EXPECT_EQ(run.out, version);
      continue;
    }
    EXPECT_EQ(
        run.out.rfind("Usage: brimlet [-o DIR] [-f FACE] [-fs SIZE] [-j N] [-q] FILE...\n", 0), 0u)
        << run.out;
    for (const char* mention : {"\n  -o DIR ",
                                "\n  -f FACE ",
                                "\n  -fs SIZE ",
                                "\n  -j N ",
                                "\n  -q ",
                                "\n  --mono ",
                                "\n  --ink COLOR ",
                                "\n  --paper COLOR ",
                                "\n  --transparent ",
                                "\n  --scale N ",
                                "\n  --smallest ",
                                "\n  --help ",
                                "\n  --version ",
                                "\n  -r, --recursive ",
                                "DIR/a_txt/",
                                "man brimlet\n",
                                "\nExit status: 0 ",
                                " 1 when\n",
                                " 2\n",
                                "seven layouts",
                                "a board's\nthread log ("})
      EXPECT_NE(run.out.find(mention), std::string::npos) << mention;
    // The default size as the font's constant says.
    EXPECT_NE(run.out.find("(default: " + std::to_string(platform::kDefaultFontHeight) + ")\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nReport problems at " + address + "\n"), std::string::npos) << run.out;
    // Every line fits a terminal of 80 columns with the cursor after it.
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_LE(end - start, 79u) << run.out.substr(start, end - start);
  }
}

TEST(Cli, HelpAndVersionThatCannotBeWrittenEndWithStatusOne) {
  test::TempDir tmp;
  struct Row {
    std::vector<std::string> args;
    test::Capture capture;  // ClosedOutput: a pipe whose reader has gone (SIGPIPE is ignored)
    std::string redirect;   // of standard output, in the shell
    std::string err;
  };
  const std::string full = "brimlet: standard output: cannot write: No space left on device\n";
  const std::string broken = "brimlet: standard output: cannot write: Broken pipe\n";
  const std::vector<Row> rows = {
      {{"--help"}, test::Capture::Output, ">/dev/full", full},
      {{"--version"}, test::Capture::Output, ">/dev/full", full},
      {{"-h"}, test::Capture::Output, ">/dev/full", full},
      {{"-q", "--help"}, test::Capture::Output, ">/dev/full", ""},
      {{"--help"}, test::Capture::ClosedOutput, "", broken},
      {{"--version"}, test::Capture::ClosedOutput, "", broken},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back() + " " + row.redirect);
    std::string command = "exec " + shellQuote(test::binaryUnderTest());
    for (const std::string& arg : row.args)
      command += " " + shellQuote(arg);
    command += " " + row.redirect + " 2>" + shellQuote(tmp.file("err"));
    test::Ending result = test::Process("", {"sh", "-c", command}, row.capture).finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(test::readFile(tmp.file("err")), row.err);
  }
}

TEST(Cli, HelpAndVersionWordsNamingFilesAreInputs) {
  test::TempDir tmp;
  tmp.makeDir("out");
  for (const char* word : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(word);
    tmp.write(word, "x");
    EndingApart run = runBrimletApart(tmp.path(), {"-o", "out", word});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test::namesIn(tmp.file("out/" + std::string(word))), Lines{"00000.png"});
  }
}

TEST(Cli, WithoutAJapaneseFontNothingIsDrawnAndTheRunSaysWhy) {
  const std::string noJapanese =
      "brimlet: no installed font covers Japanese; no picture is drawn (install fonts-mona)\n";
  struct Row {
    const char* name;
    std::vector<std::string> fonts;
    std::vector<std::string> args;
    std::string err;
    Lines pictures;
  };
  const std::vector<Row> rows = {
      {"only DejaVu Sans", {test::kDejaVuSansPath}, {"a.txt"}, noJapanese, {}},
      {"no font at all", {}, {"a.txt"}, noJapanese, {}},
      {"no font at all, too large", {}, {"-fs", "5000", "a.txt"}, noJapanese, {}},
      {"no font at all, a face named",
       {},
       {"-f", "Mona", "a.txt"},
       "brimlet: -f Mona: no font can be loaded; no picture is drawn\n",
       {}},
      // A face named with -f is drawn even when it has no Japanese.
      {"only DejaVu Sans, named",
       {test::kDejaVuSansPath},
       {"-f", "DejaVu Sans", "a.txt"},
       "",
       {"00000.png"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::FontconfigSandbox sandbox(row.fonts);
    test::TempDir tmp;
    tmp.write("a.txt", "x");
    EndingApart run = runBrimletApart(tmp.path(), row.args);
    const int status = row.pictures.empty() ? 1 : 0;  // a run without a font has failed
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(test::namesIn(tmp.path() + "/a_txt"), row.pictures);
    std::vector<std::string> quiet = row.args;
    quiet.insert(quiet.begin(), "-q");
    EndingApart quietRun = runBrimletApart(tmp.path(), quiet);
    EXPECT_EQ(quietRun.err, "");
    EXPECT_EQ(quietRun.status, status);
  }
}

// Runs brimlet in directory with standard error on a fresh raw terminal (so that its bytes
// arrive as written) and standard output on a pipe. With a signal, that signal is sent as soon
// as the progress line has been drawn, and the run's status is -1.
EndingApart brimletOnTerminal(const std::string& directory, const std::vector<std::string>& args,
                              int signalOnProgress = 0) {
  int master = -1;
  int slave = -1;
  struct winsize size {};
  size.ws_col = 80;
  size.ws_row = 24;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return {};
  struct termios mode {};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  int out[2];
  if (::pipe(out) != 0) return {};
  std::vector<char*> argv{const_cast<char*>(test::binaryUnderTest())};
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::close(master);
    ::close(slave);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out[1]);
  EndingApart run;
  if (signalOnProgress != 0) {
    // The line shows the pictures per second once it is drawn.
    char chunk[4096];
    ssize_t got = 0;
    while (run.err.find(" pictures/s") == std::string::npos &&
           (got = ::read(master, chunk, sizeof chunk)) > 0)
      run.err.append(chunk, static_cast<std::size_t>(got));
    ::kill(child, signalOnProgress);
  }
  run.out = test::readToEnd(out[0]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.err += test::readToEnd(master);
  ::close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

// What a terminal shows of its bytes once every drawing of the progress line ("\r", text,
// "\x1b[K") and every erasure ("\r\x1b[K") is taken out; fails the test when anything else is
// written while the progress line is shown, or the run ends with it shown.
std::string withoutProgressLine(const std::string& terminal) {
  const std::string clear = "\x1b[K";
  std::string rest;
  bool shown = false;
  std::size_t at = 0;
  while (at < terminal.size()) {
    if (terminal[at] == '\r') {
      std::size_t end = terminal.find(clear, at);
      EXPECT_NE(end, std::string::npos) << "a carriage return that begins no drawing";
      if (end == std::string::npos) return rest;
      std::string text = terminal.substr(at + 1, end - at - 1);
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
      shown = !text.empty();
      at = end + clear.size();
      continue;
    }
    EXPECT_FALSE(shown) << "written over the progress line: " << terminal.substr(at);
    rest += terminal[at++];
  }
  EXPECT_FALSE(shown) << "the progress line is still shown at the end";
  return rest;
}

TEST_F(Arguments, OnATerminalTheSameLinesAProgressLineThatIsErasedAndASummary) {
  tmp_.write("set.txt", "one\r\n[SPLIT]\r\ntwo\r\n[SPLIT]\r\nthree");
  tmp_.makeDir("out/set_txt/00001.png");  // a directory where the picture would go
  fixtures_ = filesUnder(tmp_.path());
  struct Row {
    int status;
    std::vector<std::string> args;
    std::string out;
    std::string err;  // once the progress line is taken out
  };
  const std::vector<Row> rows = {
      {1,
       {"nosuch.txt", "a.txt", "empty.txt", "notes.txt"},
       "",
       "brimlet: nosuch.txt" + kMissing +
           "\nbrimlet: empty.txt: empty; skipped\n"
           "brimlet: 2 files, 2 pictures written, 2 inputs left out\n"},
      {0, {"a.txt"}, "", "brimlet: 1 file, 1 picture written\n"},
      // Of the arguments that are no input, only those meant as inputs are inputs left out.
      {1,
       {"--nope", "d", "a.txt", "-fs"},
       "",
       "brimlet: --nope" + kUnknown + "\nbrimlet: d: Is a directory; skipped\nbrimlet: -fs" +
           kLastWord + "\nbrimlet: 1 file, 1 picture written, 1 input left out\n"},
      {1,
       {"pic.png", "a.txt"},
       "",
       "brimlet: pic.png: not a text file (PNG image); skipped\n"
       "brimlet: 1 file, 1 picture written, 1 input left out\n"},
      {1,
       {"-o", "out", "set.txt", "nosuch.txt"},
       "out/set_txt//00001.png: 出力ファイルの書き込みに失敗しました。\n",
       "brimlet: nosuch.txt" + kMissing +
           "\nbrimlet: out/set_txt//00001.png: cannot write: Is a directory\n"
           "brimlet: 1 file, 2 pictures written, 1 input and 1 picture left out\n"},
      {1,
       {"-o", "nowhere", "a.txt"},
       "出力先ディレクトリの作成に失敗しました。\n",
       "brimlet: nowhere/a_txt/: cannot create the directory: No such file or directory (the -o "
       "root must exist)\nbrimlet: 0 files, 0 pictures written, 1 input left out\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    EndingApart run = brimletOnTerminal(tmp_.path(), row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(withoutProgressLine(run.err), row.err) << run.err;
    removeWritten();
  }
}

TEST_F(Arguments, ASignalThatEndsTheRunErasesTheProgressLineFirst) {
  // Long enough on one thread that the line is drawn (after a second) well before the end.
  std::string text;
  for (int picture = 0; picture < 20000; ++picture)
    text += "[SPLIT]\r\n" + std::string(200, 'x') + "\r\n" + std::string(200, 'y') + "\r\n";
  tmp_.write("long.txt", text);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    EndingApart run = brimletOnTerminal(tmp_.path(), {"-j", "1", "-o", "out", "long.txt"}, signal);
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(run.out, "");
    ASSERT_NE(run.err.find(" pictures/s"), std::string::npos) << run.err;
    EXPECT_EQ(withoutProgressLine(run.err), "") << run.err;
    std::filesystem::remove_all(tmp_.file("out/long_txt"));
  }
}

TEST_F(Arguments, QuietOnATerminalWritesNothingThere) {
  EndingApart run = brimletOnTerminal(tmp_.path(), {"-q", "nosuch.txt", "a.txt", "empty.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(written(), Lines{"a_txt/00000.png"});
}

TEST_F(Arguments, APipeGetsTheLinesAndNoProgressLine) {
  // Standard output is thrown away, standard error goes into the pipe that runCommand reads.
  std::string command = "cd " + shellQuote(tmp_.path()) + " && " +
                        shellQuote(test::binaryUnderTest()) +
                        " nosuch.txt a.txt notes.txt 2>&1 >/dev/null";
  test::Ending result = runCommand(command);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "brimlet: nosuch.txt" + kMissing + "\n");  // and no summary
  EXPECT_EQ(written(), (Lines{"a_txt/00000.png", "notes_txt/00000.png"}));
}

// A tree of collections: two files of one name in different folders, names in any case,
// hidden entries, links out of the tree and back into it, a file without a suffix and a folder
// that looks like a collection.
class Trees : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"archive/a", "archive/b/deep", "archive/.hidden", "elsewhere"})
      std::filesystem::create_directories(tmp_.file(folder));
    for (const char* file : {"archive/a/set.txt", "archive/b/set.txt", "archive/b/deep/LIST.MLT",
                             "archive/b/old.Ast", "archive/.hidden/set.txt", "archive/.notes.txt",
                             "archive/readme", "elsewhere/far.txt", "single.txt"})
      tmp_.write(file, "x");
    std::filesystem::create_directories(tmp_.file("archive/c.txt"));  // a folder
    tmp_.write("archive/c.txt/in.txt", "x");
    ASSERT_EQ(::symlink("../elsewhere", tmp_.file("archive/outside").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere/far.txt", tmp_.file("archive/far.txt").c_str()), 0);
    ASSERT_EQ(::symlink("a/set.txt", tmp_.file("archive/again.txt").c_str()), 0);
    tmp_.makeDir("out");
  }

  test::TempDir tmp_;
};

TEST_F(Trees, RecursiveWalksEachDirectoryNamedIntoTheSamePlaceUnderTheRoot) {
  const Lines archive = {"out/archive/a/set_txt/00000.png", "out/archive/b/deep/LIST_MLT/00000.png",
                         "out/archive/b/old_Ast/00000.png", "out/archive/b/set_txt/00000.png",
                         "out/archive/c.txt/in_txt/00000.png"};
  struct Row {
    int status;
    std::vector<std::string> args;
    std::string err;
    Lines written;  // under the test's directory
  };
  const std::vector<Row> rows = {
      {0, {"-o", "out", "-r", "archive"}, "", archive},
      {0, {"-o", "out", "archive/", "--recursive"}, "", archive},
      // Files named beside a tree keep their place in the order and their own directories.
      {0,
       {"-o", "out", "single.txt", "--recursive", "archive/b", "elsewhere/far.txt"},
       "",
       {"out/b/deep/LIST_MLT/00000.png", "out/b/old_Ast/00000.png", "out/b/set_txt/00000.png",
        "out/far_txt/00000.png", "out/single_txt/00000.png"}},
      // "." puts the folders straight under the root.
      {0,
       {"-o", "../out", "-r", "."},
       "",
       {"out/a/set_txt/00000.png", "out/b/deep/LIST_MLT/00000.png", "out/b/old_Ast/00000.png",
        "out/b/set_txt/00000.png", "out/c.txt/in_txt/00000.png"}},
      // Without it a directory is no input; files of one name share a directory, said once.
      {1,
       {"-o", "out", "archive", "archive/a/set.txt", "archive/b/set.txt", "archive/a/set.txt"},
       "brimlet: archive: Is a directory; skipped\n"
       "brimlet: archive/b/set.txt: shares the output directory out/set_txt/ with "
       "archive/a/set.txt; its pictures replace those of the same number\n",
       {"out/set_txt/00000.png"}},
  };
  for (const Row& row : rows) {
    std::string trace;
    for (const std::string& arg : row.args)
      trace += "[" + arg.substr(0, 20) + "]";
    SCOPED_TRACE(trace);
    const std::string from = row.args[1] == "../out" ? tmp_.file("archive") : tmp_.path();
    EndingApart run = runBrimletApart(from, row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, row.err);
    Lines written;
    for (const std::string& file : filesUnder(tmp_.file("out")))
      written.push_back("out/" + file);
    EXPECT_EQ(written, row.written);
    std::filesystem::remove_all(tmp_.file("out"));
    tmp_.makeDir("out");
  }
}

// Directory and picture paths as long as the system allows, deep in folders of long names (as
// Japanese names are: three bytes a character): a directory path of 4,095 bytes is made, and
// only what would pass that, or a picture path that would, is left out. The paths are longer
// than an absolute path may be, so the test works in relative paths through the shell.
TEST_F(Trees, PathsAsLongAsTheSystemAllows) {
  std::string deep;  // 16 folders of 250 bytes: 4,015 bytes
  for (int level = 0; level < 16; ++level)
    deep += (level > 0 ? "/" : "") + std::string(250, static_cast<char>('a' + level));
  const std::string root = "out/" + deep;
  // "out/" + deep + "/archive/" + 60 bytes + "/x_txt/" is 4,095 bytes; a byte more for y.
  const std::string fits(60, 'L');
  const std::string over(61, 'M');
  std::filesystem::create_directories(tmp_.file("archive/" + fits));
  std::filesystem::create_directories(tmp_.file("archive/" + over));
  tmp_.write("archive/" + fits + "/x.txt", "x");
  tmp_.write("archive/" + over + "/y.txt", "y");
  const std::string in = "cd " + shellQuote(tmp_.path()) + " && ";
  ASSERT_EQ(runCommand(in + "mkdir -p " + shellQuote(root)).status, 0);
  ASSERT_EQ(root.size() + std::string("/archive/" + fits + "/x_txt/").size(), 4095u);

  EndingApart run = runBrimletApart(tmp_.path(), {"-o", root, "-r", "archive"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "brimlet: " + root + "/archive/" + fits +
                "/x_txt//00000.png: picture 0 left out: its path would be longer than 4095 "
                "bytes\nbrimlet: archive/" +
                over +
                "/y.txt: its output directory path would be longer than 4095 bytes; skipped\n");
  const test::Ending found =
      runCommand(in + "cd " + shellQuote(root) + " && find . -type f | LC_ALL=C sort");
  EXPECT_EQ(found.output,
            "./archive/a/set_txt/00000.png\n./archive/b/deep/LIST_MLT/00000.png\n"
            "./archive/b/old_Ast/00000.png\n./archive/b/set_txt/00000.png\n"
            "./archive/c.txt/in_txt/00000.png\n");
  EXPECT_EQ(runCommand(in + "test -d " + shellQuote(root + "/archive/" + fits + "/x_txt")).status,
            0);
  // Deeper than an absolute path may reach: removed from inside.
  EXPECT_EQ(runCommand(in + "rm -rf out").status, 0);
}

TEST_F(Trees, AFolderThatCannotBeReadIsNamedAndSkipped) {
  // Root reads every folder: the run is then made as the user nobody.
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp_.file("out").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(tmp_.file("archive/b").c_str(), 0), 0);
  const std::string as =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  test::TempDir errDir;
  ASSERT_EQ(::chmod(errDir.path().c_str(), 0777), 0);
  test::Ending result = runCommand("cd " + shellQuote(tmp_.path()) + " && " + as +
                                   shellQuote(test::binaryUnderTest()) + " -o out -r archive 2>" +
                                   shellQuote(errDir.file("err")));
  ASSERT_EQ(::chmod(tmp_.file("archive/b").c_str(), 0755), 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(test::readFile(errDir.file("err")),
            "brimlet: archive/b: cannot read the folder: Permission denied; skipped\n");
  EXPECT_EQ(filesUnder(tmp_.file("out")),
            (Lines{"archive/a/set_txt/00000.png", "archive/c.txt/in_txt/00000.png"}));
}

TEST_F(Trees, AFolderInTheWayIsReportedForEachFileBelowIt) {
  tmp_.write("out/archive", "a file where the folder would go");
  EndingApart run = runBrimletApart(tmp_.path(), {"-o", "out", "-r", "archive/a", "archive"});
  EXPECT_EQ(run.status, 1);
  const std::string noDirectory = "出力先ディレクトリの作成に失敗しました。\n";
  // Each of the five files under archive/ is lost, and says so.
  std::string out;
  std::string err;
  for (int file = 0; file < 5; ++file) {
    out += noDirectory;
    err += "brimlet: out/archive/: cannot create the directory: Not a directory\n";
  }
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(filesUnder(tmp_.file("out")), (Lines{"a/set_txt/00000.png", "archive"}));
}

TEST(Cli, ANameWithoutADotConvertedWhereItLiesGetsAnUnderscore) {
  test::TempDir tmp;
  tmp.write("cats", "x");
  tmp.makeDir("out");
  tmp.write("out/dogs", "x");
  struct Row {
    std::vector<std::string> args;
    Lines names;  // of the directory the row converts into
    std::string directory;
  };
  const std::vector<Row> rows = {
      {{"cats"}, {"cats", "cats_", "out"}, "cats_"},
      {{"-o", ".", "cats"}, {"cats", "cats_", "out"}, "cats_"},
      {{"-o", "out", "out/dogs"}, {"dogs", "dogs_"}, "out/dogs_"},
      // Elsewhere the name stays as the rule makes it.
      {{"-o", "out", "cats"}, {"cats", "dogs"}, "out/cats"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back() + " in " + row.directory);
    EndingApart run = runBrimletApart(tmp.path(), row.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string parent = std::filesystem::path(tmp.file(row.directory)).parent_path();
    EXPECT_EQ(test::namesIn(parent), row.names);
    EXPECT_EQ(test::namesIn(tmp.file(row.directory)), Lines{"00000.png"});
    std::filesystem::remove_all(tmp.file(row.directory));
  }
}

}  // namespace
}  // namespace brimlet

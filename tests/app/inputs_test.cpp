// Runs the real binary on the inputs a Linux user has: text in each encoding, pipes, FIFOs and
// standard input. Pictures are compared byte for byte with those of the same text in a file.
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/notation.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::TempDir;

class Inputs : public ::testing::Test {
 protected:
  // Runs a bash command line in the temporary directory, "brimlet" standing for the binary.
  test::Ending run(const std::string& commands) {
    const std::string script = "cd " + test::shellQuote(tmp_.path()) + " && brimlet() { " +
                               test::shellQuote(test::binaryUnderTest()) + " \"$@\"; } && " +
                               commands;
    return test::runCommand("bash -c " + test::shellQuote(script));
  }
  // The names and bytes of every file in a directory under the temporary directory.
  std::vector<std::pair<std::string, std::string>> pictures(const std::string& directory) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : test::namesIn(tmp_.file(directory)))
      files.emplace_back(name, test::readFile(tmp_.file(directory + "/" + name)));
    return files;
  }

  TempDir tmp_;
};

// Two pictures of Japanese text, full- and half-width, as code page 932 bytes and in notation.
constexpr char kCodePage932[] =
    "[AA][\x96\xBC]\r\n\x82\xA0\x88\xEA\xB1 \x84\x9F\r\n"
    "[AA][\x94\x4C]\r\n\x81\x99 \x83\x6E\x81\x5B\x83\x67\r\n";
constexpr char kNotation[] = "[AA][名]⏎あ一ｱ ─⏎[AA][猫]⏎☆ ハート⏎";

TEST_F(Inputs, SamePictureInEveryEncoding) {
  const std::u16string units = test::units(kNotation);
  const std::string utf8 = test::utf8(units);
  tmp_.write("cp932.txt", kCodePage932);
  tmp_.write("utf8.txt", utf8);
  tmp_.write("utf8sig.txt", "\xEF\xBB\xBF" + utf8);
  tmp_.write("utf16le.txt", test::utf16LeFile(units));
  tmp_.write("utf16be.txt", test::utf16BeFile(units));
  tmp_.makeDir("out");
  const test::Ending result =
      run("brimlet -o out cp932.txt utf8.txt utf8sig.txt utf16le.txt utf16be.txt");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");

  const auto expected = pictures("out/cp932_txt");
  ASSERT_EQ(expected.size(), 2u);
  for (const char* directory :
       {"out/utf8_txt", "out/utf8sig_txt", "out/utf16le_txt", "out/utf16be_txt"}) {
    SCOPED_TRACE(directory);
    EXPECT_TRUE(pictures(directory) == expected) << "pictures differ from code page 932's";
  }
}

// Each row pours the collection of art.txt into brimlet some other way than as a file; its
// pictures must be those of the file, in the one directory under the row's root.
TEST_F(Inputs, PipesAndStandardInputGiveThePicturesOfTheFile) {
  tmp_.write("art.txt", kCodePage932);
  tmp_.makeDir("out");
  ASSERT_EQ(run("brimlet -o out art.txt").status, 0);
  const auto expected = pictures("out/art_txt");
  ASSERT_EQ(expected.size(), 2u);
  using Names = std::vector<std::string>;
  struct Row {
    const char* root;
    const char* commands;  // run after making the root
    Names made;            // the directories made under the root, the stream's last; {} for one
                           // named by a number
    int status = 0;
  } rows[] = {
      {"pipe", "cat art.txt | brimlet -o pipe /dev/stdin", {"stdin"}},
      {"substitution", "brimlet -o substitution <(cat art.txt)", {}},
      {"dash", "cat art.txt | brimlet -o dash -", {"stdin"}},
      {"redirected", "brimlet -o redirected - < art.txt", {"stdin"}},
      // The second "-" is skipped: standard input is read once.
      {"twice", "brimlet -o twice - art.txt - < art.txt", {"art_txt", "stdin"}, 1},
      {"euc-jp",
       "iconv -f CP932 -t EUC-JP art.txt > old.txt && "
       "iconv -f EUC-JP -t UTF-8 old.txt | brimlet -o euc-jp -",
       {"stdin"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    const test::Ending result = run("mkdir " + test::shellQuote(row.root) + " && " + row.commands);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.output, "");
    const Names made = test::namesIn(tmp_.file(row.root));
    if (row.made.empty()) {
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(made[0].find_first_not_of("0123456789"), std::string::npos) << made[0];
    } else {
      ASSERT_EQ(made, row.made);
    }
    EXPECT_TRUE(pictures(std::string(row.root) + "/" + made.back()) == expected)
        << "pictures differ from those of the file";
  }
}

TEST_F(Inputs, StreamsWithoutTextAreSkipped) {
  ASSERT_EQ(::mkfifo(tmp_.file("fifo").c_str(), 0600), 0);
  tmp_.makeDir("out");
  // No writer ever opens the FIFO: brimlet must not wait for one, or this test never ends. A
  // stream that ends at once holds no picture, which is no failure; a device, or a standard
  // input that is closed, cannot be read, which is.
  struct Row {
    const char* commands;
    int status;
  };
  for (const Row& row : {Row{"brimlet -o out fifo", 0}, Row{"brimlet -o out <(true)", 0},
                         Row{"brimlet -o out - < /dev/null", 1}, Row{"brimlet -o out - <&-", 1},
                         Row{"brimlet -o out /dev/stdin <&-", 1}}) {
    SCOPED_TRACE(row.commands);
    const test::Ending result = run(row.commands);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(test::namesIn(tmp_.file("out")), std::vector<std::string>{});
  }
}

TEST_F(Inputs, FileNamedDashIsReadInsteadOfStandardInput) {
  tmp_.write("-", "[AA][x]\r\nA\r\n");
  tmp_.write("art.txt", kCodePage932);
  tmp_.makeDir("out");
  const test::Ending result = run("cat art.txt | brimlet -o out -");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(test::namesIn(tmp_.file("out")), std::vector<std::string>{"-"});
  EXPECT_EQ(test::namesIn(tmp_.file("out/-")), std::vector<std::string>{"00000.png"});
}

// Lines, each with an end of file, wait in a terminal: brimlet must leave them for the next
// program. (The second keeps that program from waiting should brimlet take the first.)
TEST_F(Inputs, TerminalOnStandardInputIsNotRead) {
  platform::FileDescriptor terminal(::posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(terminal);
  ASSERT_EQ(::grantpt(terminal.get()), 0);
  ASSERT_EQ(::unlockpt(terminal.get()), 0);
  const std::string device = ::ptsname(terminal.get());
  ASSERT_EQ(::write(terminal.get(),
                    "A\n\x04"
                    "B\n\x04",
                    6),
            6);
  tmp_.makeDir("out");
  // A terminal is a device, which is not read: the run fails (status 1), and the shell goes on.
  const test::Ending result = run("brimlet -o out - < " + test::shellQuote(device) +
                                  "; echo $?; head -n 1 < " + test::shellQuote(device));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "1\nA\n") << "the line is still there for the next reader";
  EXPECT_EQ(test::namesIn(tmp_.file("out")), std::vector<std::string>{});
}

}  // namespace
}  // namespace brimlet

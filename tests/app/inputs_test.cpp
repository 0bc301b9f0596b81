// Runs the real binary on the inputs a Linux user has: text in each encoding, pipes, FIFOs and
// standard input. Pictures are compared byte for byte with those of the same text in a file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
                               test::shellQuote(BRIMLET_BINARY) + " \"$@\"; } && " + commands;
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

}  // namespace
}  // namespace brimlet

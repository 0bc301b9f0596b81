// The bash completion, sourced into a real bash: COMP_WORDS and COMP_CWORD are set as bash sets
// them for a TAB at the end of the line, the completion function is called, and COMPREPLY is
// what bash would offer.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/color_names.h"
#include "app/options.h"
#include "collection/encodings.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::runCommand;
using test::shellQuote;
using Words = std::vector<std::string>;

struct Case {
  Words words;    // the command line, the last word being completed
  Words offered;  // sorted
};

class Completion : public ::testing::Test {
 protected:
  Completion() {
    tmp_.makeDir("alpha");
    tmp_.makeDir("art work");
    tmp_.write("alpha.txt", "a");
    tmp_.write("beta.txt", "b");
    tmp_.makeDir("bin");
  }

  // What bash offers for the last of words (the word being completed, maybe empty), sorted.
  // path is the PATH the function sees; by default the system's.
  Words complete(const Words& words, const std::string& path = "") {
    std::string script =
        "source \"$1\"; shift; "
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
        "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; "
        "_brimlet brimlet \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"; "
        "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done";
    std::string command = "cd " + shellQuote(tmp_.path()) + " && env LC_ALL=C.UTF-8";
    if (!path.empty()) command += " PATH=" + shellQuote(path);
    command += " /bin/bash --norc --noprofile -c " + shellQuote(script) + " bash " +
               shellQuote(BRIMLET_COMPLETION_SOURCE);
    for (const std::string& word : words)
      command += " " + shellQuote(word);
    test::Ending result = runCommand(command + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;

    Words offered;
    std::size_t start = 0;
    for (std::size_t end; (end = result.output.find('\n', start)) != std::string::npos;
         start = end + 1)
      offered.push_back(result.output.substr(start, end - start));
    std::sort(offered.begin(), offered.end());
    return offered;
  }

  void expectOffers(const std::vector<Case>& cases, const std::string& path = "") {
    for (const Case& c : cases) {
      std::string line;
      for (const std::string& word : c.words)
        line += "[" + word + "]";
      SCOPED_TRACE(line);
      EXPECT_EQ(complete(c.words, path), c.offered);
    }
  }

  // A directory holding a stand-in for fc-list that prints the given lines.
  std::string fakeFcList(const std::string& lines) {
    std::string dir = tmp_.makeDir("fake-bin");
    std::string script =
        tmp_.write("fake-bin/fc-list", "#!/bin/sh\ncat <<'END'\n" + lines + "END\n");
    EXPECT_EQ(runCommand("chmod +x " + shellQuote(script)).status, 0);
    return dir;
  }

  test::TempDir tmp_;
};

TEST_F(Completion, OutputOptionOffersDirectoriesOnly) {
  std::vector<Case> cases = {
      {{"brimlet", "-o", ""}, {"alpha", "art work", "bin"}},
      {{"brimlet", "-o", "a"}, {"alpha", "art work"}},
      {{"brimlet", "-o", "art\\ w"}, {"art work"}},  // a backslash-escaped space
      {{"brimlet", "-o", "\"art w"}, {"art work"}},  // inside an open quote
      {{"brimlet", "x.txt", "-o", "b"}, {"bin"}},    // not beta.txt
      {{"brimlet", "-o", "nothing"}, {}},
  };
  expectOffers(cases);
}

TEST_F(Completion, OtherWordsOfferFilesOrOptionWords) {
  std::vector<Case> cases = {
      {{"brimlet", ""}, {"alpha", "alpha.txt", "art work", "beta.txt", "bin"}},
      {{"brimlet", "-o", "out", "al"}, {"alpha", "alpha.txt"}},
      {{"brimlet", "-fs", "-16", "b"}, {"beta.txt", "bin"}},
      {{"brimlet", "-"},
       {"--encoding",
        "--gallery",
        "--help",
        "--ink",
        "--margin",
        "--mono",
        "--name-files",
        "--paper",
        "--prune",
        "--recursive",
        "--scale",
        "--smallest",
        "--transparent",
        "--update",
        "--version",
        "-f",
        "-fs",
        "-j",
        "-o",
        "-q",
        "-r"}},
      {{"brimlet", "--"},
       {"--encoding", "--gallery", "--help", "--ink", "--margin", "--mono", "--name-files",
        "--paper", "--prune", "--recursive", "--scale", "--smallest", "--transparent", "--update",
        "--version"}},
      {{"brimlet", "--p"}, {"--paper", "--prune"}},
      {{"brimlet", "--r"}, {"--recursive"}},
      {{"brimlet", "--s"}, {"--scale", "--smallest"}},
      {{"brimlet", "--sm"}, {"--smallest"}},
      {{"brimlet", "--g"}, {"--gallery"}},
      {{"brimlet", "--gallery", "al"}, {"alpha", "alpha.txt"}},
      {{"brimlet", "-q", "--v"}, {"--version"}},
      {{"brimlet", "a.txt", "-f"}, {"-f", "-fs"}},
      {{"brimlet", "-fs", ""}, {}},  // a size: nothing to offer
      {{"brimlet", "-fs", "1"}, {}},
      {{"brimlet", "-j", ""}, {}},  // a thread count: nothing to offer
      {{"brimlet", "-j", "4"}, {}},
      {{"brimlet", "-j", "4", "b"}, {"beta.txt", "bin"}},
      {{"brimlet", "a.txt", "-j"}, {"-j"}},
  };
  expectOffers(cases);
}

// Every option word that --help lists is offered, and nothing else.
TEST_F(Completion, OffersEveryOptionWordOfTheTable) {
  Words words;
  for (const app::OptionRow& row : app::optionTable()) {
    if (row.help == nullptr) continue;
    words.emplace_back(row.word);
    if (row.alias != nullptr) words.emplace_back(row.alias);
  }
  std::sort(words.begin(), words.end());
  EXPECT_EQ(complete({"brimlet", "-"}), words);
}

// The colour names of the table that begin with prefix, each after `before`.
Words colourNames(const std::string& prefix, const std::string& before = "") {
  Words words;
  for (const app::NamedColor& row : app::cssColorNames())
    if (std::string(row.name).starts_with(prefix)) words.push_back(before + row.name);
  return words;
}

TEST_F(Completion, OutputOptionsOfferTheirValues) {
  ASSERT_EQ(colourNames("").size(), 148u);
  std::vector<Case> cases = {
      {{"brimlet", "--ink", ""}, colourNames("")},
      {{"brimlet", "--paper", "w"}, {"wheat", "white", "whitesmoke"}},
      {{"brimlet", "--ink", "#"}, {}},
      // bash breaks "--ink=b" into three words at the "=" ...
      {{"brimlet", "--ink", "=", "bl"}, colourNames("bl")},
      {{"brimlet", "--paper", "=", ""}, colourNames("")},
      // ... and where "=" breaks no word, the match keeps the option before it.
      {{"brimlet", "--ink=b"}, colourNames("b", "--ink=")},
      {{"brimlet", "--scale", ""}, {}},  // a number: nothing to offer
      {{"brimlet", "--margin", ""}, {}},
      {{"brimlet", "--scale", "2", "b"}, {"beta.txt", "bin"}},
      {{"brimlet", "--mono", "al"}, {"alpha", "alpha.txt"}},
  };
  expectOffers(cases);
}

// After --encoding: every word of the table of encodings, aliases included, and only those.
TEST_F(Completion, EncodingOptionOffersEveryEncodingOfTheTable) {
  Words words;
  for (const collection::TextEncodingRow& row : collection::textEncodings()) {
    words.emplace_back(row.word);
    for (const char* alias : row.alias)
      if (alias != nullptr) words.emplace_back(alias);
  }
  std::sort(words.begin(), words.end());
  EXPECT_EQ(complete({"brimlet", "--encoding", ""}), words);
  EXPECT_EQ(complete({"brimlet", "--encoding", "=", "utf-16"}), (Words{"utf-16be", "utf-16le"}));
  EXPECT_EQ(complete({"brimlet", "--encoding=e"}), (Words{"--encoding=euc-jp"}));
  EXPECT_EQ(complete({"brimlet", "--encoding", "sjis", "b"}), (Words{"beta.txt", "bin"}));
}

TEST_F(Completion, AfterDoubleDashOnlyFiles) {
  std::vector<Case> cases = {
      {{"brimlet", "--", "-"}, {}},
      {{"brimlet", "--", "al"}, {"alpha", "alpha.txt"}},
      {{"brimlet", "--", "-o", "b"}, {"beta.txt", "bin"}},  // -o is a file name here
      {{"brimlet", "--", "--ink", "b"}, {"beta.txt", "bin"}},
      {{"brimlet", "-q", "--"},
       {"--encoding", "--gallery", "--help", "--ink", "--margin", "--mono", "--name-files",
        "--paper", "--prune", "--recursive", "--scale", "--smallest", "--transparent", "--update",
        "--version"}},
  };
  expectOffers(cases);
}

TEST_F(Completion, FontOptionOffersEachInstalledFamilyOnceQuotedForTheShell) {
  // fc-list names a font's families one after the other; several fonts share a family.
  std::string path = fakeFcList(
                         "Mona\nDejaVu Sans\nDejaVu Sans Mono\nDejaVu Sans\nIPAMonaPGothic\nIPA "
                         "モナー Pゴシック\n\n") +
                     ":/usr/bin:/bin";
  std::vector<Case> cases = {
      {{"brimlet", "-f", ""},
       {"DejaVu\\ Sans", "DejaVu\\ Sans\\ Mono", "IPAMonaPGothic", "IPA\\ モナー\\ Pゴシック",
        "Mona"}},
      {{"brimlet", "-f", "DejaVu\\ Sans\\ M"}, {"DejaVu\\ Sans\\ Mono"}},
      {{"brimlet", "-f", "\"DejaVu Sans"}, {"DejaVu Sans", "DejaVu Sans Mono"}},  // open quote
      {{"brimlet", "-f", "IPA"}, {"IPAMonaPGothic", "IPA\\ モナー\\ Pゴシック"}},
      {{"brimlet", "-o", "out", "-f", "Mo"}, {"Mona"}},
      {{"brimlet", "-f", "Nothing"}, {}},
  };
  expectOffers(cases, path);
}

TEST_F(Completion, FontOptionAsksTheRealFontconfig) {
  // fonts-mona is installed for the tests.
  Words offered = complete({"brimlet", "-f", "Mon"});
  EXPECT_NE(std::find(offered.begin(), offered.end(), "Mona"), offered.end());
  for (const std::string& name : offered)
    EXPECT_EQ(name.rfind("Mon", 0), 0u) << name;
}

TEST_F(Completion, FontOptionOffersNothingWithoutFontconfig) {
  std::string emptyBin = tmp_.makeDir("empty-bin");
  EXPECT_EQ(complete({"brimlet", "-f", ""}, emptyBin), Words{});
}

}  // namespace
}  // namespace brimlet

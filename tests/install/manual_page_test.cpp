// The manual page as groff renders it for a terminal: it must render without a single warning,
// be plain ASCII, and state what the program itself uses (version, font names, messages, limits).
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/driver.h"
#include "app/options.h"
#include "collection/encodings.h"
#include "collection/signatures.h"
#include "render/export.h"
#include "render/glyph_metrics.h"
#include "render/picture_names.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::runCommand;
using test::shellQuote;

// The page as plain UTF-8 text: no bold or underlining, no hyphenation, and lines long enough
// that no phrase looked for below is broken.
std::string renderedPage() {
  test::Ending result = runCommand("groff -man -Tutf8 -P-cbou -rHY=0 -rLL=250n " +
                                   shellQuote(BRIMLET_MANUAL_SOURCE) + " 2>/dev/null");
  EXPECT_EQ(result.status, 0);
  return result.output;
}

// 1000000 as "1,000,000".
std::string withThousands(std::int64_t value) {
  std::string digits = std::to_string(value);
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

TEST(ManualPage, RendersWithoutWarnings) {
  // -ww turns on every warning; -z drops the output, so whatever is left is a warning.
  for (const char* width : {"", " -rLL=65n", " -rLL=100n"}) {
    test::Ending result = runCommand("groff -man -Tutf8 -ww -z" + std::string(width) + " " +
                                     shellQuote(BRIMLET_MANUAL_SOURCE) + " 2>&1");
    EXPECT_EQ(result.status, 0) << "width:" << width;
    EXPECT_EQ(result.output, "") << "width:" << width;
  }
}

TEST(ManualPage, SourceIsAsciiWithEscapesForEverythingElse) {
  std::string source = test::readFile(BRIMLET_MANUAL_SOURCE);
  ASSERT_FALSE(source.empty());
  std::size_t line = 1;
  for (char c : source) {
    if (c == '\n') ++line;
    ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << "a byte outside ASCII on line " << line;
  }
}

TEST(ManualPage, StatesWhatTheProgramUses) {
  std::string page = renderedPage();
  ASSERT_NE(page, "");
  auto expectMention = [&page](std::string_view what) {
    EXPECT_NE(page.find(what), std::string::npos) << "the page does not mention \"" << what << "\"";
  };
  expectMention("brimlet " BRIMLET_VERSION);  // the footer
  for (std::string_view name : render::kDefaultFaceNames)
    expectMention(name);
  for (std::string_view name : render::kCompatibleFaceNames)
    expectMention(name);
  expectMention(render::kDirectoryFailedMessage);
  expectMention(render::kWriteFailedMessage);
  expectMention(withThousands(render::kDirectoryPathRoom - 1) + " bytes");
  expectMention(std::to_string(render::kNameBytes) + " bytes");
  expectMention(withThousands(render::kMaxPictureSide) + " pixels");
  expectMention("default is -" + std::to_string(-render::kDefaultFontHeight));
  expectMention(std::to_string(platform::kFaceNameRoom - 1) + " bytes");
  expectMention("at most " + std::to_string(platform::kMaxFontPixelSize) + " pixels");
  expectMention("threads, at most " + std::to_string(app::kMaxThreads));
  // Every format that is not read as text, and every encoding's word.
  for (const collection::BinarySignature& row : collection::binarySignatures())
    expectMention(row.kind);
  for (const collection::TextEncodingRow& row : collection::textEncodings())
    expectMention(row.word);
}

// The lines of the rendered page from the heading `from` up to the next heading of a section.
std::vector<std::string> sectionLines(const std::string& page, const std::string& from) {
  std::vector<std::string> lines;
  std::size_t at = page.find("\n" + from + "\n");
  if (at == std::string::npos) return lines;
  at += from.size() + 2;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    if (end == std::string::npos) end = page.size();
    std::string line = page.substr(at, end - at);
    if (!line.empty() && line[0] != ' ') break;  // the next section's heading
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// Every option the program's --help lists opens a paragraph of its own under OPTIONS: a line
// that begins at the tag's indent with the option word (alone, before its value, or before
// another name of the same option). An option run into the paragraph
// before it (a missing .TP) is found in the middle of that paragraph's text instead.
TEST(ManualPage, EveryOptionOfTheHelpHasItsOwnParagraph) {
  test::Ending help = test::runBrimlet("", {"--help"});
  ASSERT_EQ(help.status, 0);
  // Each option's words, as its label in --help gives them ("-r, --recursive": both).
  std::vector<std::vector<std::string>> options;
  std::size_t at = 0;
  while ((at = help.output.find("\n  -", at)) != std::string::npos) {
    at += 3;
    std::vector<std::string> words;
    while (true) {
      const std::size_t end = help.output.find_first_of(" ,\n", at);
      words.push_back(help.output.substr(at, end - at));
      if (help.output.compare(end, 3, ", -") != 0) break;
      at = end + 2;
    }
    options.push_back(words);
  }
  ASSERT_FALSE(options.empty()) << help.output;
  const std::vector<std::string> lines = sectionLines(renderedPage(), "OPTIONS");
  ASSERT_FALSE(lines.empty());
  const std::string indent(7, ' ');
  for (const std::vector<std::string>& words : options) {
    bool tagged = false;
    for (const std::string& word : words) {
      for (const std::string& line : lines) {
        if (line.compare(0, indent.size() + word.size(), indent + word) != 0) continue;
        const std::size_t after = indent.size() + word.size();
        tagged = tagged || after == line.size() || line[after] == ' ' || line[after] == ',';
      }
    }
    EXPECT_TRUE(tagged) << "no paragraph of its own for " << words.front();
  }
}

// Every option that --help lists has its entry, with its value's name in lower case.
TEST(ManualPage, DescribesEveryOptionOfTheTable) {
  std::string page = renderedPage();
  ASSERT_NE(page, "");
  for (const app::OptionRow& row : app::optionTable()) {
    if (row.help == nullptr) continue;
    std::string entry = row.word;
    if (row.valueName != nullptr) {
      entry += ' ';
      for (const char* c = row.valueName; *c != '\0'; ++c)
        entry += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    }
    EXPECT_NE(page.find("\n       " + entry), std::string::npos)
        << "no entry that begins a line with \"" << entry << "\"";
  }
}

TEST(ManualPage, ListsTheOptionsAndEveryLineOnStandardError) {
  std::string page = renderedPage();
  ASSERT_NE(page, "");
  for (std::string_view what :
       {"brimlet [-o dir] [-f face] [-fs size] [-j n] [-q] file...",
        "brimlet --help",
        "brimlet --version",
        "file: cause; skipped",
        "word: unknown option (options: ...); skipped",
        "word: an option counts only when another argument follows it; skipped",
        "option value: rule; nothing is converted",
        "option: no value after it (rule); nothing is converted",
        "option=value: option takes no value; nothing is converted",
        "-o value: not a directory, so not the output root; pictures go under root",
        "-o '': an empty path is not the output root; pictures go under root",
        "file: not a text file (a device); skipped",
        "file: not a text file (format); skipped",
        "file: read as UTF-16LE (no byte-order mark)",
        "file: not valid encoding in n places, each read as c (U+XXXX)",
        "file: empty; skipped",
        "-: standard input is read only once; skipped",
        "file: only a byte-order mark; skipped",
        "file: 2 GiB or more; skipped",
        "file: no text; skipped",
        "file: its output directory path would be longer than 4095 bytes; skipped",
        "file: its output directory name would be longer than 255 bytes; skipped",
        "-f face: no installed font family of that name; drawing in family instead",
        "no installed font covers Japanese; no picture is drawn (install fonts-mona)",
        "-fs size: no font can be made at that size (at most 4096 pixels high); no picture is "
        "drawn",
        "-f face: no font can be loaded; no picture is drawn",
        "directory: cannot create the directory: cause",
        "(the -o root must exist)",
        "picture: cannot write: cause",
        "picture: picture n left out: width x height pixels, more than",
        "picture: picture n left out: its path would be longer than 4095 bytes",
        "-fs value: read as n",
        "-j value: read as n",
        "file: shares the output directory directory with earlier; its pictures replace those of "
        "the same number",
        "folder: cannot read the folder: cause; skipped",
        "standard output: cannot write: cause",
        "brimlet: 3 files, 2,000 pictures written, 1 input and 2 pictures left out",
        "erased before each diagnostic",
        "nor with -q"})
    EXPECT_NE(page.find(what), std::string::npos) << "the page does not mention \"" << what << "\"";
}

}  // namespace
}  // namespace brimlet

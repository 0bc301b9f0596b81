// The Debian package CPack made of this build tree (the install_make_debian_package step),
// unpacked with dpkg -x into a temporary root: its control fields, its files, and the installed
// program converting sample collections exactly as the program of the build tree does.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/png_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::runCommand;
using test::shellQuote;

// These paths start with a slash because they serve two uses: appended to the unpack directory
// they name a file on disk, and on their own they match the entries of the package listing once
// its leading dot is dropped.
constexpr const char* kInstalledBinary = "/usr/bin/brimlet";
constexpr const char* kInstalledManualPage = "/usr/share/man/man1/brimlet.1.gz";
constexpr const char* kInstalledCompletion = "/usr/share/bash-completion/completions/brimlet";
constexpr const char* kInstalledCopyright = "/usr/share/doc/brimlet/copyright";
constexpr const char* kInstalledChangelog = "/usr/share/doc/brimlet/changelog.Debian.gz";

// Splits at newlines and keeps a last line that has no newline, so "a\nb\n" and "a\nb" both give
// {"a", "b"}. Blank lines inside the text stay as empty strings, and empty text gives an empty
// vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(text.substr(start, end - start));
  if (start < text.size()) result.push_back(text.substr(start));
  return result;
}

std::string trimmed(std::string text) {
  const char* blanks = " \t\n";
  // Text that is blank throughout is erased whole here, since the search gives npos. The next
  // search then gives npos too, and npos + 1 wraps to 0, which is a valid position in the empty
  // string.
  text.erase(0, text.find_first_not_of(blanks));
  text.erase(text.find_last_not_of(blanks) + 1);
  return text;
}

class DebianPackage : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so each test can rely on deb_ naming
  // the one package. A second package in the directory fails as well, because it would be unclear
  // which one is tested.
  void SetUp() override {
    const std::vector<std::string> debs = test::pathsEndingIn(BRIMLET_TEST_PACKAGE_DIR, ".deb");
    ASSERT_EQ(debs.size(), 1u) << "expected one package in " BRIMLET_TEST_PACKAGE_DIR;
    deb_ = debs.front();
  }

  // Unpacks the package into a fresh directory and returns it.
  std::string unpack() {
    std::string root = tmp_.makeDir("root");
    test::Ending result =
        runCommand("dpkg -x " + shellQuote(deb_) + " " + shellQuote(root) + " 2>&1");
    // ASSERT_EQ needs a function that returns void, so a failed unpack is recorded here but the
    // caller still goes on with the directory.
    EXPECT_EQ(result.status, 0) << result.output;
    return root;
  }

  std::string deb_;
  test::TempDir tmp_;
};

TEST_F(DebianPackage, ControlFieldsNameTheProgramItsLibrariesAndTheFont) {
  test::Ending result = runCommand("dpkg-deb --field " + shellQuote(deb_) +
                                   " Package Version Architecture Depends Recommends");
  ASSERT_EQ(result.status, 0);
  std::map<std::string, std::string> fields;
  for (const std::string& line : lines(result.output)) {
    std::size_t colon = line.find(':');
    // Only the first colon separates name from value, so later colons stay in the value. "Package:
    // brimlet" is stored as "Package" with "brimlet", the space after the colon being trimmed.
    if (colon != std::string::npos) fields[line.substr(0, colon)] = trimmed(line.substr(colon + 1));
  }
  // A field that the package lacks reads as an empty string through operator[], so it shows up as
  // a mismatch.
  EXPECT_EQ(fields["Package"], "brimlet");
  EXPECT_EQ(fields["Version"], BRIMLET_VERSION "-1");
  EXPECT_EQ(fields["Architecture"], trimmed(runCommand("dpkg --print-architecture").output));
  // The fonts that draw what the drawing font lacks.
  EXPECT_EQ(fields["Recommends"], "fonts-ipafont-gothic, fonts-dejavu-core, fonts-unifont");

  // "libc6 (>= 2.34), libdeflate0 (>= 1.0), fonts-mona | fonts-monapo, ...": the package
  // names, alternatives kept together. A sanitizer build adds its own runtime libraries.
  std::set<std::string> depends;
  // The added comma ends the last item too, so the loop needs no separate step after it.
  std::string list = fields["Depends"] + ",";
  for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
       start = comma + 1) {
    std::string item = trimmed(list.substr(start, comma - start));
    // "libc6 (>= 2.34)" is cut at the space to "libc6", and a name without a version stays whole
    // because the search gives npos. An item with "|" is kept uncut, so it has to match the
    // expected text in full.
    if (item.find('|') == std::string::npos) item = item.substr(0, item.find_first_of(" ("));
    depends.insert(item);
  }
  // Each name is looked up separately instead of comparing whole sets, so that additional
  // dependencies do not fail the test.
  for (const char* library : {"libc6", "libdeflate0", "libfontconfig1", "libfreetype6", "libgcc-s1",
                              "libstdc++6", "libxxhash0", "zlib1g", "fonts-mona | fonts-monapo"})
    EXPECT_TRUE(depends.count(library)) << "Depends: " << fields["Depends"] << " lacks " << library;
  EXPECT_FALSE(depends.count("libpng16-16")) << "the program writes PNG without libpng";
}

TEST_F(DebianPackage, HoldsTheProgramItsManualPageAndItsCompletion) {
  test::Ending listing = runCommand("dpkg-deb --contents " + shellQuote(deb_));
  ASSERT_EQ(listing.status, 0);
  std::set<std::string> files;  // regular files only, as "/usr/..."
  for (const std::string& line : lines(listing.output)) {
    std::size_t dot = line.find(" ./");
    // The first character of the mode column is "-" for a regular file, so directories and
    // symbolic links are passed over. Skipping two characters from the match drops the space and
    // the dot: " ./usr/bin/brimlet" becomes "/usr/bin/brimlet".
    if (!line.empty() && line[0] == '-' && dot != std::string::npos)
      files.insert(line.substr(dot + 2));
  }
  // Comparing whole sets catches an unexpected file in the package as well as a missing one.
  EXPECT_EQ(files,
            (std::set<std::string>{kInstalledBinary, kInstalledCompletion, kInstalledManualPage,
                                   kInstalledCopyright, kInstalledChangelog}));

  std::string root = unpack();
  EXPECT_EQ(::access((root + kInstalledBinary).c_str(), X_OK), 0);

  test::Ending page = runCommand("gzip -dc " + shellQuote(root + kInstalledManualPage));
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.output, test::readFile(BRIMLET_MANUAL_SOURCE));

  EXPECT_EQ(test::readFile(root + kInstalledCompletion), test::readFile(BRIMLET_COMPLETION_SOURCE));
  EXPECT_EQ(test::readFile(root + kInstalledCopyright), test::readFile(BRIMLET_COPYRIGHT_SOURCE));
  test::Ending changelog = runCommand("gzip -dc " + shellQuote(root + kInstalledChangelog));
  EXPECT_EQ(changelog.status, 0);
  EXPECT_EQ(changelog.output, test::readFile(BRIMLET_CHANGELOG_SOURCE));
  // With -n bash parses the script without running it. The output is checked as well as the
  // status, so a message printed alongside a zero status also fails.
  test::Ending syntax = runCommand("bash -n " + shellQuote(root + kInstalledCompletion) + " 2>&1");
  EXPECT_EQ(syntax.status, 0) << syntax.output;
  EXPECT_EQ(syntax.output, "");
}

TEST_F(DebianPackage, LintianFindsNoError) {
  // Standard error is left out: lintian warns there when it runs as root.
  test::Ending result = runCommand("lintian --tag-display-limit 0 " + shellQuote(deb_));
  std::vector<std::string> errors;
  // Only lines tagged "E: " are collected, so a failure lists the errors by themselves. The
  // display limit of 0 above lifts lintian's cap on repeated tags, which would otherwise shorten
  // that list. The status check below also catches a run that failed without printing such a line.
  for (const std::string& line : lines(result.output))
    if (line.rfind("E: ", 0) == 0) errors.push_back(line);
  EXPECT_EQ(errors, std::vector<std::string>{}) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
}

TEST_F(DebianPackage, InstalledProgramConvertsTheSamplesAsTheBuiltOneDoes) {
  std::string root = unpack();
  const std::vector<std::string> inputs = {BRIMLET_EXAMPLES "/split-cp932.txt",
                                           BRIMLET_EXAMPLES "/aa-utf16.txt"};
  std::string installedOut = tmp_.makeDir("installed");
  std::string builtOut = tmp_.makeDir("built");

  std::vector<std::string> installedRun = {root + kInstalledBinary, "-o", installedOut};
  installedRun.insert(installedRun.end(), inputs.begin(), inputs.end());
  // The unpacked binary is started by its full path, so a brimlet installed on the system cannot
  // be run in its place. Standard error is captured too, which makes the empty output below mean
  // that no diagnostic was printed.
  test::Ending installed = test::Process("", installedRun, test::Capture::OutputAndErrors).finish();
  EXPECT_EQ(installed.status, 0);
  EXPECT_EQ(installed.output, "");
  std::vector<std::string> builtRun = {"-o", builtOut};
  builtRun.insert(builtRun.end(), inputs.begin(), inputs.end());
  // The build tree's program supplies the reference pictures, so without a successful run there is
  // nothing to compare and the test stops.
  ASSERT_EQ(test::runBrimlet("", builtRun).status, 0);

  const std::vector<std::string> pictures = {"00000.png", "00001.png", "00002.png"};
  // Each output directory is named after its input with the dot turned into an underscore:
  // split-cp932.txt gives split-cp932_txt.
  for (const char* directory : {"split-cp932_txt", "aa-utf16_txt"}) {
    SCOPED_TRACE(directory);
    // The exact list is required before any picture is opened, so a missing or surplus picture is
    // reported as such and not as a decoding error.
    ASSERT_EQ(test::namesIn(installedOut + "/" + directory), pictures);
    for (const std::string& name : pictures) {
      SCOPED_TRACE(name);
      test::DecodedPng got = test::decodePngFile(installedOut + "/" + directory + "/" + name);
      ASSERT_TRUE(got.decoded) << got.error;
      EXPECT_GT(got.width, 0u);
      EXPECT_EQ(got.height % 16, 0u);  // whole lines of the default font
      test::DecodedPng expected = test::decodePngFile(builtOut + "/" + directory + "/" + name);
      ASSERT_TRUE(expected.decoded) << expected.error;
      // The decoded pictures are compared, not the bytes of the PNG files.
      EXPECT_TRUE(test::samePicture(expected.picture, got.picture));
    }
  }
}

}  // namespace
}  // namespace brimlet

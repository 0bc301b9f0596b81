// "cmake --install" of this build tree into a temporary prefix, as a user installs without the
// Debian package: the program, its manual page, its completion and the licence, and nothing
// that belongs to the package alone. The program's own build brings along every file an install
// rule takes from the build tree, so installing right after building only the program works.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::runCommand;
using test::shellQuote;

TEST(CmakeInstall, PutsTheProgramItsPageItsCompletionAndTheLicenceUnderThePrefix) {
  test::TempDir prefix;
  test::Ending install = runCommand("cmake --install " + shellQuote(BRIMLET_BUILD_TREE) +
                                    " --prefix " + shellQuote(prefix.path()) + " 2>&1");
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_EQ(
      test::filesUnder(prefix.path()),
      (std::vector<std::string>{"bin/brimlet", "share/bash-completion/completions/brimlet",
                                "share/doc/brimlet/copyright", "share/man/man1/brimlet.1.gz"}));
  test::Ending page =
      runCommand("gzip -dc " + shellQuote(prefix.file("share/man/man1/brimlet.1.gz")));
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.output, test::readFile(BRIMLET_MANUAL_SOURCE));
}

TEST(CmakeInstall, BuildingTheProgramAloneMakesTheManualPage) {
  // Ninja lists everything a target is built from, its manual page included.
  test::Ending inputs =
      runCommand("ninja -C " + shellQuote(BRIMLET_BUILD_TREE) + " -t inputs brimlet 2>&1");
  if (inputs.status != 0) GTEST_SKIP() << "the build tree is not a Ninja tree: " << inputs.output;
  EXPECT_NE(inputs.output.find(std::string(BRIMLET_MANUAL_SOURCE) + "\n"), std::string::npos)
      << inputs.output;
}

}  // namespace
}  // namespace brimlet

// Runs the real binary and checks what a user sees: standard output, exit status and what is
// left in the working directory.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::runCommand;
using test::shellQuote;

bool isEmptyDirectory(const std::string& path) {
  return std::filesystem::is_empty(std::filesystem::path(path));
}

TEST(Cli, NothingToDoIsSilentSuccess) {
  test::TempDir tmp;
  std::string cd = "cd " + shellQuote(tmp.path()) + " && " + shellQuote(BRIMLET_BINARY);
  for (const char* args : {"", " missing.txt '*.txt' -o", " -fs 99 -f Nothing -o nowhere ghost"}) {
    test::CommandResult result = runCommand(cd + args + " 2>&1");
    EXPECT_EQ(result.status, 0) << args;
    EXPECT_EQ(result.output, "") << args;
    EXPECT_TRUE(isEmptyDirectory(tmp.path())) << args;
  }
}

}  // namespace
}  // namespace brimlet

// Runs the real binary and checks what a user sees: standard output, exit status and what is
// left in the working directory.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

bool isEmptyDirectory(const std::string& path) {
  return std::filesystem::is_empty(std::filesystem::path(path));
}

TEST(Cli, NothingToDoIsSilentSuccess) {
  test::TempDir tmp;
  const std::vector<std::string> rows[] = {
      {},
      {"missing.txt", "*.txt", "-o"},
      {"-fs", "99", "-f", "Nothing", "-o", "nowhere", "ghost"},
  };
  for (const std::vector<std::string>& arguments : rows) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    test::Ending result = test::runBrimlet(tmp.path(), arguments, test::Capture::OutputAndErrors);
    EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "") << "nothing on standard output or standard error";
    EXPECT_TRUE(isEmptyDirectory(tmp.path()));
  }
}

}  // namespace
}  // namespace brimlet

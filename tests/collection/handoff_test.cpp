/*
 * Checks that loading a collection file with no text to split, or no file at all, leaves no trace
 * in the output directory.
 */
#include "collection/handoff.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace brimlet::collection {
namespace {

using test::TempDir;

std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

TEST(LoadCollectionFile, SkippedFilesCreateNothing) {
  TempDir tmp;
  std::string out = tmp.makeDir("out");
  const std::string inputs[] = {
      tmp.file("missing.txt"),
      tmp.write("empty.txt", ""),
      tmp.write("mark.txt", bytes({0xFF, 0xFE})),
      tmp.write("be.txt", bytes({0xFE, 0xFF})),
      tmp.write("sig.txt", bytes({0xEF, 0xBB, 0xBF})),
  };
  for (const std::string& input : inputs) {
    loadCollectionFile(input.c_str(), (out + "/x_txt/").c_str());
  }
  // Listing the parent also catches anything left beside x_txt, while the next check asks for the
  // target directory itself.
  EXPECT_TRUE(test::namesIn(out).empty());
  EXPECT_FALSE(platform::pathExists((out + "/x_txt/").c_str()));
}

}  // namespace
}  // namespace brimlet::collection

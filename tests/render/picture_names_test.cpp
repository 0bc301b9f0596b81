#include "render/picture_names.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace brimlet::render {
namespace {

TEST(CollectionDirectoryName, FinalComponentWithDotsAsUnderscores) {
  const struct {
    const char* input;
    const char* expected;
  } rows[] = {
      {"a.txt", "a_txt"},
      {"art/set.part2.txt", "set_part2_txt"},
      {"C:\\art\\set.part2.txt", "C:\\art\\set_part2_txt"},
      {"README", "README"},
      {".hidden", "_hidden"},
      {"a.b..c.", "a_b__c_"},
      {"/abs/絵 集.txt", "絵 集_txt"},
      {"dir/", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(collectionDirectoryName(row.input), row.expected);
  }
}

TEST(OutputDirectoryPath, RootSlashNameSlashWithinTheSystemsLimits) {
  // root + "/" + "a_txt" + "/" is 7 bytes more than the root: 4,095 bytes in all.
  const std::string fits(kDirectoryPathRoom - 1 - 7, 'r');
  const std::string longest(kNameBytes, 'n');  // a name of 255 bytes
  const std::string deep = "out/" + std::string(250, 'f') + "/" + std::string(250, 'g');
  const struct {
    const char* name;
    std::string root;
    std::string input;
    std::string_view suffix;
    std::optional<std::string> expected;
    PathLimit passed;
  } rows[] = {
      {"the current directory", std::string(kCurrentDirectoryRoot), "a.txt", {}, ".//a_txt/",
       PathLimit::None},
      {"a root", "out", "sub/a.txt", {}, "out/a_txt/", PathLimit::None},
      {"a root that ends in a slash", "out/", "a.txt", {}, "out//a_txt/", PathLimit::None},
      {"exactly the room", fits, "a.txt", {}, fits + "/a_txt/", PathLimit::None},
      {"one byte more", fits + "r", "a.txt", {}, std::nullopt, PathLimit::Path},
      {"a name of 255 bytes", "out", longest, {}, "out/" + longest + "/", PathLimit::None},
      {"a name of 256 bytes", "out", longest + "n", {}, std::nullopt, PathLimit::Name},
      {"255 bytes and the suffix", "out", longest, kTakenNameSuffix, std::nullopt,
       PathLimit::Name},
      {"long names deep down", deep, "set.txt", {}, deep + "/set_txt/", PathLimit::None},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PathLimit passed = PathLimit::Path;
    EXPECT_EQ(outputDirectoryPath(row.root, row.input, {}, row.suffix, &passed), row.expected);
    EXPECT_EQ(passed, row.passed);
  }
}

TEST(PicturePath, PositionWithAtLeastFiveDigitsUntilTheRoomIsFull) {
  const std::string full(kPicturePathRoom - 1 - std::string("/00000.png").size(), 'd');
  const struct {
    const char* name;
    std::string directory;
    std::uint64_t position;
    std::optional<std::string> expected;
  } rows[] = {
      {"first", "out/a_txt/", 0, "out/a_txt//00000.png"},
      {"five digits", "d/", 99999, "d//99999.png"},
      {"six digits", "d/", 123456, "d//123456.png"},
      {"largest position", "", UINT64_MAX, "/18446744073709551615.png"},
      {"exactly the room", full, 7, full + "/00007.png"},
      {"one byte more", full + "d", 7, std::nullopt},
      {"six digits past the room", full, 100000, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(picturePath(row.directory, row.position), row.expected);
  }
}

TEST(PicturePath, NamesBeyondTheRoomForMessages) {
  const std::string full(kPicturePathRoom, 'd');
  EXPECT_EQ(unlimitedPicturePath(full, 42), full + "/00042.png");
  EXPECT_EQ(pictureNumber(42), "00042");
  EXPECT_EQ(pictureFileName(0), "00000.png");
  EXPECT_EQ(pictureFileName(1234567), "1234567.png");
}

}  // namespace
}  // namespace brimlet::render

/*
 * Checks the text rules that turn an input path into an output directory and a picture's position
 * into a file name in it, then the way back: whether a file name has such a form, and which part
 * of a directory lies below the root. Tables of rows are run through a function and compared with
 * the expected string, or with std::nullopt where a length limit is passed. The forms depend on
 * each other: a directory path ends in a slash, a picture path adds another, and what
 * namedPictureFileName builds must be accepted by isPictureFileName.
 */
#include "render/picture_names.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace brimlet::render {
namespace {

// Only a forward slash separates components, so the row with backslashes is one component and
// changes just its dots. Spaces and non-ASCII characters stay, and a path that ends in a slash
// gives an empty name.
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
    // The rows share one assertion, so this trace tells which of them failed.
    SCOPED_TRACE(row.input);
    EXPECT_EQ(collectionDirectoryName(row.input), row.expected);
  }
}

TEST(OutputDirectoryPath, RootSlashNameSlashWithinTheSystemsLimits) {
  // root + "/" + "a_txt" + "/" is 7 bytes more than the root: 4,095 bytes in all.
  const std::string fits(kDirectoryPathRoom - 1 - 7, 'r');
  const std::string longest(kNameBytes, 'n');  // a name of 255 bytes
  // 505 bytes with no component over 250: the limit of 255 holds for the name that is added, not
  // for the whole path.
  const std::string deep = "out/" + std::string(250, 'f') + "/" + std::string(250, 'g');
  const struct {
    const char* name;
    std::string root;
    std::string input;
    // Counts towards the name's length: 255 bytes fit alone but not with kTakenNameSuffix added.
    std::string_view suffix;
    std::optional<std::string> expected;
    PathLimit passed;
  } rows[] = {
      {"the current directory",
       std::string(kCurrentDirectoryRoot),
       "a.txt",
       {},
       ".//a_txt/",
       PathLimit::None},
      {"a root", "out", "sub/a.txt", {}, "out/a_txt/", PathLimit::None},
      {"a root that ends in a slash", "out/", "a.txt", {}, "out//a_txt/", PathLimit::None},
      {"exactly the room", fits, "a.txt", {}, fits + "/a_txt/", PathLimit::None},
      {"one byte more", fits + "r", "a.txt", {}, std::nullopt, PathLimit::Path},
      {"a name of 255 bytes", "out", longest, {}, "out/" + longest + "/", PathLimit::None},
      {"a name of 256 bytes", "out", longest + "n", {}, std::nullopt, PathLimit::Name},
      {"255 bytes and the suffix", "out", longest, kTakenNameSuffix, std::nullopt, PathLimit::Name},
      {"long names deep down", deep, "set.txt", {}, deep + "/set_txt/", PathLimit::None},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts at a value other than None, so the rows that succeed also prove that the call writes
    // None.
    PathLimit passed = PathLimit::Path;
    EXPECT_EQ(outputDirectoryPath(row.root, row.input, {}, row.suffix, &passed), row.expected);
    EXPECT_EQ(passed, row.passed);
  }
}

TEST(PicturePath, PositionWithAtLeastFiveDigitsUntilTheRoomIsFull) {
  // The ending takes 10 bytes, so position 7 fills kPicturePathRoom - 1 bytes exactly. Position
  // 100000 has a sixth digit, which makes the same directory one byte too long.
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

// The directory alone already fills the room, yet unlimitedPicturePath returns the whole text
// where picturePath would give std::nullopt.
TEST(PicturePath, NamesBeyondTheRoomForMessages) {
  const std::string full(kPicturePathRoom, 'd');
  EXPECT_EQ(unlimitedPicturePath(full, 42), full + "/00042.png");
  EXPECT_EQ(pictureNumber(42), "00042");
  EXPECT_EQ(pictureFileName(0), "00000.png");
  EXPECT_EQ(pictureFileName(1234567), "1234567.png");
}

TEST(NamedPictureFileName, NumberSpaceNameWithUnsafeCharactersReplacedAndCutToFit) {
  // "00003 " and ".png" take 10 bytes of the most.
  const struct {
    const char* what;
    std::uint64_t position;
    // One row holds a NUL, which would end a plain C string, so it is built with its count of 10
    // bytes.
    std::string name;
    // The limit in bytes for the whole file name. Only the name gives way to it: with 5, the
    // number and extension still come out as the 9 bytes of 00003.png. The space goes too when no
    // character fits.
    std::size_t most;
    // A well-formed control character becomes one underscore whatever its length, so the two bytes
    // C2 85 give one; FF and a lone C3, which form no character, give one each.
    std::string expected;
  } rows[] = {
      {"a plain name", 3, "cat", 255, "00003 cat.png"},
      {"Japanese", 3, "やる夫", 255, "00003 やる夫.png"},
      {"a slash", 3, "a/b", 255, "00003 a_b.png"},
      {"NUL, tab, line feed, escape, DEL", 3,
       std::string("a\0b\tc\nd\x1b"
                   "e\x7f",
                   10),
       255, "00003 a_b_c_d_e_.png"},
      {"C1 controls", 3,
       "a\xC2\x85"
       "b\xC2\x9F",
       255, "00003 a_b_.png"},
      {"characters just past the controls stay", 3,
       "\xC2\xA0"
       "x",
       255,
       "00003 \xC2\xA0"
       "x.png"},
      {"ill-formed bytes", 3, "a\xFF\xC3", 255, "00003 a__.png"},
      {"spaces and dots stay", 3, " .. ", 255, "00003  .. .png"},
      {"no name", 3, "", 255, "00003.png"},
      {"six digits", 123456, "x", 255, "123456 x.png"},
      {"exactly the most", 3, "abcde", 15, "00003 abcde.png"},
      {"one byte too many", 3, "abcdef", 15, "00003 abcde.png"},
      // Three bytes a character: within 14 bytes one fits, the second would need 2 more.
      {"cut before a character that does not fit whole", 3, "猫猫", 14, "00003 猫.png"},
      {"the whole of two", 3, "猫猫", 16, "00003 猫猫.png"},
      {"nothing of the name fits", 3, "猫", 12, "00003.png"},
      {"no room at all", 3, "cat", 5, "00003.png"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string file = namedPictureFileName(row.position, row.name, row.most);
    EXPECT_EQ(file, row.expected);
    EXPECT_TRUE(isPictureFileName(file));
  }
  // By default within a file name, leaving room for the hidden name it is written under.
  const std::string longest = namedPictureFileName(7, std::string(1000, 'n'));
  // Each n is one byte, so the cut lands exactly on the limit; wider characters could end short of
  // it.
  EXPECT_EQ(longest.size(), kNamedPictureMostBytes);
  EXPECT_LE(longest.size() + platform::kHiddenNameExtraBytes, kNameBytes);
}

// The number must be as pictureNumber writes it: five digits with zeros in front, or more digits
// without, up to UINT64_MAX.
TEST(IsPictureFileName, OnlyTheFormsThisProgramWrites) {
  const struct {
    std::string name;
    // Tells of the form alone; the length is judged in the expectation below. The name with 246
    // letters has 6 + 246 + 4 = 256 bytes, so it is marked true here and still expected to be
    // refused.
    bool picture;
  } rows[] = {
      {"00000.png", true},
      {"99999.png", true},
      {"123456.png", true},
      {"18446744073709551615.png", true},
      {"18446744073709551616.png", false},  // beyond any position
      {"00003 cat.png", true},
      {"00003 やる夫.png", true},
      {"00003  .png", true},  // a name of one space
      {"0003.png", false},
      {"000003.png", false},  // six digits with a leading zero are no picture number
      {"00003.PNG", false},
      {"00003.png.tmp", false},
      {".00003.png", false},
      {"00003 .png", false},  // an empty name is never written
      {"00003_cat.png", false},
      {"00003cat.png", false},
      {"a 00003.png", false},
      {"00003 a\tb.png", false},
      {"00003 a\xC2\x85.png", false},
      {"00003 a\xFF.png", false},
      {"index.html", false},
      {"brimlet.stamp", false},
      {"00003 " + std::string(246, 'n') + ".png", true},  // 256 bytes
      {"00003 " + std::string(245, 'n') + ".png", true},  // 255 bytes
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isPictureFileName(row.name), row.picture && row.name.size() <= kNameBytes);
  }
}

// The root comes off as written, then the slash after it and the closing one: out/ taken from
// out//archive/a/set_txt/ leaves archive/a/set_txt. For out/ under out, a single slash stands for
// both and nothing is left.
TEST(DirectoryBelowRoot, TheFolderAndNameBetweenTheRootAndTheLastSlash) {
  const struct {
    const char* root;
    const char* directory;
    const char* below;
    std::size_t depth;
  } rows[] = {
      {"out", "out/a_txt/", "a_txt", 1},
      {"out/", "out//archive/a/set_txt/", "archive/a/set_txt", 3},
      {"./", ".//set_txt_/", "set_txt_", 1},
      {"/", "//x_txt/", "x_txt", 1},
      {"out", "out/", "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.directory);
    EXPECT_EQ(directoryBelowRoot(row.root, row.directory), row.below);
    // Counts components, 0 for the empty text. It reads the expected text, so a wrong result above
    // does not carry over.
    EXPECT_EQ(folderDepth(row.below), row.depth);
  }
  EXPECT_EQ(picturePathOf("out/a_txt/", "00003 cat.png"), "out/a_txt//00003 cat.png");
  // The slash and a.png add 6 bytes, which brings the path to kPicturePathRoom itself, one more
  // than fits.
  EXPECT_EQ(picturePathOf(std::string(kPicturePathRoom - 6, 'd'), "a.png"), std::nullopt);
}

}  // namespace
}  // namespace brimlet::render

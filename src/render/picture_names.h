// Where a run's pictures go, by name: the directory of one input file under the output root and
// the path of each picture in it. Every part of the program that names an output (the pictures,
// the messages about them, the driver, the benchmark) asks here, so that the names are made in
// one place. Plain functions of their arguments; nothing here touches the file system.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace brimlet::render {

// Room for a directory path, terminator included: the system's own for a path (PATH_MAX), so at
// most 4,095 bytes.
inline constexpr std::size_t kDirectoryPathRoom = PATH_MAX;

// Room for a picture's path, terminator included: the same.
inline constexpr std::size_t kPicturePathRoom = PATH_MAX;

// The longest name of one directory or file the system takes (NAME_MAX): 255 bytes.
inline constexpr std::size_t kNameBytes = NAME_MAX;

static_assert(kDirectoryPathRoom == 4096 && kNameBytes == 255,
              "the messages, the README and the manual page give Linux's limits");

// Which limit a path that is not made would pass.
enum class PathLimit {
  None,
  Name,  // its last name would be longer than kNameBytes
  Path,  // the whole path would not fit its room
};

// The root used when no output root is given.
inline constexpr std::string_view kCurrentDirectoryRoot = "./";

// The name of an input's directory: the input's final path component (what follows its last
// "/") with every "." replaced by "_", so "art/cats.txt" gives "cats_txt".
std::string collectionDirectoryName(std::string_view inputPath);

// What a directory's name gets at its end when the name alone would be the input file's own
// path (a name without a dot, converted where it lies: "cats" into "./cats_/").
inline constexpr std::string_view kTakenNameSuffix = "_";

// The output directory of an input: root, "/", the folder below the root and "/" when there is
// one (for a file found under a tree: "archive/a"), collectionDirectoryName followed by suffix,
// and "/" (a root that ends in "/" gives "//", which the printed paths keep). Nothing when the
// directory's own name (collectionDirectoryName and suffix) would be longer than kNameBytes or
// the whole path would not fit kDirectoryPathRoom; then `passed`, when given, says which.
std::optional<std::string> outputDirectoryPath(std::string_view root, std::string_view inputPath,
                                               std::string_view folder = {},
                                               std::string_view suffix = {},
                                               PathLimit* passed = nullptr);

// The path of an output directory below its root: outputDirectoryPath's folder and name
// without the root and the "/"s around them ("archive/a/set_txt" for "out//archive/a/set_txt/"
// under "out/"). The directory path must begin with the root.
std::string directoryBelowRoot(std::string_view root, std::string_view directoryPath);

// How many folders a path below the root has ("a/b_txt": 2); 0 for the empty path.
std::size_t folderDepth(std::string_view below);

// The path of a file in an output directory: directoryPath, "/" and the name, as a picture's
// path is made ("out/a_txt//index.html"), without a limit of room.
std::string outputFilePath(std::string_view directoryPath, std::string_view name);

// The number of the picture at a position (from 0) as its file is named: the position with at
// least five digits, as in "00042" or "123456".
std::string pictureNumber(std::uint64_t position);

// The file name of the picture at a position: pictureNumber, then ".png", as in "00042.png".
std::string pictureFileName(std::uint64_t position);

// The path of the picture at a position: directoryPath, "/" and pictureFileName (directoryPath
// ends in "/", so the path holds "//" there). Nothing when it would not fit kPicturePathRoom.
std::optional<std::string> picturePath(std::string_view directoryPath, std::uint64_t position);

// The same for a picture's file name of either form (pictureFileName, namedPictureFileName).
std::optional<std::string> picturePathOf(std::string_view directoryPath, std::string_view fileName);

// The most bytes of a picture's name made from its entry's name: a file name (kNameBytes) less
// what the picture writer adds for the hidden name the picture is written under first, so that
// both fit.
inline constexpr std::size_t kNamedPictureMostBytes = kNameBytes - platform::kHiddenNameExtraBytes;

// The file name of the picture at a position after its entry's name (UTF-8): pictureNumber, a
// space, the name and ".png", as in "00003 cat.png", so that the names sort as the numbers do.
// In the name, "/" and the control characters (U+0000 to U+001F, U+007F to U+009F) become "_",
// and so does each ill-formed sequence; the name is cut at a character boundary so that the
// whole takes at most `most` bytes. pictureFileName when the name is empty or none of it fits.
std::string namedPictureFileName(std::uint64_t position, std::string_view name,
                                 std::size_t most = kNamedPictureMostBytes);

// True for a name of exactly a form this program names pictures with: pictureFileName of some
// position, or namedPictureFileName of some position and name (the number as pictureNumber
// writes it, a space, at least one character with no "/" and no control character, ".png",
// well-formed UTF-8, at most kNameBytes). Files of other names are never taken for
// pictures ("0003.png", "00003.PNG", "00003 .png" and "a 00003.png" are not).
bool isPictureFileName(std::string_view name);

// The same path without the room's limit, for a message about a picture whose path does not fit.
std::string unlimitedPicturePath(std::string_view directoryPath, std::uint64_t position);

}  // namespace brimlet::render

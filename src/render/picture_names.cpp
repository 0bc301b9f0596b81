/*
 * Builds output paths as plain strings and recognises the picture names built here.
 * outputDirectoryPath turns an input path into a directory path, to which picturePath and
 * picturePathOf join a file name; a result too long for its room comes back as nullopt, while
 * unlimitedPicturePath skips that check. namedPictureFileName and isPictureFileName must agree on
 * number, separator, forbidden characters and suffix, so a change to one needs the same change in
 * the other.
 */
#include "render/picture_names.h"

#include <algorithm>
#include <cstdio>

#include "platform/utf8_text.h"

namespace brimlet::render {

std::string collectionDirectoryName(std::string_view inputPath) {
  const std::size_t slash = inputPath.rfind('/');
  std::string name(slash == std::string_view::npos ? inputPath : inputPath.substr(slash + 1));
  // With every dot gone, an input called ".." gives "__", so the name cannot lead to a parent
  // directory.
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

std::optional<std::string> outputDirectoryPath(std::string_view root, std::string_view inputPath,
                                               std::string_view folder, std::string_view suffix,
                                               PathLimit* passed) {
  const std::string name = collectionDirectoryName(inputPath).append(suffix);
  PathLimit limit = PathLimit::None;
  std::string path;
  // The name is checked first, so a path that breaks both limits is reported as Name.
  if (name.size() > kNameBytes) {
    limit = PathLimit::Name;
  } else {
    // The 3 covers the "/" after root, folder and name.
    path.reserve(root.size() + folder.size() + name.size() + 3);
    path.append(root).append("/");
    if (!folder.empty()) path.append(folder).append("/");
    path.append(name).append("/");
    // Reaching the room is already too long, because the terminator needs a byte: 4,095 bytes
    // pass, 4,096 do not.
    if (path.size() >= kDirectoryPathRoom) limit = PathLimit::Path;
  }
  if (passed != nullptr) *passed = limit;
  if (limit != PathLimit::None) return std::nullopt;
  return path;
}

std::string directoryBelowRoot(std::string_view root, std::string_view directoryPath) {
  // substr throws when its start lies past the end; the min turns a path shorter than root into an
  // empty result.
  std::string_view below = directoryPath.substr(std::min(root.size(), directoryPath.size()));
  while (!below.empty() && below.front() == '/')
    below.remove_prefix(1);
  while (!below.empty() && below.back() == '/')
    below.remove_suffix(1);
  return std::string(below);
}

std::size_t folderDepth(std::string_view below) {
  if (below.empty()) return 0;
  return static_cast<std::size_t>(std::count(below.begin(), below.end(), '/')) + 1;
}

std::string pictureNumber(std::uint64_t position) {
  // The largest 64-bit position has 20 digits, so number and terminator fit and length is never a
  // truncated count.
  char digits[24];
  const int length =
      std::snprintf(digits, sizeof digits, "%05llu", static_cast<unsigned long long>(position));
  return std::string(digits, static_cast<std::size_t>(length));
}

std::string pictureFileName(std::uint64_t position) {
  return pictureNumber(position) + ".png";
}

std::string outputFilePath(std::string_view directoryPath, std::string_view name) {
  std::string path(directoryPath);
  path.append("/").append(name);
  return path;
}

std::string unlimitedPicturePath(std::string_view directoryPath, std::uint64_t position) {
  return outputFilePath(directoryPath, pictureFileName(position));
}

std::optional<std::string> picturePath(std::string_view directoryPath, std::uint64_t position) {
  return picturePathOf(directoryPath, pictureFileName(position));
}

std::optional<std::string> picturePathOf(std::string_view directoryPath,
                                         std::string_view fileName) {
  if (directoryPath.size() + 1 + fileName.size() >= kPicturePathRoom) return std::nullopt;
  return outputFilePath(directoryPath, fileName);
}

namespace {

constexpr std::string_view kPictureSuffix = ".png";

// A character that a picture's name never holds as it is.
bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The length of the number at the start of name as pictureNumber writes some position (five
// digits, or more without a leading zero), or 0.
std::size_t pictureNumberLength(std::string_view name) {
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
    ++digits;
  if (digits < 5 || digits > 20) return 0;
  // Zeros pad to five digits and no further: "00042" passes, "000042" does not.
  if (digits > 5 && name[0] == '0') return 0;
  // Beyond 64 bits no position has the number.
  if (digits == 20 && name.substr(0, 20) > "18446744073709551615") return 0;
  return digits;
}

}  // namespace

std::string namedPictureFileName(std::uint64_t position, std::string_view name, std::size_t most) {
  std::string file = pictureNumber(position);
  // For position 3 this is 5 + 1 + 4 = 10, so a most of 20 leaves room for 10 bytes of the name.
  const std::size_t fixed = file.size() + 1 + kPictureSuffix.size();
  if (name.empty() || most <= fixed) return pictureFileName(position);
  file += ' ';
  const std::size_t room = most - fixed;
  std::size_t used = 0;
  for (std::size_t i = 0; i < name.size();) {
    const platform::Utf8Char c = platform::nextUtf8(name, i);
    const bool replaced = !c.valid || c.value == '/' || isControl(c.value);
    // A replaced character costs one byte for "_" however many it had; hence used counts bytes
    // written and i counts bytes read.
    const std::size_t length = replaced ? 1 : c.length;
    if (used + length > room) break;  // cut before the character that does not fit
    if (replaced) {
      file += '_';
    } else {
      file.append(name, i, c.length);
    }
    used += length;
    i += c.length;
  }
  // Happens when the first character is wider than room, such as three bytes into two; going on
  // would give "00003 .png", which isPictureFileName refuses.
  if (used == 0) return pictureFileName(position);
  file += kPictureSuffix;
  return file;
}

bool isPictureFileName(std::string_view name) {
  if (name.size() > kNameBytes || !name.ends_with(kPictureSuffix)) return false;
  const std::size_t digits = pictureNumberLength(name);
  if (digits == 0) return false;
  // The digits stop before the suffix's dot, so the two cannot overlap and the subtraction cannot
  // wrap.
  std::string_view rest = name.substr(digits, name.size() - digits - kPictureSuffix.size());
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest[0] != ' ') return false;
  rest.remove_prefix(1);
  for (std::size_t i = 0; i < rest.size();) {
    const platform::Utf8Char c = platform::nextUtf8(rest, i);
    if (!c.valid || c.value == '/' || isControl(c.value)) return false;
    i += c.length;
  }
  return true;
}

}  // namespace brimlet::render

#include "render/picture_names.h"

#include <algorithm>
#include <cstdio>

namespace brimlet::render {

std::string collectionDirectoryName(std::string_view inputPath) {
  const std::size_t slash = inputPath.rfind('/');
  std::string name(slash == std::string_view::npos ? inputPath : inputPath.substr(slash + 1));
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

std::optional<std::string> outputDirectoryPath(std::string_view root, std::string_view inputPath,
                                               std::string_view folder, std::string_view suffix,
                                               PathLimit* passed) {
  const std::string name = collectionDirectoryName(inputPath).append(suffix);
  PathLimit limit = PathLimit::None;
  std::string path;
  if (name.size() > kNameBytes) {
    limit = PathLimit::Name;
  } else {
    path.reserve(root.size() + folder.size() + name.size() + 3);
    path.append(root).append("/");
    if (!folder.empty()) path.append(folder).append("/");
    path.append(name).append("/");
    if (path.size() >= kDirectoryPathRoom) limit = PathLimit::Path;
  }
  if (passed != nullptr) *passed = limit;
  if (limit != PathLimit::None) return std::nullopt;
  return path;
}

std::string pictureNumber(std::uint64_t position) {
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
  std::string path = unlimitedPicturePath(directoryPath, position);
  if (path.size() >= kPicturePathRoom) return std::nullopt;
  return path;
}

}  // namespace brimlet::render

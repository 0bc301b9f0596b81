/*
 * Gives a test its own directory, and reads files and directory trees back as sorted names or
 * path-to-content maps for comparison. TempDir owns the directory from construction to
 * destruction, and its methods build paths by plain joining. The free functions work on any path,
 * and everythingUnder() relies on readFile() for contents.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace brimlet::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/brimlet-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so the string itself then holds the new path. An
  // empty TMPDIR counts as unset.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Directories a test made unwritable must not keep their contents from being removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Runs before the increment that enters the directory, which needs these permissions. Links
    // are left out because permissions() follows them and would change a target outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

// Replaces an existing file but creates no parent directories; makeDir() does. A failed write
// records a test failure and still returns the path.
std::string TempDir::write(std::string_view name, std::string_view bytes) const {
  std::string target = file(name);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << target;
  return target;
}

std::string TempDir::makeDir(std::string_view name) const {
  std::string target = file(name);
  std::filesystem::create_directories(target);
  return target;
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // symlink_status does not follow a link, and with an error code a missing path gives an empty
  // result instead of an exception.
  const auto status = std::filesystem::symlink_status(directory, error);
  if (!std::filesystem::is_directory(status)) return names;
  for (const auto& item : std::filesystem::directory_iterator(directory))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> pathsEndingIn(const std::string& directory, std::string_view suffix) {
  std::vector<std::string> paths;
  for (const std::string& name : namesIn(directory))
    if (name.ends_with(suffix)) paths.push_back(directory + "/" + name);
  return paths;
}

std::vector<std::string> filesUnder(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root))
    if (item.is_regular_file())
      files.push_back(std::filesystem::relative(item.path(), root).string());
  // Directory iteration has no specified order, so sorting makes results comparable.
  std::sort(files.begin(), files.end());
  return files;
}

std::map<std::string, std::string> everythingUnder(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = std::filesystem::relative(item.path(), root).string();
    // Links are tested first because is_directory() follows them and would record a link to a
    // folder as "/".
    if (item.is_symlink()) {
      tree[path] = "-> " + std::filesystem::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      tree[path] = "/";
    } else {
      tree[path] = readFile(item.path().string());
    }
  }
  return tree;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The failure is not fatal: an unopened file yields an empty string, just as an empty file does.
  if (!in) ADD_FAILURE() << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace brimlet::test

// A fresh directory under the system's temporary directory, removed with everything in it when
// the owner goes away, and small helpers for the files of a test and the trees runs leave.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brimlet::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;
  // Writes the bytes to path() + "/" + name and returns that path.
  std::string write(std::string_view name, std::string_view bytes) const;
  // Creates the directory path() + "/" + name and returns that path.
  std::string makeDir(std::string_view name) const;

 private:
  std::string path_;
};

// The names in a directory, sorted; empty when the path is no directory (a symbolic link to one
// included).
std::vector<std::string> namesIn(const std::string& directory);

// The paths (directory + "/" + name) of the names in namesIn(directory) that end in suffix.
std::vector<std::string> pathsEndingIn(const std::string& directory, std::string_view suffix);

// Every regular file below a directory, as paths relative to it, sorted.
std::vector<std::string> filesUnder(const std::string& root);

// Everything below a directory by its path relative to it: each file's bytes, "/" for each
// folder and "-> target" for each symbolic link (not followed).
std::map<std::string, std::string> everythingUnder(const std::string& root);

// The whole content of a file; fails the test when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace brimlet::test

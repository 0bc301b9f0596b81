// The events of one directory as inotify tells them, from the moment the watch is made until it
// goes away: a test waits on them to act at the moment a run it started reaches a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brimlet::test {

class DirectoryWatch {
 public:
  // Watches the directory for the events of the mask (IN_OPEN, IN_CREATE, ...).
  DirectoryWatch(const std::string& directory, std::uint32_t mask);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool watching() const { return fd_ >= 0; }

  // Takes the events in order until `done` is true of one (given its mask and the name of the
  // file in the directory, empty for the directory itself); false when a minute passes without
  // an event or the watch fails.
  bool await(const std::function<bool(std::uint32_t mask, std::string_view name)>& done);

 private:
  int fd_ = -1;
};

}  // namespace brimlet::test

/*
 * Wraps one inotify descriptor: the constructor opens it, await polls and reads it, and the
 * destructor closes it.
 */
#include "support/directory_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace brimlet::test {

DirectoryWatch::DirectoryWatch(const std::string& directory, std::uint32_t mask)
    : fd_(::inotify_init1(IN_CLOEXEC)) {
  // After a failure fd_ is -1 again, so watching() tells of it and nothing is closed twice.
  if (fd_ >= 0 && ::inotify_add_watch(fd_, directory.c_str(), mask) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

DirectoryWatch::~DirectoryWatch() {
  if (fd_ >= 0) ::close(fd_);
}

// Events read in the same batch after the accepted one are not kept for a later call. The minute
// starts anew with each poll.
bool DirectoryWatch::await(
    const std::function<bool(std::uint32_t mask, std::string_view name)>& done) {
  if (fd_ < 0) return false;
  while (true) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 60000) != 1) return false;
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(fd_, events, sizeof events);
    if (got <= 0) return false;
    for (char* at = events; at < events + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // The name fills event->len bytes, padded with NULs.
      if (done(event->mask, event->len > 0 ? std::string_view(event->name) : std::string_view()))
        return true;
      at += sizeof(inotify_event) + event->len;
    }
  }
}

}  // namespace brimlet::test

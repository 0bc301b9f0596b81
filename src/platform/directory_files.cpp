/*
 * Wraps the system's directory and file calls so that a caller gets a value or a plain failure.
 * Opening checks the type on the descriptor it already holds, and the small-file read adds a size
 * cap on top of that. The capped read and the line splitter share one helper that retries
 * interrupted reads, and both move the file's offset. No state is kept here between calls.
 */
#include "platform/directory_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimlet::platform {

FileDescriptor openRegularFileAt(int directory, const char* name) {
  // O_NOCTTY matters because the type is checked only after the open: a terminal device under this
  // name must not become the controlling terminal first.
  FileDescriptor file(
      ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return file;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return FileDescriptor();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return FileDescriptor();
  }
  return file;
}

namespace {

// One read, resumed after interruptions: the count, 0 at the end, -1 on an error.
ssize_t readSome(const FileDescriptor& file, char* into, std::size_t room) {
  for (;;) {
    const ssize_t got = ::read(file.get(), into, room);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

std::optional<std::string> readAtMost(const FileDescriptor& file, std::size_t most) {
  std::string bytes;
  constexpr std::size_t kBlock = 64 * 1024;
  while (bytes.size() < most) {
    const std::size_t done = bytes.size();
    const std::size_t room = std::min(kBlock, most - done);
    // Grown before the read and cut back after it, so a short read leaves no padding. With most =
    // 100000 and full reads, the rooms are 65536 and then 34464.
    bytes.resize(done + room);
    const ssize_t got = readSome(file, bytes.data() + done, room);
    if (got < 0) return std::nullopt;
    bytes.resize(done + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return bytes;
}

std::optional<std::string> readSmallFileAt(int directory, const char* name, std::size_t most) {
  const FileDescriptor file = openRegularFileAt(directory, name);
  if (!file) return std::nullopt;
  // One byte more than may be there tells a longer file.
  std::optional<std::string> bytes = readAtMost(file, most + 1);
  if (!bytes || bytes->size() > most) return std::nullopt;
  return bytes;
}

bool forEachLine(const FileDescriptor& file, const std::function<void(std::string_view)>& line) {
  constexpr std::size_t kBlock = 256 * 1024;
  std::string block(kBlock, '\0');
  std::string pending;  // the start of a line that goes on in the next block
  for (;;) {
    const ssize_t got = readSome(file, block.data(), block.size());
    if (got < 0) return false;
    if (got == 0) break;
    std::string_view text(block.data(), static_cast<std::size_t>(got));
    for (;;) {
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos) {
        pending.append(text);
        break;
      }
      // A line inside one block is passed without a copy; one that crosses blocks is joined first,
      // "ab" and then "c\n" giving "abc". Either way the view is good only during the call, since
      // both buffers are reused.
      if (pending.empty()) {
        line(text.substr(0, end));
      } else {
        pending.append(text.substr(0, end));
        line(pending);
        pending.clear();
      }
      text.remove_prefix(end + 1);
    }
  }
  if (!pending.empty()) line(pending);
  return true;
}

std::optional<std::vector<std::string>> namesInDirectory(int directory) {
  // A descriptor opened with O_PATH cannot be listed, so "." is opened anew; closing the listing
  // then leaves the caller's descriptor open.
  const int readable = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return std::nullopt;
  DIR* listing = ::fdopendir(readable);
  if (listing == nullptr) {
    ::close(readable);
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call.
  errno = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return std::nullopt;
  return names;
}

int removeOwnFileAt(int directory, const char* name) {
  struct stat st {};
  if (::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return EPERM;
  return ::unlinkat(directory, name, 0) == 0 ? 0 : errno;
}

}  // namespace brimlet::platform

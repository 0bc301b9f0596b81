#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimlet::platform {

bool pathExists(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0;
}

bool pathIsDirectory(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const char* finalPathComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool makeDirectory(const char* path) { return path != nullptr && ::mkdir(path, 0777) == 0; }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileContent> readWholeFile(const char* path) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
  FileDescriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::nullopt;

  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::nullopt;
  // Only regular files have a meaningful size; everything else reads as empty.
  std::size_t size = 0;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<unsigned long long>(st.st_size) >= kMaxInputFileSize) return std::nullopt;
    size = static_cast<std::size_t>(st.st_size);
  }

  FileContent content;
  // Exactly the units the bytes need, so that nothing past the content is addressable.
  content.storage.reset(new char16_t[(size + 1) / 2]);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(file.get(), content.bytes() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of file, or an error: keep what was read
    done += static_cast<std::size_t>(got);
  }
  content.byteCount = done;
  return content;
}

}  // namespace brimlet::platform

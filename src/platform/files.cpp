#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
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

namespace {

// Writes all bytes, resuming after interruptions and short writes.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Creates a new file next to path, named path + ".tmp" + a unique suffix, for writing only.
FileDescriptor createTemporaryBeside(const char* path, std::string& name) {
  static unsigned long counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".tmp%ld-%lu", static_cast<long>(::getpid()), counter++);
    name.assign(path).append(suffix);
    FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST) return fd;
  }
  return FileDescriptor();
}

}  // namespace

bool writeFileReplacing(const char* path, const unsigned char* data, std::size_t size) {
  std::string temporary;
  FileDescriptor fd = createTemporaryBeside(path, temporary);
  if (!fd) return false;
  bool written = writeAll(fd.get(), data, size);
  // A failed close can be the first report of a failed write (on NFS, for one); it is not retried.
  written = ::close(fd.release()) == 0 && written;
  if (written && ::rename(temporary.c_str(), path) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace brimlet::platform

#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <signal.h>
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

bool makeDirectory(const char* path) {
  return path != nullptr && ::mkdir(path, 0777) == 0;
}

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

namespace {

// Exactly the units the bytes need, so that nothing past the content is addressable.
FileContent contentOfSize(std::size_t byteCount) {
  FileContent content;
  content.storage.reset(new char16_t[(byteCount + 1) / 2]);
  content.byteCount = byteCount;
  return content;
}

// Reads up to size bytes into the content's storage; what was read before the end of the file
// or an error is the content.
void readRegularFile(const FileDescriptor& file, FileContent& content) {
  std::size_t done = 0;
  while (done < content.byteCount) {
    ssize_t got = ::read(file.get(), content.bytes() + done, content.byteCount - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of file, or an error: keep what was read
    done += static_cast<std::size_t>(got);
  }
  content.byteCount = done;
}

// Reads a pipe or FIFO until its writers close it, into a buffer that grows by doubling up to
// the limit. Nothing when the stream reaches the limit (the buffer is given back at once); an
// error ends the stream like its end, keeping what was read.
std::optional<FileContent> readStream(const FileDescriptor& file, std::size_t limit) {
  // The descriptor was opened without blocking, so that a FIFO without a writer does not wait;
  // from here on a read waits for data. Without a writer a read still returns 0 at once.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return FileContent();
  std::size_t room = std::min<std::size_t>(limit, 64 * 1024);
  auto buffer = std::make_unique<unsigned char[]>(room);
  std::size_t done = 0;
  while (true) {
    if (done == room) {
      if (room >= limit) return std::nullopt;  // limit bytes or more: dropped
      const std::size_t larger = room <= limit / 2 ? 2 * room : limit;
      auto grown = std::make_unique_for_overwrite<unsigned char[]>(larger);
      std::memcpy(grown.get(), buffer.get(), done);
      buffer = std::move(grown);
      room = larger;
    }
    ssize_t got = ::read(file.get(), buffer.get() + done, room - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  FileContent content = contentOfSize(done);
  if (done > 0) std::memcpy(content.bytes(), buffer.get(), done);
  return content;
}

}  // namespace

std::optional<FileContent> readWholeFile(const char* path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
  FileDescriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::nullopt;

  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::nullopt;
  if (S_ISFIFO(st.st_mode)) return readStream(file, limit);
  // Devices, directories and the like are never read: they read as empty.
  std::size_t size = 0;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<unsigned long long>(st.st_size) >= limit) return std::nullopt;
    size = static_cast<std::size_t>(st.st_size);
  }
  FileContent content = contentOfSize(size);
  readRegularFile(file, content);
  return content;
}

bool writeAll(const FileDescriptor& fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd.get(), data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

namespace {

// The new file of writeFileReplacing while it exists, for removePendingTemporaryFile. The name
// is written only while pendingActive is 0, and pendingActive changes only while signals are
// blocked, so a handler sees either no file or the whole name of one that exists.
char pendingPath[kTemporaryPathRoom];
volatile std::sig_atomic_t pendingActive = 0;

// Blocks every signal that can be blocked, for as long as it lives.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Creates a new file for writing beside path, named "." + its final component + "." + the
// process id and a counter + ".tmp", and keeps the name in pendingPath.
FileDescriptor createPendingFile(const char* path) {
  static unsigned long counter = 0;
  const char* name = finalPathComponent(path);
  const auto directoryLength = static_cast<std::size_t>(name - path);
  if (directoryLength >= kTemporaryPathRoom) return FileDescriptor();
  for (int attempt = 0; attempt < 100; ++attempt) {
    int length = std::snprintf(pendingPath, sizeof pendingPath, "%.*s.%s.%ld-%lu.tmp",
                               static_cast<int>(directoryLength), path, name,
                               static_cast<long>(::getpid()), counter++);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof pendingPath)
      return FileDescriptor();
    SignalsBlocked blocked;
    FileDescriptor fd(::open(pendingPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) {
      std::atomic_signal_fence(std::memory_order_seq_cst);  // the whole name before the flag
      pendingActive = 1;
      return fd;
    }
    if (errno != EEXIST) return FileDescriptor();
  }
  return FileDescriptor();
}

}  // namespace

bool writeFileReplacing(const char* path, const unsigned char* data, std::size_t size) {
  if (path == nullptr) return false;
  FileDescriptor fd = createPendingFile(path);
  if (!fd) return false;
  bool written = writeAll(fd, data, size);
  // A failed close can be the first report of a failed write (on NFS, for one); it is not retried.
  written = ::close(fd.release()) == 0 && written;

  SignalsBlocked blocked;
  const bool replaced = written && ::rename(pendingPath, path) == 0;
  if (!replaced) ::unlink(pendingPath);
  pendingActive = 0;
  return replaced;
}

void removePendingTemporaryFile() noexcept {
  if (pendingActive == 0) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ::unlink(pendingPath);
  pendingActive = 0;
}

}  // namespace brimlet::platform

#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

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

int pathLookupError(const char* path) {
  struct stat st;
  if (path == nullptr) return EINVAL;
  return ::stat(path, &st) == 0 ? 0 : errno;
}

const char* specialFileKind(const char* path) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return nullptr;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return nullptr;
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

std::optional<FileContent> readWholeFile(const char* path) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
  FileDescriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::nullopt;

  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::nullopt;
  // Only regular files have a meaningful size; everything else reads as empty.
  std::size_t size = 0;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<unsigned long long>(st.st_size) >= kMaxInputFileSize) {
      errno = EFBIG;
      return std::nullopt;
    }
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
  if (directoryLength >= kTemporaryPathRoom) {
    errno = ENAMETOOLONG;
    return FileDescriptor();
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    int length = std::snprintf(pendingPath, sizeof pendingPath, "%.*s.%s.%ld-%lu.tmp",
                               static_cast<int>(directoryLength), path, name,
                               static_cast<long>(::getpid()), counter++);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof pendingPath) {
      errno = ENAMETOOLONG;
      return FileDescriptor();
    }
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
  if (!replaced) {
    const int error = errno;  // the failure's cause, not the clean-up's
    ::unlink(pendingPath);
    errno = error;
  }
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

// File and path services: classifying paths, naming and creating output directories and
// reading input files whole. Paths are byte strings used exactly as typed; only "/" separates
// components. Nothing here prints; failures come back as false or an empty result.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace brimlet::platform {

// True when a file, directory or other object of that name exists (symbolic links followed).
bool pathExists(const char* path);

// True when the path names an existing directory.
bool pathIsDirectory(const char* path);

// 0 when the path names something that exists, else the errno of the failed look-up (ENOENT,
// EACCES, ENOTDIR, ENAMETOOLONG...).
int pathLookupError(const char* path);

// What a path names when it is neither a regular file nor a directory: "a device", "a FIFO",
// "a socket"; null otherwise, also when it names nothing.
const char* specialFileKind(const char* path);

// The final component of a path: the part after the last "/", or the whole path when it has
// no "/". The result points into the given string.
const char* finalPathComponent(const char* path);

// Creates one directory (mode 0777, less the umask). Its parent must exist already; false when
// it does not, when something of that name exists, or on any other failure.
bool makeDirectory(const char* path);

// Files of this many bytes or more are not read at all.
inline constexpr std::size_t kMaxInputFileSize = std::size_t{1} << 31;

// The whole content of a file. The bytes sit in storage of 16-bit units (an odd count leaves
// the last unit half used), so that UTF-16 text can be used in place without copying.
struct FileContent {
  std::unique_ptr<char16_t[]> storage;
  std::size_t byteCount = 0;

  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(storage.get()); }
  const unsigned char* bytes() const {
    return reinterpret_cast<const unsigned char*>(storage.get());
  }
};

// Reads a file whole: as many bytes as its size says, fewer when the read ends early (end of
// file or an error; what was read is the content). Objects without a size, such as FIFOs and
// devices, read as empty and never block. Returns nothing when the file cannot be opened or is
// kMaxInputFileSize bytes or larger; errno then says why (EFBIG for the size). Throws
// std::bad_alloc when memory runs out.
std::optional<FileContent> readWholeFile(const char* path);

// Writes size bytes as the whole content of the file at path, replacing whatever had that name
// (a symbolic link is replaced, not followed) only once every byte is written: the bytes go to
// a new file of a unique name in the same directory, created exclusively, which is then renamed
// over path. On failure (the new file cannot be created, the disk is full, path names a
// directory, the name does not fit kTemporaryPathRoom) the new file is removed, whatever had
// the name is left as it was, and the result is false with errno saying why. While the new file exists its name is
// kept where removePendingTemporaryFile finds it.
bool writeFileReplacing(const char* path, const unsigned char* data, std::size_t size);

// Room for the name of writeFileReplacing's new file, terminator included.
inline constexpr std::size_t kTemporaryPathRoom = 4096;

// Removes the new file that writeFileReplacing is writing at this moment, if there is one. For a
// handler of a signal that ends the process: async-signal-safe, it only unlinks a name that was
// prepared before the file was created.
void removePendingTemporaryFile() noexcept;

// An open file descriptor, closed when the owner goes away.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Writes all size bytes to the descriptor, resuming after interruptions and short writes; false
// when the descriptor takes no more (the disk is full, an I/O error, a closed pipe).
bool writeAll(const FileDescriptor& fd, const unsigned char* data, std::size_t size);

}  // namespace brimlet::platform

// File and path services: classifying paths, reading input files whole, and the picture writer:
// output directories opened once and held by descriptor, pictures written into them through
// temporary files. Paths are byte strings used exactly as typed; only "/" separates components.
// Nothing here prints; failures come back as false, an empty result or an errno value.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>

namespace brimlet::platform {

// Gives each of the descriptors 0, 1 and 2 that is closed a harmless file: /dev/null, read-only
// as 0 and write-only as 1 and 2 (where /dev/null cannot be opened, a descriptor of "/" that
// refuses every read and write), so that no file the process opens later takes one of their
// numbers and no message can land in such a file. For the very start of main, before anything
// opens a file or starts a thread. Remembers whether standard input was closed.
void openClosedStandardDescriptors();

// Whether standard input was closed when openClosedStandardDescriptors looked (false before).
bool standardInputWasClosed();

// True when a file, directory or other object of that name exists (symbolic links followed).
bool pathExists(const char* path);

// True when the path names an existing directory.
bool pathIsDirectory(const char* path);

// 0 when the path names something that exists, else the errno of the failed look-up (ENOENT,
// EACCES, ENOTDIR, ENAMETOOLONG...).
int pathLookupError(const char* path);

// A file to open: `name` relative to the open folder `folder`. A file named on the command line
// is its path as typed, relative to the working directory, with links followed; a file that a
// tree walk found is its name in the folder the walk opened, and a symbolic link there is never
// followed (opening it fails with ELOOP).
struct FileAt {
  int folder;
  const char* name;
  bool followLinks;

  FileAt(const char* path) : folder(AT_FDCWD), name(path), followLinks(true) {}  // NOLINT: a path
  FileAt(int openFolder, const char* nameInFolder)
      : folder(openFolder), name(nameInFolder), followLinks(false) {}
};

// What a file is when it is one that readWholeFile never reads (it reads as empty): "a device",
// "a socket" or "a directory" (standard input can be one); null otherwise, also when it names
// nothing.
const char* specialFileKind(FileAt file);

// The final component of a path: the part after the last "/", or the whole path when it has
// no "/". The result points into the given string.
const char* finalPathComponent(const char* path);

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

// Reads a file whole: a regular file as many bytes as its size says, fewer when the file ends
// early (what was read is the content); a pipe or FIFO until its end, waiting for its writers
// (one without a writer reads as empty at once). Devices, directories and other objects are not
// read and give an empty content. Returns nothing when the file cannot be opened, a read fails
// (an I/O error), or it holds `limit` bytes or more (a stream is dropped, and its memory given
// back, once it reaches the limit). Throws std::bad_alloc when memory runs out.
std::optional<FileContent> readWholeFile(FileAt file, std::size_t limit = kMaxInputFileSize);

// Reads a regular file whole, and nothing else: the file is opened without blocking (a FIFO
// never waits for a writer) and looked at through its descriptor. Returns nothing, with errno
// set, when it cannot be opened or read, is not a regular file (EINVAL: a FIFO, device,
// directory or socket is never read), or holds more than maxSize bytes (EFBIG, nothing read).
// Throws std::bad_alloc when memory runs out.
std::optional<FileContent> readRegularFileAtMost(const char* path, std::size_t maxSize);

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

// An output directory held open for the pictures of one collection: made by
// openPictureDirectory, released (its descriptor closed) when the owner goes away. The pictures
// go into the directory that was opened, whatever happens to its path afterwards.
struct PictureDirectory {
  FileDescriptor descriptor;  // O_PATH | O_DIRECTORY
};

// Opens the directory at path for writing pictures into, creating it (mode 0777 less the umask)
// when nothing has its name; its parent must exist, and a trailing "/" is allowed. A directory
// that another process makes at the same moment is used as if it had been there. When the
// final component is a symbolic link it is followed only if the link belongs to the user
// running the process or to the owner of the directory that holds it, as Linux's
// fs.protected_symlinks does; anyone else's link is refused with EACCES. The rest of the path
// (the root the directory is made in) is walked one component at a time under the same rule
// for the links that lie in a sticky directory that everyone may write to, such as /tmp; a link
// elsewhere is followed as the system follows it. With `ours`, a directory that was there
// already is cleared of the hidden files that writers which no longer run left behind (SIGKILL
// in the middle of a write): regular files of the user, named exactly as writePicture names
// them for a name that `ours` accepts (a name the program writes), whose process id no process
// has as far as this process can see, and whose lock can be taken: a writer holds a lock on
// each of its hidden files for as long as the file has its hidden name, so that the files of a
// writer alive in another PID namespace (a container sharing the directory) stay. Returns 0
// with `directory` holding the descriptor, or the errno of the failure (ENOENT for a missing
// parent, ENOTDIR for a file in the way, EACCES, EROFS, ...) with `directory` left empty.
using OwnFileNames = bool (*)(std::string_view name);
int openPictureDirectory(const char* path, PictureDirectory& directory,
                         OwnFileNames ours = nullptr);

// Whether the way to the directory at path meets a symbolic link that openPictureDirectory
// refuses: one in a sticky directory that everyone may write to that belongs neither to the
// user running the process nor to that directory's owner.
bool pathHasRefusedLink(const char* path);

// Writes size bytes as the whole content of the file `name` (one component, no "/") in the
// directory, replacing whatever had that name (a symbolic link is replaced, not followed) only
// once every byte is written: the bytes go to a file without a name (O_TMPFILE). When nothing
// has the name, the complete file is linked straight to it, so no other name ever exists;
// otherwise it gets a unique hidden name in the directory and is renamed over `name` right
// away. Where the file system has no unnamed files, the bytes go to a file created under the
// hidden name from the start. The hidden name is "." + name + "." + the process id, the slot
// and a counter + ".tmp"; the file is locked (flock) from before it takes the hidden name until
// it has taken its own, so that no other run clears it away meanwhile (openPictureDirectory).
// When an existing file is replaced, the new one is flushed to the disk
// (fsync) before the rename, so that a power cut leaves either picture whole, never an empty
// one. Returns 0, or the errno of the first failure (ENOSPC, EIO, EISDIR, ENAMETOOLONG, ...):
// then the hidden file is gone and whatever had the name is left as it was. EINVAL for a
// directory that is not open or a name that is empty or has a "/".
//
// Threads: any number of threads may call writePicture at the same time, with the same or
// different directories, which it only reads (openPictureDirectory, too, may run on any
// thread). Each call keeps its temporary file in a slot of its own (of kWriterSlots; a call
// beyond that many waits for a free slot). The directory must stay open until every call on
// it has returned. Two calls at once for the same name leave one of the two pictures whole.
int writePicture(const PictureDirectory& directory, const char* name, const unsigned char* data,
                 std::size_t size);

// How many pictures can be in writing at once.
inline constexpr std::size_t kWriterSlots = 256;

// Files written into one directory that replace their earlier files together, as one unit: each
// is written whole under a hidden name first (as writePicture writes it, locked, flushed when it
// replaces a file), and only once every one of them is complete are they renamed over their
// names, one after another, while this process holds an exclusive lock on the directory, so
// that two sets written into one directory at the same moment (two runs) are renamed one whole
// set after the other and never leave the files of one beside those of the other. A set that
// is left without commit(), or whose add() failed, replaces nothing: every hidden file goes.
// One thread uses a set; the directory must stay open until it goes.
class FileSet {
 public:
  explicit FileSet(const PictureDirectory& directory);
  ~FileSet();
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  // Writes size bytes as the content the file `name` (one component) is to have. 0, or the
  // errno of the failure (ENOSPC, EIO, ...), after which the set replaces nothing. Throws
  // std::bad_alloc when memory for the file's names runs out.
  int add(const char* name, const unsigned char* data, std::size_t size);

  // Gives every file added its name, in the order added, under the directory's lock. 0, or the
  // errno of the first rename that failed: the files before it have their new content, that one
  // and those after it keep their earlier one. ECANCELED when an add failed: nothing is
  // replaced. `renamed`, when given, gets how many files took their name.
  int commit(std::size_t* renamed = nullptr);

  struct Member;  // one file of the set, as files.cpp keeps it

 private:
  void discard();

  const PictureDirectory& directory_;
  std::vector<Member> members_;
  bool failed_ = false;
};

// The most bytes writePicture's hidden name adds to the name it is for: the leading ".", and
// "." PID "-" SLOT "-" COUNTER ".tmp" with a process id of at most 10 digits, a slot of at most
// 3 and a counter of at most 20. A name at most this much shorter than a file system's limit
// can always be written, also over an earlier file of that name.
inline constexpr std::size_t kHiddenNameExtraBytes = 1 + 1 + 10 + 1 + 3 + 1 + 20 + 4;

// Removes every temporary file that writePicture calls have under a name at this moment,
// waiting briefly for one that another thread is just naming. For a handler of a signal that
// ends the process: async-signal-safe (atomic loads and stores, gettid and unlinkat relative to
// each slot's directory). After it, no writePicture gives a temporary file a name any more: a
// call that would waits for the end of the process.
void removePendingTemporaryFiles() noexcept;

}  // namespace brimlet::platform

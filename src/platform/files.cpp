#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimlet::platform {

namespace {

bool standardInputClosed = false;

}  // namespace

void openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) standardInputClosed = true;
    // The lowest free number is fd itself: the ones below it are open by now.
    int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened < 0) opened = ::open("/", O_PATH);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool standardInputWasClosed() {
  return standardInputClosed;
}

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

const char* specialFileKind(FileAt file) {
  struct stat st;
  if (file.name == nullptr ||
      ::fstatat(file.folder, file.name, &st, file.followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return nullptr;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISDIR(st.st_mode)) return "a directory";
  return nullptr;
}

const char* finalPathComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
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

// Reads up to byteCount bytes into the content's storage; when the file ends early, what was
// read is the content. False on an I/O error: the content is not known.
bool readRegularFile(const FileDescriptor& file, FileContent& content) {
  std::size_t done = 0;
  while (done < content.byteCount) {
    ssize_t got = ::read(file.get(), content.bytes() + done, content.byteCount - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  content.byteCount = done;
  return true;
}

// Reads a pipe or FIFO until its writers close it, into a buffer that grows by doubling up to
// the limit. Nothing when the stream reaches the limit (the buffer is given back at once) or a
// read fails.
std::optional<FileContent> readStream(const FileDescriptor& file, std::size_t limit) {
  // The descriptor was opened without blocking, so that a FIFO without a writer does not wait;
  // from here on a read waits for data. Without a writer a read still returns 0 at once.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  std::size_t room = std::min<std::size_t>(limit, 64 * 1024);
  auto buffer = std::make_unique<unsigned char[]>(room);
  std::size_t done = 0;
  while (true) {
    if (done == room) {
      if (room >= limit) {  // limit bytes or more: dropped
        errno = EFBIG;
        return std::nullopt;
      }
      const std::size_t larger = room <= limit / 2 ? 2 * room : limit;
      auto grown = std::make_unique_for_overwrite<unsigned char[]>(larger);
      std::memcpy(grown.get(), buffer.get(), done);
      buffer = std::move(grown);
      room = larger;
    }
    ssize_t got = ::read(file.get(), buffer.get() + done, room - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  FileContent content = contentOfSize(done);
  if (done > 0) std::memcpy(content.bytes(), buffer.get(), done);
  return content;
}

}  // namespace

std::optional<FileContent> readWholeFile(FileAt at, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
  FileDescriptor file(
      ::openat(at.folder, at.name,
               O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (at.followLinks ? 0 : O_NOFOLLOW)));
  if (!file) return std::nullopt;

  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::nullopt;
  if (S_ISFIFO(st.st_mode)) return readStream(file, limit);
  // Devices, directories and the like are never read: they read as empty.
  std::size_t size = 0;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<unsigned long long>(st.st_size) >= limit) {
      errno = EFBIG;
      return std::nullopt;
    }
    size = static_cast<std::size_t>(st.st_size);
  }
  FileContent content = contentOfSize(size);
  if (!readRegularFile(file, content)) return std::nullopt;
  return content;
}

std::optional<FileContent> readRegularFileAtMost(const char* path, std::size_t maxSize) {
  FileDescriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::nullopt;
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxSize) {
    errno = EFBIG;
    return std::nullopt;
  }
  FileContent content = contentOfSize(static_cast<std::size_t>(st.st_size));
  if (!readRegularFile(file, content)) return std::nullopt;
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

// Whether a symbolic link found in `parent` may be followed: it belongs to the user running the
// process or to the owner of the directory that holds it.
bool mayFollowLink(const FileDescriptor& parent, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  struct stat holder;
  return ::fstat(parent.get(), &holder) == 0 && holder.st_uid == link.st_uid;
}

// Whether a symbolic link found in a directory with the status `holder` may be followed, as
// Linux's fs.protected_symlinks decides: anywhere but in a sticky directory that everyone may
// write to, and there only a link of the user running the process or of the directory's owner.
bool mayFollowSharedLink(const struct stat& holder, const struct stat& link) {
  const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == holder.st_uid;
}

// Symbolic links followed on one path at most, as the kernel allows.
constexpr int kMostLinks = 40;

// Splits a path into its components, in order, and puts them in front of `pending`.
void prependComponents(std::string_view path, std::deque<std::string>& pending) {
  std::deque<std::string> components;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) components.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  pending.insert(pending.begin(), components.begin(), components.end());
}

// Opens the directory at path (O_PATH) one component at a time, looking at each symbolic link
// before following it: a link that mayFollowSharedLink refuses ends the walk with EACCES and
// sets `refused`. Returns 0 with `result` holding the descriptor, or the errno of the failure.
int openDirectoryWalking(const char* path, FileDescriptor& result, bool& refused) {
  refused = false;
  std::string_view text = path != nullptr ? path : "";
  if (text.empty()) return ENOENT;
  FileDescriptor current(::open(text[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) return errno;
  std::deque<std::string> pending;
  prependComponents(text, pending);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    struct stat st;
    if (name != ".." && ::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno;
    if (name != ".." && S_ISLNK(st.st_mode)) {
      struct stat holder;
      if (::fstat(current.get(), &holder) != 0) return errno;
      if (!mayFollowSharedLink(holder, st)) {
        refused = true;
        return EACCES;
      }
      if (++links > kMostLinks) return ELOOP;
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(current.get(), name.c_str(), target, sizeof target);
      if (length < 0) return errno;
      if (static_cast<std::size_t>(length) >= sizeof target) return ENAMETOOLONG;
      const std::string_view to(target, static_cast<std::size_t>(length));
      if (!to.empty() && to[0] == '/') {
        current = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current) return errno;
      }
      prependComponents(to, pending);
      continue;
    }
    if (name != ".." && !S_ISDIR(st.st_mode)) return ENOTDIR;
    // O_NOFOLLOW: a directory swapped for a link since the look is not followed.
    FileDescriptor next(
        ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno;
    current = std::move(next);
  }
  result = std::move(current);
  return 0;
}

// Reads a decimal number of digits in [begin, end) without a leading zero (but "0" itself), of
// at most 18 digits; false for anything else.
bool parsePlainNumber(const char* begin, const char* end, unsigned long long& value) {
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (length == 0 || length > 18 || (begin[0] == '0' && length > 1)) return false;
  value = 0;
  for (const char* at = begin; at < end; ++at) {
    if (*at < '0' || *at > '9') return false;
    value = value * 10 + static_cast<unsigned long long>(*at - '0');
  }
  return true;
}

// The process id in a hidden name of exactly the form HiddenName makes
// (".NAME.PID-SLOT-COUNTER.tmp", NAME not empty, SLOT below kWriterSlots), with NAME in
// `target`; 0 for any other name.
pid_t writerOfHiddenName(std::string_view name, std::string_view& target) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(kSuffix)) return 0;
  name.remove_suffix(kSuffix.size());
  const std::size_t counterDash = name.rfind('-');
  if (counterDash == std::string_view::npos) return 0;
  const std::size_t slotDash = name.rfind('-', counterDash == 0 ? 0 : counterDash - 1);
  if (slotDash == std::string_view::npos || slotDash >= counterDash) return 0;
  const std::size_t dot = name.rfind('.', slotDash == 0 ? 0 : slotDash - 1);
  if (dot == std::string_view::npos || dot < 2) return 0;  // NAME must not be empty
  const char* text = name.data();
  unsigned long long pid = 0, slot = 0, counter = 0;
  if (!parsePlainNumber(text + dot + 1, text + slotDash, pid) ||
      !parsePlainNumber(text + slotDash + 1, text + counterDash, slot) ||
      !parsePlainNumber(text + counterDash + 1, text + name.size(), counter))
    return 0;
  if (pid == 0 || pid > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max()) ||
      slot >= kWriterSlots)
    return 0;
  target = name.substr(1, dot - 1);
  return static_cast<pid_t>(pid);
}

// Whether the hidden file `name` in the directory is one that no writer holds: its lock can be
// taken, and while it is held the name still names the very file locked. Removes it then.
void removeIfUnlocked(int directory, const char* name) {
  const FileDescriptor file(
      ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;  // a writer holds it: alive
  struct stat held;
  struct stat named;
  if (::fstat(file.get(), &held) != 0 ||
      ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino)
    return;  // renamed away or replaced since it was opened
  ::unlinkat(directory, name, 0);
}

// Removes from the directory the hidden files that writers which no longer run left behind (a
// process killed with SIGKILL between naming its file and renaming it, or while it wrote a
// file that had its hidden name from the start): regular files of the user running this
// process, with names of exactly the writer's form for a name that `ours` accepts, whose
// process id is not in use here, and whose lock no writer holds (a writer in another PID
// namespace has an id this process cannot see). A directory that cannot be read is left as it
// is.
void removeStaleHiddenFiles(int directory, OwnFileNames ours) {
  const int readable = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return;
  DIR* listing = ::fdopendir(readable);
  if (listing == nullptr) {
    ::close(readable);
    return;
  }
  while (const struct dirent* entry = ::readdir(listing)) {
    std::string_view target;
    const pid_t writer = writerOfHiddenName(entry->d_name, target);
    if (writer == 0 || writer == ::getpid() || !ours(target)) continue;
    struct stat st;
    if (::fstatat(readable, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    // ESRCH: no process has that id here (EPERM would mean one of another user does).
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
    removeIfUnlocked(readable, entry->d_name);
  }
  ::closedir(listing);
}

// Opens (making it when missing) the directory `name` inside parent. Looks at what has the name
// without following it, then opens exactly that: a directory with O_NOFOLLOW, a link that may be
// followed by following it. A directory that is swapped for something else between the look
// and the open is looked at again.
int openChildDirectory(const FileDescriptor& parent, const char* name, PictureDirectory& directory,
                       OwnFileNames ours) {
  bool made = false;  // by this call: then it holds nothing to clear away
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st;
    if (::fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return errno;
      // EEXIST: another process made it since the look, which is as good.
      if (::mkdirat(parent.get(), name, 0777) == 0) {
        made = true;
      } else if (errno != EEXIST) {
        return errno;
      }
      continue;
    }
    const bool link = S_ISLNK(st.st_mode);
    if (!link && !S_ISDIR(st.st_mode)) return ENOTDIR;
    if (link && !mayFollowLink(parent, st)) return EACCES;
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW);
    FileDescriptor opened(::openat(parent.get(), name, flags));
    if (opened) {
      if (!made && ours != nullptr) removeStaleHiddenFiles(opened.get(), ours);
      directory.descriptor = std::move(opened);
      return 0;
    }
    // ENOTDIR or ELOOP after a directory was seen: it was replaced in the meantime.
    if (link || (errno != ENOTDIR && errno != ELOOP && errno != ENOENT)) return errno;
  }
  return ELOOP;
}

// The writers' slots. A slot is claimed by one writePicture call (Free to Claimed) and holds
// the directory and the hidden name of that call's temporary file. The owner writes the name
// only in Claimed, then announces Naming before it gives a file that name and Named once it
// has; the signal handler reads the name only in Naming or Named. Every state change is a
// sequentially consistent atomic store, so the name is whole whenever the handler reads it.
enum SlotState : int { kFree, kClaimed, kNaming, kNamed };

// Room for a hidden name, terminator included: one file name of the system.
constexpr std::size_t kHiddenNameRoom = 256;

struct WriterSlot {
  std::atomic<int> state{kFree};
  std::atomic<int> directory{-1};
  std::atomic<pid_t> owner{0};  // the thread of the call, so the handler never waits for itself
  char name[kHiddenNameRoom] = {};
  unsigned long counter = 0;  // touched by the owner only
};

WriterSlot slots[kWriterSlots];
std::atomic<int> ending{0};  // set by removePendingTemporaryFiles: the process is ending

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// A slot claimed for one call, given back when the call ends. Without `wait`, a claim that finds
// every slot busy holds none.
class SlotClaim {
 public:
  explicit SlotClaim(int directory, bool wait = true) {
    for (;;) {
      for (WriterSlot& slot : slots) {
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kClaimed)) {
          slot_ = &slot;
          slot_->directory.store(directory);
          slot_->owner.store(::gettid());
          return;
        }
      }
      if (!wait) return;
      ::sched_yield();  // every slot busy: wait for one of the other calls to end
    }
  }
  ~SlotClaim() {
    if (slot_ != nullptr) slot_->state.store(kFree);
  }
  SlotClaim(const SlotClaim&) = delete;
  SlotClaim& operator=(const SlotClaim&) = delete;

  bool claimed() const { return slot_ != nullptr; }
  WriterSlot& slot() const { return *slot_; }
  std::size_t index() const { return static_cast<std::size_t>(slot_ - slots); }

 private:
  WriterSlot* slot_ = nullptr;
};

// Once the process has started to end, no file gets a name any more: the call waits for the
// end instead.
void waitIfEnding() {
  if (ending.load() == 0) return;
  for (;;)
    ::pause();
}

// Announces that the slot's name is about to be given to a file, unless the process is ending.
void announceNaming(WriterSlot& slot) {
  slot.state.store(kNaming);
  if (ending.load() != 0) {
    slot.state.store(kClaimed);
    waitIfEnding();
  }
}

// The counter of the hidden names of a set's files that have no slot of their own.
std::atomic<unsigned long> unslottedCounter{0};

// The hidden names one file takes in turn until one is free, ".NAME.PID-SLOT-COUNTER.tmp": in
// the slot of a claim, where the signal handler sees the name and removes its file, or, for a
// set's file that found every slot taken, in a room of its own as of slot 0 with a counter of
// their own, which no handler sees.
class HiddenName {
 public:
  explicit HiddenName(const SlotClaim* claim = nullptr) : claim_(claim) {}

  // Makes the next name for the file `name`; false when it does not fit.
  bool next(const char* name) {
    char* const room = claim_ != nullptr ? claim_->slot().name : own_;
    const std::size_t slot = claim_ != nullptr ? claim_->index() : 0;
    const unsigned long counter = claim_ != nullptr ? claim_->slot().counter++ : unslottedCounter++;
    const int length = std::snprintf(room, kHiddenNameRoom, ".%s.%ld-%zu-%lu.tmp", name,
                                     static_cast<long>(::getpid()), slot, counter);
    return length > 0 && static_cast<std::size_t>(length) < kHiddenNameRoom;
  }
  const char* get() const { return claim_ != nullptr ? claim_->slot().name : own_; }

  // Before the name is given to a file (announceNaming).
  void announce() const {
    if (claim_ != nullptr) announceNaming(claim_->slot());
  }
  // After: whether a file has the name now.
  void settle(bool named) {
    named_ = named;
    if (claim_ != nullptr) claim_->slot().state.store(named ? kNamed : kClaimed);
  }
  // Removes the file that has the name, when one has.
  void remove(int directory) {
    if (named_) ::unlinkat(directory, get(), 0);
    settle(false);
  }

 private:
  const SlotClaim* claim_;
  char own_[kHiddenNameRoom] = {};
  bool named_ = false;
};

}  // namespace

int openPictureDirectory(const char* path, PictureDirectory& directory, OwnFileNames ours) {
  directory.descriptor = FileDescriptor();
  std::string_view text = path != nullptr ? path : "";
  while (text.size() > 1 && text.back() == '/')
    text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  const std::string name(slash == std::string_view::npos ? text : text.substr(slash + 1));
  bool refused = false;
  if (name.empty() || name == "." || name == "..") {
    // "/", "" or a name that is never a link: nothing to make.
    FileDescriptor whole;
    if (const int error = openDirectoryWalking(path, whole, refused); error != 0) return error;
    directory.descriptor = std::move(whole);
    return 0;
  }
  const std::string parentPath =
      slash == std::string_view::npos ? "." : std::string(text.substr(0, slash + 1));
  FileDescriptor parent;
  if (const int error = openDirectoryWalking(parentPath.c_str(), parent, refused); error != 0)
    return error;
  return openChildDirectory(parent, name.c_str(), directory, ours);
}

bool pathHasRefusedLink(const char* path) {
  FileDescriptor opened;
  bool refused = false;
  openDirectoryWalking(path, opened, refused);
  return refused;
}

namespace {

// Returned by linkHidden and writeUnnamed when the directory takes no unnamed files or they
// cannot be named.
constexpr int kNoUnnamedFiles = -1;

// Whether the name is one component, as writePicture and FileSet::add take it.
bool isOneName(const char* name) {
  return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr;
}

// Locks the open file for as long as `lock` is open: an exclusive flock on it, held by a second
// descriptor of the same open file so that closing the first (to learn of a failed write) keeps
// it. Where the file system takes no lock, the file goes without one.
void lockFile(const FileDescriptor& fd, FileDescriptor& lock) {
  if (::flock(fd.get(), LOCK_EX) != 0) return;
  lock = FileDescriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
}

// The end of a write: the temporary file has its hidden name and every byte. Closes it, renames
// it over `name` and removes it when anything fails; its lock goes last.
int finishHidden(int directory, HiddenName& hidden, FileDescriptor fd, FileDescriptor lock,
                 const char* name) {
  // A failed close can be the first report of a failed write (on NFS, for one); not retried.
  int error = ::close(fd.release()) == 0 ? 0 : errno;
  if (error == 0 && ::renameat(directory, hidden.get(), directory, name) != 0) error = errno;
  if (error == 0) {
    hidden.settle(false);  // the file has its own name
  } else {
    hidden.remove(directory);
  }
  lock = FileDescriptor();
  return error;
}

// Writes the bytes, and flushes them when they are to replace an existing file.
int fill(const FileDescriptor& fd, const unsigned char* data, std::size_t size, bool replacing) {
  if (!writeAll(fd, data, size)) return errno;
  if (replacing && ::fsync(fd.get()) != 0) return errno;
  return 0;
}

// Whether `name` in the directory names the very file open as fd.
bool namesFile(int directory, const char* name, const FileDescriptor& fd) {
  struct stat named;
  struct stat open;
  return ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd.get(), &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

// The path of an open file under /proc, through which linkat gives an unnamed file a name.
struct ProcPath {
  explicit ProcPath(const FileDescriptor& fd) {
    std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd.get());
  }
  char text[32];
};

// Gives the complete unnamed file open as fd the next free hidden name for `name`, locked
// before it has one, so that no other run ever sees it unlocked. 0 once it has one;
// kNoUnnamedFiles without /proc; another errno when it can have none.
int linkHidden(int directory, const FileDescriptor& fd, HiddenName& hidden, const char* name,
               FileDescriptor& lock) {
  lockFile(fd, lock);
  const ProcPath self(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!hidden.next(name)) return ENAMETOOLONG;
    hidden.announce();
    if (::linkat(AT_FDCWD, self.text, directory, hidden.get(), AT_SYMLINK_FOLLOW) == 0) {
      hidden.settle(true);
      return 0;
    }
    const int error = errno;
    hidden.settle(false);
    if (error == ENOENT) return kNoUnnamedFiles;  // no /proc: the named way
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// Creates the file of the next free hidden name for `name`, locked: the name is taken by
// creating the file (O_EXCL), and a run that clears hidden files away could take that file
// between its creation and its lock, so the name is checked to name it still once it is locked.
// An empty descriptor with the errno when none can be made.
FileDescriptor createLockedHidden(int directory, HiddenName& hidden, const char* name,
                                  FileDescriptor& lock, int& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!hidden.next(name)) {
      error = ENAMETOOLONG;
      return {};
    }
    hidden.announce();
    FileDescriptor fd(::openat(directory, hidden.get(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    error = errno;
    hidden.settle(static_cast<bool>(fd));
    if (!fd) {
      if (error != EEXIST) return {};
      continue;
    }
    lockFile(fd, lock);
    if (namesFile(directory, hidden.get(), fd)) return fd;
    // Cleared away before it was locked: another name.
    lock = FileDescriptor();
    hidden.settle(false);
  }
  error = EEXIST;
  return {};
}

// Gives the complete unnamed file `name` itself, when nothing has that name: no hidden name
// ever exists. 0 once it has the name; EEXIST when something took the name meanwhile; ENOENT
// without /proc; another errno when the name cannot be given.
int linkToFreeName(int directory, FileDescriptor& fd, const char* name) {
  waitIfEnding();
  struct stat linked;
  if (::fstat(fd.get(), &linked) != 0) return errno;
  if (::linkat(AT_FDCWD, ProcPath(fd).text, directory, name, AT_SYMLINK_FOLLOW) != 0) return errno;
  if (::close(fd.release()) == 0) return 0;
  // A failed close can be the first report of a failed write: the name goes again, unless
  // another writer has given it to its own picture since.
  const int error = errno;
  struct stat named;
  if (::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == linked.st_dev && named.st_ino == linked.st_ino)
    ::unlinkat(directory, name, 0);
  return error;
}

// The bytes into an unnamed file. A picture whose name is free is linked straight to its name;
// one that replaces another gets a hidden name through /proc/self/fd and is renamed over it.
int writeUnnamed(int directory, HiddenName& hidden, const char* name, const unsigned char* data,
                 std::size_t size, bool taken, bool replacing) {
  FileDescriptor fd(::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd) return kNoUnnamedFiles;
  if (const int error = fill(fd, data, size, replacing); error != 0) return error;
  if (!taken) {
    const int error = linkToFreeName(directory, fd, name);
    if (error == ENOENT) return kNoUnnamedFiles;  // no /proc: the named way
    if (error != EEXIST) return error;
    // Another writer gave the name to a file meanwhile, which this one now replaces.
    if (::fsync(fd.get()) != 0) return errno;
  }
  FileDescriptor lock;
  if (const int error = linkHidden(directory, fd, hidden, name, lock); error != 0) return error;
  return finishHidden(directory, hidden, std::move(fd), std::move(lock), name);
}

// The bytes into a file created under the hidden name from the start.
int writeNamed(int directory, HiddenName& hidden, const char* name, const unsigned char* data,
               std::size_t size, bool replacing) {
  FileDescriptor lock;
  int error = 0;
  FileDescriptor fd = createLockedHidden(directory, hidden, name, lock, error);
  if (!fd) return error;
  if (const int failed = fill(fd, data, size, replacing); failed != 0) {
    fd = FileDescriptor();
    hidden.remove(directory);
    return failed;
  }
  return finishHidden(directory, hidden, std::move(fd), std::move(lock), name);
}

}  // namespace

int writePicture(const PictureDirectory& directory, const char* name, const unsigned char* data,
                 std::size_t size) {
  if (!directory.descriptor || !isOneName(name)) return EINVAL;
  const int fd = directory.descriptor.get();
  SlotClaim claim(fd);
  HiddenName hidden(&claim);
  // Only a regular file that is replaced needs the flush: nothing of value can be lost otherwise.
  struct stat st;
  const bool taken = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  const bool replacing = taken && S_ISREG(st.st_mode);
  const int error = writeUnnamed(fd, hidden, name, data, size, taken, replacing);
  if (error != kNoUnnamedFiles) return error;
  return writeNamed(fd, hidden, name, data, size, replacing);
}

// One file of a set: its own name, the slot that lets a signal handler remove it, when one was
// free (a set of many files may find every slot taken), the hidden name it has until the set is
// committed, and the descriptor that holds its lock.
struct FileSet::Member {
  std::string name;
  std::unique_ptr<SlotClaim> claim;
  HiddenName hidden;
  FileDescriptor lock;
};

namespace {

// The bytes, complete and locked, under a hidden name: an unnamed file named once it is whole,
// or where the file system has none, a file created under the hidden name and then filled.
int writeMember(int directory, FileSet::Member& member, const unsigned char* data, std::size_t size,
                bool replacing) {
  const char* name = member.name.c_str();
  FileDescriptor fd(::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd) {
    if (const int error = fill(fd, data, size, replacing); error != 0) return error;
    const int error = linkHidden(directory, fd, member.hidden, name, member.lock);
    if (error == 0) return ::close(fd.release()) == 0 ? 0 : errno;
    if (error != kNoUnnamedFiles) return error;
    member.lock = FileDescriptor();
  }
  int error = 0;
  fd = createLockedHidden(directory, member.hidden, name, member.lock, error);
  if (!fd) return error;
  if (const int failed = fill(fd, data, size, replacing); failed != 0) return failed;
  return ::close(fd.release()) == 0 ? 0 : errno;
}

}  // namespace

FileSet::FileSet(const PictureDirectory& directory) : directory_(directory) {}

FileSet::~FileSet() {
  discard();
}

void FileSet::discard() {
  const int directory = directory_.descriptor.get();
  for (Member& member : members_)
    member.hidden.remove(directory);
  members_.clear();
}

int FileSet::add(const char* name, const unsigned char* data, std::size_t size) {
  const int directory = directory_.descriptor.get();
  if (failed_) return ECANCELED;
  if (directory < 0 || !isOneName(name)) {
    failed_ = true;
    return EINVAL;
  }
  Member member;
  member.name = name;
  member.claim = std::make_unique<SlotClaim>(directory, /*wait=*/false);
  if (!member.claim->claimed()) member.claim.reset();
  member.hidden = HiddenName(member.claim.get());
  // Only a regular file that is replaced needs the flush.
  struct stat st;
  const bool replacing =
      ::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  const int error = writeMember(directory, member, data, size, replacing);
  if (error == 0) {
    try {
      members_.push_back(std::move(member));
      return 0;
    } catch (const std::bad_alloc&) {
      failed_ = true;
      member.hidden.remove(directory);
      throw;
    }
  }
  member.hidden.remove(directory);
  failed_ = true;
  return error;
}

int FileSet::commit(std::size_t* renamed) {
  if (renamed != nullptr) *renamed = 0;
  if (failed_) {
    discard();
    return ECANCELED;
  }
  const int directory = directory_.descriptor.get();
  // Held until every file has its name: another set for this directory waits for it.
  const FileDescriptor locked(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (locked) ::flock(locked.get(), LOCK_EX);
  int error = 0;
  for (Member& member : members_) {
    waitIfEnding();
    if (::renameat(directory, member.hidden.get(), directory, member.name.c_str()) != 0) {
      error = errno;
      break;
    }
    member.hidden.settle(false);
    if (renamed != nullptr) ++*renamed;
  }
  discard();
  return error;
}

void removePendingTemporaryFiles() noexcept {
  ending.store(1);
  const pid_t self = ::gettid();
  for (WriterSlot& slot : slots) {
    int state = slot.state.load();
    // Another thread between announcing a name and giving it: its file may exist in a moment.
    for (long spins = 0; state == kNaming && slot.owner.load() != self && spins < (1L << 24);
         ++spins)
      state = slot.state.load();
    if (state == kNaming || state == kNamed) ::unlinkat(slot.directory.load(), slot.name, 0);
  }
}

}  // namespace brimlet::platform

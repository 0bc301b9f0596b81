#include "platform/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ascii_case.h"
#include "platform/files.h"

namespace brimlet::platform {
namespace {

bool endsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         equalsInAnyCase(name.substr(name.size() - suffix.size()), suffix);
}

// A folder inside a folder of the walk, opened as exactly what has that name: a link is refused
// (ELOOP), and so is anything but a folder (ENOTDIR).
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void closeIfOpen(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

bool isCollectionName(const char* name) {
  for (const std::string_view suffix : {".txt", ".mlt", ".ast", ".dat"})
    if (endsWithIgnoringCase(name, suffix)) return true;
  return false;
}

TreeWalk::TreeWalk(const std::string& top, NameTest wanted) : wanted_(wanted) {
  // The top without the "/" it may end in, so that paths below it have one "/" each ("/"
  // itself stays, as "").
  std::string base = top;
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  top_ = base == "/" ? "" : base;
}

TreeWalk::~TreeWalk() {
  for (const Frame& frame : frames_)
    closeIfOpen(frame.fd);
}

namespace {

// What a folder holds that the walk takes: the folders and the wanted regular files, sorted.
// Returns 0, or the errno of the failure (ENOMEM when the names find no memory).
template <class Name, class Wanted>
int listFolder(int fd, std::vector<Name>& names, const Wanted& wanted) {
  // The stream takes a descriptor of its own, so that fd stays open after the listing.
  const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return errno;
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    const int error = errno;
    ::close(listed);
    return error;
  }
  int error = 0;
  try {
    errno = 0;
    while (const dirent* item = ::readdir(stream)) {
      const char* text = item->d_name;
      if (text[0] == '.') continue;  // hidden, and "." and ".."
      unsigned char type = item->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, text, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        names.push_back({text, true});
      } else if (type == DT_REG && wanted(text)) {
        names.push_back({text, false});
      }
      errno = 0;
    }
    error = errno;
    std::sort(names.begin(), names.end(),
              [](const Name& a, const Name& b) { return a.text < b.text; });
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  ::closedir(stream);
  if (error != 0) names = {};
  return error;
}

// Opens the folder `name` in the folder `parent` under kFolderFlags; -1 with errno set, ELOOP
// when a symbolic link has the name (for which the system says ENOTDIR).
int openFolderAt(int parent, const char* name) {
  const int fd = ::openat(parent, name, kFolderFlags);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  struct stat st {};
  errno = ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP
                                                                                        : ENOTDIR;
  return -1;
}

}  // namespace

int TreeWalk::Frame::list(int folder, NameTest wanted) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return errno;
  if (const int error = listFolder(folder, names, wanted); error != 0) return error;
  fd = folder;
  device = st.st_dev;
  inode = st.st_ino;
  return 0;
}

bool TreeWalk::Frame::isFolder(int folder) const {
  struct stat st {};
  return ::fstat(folder, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

bool TreeWalk::enter(const std::string& name, int& error) {
  const int fd = openFolderAt(frames_.back().fd, name.c_str());
  if (fd < 0) {
    error = errno;
    return false;
  }
  const std::size_t folderLength = folder_.size();
  try {
    Frame frame;
    error = frame.list(fd, wanted_);
    if (error != 0) {
      ::close(fd);
      return false;
    }
    frame.folderLength = folderLength;
    folder_ = joined(folder_, name);
    frames_.push_back(std::move(frame));
  } catch (const std::bad_alloc&) {
    folder_.resize(folderLength);
    ::close(fd);
    error = ENOMEM;
    return false;
  }
  // The top and the innermost kOpenFolders folders stay open.
  if (frames_.size() > kOpenFolders + 1) {
    Frame& far = frames_[frames_.size() - 1 - kOpenFolders];
    closeIfOpen(far.fd);
    far.fd = -1;
  }
  return true;
}

int TreeWalk::reopen(int inner) {
  Frame& target = frames_.back();
  if (inner >= 0) {
    // ".." is the folder that holds inner now: the target unless inner was moved elsewhere.
    const int up = ::openat(inner, "..", kFolderFlags);
    if (up >= 0 && target.isFolder(up)) {
      target.fd = up;
      return 0;
    }
    closeIfOpen(up);
  }
  // Down from the nearest open frame by the names the walk took, each the folder it listed.
  std::size_t from = frames_.size() - 1;
  while (frames_[from].fd < 0)
    --from;  // the top is always open
  int fd = frames_[from].fd;
  for (std::size_t k = from + 1; k < frames_.size(); ++k) {
    const Frame& frame = frames_[k];
    const std::size_t begin = frame.folderLength + (frame.folderLength > 0 ? 1 : 0);
    const std::size_t end = k + 1 < frames_.size() ? frames_[k + 1].folderLength : folder_.size();
    const std::string name = folder_.substr(begin, end - begin);
    const int opened = openFolderAt(fd, name.c_str());
    const int error = opened < 0 ? errno : 0;
    const bool same = opened >= 0 && frame.isFolder(opened);
    if (fd != frames_[from].fd) ::close(fd);
    if (!same) {
      closeIfOpen(opened);
      return error != 0 ? error : ENOENT;  // moved away, something else in its place
    }
    fd = opened;
  }
  target.fd = fd;
  return 0;
}

bool TreeWalk::leave(int& error) {
  Frame done = std::move(frames_.back());
  frames_.pop_back();
  folder_.resize(done.folderLength);
  error = 0;
  if (!frames_.empty() && frames_.back().fd < 0) error = reopen(done.fd);
  closeIfOpen(done.fd);
  if (error == 0) return true;
  frames_.back().next = frames_.back().names.size();  // what it holds is out of reach
  return false;
}

std::string TreeWalk::pathOf(const std::string& folder) const {
  if (folder.empty()) return top_.empty() ? "/" : top_;
  return top_ + "/" + folder;
}

void TreeWalk::setFolderEntry(TreeEntry& entry, std::string folder, int error) const {
  entry.path = pathOf(folder);
  entry.folder = std::move(folder);
  entry.name.clear();
  entry.error = error;
  entry.folderDescriptor = -1;
}

bool TreeWalk::next(TreeEntry& entry) {
  if (!started_) {
    started_ = true;
    const int fd = ::open(pathOf({}).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Frame frame;
    const int error = fd < 0 ? errno : frame.list(fd, wanted_);
    if (error != 0) {
      closeIfOpen(fd);
      setFolderEntry(entry, {}, error);
      return true;
    }
    frames_.push_back(std::move(frame));
  }
  while (!frames_.empty()) {
    Frame& frame = frames_.back();
    if (frame.next == frame.names.size()) {
      int error = 0;
      if (!leave(error)) {
        setFolderEntry(entry, folder_, error);
        return true;
      }
      continue;
    }
    const Name& name = frame.names[frame.next++];
    if (!name.folder) {
      entry.path = pathOf(folder_) + "/" + name.text;
      entry.folder = folder_;
      entry.name = name.text;
      entry.error = 0;
      entry.folderDescriptor = frame.fd;
      return true;
    }
    const std::string text = name.text;  // the frame's names move when a frame is added
    int error = 0;
    if (!enter(text, error)) {
      setFolderEntry(entry, joined(folder_, text), error);
      return true;
    }
  }
  return false;
}

std::vector<TreeEntry> collectionsUnder(const std::string& top) {
  std::vector<TreeEntry> entries;
  TreeWalk walk(top);
  TreeEntry entry;
  while (walk.next(entry)) {
    entry.folderDescriptor = -1;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace brimlet::platform

#include "platform/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace brimlet::platform {
namespace {

bool endsWithIgnoringCase(const char* name, std::size_t length, const char* suffix) {
  const std::size_t count = std::strlen(suffix);
  if (length < count) return false;
  for (std::size_t k = 0; k < count; ++k) {
    char c = name[length - count + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[k]) return false;
  }
  return true;
}

// A directory stream, closed with its descriptor when the owner goes away.
class DirectoryStream {
 public:
  explicit DirectoryStream(int fd) : stream_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (fd >= 0 && stream_ == nullptr) ::close(fd);
  }
  ~DirectoryStream() {
    if (stream_ != nullptr) ::closedir(stream_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  DIR* get() const { return stream_; }

 private:
  DIR* stream_;
};

struct Name {
  std::string text;
  bool folder = false;
};

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

void walk(int fd, const std::string& top, const std::string& folder,
          std::vector<TreeEntry>& entries) {
  const std::string path = folder.empty() ? (top.empty() ? "/" : top) : top + "/" + folder;
  DirectoryStream directory(fd);
  if (directory.get() == nullptr) {
    entries.push_back({path, folder, "", errno});
    return;
  }
  std::vector<Name> names;
  errno = 0;
  while (const dirent* item = ::readdir(directory.get())) {
    if (item->d_name[0] == '.') continue;  // hidden, and "." and ".."
    struct stat st {};
    if (::fstatat(::dirfd(directory.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      names.push_back({item->d_name, true});
    } else if (S_ISREG(st.st_mode) && isCollectionName(item->d_name)) {
      names.push_back({item->d_name, false});
    }
    errno = 0;
  }
  if (errno != 0) {
    entries.push_back({path, folder, "", errno});
    return;
  }
  std::sort(names.begin(), names.end(),
            [](const Name& a, const Name& b) { return a.text < b.text; });
  for (const Name& name : names) {
    if (!name.folder) {
      entries.push_back({path + "/" + name.text, folder, name.text, 0});
      continue;
    }
    const int inner = ::openat(::dirfd(directory.get()), name.text.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    walk(inner, top, joined(folder, name.text), entries);
  }
}

}  // namespace

bool isCollectionName(const char* name) {
  const std::size_t length = std::strlen(name);
  for (const char* suffix : {".txt", ".mlt", ".ast"})
    if (endsWithIgnoringCase(name, length, suffix)) return true;
  return false;
}

std::vector<TreeEntry> collectionsUnder(const std::string& top) {
  std::vector<TreeEntry> entries;
  // The top without the "/" it may end in, so that paths below it have one "/" each ("/"
  // itself stays).
  std::string base = top;
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  walk(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), base == "/" ? "" : base, "",
       entries);
  return entries;
}

namespace {

// A folder of the walk for folders: its descriptor, and the folders inside it still to walk,
// in reverse byte order so that the next is at the back.
struct Level {
  FileDescriptor folder;
  std::string path;
  std::vector<std::string> inner;
};

}  // namespace

bool foldersHoldingFile(const std::string& top, const char* fileName,
                        const std::function<void(int folder, const std::string& path)>& visit) {
  std::vector<Level> levels;
  const auto enter = [&](int fd, std::string path) {
    DirectoryStream listing(fd);
    if (listing.get() == nullptr) return;
    Level level;
    bool holds = false;
    errno = 0;
    while (const dirent* item = ::readdir(listing.get())) {
      if (item->d_name[0] == '.') continue;  // hidden, and "." and ".."
      unsigned char type = item->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(listing.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) level.inner.emplace_back(item->d_name);
      if (type == DT_REG && std::strcmp(item->d_name, fileName) == 0) holds = true;
      errno = 0;
    }
    if (errno != 0) return;
    std::sort(level.inner.rbegin(), level.inner.rend());
    const int descriptor = ::dirfd(listing.get());
    if (holds && !path.empty()) visit(descriptor, path);
    level.folder = FileDescriptor(::dup(descriptor));
    if (!level.folder) return;
    level.path = std::move(path);
    levels.push_back(std::move(level));
  };
  const int opened = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return false;
  enter(opened, "");
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.inner.empty()) {
      levels.pop_back();
      continue;
    }
    const std::string name = std::move(level.inner.back());
    level.inner.pop_back();
    const int inner = ::openat(level.folder.get(), name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) continue;
    enter(inner, level.path.empty() ? name : level.path + "/" + name);
  }
  return true;
}

}  // namespace brimlet::platform

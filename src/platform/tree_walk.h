// The walk of a directory tree for the files it holds (by default its collections: every regular
// file whose name ends in ".txt", ".mlt", ".ast" or ".dat", in any case), in sorted order, with
// each file's folder relative to the tree's top. The walk opens every folder relative to the
// descriptor of the folder that holds it, never through a symbolic link (O_NOFOLLOW), and hands
// each file out with the descriptor of its folder, so that the caller opens exactly the file the
// walk found, relative to that descriptor, whatever happens to the tree's paths meanwhile. It
// keeps an explicit stack, holds at most kOpenFolders + 1 descriptors, and memory in proportion
// to the names of the folders it is inside; nothing here prints. A folder that cannot be opened
// or read comes back as an entry of its own, and the walk goes on beside it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

namespace brimlet::platform {

// One file of the tree, or one folder that could not be opened or read.
struct TreeEntry {
  std::string path;    // the tree's path as given, "/" and the path below it
  std::string folder;  // the folder below the top that holds it, "" or "a/b", without a "/" at
                       // either end; for an unreadable folder, that folder itself
  std::string name;    // the file's name; empty for an unreadable folder
  int error = 0;       // an unreadable folder: the errno of opening or reading it (ELOOP when
                       // it was replaced by a symbolic link after it was listed)
  int folderDescriptor = -1;  // a file: its open folder (TreeWalk::next: until the next call;
                              // collectionsUnder: -1)
};

// True for a name that ends in ".txt", ".mlt", ".ast" or ".dat" (a board's thread log), the dot
// included, in any ASCII case.
bool isCollectionName(const char* name);

// Folders of the walk held open at once, at most (the top aside); a deeper folder's ancestors
// are opened again through ".." when the walk comes back to them.
inline constexpr std::size_t kOpenFolders = 16;

// The files under top (a directory; a symbolic link there is followed, since it was named),
// one at a time. Inside it, names are taken in byte order and a folder is walked at its place
// among the files, before the names after it; names that begin with "." are skipped, and so are
// symbolic links (the walk never leaves the tree through one) and everything that is neither a
// regular file nor a folder. A folder that cannot be opened or read gives one entry with its
// error and nothing of what is inside; so does a folder that was moved away while the walk was
// inside it, for the names it had not yet reached.
class TreeWalk {
 public:
  using NameTest = bool (*)(const char* name);

  // wanted: which regular files are handed out.
  explicit TreeWalk(const std::string& top, NameTest wanted = isCollectionName);
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  // The next file or unreadable folder; false when the walk is over. Throws std::bad_alloc
  // when memory runs out for a name (a folder whose listing finds no memory is an unreadable
  // folder with ENOMEM).
  bool next(TreeEntry& entry);

 private:
  struct Name {
    std::string text;
    bool folder = false;
  };
  // A folder the walk is inside: its listing and how far the walk is in it.
  struct Frame {
    int fd = -1;  // -1 once closed to keep within kOpenFolders
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<Name> names;
    std::size_t next = 0;
    std::size_t folderLength = 0;  // folder_ before this frame's name was added

    // Lists the folder open as `folder` into this frame, which holds the descriptor from then
    // on: 0, or the errno of the failure (the descriptor left to the caller).
    int list(int folder, NameTest wanted);
    // Whether the descriptor `folder` is of the very folder this frame listed.
    bool isFolder(int folder) const;
  };

  // Opens the folder `name` of the innermost frame and lists it as a new frame; false with the
  // errno when it cannot be opened or read.
  bool enter(const std::string& name, int& error);
  // Leaves the innermost frame; false when the frame it comes back to cannot be opened again
  // (error set, that frame dropped with it).
  bool leave(int& error);
  // Opens the innermost frame again (its descriptor was closed): through ".." of `inner`, or
  // else from the nearest open frame down by names; each must be the very folder the walk
  // listed. Returns the errno of the failure, or 0.
  int reopen(int inner);
  // The path of a folder below the top, as entries give it.
  std::string pathOf(const std::string& folder) const;
  void setFolderEntry(TreeEntry& entry, std::string folder, int error) const;

  std::string top_;  // as given, without the "/" it may end in ("" for "/")
  NameTest wanted_;
  std::vector<Frame> frames_;
  std::string folder_;  // the innermost frame's folder below the top
  bool started_ = false;
};

// Every entry of a TreeWalk over top for collection files at once.
std::vector<TreeEntry> collectionsUnder(const std::string& top);

}  // namespace brimlet::platform

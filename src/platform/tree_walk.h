// The walk of a directory tree for the collections it holds: every regular file whose name ends
// in ".txt", ".mlt" or ".ast" (in any letter case), in sorted order, with its folder relative to
// the tree's top. Nothing here prints or allocates beyond the list it returns; a folder that
// cannot be read comes back as an entry of its own, and the walk goes on beside it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brimlet::platform {

// One file of the tree, or one folder that could not be read.
struct TreeEntry {
  std::string path;    // the tree's path as given, "/" and the path below it
  std::string folder;  // the folder below the top that holds it, "" or "a/b", without a "/" at
                       // either end; for an unreadable folder, that folder itself
  std::string name;    // the file's name; empty for an unreadable folder
  int error = 0;       // an unreadable folder: the errno of opening or reading it
};

// True for a name that ends in ".txt", ".mlt" or ".ast", the dot included, in any ASCII case.
bool isCollectionName(const char* name);

// The collections under top (a directory; a symbolic link there is followed, since it was
// named). Inside it, names are taken in byte order and a folder is walked at its place among
// the files, before the names after it; names that begin with "." are skipped, and so are
// symbolic links (the walk never leaves the tree through one) and everything that is neither
// a regular file nor a folder. A folder that cannot be opened or read gives one entry with its
// error and nothing of what is inside.
std::vector<TreeEntry> collectionsUnder(const std::string& top);

// Every folder below top (a directory, which is followed when it is a link) that holds a
// regular file named `fileName`, top itself left out, as visit(folder, path) with a descriptor
// of the folder (open only during the call) and its path below top ("a/b_txt"). The folders
// are opened one inside the other relative to their parent's descriptor, never through a link,
// with names that begin with "." skipped; inside a folder the names are taken in byte order,
// and each folder is visited before the folders inside it. A folder that cannot be opened or
// read is passed by with what is inside it. The walk holds one descriptor for each level of the
// folder it stands in and needs no stack of calls. Returns false when top cannot be opened.
bool foldersHoldingFile(const std::string& top, const char* fileName,
                        const std::function<void(int folder, const std::string& path)>& visit);

}  // namespace brimlet::platform

#include "app/archive_index.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "app/pipeline.h"
#include "platform/directory_files.h"
#include "platform/files.h"
#include "platform/tree_walk.h"
#include "render/archive_gallery.h"

namespace brimlet::app {

namespace {

// The start of the regular file `name` at the root: nothing when there is no such name, an
// empty string for an empty file, and for anything that is not a regular file that can be
// read, a start that no check takes for the program's.
std::optional<std::string> startOf(int root, const char* name, std::size_t most) {
  const platform::FileDescriptor file = platform::openRegularFileAt(root, name);
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    return std::string(1, '\0');
  }
  std::optional<std::string> start = platform::readAtMost(file, most);
  return start ? *start : std::string(1, '\0');
}

// The root's name on its page: the final component of its full path ("/" for the top).
std::string rootName(const std::string& root) {
  std::unique_ptr<char, decltype(&std::free)> full(::realpath(root.c_str(), nullptr), &std::free);
  if (!full) return root;
  const std::string path = full.get();
  const std::string name = platform::finalPathComponent(path.c_str());
  return name.empty() ? path : name;
}

}  // namespace

std::optional<std::string> foreignRootFile(const std::string& root) {
  platform::PictureDirectory directory;
  if (!platform::pathIsDirectory(root.c_str()) ||
      platform::openPictureDirectory(root.c_str(), directory) != 0)
    return std::nullopt;  // nothing is written there
  const int fd = directory.descriptor.get();
  const std::string page = render::galleryPageName(0);
  if (const std::optional<std::string> start = startOf(fd, page.c_str(), render::kPageMarkRoom))
    if (!render::isProgramPage(*start)) return page;
  if (const std::optional<std::string> start =
          startOf(fd, render::kGalleryManifestName, render::kArchiveManifestStart.size()))
    if (!render::isArchiveManifest(*start)) return render::kGalleryManifestName;
  return std::nullopt;
}

ArchiveWritten writeArchiveIndex(const std::string& root,
                                 const std::map<std::string, std::string>& sources, bool pruning) {
  ArchiveWritten written;
  platform::PictureDirectory directory;
  if (!platform::pathIsDirectory(root.c_str()) ||
      platform::openPictureDirectory(root.c_str(), directory, isOwnFileName) != 0)
    return written;
  const int rootFd = directory.descriptor.get();

  // The sources the earlier archive knew, for the collections this run did not convert.
  std::map<std::string, std::string> known;
  if (const platform::FileDescriptor earlier =
          platform::openRegularFileAt(rootFd, render::kGalleryManifestName)) {
    platform::forEachLine(earlier, [&](std::string_view line) {
      if (std::optional<render::ArchiveSource> source = render::archiveSourceOf(line))
        known[std::move(source->collection)] = std::move(source->source);
    });
  }
  for (const auto& [path, source] : sources)
    known[path] = source;

  std::vector<render::ArchiveCollection> collections;
  platform::TreeWalk walk(root, [](const char* name) {
    return std::strcmp(name, render::kGalleryManifestName) == 0;
  });
  for (platform::TreeEntry entry; walk.next(entry);) {
    // The root's own manifest is the archive's; an unreadable folder is passed by.
    if (entry.error != 0 || entry.folder.empty()) continue;
    const platform::FileDescriptor manifest =
        platform::openRegularFileAt(entry.folderDescriptor, render::kGalleryManifestName);
    if (!manifest) continue;
    render::ArchiveCollection collection;
    collection.path = entry.folder;
    bool ours = true;
    bool firstLine = true;
    platform::forEachLine(manifest, [&](std::string_view line) {
      if (!ours) return;
      if (!render::addManifestLine(collection, line) && firstLine) ours = false;
      firstLine = false;
    });
    if (!ours) continue;  // some other program's index.jsonl
    if (const auto source = known.find(entry.folder); source != known.end())
      collection.source = source->second;
    collections.push_back(std::move(collection));
  }
  render::sortForArchive(collections);
  written.collections = collections.size();

  const std::string name = rootName(root);
  const auto write = [&](const std::string& file, const std::string& bytes) {
    // A file that holds these very bytes stays as it is: a run that changes nothing writes
    // nothing.
    if (const platform::FileDescriptor earlier = platform::openRegularFileAt(rootFd, file.c_str()))
      if (platform::readAtMost(earlier, bytes.size() + 1) == bytes) return;
    const int error = platform::writePicture(
        directory, file.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()),
        bytes.size());
    if (error != 0) written.failures.push_back({file, error});
  };
  const std::size_t pages = render::archivePageCount(collections.size());
  for (std::size_t page = 0; page < pages; ++page)
    write(render::galleryPageName(page), render::archivePage(name, collections, page));
  write(render::kGalleryManifestName, render::archiveManifest(name, collections));

  if (pruning) {
    for (std::size_t page = pages;; ++page) {
      const std::string file = render::galleryPageName(page);
      const std::optional<std::string> start = startOf(rootFd, file.c_str(), render::kPageMarkRoom);
      if (!start) break;
      if (!render::isProgramPage(*start)) continue;
      if (platform::removeOwnFileAt(rootFd, file.c_str()) == 0) ++written.pagesRemoved;
    }
  }
  return written;
}

}  // namespace brimlet::app

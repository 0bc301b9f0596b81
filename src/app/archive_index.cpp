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

namespace {

// The source of every collection: this run's inputs, and for the collections this run did not
// convert, the source the root's earlier manifest gave them.
std::map<std::string, std::string> knownSources(int rootFd,
                                                const std::map<std::string, std::string>& sources) {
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
  return known;
}

// The collection whose manifest stands in the folder, or nothing when that manifest is some
// other program's index.jsonl or cannot be opened.
std::optional<render::ArchiveCollection> collectionIn(
    const platform::TreeEntry& entry, const std::map<std::string, std::string>& known) {
  const platform::FileDescriptor manifest =
      platform::openRegularFileAt(entry.folderDescriptor, render::kGalleryManifestName);
  if (!manifest) return std::nullopt;
  render::ArchiveCollection collection;
  collection.path = entry.folder;
  bool ours = true;
  bool firstLine = true;
  platform::forEachLine(manifest, [&](std::string_view line) {
    if (!ours) return;
    if (!render::addManifestLine(collection, line) && firstLine) ours = false;
    firstLine = false;
  });
  if (!ours) return std::nullopt;
  if (const auto source = known.find(entry.folder); source != known.end())
    collection.source = source->second;
  return collection;
}

// Every collection below the root, in the archive's order.
std::vector<render::ArchiveCollection> collectionsBelow(
    const std::string& root, const std::map<std::string, std::string>& known) {
  std::vector<render::ArchiveCollection> collections;
  platform::TreeWalk walk(
      root, [](const char* name) { return std::strcmp(name, render::kGalleryManifestName) == 0; });
  for (platform::TreeEntry entry; walk.next(entry);) {
    // The root's own manifest is the archive's; an unreadable folder is passed by.
    if (entry.error != 0 || entry.folder.empty()) continue;
    if (std::optional<render::ArchiveCollection> collection = collectionIn(entry, known))
      collections.push_back(std::move(*collection));
  }
  render::sortForArchive(collections);
  return collections;
}

// Writes the root's files, its pages and then its manifest, as one set
// (render::writeGalleryFiles): they take their names together or not at all (a rename that
// fails keeps that file and those after it as they were). When every file holds its bytes
// already, nothing is written: a run that changes nothing writes nothing. Gives the files that
// could not be written.
std::vector<render::GalleryFileFailure> writeRootFiles(const platform::PictureDirectory& directory,
                                                       std::vector<std::string> pages,
                                                       const std::string& manifest) {
  const int rootFd = directory.descriptor.get();
  const auto holds = [&](const std::string& name, const std::string& bytes) {
    const platform::FileDescriptor earlier = platform::openRegularFileAt(rootFd, name.c_str());
    return earlier && platform::readAtMost(earlier, bytes.size() + 1) == bytes;
  };
  bool unchanged = true;
  for (std::size_t page = 0; page < pages.size() && unchanged; ++page)
    unchanged = holds(render::galleryPageName(page), pages[page]);
  if (unchanged && holds(render::kGalleryManifestName, manifest)) return {};
  // Each page is asked for once, when it is written: its bytes go there.
  return render::writeGalleryFiles(
      directory, pages.size(), [&](std::size_t page) { return std::move(pages[page]); }, manifest);
}

// Removes the pages the program wrote for a longer earlier archive, from page `from` on.
std::size_t removePagesFrom(int rootFd, std::size_t from) {
  std::size_t removed = 0;
  for (std::size_t page = from;; ++page) {
    const std::string file = render::galleryPageName(page);
    const std::optional<std::string> start = startOf(rootFd, file.c_str(), render::kPageMarkRoom);
    if (!start) break;
    if (!render::isProgramPage(*start)) continue;
    if (platform::removeOwnFileAt(rootFd, file.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

ArchiveWritten writeArchiveIndex(const std::string& root,
                                 const std::map<std::string, std::string>& sources, bool pruning) {
  ArchiveWritten written;
  platform::PictureDirectory directory;
  if (!platform::pathIsDirectory(root.c_str()) ||
      platform::openPictureDirectory(root.c_str(), directory, isOwnFileName) != 0)
    return written;
  const int rootFd = directory.descriptor.get();
  const std::vector<render::ArchiveCollection> collections =
      collectionsBelow(root, knownSources(rootFd, sources));

  const std::string name = rootName(root);
  const std::size_t pages = render::archivePageCount(collections.size());
  std::vector<std::string> pageBytes;
  for (std::size_t page = 0; page < pages; ++page)
    pageBytes.push_back(render::archivePage(name, collections, page));
  written.failures =
      writeRootFiles(directory, std::move(pageBytes), render::archiveManifest(name, collections));
  if (pruning) written.pagesRemoved = removePagesFrom(rootFd, pages);
  return written;
}

}  // namespace brimlet::app

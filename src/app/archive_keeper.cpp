#include "app/archive_keeper.h"

#include <cerrno>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "app/stamp.h"
#include "platform/directory_files.h"
#include "platform/files.h"
#include "render/gallery.h"
#include "render/picture_names.h"

namespace brimlet::app {

ArchiveKeeper::ArchiveKeeper(RunObserver& next, KeeperSetting setting)
    : RelayObserver(next), setting_(std::move(setting)) {}

void ArchiveKeeper::fileStarted(const FileStarted& event) {
  lost_ = false;
  namesKnown_ = true;
  next_.fileStarted(event);
}

void ArchiveKeeper::entryDone(const EntryDone& event) {
  const render::Picture& picture = *event.picture;
  if (render::factsOf(picture.outcome).fails) lost_ = true;
  // A picture that was written, or that this run meant to write and could not (its earlier
  // file stays, as a failed write leaves it), keeps its name; an empty entry claims none.
  if (setting_.pruning && picture.outcome != render::Outcome::Empty && !picture.path.empty()) {
    try {
      auto directory = written_.find(event.directory);
      if (directory == written_.end())
        directory = written_.emplace(std::string(event.directory), std::set<std::string>()).first;
      directory->second.insert(platform::finalPathComponent(picture.path.c_str()));
    } catch (const std::bad_alloc&) {
      namesKnown_ = false;  // without its name the directory is not pruned
      lost_ = true;
    }
  }
  next_.entryDone(event);
}

void ArchiveKeeper::fileNotWritten(const FileNotWritten& event) {
  lost_ = true;
  next_.fileNotWritten(event);
}

void ArchiveKeeper::collectionUpToDate(const CollectionUpToDate& event) {
  try {
    sources_[render::directoryBelowRoot(setting_.root, event.directory)] = event.input;
  } catch (const std::bad_alloc&) {
    // The root's page then shows it without its source.
  }
  next_.collectionUpToDate(event);
}

void ArchiveKeeper::prune(const CollectionDone& event) {
  // Without the names this run wrote, nothing is known to be stale.
  if (!namesKnown_) return;
  const int directory = event.opened->descriptor.get();
  std::optional<std::vector<std::string>> names = platform::namesInDirectory(directory);
  if (!names) {
    lost_ = true;
    return;
  }
  static const std::set<std::string> kNone;
  const auto kept = written_.find(event.directory);
  const std::set<std::string>& keep = kept != written_.end() ? kept->second : kNone;
  const std::size_t pages = render::galleryPageCount(static_cast<std::size_t>(event.entryCount));
  FilesRemoved removed{event.directory};
  for (const std::string& name : *names) {
    const bool picture = render::isPictureFileName(name) && keep.count(name) == 0;
    const std::optional<std::size_t> page = render::galleryPageNumber(name);
    const bool stalePage = setting_.gallery && page && *page >= pages;
    if (!picture && !stalePage) continue;
    const int error = platform::removeOwnFileAt(directory, name.c_str());
    if (error == 0) {
      ++(picture ? removed.pictures : removed.pages);
    } else if (error != ENOENT && error != EPERM) {  // EPERM: no file of the user's
      if (removed.kept++ == 0) removed.error = error;
    }
  }
  if (removed.kept != 0) lost_ = true;
  if (removed.pictures + removed.pages + removed.kept != 0) next_.filesRemoved(removed);
}

void ArchiveKeeper::collectionDone(const CollectionDone& event) {
  try {
    sources_[render::directoryBelowRoot(setting_.root, event.directory)] = event.input;
    if (setting_.pruning && event.opened != nullptr) prune(event);
  } catch (const std::bad_alloc&) {
    lost_ = true;
  }
  // The stamp last, and only for a conversion that left nothing out.
  if (event.fingerprint != nullptr && event.opened != nullptr && !lost_) {
    try {
      const std::string text = stampText(event.drawing, *event.fingerprint, setting_.pruning);
      if (const int error = writeStamp(*event.opened, text); error != 0)
        next_.fileNotWritten({render::outputFilePath(event.directory, kStampName), error});
    } catch (const std::bad_alloc&) {
      // No stamp: the next run converts the collection again.
    }
  }
  next_.collectionDone(event);
}

// What became of a file of the current collection may not be known: no stamp speaks for it.
void ArchiveKeeper::eventLost() {
  lost_ = true;
  next_.eventLost();
}

}  // namespace brimlet::app

#include "app/gallery_writer.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "platform/files.h"
#include "render/picture_names.h"

namespace brimlet::app {

GalleryWriter::GalleryWriter(RunObserver& next, GallerySetting setting)
    : RelayObserver(next), setting_(std::move(setting)), gallery_(setting_.scale) {
  if (setting_.scale == 0) setting_.scale = 1;
  heading_.fontFamily = setting_.fontFamily;
  heading_.fontSize = setting_.fontSize;
  heading_.scale = setting_.scale;
}

void GalleryWriter::fileStarted(const FileStarted& event) {
  next_.fileStarted(event);
  heading_.decoding.reset();  // until the file is decoded
  whole_ = true;
  try {
    heading_.collection = render::directoryBelowRoot(setting_.root, event.directory);
    heading_.fileName = platform::finalPathComponent(std::string(event.input).c_str());
    heading_.upLink = setting_.linksToRoot
                          ? render::rootPageLink(render::folderDepth(heading_.collection))
                          : std::string();
    gallery_ = render::GalleryBuilder(setting_.scale, heading_.collection);
  } catch (const std::bad_alloc&) {
    // Without its heading the gallery cannot be made whole; the pictures and the run go on.
    gallery_ = render::GalleryBuilder(setting_.scale);
    whole_ = false;
  }
}

void GalleryWriter::fileDecoded(const FileDecoded& event) {
  next_.fileDecoded(event);
  heading_.decoding = event.decoding;
}

void GalleryWriter::entryDone(const EntryDone& event) {
  next_.entryDone(event);
  // An entry whose words the pipeline found no memory for, or one the gallery finds none for,
  // is not in the gallery: then the gallery is not written (collectionDone).
  if (!whole_) return;
  if (event.words == nullptr) {
    whole_ = false;
    return;
  }
  try {
    keep(event);
  } catch (const std::bad_alloc&) {
    whole_ = false;
  }
}

void GalleryWriter::keep(const EntryDone& event) {
  const render::Picture& picture = *event.picture;
  render::GalleryEntry entry = std::move(*event.words);
  entry.number = picture.position;
  entry.outcome = picture.outcome;
  if (heading_.decoding)
    entry.encoding = collection::textEncodingRow(heading_.decoding->encoding).word;
  if (picture.outcome == render::Outcome::Written)
    entry.file = platform::finalPathComponent(picture.path.c_str());
  // The size in pixels as written (0 when it was not measured).
  entry.width = static_cast<std::uint32_t>(std::max(picture.size.width, 0));
  entry.height = static_cast<std::uint32_t>(std::max(picture.size.height, 0));
  gallery_.add(entry);
}

void GalleryWriter::collectionDone(const CollectionDone& event) {
  render::GalleryBuilder gallery = std::move(gallery_);
  gallery_ = render::GalleryBuilder(setting_.scale);
  if (event.opened != nullptr) {
    std::vector<render::GalleryFileFailure> failures;
    bool written = false;
    try {
      if (whole_) {
        heading_.title = event.title;
        failures = gallery.write(*event.opened, heading_);
        written = true;
      }
    } catch (const std::bad_alloc&) {
      // No memory for a page: nothing was replaced.
    }
    if (!written) failures = notWritten(event.entryCount);
    for (const render::GalleryFileFailure& failure : failures)
      next_.fileNotWritten({render::outputFilePath(event.directory, failure.name), failure.error});
  }
  next_.collectionDone(event);
}

std::vector<render::GalleryFileFailure> GalleryWriter::notWritten(std::uint64_t entryCount) {
  std::vector<render::GalleryFileFailure> failures;
  for (std::string& name : render::galleryFileNames(static_cast<std::size_t>(entryCount)))
    failures.push_back({std::move(name), ENOMEM});
  return failures;
}

void GalleryWriter::eventLost() {
  whole_ = false;  // an entry may be missing from the gallery
  next_.eventLost();
}

}  // namespace brimlet::app

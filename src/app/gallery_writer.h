// The observer that writes each collection's gallery (render/gallery.h): it adds each entry of
// the current collection to a render::GalleryBuilder as it is told, in order, so that the
// figures and manifest lines are made while later pictures are still being compressed; when the
// collection is done, it writes the pages and the manifest into the collection's directory,
// which is still open, and tells a file it could not write to the next observer as
// fileNotWritten. A gallery is written whole or not at all: an entry that finds no memory
// keeps the whole gallery from being written, and every file of it is told as not written (the
// earlier files stay as they were). Every event goes on to the next observer (RelayObserver:
// the keeper of the directories, then the run's tally), a collection's end only once its
// gallery is written, so that the next observer sees the collection done with every file of it. It
// lives on the pipeline's calling thread, as every observer does, and holds one collection's
// gallery at a time, made from the entries' names and drawn texts, which the pipeline keeps only
// for it (Pipeline::keepEntryWords).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/run_observer.h"
#include "render/gallery.h"

namespace brimlet::app {

// How the run draws its pictures, as the pages say it, and where the pages are.
struct GallerySetting {
  std::string fontFamily;     // UTF-8, empty without a font
  std::int32_t fontSize = 0;  // as given to -fs
  std::uint32_t scale = 1;    // every pixel an N × N block
  std::string root;           // the output root the directories' paths begin with
  bool linksToRoot = false;   // the run writes the root's page, which every page links to
};

class GalleryWriter : public RelayObserver {
 public:
  // next: told everything.
  GalleryWriter(RunObserver& next, GallerySetting setting);

  void fileStarted(const FileStarted& event) override;
  void fileDecoded(const FileDecoded& event) override;
  void entryDone(const EntryDone& event) override;
  void collectionDone(const CollectionDone& event) override;
  void eventLost() override;

 private:
  // Adds the entry, with the words the pipeline kept for it, to the gallery. Throws
  // std::bad_alloc when memory runs out.
  void keep(const EntryDone& event);
  // Every file of a gallery of that many entries, as not written for want of memory.
  static std::vector<render::GalleryFileFailure> notWritten(std::uint64_t entryCount);

  GallerySetting setting_;
  render::GalleryHeading heading_;  // the current collection's
  render::GalleryBuilder gallery_;  // the current collection's
  // Every entry of the current collection is in gallery_ so far: a gallery that lost one (no
  // memory for it) is not written, and its earlier files stay as they were.
  bool whole_ = true;
};

}  // namespace brimlet::app

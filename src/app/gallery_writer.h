// The observer that writes each collection's gallery (render/gallery.h): it passes every event
// on to the run's own observer (the Reporter, which prints and counts) and adds each entry of
// the current collection to a render::GalleryBuilder as it is told, in order, so that the
// figures and manifest lines are made while later pictures are still being compressed; when the
// collection is done, it writes the pages and the manifest into the collection's directory,
// which is still open, and tells a file it could not write to the next observer as
// fileNotWritten. It lives on the pipeline's calling thread, as every observer does, and holds
// one collection's gallery at a time, made from the entries' names and drawn texts, which the
// pipeline keeps only for it (Pipeline::keepEntryWords).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/run_observer.h"
#include "render/gallery.h"

namespace brimlet::app {

class GalleryWriter : public RunObserver {
 public:
  // next: told everything first. fontFamily (UTF-8, empty without a font), fontSize (as given
  // to -fs) and scale (every pixel an N × N block) describe how the run draws its pictures.
  GalleryWriter(RunObserver& next, std::string fontFamily, std::int32_t fontSize,
                std::uint32_t scale);

  void fileStarted(const FileStarted& event) override;
  void fileDecoded(const FileDecoded& event) override;
  void inputLeftOut(const InputLeftOut& event) override;
  void entryDone(const EntryDone& event) override;
  void collectionDone(const CollectionDone& event) override;
  void fileNotWritten(const FileNotWritten& event) override;

 private:
  // Adds the entry to the gallery. Throws std::bad_alloc when memory runs out.
  void keep(const EntryDone& event);

  RunObserver& next_;
  render::GalleryHeading heading_;
  render::GalleryBuilder gallery_;  // the current collection's
};

}  // namespace brimlet::app

// What a conversion makes known, in input order: each input file that begins, each input that
// is left out (and why), what became of each entry, and each collection whose entries are all
// told. The pipeline hands these events to one RunObserver from its release step, on the
// calling thread, one at a time and strictly in input order, so an observer needs no lock and
// sees exactly what a run on one thread would. The records only view what the pipeline holds:
// an observer copies what it keeps beyond the call.
// Reporter is the run's own observer: it prints the program's lines (the two messages on
// standard output, the diagnostics and the progress line on standard error) and counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "collection/loader.h"
#include "platform/files.h"
#include "render/export.h"
#include "render/gallery.h"

namespace brimlet::app {

// An input file whose conversion begins (before it is read).
struct FileStarted {
  std::string_view input;      // the path as given
  std::size_t number = 1;      // from 1
  std::size_t count = 1;       // the run's input files
  std::string_view directory;  // its output directory, "/"-terminated
};

// An input of which no picture is written.
struct InputLeftOut {
  enum class Why {
    DirectoryPathTooLong,  // its output directory's path would not fit kDirectoryPathRoom
    Unreadable,            // it could not be read or gave no text (see `skipped`)
    DirectoryFailed,       // its output directory, or a folder on its way, could not be
                           // opened or made (`directory`, `error`)
    FolderUnreadable,      // a folder of a tree walked with --recursive could not be read
                           // (`input` names it; `error`)
    ReplacedByLink,        // a folder or file of a tree walked with --recursive was listed as
                           // one and is a symbolic link when it is opened: not followed
                           // (`input` names it; `directory`, for a file, its directory)
  };
  std::string_view input;
  std::string_view directory;  // empty for DirectoryPathTooLong and FolderUnreadable
  Why why = Why::Unreadable;
  collection::SkippedInput skipped;  // Unreadable: why
  int error = 0;                     // DirectoryFailed: the errno
};

// What became of one entry of a collection.
struct EntryDone {
  std::string_view directory;          // the collection's output directory, "/"-terminated
  std::uint64_t entryCount = 0;        // the collection's entries
  const render::Picture* picture = nullptr;  // position, path, size, outcome, error, file size
  // When the pipeline keeps the entries' words (Pipeline::keepEntryWords): the entry's number,
  // name, drawn text and lines (render::galleryEntry), which the observer may take; else null.
  render::GalleryEntry* words = nullptr;
};

// A collection whose every entry has been told: its directory is still open.
struct CollectionDone {
  std::string_view input;      // the path as given
  std::string_view directory;  // its output directory, "/"-terminated
  const platform::PictureDirectory* opened = nullptr;
  std::uint64_t entryCount = 0;
};

// A file other than a picture (a gallery's page or manifest) that could not be written.
struct FileNotWritten {
  std::string path;  // as a picture's path is made (render::outputFilePath)
  int error = 0;     // the errno
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void fileStarted(const FileStarted& event) = 0;
  virtual void inputLeftOut(const InputLeftOut& event) = 0;
  virtual void entryDone(const EntryDone& event) = 0;
  virtual void collectionDone(const CollectionDone&) {}
  virtual void fileNotWritten(const FileNotWritten&) {}
  // An event the observer could not take for want of memory (it threw std::bad_alloc): what
  // it said of an input or entry may be lost.
  virtual void eventLost() {}
};

// The run's lines, and counts of what it did.
class Reporter : public RunObserver {
 public:
  // fileStarted: the progress line moves to the file.
  void fileStarted(const FileStarted& event) override;
  // inputLeftOut: one diagnostic line that names the input (or its directory) and says why; a
  // directory that could not be made also prints render::kDirectoryFailedMessage on standard
  // output.
  void inputLeftOut(const InputLeftOut& event) override;
  // entryDone: a picture left out for its size, its path, memory or libpng gets a diagnostic
  // line; one that could not be written prints its path, ": " and render::kWriteFailedMessage on
  // standard output and the cause on standard error; an empty one says nothing. The progress
  // line advances.
  void entryDone(const EntryDone& event) override;
  // fileNotWritten: as for a picture that could not be written, its path, ": " and
  // render::kWriteFailedMessage on standard output and the cause on standard error.
  void fileNotWritten(const FileNotWritten& event) override;

  // How many entries ended with each outcome, indexed by render::Outcome.
  const std::array<std::uint64_t, render::kOutcomeCount>& outcomes() const { return outcomes_; }
  std::uint64_t filesStarted() const { return filesStarted_; }
  std::uint64_t inputsLeftOut() const { return inputsLeftOut_; }

 private:
  std::array<std::uint64_t, render::kOutcomeCount> outcomes_{};
  std::uint64_t filesStarted_ = 0;
  std::uint64_t inputsLeftOut_ = 0;
};

}  // namespace brimlet::app

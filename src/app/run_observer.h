// What a conversion makes known, in input order: each input file that begins, how each one read
// was decoded, each input that is left out (and why), what became of each entry, each
// collection whose entries are all told and each that was up to date; and, from the observers
// that write beside the pictures, each file they could not write and what they removed. The
// pipeline hands these events to one RunObserver from its release step, on the
// calling thread, one at a time and strictly in input order, so an observer needs no lock and
// sees exactly what a run on one thread would. The records only view what the pipeline holds:
// an observer copies what it keeps beyond the call.
// Reporter is the run's own observer: it prints the program's lines (the two messages on
// standard output, the diagnostics and the progress line on standard error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/stamp.h"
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

// An input file that was read and decoded into a collection (told after its FileStarted, before
// its entries).
struct FileDecoded {
  std::string_view input;      // the path as given
  std::string_view directory;  // its output directory, "/"-terminated
  collection::Decoding decoding;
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
    DirectoryNameTooLong,  // its output directory's name would be longer than kNameBytes
  };
  std::string_view input;
  std::string_view directory;  // empty for Directory...TooLong and FolderUnreadable
  Why why = Why::Unreadable;
  collection::SkippedInput skipped;  // Unreadable: why
  int error = 0;                     // DirectoryFailed: the errno
};

// What became of one entry of a collection.
struct EntryDone {
  std::string_view directory;                // the collection's output directory, "/"-terminated
  std::uint64_t entryCount = 0;              // the collection's entries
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
  // When the pipeline keeps the entries' words: a thread log's title (render::collectionTitle),
  // else empty.
  std::string_view title;
  // With --update: the input's bytes and the drawing's lines, for its stamp; else null and
  // empty.
  const InputFingerprint* fingerprint = nullptr;
  std::string_view drawing;
};

// An input whose directory holds the stamp of this very conversion (--update): it is read no
// further and nothing of it is written.
struct CollectionUpToDate {
  std::string_view input;      // the path as given
  std::string_view directory;  // its output directory, "/"-terminated
};

// What --prune removed from a collection's directory: the pictures and pages of earlier runs.
struct FilesRemoved {
  std::string_view directory;  // "/"-terminated
  std::uint64_t pictures = 0;
  std::uint64_t pages = 0;
  std::uint64_t kept = 0;  // files of those names that could not be removed
  int error = 0;           // why the first of those could not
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
  virtual void fileDecoded(const FileDecoded&) {}
  virtual void inputLeftOut(const InputLeftOut& event) = 0;
  virtual void entryDone(const EntryDone& event) = 0;
  virtual void collectionDone(const CollectionDone&) {}
  virtual void fileNotWritten(const FileNotWritten&) {}
  virtual void collectionUpToDate(const CollectionUpToDate&) {}
  virtual void filesRemoved(const FilesRemoved&) {}
  // An event the observer could not take for want of memory (it threw std::bad_alloc): what
  // it said of an input or entry may be lost.
  virtual void eventLost() {}
};

// An observer between the pipeline and the next one: every event goes on to `next` as it is,
// so that an observer that derives from it overrides only the events it takes up, and passes
// those on to next_ itself.
class RelayObserver : public RunObserver {
 public:
  explicit RelayObserver(RunObserver& next) : next_(next) {}
  void fileStarted(const FileStarted& event) override { next_.fileStarted(event); }
  void fileDecoded(const FileDecoded& event) override { next_.fileDecoded(event); }
  void inputLeftOut(const InputLeftOut& event) override { next_.inputLeftOut(event); }
  void entryDone(const EntryDone& event) override { next_.entryDone(event); }
  void collectionDone(const CollectionDone& event) override { next_.collectionDone(event); }
  void fileNotWritten(const FileNotWritten& event) override { next_.fileNotWritten(event); }
  void collectionUpToDate(const CollectionUpToDate& event) override {
    next_.collectionUpToDate(event);
  }
  void filesRemoved(const FilesRemoved& event) override { next_.filesRemoved(event); }
  void eventLost() override { next_.eventLost(); }

 protected:
  RunObserver& next_;
};

// The run's lines; what the run counts is the driver's (its tally is a Reporter that counts).
// An input up to date, a collection done and an event lost say nothing here.
class Reporter : public RunObserver {
 public:
  // fileStarted: the progress line moves to the file.
  void fileStarted(const FileStarted& event) override;
  // fileDecoded: the notes about its decoding (collection::reportDecoding), if any.
  void fileDecoded(const FileDecoded& event) override;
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
  // filesRemoved: one line that says how many files of earlier runs went, and of any that
  // could not go, why.
  void filesRemoved(const FilesRemoved& event) override;
};

}  // namespace brimlet::app

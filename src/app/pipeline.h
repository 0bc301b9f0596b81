// The conversion of the run's input files, the one place with threads. The calling thread reads
// and splits each file, opens its directory and takes each entry through the first step of the
// per-picture path (render/export.h: named and measured, in order, with its own glyph cache),
// which gives the bytes its drawing will hold; a pool of workers (ordered_pool.h) then draws,
// captures and compresses each picture and writes its file, each worker with a glyph cache of
// its own over the run's shared metrics; the calling thread releases every result strictly in
// input order (release(), the one place where what happened becomes known: each event goes to
// the RunObserver, which prints the run's lines and counts), so that files, messages and their
// order are those of a run on one thread. Pictures of a directory that an earlier file still in
// flight writes into are written at their release, in order, so that the later file's pictures
// always win. Workers start only when any other work arrives while the first picture is still
// waiting, so a run of one picture starts no thread. The Pipeline owns what is drawn until it is
// written, each collection until its last picture is drawn, its glyph caches and its threads,
// which finish() or the destructor join. A picture that finds no memory on a worker, where the
// pictures beside it may hold it, is drawn and compressed once more at its release while no
// worker works, and left out only when that fails too; nothing is thrown but std::bad_alloc from
// the calling thread's own bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/ordered_pool.h"
#include "app/run_observer.h"
#include "app/stamp.h"
#include "collection/collection.h"
#include "collection/loader.h"
#include "image/output_form.h"
#include "platform/files.h"
#include "render/export.h"
#include "render/gallery.h"
#include "render/glyph_metrics.h"

namespace brimlet::app {

// Pictures in flight (drawn and not yet released) per compressing thread, at most.
inline constexpr std::uint32_t kPicturesPerThread = 2;

// Jobs of any kind (pictures, entries left out, files, inputs left out) not yet released, at
// most: the reading thread waits beyond that, so that a slow picture never lets the queue grow
// without end.
inline constexpr std::size_t kMostJobs = 4096;

// The pixel bytes that pictures in flight may hold together: a quarter of the physical memory,
// at most 2 GiB, at least 64 MiB, and under an address space limit at most a quarter of what the
// limit leaves the process now. A picture larger than this waits until it is the only one in
// flight.
std::uint64_t memoryBudget();

// The same rule for a machine with that much physical memory and, under an address space limit,
// that much room left: memoryBudget() is it for this process.
std::uint64_t memoryBudgetFor(std::uint64_t physicalBytes, std::optional<std::uint64_t> room);

// An input file of the run: its path as given, its place among the run's inputs (for the
// progress line) and its output directory ("/"-terminated).
struct InputFile {
  std::string path;
  std::size_t number = 1;
  std::size_t count = 1;
  std::string directory;
  std::string shownAs = {};  // what the run's lines call it when that is not path ("-")
  // A file that a tree walk found: the walk's open folder that holds it (open until convertFile
  // returns) and its name there, opened without following a link; -1 for a file opened by its
  // path.
  int folder = -1;
  std::string nameInFolder = {};
  // With --update, how it is drawn as its stamp says it (the drawing's lines, stamp.h): it is
  // converted only when its directory holds no stamp of the same conversion. Empty: no stamp
  // is read or written (but every conversion removes the stamp of an earlier one first).
  std::string drawing = {};

  const std::string& name() const { return shownAs.empty() ? path : shownAs; }
};

// One input file's output directory, open until its last picture is released.
struct OpenDirectory {
  platform::PictureDirectory opened;
  std::string path;
  bool writeInOrder = false;  // an earlier file in flight writes into the same directory
};

// The conversion's jobs, in input order: a file that begins, a file decoded, an input left out,
// an entry on its way to its file (the only job with work: drawing, compressing and writing),
// and a collection done.
struct FileJob {
  std::string input;
  std::size_t number = 1;
  std::size_t count = 1;
  std::string directory;
};
struct DecodedJob {
  std::string input;
  std::string directory;
  collection::Decoding decoding;
};
struct LeftOutJob {
  std::string input;
  std::string directory;
  InputLeftOut::Why why = InputLeftOut::Why::Unreadable;
  collection::SkippedInput skipped;
  int error = 0;
};
struct EntryJob {
  std::shared_ptr<const OpenDirectory> directory;
  std::shared_ptr<const collection::ArtCollection> collection;  // the entry's text, until drawn
  std::uint64_t entryCount = 0;  // the collection's entries
  render::Picture picture;       // planned, then its capture, then its stream until written
  std::unique_ptr<render::GalleryEntry> words;  // when kept (Pipeline::keepEntryWords)
};
// After the last entry of a collection, whose directory it keeps open.
struct CollectionJob {
  std::string input;
  std::shared_ptr<const OpenDirectory> directory;
  std::uint64_t entryCount = 0;
  std::string title;  // when the words are kept: a thread log's title
  std::optional<InputFingerprint> fingerprint;  // with a drawing: for the stamp
  std::string drawing;
};
// An input whose directory holds the stamp of the same conversion.
struct UpToDateJob {
  std::string input;
  std::string directory;
};
using ConversionJob =
    std::variant<FileJob, DecodedJob, LeftOutJob, EntryJob, CollectionJob, UpToDateJob>;

class Pipeline : private OrderedPool<ConversionJob>::Handler {
 public:
  // metrics: the run's font and metrics, only read (each thread draws through a GlyphCache of
  // its own made from them); they must outlive the pipeline. form: how every picture is
  // written. observer: told everything in input order (it must outlive the pipeline). threads:
  // how many threads draw, compress and write; 1 or less does everything on the calling thread.
  // budget: the bytes that pictures in flight may hold together, from their canvas to their
  // stream (memoryBudget()).
  Pipeline(const render::GlyphMetrics& metrics, const image::OutputForm& form,
           RunObserver& observer, std::uint32_t threads, std::uint64_t budget);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Tells the file's start, reads it (collection::readInput, in the encoding readAs named if
  // any; a skipped file is told as an input left out, a file of a tree that is a link now as
  // ReplacedByLink), tells how it was decoded and converts its collection (convertCollection).
  // Returns when every entry is
  // drawn; pictures of this and earlier files may still be on their way.
  void convertFile(const InputFile& input);

  // Opens or makes the output directory (directoryPath ends in "/"; one that cannot be opened is
  // told as an input left out, for `input`), removes a stamp there (stamp.h) and hands every
  // entry on as directoryPath + "/" + its picture's name. The pipeline keeps the collection
  // until its last picture is drawn.
  void convertCollection(std::shared_ptr<const collection::ArtCollection> art,
                         const std::string& directoryPath, const std::string& input = {});

  // From here on the calling thread keeps every entry's number, name, drawn text and lines
  // (render::galleryEntry) and hands them to the observer with its outcome (EntryDone::words),
  // and a thread log's title with the end of its collection (CollectionDone::title), for an
  // observer that shows them; without this call nothing of the kind is made.
  void keepEntryWords() { keepWords_ = true; }

  // From here on every file is read in this encoding, whatever its bytes tell.
  void readAs(collection::TextEncoding encoding) { encoding_ = encoding; }

  // From here on every picture's file is named as `naming` says (render::planPicture).
  void namePictures(render::PictureNaming naming) { naming_ = naming; }

  // From here on a stamp is taken for the conversion of an input with a drawing only when it
  // is of a pruned directory (the run prunes, app/stamp.h).
  void stampsMustBePruned() { pruning_ = true; }

  // An input the caller leaves out (its directory path does not fit, a folder on its way could
  // not be made or read: that folder and the errno), told in its turn.
  void leaveOut(const std::string& input, InputLeftOut::Why why,
                const std::string& directory = {}, int error = 0);

  // Waits for every picture in flight, releases them and stops the workers.
  void finish();

 private:
  // Draws, captures and compresses an entry's picture with the thread's glyph cache and, on a
  // worker and when its directory allows, writes its file; returns the bytes of the stream that
  // is left.
  std::uint64_t work(ConversionJob& job, std::size_t thread) override;
  // Everything a job makes visible, in input order and on the calling thread: the event for the
  // observer, and the picture's file when no worker wrote it.
  void release(ConversionJob& job) override;

  std::shared_ptr<const OpenDirectory> openDirectory(const std::string& directoryPath,
                                                     const std::string& input);
  // The directory as opened, for the pictures of a collection.
  std::shared_ptr<const OpenDirectory> useDirectory(const std::string& directoryPath,
                                                    platform::PictureDirectory opened);
  // Hands every entry of the collection on into the open directory, then its end.
  void convertInto(std::shared_ptr<const collection::ArtCollection> art,
                   std::shared_ptr<const OpenDirectory> directory, CollectionJob end);
  void submitEntry(EntryJob job);
  // The glyph cache of a thread as the pool numbers them, made by that thread when it first
  // needs it; null when there is no memory for it.
  render::GlyphCache* glyphCache(std::size_t thread);
  // Draws and encodes a picture that found no memory on a worker once more, on the calling
  // thread.
  void redraw(EntryJob& entry);

  const render::GlyphMetrics& metrics_;
  const image::OutputForm form_;
  RunObserver& observer_;
  bool keepWords_ = false;
  std::optional<collection::TextEncoding> encoding_;
  render::PictureNaming naming_ = render::PictureNaming::Numbers;
  bool pruning_ = false;
  // One per thread: the workers', then the calling thread's; each touched by its thread only.
  std::vector<std::unique_ptr<render::GlyphCache>> caches_;
  OrderedPool<ConversionJob> pool_;  // last: its threads stop before the rest goes
};

}  // namespace brimlet::app

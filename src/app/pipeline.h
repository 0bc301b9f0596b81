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
// written, each collection until its last picture is released, its glyph caches and its
// threads, which finish() or the destructor join.
//
// Memory: under an address space limit the workers are as many as a sixteenth of the room the
// limit leaves can hold (threadsWithinLimit), each with a stack of kWorkerStackBytes. A picture
// that finds no memory on a worker, where the pictures beside it may hold it, is drawn and
// compressed once more at its release while no worker works; when that fails too, once more
// with no worker at all (their stacks and glyph caches gone, the later pictures that are done
// given back, to be drawn again in their turn), as a run on one thread would draw it, and only
// then left out. No allocation of the calling thread ends the run: a file whose bookkeeping
// finds no memory is told, after everything in flight is released, as an input left out, and
// an event the observer cannot take for want of memory is told as lost (eventLost).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The address space a worker takes beside its pictures: its stack and guard page, and room for
// its glyph cache (its faces and the glyphs it has drawn).
std::uint64_t workerAddressSpace();

// The threads a run may start for `wanted`: as many, but under an address space limit no more
// than a sixteenth of the room the limit leaves holds (workerAddressSpace each), at least one.
std::uint32_t threadsWithinLimit(std::uint32_t wanted);

// The names this program writes into an output directory: its pictures
// (render::isPictureFileName), a gallery's pages and manifest, and the stamp. Only the hidden
// files of these names are ever cleared away from a directory (platform::openPictureDirectory).
bool isOwnFileName(std::string_view name);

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

// One input of the run as its jobs know it, made once when its turn comes and shared by all its
// jobs, so that no later job of it needs memory of its own: what the lines call it, its place
// in the run, its output directory (or the folder on its way that failed), its drawing (with
// --update) and, once opened, that directory, open until its last job is released.
struct InputRecord {
  std::string input;
  std::size_t number = 1;
  std::size_t count = 1;
  std::string directory;
  std::string drawing;
  platform::PictureDirectory opened;
  bool writeInOrder = false;  // an earlier file in flight writes into the same directory
};

// The conversion's jobs, in input order: a file that begins, a file decoded, an input left out,
// an entry on its way to its file (the only job with work: drawing, compressing and writing),
// a collection done, and an input up to date.
struct FileJob {
  std::shared_ptr<const InputRecord> file;
};
struct DecodedJob {
  std::shared_ptr<const InputRecord> file;
  collection::Decoding decoding;
};
struct LeftOutJob {
  std::shared_ptr<const InputRecord> file;
  InputLeftOut::Why why = InputLeftOut::Why::Unreadable;
  collection::SkippedInput skipped;
  int error = 0;
};
struct EntryJob {
  std::shared_ptr<const InputRecord> file;                      // its directory open
  std::shared_ptr<const collection::ArtCollection> collection;  // the entry's text, until released
  std::uint64_t entryCount = 0;                                 // the collection's entries
  render::Picture picture;  // planned, then its capture, then its stream until written
  std::unique_ptr<render::GalleryEntry> words;  // when kept (Pipeline::keepEntryWords)
  bool redraw = false;  // found no memory on a worker, or given back: drawn again at its release
};
// After the last entry of a collection, whose directory it keeps open.
struct CollectionJob {
  std::shared_ptr<const InputRecord> file;
  std::uint64_t entryCount = 0;
  std::string title;                            // when the words are kept: a thread log's title
  std::optional<InputFingerprint> fingerprint;  // with a drawing: for the stamp
};
// An input whose directory holds the stamp of the same conversion.
struct UpToDateJob {
  std::shared_ptr<const InputRecord> file;
};
using ConversionJob =
    std::variant<FileJob, DecodedJob, LeftOutJob, EntryJob, CollectionJob, UpToDateJob>;

class Pipeline : private OrderedPool<ConversionJob>::Handler {
 public:
  // metrics: the run's font and metrics, only read (each thread draws through a GlyphCache of
  // its own made from them); they must outlive the pipeline. form: how every picture is
  // written. observer: told everything in input order (it must outlive the pipeline). threads:
  // how many threads draw, compress and write (threadsWithinLimit of it); 1 or less does
  // everything on the calling thread. budget: the bytes that pictures in flight may hold
  // together, from their canvas to their stream (memoryBudget()).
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
  // until its last picture is released.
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
  void leaveOut(const std::string& input, InputLeftOut::Why why, const std::string& directory = {},
                int error = 0);

  // Waits for every picture in flight, releases them and stops the workers.
  void finish();

 private:
  // Draws, captures and compresses an entry's picture with the thread's glyph cache and, on a
  // worker and when its directory allows, writes its file; returns the bytes of the stream that
  // is left.
  std::uint64_t work(ConversionJob& job, std::size_t thread) override;
  // Draws, captures and compresses an entry's picture with the glyph cache of that thread;
  // NoMemory when memory runs out.
  void drawAndEncode(EntryJob& entry, std::size_t thread);
  // Everything a job makes visible, in input order and on the calling thread: the event for the
  // observer, and the picture's file when no worker wrote it.
  void release(ConversionJob& job) override;

  // The record of an input for its jobs, or null when there is no memory for it even after
  // everything in flight is released (the caller then tells the observer itself).
  std::shared_ptr<InputRecord> recordOf(const std::string& input, std::size_t number,
                                        std::size_t count, const std::string& directory,
                                        const std::string& drawing = {});
  // Opens or makes the record's directory; false when it cannot (told as an input left out).
  bool openDirectory(const std::shared_ptr<InputRecord>& record);
  // The record's directory as opened, for the pictures of a collection.
  void useDirectory(const std::shared_ptr<InputRecord>& record, platform::PictureDirectory opened);
  // Hands every entry of the collection on into the record's open directory, then its end.
  void convertInto(const std::shared_ptr<const collection::ArtCollection>& art,
                   const std::shared_ptr<const InputRecord>& record, CollectionJob end);
  void submitEntry(EntryJob job);
  // The glyph cache of a thread as the pool numbers them, made by that thread when it first
  // needs it; null when there is no memory for it.
  render::GlyphCache* glyphCache(std::size_t thread);
  // Draws and encodes a picture once more on the calling thread (NoMemory when it finds no
  // memory again).
  void redraw(EntryJob& entry);
  // Gives back what the workers and the later pictures hold, as a run on one thread would not
  // hold it: the workers' glyph caches, and the streams of the pictures done after this one,
  // which are drawn again in their turn (runWithoutWorkers' action).
  void giveBackForAlone(const EntryJob& entry);
  // Tells the observer one event; an observer that finds no memory for it gets eventLost.
  template <class Tell>
  void tell(const Tell& event);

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

// The conversion of the run's input files, the one place with threads. The calling thread reads
// and splits each file, opens its directory and takes each of its entries through the first
// steps of the per-picture path (render/export.h: named, measured, drawn and captured, in order,
// with the one font); a pool of workers (ordered_pool.h) compresses the pictures and writes their files; the
// calling thread then releases every result strictly in input order (release(), the one place
// where what happened becomes known: each event goes to the RunObserver, which prints the run's
// lines and counts), so that files, messages and their order are those of a run on one thread.
// Pictures of a directory that an earlier file still in flight writes into are written at their
// release, in order, so that the later file's pictures always win. Workers start only when any
// other work arrives while the first picture is still waiting, so a run of one picture starts
// no thread. The Pipeline owns what is drawn until it is written, and its threads, which
// finish() or the destructor join. A picture that finds no memory is left out; nothing is thrown
// but std::bad_alloc from the calling thread's own bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "app/ordered_pool.h"
#include "app/run_observer.h"
#include "collection/collection.h"
#include "collection/loader.h"
#include "image/output_form.h"
#include "platform/files.h"
#include "render/export.h"
#include "render/glyph_metrics.h"

namespace brimlet::app {

// Pictures in flight (drawn and not yet released) per compressing thread, at most.
inline constexpr std::uint32_t kPicturesPerThread = 2;

// Jobs of any kind (pictures, entries left out, files, inputs left out) not yet released, at
// most: the reading thread waits beyond that, so that a slow picture never lets the queue grow
// without end.
inline constexpr std::size_t kMostJobs = 4096;

// The pixel bytes that pictures in flight may hold together: a quarter of the physical memory,
// at most 2 GiB, at least 64 MiB. A picture larger than this waits until it is the only one in
// flight.
std::uint64_t memoryBudget();

// An input file of the run: its path as given, its place among the run's inputs (for the
// progress line) and its output directory ("/"-terminated).
struct InputFile {
  std::string path;
  std::size_t number = 1;
  std::size_t count = 1;
  std::string directory;
  std::string shownAs = {};  // what the run's lines call it when that is not path ("-")

  const std::string& name() const { return shownAs.empty() ? path : shownAs; }
};

// One input file's output directory, open until its last picture is released.
struct OpenDirectory {
  platform::PictureDirectory opened;
  std::string path;
  bool writeInOrder = false;  // an earlier file in flight writes into the same directory
};

// The conversion's jobs, in input order: a file that begins, an input left out, and an entry
// on its way to its file (the only job with work: compressing and writing).
struct FileJob {
  std::string input;
  std::size_t number = 1;
  std::size_t count = 1;
  std::string directory;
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
  std::uint64_t entryCount = 0;  // the collection's entries
  render::Picture picture;       // the capture, then the stream until written
};
using ConversionJob = std::variant<FileJob, LeftOutJob, EntryJob>;

class Pipeline : private OrderedPool<ConversionJob>::Handler {
 public:
  // metrics: the run's font, which only the calling thread draws with. form: how every picture
  // is written. observer: told everything in input order (it must outlive the pipeline).
  // threads: how many threads compress and write; 1 or less does everything on the calling
  // thread. budget: the pixel bytes in flight at most (memoryBudget()).
  Pipeline(const render::GlyphMetrics& metrics, const image::OutputForm& form,
           RunObserver& observer, std::uint32_t threads, std::uint64_t budget);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Tells the file's start, reads it (collection::readInput; a skipped file is told as an input
  // left out) and converts its collection (convertCollection). Returns when every entry is
  // drawn; pictures of this and earlier files may still be on their way.
  void convertFile(const InputFile& input);

  // Opens or makes the output directory (directoryPath ends in "/"; one that cannot be opened is
  // told as an input left out, for `input`) and hands every entry on as directoryPath + "/" +
  // NNNNN.png. The collection may go when this returns.
  void convertCollection(const collection::ArtCollection& art, const std::string& directoryPath,
                         const std::string& input = {});

  // An input the caller leaves out (its directory path does not fit, a folder on its way could
  // not be made or read: that folder and the errno), told in its turn.
  void leaveOut(const std::string& input, InputLeftOut::Why why,
                const std::string& directory = {}, int error = 0);

  // Waits for every picture in flight, releases them and stops the workers.
  void finish();

 private:
  // Compresses an entry's picture and, on a worker and when its directory allows, writes its
  // file; returns the bytes of the stream that is left.
  std::uint64_t work(ConversionJob& job, std::size_t thread) override;
  // Everything a job makes visible, in input order and on the calling thread: the event for the
  // observer, and the picture's file when no worker wrote it.
  void release(ConversionJob& job) override;

  std::shared_ptr<const OpenDirectory> openDirectory(const std::string& directoryPath,
                                                     const std::string& input);
  void submitEntry(const collection::ArtEntry& entry, EntryJob job);

  const render::GlyphMetrics& metrics_;
  const image::OutputForm form_;
  RunObserver& observer_;
  OrderedPool<ConversionJob> pool_;  // last: its threads stop before the rest goes
};

}  // namespace brimlet::app

// The conversion of the run's input files, the one place with threads. The calling thread reads
// and splits each file, opens its directory and measures, draws and captures its pictures in
// order (one font, used by one thread); a pool of workers compresses them and writes their
// files; the calling thread then releases every result strictly in input order (release(), the
// one place where the run's lines come out, on standard output and standard error, and where the
// progress line advances), so that files, messages and their order are those of a run on one
// thread. Pictures of a directory that an earlier file still in flight writes into are written at
// their release, in order, so that the later file's pictures always win. Workers start only when
// any other work arrives while the first picture is still waiting, so a run of one picture
// starts no thread. The Pipeline owns what is drawn until it is written, and its threads, which
// finish() or the destructor join. A picture that finds no memory is left out; nothing is thrown
// but std::bad_alloc from the calling thread's own bookkeeping.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collection/collection.h"
#include "image/color_buffer.h"
#include "platform/files.h"
#include "render/glyph_metrics.h"
#include "render/layout.h"

namespace brimlet::app {

// Pictures in flight (drawn and not yet released) per compressing thread, at most.
inline constexpr std::uint32_t kPicturesPerThread = 2;

// Jobs of any kind (pictures, entries left out, directories, messages) not yet released, at
// most: the reading thread waits beyond that, so that a slow picture never lets the queue grow
// without end.
inline constexpr std::size_t kMostJobs = 4096;

// The pixel bytes that pictures in flight may hold together: a quarter of the physical memory,
// at most 2 GiB, at least 64 MiB. A picture larger than this waits until it is the only one in
// flight.
std::uint64_t memoryBudget();

class Pipeline {
 public:
  // threads: how many threads compress and write; 1 or less does everything on the calling
  // thread. budget: the pixel bytes in flight at most (memoryBudget()).
  Pipeline(std::uint32_t threads, std::uint64_t budget);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Reads one input file (collection::readInput; a skipped file is reported in its turn), opens
  // or makes its output directory (directoryPath ends in "/") and hands every entry on as
  // directoryPath + "/" + NNNNN.png. Returns when every entry is drawn; pictures of this and
  // earlier files may still be on their way.
  void convertFile(const render::GlyphMetrics& metrics, const char* inputPath,
                   const char* directoryPath);

  // Runs `action` on the calling thread when everything handed on before it is released: for
  // what the caller says between files.
  void inOrder(std::function<void()> action);

  // Waits for every picture in flight, releases them and stops the workers. The pipeline takes
  // no more files afterwards.
  void finish();

 private:
  // One input file's output directory, open until its last picture is released.
  struct Directory {
    platform::PictureDirectory opened;
    std::string path;
    bool writeInOrder = false;  // an earlier file in flight writes into the same directory
  };

  // What became of an entry before any worker saw it.
  enum class Entry { Picture, PathTooLong, Undrawable, NoMemory };

  // One thing the run says or writes, in input order: an action, a directory opened (or not),
  // or an entry of a file.
  struct Job {
    std::function<void()> action;
    bool isDirectory = false;
    int directoryError = 0;
    bool isEntry = false;
    Entry entry = Entry::Picture;
    std::uint64_t position = 0;    // the entry's position in its file
    std::uint64_t entryCount = 0;  // the file's entries
    render::CanvasSize size{};     // an undrawable entry's size
    std::shared_ptr<const Directory> directory;
    std::string path;                   // the picture's path
    image::ColorBufferPtr picture;      // the capture, until compressed
    std::vector<unsigned char> stream;  // then the stream, until written (empty: not encoded)
    bool written = false;               // a worker has written the file, with this result:
    int writeError = 0;
    std::uint64_t charge = 0;  // bytes counted against the budget: pixels, then the stream
    bool counted = false;      // counted in pictures_ and bytesInFlight_ (enqueued)
    bool done = false;
  };

  // Everything a job makes visible, in input order and on the calling thread: the action, the
  // messages of a directory that could not be opened, of an entry left out or of a picture that
  // could not be written, the picture's file when no worker wrote it, and the progress line.
  static void release(Job& job);
  // Compresses a picture and, when `mayWrite` and its directory allows, writes its file.
  static void process(Job& job, bool mayWrite);

  std::shared_ptr<const Directory> submitDirectory(const char* directoryPath);
  void submitEntry(const render::GlyphMetrics& metrics, const collection::ArtEntry& entry, Job job);
  void submitDone(Job job);
  // Before a job that is not a picture: starts the workers for a picture that waits (or takes
  // it here), and waits while kMostJobs jobs are in flight.
  void makeWayFor(std::unique_lock<std::mutex>& lock);
  void submitPicture(Job job);
  void enqueue(Job job);
  void startWorkers();
  void work();
  void finishJob(Job& job, std::uint64_t charge);
  // Without workers: processes the pictures that are waiting, here.
  void processWaiting(std::unique_lock<std::mutex>& lock);
  // Releases every job at the front that is done, unlocking around each release.
  void releaseDone(std::unique_lock<std::mutex>& lock);
  // Releases and waits until a picture of that many pixel bytes may join those in flight.
  void waitForRoom(std::unique_lock<std::mutex>& lock, std::uint64_t bytes);

  const std::uint32_t threads_;
  const std::uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable jobDone_;
  std::deque<Job> inOrder_;   // every job not yet released, in input order
  std::deque<Job*> waiting_;  // the pictures no worker has taken yet, in input order
  std::uint64_t bytesInFlight_ = 0;
  std::uint32_t pictures_ = 0;  // pictures in inOrder_
  bool stopping_ = false;
  bool workersFailed_ = false;  // no thread could be started: everything runs here
  std::vector<std::thread> workers_;
};

}  // namespace brimlet::app

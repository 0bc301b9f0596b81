// The conversion of the run's input files, the one place with threads. The calling thread reads
// and splits each file, opens its directory and draws and captures its pictures in order (one
// font, used by one thread); a pool of workers compresses them and writes their files; the
// calling thread then releases every result strictly in input order (release(), the one place
// where the run's lines come out), so that files, messages and their order are those of a run on
// one thread. Pictures of a directory that an earlier file still in flight writes into are
// written at their release, in order, so that the later file's pictures always win. Workers
// start only when a second picture arrives while the first is still waiting, so a run of one
// picture starts no thread. The Pipeline owns what is drawn until it is written, and its
// threads, which finish() or the destructor join. Nothing is thrown but std::bad_alloc from the
// calling thread's own work; a worker that runs out of memory skips that picture.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/color_buffer.h"
#include "platform/files.h"
#include "render/glyph_metrics.h"

namespace brimlet::pipeline {

// Pictures in flight (drawn and not yet released) per compressing thread, at most.
inline constexpr std::uint32_t kPicturesPerThread = 2;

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

  // Reads one input file (collection::readCollectionFile; a skipped file does nothing), opens
  // or makes its output directory (directoryPath ends in "/") and hands every drawable entry on
  // as directoryPath + "/" + NNNNN.png. Returns when every entry is drawn; pictures of this and
  // earlier files may still be on their way.
  void convertFile(const render::GlyphMetrics& metrics, const char* inputPath,
                   const char* directoryPath);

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

  // One thing the run says or writes, in input order: a directory opened (or the message that it
  // could not be) or a picture.
  struct Job {
    bool isDirectory = false;
    bool directoryOpened = false;
    std::shared_ptr<const Directory> directory;  // a picture's directory
    std::string path;                            // a picture's path
    image::ColorBufferPtr picture;               // the capture, until compressed
    std::vector<unsigned char> stream;  // then the stream, until written (empty: not encodable)
    bool written = false;               // a worker has written the file, with this result:
    int writeError = 0;
    std::uint64_t charge = 0;  // bytes counted against the budget: pixels, then the stream
    bool done = false;
  };

  // Everything a job makes visible, in input order and on the calling thread: the message of a
  // directory that could not be opened, the picture's file when a worker did not write it, and
  // the message of a picture that could not be written.
  static void release(Job& job);
  // Compresses a picture and, when `mayWrite` and its directory allows, writes its file.
  static void process(Job& job, bool mayWrite);

  std::shared_ptr<const Directory> submitDirectory(const char* directoryPath);
  void submitPicture(std::shared_ptr<const Directory> directory, std::string path,
                     image::ColorBufferPtr picture);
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

}  // namespace brimlet::pipeline

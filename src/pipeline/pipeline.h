// The conversion of the run's input files, the one place with threads. The calling thread reads
// and splits each file, makes its directory and draws and captures its pictures in order (one
// font, used by one thread); a pool of workers compresses them; the calling thread then writes
// each picture and prints what the run says, strictly in input order, so that files, messages
// and their order are those of a run on one thread. Workers start only when a second picture
// arrives while the first is still waiting, so a run of one picture starts no thread. What is
// drawn is owned by the pipeline until its file is written; the Pipeline owns its threads and
// joins them in finish() or its destructor. Nothing is thrown but std::bad_alloc from the
// calling thread's own work; a worker that runs out of memory skips that picture.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/color_buffer.h"
#include "render/glyph_metrics.h"

namespace brimlet::pipeline {

// Pictures in flight (drawn and not yet written) per compressing thread, at most.
inline constexpr std::uint32_t kPicturesPerThread = 2;

// The pixel bytes that pictures waiting to be compressed may hold together: a quarter of the
// physical memory, at most 2 GiB, at least 64 MiB. A picture larger than this waits until it is
// the only one in flight.
std::uint64_t memoryBudget();

class Pipeline {
 public:
  // threads: how many threads compress; 1 or less compresses on the calling thread. budget:
  // the pixel bytes in flight at most (memoryBudget()).
  Pipeline(std::uint32_t threads, std::uint64_t budget);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Reads one input file (collection::readCollectionFile; a skipped file does nothing), makes
  // its output directory (directoryPath ends in "/") and hands every drawable entry on as
  // directoryPath + "/" + NNNNN.png. Returns when every entry is drawn; earlier pictures, this
  // file's included, may still be on their way.
  void convertFile(const render::GlyphMetrics& metrics, const char* inputPath,
                   const char* directoryPath);

  // Waits for every picture in flight, writes them and stops the workers.
  void finish();

 private:
  // One thing the run says or writes, in input order: a directory made (or the message that it
  // could not be) or a picture.
  struct Job {
    bool isDirectory = false;
    bool directoryMade = false;
    std::string path;                   // a picture's path
    image::ColorBufferPtr picture;      // the capture, until compressed
    std::vector<unsigned char> stream;  // then the PNG stream (empty: not encodable)
    std::uint64_t charge = 0;           // bytes counted against the budget: pixels, then stream
    bool done = false;
  };

  // Everything a job makes visible, in input order and on the calling thread: the message of
  // a directory that could not be made, or the picture's file (with its message when it cannot
  // be written). The one place where the run's files and lines come out.
  static void release(Job& job);

  // Makes the directory now and queues its result; false when it could not be made.
  bool submitDirectory(const char* directoryPath);
  void submitPicture(std::string path, image::ColorBufferPtr picture);
  void enqueue(Job job);
  void startWorkers();
  void work();
  void finishJob(Job& job, std::vector<unsigned char> stream);
  // Without workers: compresses the pictures that are waiting, here.
  void compressWaiting(std::unique_lock<std::mutex>& lock);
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
  std::uint64_t pixelBytes_ = 0;
  std::uint32_t pictures_ = 0;  // pictures in inOrder_
  bool stopping_ = false;
  bool workersFailed_ = false;  // no thread could be started: everything runs here
  std::vector<std::thread> workers_;
};

}  // namespace brimlet::pipeline

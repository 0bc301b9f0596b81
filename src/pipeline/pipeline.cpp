#include "pipeline/pipeline.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include <signal.h>

#include "collection/loader.h"
#include "platform/processors.h"
#include "render/export.h"

namespace brimlet::pipeline {
namespace {

// Blocks the signals that end a run in the calling thread while it lives. Threads started
// meanwhile keep them blocked, so those signals always reach the thread that writes the files,
// whose handler then removes the file it is writing.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      ::sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~TerminationSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// The stream of a picture, or an empty one when there is no memory for it.
std::vector<unsigned char> compress(const image::ColorBuffer& picture) noexcept {
  try {
    return render::encodePicture(picture);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

std::uint64_t memoryBudget() {
  constexpr std::uint64_t kMost = std::uint64_t{2} << 30;
  constexpr std::uint64_t kLeast = std::uint64_t{64} << 20;
  const std::uint64_t quarter = platform::physicalMemoryBytes() / 4;
  return std::clamp(quarter, kLeast, kMost);
}

Pipeline::Pipeline(std::uint32_t threads, std::uint64_t budget)
    : threads_(std::max<std::uint32_t>(threads, 1)), budget_(budget) {}

Pipeline::~Pipeline() {
  finish();
}

void Pipeline::release(Job& job) {
  if (job.isDirectory) {
    if (!job.directoryMade) std::puts(render::kDirectoryFailedMessage);
    return;
  }
  if (!job.stream.empty()) render::writePicture(job.path.c_str(), job.stream);
}

void Pipeline::convertFile(const render::GlyphMetrics& metrics, const char* inputPath,
                           const char* directoryPath) {
  std::unique_ptr<collection::ArtCollection> art = collection::readCollectionFile(inputPath);
  if (!art) return;
  if (!submitDirectory(directoryPath)) return;
  for (std::uint64_t n = 0; n < art->entryCount; ++n) {
    std::optional<std::string> path = render::picturePath(directoryPath, n);
    if (!path) continue;
    image::ColorBufferPtr picture = render::renderEntry(metrics, art->entries[n]);
    if (picture) submitPicture(std::move(*path), std::move(picture));
  }
  // The collection goes now: the pictures in flight hold their own pixels.
}

bool Pipeline::submitDirectory(const char* directoryPath) {
  Job job;
  job.isDirectory = true;
  job.directoryMade = render::ensureDirectory(directoryPath);
  job.done = true;
  const bool made = job.directoryMade;
  std::unique_lock<std::mutex> lock(mutex_);
  inOrder_.push_back(std::move(job));
  releaseDone(lock);
  return made;
}

void Pipeline::submitPicture(std::string path, image::ColorBufferPtr picture) {
  Job job;
  job.path = std::move(path);
  job.charge = picture->byteSize;
  std::unique_lock<std::mutex> lock(mutex_);
  if (workers_.empty()) {
    // Without workers a picture is compressed here, unless it may be the first of several:
    // then it waits for the next one, which starts the workers.
    const bool firstOfMany = threads_ > 1 && !workersFailed_ && waiting_.empty();
    if (!firstOfMany && threads_ > 1 && !workersFailed_) startWorkers();
    if (workers_.empty() && !firstOfMany) {
      compressWaiting(lock);
      job.stream = compress(*picture);
      job.done = true;
      inOrder_.push_back(std::move(job));
      releaseDone(lock);
      return;
    }
    if (firstOfMany) {
      job.picture = std::move(picture);
      enqueue(std::move(job));
      return;
    }
  }
  waitForRoom(lock, job.charge);
  job.picture = std::move(picture);
  enqueue(std::move(job));
  workReady_.notify_one();
}

void Pipeline::enqueue(Job job) {
  pixelBytes_ += job.charge;
  ++pictures_;
  inOrder_.push_back(std::move(job));
  waiting_.push_back(&inOrder_.back());
}

void Pipeline::startWorkers() {
  TerminationSignalsBlocked blocked;
  try {
    for (std::uint32_t i = 0; i < threads_; ++i)
      workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // The threads that started do the work; with none, the calling thread does.
  }
  if (workers_.empty()) workersFailed_ = true;
  workReady_.notify_all();
}

void Pipeline::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    workReady_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    Job* job = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    std::vector<unsigned char> stream = compress(*job->picture);
    job->picture.reset();
    lock.lock();
    finishJob(*job, std::move(stream));
    jobDone_.notify_one();  // only the calling thread waits for jobs
  }
}

void Pipeline::finishJob(Job& job, std::vector<unsigned char> stream) {
  // From here the job holds its stream instead of its pixels.
  pixelBytes_ -= job.charge;
  job.charge = stream.size();
  pixelBytes_ += job.charge;
  job.stream = std::move(stream);
  job.done = true;
}

void Pipeline::compressWaiting(std::unique_lock<std::mutex>& lock) {
  // Only without workers: the pictures that waited for a second one are compressed here.
  while (!waiting_.empty()) {
    Job* job = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    std::vector<unsigned char> stream = compress(*job->picture);
    job->picture.reset();
    lock.lock();
    finishJob(*job, std::move(stream));
  }
  releaseDone(lock);
}

void Pipeline::releaseDone(std::unique_lock<std::mutex>& lock) {
  // Only the calling thread takes jobs off the front, so the job stays valid unlocked.
  while (!inOrder_.empty() && inOrder_.front().done) {
    Job job = std::move(inOrder_.front());
    inOrder_.pop_front();
    if (!job.isDirectory) {
      pixelBytes_ -= job.charge;
      --pictures_;
    }
    lock.unlock();
    release(job);
    lock.lock();
  }
}

void Pipeline::waitForRoom(std::unique_lock<std::mutex>& lock, std::uint64_t bytes) {
  const std::uint64_t most = std::uint64_t{threads_} * kPicturesPerThread;
  while (true) {
    releaseDone(lock);
    if (pictures_ == 0) return;  // a picture alone always goes, whatever its size
    if (pictures_ < most && pixelBytes_ + bytes <= budget_) return;
    jobDone_.wait(lock);
  }
}

void Pipeline::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (workers_.empty()) compressWaiting(lock);
  while (true) {
    releaseDone(lock);
    if (inOrder_.empty()) break;
    jobDone_.wait(lock);
  }
  stopping_ = true;
  lock.unlock();
  workReady_.notify_all();
  for (std::thread& worker : workers_)
    worker.join();
  workers_.clear();
}

}  // namespace brimlet::pipeline

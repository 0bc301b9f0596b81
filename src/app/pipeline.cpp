#include "app/pipeline.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "collection/loader.h"
#include "platform/diagnostics.h"
#include "platform/processors.h"
#include "render/export.h"

namespace brimlet::app {

std::uint64_t memoryBudget() {
  constexpr std::uint64_t kMost = std::uint64_t{2} << 30;
  constexpr std::uint64_t kLeast = std::uint64_t{64} << 20;
  return std::clamp(platform::physicalMemoryBytes() / 4, kLeast, kMost);
}

Pipeline::Pipeline(std::uint32_t threads, std::uint64_t budget)
    : threads_(std::max<std::uint32_t>(threads, 1)), budget_(budget) {}

Pipeline::~Pipeline() {
  finish();
}

void Pipeline::release(Job& job) {
  if (job.action) {
    job.action();
    return;
  }
  if (job.isDirectory) {
    if (job.directoryError != 0)
      render::reportDirectoryFailed(job.directory->path.c_str(), job.directoryError);
    return;
  }
  switch (job.entry) {
    case Entry::PathTooLong:
      render::reportPathTooLong(job.directory->path.c_str(), job.position);
      break;
    case Entry::Undrawable:
      render::reportUndrawable(job.path, job.position, job.size);
      break;
    case Entry::NoMemory:
      render::reportNoMemory(job.directory->path.c_str(), job.position);
      break;
    case Entry::Picture:
      if (job.written) {
        if (job.writeError != 0) render::reportWriteFailed(job.path.c_str(), job.writeError);
      } else if (job.stream.empty()) {
        render::reportNotEncoded(job.path, job.position);
      } else {
        render::writePicture(job.directory->opened, job.path.c_str(), job.stream);
      }
      break;
  }
  platform::progressPictures(job.position + 1, job.entryCount);
}

void Pipeline::process(Job& job, bool mayWrite) {
  job.stream = render::encodePicture(*job.picture);  // empty also when memory runs out
  job.picture.reset();
  if (!mayWrite || job.directory->writeInOrder || job.stream.empty()) return;
  job.writeError =
      platform::writePicture(job.directory->opened, platform::finalPathComponent(job.path.c_str()),
                             job.stream.data(), job.stream.size());
  job.written = true;
  std::vector<unsigned char>().swap(job.stream);
}

void Pipeline::convertFile(const render::GlyphMetrics& metrics, const char* inputPath,
                           const char* directoryPath) {
  std::unique_ptr<collection::ArtCollection> art;
  collection::SkippedInput skipped;
  try {
    art = collection::readInput(inputPath, skipped);
  } catch (const std::bad_alloc&) {
    art.reset();  // the file is skipped, the run goes on
    skipped = {collection::SkippedInput::Why::NoMemory};
  }
  if (!art) {
    inOrder([path = std::string(inputPath), skipped] {
      collection::reportSkippedInput(path.c_str(), skipped);
    });
    return;
  }
  const std::shared_ptr<const Directory> directory = submitDirectory(directoryPath);
  if (!directory) return;
  for (std::uint64_t n = 0; n < art->entryCount; ++n) {
    Job job;
    job.isEntry = true;
    job.position = n;
    job.entryCount = art->entryCount;
    job.directory = directory;
    submitEntry(metrics, art->entries[n], std::move(job));
  }
  // The collection goes now: the pictures in flight hold their own pixels.
}

void Pipeline::submitEntry(const render::GlyphMetrics& metrics, const collection::ArtEntry& entry,
                           Job job) {
  image::ColorBufferPtr picture;
  try {
    std::optional<std::string> path =
        render::picturePath(job.directory->path.c_str(), job.position);
    if (!path) {
      job.entry = Entry::PathTooLong;
      return submitDone(std::move(job));
    }
    job.path = std::move(*path);
    job.size = render::measureEntry(metrics, entry);
    if (!render::isDrawable(job.size)) {
      job.entry = Entry::Undrawable;
      return submitDone(std::move(job));
    }
    picture = render::renderEntry(metrics, entry, job.size);
  } catch (const std::bad_alloc&) {
    picture.reset();  // memory ran out for this picture: the next one may fit
  }
  if (!picture) {  // a drawable picture fails only for want of memory
    job.entry = Entry::NoMemory;
    return submitDone(std::move(job));
  }
  job.charge = picture->byteSize;
  job.picture = std::move(picture);
  submitPicture(std::move(job));
}

void Pipeline::inOrder(std::function<void()> action) {
  Job job;
  job.action = std::move(action);
  submitDone(std::move(job));
}

void Pipeline::submitDone(Job job) {
  job.done = true;
  std::unique_lock<std::mutex> lock(mutex_);
  makeWayFor(lock);
  inOrder_.push_back(std::move(job));
  releaseDone(lock);
}

void Pipeline::makeWayFor(std::unique_lock<std::mutex>& lock) {
  // A picture waiting for a second one is followed by other work: the workers take it now, or
  // without them this thread does.
  if (workers_.empty() && !waiting_.empty()) {
    if (threads_ > 1 && !workersFailed_) startWorkers();
    if (workers_.empty()) processWaiting(lock);
  }
  while (inOrder_.size() >= kMostJobs) {
    releaseDone(lock);
    if (inOrder_.size() < kMostJobs) break;
    jobDone_.wait(lock);
  }
}

std::shared_ptr<const Pipeline::Directory> Pipeline::submitDirectory(const char* directoryPath) {
  auto directory = std::make_shared<Directory>();
  directory->path = directoryPath;
  Job job;
  job.isDirectory = true;
  job.directoryError = platform::openPictureDirectory(directoryPath, directory->opened);
  job.directory = directory;
  job.done = true;
  std::unique_lock<std::mutex> lock(mutex_);
  makeWayFor(lock);
  for (const Job& earlier : inOrder_)
    if (earlier.isEntry && earlier.directory->path == directory->path)
      directory->writeInOrder = true;
  const bool opened = job.directoryError == 0;
  inOrder_.push_back(std::move(job));
  releaseDone(lock);
  if (!opened) return nullptr;
  return directory;
}

void Pipeline::submitPicture(Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool threadsWanted = threads_ > 1 && !workersFailed_;
  if (workers_.empty() && threadsWanted && waiting_.empty()) {
    // Perhaps the first of several: it waits for the next one, which starts the workers.
    enqueue(std::move(job));
    return;
  }
  if (workers_.empty() && threadsWanted) startWorkers();
  if (workers_.empty()) {
    // Everything on this thread, in order: what waited first, then this picture.
    processWaiting(lock);
    lock.unlock();
    process(job, /*mayWrite=*/false);
    lock.lock();
    job.done = true;
    inOrder_.push_back(std::move(job));
    releaseDone(lock);
    return;
  }
  waitForRoom(lock, job.charge);
  enqueue(std::move(job));
  workReady_.notify_one();
}

void Pipeline::enqueue(Job job) {
  job.counted = true;
  bytesInFlight_ += job.charge;
  ++pictures_;
  inOrder_.push_back(std::move(job));
  waiting_.push_back(&inOrder_.back());
}

void Pipeline::startWorkers() {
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
    // Until it is done, the job is this thread's alone; the deque keeps its place.
    lock.unlock();
    process(*job, /*mayWrite=*/true);
    lock.lock();
    finishJob(*job, job->stream.size());
    jobDone_.notify_one();  // only the calling thread waits for jobs
  }
}

void Pipeline::finishJob(Job& job, std::uint64_t charge) {
  bytesInFlight_ = bytesInFlight_ - job.charge + charge;
  job.charge = charge;
  job.done = true;
}

void Pipeline::processWaiting(std::unique_lock<std::mutex>& lock) {
  while (!waiting_.empty()) {
    Job* job = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    process(*job, /*mayWrite=*/false);
    lock.lock();
    finishJob(*job, job->stream.size());
  }
  releaseDone(lock);
}

void Pipeline::releaseDone(std::unique_lock<std::mutex>& lock) {
  // Only the calling thread takes jobs off the front, so the job stays valid unlocked.
  while (!inOrder_.empty() && inOrder_.front().done) {
    Job job = std::move(inOrder_.front());
    inOrder_.pop_front();
    if (job.counted) {
      bytesInFlight_ -= job.charge;
      --pictures_;
    }
    lock.unlock();
    release(job);
    job = Job();  // the picture's stream and directory go before the lock is taken again
    lock.lock();
  }
}

void Pipeline::waitForRoom(std::unique_lock<std::mutex>& lock, std::uint64_t bytes) {
  const std::uint64_t most = std::uint64_t{threads_} * kPicturesPerThread;
  while (true) {
    releaseDone(lock);
    if (pictures_ == 0) return;  // a picture alone always goes, whatever its size
    if (pictures_ < most && bytesInFlight_ + bytes <= budget_ && inOrder_.size() < kMostJobs)
      return;
    jobDone_.wait(lock);
  }
}

void Pipeline::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (workers_.empty()) processWaiting(lock);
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

}  // namespace brimlet::app

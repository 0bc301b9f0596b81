#include "app/pipeline.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "collection/loader.h"
#include "platform/diagnostics.h"
#include "platform/processors.h"
#include "render/export.h"
#include "render/picture_names.h"

namespace brimlet::app {

std::uint64_t memoryBudget() {
  constexpr std::uint64_t kMost = std::uint64_t{2} << 30;
  constexpr std::uint64_t kLeast = std::uint64_t{64} << 20;
  return std::clamp(platform::physicalMemoryBytes() / 4, kLeast, kMost);
}

Pipeline::Pipeline(const render::GlyphMetrics& metrics, const image::OutputForm& form,
                   RunObserver& observer, std::uint32_t threads, std::uint64_t budget)
    : metrics_(metrics),
      form_(form),
      observer_(observer),
      threads_(std::max<std::uint32_t>(threads, 1)),
      budget_(budget) {}

Pipeline::~Pipeline() {
  finish();
}

void Pipeline::release(Job& job) {
  if (const Started* started = std::get_if<Started>(&job.what)) {
    observer_.fileStarted({started->input, started->number, started->count, started->directory});
    return;
  }
  if (const LeftOut* left = std::get_if<LeftOut>(&job.what)) {
    observer_.inputLeftOut({left->input, left->directory, left->why, left->skipped, left->error});
    return;
  }
  Entry& entry = std::get<Entry>(job.what);
  // A picture that no worker wrote is written now, in its turn.
  if (!entry.picture.failed() && !entry.picture.stream.empty())
    render::writePicture(entry.picture, entry.directory->opened);
  observer_.entryDone({entry.directory->path, entry.entryCount, &entry.picture});
}

void Pipeline::process(Job& job, bool mayWrite) const {
  Entry& entry = std::get<Entry>(job.what);
  render::encodePicture(entry.picture, form_);  // NoMemory also when memory runs out
  if (!mayWrite || entry.directory->writeInOrder) return;
  render::writePicture(entry.picture, entry.directory->opened);
}

void Pipeline::convertFile(const InputFile& input) {
  submitDone({Started{input.name(), input.number, input.count, input.directory}});
  std::unique_ptr<collection::ArtCollection> art;
  collection::SkippedInput skipped;
  try {
    art = collection::readInput(input.path.c_str(), skipped);
  } catch (const std::bad_alloc&) {
    art.reset();  // the file is skipped, the run goes on
    skipped = {collection::SkippedInput::Why::NoMemory};
  }
  if (!art) {
    submitDone({LeftOut{input.name(), input.directory, InputLeftOut::Why::Unreadable, skipped, 0}});
    return;
  }
  convertCollection(*art, input.directory, input.name());
  // The collection goes now: the pictures in flight hold their own pixels.
}

void Pipeline::convertCollection(const collection::ArtCollection& art,
                                 const std::string& directoryPath, const std::string& input) {
  const std::shared_ptr<const Directory> directory = submitDirectory(directoryPath, input);
  if (!directory) return;
  for (std::uint64_t n = 0; n < art.entryCount; ++n) {
    Entry job;
    job.picture.position = n;
    job.entryCount = art.entryCount;
    job.directory = directory;
    submitEntry(art.entries[n], std::move(job));
  }
}

void Pipeline::leaveOut(const std::string& input, InputLeftOut::Why why,
                        const std::string& directory, int error) {
  submitDone({LeftOut{input, directory, why, {}, error}});
}

void Pipeline::submitEntry(const collection::ArtEntry& entry, Entry job) {
  const std::uint64_t position = job.picture.position;
  try {
    job.picture = render::planPicture(metrics_, entry, job.directory->path, position);
    render::drawPicture(job.picture, metrics_, entry, form_);
  } catch (const std::bad_alloc&) {
    job.picture = render::Picture();  // memory ran out for this picture: the next one may fit
    job.picture.position = position;
    job.picture.outcome = render::Outcome::NoMemory;
  }
  if (job.picture.failed()) return submitDone({std::move(job)});
  Job picture{std::move(job)};
  picture.charge = std::get<Entry>(picture.what).picture.capture.bytes();
  submitPicture(std::move(picture));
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

std::shared_ptr<const Pipeline::Directory> Pipeline::submitDirectory(
    const std::string& directoryPath, const std::string& input) {
  auto directory = std::make_shared<Directory>();
  directory->path = directoryPath;
  const int error = platform::openPictureDirectory(directoryPath.c_str(), directory->opened);
  std::unique_lock<std::mutex> lock(mutex_);
  makeWayFor(lock);
  for (const Job& earlier : inOrder_) {
    const Entry* entry = std::get_if<Entry>(&earlier.what);
    if (entry != nullptr && entry->directory->path == directory->path)
      directory->writeInOrder = true;
  }
  if (error != 0) {
    Job job{LeftOut{input, directoryPath, InputLeftOut::Why::DirectoryFailed, {}, error}};
    job.done = true;
    inOrder_.push_back(std::move(job));
    releaseDone(lock);
    return nullptr;
  }
  releaseDone(lock);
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
    finishJob(*job, std::get<Entry>(job->what).picture.stream.size());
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
    finishJob(*job, std::get<Entry>(job->what).picture.stream.size());
  }
  releaseDone(lock);
}

void Pipeline::releaseDone(std::unique_lock<std::mutex>& lock) {
  // Only the calling thread takes jobs off the front, so the job stays valid unlocked.
  while (!inOrder_.empty() && inOrder_.front().done) {
    {
      Job job = std::move(inOrder_.front());
      inOrder_.pop_front();
      if (job.counted) {
        bytesInFlight_ -= job.charge;
        --pictures_;
      }
      lock.unlock();
      release(job);
    }  // the picture's stream and directory go before the lock is taken again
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

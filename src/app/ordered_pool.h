// A pool of worker threads whose results come out strictly in the order the jobs went in. The
// pool knows nothing of what a job is: the caller's Handler does the work of a job (on a worker,
// or on the calling thread when there are no workers) and releases each job (on the calling
// thread, in submission order). Jobs that need no work are released in their turn as well, so
// that whatever the caller makes known comes out in one order. The jobs in flight are bounded
// three ways: their bytes (a budget; a job alone in flight always goes, whatever its bytes), their
// number per thread, and all jobs not yet released; the calling thread waits, releasing what is
// done, until there is room. Workers start only when a second job with work arrives (or other
// work follows the first), so that a single job starts no thread; when no thread can be started
// the calling thread does the work itself. Each worker has a stack of the size the caller asks
// (platform::Thread), unmapped when it ends. The pool's own bookkeeping never lets an allocation
// end the run: when it finds no memory to take a job in, it releases every job in flight first
// and then works on and releases that one itself, in its turn. The pool owns its threads, which
// finish() or the destructor joins, and the jobs until they are released. Only one thread, the
// one that made the pool, may call it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/threads.h"

namespace brimlet::app {

// The stack of a worker unless the caller asks otherwise: a megabyte, an eighth of the C
// library's default.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{1} << 20;

// The bounds of the jobs in flight, and the rule that lets one more job with work join them,
// apart from the pool so that each bound can be checked on its own.
struct PoolBounds {
  std::uint64_t mostWorking = 0;  // jobs with work not yet released: threads × per thread
  std::uint64_t budget = 0;       // the bytes they may hold together
  std::size_t mostJobs = 0;       // every job not yet released, with work or without
};

// What is in flight when a job with work asks to join.
struct PoolLoad {
  std::uint64_t working = 0;  // jobs with work not yet released
  std::uint64_t bytes = 0;    // the bytes they hold
  std::size_t jobs = 0;       // every job not yet released
};

// True when a job with work holding `bytes` may join the load: always when no job with work is
// in flight (a job alone goes, whatever its bytes); otherwise when fewer than mostWorking jobs
// with work are in flight, the bytes fit the budget beside theirs, and fewer than mostJobs jobs
// wait for their release.
constexpr bool poolAdmits(const PoolBounds& bounds, const PoolLoad& load, std::uint64_t bytes) {
  if (load.working == 0) return true;
  return load.working < bounds.mostWorking && load.bytes + bytes <= bounds.budget &&
         load.jobs < bounds.mostJobs;
}

template <class Job>
class OrderedPool {
 public:
  class Handler {
   public:
    // Does a job's work on the thread numbered `thread`: a worker (0 to threads - 1) or the
    // calling thread (threads). Must not throw. Returns the bytes the job holds afterwards,
    // which count against the budget until it is released.
    virtual std::uint64_t work(Job& job, std::size_t thread) = 0;
    // Makes a job known, on the calling thread, in submission order; the job goes afterwards.
    virtual void release(Job& job) = 0;

   protected:
    ~Handler() = default;
  };

  // threads: how many workers (1 or less: the calling thread does all the work). budget: the
  // bytes that jobs in flight may hold together. perThread: jobs with work in flight per thread,
  // at most. mostJobs: jobs not yet released, at most. stackBytes: each worker's stack.
  OrderedPool(Handler& handler, std::uint32_t threads, std::uint64_t budget,
              std::uint32_t perThread, std::size_t mostJobs,
              std::size_t stackBytes = kWorkerStackBytes)
      : handler_(handler),
        threads_(threads > 1 ? threads : 1),
        budget_(budget),
        perThread_(perThread > 0 ? perThread : 1),
        mostJobs_(mostJobs > 0 ? mostJobs : 1),
        stackBytes_(stackBytes) {
    workers_.reserve(threads_ > 1 ? threads_ : 0);
  }
  ~OrderedPool() { finish(); }
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // The number the calling thread has in Handler::work; the workers have 0 to this minus 1.
  std::size_t callingThread() const { return threads_; }

  // A job with no work: released in its turn. startsWork false: a job that does not count as the
  // work that follows a first job, which goes on waiting for a second one (so that a single job
  // followed by such jobs still starts no thread).
  void submitDone(Job job, bool startsWork = true) {
    std::unique_lock<std::mutex> lock(mutex_);
    makeWayFor(lock, startsWork);
    Slot slot{std::move(job)};
    slot.done = true;
    try {
      inOrder_.push_back(std::move(slot));  // unmoved when there is no room for it
    } catch (const std::bad_alloc&) {
      return releaseAfterAll(lock, std::move(slot.job), false);
    }
    releaseDone(lock);
  }

  // A job whose work holds `bytes` until it is done: worked on by a worker (or here), then
  // released in its turn.
  void submitWork(Job job, std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (workers_.empty() && threadsWanted() && waiting_.empty()) {
      // Perhaps the first of several: it waits for the next one, which starts the workers.
      if (!enqueue(job, bytes)) releaseAfterAll(lock, std::move(job), true);
      return;
    }
    if (workers_.empty() && threadsWanted()) startWorkers();
    if (workers_.empty()) {
      // Everything on this thread, in order: what waited first, then this job.
      if (!enqueue(job, bytes)) return releaseAfterAll(lock, std::move(job), true);
      processWaiting(lock);
      return;
    }
    waitForRoom(lock, bytes);
    if (!enqueue(job, bytes)) return releaseAfterAll(lock, std::move(job), true);
    workReady_.notify_one();
  }

  // True when a job not yet released satisfies `test` (called under the pool's lock, on the
  // calling thread; a worker may be working on the job, so test reads only what work leaves
  // alone).
  template <class Test>
  bool anyInFlight(const Test& test) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Slot& slot : inOrder_)
      if (test(slot.job)) return true;
    return false;
  }

  // Runs `action` on the calling thread while no worker works on a job: the workers finish the
  // job each has and take no other until it returns. Also from Handler::release.
  template <class Action>
  void runAlone(const Action& action) {
    std::unique_lock<std::mutex> lock(mutex_);
    paused_ = true;
    jobDone_.wait(lock, [this] { return busy_ == 0; });
    lock.unlock();
    action();
    lock.lock();
    paused_ = false;
    lock.unlock();
    workReady_.notify_all();
  }

  // Runs `action` on the calling thread with no worker at all: the workers finish the job each
  // has and end, their stacks unmapped; they start again afterwards for the jobs still waiting.
  // `action` may look at the jobs not yet released through forEachDone. Also from
  // Handler::release.
  template <class Action>
  void runWithoutWorkers(const Action& action) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopWorkers(lock);
    lock.unlock();
    action();
    lock.lock();
    if (!waiting_.empty() && threadsWanted()) startWorkers();
  }

  // Calls visit(job) for every job that is done and not yet released, on the calling thread
  // while no worker works (from runWithoutWorkers' action).
  template <class Visit>
  void forEachDone(const Visit& visit) {
    for (Slot& slot : inOrder_)
      if (slot.done) visit(slot.job);
  }

  // Waits for every job, releases them all and stops the workers. The pool may take more jobs
  // afterwards (starting workers again when needed).
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    releaseAll(lock);
    stopWorkers(lock);
  }

 private:
  struct Slot {
    Job job;
    std::uint64_t charge = 0;  // bytes counted against the budget
    bool counted = false;      // counted in working_ and bytesInFlight_
    bool done = false;
  };

  // Before a job with no work: starts the workers for a job that waits (or works on it here),
  // and waits while mostJobs_ jobs are in flight.
  void makeWayFor(std::unique_lock<std::mutex>& lock, bool startsWork = true) {
    // A full queue always sends the waiting job on: nothing else would.
    if ((startsWork || inOrder_.size() >= mostJobs_) && workers_.empty() && !waiting_.empty()) {
      if (threadsWanted()) startWorkers();
      if (workers_.empty()) processWaiting(lock);
    }
    while (inOrder_.size() >= mostJobs_) {
      releaseDone(lock);
      if (inOrder_.size() < mostJobs_) break;
      awaitAJob(lock);
    }
  }

  // Waits until a worker is done with a job; without workers (none could start again after
  // runWithoutWorkers), works on the waiting jobs here instead.
  void awaitAJob(std::unique_lock<std::mutex>& lock) {
    if (workers_.empty()) {
      processWaiting(lock);
      return;
    }
    jobDone_.wait(lock);
  }

  // Waits for every job in flight and releases them all.
  void releaseAll(std::unique_lock<std::mutex>& lock) {
    while (true) {
      if (workers_.empty()) processWaiting(lock);
      releaseDone(lock);
      if (inOrder_.empty()) return;
      awaitAJob(lock);
    }
  }

  // Takes the job in, to be worked on; false, with the job left with the caller and nothing
  // changed, when there is no memory for its slot.
  bool enqueue(Job& job, std::uint64_t bytes) {
    Slot slot{std::move(job), bytes, true, false};
    try {
      inOrder_.push_back(std::move(slot));  // unmoved when there is no room for it
    } catch (const std::bad_alloc&) {
      job = std::move(slot.job);
      return false;
    }
    try {
      waiting_.push_back(&inOrder_.back());
    } catch (const std::bad_alloc&) {
      job = std::move(inOrder_.back().job);
      inOrder_.pop_back();
      return false;
    }
    bytesInFlight_ += bytes;
    ++working_;
    return true;
  }

  // A job there was no memory to take in: every job before it is released first (which gives
  // back what they hold), then the job is worked on here if it has work and released, so that
  // it keeps its turn.
  void releaseAfterAll(std::unique_lock<std::mutex>& lock, Job job, bool withWork) {
    releaseAll(lock);
    lock.unlock();
    if (withWork) handler_.work(job, callingThread());
    handler_.release(job);
    lock.lock();
  }

  // Workers are to do the work: there are to be more than one, and they could start before.
  bool threadsWanted() const { return threads_ > 1 && !workersFailed_; }

  // Has every worker end once it is done with the job it has, and joins them (their stacks
  // go); the jobs still waiting stay.
  void stopWorkers(std::unique_lock<std::mutex>& lock) {
    stopping_ = true;
    lock.unlock();
    workReady_.notify_all();
    for (platform::Thread& worker : workers_)
      worker.join();
    workers_.clear();
    lock.lock();
    stopping_ = false;
  }

  void startWorkers() {
    for (std::uint32_t i = 0; i < threads_; ++i) {
      try {
        platform::Thread worker = platform::Thread::start([this, i] { workOn(i); }, stackBytes_);
        if (!worker.joinable()) break;
        workers_.push_back(std::move(worker));  // room reserved at the start
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    // The threads that started do the work; with none, the calling thread does.
    if (workers_.empty()) workersFailed_ = true;
    workReady_.notify_all();
  }

  void workOn(std::size_t thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      workReady_.wait(lock, [this] { return stopping_ || (!paused_ && !waiting_.empty()); });
      if (stopping_) return;
      Slot* slot = waiting_.front();
      waiting_.pop_front();
      // Until it is done, the job is this thread's alone; the deque keeps its place.
      ++busy_;
      lock.unlock();
      const std::uint64_t charge = handler_.work(slot->job, thread);
      lock.lock();
      --busy_;
      finishSlot(*slot, charge);
      jobDone_.notify_one();  // only the calling thread waits for jobs
    }
  }

  void finishSlot(Slot& slot, std::uint64_t charge) {
    bytesInFlight_ = bytesInFlight_ - slot.charge + charge;
    slot.charge = charge;
    slot.done = true;
  }

  // Without workers: works on the jobs that are waiting, here.
  void processWaiting(std::unique_lock<std::mutex>& lock) {
    while (!waiting_.empty()) {
      Slot* slot = waiting_.front();
      waiting_.pop_front();
      lock.unlock();
      const std::uint64_t charge = handler_.work(slot->job, callingThread());
      lock.lock();
      finishSlot(*slot, charge);
    }
    releaseDone(lock);
  }

  // Releases every job at the front that is done, unlocking around each release.
  void releaseDone(std::unique_lock<std::mutex>& lock) {
    // Only the calling thread takes jobs off the front, so the job stays valid unlocked.
    while (!inOrder_.empty() && inOrder_.front().done) {
      {
        Slot slot = std::move(inOrder_.front());
        inOrder_.pop_front();
        if (slot.counted) {
          bytesInFlight_ -= slot.charge;
          --working_;
        }
        lock.unlock();
        handler_.release(slot.job);
      }  // the job goes before the lock is taken again
      lock.lock();
    }
  }

  // Releases and waits until a job of that many bytes may join those in flight.
  void waitForRoom(std::unique_lock<std::mutex>& lock, std::uint64_t bytes) {
    const PoolBounds bounds{std::uint64_t{threads_} * perThread_, budget_, mostJobs_};
    while (true) {
      releaseDone(lock);
      if (poolAdmits(bounds, {working_, bytesInFlight_, inOrder_.size()}, bytes)) return;
      awaitAJob(lock);
    }
  }

  Handler& handler_;
  const std::uint32_t threads_;
  const std::uint64_t budget_;
  const std::uint32_t perThread_;
  const std::size_t mostJobs_;
  const std::size_t stackBytes_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable jobDone_;
  std::deque<Slot> inOrder_;   // every job not yet released, in submission order
  std::deque<Slot*> waiting_;  // the jobs with work that no thread has taken yet, in order
  std::uint64_t bytesInFlight_ = 0;
  std::uint64_t working_ = 0;   // jobs with work in inOrder_
  std::uint32_t busy_ = 0;      // workers in Handler::work
  bool paused_ = false;         // runAlone: workers take no job
  bool stopping_ = false;       // finish, runWithoutWorkers: workers end at once
  bool workersFailed_ = false;  // no thread could be started: everything runs here
  std::vector<platform::Thread> workers_;
};

}  // namespace brimlet::app

// The ordered pool on its own, with jobs that are plain numbers: whatever the threads, the
// budget and the mix of jobs with and without work, every job is released once, in the order it
// went in, on the thread that made the pool; each bound of the jobs in flight (their number per
// thread, their bytes, the window of jobs not yet released) holds the next job back, a job alone
// starts no thread, and runAlone runs while no job is worked on.
#include "app/ordered_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brimlet::app {
namespace {

struct Job {
  std::uint64_t number = 0;
  std::uint64_t bytes = 0;   // 0: a job with no work
  std::uint64_t worked = 0;  // what the work made of the number
};

class Recorder final : public OrderedPool<Job>::Handler {
 public:
  explicit Recorder(std::uint64_t budget) : budget_(budget) {}

  std::uint64_t work(Job& job, std::size_t thread) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ += job.bytes;
      ++working_;
      // A job alone may pass the budget; otherwise the jobs let in fit it together.
      if (working_ > 1 && held_ > budget_) overBudget_ = true;
      threads_.push_back(thread);
    }
    // Some work of uneven length, so that later jobs often finish first.
    std::uint64_t value = job.number;
    for (std::uint64_t i = 0; i < (job.number * 7919) % 20000; ++i)
      value = value * 6364136223846793005u + 1442695040888963407u;
    job.worked = value | 1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --working_;
    }
    return job.bytes;  // held until released
  }

  void release(Job& job) override {
    EXPECT_EQ(std::this_thread::get_id(), owner_) << "released on another thread";
    EXPECT_EQ(job.bytes != 0, job.worked != 0) << "job " << job.number;
    released.push_back(job.number);
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= job.bytes;
  }

  std::vector<std::uint64_t> released;

  bool overBudget() const { return overBudget_; }
  const std::vector<std::size_t>& threads() const { return threads_; }

 private:
  const std::uint64_t budget_;
  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::uint64_t held_ = 0;
  std::uint64_t working_ = 0;
  bool overBudget_ = false;
  std::vector<std::size_t> threads_;
};

TEST(OrderedPool, ReleasesInOrderWithinTheBudgetOnAnyThreads) {
  const struct {
    std::uint32_t threads;
    std::uint64_t budget;
  } rows[] = {{1, 1000}, {2, 1000}, {8, 1000}, {8, 25}, {3, 1}, {16, 1u << 30}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.threads << " threads, budget " << row.budget);
    Recorder recorder(row.budget);
    std::vector<std::uint64_t> expected;
    {
      OrderedPool<Job> pool(recorder, row.threads, row.budget, 2, 64);
      for (std::uint64_t n = 0; n < 600; ++n) {
        expected.push_back(n);
        if (n % 5 == 3) {
          pool.submitDone({n, 0, 0});
        } else {
          const std::uint64_t bytes = 1 + (n * 13) % 40;  // some larger than a small budget
          pool.submitWork({n, bytes, 0}, bytes);
        }
      }
      pool.finish();
      EXPECT_EQ(recorder.released, expected);
      // Reused after finish(): more jobs, released after the first ones.
      pool.submitWork({600, 5, 0}, 5);
      pool.submitWork({601, 5, 0}, 5);
      expected.push_back(600);
      expected.push_back(601);
    }  // the destructor finishes
    EXPECT_EQ(recorder.released, expected);
    EXPECT_FALSE(recorder.overBudget());
    for (std::size_t thread : recorder.threads())
      EXPECT_LE(thread, std::max<std::size_t>(row.threads, 1));  // the workers, or the caller
    if (row.threads == 1) {
      // One thread: all the work is done by the calling thread, numbered `threads`.
      EXPECT_TRUE(std::all_of(recorder.threads().begin(), recorder.threads().end(),
                              [](std::size_t thread) { return thread == 1; }));
    }
  }
}

TEST(PoolBounds, EachBoundHoldsTheNextJobBack) {
  const PoolBounds bounds{4, 100, 8};  // 2 threads × 2 jobs, 100 bytes, 8 jobs not yet released
  struct Row {
    const char* what;
    PoolLoad load;  // jobs with work, their bytes, all jobs not yet released
    std::uint64_t bytes;
    bool admitted;
  } rows[] = {
      {"room on every count", {3, 50, 7}, 50, true},
      {"threads × per thread reached", {4, 10, 4}, 1, false},
      {"the budget would be passed", {1, 60, 1}, 41, false},
      {"the budget just fits", {1, 60, 1}, 40, true},
      {"the window of jobs not yet released is full", {1, 1, 8}, 1, false},
      {"alone, a job larger than the budget goes", {0, 0, 0}, 500, true},
      {"alone beside a full window of jobs without work", {0, 0, 8}, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(poolAdmits(bounds, row.load, row.bytes), row.admitted);
  }
}

// Counts what the pool holds as the calling thread sees it: the jobs it submitted (and their
// bytes) that are not yet released. Job 0's work lasts until the caller has submitted more jobs
// than the bounds allow, or a long while, so that a bound that does not hold lets the caller
// run ahead of it.
class Counter final : public OrderedPool<Job>::Handler {
 public:
  explicit Counter(std::uint64_t allowed) : allowed_(allowed) {}

  std::uint64_t work(Job& job, std::size_t) override {
    if (job.number == 0) {
      for (int spin = 0; spin < 200000 && submitted_.load() <= allowed_; ++spin)
        std::this_thread::yield();
    }
    job.worked = job.number | 1;
    return job.bytes;
  }
  void release(Job& job) override {
    --pendingJobs;
    if (job.bytes != 0) --pendingWork;
    pendingBytes -= job.bytes;
  }
  void submitted(const Job& job) {
    ++pendingJobs;
    if (job.bytes != 0) ++pendingWork;
    pendingBytes += job.bytes;
    ++submitted_;
  }

  std::uint64_t pendingJobs = 0;
  std::uint64_t pendingWork = 0;
  std::uint64_t pendingBytes = 0;

 private:
  const std::uint64_t allowed_;
  std::atomic<std::uint64_t> submitted_{0};
};

TEST(OrderedPool, EachBoundHoldsTheCallerBackWhileAJobIsSlow) {
  struct Row {
    const char* what;
    std::uint32_t threads;
    std::uint32_t perThread;
    std::uint64_t budget;
    std::size_t mostJobs;
    std::uint64_t bytes;    // of each job with work
    bool withoutWork;       // every other job has none
    std::uint64_t allowed;  // what the bound lets be in flight
  } rows[] = {
      {"jobs with work per thread", 3, 2, 1u << 30, 4096, 1, false, 6},
      {"the bytes of the jobs in flight", 8, 64, 35, 4096, 10, false, 3},
      // Odd, so that a job without work is the one the full window holds back.
      {"the window of jobs not yet released", 8, 64, 1u << 30, 9, 1, true, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Counter counter(row.allowed);
    std::uint64_t mostWork = 0, mostBytes = 0, mostJobs = 0;
    OrderedPool<Job> pool(counter, row.threads, row.budget, row.perThread, row.mostJobs);
    for (std::uint64_t n = 0; n < 200; ++n) {
      const bool work = !row.withoutWork || n % 2 == 0;
      const Job job{n, work ? row.bytes : 0, 0};
      if (work) {
        pool.submitWork(job, job.bytes);
      } else {
        pool.submitDone(job);
      }
      counter.submitted(job);
      mostWork = std::max(mostWork, counter.pendingWork);
      mostBytes = std::max(mostBytes, counter.pendingBytes);
      mostJobs = std::max(mostJobs, counter.pendingJobs);
    }
    pool.finish();
    EXPECT_LE(mostWork, std::uint64_t{row.threads} * row.perThread);
    EXPECT_LE(mostBytes, row.budget);
    EXPECT_LE(mostJobs, row.mostJobs);
    EXPECT_EQ(counter.pendingJobs, 0u);
  }
}

// Which thread worked on each job.
class ThreadLog final : public OrderedPool<Job>::Handler {
 public:
  std::uint64_t work(Job& job, std::size_t thread) override {
    std::lock_guard<std::mutex> lock(mutex_);
    threads[job.number] = thread;
    return 0;
  }
  void release(Job&) override {}
  std::mutex mutex_;
  std::size_t threads[4] = {};
};

TEST(OrderedPool, AJobAloneStartsNoThread) {
  struct Row {
    const char* what;
    std::vector<int> jobs;  // 1: with work, 0: without, -1: without and starting no work
    bool onWorkers;         // the jobs with work go to the workers
  } rows[] = {
      {"one job with work", {1}, false},
      {"one job followed by jobs that start no work", {1, -1, -1}, false},
      {"two jobs with work", {1, 1}, true},
      {"one job followed by a job without work that starts the workers", {1, 0, 1}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ThreadLog log;
    OrderedPool<Job> pool(log, 8, 1u << 30, 2, 64);
    for (std::size_t n = 0; n < row.jobs.size(); ++n) {
      if (row.jobs[n] == 1) {
        pool.submitWork({n, 1, 0}, 1);
      } else {
        pool.submitDone({n, 0, 0}, row.jobs[n] == 0);
      }
    }
    pool.finish();
    for (std::size_t n = 0; n < row.jobs.size(); ++n) {
      if (row.jobs[n] != 1) continue;
      SCOPED_TRACE("job " + std::to_string(n));
      if (row.onWorkers) {
        EXPECT_LT(log.threads[n], pool.callingThread());
      } else {
        EXPECT_EQ(log.threads[n], pool.callingThread());
      }
    }
  }
}

// Jobs 0 and 1 hold both workers until the gate opens; job 2 waits for a worker.
class Gated final : public OrderedPool<Job>::Handler {
 public:
  std::uint64_t work(Job& job, std::size_t) override {
    if (job.number < 2) {
      started.count_down();
      gate.wait();
      ++finished;
    } else {
      ++othersStarted;
    }
    return 0;
  }
  void release(Job&) override {}

  std::latch started{2};
  std::latch gate{1};
  std::atomic<int> finished{0};
  std::atomic<int> othersStarted{0};
};

TEST(OrderedPool, RunAloneWaitsForTheJobsInWorkAndStartsNoOther) {
  Gated gated;
  OrderedPool<Job> pool(gated, 2, 1u << 30, 4, 64);
  for (std::uint64_t n = 0; n < 3; ++n)
    pool.submitWork({n, 1, 0}, 1);
  gated.started.wait();  // both workers are in a job: job 2 waits
  // The gate opens only once the caller is on its way into runAlone.
  std::latch calling{1};
  std::thread opener([&] {
    calling.wait();
    gated.gate.count_down();
  });
  int finishedThen = -1;
  int othersThen = -1;
  calling.count_down();
  pool.runAlone([&] {
    finishedThen = gated.finished.load();
    // A while, in which an idle worker would take job 2 if it were let.
    for (int spin = 0; spin < 20000; ++spin)
      std::this_thread::yield();
    othersThen = gated.othersStarted.load();
  });
  opener.join();
  pool.finish();
  EXPECT_EQ(finishedThen, 2) << "the action ran while a job was worked on";
  EXPECT_EQ(othersThen, 0) << "a worker took a job while the action ran";
  EXPECT_EQ(gated.othersStarted.load(), 1);
}

}  // namespace
}  // namespace brimlet::app

// The ordered pool on its own, with jobs that are plain numbers: whatever the threads, the
// budget and the mix of jobs with and without work, every job is released once, in the order it
// went in, on the thread that made the pool; the jobs being worked on never hold more than the
// budget together (unless one is alone), and never more than the per-thread limit allows.
#include "app/ordered_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brimlet::app {
namespace {

struct Job {
  std::uint64_t number = 0;
  std::uint64_t bytes = 0;  // 0: a job with no work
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
      mostWorking_ = std::max(mostWorking_, working_);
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
  std::uint64_t mostWorking() const { return mostWorking_; }
  const std::vector<std::size_t>& threads() const { return threads_; }

 private:
  const std::uint64_t budget_;
  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::uint64_t held_ = 0;
  std::uint64_t working_ = 0;
  std::uint64_t mostWorking_ = 0;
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
    EXPECT_LE(recorder.mostWorking(), std::uint64_t{row.threads} * 2);
    for (std::size_t thread : recorder.threads())
      EXPECT_LE(thread, std::max<std::size_t>(row.threads, 1));  // the workers, or the caller
    if (row.threads == 1) {
      // One thread: all the work is done by the calling thread, numbered `threads`.
      EXPECT_TRUE(std::all_of(recorder.threads().begin(), recorder.threads().end(),
                              [](std::size_t thread) { return thread == 1; }));
    }
  }
}

}  // namespace
}  // namespace brimlet::app

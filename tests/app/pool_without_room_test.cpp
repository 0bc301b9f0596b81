// The ordered pool where memory and threads run short: a job the pool finds no memory to take in
// still keeps its turn (every job before it is released first, then it is worked on and
// released by the calling thread), and work done with no worker at all (runWithoutWorkers)
// runs while no worker thread exists, sees the jobs done and not yet released, and the jobs
// after it are worked on and released in order as before.
#include <array>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/ordered_pool.h"
#include "support/process.h"

namespace brimlet::app {
namespace {

// A job as large as a deque's node: every job the pool takes in needs a node of its own.
struct BigJob {
  int number = 0;
  bool worked = false;
  std::array<char, 1024> payload{};
};

// Blocks of memory taken until the heap has none left, chained through themselves so that
// holding them needs nothing more; all given back at once.
class Hoard {
 public:
  void takeEverything() {
    for (std::size_t size = std::size_t{1} << 26; size >= sizeof(void*);) {
      void* block = std::malloc(size);
      if (block == nullptr) {
        size /= 2;
        continue;
      }
      *static_cast<void**>(block) = first_;
      first_ = block;
    }
  }
  void giveBack() {
    while (first_ != nullptr) {
      void* next = *static_cast<void**>(first_);
      std::free(first_);
      first_ = next;
    }
  }

 private:
  void* first_ = nullptr;
};

// The release of the jobs named takes every byte of the heap, and the release of the job after
// each gives it back. Nothing the handler does needs memory, so that the only allocations that
// can fail in between are the pool's own.
class Hoarder final : public OrderedPool<BigJob>::Handler {
 public:
  std::uint64_t work(BigJob& job, std::size_t thread) override {
    job.worked = true;
    threads[static_cast<std::size_t>(job.number)] = thread;
    return 1;
  }
  void release(BigJob& job) override {
    if (hoarding) {
      hoard_.giveBack();
      hoarding = false;
    }
    released[count++] = job.worked ? job.number : -1 - job.number;
    if (job.number == 5 || job.number == 9) {
      hoard_.takeEverything();
      hoarding = true;
    }
  }

  static constexpr int kJobs = 40;
  std::array<int, kJobs> released{};
  std::array<std::size_t, kJobs> threads{};
  int count = 0;
  bool hoarding = false;

 private:
  Hoard hoard_;
};

// Jobs 5, 9 and 10 have no work (the release of 5 and 9 takes the heap; 6, with work, and 10,
// without, then find none for their slots), and every fourth job after them; the others have.
bool hasWork(int n) {
  return n != 5 && n != 9 && n != 10 && (n < 10 || n % 4 != 0);
}

TEST(OrderedPool, AJobThereIsNoMemoryToTakeInKeepsItsTurn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator does not run out as the C library's does";
#endif
  // In a child process, whose heap may run out without harm to the test: 64 MiB beyond what it
  // maps now.
  const pid_t child = ::fork();
  if (child == 0) {
    Hoarder hoarder;
    int status = 0;
    {
      OrderedPool<BigJob> pool(hoarder, 2, std::uint64_t{1} << 40, 4, 1000);
      if (!test::limitAddressSpaceTo(std::uint64_t{64} << 20)) ::_exit(9);
      for (int n = 0; n < Hoarder::kJobs; ++n) {
        // Before 5 and 9 everything is released, so that their release comes at once and the
        // next job finds the heap taken.
        if (n == 5 || n == 9) pool.finish();
        if (hasWork(n)) {
          pool.submitWork({n}, 1);
        } else {
          pool.submitDone({n});
        }
      }
      pool.finish();
    }
    for (int n = 0; n < Hoarder::kJobs; ++n)
      if (hoarder.released[static_cast<std::size_t>(n)] != (hasWork(n) ? n : -1 - n)) status = 1;
    if (hoarder.count != Hoarder::kJobs) status = 2;
    if (hoarder.threads[6] != 2) status = 3;  // job 6 was worked on by the calling thread
    ::_exit(status);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: a job out of turn or not worked on, 2: a job lost, 3: job 6 not worked on by the "
         "calling thread, 9: no limit";
}

struct Job {
  int number = 0;
  bool worked = false;
};

class Counter final : public OrderedPool<Job>::Handler {
 public:
  std::uint64_t work(Job& job, std::size_t thread) override {
    job.worked = true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread != callingThread) workerJobs.push_back(job.number);
    return 1;
  }
  void release(Job& job) override {
    EXPECT_TRUE(job.worked) << job.number;
    released.push_back(job.number);
    if (job.number == aloneAt) {
      pool->runWithoutWorkers([&] {
        threadsDuringAction = test::threadsOfThisProcess();
        pool->forEachDone([&](Job& done) { doneSeen.push_back(done.number); });
      });
    }
  }

  OrderedPool<Job>* pool = nullptr;
  std::size_t callingThread = 0;
  int aloneAt = -1;
  std::size_t threadsDuringAction = 0;
  std::vector<int> doneSeen;
  std::vector<int> released;
  std::vector<int> workerJobs;
  std::mutex mutex_;
};

TEST(OrderedPool, WorkWithoutWorkersRunsWithNoOtherThreadAndTheJobsGoOnAfterIt) {
  Counter counter;
  OrderedPool<Job> pool(counter, 4, 1000, 8, 1000);
  counter.pool = &pool;
  counter.callingThread = pool.callingThread();
  counter.aloneAt = 20;
  std::vector<int> expected;
  for (int n = 0; n < 200; ++n) {
    pool.submitWork({n}, 1);
    expected.push_back(n);
  }
  pool.finish();
  EXPECT_EQ(counter.released, expected);
  // As many threads as once every worker has ended (a sanitizer may keep one of its own).
  EXPECT_EQ(counter.threadsDuringAction, test::threadsOfThisProcess())
      << "a worker was still there";
  // What it saw was done after job 20 and not yet released, in order.
  for (std::size_t k = 0; k < counter.doneSeen.size(); ++k) {
    EXPECT_GT(counter.doneSeen[k], 20);
    if (k > 0) {
      EXPECT_GT(counter.doneSeen[k], counter.doneSeen[k - 1]);
    }
  }
  // Workers started again for the jobs after it.
  EXPECT_TRUE(std::any_of(counter.workerJobs.begin(), counter.workerJobs.end(),
                          [](int n) { return n > 30; }));
}

}  // namespace
}  // namespace brimlet::app

// The pipeline in process when what the workers hold is what a picture lacks: this program's
// operator new refuses every large block while any thread but the calling one exists, as an
// address space limit does when the workers' stacks and caches take the last of it. A picture
// drawn on a worker then finds no memory, and so does its drawing again while the workers only
// pause; drawn with no worker at all it gets its memory, as on one thread, and every picture of
// the run is written as a run on one thread writes it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/pipeline.h"
#include "app/run_observer.h"
#include "image/output_form.h"
#include "support/mona_metrics.h"
#include "support/temp_dir.h"

namespace {

// Blocks this large or larger are refused while refusing is on and other threads exist.
constexpr std::size_t kLarge = std::size_t{2} << 20;
std::atomic<bool> refusing{false};

// The threads of the process, from /proc/self/stat read without the heap.
long threadCount() {
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  // After ") ", the fields from the third on; num_threads is the twentieth.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return -1;
  int field = 2;
  for (++at; *at != '\0' && field < 20; ++at)
    if (*at == ' ') ++field;
  return std::strtol(at, nullptr, 10);
}

bool refused(std::size_t size) {
  return size >= kLarge && refusing.load() && threadCount() > 1;
}

void* take(std::size_t size) {
  if (refused(size)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// The blocks come from malloc and go back to free, whatever form of new made them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (void* block = take(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* block = take(size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return take(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return take(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

namespace brimlet::app {
namespace {

// Counts the pictures left out for want of memory.
class NoMemoryCount final : public RunObserver {
 public:
  void fileStarted(const FileStarted&) override {}
  void inputLeftOut(const InputLeftOut&) override { ++inputs; }
  void entryDone(const EntryDone& event) override {
    if (event.picture->outcome == render::Outcome::NoMemory) ++pictures;
  }
  int inputs = 0;
  int pictures = 0;
};

TEST(PipelineAlone, APictureTheWorkersLeaveNoRoomForIsDrawnWithNoWorkerAtAll) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator stands in for operator new";
#endif
  const std::unique_ptr<render::GlyphMetrics> metrics = test::monaMetrics();
  ASSERT_TRUE(metrics->font);
  // Small pictures around two of 60 lines of 150 characters (over 2 MB of pixels each).
  std::string text;
  for (int n = 0; n < 12; ++n) {
    if (n > 0) text += "[SPLIT]\r\n";
    const bool large = n == 3 || n == 8;
    for (int line = 0; line < (large ? 60 : 2); ++line)
      text += std::string(large ? 150 : 5 + n, large ? 'W' : static_cast<char>('A' + n)) + "\r\n";
  }
  const auto convert = [&](std::uint32_t threads) {
    test::TempDir dir;
    dir.write("set.txt", text);
    NoMemoryCount lost;
    {
      Pipeline pipeline(*metrics, image::OutputForm{}, lost, threads, memoryBudget());
      refusing = true;
      pipeline.convertFile({dir.file("set.txt"), 1, 1, dir.file("set_txt") + "/"});
      pipeline.finish();
      refusing = false;
    }
    EXPECT_EQ(lost.pictures, 0) << threads << " threads";
    EXPECT_EQ(lost.inputs, 0) << threads << " threads";
    return test::everythingUnder(dir.file("set_txt"));
  };
  const std::map<std::string, std::string> one = convert(1);
  EXPECT_EQ(one.size(), 12u);
  EXPECT_TRUE(convert(4) == one) << "other pictures on four threads";
}

}  // namespace
}  // namespace brimlet::app

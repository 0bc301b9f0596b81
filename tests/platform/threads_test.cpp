// Threads on stacks of their own: each has the stack it was given, and its stack and guard page
// are unmapped when it is joined, so that ended threads keep no address space.
#include "platform/threads.h"

#include <cstdint>
#include <fstream>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace brimlet::platform {
namespace {

// The stack of the calling thread: its lowest address and its size.
struct StackSeen {
  std::uintptr_t low = 0;
  std::size_t size = 0;
};

StackSeen stackOfThisThread() {
  pthread_attr_t attributes;
  StackSeen seen;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return seen;
  void* low = nullptr;
  ::pthread_attr_getstack(&attributes, &low, &seen.size);
  ::pthread_attr_destroy(&attributes);
  seen.low = reinterpret_cast<std::uintptr_t>(low);
  return seen;
}

// Whether any mapping of this process covers the address.
bool mapped(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const std::uintptr_t from = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    const std::uintptr_t to = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
    if (address >= from && address < to) return true;
  }
  return false;
}

TEST(Thread, RunsOnAStackOfTheSizeAskedThatGoesWhenItIsJoined) {
  for (const std::size_t asked : {std::size_t{1} << 20, std::size_t{3} << 20}) {
    SCOPED_TRACE(asked);
    StackSeen seen;
    Thread thread = Thread::start([&seen] { seen = stackOfThisThread(); }, asked);
    ASSERT_TRUE(thread.joinable());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_EQ(seen.size, asked);
    EXPECT_FALSE(mapped(seen.low)) << "the stack is still mapped";
    EXPECT_FALSE(mapped(seen.low - 1)) << "the guard page is still mapped";
  }
  EXPECT_EQ(threadAddressSpace(std::size_t{1} << 20),
            (std::size_t{1} << 20) + static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
}

}  // namespace
}  // namespace brimlet::platform

// Threads whose stacks are the size their work needs and go when they end. std::thread takes the
// C library's default stack (8 MiB of address space a thread) and the C library keeps up to
// 40 MiB of the stacks of ended threads mapped for later threads; under an address space limit
// both take room from the work itself. A Thread maps its stack itself (with a guard page below
// it), and join() unmaps it. Move-only; the owner joins before it lets a Thread go (the
// destructor joins one that is still running). Nothing here prints or throws but
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <functional>

#include <pthread.h>

namespace brimlet::platform {

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Runs body on a new thread with a stack of stackBytes (rounded up to whole pages, at least
  // the system's least). An empty Thread when its stack cannot be mapped or the thread cannot
  // be started (errno says why).
  static Thread start(std::function<void()> body, std::size_t stackBytes);

  bool joinable() const { return stack_ != nullptr; }
  // Waits for the thread's end and unmaps its stack.
  void join();

 private:
  pthread_t thread_{};
  void* stack_ = nullptr;  // the mapping: the guard page, then the stack
  std::size_t mapped_ = 0;
};

// The address space a thread of that stack size takes: its stack, rounded up to whole pages,
// and the guard page.
std::size_t threadAddressSpace(std::size_t stackBytes);

}  // namespace brimlet::platform

/*
 * Runs a function on a POSIX thread whose stack is mapped here, and unmaps that stack after the
 * thread has ended. A non-null stack_ marks a Thread that still has to be joined; start sets it
 * last, moves hand it over, and join clears it.
 */
#include "platform/threads.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include <limits.h>
#include <sys/mman.h>
#include <unistd.h>

namespace brimlet::platform {
namespace {

std::size_t pageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t stackSize(std::size_t stackBytes) {
  const std::size_t page = pageSize();
  const std::size_t least = PTHREAD_STACK_MIN;
  // With 4096-byte pages and a smaller system minimum, 100000 bytes become 25 pages, 102400 bytes.
  return (std::max(stackBytes, least) + page - 1) / page * page;
}

void* runBody(void* argument) {
  // The new thread owns the function object and deletes it when the body returns.
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

std::size_t threadAddressSpace(std::size_t stackBytes) {
  return stackSize(stackBytes) + pageSize();
}

Thread::Thread(Thread&& other) noexcept
    : thread_(other.thread_),
      stack_(std::exchange(other.stack_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Waits for the thread held so far; overwriting its fields first would lose its handle and
    // mapping.
    join();
    thread_ = other.thread_;
    stack_ = std::exchange(other.stack_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

Thread::~Thread() {
  join();
}

Thread Thread::start(std::function<void()> body, std::size_t stackBytes) {
  Thread thread;
  const std::size_t guard = pageSize();
  const std::size_t size = stackSize(stackBytes);
  void* mapping = ::mmap(nullptr, guard + size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return thread;
  // The stack grows down: an overflow runs into the guard page and faults at once.
  if (::mprotect(mapping, guard, PROT_NONE) != 0) {
    const int error = errno;
    ::munmap(mapping, guard + size);
    // munmap may change errno, and the caller reads the cause from it.
    errno = error;
    return thread;
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error == 0) {
    // setstack takes the lowest address, so the guard page is stepped over.
    error = ::pthread_attr_setstack(&attributes, static_cast<char*>(mapping) + guard, size);
    if (error == 0) error = ::pthread_create(&thread.thread_, &attributes, runBody, owned.get());
    ::pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    ::munmap(mapping, guard + size);
    // The pthread calls return their error instead of setting errno.
    errno = error;
    return thread;
  }
  // Only after success; on the failure path above, owned still frees the body.
  owned.release();  // the thread's now
  thread.stack_ = mapping;
  thread.mapped_ = guard + size;
  return thread;
}

void Thread::join() {
  if (stack_ == nullptr) return;
  ::pthread_join(thread_, nullptr);
  ::munmap(stack_, mapped_);
  // Makes a second join, such as the destructor's, do nothing.
  stack_ = nullptr;
  mapped_ = 0;
}

}  // namespace brimlet::platform

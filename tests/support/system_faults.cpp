/*
 * Wraps system calls so that a test can make chosen ones fail, shorten them or run code just
 * before them. Each wrapper works out a target for its call, asks decide() what to do, and then
 * either sets errno and returns -1 or goes on to the real function. The open wrappers record what
 * a new descriptor is for, later calls on that descriptor look it up, and close forgets it. All of
 * this lives in one process-wide plan guarded by a mutex, which FaultPlan fills and arms on
 * construction and disarms on destruction.
 */
#include "support/system_faults.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimlet::test {
namespace {

struct ArmedFault {
  Fault fault;
  // Counted per fault, so two faults on the same call keep separate positions.
  int seen = 0;  // matching calls so far
};

struct Plan {
  std::mutex mutex;
  bool armed = false;
  std::vector<ArmedFault> faults;
  // Indexed by SystemCall and sized from its last enumerator, so one added after Fsync needs this
  // bound changed.
  std::array<int, static_cast<std::size_t>(SystemCall::Fsync) + 1> calls{};
  // Filled only while armed; a descriptor opened before the plan counts as Any.
  std::map<int, Target> descriptors;  // what each descriptor opened under the plan is
};

// A function-local static is built on first use, so wrapped calls made during static
// initialisation find it ready.
Plan& plan() {
  static Plan instance;
  return instance;
}

// Being per thread, it leaves other threads subject to the plan while one runs a hook.
thread_local bool inHook = false;  // a hook's own calls go straight through

// What the wrapper does with one call.
struct Decision {
  int error = 0;
  std::size_t atMost = 0;
};

// Counts the call and merges every fault that applies to it: the first error found wins, while the
// last non-zero atMost does. An unarmed plan, or a call from inside a hook, yields an empty
// decision and is not counted.
Decision decide(SystemCall call, Target target) {
  if (inHook) return {};
  Plan& p = plan();
  std::vector<std::function<void()>> hooks;
  Decision decision;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.armed) return {};
    ++p.calls[static_cast<std::size_t>(call)];
    for (ArmedFault& armed : p.faults) {
      const Fault& fault = armed.fault;
      if (fault.call != call || (fault.target != Target::Any && fault.target != target)) continue;
      const int n = ++armed.seen;
      // With first = 2 and count = 3, matching calls 2, 3 and 4 are affected and call 5 is not. A
      // count of 0 leaves the range open.
      if (n < fault.first || (fault.count != 0 && n >= fault.first + fault.count)) continue;
      if (fault.before) hooks.push_back(fault.before);
      if (fault.error != 0 && decision.error == 0) decision.error = fault.error;
      if (fault.atMost != 0) decision.atMost = fault.atMost;
    }
  }
  // Hooks run after the lock is released: the mutex is not recursive, and a hook's own read or
  // close takes it again in targetOf().
  inHook = true;
  for (const auto& hook : hooks)
    hook();
  inHook = false;
  return decision;
}

// An unrecorded descriptor gives Any, which matches only faults whose own target is Any.
Target targetOf(int fd) {
  Plan& p = plan();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto found = p.descriptors.find(fd);
  return found == p.descriptors.end() ? Target::Any : found->second;
}

void remember(int fd, Target target) {
  if (fd < 0 || inHook) return;
  Plan& p = plan();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.armed) return;
  // Erasing, not storing Any, drops what an earlier file with the same descriptor number left
  // behind.
  if (target == Target::Any)
    p.descriptors.erase(fd);
  else
    p.descriptors[fd] = target;
}

// Fails the call: sets errno and gives the failure result.
int failWith(int error) {
  errno = error;
  return -1;
}

// Only ever lowers the size: with atMost = 10, a request for 4096 becomes 10 and one for 4 stays
// 4.
std::size_t limited(std::size_t size, const Decision& decision) {
  return decision.atMost != 0 && decision.atMost < size ? decision.atMost : size;
}

mode_t modeArgument(int flags, va_list arguments) {
  // The mode argument exists only with these flags, and reading an absent one is undefined.
  // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; otherwise opening a
  // folder would match.
  const bool hasMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return hasMode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

// Starts every count from zero and forgets old descriptors, so nothing carries over from an
// earlier plan.
FaultPlan::FaultPlan(std::vector<Fault> faults) {
  Plan& p = plan();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.faults.clear();
  for (Fault& fault : faults)
    p.faults.push_back({std::move(fault), 0});
  p.calls.fill(0);
  p.descriptors.clear();
  p.armed = true;
}

FaultPlan::~FaultPlan() {
  Plan& p = plan();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.armed = false;
  p.faults.clear();
  p.descriptors.clear();
}

// Includes calls that a fault made fail, since decide() counts before it looks at the faults.
int FaultPlan::calls(SystemCall call) const {
  Plan& p = plan();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.calls[static_cast<std::size_t>(call)];
}

}  // namespace brimlet::test

using brimlet::test::SystemCall;
using brimlet::test::Target;
namespace faults = brimlet::test;

extern "C" {

// With --wrap, the linker sends references to open to __wrap_open and binds __real_open to the C
// library's function. C linkage keeps the names in the form it looks for.
int __real_open(const char* path, int flags, ...);
int __real_openat(int directory, const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_write(int fd, const void* buffer, size_t size);
int __real_close(int fd);
int __real_renameat(int fromDirectory, const char* from, int toDirectory, const char* to);
int __real_unlinkat(int directory, const char* path, int flags);
int __real_mkdirat(int directory, const char* path, mode_t mode);
int __real_fstat(int fd, struct stat* st);
int __real_fstatat(int directory, const char* path, struct stat* st, int flags);
int __real_linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags);
int __real_fsync(int fd);

int __wrap_open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = faults::modeArgument(flags, arguments);
  va_end(arguments);
  // O_RDONLY is zero, so the access mode must be masked and compared; it cannot be tested as a
  // bit.
  const bool reading = (flags & O_ACCMODE) == O_RDONLY && (flags & O_PATH) == 0;
  const Target target = reading ? Target::InputFile : Target::Any;
  if (const auto d = faults::decide(SystemCall::Open, target); d.error)
    return faults::failWith(d.error);
  const int fd = __real_open(path, flags, mode);
  faults::remember(fd, target);
  return fd;
}

int __wrap_openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = faults::modeArgument(flags, arguments);
  va_end(arguments);
  const bool reading = (flags & O_ACCMODE) == O_RDONLY && (flags & (O_PATH | O_DIRECTORY)) == 0;
  // Describes the opening call only. O_TMPFILE is tested before O_CREAT, and OutputFile is never
  // chosen here, so a fault on that target cannot match openat itself.
  const Target target = (flags & O_TMPFILE) == O_TMPFILE ? Target::UnnamedCreation
                        : (flags & O_CREAT) != 0         ? Target::NamedCreation
                        : reading                        ? Target::InputFile
                                                         : Target::Any;
  if (const auto d = faults::decide(SystemCall::Openat, target); d.error)
    return faults::failWith(d.error);
  const int fd = __real_openat(directory, path, flags, mode);
  // The descriptor gets its own target: a file created with O_WRONLY | O_CREAT is NamedCreation
  // for this call but OutputFile for its later writes. O_RDWR is recorded as Any.
  faults::remember(fd, (flags & O_ACCMODE) == O_WRONLY ? Target::OutputFile
                       : reading                       ? Target::InputFile
                                                       : Target::Any);
  return fd;
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  const auto d = faults::decide(SystemCall::Read, faults::targetOf(fd));
  if (d.error) return faults::failWith(d.error);
  return __real_read(fd, buffer, faults::limited(size, d));
}

ssize_t __wrap_write(int fd, const void* buffer, size_t size) {
  const auto d = faults::decide(SystemCall::Write, faults::targetOf(fd));
  if (d.error) return faults::failWith(d.error);
  return __real_write(fd, buffer, faults::limited(size, d));
}

int __wrap_close(int fd) {
  const auto d = faults::decide(SystemCall::Close, faults::targetOf(fd));
  // Forgotten before the real close, because afterwards another thread may be given the same
  // number and record it, and that new entry would be lost.
  faults::remember(fd, Target::Any);
  // A failing close still releases the descriptor, as the kernel's does.
  const int result = __real_close(fd);
  return d.error ? faults::failWith(d.error) : result;
}

// Calls that work on paths pass Any, so a fault with a narrower target never matches them.
int __wrap_renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  if (const auto d = faults::decide(SystemCall::Renameat, Target::Any); d.error)
    return faults::failWith(d.error);
  return __real_renameat(fromDirectory, from, toDirectory, to);
}

int __wrap_unlinkat(int directory, const char* path, int flags) {
  if (const auto d = faults::decide(SystemCall::Unlinkat, Target::Any); d.error)
    return faults::failWith(d.error);
  return __real_unlinkat(directory, path, flags);
}

int __wrap_mkdirat(int directory, const char* path, mode_t mode) {
  if (const auto d = faults::decide(SystemCall::Mkdirat, Target::Any); d.error)
    return faults::failWith(d.error);
  return __real_mkdirat(directory, path, mode);
}

int __wrap_fstat(int fd, struct stat* st) {
  if (const auto d = faults::decide(SystemCall::Fstat, faults::targetOf(fd)); d.error)
    return faults::failWith(d.error);
  return __real_fstat(fd, st);
}

int __wrap_fstatat(int directory, const char* path, struct stat* st, int flags) {
  if (const auto d = faults::decide(SystemCall::Fstatat, Target::Any); d.error)
    return faults::failWith(d.error);
  return __real_fstatat(directory, path, st, flags);
}

int __wrap_linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  if (const auto d = faults::decide(SystemCall::Linkat, Target::Any); d.error)
    return faults::failWith(d.error);
  return __real_linkat(fromDirectory, from, toDirectory, to, flags);
}

// An injected error skips the real sync but leaves the descriptor open and recorded.
int __wrap_fsync(int fd) {
  if (const auto d = faults::decide(SystemCall::Fsync, faults::targetOf(fd)); d.error)
    return faults::failWith(d.error);
  return __real_fsync(fd);
}

}  // extern "C"

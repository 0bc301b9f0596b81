// Faults injected at the system call: a test binary linked with this library (which adds
// -Wl,--wrap for each call below) sends every call of these functions from the code it links
// statically through a wrapper. While a FaultPlan is alive, the wrapper makes the calls that a
// row of the plan names fail with a chosen errno, pass fewer bytes, or run a hook first; without
// a plan every call goes straight to the C library. Calls the C library makes internally (stdio,
// libpng, FreeType) are never affected.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace brimlet::test {

enum class SystemCall {
  Open,
  Openat,
  Read,
  Write,
  Close,
  Renameat,
  Unlinkat,
  Mkdirat,
  Fstat,
  Fstatat,
  Linkat,
  Fsync,
};

// Which calls of a kind a fault counts: all, the opening of a file for reading that is no folder
// (an input file) and the calls on its descriptor, those on one that `openat` opened for writing
// (a picture), or the openat calls that ask for an unnamed file (O_TMPFILE) or create a named
// one (O_CREAT).
enum class Target { Any, InputFile, OutputFile, UnnamedCreation, NamedCreation };

struct Fault {
  SystemCall call;
  Target target = Target::Any;
  int first = 1;           // the first matching call affected, counted from 1
  int count = 1;           // how many matching calls from there on; 0: every one
  int error = 0;           // the call fails with this errno instead of being made
  std::size_t atMost = 0;  // read and write: pass at most this many bytes (0: as asked)
  std::function<void()> before = nullptr;  // runs right before an affected call
};

// The faults in force while the plan lives; one plan at a time. Safe with several threads.
class FaultPlan {
 public:
  explicit FaultPlan(std::vector<Fault> faults);
  ~FaultPlan();
  FaultPlan(const FaultPlan&) = delete;
  FaultPlan& operator=(const FaultPlan&) = delete;

  // How many calls of the kind (any target) were made, or failed, while the plan lived.
  int calls(SystemCall call) const;
};

}  // namespace brimlet::test

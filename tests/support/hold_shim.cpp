// A library the tests preload into the binary under test (LD_PRELOAD) to hold a run at one
// exact moment, so that a test can act while the run stands there: before the first rename that
// gives a file the name BRIMLET_HOLD_RENAME_TO (its final component), or the one after the
// first BRIMLET_HOLD_RENAME_SKIP such renames, the run writes one byte to the descriptor
// BRIMLET_HOLD_SIGNAL_FD and waits until it can read one from BRIMLET_HOLD_RELEASE_FD. With
// BRIMLET_HOLD_LOCK_FD, it writes one byte there before each exclusive flock it takes on a
// directory (with BRIMLET_HOLD_LOCK_IN, only on a directory of that final component). Without
// these variables every call goes straight to the C library.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int numberIn(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::atoi(value) : -1;
}

const char* finalComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Whether a lock on the directory open as fd is reported: every one, or with
// BRIMLET_HOLD_LOCK_IN only one of that final component.
bool isDirectoryReported(int fd) {
  const char* only = std::getenv("BRIMLET_HOLD_LOCK_IN");
  if (only == nullptr || *only == '\0') return true;
  char link[64];
  char path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  path[length] = '\0';
  return std::strcmp(finalComponent(path), only) == 0;
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  using Rename = int (*)(int, const char*, int, const char*);
  static const Rename real = next<Rename>("renameat");
  static bool heldOnce = false;
  static int passed = 0;
  const char* held = std::getenv("BRIMLET_HOLD_RENAME_TO");
  if (!heldOnce && held != nullptr && std::strcmp(finalComponent(to), held) == 0 &&
      passed++ >= std::max(numberIn("BRIMLET_HOLD_RENAME_SKIP"), 0)) {
    heldOnce = true;
    const int signal = numberIn("BRIMLET_HOLD_SIGNAL_FD");
    const int release = numberIn("BRIMLET_HOLD_RELEASE_FD");
    char byte = 'h';
    if (signal >= 0 && ::write(signal, &byte, 1) != 1) ::_exit(121);
    if (release >= 0 && ::read(release, &byte, 1) < 0) ::_exit(122);
  }
  return real(fromDirectory, from, toDirectory, to);
}

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = next<Flock>("flock");
  const int report = numberIn("BRIMLET_HOLD_LOCK_FD");
  struct stat st {};
  if (report >= 0 && (operation & LOCK_EX) != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
      isDirectoryReported(fd)) {
    const char byte = 'l';
    if (::write(report, &byte, 1) != 1) ::_exit(123);
  }
  return real(fd, operation);
}

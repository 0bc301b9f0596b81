// A library the tests preload into the binary under test (LD_PRELOAD) to hold a run at one
// exact moment, so that a test can act while the run stands there: before the first rename that
// gives a file the name BRIMLET_HOLD_RENAME_TO (its final component), the run writes one byte
// to the descriptor BRIMLET_HOLD_SIGNAL_FD and waits until it can read one from
// BRIMLET_HOLD_RELEASE_FD. With BRIMLET_HOLD_LOCK_FD, it writes one byte there before each
// exclusive flock it takes on a directory. Without these variables every call goes straight to
// the C library.
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int descriptorOf(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::atoi(value) : -1;
}

const char* finalComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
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
  const char* held = std::getenv("BRIMLET_HOLD_RENAME_TO");
  if (!heldOnce && held != nullptr && std::strcmp(finalComponent(to), held) == 0) {
    heldOnce = true;
    const int signal = descriptorOf("BRIMLET_HOLD_SIGNAL_FD");
    const int release = descriptorOf("BRIMLET_HOLD_RELEASE_FD");
    char byte = 'h';
    if (signal >= 0 && ::write(signal, &byte, 1) != 1) ::_exit(121);
    if (release >= 0 && ::read(release, &byte, 1) < 0) ::_exit(122);
  }
  return real(fromDirectory, from, toDirectory, to);
}

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = next<Flock>("flock");
  const int report = descriptorOf("BRIMLET_HOLD_LOCK_FD");
  struct stat st {};
  if (report >= 0 && (operation & LOCK_EX) != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    const char byte = 'l';
    if (::write(report, &byte, 1) != 1) ::_exit(123);
  }
  return real(fd, operation);
}

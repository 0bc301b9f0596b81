#include "app/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <pthread.h>
#include <signal.h>

#include "platform/diagnostics.h"
#include "platform/files.h"

namespace brimlet::app {
namespace {

// Every signal whose default action ends the process and that can be caught, besides SIGPIPE
// and SIGXFSZ (ignored) and the real-time signals (added at run time).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// The action each signal had before, put back before the signal is given again. Written once
// before any handler can run.
struct sigaction previousActions[NSIG];

// The signals blocked while the handler runs: all of the ending ones, so that it runs once.
sigset_t endingSet;

// A fault of the program itself, which the kernel raises again when the handler returns.
bool isRepeatedFault(int signal, const siginfo_t* info) {
  const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
  return fault && info != nullptr && info->si_code > 0;
}

// The thread that installed the handlers: the one that writes standard error.
pthread_t mainThread;

// Only async-signal-safe calls: pthread_self, pthread_equal, pthread_kill, write (inside
// eraseProgressLineOnSignal), unlinkat (inside removePendingTemporaryFiles), sigaction and
// raise.
void endOnSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  // A signal sent to the process may land on a worker thread while the main thread goes on
  // drawing the progress line. The main thread takes it instead: while it runs this handler,
  // nothing else writes standard error. A fault stays with the thread that made it.
  if (!isRepeatedFault(signal, info) && !::pthread_equal(::pthread_self(), mainThread)) {
    ::pthread_kill(mainThread, signal);
    errno = savedErrno;
    return;
  }
  platform::eraseProgressLineOnSignal();
  platform::removePendingTemporaryFiles();
  // The previous action is the default one (a sanitizer's handler in a sanitized build). The
  // signal stays blocked until the handler returns; then it ends the process as it would have
  // without this handler, with a core dump where the default dumps core.
  ::sigaction(signal, &previousActions[signal], nullptr);
  if (!isRepeatedFault(signal, info)) ::raise(signal);
  errno = savedErrno;
}

void handle(int signal) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0) return;
  if (current.sa_handler == SIG_IGN && (current.sa_flags & SA_SIGINFO) == 0) return;
  previousActions[signal] = current;
  struct sigaction action {};
  action.sa_sigaction = endOnSignal;
  action.sa_mask = endingSet;
  action.sa_flags = SA_SIGINFO;
  ::sigaction(signal, &action, nullptr);
}

void ignore(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void installSignalHandlers() {
  mainThread = ::pthread_self();
  // Every message goes out when its line is complete, so none is lost with a buffer when a
  // signal ends the run.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  ::sigemptyset(&endingSet);
  for (int signal : kEndingSignals)
    ::sigaddset(&endingSet, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    ::sigaddset(&endingSet, signal);
  for (int signal : kEndingSignals)
    handle(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    handle(signal);
  ignore(SIGPIPE);
  ignore(SIGXFSZ);
}

}  // namespace brimlet::app

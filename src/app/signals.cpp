#include "app/signals.h"

#include <csignal>

#include <signal.h>

#include "platform/files.h"

namespace brimlet::app {
namespace {

// Only async-signal-safe calls: unlink (inside removePendingTemporaryFile) and raise.
void endOnSignal(int signal) {
  platform::removePendingTemporaryFile();
  // SA_RESETHAND has put the default action back, and the signal stays blocked until the
  // handler returns: then it ends the process with the status that signal gives.
  ::raise(signal);
}

void handle(int signal) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = endOnSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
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
  handle(SIGINT);
  handle(SIGTERM);
  handle(SIGHUP);
  ignore(SIGPIPE);
  ignore(SIGXFSZ);
}

}  // namespace brimlet::app

// How the process answers signals during a run. installSignalHandlers is called once, first
// thing in main, before any other thread exists; it owns nothing and the dispositions stay for
// the life of the process. The thread that calls it is the one that answers a signal sent to
// the process: a worker thread that receives one hands it on to that thread.
#pragma once

namespace brimlet::app {

// Every signal that can be caught and whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, the real-time signals, the faults ...)
// erases the progress line if it is shown, removes the temporary picture files being written at
// that moment (see platform::writePicture), then ends the process as the signal would have, with a
// core dump where that is the signal's default; a signal that was ignored when the process started
// stays ignored. SIGPIPE and SIGXFSZ are ignored, so that a standard output whose reader has gone,
// or a file size limit, makes a failed write and the run goes on. Standard output becomes
// line-buffered, so that a message printed before a signal has gone out.
void installSignalHandlers();

}  // namespace brimlet::app

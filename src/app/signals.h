// How the process answers signals during a run. installSignalHandlers is called once, first
// thing in main; it owns nothing and the dispositions stay for the life of the process.
#pragma once

namespace brimlet::app {

// SIGINT, SIGTERM and SIGHUP remove the picture file being written at that moment (see
// platform::writeFileReplacing), then end the process as the signal would have; a signal that
// was ignored when the process started stays ignored. SIGPIPE and SIGXFSZ are ignored, so that
// a standard output whose reader has gone, or a file size limit, makes a failed write and the
// run goes on.
void installSignalHandlers();

}  // namespace brimlet::app

// brimlet: converts collections of Japanese text art into PNG pictures.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <new>

#include "app/driver.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/signals.h"
#include "platform/diagnostics.h"
#include "platform/files.h"

namespace {

int run(int argc, char** argv) {
  brimlet::app::installSignalHandlers();
  std::setlocale(LC_ALL, "");
  brimlet::app::ConvertOptions options;
  brimlet::app::parseCommandLine(options, argc, argv);
  brimlet::platform::setUpStandardDiagnostics(options.quiet);
  if (options.helpWanted || options.versionWanted) {
    errno = 0;
    if (options.helpWanted) {
      brimlet::app::printHelp(stdout);
    } else {
      brimlet::app::printVersion(stdout);
    }
    return brimlet::platform::flushOrReport(stdout, "standard output") ? 0 : 1;
  }
  // A value that an option does not take leaves the run without a command line it can use; a
  // command line that names no input has nothing to do. Both end with status 2 and the
  // synopsis.
  if (!brimlet::app::isUsable(options)) {
    brimlet::app::reportUnusableValues(options);
    if (!options.quiet) brimlet::app::printSynopsis(stderr);
    return 2;
  }
  brimlet::app::reportArgumentNotes(options);
  if (brimlet::app::namesNoInput(options) && !options.quiet) brimlet::app::printSynopsis(stderr);
  return brimlet::app::runBatch(options);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a closed standard descriptor must not be taken by a picture or an input.
  brimlet::platform::openClosedStandardDescriptors();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Every step of a run that allocates answers a failure itself; this is what is left when
    // even that finds no memory, as under an address space limit too small for the program.
    brimlet::platform::report("not enough memory to go on; the run ends here");
    return 1;
  }
}

// brimlet: converts collections of Japanese text art into PNG pictures.
#include <cerrno>
#include <clocale>
#include <cstdio>

#include "app/driver.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/signals.h"
#include "platform/diagnostics.h"

int main(int argc, char** argv) {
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
  if (argc <= 1) brimlet::app::printSynopsis(stderr);
  brimlet::app::reportArgumentNotes(options);
  return brimlet::app::runBatch(options);
}

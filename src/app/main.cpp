// brimlet: converts collections of Japanese text art into PNG pictures.
#include <clocale>

#include "app/driver.h"
#include "app/options.h"
#include "app/signals.h"

int main(int argc, char** argv) {
  brimlet::app::installSignalHandlers();
  std::setlocale(LC_ALL, "");
  brimlet::app::ConvertOptions options;
  brimlet::app::parseCommandLine(options, argc, argv);
  return brimlet::app::runBatch(options);
}

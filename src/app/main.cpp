// brimlet: converts collections of Japanese text art into PNG pictures.
#include <clocale>

#include "app/driver.h"
#include "app/options.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  brimlet::app::ConvertOptions options;
  brimlet::app::parseCommandLine(options, argc, argv);
  return brimlet::app::runBatch(options);
}

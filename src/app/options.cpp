#include "app/options.h"

#include <cstring>
#include <limits>

#include "platform/files.h"

namespace brimlet::app {

std::int32_t parseDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulate towards the limit and stop growing there; digits beyond it are still consumed.
  const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                      : std::int64_t{std::numeric_limits<std::int32_t>::max()};
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

namespace {

bool isInputFile(const char* path) {
  return platform::pathExists(path) && !platform::pathIsDirectory(path);
}

// An output root is usable when it names nothing yet or an existing directory. The empty
// string names no directory at all: taking it would put every picture under "/".
bool isUsableOutputRoot(const char* path) {
  if (*path == '\0') return false;
  return !platform::pathExists(path) || platform::pathIsDirectory(path);
}

std::int32_t parseDimension(const char* text) {
  std::int32_t value = parseDecimal(text);
  return value > 0 ? value : 0;
}

}  // namespace

void parseCommandLine(ConvertOptions& options, int argc, const char* const* argv) {
  if (argc <= 1) return;
  bool standardInputTaken = false;  // only the first "-" reads standard input
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    if (i + 1 < argc) {
      const char* value = argv[i + 1];
      if (std::strcmp(arg, "-o") == 0) {
        if (isUsableOutputRoot(value)) {
          options.outputDirGiven = true;
          options.outputDir = value;
          i += 2;
          continue;
        }
        // Rejected: the value stays in the stream and "-o" itself goes on to the input test.
      } else if (std::strcmp(arg, "-w") == 0) {
        options.requestedWidth = parseDimension(value);
      } else if (std::strcmp(arg, "-h") == 0) {
        options.requestedHeight = parseDimension(value);
      } else if (std::strcmp(arg, "-f") == 0) {
        options.fontFace = value;
      } else if (std::strcmp(arg, "-fs") == 0) {
        options.fontSize = parseDecimal(value);
      }
    }
    if (isInputFile(arg)) {
      options.inputFiles.emplace_back(arg);
    } else if (std::strcmp(arg, "-") == 0 && !platform::pathExists(arg) && !standardInputTaken) {
      options.inputFiles.emplace_back(kStandardInputPath);
      standardInputTaken = true;
    }
    ++i;
  }
}

}  // namespace brimlet::app

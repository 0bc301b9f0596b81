// The batch driver: sets the process up once, converts every input file in command-line order
// into its own output directory, and releases the font at the end. It reports on standard error
// (through the diagnostics sink) what is wrong with the font and the inputs it skips.
#pragma once

#include <optional>
#include <string>

#include "app/options.h"

namespace brimlet::app {

// Room for a directory path, terminator included.
inline constexpr std::size_t kDirectoryPathRoom = 260;

// The output directory of one input file: the root ("./" when no "-o" was accepted), "/", the
// input's final path component with every "." replaced by "_", and "/". Nothing when the path
// would not fit kDirectoryPathRoom.
std::optional<std::string> outputDirectoryPath(const ConvertOptions& options, const char* input);

// Selects the run's font, converts every input file of the options in order, and releases the
// font; always returns the exit status 0.
int runBatch(const ConvertOptions& options);

}  // namespace brimlet::app

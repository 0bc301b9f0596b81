// The batch driver: sets the process up once, converts every input file in command-line order
// into its own output directory (through the pipeline, on the run's threads), and releases the
// font at the end. It reports on standard error (through the diagnostics sink) what is wrong with
// the font and the inputs it skips.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/options.h"
#include "render/picture_names.h"

namespace brimlet::app {

// Room for a directory path, terminator included.
using render::kDirectoryPathRoom;

// The output root: the "-o" value accepted, else render::kCurrentDirectoryRoot ("./").
std::string_view rootOf(const ConvertOptions& options);

// The output directory of one input file (render::outputDirectoryPath): the root ("./" when no
// "-o" was accepted), "/", the folder below the root and "/" (for a file of a tree walked with
// --recursive; none otherwise), the input's final path component with every "." replaced by
// "_", and "/". When that path would name the input file itself (a name without a dot,
// converted where it lies), the name gets render::kTakenNameSuffix. Nothing when the name would
// be longer than render::kNameBytes or the path would not fit kDirectoryPathRoom; then `passed`,
// when given, says which.
std::optional<std::string> outputDirectoryPath(const ConvertOptions& options, const char* input,
                                               const std::string& folder = "",
                                               render::PathLimit* passed = nullptr);

// "-j" values above this count as this many threads.
inline constexpr std::uint32_t kMaxThreads = 1024;

// The threads that compress and write: the "-j" value (at most kMaxThreads), or when it is 0 or
// less as many as the process may use processors (platform::usableProcessorCount).
std::uint32_t threadCount(const ConvertOptions& options);

// Selects the run's font, converts every input file of the options in order (the files of each
// directory named, with --recursive), and releases the font; returns the exit status.
int runBatch(const ConvertOptions& options);

}  // namespace brimlet::app

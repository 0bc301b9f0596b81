// What the program says about itself and its arguments: the usage summary and the version on
// standard output, the synopsis on standard error, and the notes the parser kept about
// arguments, reported through the diagnostics sink. Nothing here owns anything.
#pragma once

#include <cstdio>
#include <string>

#include "app/options.h"

namespace brimlet::app {

// The one-line synopsis, without a line break.
inline constexpr const char* kSynopsis =
    "Usage: brimlet [-o DIR] [-f FACE] [-fs SIZE] [-j N] [-q] FILE...";

// The usage summary: the synopsis, every option of the table with its help line, the option
// rules, where pictures go.
void printHelp(std::FILE* stream);

// The options the table lists, each with its value's name, apart by ", ": "-o DIR, -f FACE".
std::string optionList();

// Who holds the copyright, as LICENSE says, and the licence in one line.
inline constexpr const char* kCopyright = "Copyright (c) 2026 The brimlet authors";
inline constexpr const char* kLicence =
    "MIT License: free to use, copy, change and share; no warranty of any kind.";

// "brimlet VERSION", then the versions of libpng, FreeType and fontconfig in use, one a line,
// then kCopyright and kLicence.
void printVersion(std::FILE* stream);

// The synopsis and "Try 'brimlet --help'.", for a run that ends with status 2 (no input named, or
// a value an option does not take).
void printSynopsis(std::FILE* stream);

// One diagnostic line per note of the options, in their order.
void reportArgumentNotes(const ConvertOptions& options);

// One diagnostic line per note that makes the command line unusable (isUsable), in their
// order, each ending "nothing is converted".
void reportUnusableValues(const ConvertOptions& options);

}  // namespace brimlet::app

// The stamp of a collection's directory: a small text file, kStampName, that a run with
// --update writes into the directory last, once every picture, the gallery and the clean-up of
// a conversion are done, and removes before it writes anything else there. It says what was
// converted (the input's bytes, by their count and their content hash) and how (the drawing:
// the program's version, the font and its file, the size, the form, the names, the gallery),
// so that a later run with --update that would convert the same bytes the same way leaves the
// directory as it is. A run killed on its way leaves no stamp, or the stamp of a conversion
// that was done whole. Plain functions of their arguments; the pipeline reads, compares and
// removes stamps, the archive keeper writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/content_hash.h"
#include "platform/files.h"

namespace brimlet::app {

// The stamp's name in a collection's directory.
inline constexpr const char* kStampName = "brimlet.stamp";

// A stamp is never longer than this; a longer file of its name is no stamp.
inline constexpr std::size_t kMostStampBytes = 64 * 1024;

// The input's bytes as a stamp knows them.
struct InputFingerprint {
  std::uint64_t bytes = 0;
  platform::ContentHash hash;

  bool operator==(const InputFingerprint&) const = default;
};

// The fingerprint of an input's content.
InputFingerprint fingerprintOf(const unsigned char* bytes, std::size_t count);

// The whole text of a stamp: "brimlet stamp 1", the drawing's lines (which the driver makes,
// each ending in a line feed), the input's line and whether the directory was pruned.
std::string stampText(std::string_view drawing, const InputFingerprint& input, bool pruned);

// True when a stamp's bytes say exactly this conversion: the same drawing and input. A run
// that prunes needs a stamp of a pruned directory; any other takes either.
bool stampMatches(std::string_view stamp, std::string_view drawing, const InputFingerprint& input,
                  bool pruning);

// The stamp in the directory, or nothing when it has none (or no regular file of that name, or
// one too long to be a stamp).
std::optional<std::string> readStamp(const platform::PictureDirectory& directory);

// Removes the stamp from the directory (a file of that name of the user's, never through a
// link); 0, or the errno (ENOENT when there is none).
int removeStamp(const platform::PictureDirectory& directory);

// Writes the stamp into the directory as pictures are written (platform::writePicture): 0, or
// the errno.
int writeStamp(const platform::PictureDirectory& directory, const std::string& text);

}  // namespace brimlet::app

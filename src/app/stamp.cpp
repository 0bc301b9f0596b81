/*
 * Makes, compares, reads, writes and removes stamps. A stamp is never parsed: stampMatches builds
 * the text that this conversion would give and compares it whole, so a difference of one byte
 * makes it no match.
 */
#include "app/stamp.h"

#include "platform/directory_files.h"

namespace brimlet::app {

namespace {

// Part of the compared text: changing it makes every stamp already on disk stop matching, and
// those inputs are converted again.
constexpr std::string_view kFirstLine = "brimlet stamp 1\n";

}  // namespace

InputFingerprint fingerprintOf(const unsigned char* bytes, std::size_t count) {
  return {count, platform::contentHash(bytes, count)};
}

std::string stampText(std::string_view drawing, const InputFingerprint& input, bool pruned) {
  std::string text(kFirstLine);
  text += drawing;
  text += "input " + std::to_string(input.bytes) + " bytes, xxh3-128 " +
          platform::hexText(input.hash) + "\n";
  text += pruned ? "pruned yes\n" : "pruned no\n";
  return text;
}

bool stampMatches(std::string_view stamp, std::string_view drawing, const InputFingerprint& input,
                  bool pruning) {
  // A pruned stamp serves both kinds of run. With "pruned no" on disk, a run that prunes gets
  // false and one that does not gets true.
  if (stamp == stampText(drawing, input, true)) return true;
  return !pruning && stamp == stampText(drawing, input, false);
}

std::optional<std::string> readStamp(const platform::PictureDirectory& directory) {
  return platform::readSmallFileAt(directory.descriptor.get(), kStampName, kMostStampBytes);
}

int removeStamp(const platform::PictureDirectory& directory) {
  return platform::removeOwnFileAt(directory.descriptor.get(), kStampName);
}

int writeStamp(const platform::PictureDirectory& directory, const std::string& text) {
  return platform::writePicture(directory, kStampName,
                                reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace brimlet::app

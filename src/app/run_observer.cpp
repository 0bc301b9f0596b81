/*
 * Turns the events of a run into lines for its user. Diagnostics go through platform::report,
 * while the fixed messages go to standard output by printf or puts, after the progress line has
 * been cleared. An entry's outcome is looked up in render::factsOf, whose row decides whether a
 * line is printed and how it is worded. A picture that could not be written and any other file
 * that failed share one helper. Nothing is kept from one event to the next.
 */
#include "app/run_observer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "image/color_buffer.h"
#include "platform/diagnostics.h"
#include "platform/message_text.h"
#include "render/picture_names.h"

namespace brimlet::app {

namespace {

// The limit a picture too large to encode passes: its sides', else its bytes'.
std::string sizeLimit(const render::Picture& picture) {
  const render::CanvasSize size = picture.size;
  // A side of exactly kMaxPictureSide is within the limit, so a picture with both sides at that
  // value is told the byte limit instead.
  if (size.width > render::kMaxPictureSide || size.height > render::kMaxPictureSide)
    return std::to_string(render::kMaxPictureSide) + " pixels a side";
  return std::to_string(image::kMaxColorBufferBytes) + " bytes as 24-bit pixels";
}

// "PATH: picture N left out: REASON", the reason as the outcome's row words it.
void reportLeftOut(const render::Picture& picture, std::string_view directory) {
  // Without a path in the record, one is made from the directory and the position, so that the
  // line still names a picture.
  const std::string path = picture.path.empty()
                               ? render::unlimitedPicturePath(directory, picture.position)
                               : picture.path;
  // All the placeholders are offered whatever the outcome. The limit is worked out for TooLarge
  // alone, since sizeLimit assumes that one of the two limits was passed and would name one for
  // any other picture too.
  const std::string reason = platform::fillIn(
      render::factsOf(picture.outcome).leftOutBecause,
      {{"size", std::to_string(picture.size.width) + " x " + std::to_string(picture.size.height) +
                    " pixels"},
       {"limit", picture.outcome == render::Outcome::TooLarge ? sizeLimit(picture) : ""},
       {"room", std::to_string(render::kPicturePathRoom - 1)}});
  platform::report("%s: picture %llu left out: %s", platform::quotedName(path).c_str(),
                   static_cast<unsigned long long>(picture.position), reason.c_str());
}

// The path as standard output shows it: byte for byte on a pipe or in a file, where a script
// reads it; quoted as standard error quotes names when standard output is a terminal, so that
// a name cannot act on it.
std::string onStandardOutput(const std::string& path) {
  // Asked once, at the first call, and kept: a later redirection of standard output is not
  // noticed. When isatty fails it returns 0, and the path goes out unquoted.
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal ? platform::quotedName(path) : path;
}

// The errno comes in as an argument because the printing done here may change the global one
// before the cause is worded.
void reportWriteFailed(const std::string& path, int error) {
  // printf does not go through platform::report, so the progress line is cleared by hand.
  // Otherwise the message would land behind it when both streams show on one terminal.
  platform::clearProgressLine();
  std::printf("%s: %s\n", onStandardOutput(path).c_str(), render::kWriteFailedMessage);
  platform::report("%s: cannot write: %s", platform::quotedName(path).c_str(),
                   platform::errorText(error));
}

}  // namespace

void Reporter::fileStarted(const FileStarted& event) {
  platform::progressBeginFile(platform::quotedName(event.input), event.number, event.count);
}

void Reporter::fileDecoded(const FileDecoded& event) {
  // A string_view need not end in a null character, so it is copied into a string before c_str().
  // The temporary lives until the call returns.
  collection::reportDecoding(std::string(event.input).c_str(), event.decoding);
}

void Reporter::inputLeftOut(const InputLeftOut& event) {
  const std::string input(event.input);
  switch (event.why) {
    case InputLeftOut::Why::DirectoryPathTooLong:
      platform::report("%s: its output directory path would be longer than %zu bytes; skipped",
                       platform::quotedName(input).c_str(), render::kDirectoryPathRoom - 1);
      break;
    case InputLeftOut::Why::DirectoryNameTooLong:
      // This limit is told as it stands, while the path's room above is told less one: a name of
      // exactly kNameBytes bytes is not too long.
      platform::report("%s: its output directory name would be longer than %zu bytes; skipped",
                       platform::quotedName(input).c_str(), render::kNameBytes);
      break;
    case InputLeftOut::Why::Unreadable:
      // event.skipped is read for this reason alone; the wording is left to the collection module.
      collection::reportSkippedInput(input.c_str(), event.skipped);
      break;
    case InputLeftOut::Why::FolderUnreadable:
      platform::report("%s: cannot read the folder: %s; skipped",
                       platform::quotedName(event.input).c_str(), platform::errorText(event.error));
      break;
    case InputLeftOut::Why::ReplacedByLink:
      platform::report("%s: replaced by a symbolic link during the run; not followed, skipped",
                       platform::quotedName(event.input).c_str());
      break;
    case InputLeftOut::Why::DirectoryFailed: {
      platform::clearProgressLine();
      // puts adds the line feed itself. This message names no directory, so the diagnostic after
      // it does.
      std::puts(render::kDirectoryFailedMessage);
      // Only the root can be missing: the directory is the root's child.
      platform::report("%s: cannot create the directory: %s%s",
                       platform::quotedName(event.directory).c_str(),
                       platform::errorText(event.error),
                       event.error == ENOENT ? " (the -o root must exist)" : "");
      break;
    }
  }
}

void Reporter::entryDone(const EntryDone& event) {
  // The pointer is followed unchecked: whoever sends the event must set it, although its default
  // is null.
  const render::Picture& picture = *event.picture;
  switch (render::factsOf(picture.outcome).line) {
    case render::OutcomeLine::None:
      break;
    case render::OutcomeLine::LeftOut:
      reportLeftOut(picture, event.directory);
      break;
    case render::OutcomeLine::NotWritten:
      reportWriteFailed(picture.path, picture.error);
      break;
  }
  // Runs for every outcome, also one that prints nothing, and after any line about the entry. The
  // position counts from 0, so the last of 10 entries has position 9 and reports 10 of 10.
  platform::progressPictures(picture.position + 1, event.entryCount);
}

void Reporter::fileNotWritten(const FileNotWritten& event) {
  reportWriteFailed(event.path, event.error);
}

void Reporter::filesRemoved(const FilesRemoved& event) {
  const std::string directory = platform::quotedName(std::string(event.directory));
  std::string what;
  // Adds one count to the phrase, skipping zeros. With 1 picture and 3 pages it builds "1 picture
  // and 3 gallery pages"; with 0 and 1, just "1 gallery page".
  const auto add = [&what](std::uint64_t count, const char* one, const char* many) {
    if (count == 0) return;
    if (!what.empty()) what += " and ";
    what += std::to_string(count) + " " + (count == 1 ? one : many);
  };
  add(event.pictures, "picture", "pictures");
  add(event.pages, "gallery page", "gallery pages");
  if (!what.empty())
    platform::report("%s: removed %s of an earlier run", directory.c_str(), what.c_str());
  // Independent of the line above: a run may print both, either or neither. The cause told is that
  // of the first file that stayed, even when several did.
  if (event.kept != 0)
    platform::report("%s: %llu %s of an earlier run could not be removed: %s", directory.c_str(),
                     static_cast<unsigned long long>(event.kept),
                     event.kept == 1 ? "file" : "files", platform::errorText(event.error));
}

}  // namespace brimlet::app

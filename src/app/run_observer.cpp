#include "app/run_observer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/color_buffer.h"
#include "platform/diagnostics.h"
#include "platform/message_text.h"
#include "render/picture_names.h"

namespace brimlet::app {

namespace {

void reportTooLarge(const render::Picture& picture) {
  const auto number = static_cast<unsigned long long>(picture.position);
  const render::CanvasSize size = picture.size;
  if (size.width > render::kMaxPictureSide || size.height > render::kMaxPictureSide) {
    platform::report("%s: picture %llu left out: %d x %d pixels, more than %d pixels a side",
                     platform::quotedName(picture.path).c_str(), number,
                     static_cast<int>(size.width), static_cast<int>(size.height),
                     static_cast<int>(render::kMaxPictureSide));
  } else {
    platform::report(
        "%s: picture %llu left out: %d x %d pixels, more than %llu bytes as 24-bit "
        "pixels",
        platform::quotedName(picture.path).c_str(), number, static_cast<int>(size.width),
        static_cast<int>(size.height),
        static_cast<unsigned long long>(image::kMaxColorBufferBytes));
  }
}

void reportWriteFailed(const std::string& path, int error) {
  platform::clearProgressLine();
  std::printf("%s: %s\n", path.c_str(), render::kWriteFailedMessage);
  platform::report("%s: cannot write: %s", platform::quotedName(path).c_str(),
                   platform::errorText(error));
}

}  // namespace

void Reporter::fileStarted(const FileStarted& event) {
  ++filesStarted_;
  platform::progressBeginFile(platform::quotedName(event.input), event.number, event.count);
}

void Reporter::inputLeftOut(const InputLeftOut& event) {
  ++inputsLeftOut_;
  const std::string input(event.input);
  switch (event.why) {
    case InputLeftOut::Why::DirectoryPathTooLong:
      platform::report("%s: its output directory path would be longer than %zu bytes; skipped",
                       platform::quotedName(input).c_str(), render::kDirectoryPathRoom - 1);
      break;
    case InputLeftOut::Why::Unreadable:
      collection::reportSkippedInput(input.c_str(), event.skipped);
      break;
    case InputLeftOut::Why::FolderUnreadable:
      platform::report("%s: cannot read the folder: %s; skipped",
                       platform::quotedName(event.input).c_str(),
                       platform::errorText(event.error));
      break;
    case InputLeftOut::Why::DirectoryFailed: {
      platform::clearProgressLine();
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
  const render::Picture& picture = *event.picture;
  ++outcomes_[static_cast<std::size_t>(picture.outcome)];
  const auto number = static_cast<unsigned long long>(picture.position);
  switch (picture.outcome) {
    case render::Outcome::Written:
    case render::Outcome::Empty:
      break;
    case render::Outcome::TooLarge:
      reportTooLarge(picture);
      break;
    case render::Outcome::PathTooLong:
      platform::report(
          "%s: picture %llu left out: its path would be longer than %zu bytes",
          platform::quotedName(render::unlimitedPicturePath(event.directory, picture.position))
              .c_str(),
          number, render::kPicturePathRoom - 1);
      break;
    case render::Outcome::NoMemory:
      platform::report(
          "%s: picture %llu left out: not enough memory",
          platform::quotedName(render::unlimitedPicturePath(event.directory, picture.position))
              .c_str(),
          number);
      break;
    case render::Outcome::NotEncoded:
      platform::report("%s: picture %llu left out: libpng could not encode it",
                       platform::quotedName(picture.path).c_str(), number);
      break;
    case render::Outcome::WriteFailed:
      reportWriteFailed(picture.path, picture.error);
      break;
  }
  platform::progressPictures(picture.position + 1, event.entryCount);
}

void Reporter::fileNotWritten(const FileNotWritten& event) {
  reportWriteFailed(event.path, event.error);
}

void Reporter::collectionUpToDate(const CollectionUpToDate&) {
  ++upToDate_;
}

void Reporter::filesRemoved(const FilesRemoved& event) {
  const std::string directory = platform::quotedName(std::string(event.directory));
  std::string what;
  const auto add = [&what](std::uint64_t count, const char* one, const char* many) {
    if (count == 0) return;
    if (!what.empty()) what += " and ";
    what += std::to_string(count) + " " + (count == 1 ? one : many);
  };
  add(event.pictures, "picture", "pictures");
  add(event.pages, "gallery page", "gallery pages");
  if (!what.empty()) platform::report("%s: removed %s of an earlier run", directory.c_str(),
                                      what.c_str());
  if (event.kept != 0)
    platform::report("%s: %llu %s of an earlier run could not be removed: %s", directory.c_str(),
                     static_cast<unsigned long long>(event.kept),
                     event.kept == 1 ? "file" : "files", platform::errorText(event.error));
}

}  // namespace brimlet::app

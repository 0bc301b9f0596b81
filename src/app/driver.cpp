#include "app/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "app/pipeline.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/font.h"
#include "platform/processors.h"
#include "platform/tree_walk.h"
#include "render/export.h"
#include "render/glyph_metrics.h"

namespace brimlet::app {

namespace {

// True when path (a directory path ending in "/") names the very file input names.
bool namesTheInput(const std::string& path, const char* input) {
  struct stat directory {};
  struct stat file {};
  // Without its final "/", which a plain file never takes.
  const std::string named = path.substr(0, path.size() - 1);
  return ::stat(named.c_str(), &directory) == 0 && ::stat(input, &file) == 0 &&
         directory.st_dev == file.st_dev && directory.st_ino == file.st_ino;
}

std::optional<std::string> fitted(const char* format, const char* root, const std::string& folder,
                                  const std::string& name) {
  char room[kDirectoryPathRoom];
  int length = std::snprintf(room, sizeof room, format, root, folder.c_str(), name.c_str());
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof room) return std::nullopt;
  return std::string(room, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<std::string> outputDirectoryPath(const ConvertOptions& options, const char* input,
                                               const std::string& folder) {
  std::string name = platform::finalPathComponent(input);
  std::replace(name.begin(), name.end(), '.', '_');
  const char* root = options.outputDirGiven ? options.outputDir.c_str() : "./";
  const char* format = folder.empty() ? "%s/%s%s/" : "%s/%s/%s/";
  std::optional<std::string> path = fitted(format, root, folder, name);
  // A name without a dot, converted where it lies, would be the file's own name.
  if (path && namesTheInput(*path, input)) path = fitted(format, root, folder, name + "_");
  return path;
}

namespace {

// Why selectFont found no font: the size, when the same face gives a font at the default size.
void reportNoFont(const ConvertOptions& options) {
  if (options.fontSize != 0) {
    auto scratch = std::make_unique<render::GlyphMetrics>();
    if (render::selectFont(*scratch, options.fontFace.c_str(), 0)) {
      platform::report(
          "-fs %d: no font can be made at that size (at most %d pixels high); no picture is "
          "drawn",
          static_cast<int>(options.fontSize), static_cast<int>(platform::kMaxFontPixelSize));
      return;
    }
  }
  if (options.fontFace.empty()) {
    platform::report("no installed font covers Japanese; no picture is drawn (install fonts-mona)");
  } else {
    platform::report("-f %s: no font can be loaded; no picture is drawn", options.fontFace.c_str());
  }
}

// A face named with -f that no installed family answers to: the mapper drew another one.
void reportSubstitutedFace(const ConvertOptions& options, const render::GlyphMetrics& metrics) {
  platform::FontDescription asked;
  asked.setFaceName(options.fontFace);
  const std::string_view face(asked.faceName);
  if (face.empty() || render::isDefaultFaceName(face)) return;
  if (platform::FontCatalog().hasFamily(face)) return;
  platform::report("-f %s: no installed font family of that name; drawing in %s instead",
                   options.fontFace.c_str(), metrics.font->familyName().c_str());
}

}  // namespace

std::uint32_t threadCount(const ConvertOptions& options) {
  if (options.threadCount <= 0) return platform::usableProcessorCount();
  return std::min(static_cast<std::uint32_t>(options.threadCount), kMaxThreads);
}

namespace {

// One input of the run: a file named on the command line, or one found under a tree named with
// --recursive, or a folder of such a tree that could not be read.
struct Input {
  std::string path;
  std::string folder;  // where its directory goes below the root: "" or "archive/a"
  int walkError = 0;   // an unreadable folder of a tree: why
};

// The folder a tree named as top makes under the root: its final component ("archive" for
// "art/archive/"); none for "/", "." and "..", whose files go straight under the root.
std::string treeFolder(const std::string& top) {
  std::string trimmed = top;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  std::string name = platform::finalPathComponent(trimmed.c_str());
  if (name == "." || name == ".." || name == "/") return "";
  return name;
}

std::vector<Input> runInputs(const ConvertOptions& options) {
  std::vector<Input> inputs;
  for (const std::string& path : options.inputFiles) {
    if (!options.recursive || !platform::pathIsDirectory(path.c_str())) {
      inputs.push_back({path, "", 0});
      continue;
    }
    const std::string top = treeFolder(path);
    for (platform::TreeEntry& entry : platform::collectionsUnder(path)) {
      std::string folder = top;
      if (!entry.folder.empty()) folder += (folder.empty() ? "" : "/") + entry.folder;
      inputs.push_back({std::move(entry.path), std::move(folder), entry.error});
    }
  }
  return inputs;
}

// Makes the folders from the root down to folder ("archive", then "archive/a"), each under the
// rules of an output directory. Returns 0, or the error of the first that fails with its path
// (ending in "/") in `failed`.
int makeFolders(const char* root, const std::string& folder, std::string& failed) {
  for (std::size_t end = 0; end != std::string::npos;) {
    end = folder.find('/', end + 1);
    failed = std::string(root) + "/" + folder.substr(0, end) + "/";
    platform::PictureDirectory made;
    if (const int error = platform::openPictureDirectory(failed.c_str(), made); error != 0)
      return error;
  }
  return 0;
}

// The first input of the run that went to a directory, by the directory's path.
struct FirstInput {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;  // device and inode were found
};

FirstInput identify(const std::string& path) {
  FirstInput first{path};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    first.device = st.st_dev;
    first.inode = st.st_ino;
    first.known = true;
  }
  return first;
}

bool sameFile(const FirstInput& a, const FirstInput& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

}  // namespace

int runBatch(const ConvertOptions& options) {
  // Without a font every picture measures empty and none is written.
  render::GlyphMetrics& metrics = render::glyphMetrics();
  if (render::selectFont(metrics, options.fontFace.c_str(), options.fontSize)) {
    reportSubstitutedFace(options, metrics);
  } else {
    reportNoFont(options);
  }
  const char* root = options.outputDirGiven ? options.outputDir.c_str() : ".";
  {
    // What is said between files goes through the pipeline too, in its turn.
    Pipeline pictures(threadCount(options), memoryBudget());
    const std::vector<Input> inputs = runInputs(options);
    std::size_t files = 0;
    for (const Input& input : inputs)
      files += input.walkError == 0 ? 1 : 0;
    std::map<std::string, FirstInput> firstInputs;
    std::string madeFolder;  // the folder made for the input before, if any
    std::size_t number = 0;
    for (const Input& in : inputs) {
      const std::string path = in.path;
      if (in.walkError != 0) {
        pictures.inOrder([path, error = in.walkError] {
          platform::report("%s: cannot read the folder: %s; skipped", path.c_str(),
                           std::strerror(error));
        });
        continue;
      }
      ++number;
      std::optional<std::string> directory = outputDirectoryPath(options, path.c_str(), in.folder);
      if (!directory) {
        pictures.inOrder([path] {
          platform::report("%s: its output directory path would be longer than %zu bytes; skipped",
                           path.c_str(), kDirectoryPathRoom - 1);
        });
        continue;
      }
      if (!in.folder.empty() && in.folder != madeFolder) {
        std::string failed;
        if (const int error = makeFolders(root, in.folder, failed); error != 0) {
          pictures.inOrder([failed, error] {
            render::reportDirectoryFailed(failed.c_str(), error);
          });
          madeFolder.clear();
          continue;
        }
        madeFolder = in.folder;
      }
      FirstInput self = identify(path);
      auto [first, isFirst] = firstInputs.try_emplace(*directory, self);
      if (!isFirst && !sameFile(first->second, self)) {
        pictures.inOrder([path, directory = *directory, earlier = first->second.path] {
          platform::report(
              "%s: shares the output directory %s with %s; its pictures replace those of the "
              "same number",
              path.c_str(), directory.c_str(), earlier.c_str());
        });
      }
      pictures.inOrder([path, number, files] {
        platform::progressBeginFile(path, number, files);
      });
      pictures.convertFile(metrics, path.c_str(), directory->c_str());
    }
    pictures.finish();
  }
  platform::progressEnd();
  metrics.font.reset();
  return 0;
}

}  // namespace brimlet::app

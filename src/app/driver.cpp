#include "app/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "app/archive_index.h"
#include "app/archive_keeper.h"
#include "app/gallery_writer.h"
#include "app/pipeline.h"
#include "app/run_observer.h"
#include "platform/content_hash.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/font.h"
#include "platform/message_text.h"
#include "platform/processors.h"
#include "platform/tree_walk.h"
#include "render/glyph_metrics.h"
#include "render/picture_names.h"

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

}  // namespace

std::string_view rootOf(const ConvertOptions& options) {
  return options.outputDirGiven ? std::string_view(options.outputDir)
                                : render::kCurrentDirectoryRoot;
}

std::optional<std::string> outputDirectoryPath(const ConvertOptions& options, const char* input,
                                               const std::string& folder,
                                               render::PathLimit* passed) {
  const std::string_view root = rootOf(options);
  std::optional<std::string> path = render::outputDirectoryPath(root, input, folder, {}, passed);
  if (path && namesTheInput(*path, input))
    path = render::outputDirectoryPath(root, input, folder, render::kTakenNameSuffix, passed);
  return path;
}

namespace {

// Why selectFont found no font: the size, when the same face gives a font at the default size.
void reportNoFont(const ConvertOptions& options, const platform::FontCatalog& catalog) {
  if (options.fontSize != 0) {
    auto scratch = std::make_unique<render::GlyphMetrics>();
    if (render::selectFont(*scratch, catalog, options.fontFace.c_str(), 0)) {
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
    platform::report("-f %s: no font can be loaded; no picture is drawn",
                     platform::quotedName(options.fontFace).c_str());
  }
}

// A drawing font other than the one asked for, said once: a face named with -f that no
// installed family answers to, or a face asked for that cannot be made at the size or whose
// file is broken (which the search has named already).
void reportOtherFont(const ConvertOptions& options, const render::GlyphMetrics& metrics,
                     const platform::FontCatalog& catalog, const render::FontSearch& search) {
  const std::string drawn = platform::quotedName(metrics.font->familyName());
  platform::FontDescription asked;
  asked.setFaceName(options.fontFace);
  const std::string_view face(asked.faceName);
  if (!face.empty() && !render::isDefaultFaceName(face) && !catalog.hasFamily(face)) {
    platform::report("-f %s: no installed font family of that name; drawing in %s instead",
                     platform::quotedName(options.fontFace).c_str(), drawn.c_str());
    return;
  }
  if (search.firstDrawn || search.firstFace.empty()) return;
  const std::string first = platform::quotedName(search.firstFace);
  if (search.firstProblem.fault == platform::FontFileFault::NoSize) {
    const std::int64_t height = platform::heightOrDefault(options.fontSize);
    platform::report("%s cannot be made at %lld pixels; drawing in %s", first.c_str(),
                     static_cast<long long>(height < 0 ? -height : height), drawn.c_str());
  } else {
    platform::report("%s cannot be loaded; drawing in %s", first.c_str(), drawn.c_str());
  }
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
  std::string folder;   // where its directory goes below the root: "" or "archive/a"
  int walkError = 0;    // an unreadable folder of a tree: why
  std::string shownAs;  // "-" for standard input
  // A file of a tree: the walk's open folder that holds it, valid while the input is handed on,
  // and its name there.
  int folderDescriptor = -1;
  std::string nameInFolder;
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

// Hands every file and unreadable folder of the tree at `path` to `take`, in the walk's order,
// each file while the walk holds its folder open. A walk that runs out of memory ends with the
// tree's top as an unreadable folder.
template <class Take>
void walkTree(const std::string& path, const Take& take) {
  const std::string top = treeFolder(path);
  platform::TreeWalk walk(path);
  platform::TreeEntry entry;
  while (true) {
    Input input;
    try {
      if (!walk.next(entry)) return;
      input.folder = top;
      if (!entry.folder.empty()) input.folder += (input.folder.empty() ? "" : "/") + entry.folder;
      input.path = std::move(entry.path);
      input.walkError = entry.error;
      input.folderDescriptor = entry.folderDescriptor;
      input.nameInFolder = std::move(entry.name);
    } catch (const std::bad_alloc&) {
      take(Input{path, "", ENOMEM, "", -1, ""});
      return;
    }
    take(input);
  }
}

// Hands every input of the run to `take`, in order: each file named, and the files under each
// directory named with --recursive, found as the walk comes to them.
template <class Take>
void forEachInput(const ConvertOptions& options, const Take& take) {
  for (std::size_t k = 0; k < options.inputFiles.size(); ++k) {
    const std::string& path = options.inputFiles[k];
    if (options.standardInputAt == k) {
      take(Input{path, "", 0, "-", -1, ""});
    } else if (!options.recursive || !platform::pathIsDirectory(path.c_str())) {
      take(Input{path, "", 0, "", -1, ""});
    } else {
      walkTree(path, take);
    }
  }
}

// The input files of the run, for the progress line's count: the trees are walked once more
// only when that line may be shown.
std::size_t inputFileCount(const ConvertOptions& options) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < options.inputFiles.size(); ++k) {
    const std::string& path = options.inputFiles[k];
    if (options.standardInputAt == k || !options.recursive ||
        !platform::pathIsDirectory(path.c_str())) {
      ++count;
    } else if (platform::progressMayShow()) {
      platform::TreeWalk walk(path);
      platform::TreeEntry entry;
      while (walk.next(entry))
        count += entry.error == 0 ? 1 : 0;
    }
  }
  return count;
}

// Makes the folders from the root down to folder ("archive", then "archive/a"), each under the
// rules of an output directory. Returns 0, or the error of the first that fails with its path
// (ending in "/") in `failed`.
int makeFolders(std::string_view root, const std::string& folder, std::string& failed) {
  for (std::size_t end = 0; end != std::string::npos;) {
    end = folder.find('/', end + 1);
    failed = std::string(root) + "/" + folder.substr(0, end) + "/";
    platform::PictureDirectory made;
    if (const int error = platform::openPictureDirectory(failed.c_str(), made); error != 0)
      return error;
  }
  return 0;
}

// An input file as the file system knows it, to tell two names of one file from two files.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;

  explicit FileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    device = st.st_dev;
    inode = st.st_ino;
    known = true;
  }
  bool operator==(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};

// The run's observer: a Reporter, which prints the run's lines, that also counts what the
// summary and the exit status count, and says the one line about an input whose directory an
// earlier, other file of the run went to.
class RunTally : public Reporter {
 public:
  void fileStarted(const FileStarted& event) override {
    const std::string directory(event.directory);
    const std::string input(event.input);
    FileIdentity self(input);
    auto [first, isFirst] = firstInputs_.try_emplace(directory, First{input, self});
    if (!isFirst && !(first->second.identity == self)) {
      platform::report(
          "%s: shares the output directory %s with %s; its pictures replace those of the same "
          "number",
          platform::quotedName(input).c_str(), platform::quotedName(directory).c_str(),
          platform::quotedName(first->second.input).c_str());
    }
    ++started_;
    lastStartedDirectory_ = directory;
    Reporter::fileStarted(event);
  }

  void inputLeftOut(const InputLeftOut& event) override {
    Reporter::inputLeftOut(event);
    ++counts_.inputsLeftOut;
    using Why = InputLeftOut::Why;
    // A file that was started and is then left out was not converted. (A folder on the way to a
    // file's directory fails before the file starts, and is never a file's directory itself.)
    if (event.why == Why::Unreadable ||
        ((event.why == Why::DirectoryFailed || event.why == Why::ReplacedByLink) &&
         event.directory == lastStartedDirectory_))
      ++leftAfterStart_;
    // An input with no picture in it is no failure; it keeps its line.
    if (event.why != Why::Unreadable || collection::factsOf(event.skipped.why).fails)
      failed_ = true;
  }

  void entryDone(const EntryDone& event) override {
    Reporter::entryDone(event);
    const render::Outcome outcome = event.picture->outcome;
    if (outcome == render::Outcome::Written) ++counts_.picturesWritten;
    if (render::factsOf(outcome).fails) {
      ++counts_.picturesLeftOut;
      failed_ = true;
    }
  }

  void collectionUpToDate(const CollectionUpToDate&) override { ++upToDate_; }

  void filesRemoved(const FilesRemoved& event) override {
    Reporter::filesRemoved(event);
    if (event.kept != 0) failed_ = true;
  }

  // A gallery's page or manifest that could not be written: a file lost, as a picture is.
  void fileNotWritten(const FileNotWritten& event) override {
    Reporter::fileNotWritten(event);
    failed_ = true;
  }

  // What became of an input or a picture may have gone unsaid: the run cannot say it went well.
  void eventLost() override {
    platform::report("not enough memory to tell what became of an input or a picture");
    failed_ = true;
  }

  // The arguments that were no input, and whether any of them makes the run a failure.
  void countArguments(const ConvertOptions& options) {
    for (const ArgumentNote& note : options.notes) {
      const ArgumentProblemFacts& facts = factsOf(note.problem);
      if (facts.leftOut) ++counts_.inputsLeftOut;
      if (facts.fails) failed_ = true;
    }
  }

  void fontMissing() { failed_ = true; }
  void rootRefused() { failed_ = true; }

  platform::RunCounts counts() const {
    platform::RunCounts counts = counts_;
    counts.files = started_ - leftAfterStart_ - upToDate_;
    counts.upToDate = upToDate_;
    return counts;
  }
  bool failed() const { return failed_; }

 private:
  struct First {
    std::string input;
    FileIdentity identity;
  };

  std::map<std::string, First> firstInputs_;
  platform::RunCounts counts_;
  std::uint64_t started_ = 0;
  std::uint64_t leftAfterStart_ = 0;
  std::uint64_t upToDate_ = 0;
  std::string lastStartedDirectory_;
  bool failed_ = false;
};

// How the run draws, as its stamps say it (app/stamp.h): one line for each setting that changes
// a picture, its name or its page, each ending in a line feed. The font by its family, its file
// and the hash of the file's bytes, so that a font file replaced by another version counts.
std::string drawingLines(const ConvertOptions& options, const render::GlyphMetrics& metrics) {
  std::string lines = "version " BRIMLET_VERSION "\n";
  if (metrics.font) {
    const platform::FileContent& file = metrics.font->fileContent();
    lines += "font " + metrics.font->familyName() + ", face " +
             std::to_string(metrics.font->faceIndex()) + " of " + metrics.font->filePath() + ", " +
             std::to_string(file.byteCount) + " bytes, xxh3-128 " +
             platform::hexText(platform::contentHash(file.bytes(), file.byteCount)) + "\n";
  } else {
    lines += "font none\n";
  }
  lines += "size " + std::to_string(options.fontSize) + "\n";
  const image::OutputForm& form = options.output;
  char colours[64];
  std::snprintf(colours, sizeof colours, "ink #%02x%02x%02x paper #%02x%02x%02x", form.ink.red,
                form.ink.green, form.ink.blue, form.paper.red, form.paper.green, form.paper.blue);
  lines += std::string("form ") + (form.mono ? "mono" : "truecolour") + ", " + colours + ", " +
           (form.transparent ? "transparent" : "opaque") + ", scale " + std::to_string(form.scale) +
           ", margin " + std::to_string(form.margin) + (form.smallest ? ", smallest" : "") + "\n";
  lines += options.nameFiles ? "names numbers and entries\n" : "names numbers\n";
  lines += std::string("encoding ") +
           (options.encoding ? collection::textEncodingRow(*options.encoding).word
                             : "as the bytes tell") +
           "\n";
  return lines;
}

// The stamp's line for the gallery of the input whose directory that is.
std::string galleryLine(const ConvertOptions& options, std::string_view root,
                        const std::string& directory, bool archive) {
  if (!options.gallery) return "gallery none\n";
  return "gallery " + render::directoryBelowRoot(root, directory) +
         (archive ? ", linked to the root\n" : "\n");
}

// True, having said so, when a file at the root that the archive's gallery would replace was
// not written by the program.
bool refuseForeignRoot(const std::string& root) {
  const std::optional<std::string> foreign = foreignRootFile(root);
  if (!foreign) return false;
  platform::report(
      "%s: not written by brimlet; the root's page and manifest are not written, and no page "
      "links to them",
      platform::quotedName(render::outputFilePath(root, *foreign)).c_str());
  return true;
}

// The archive's gallery at the root, after the last collection, unless a file of another's
// has come in the way meanwhile; a file that cannot be written is told as a picture's is.
void writeArchive(RunTally& tally, const std::string& root,
                  const std::map<std::string, std::string>& sources, bool pruning) {
  if (refuseForeignRoot(root)) {
    tally.rootRefused();
    return;
  }
  ArchiveWritten written;
  try {
    written = writeArchiveIndex(root, sources, pruning);
  } catch (const std::bad_alloc&) {
    written.failures = {{render::galleryPageName(0), ENOMEM}};
  }
  for (const render::GalleryFileFailure& failure : written.failures)
    tally.fileNotWritten({render::outputFilePath(root, failure.name), failure.error});
  if (written.pagesRemoved != 0) {
    const std::string directory = root.ends_with('/') ? root : root + "/";
    tally.filesRemoved({directory, 0, written.pagesRemoved, 0, 0});
  }
}

}  // namespace

namespace {

// Chooses the run's font and says when it is another than the one asked for, or why there is
// none. fontconfig's configuration is loaded once: the search, what is said about it and the
// fallback fonts of the whole run share it.
void chooseRunFont(const ConvertOptions& options, render::GlyphMetrics& metrics, RunTally& tally) {
  const platform::FontCatalog catalog;
  render::FontSearch search;
  bool selected = false;
  bool noMemory = false;
  try {
    selected =
        render::selectFont(metrics, catalog, options.fontFace.c_str(), options.fontSize, &search);
  } catch (const std::bad_alloc&) {
    metrics.font.reset();  // the font's file did not fit: the run goes on without a font
    noMemory = true;
  }
  if (selected) {
    reportOtherFont(options, metrics, catalog, search);
  } else {
    if (noMemory) {
      platform::report("not enough memory to load a font; no picture is drawn");
    } else {
      reportNoFont(options, catalog);
    }
    tally.fontMissing();  // without a font every picture measures empty and none is written
  }
}

// Another user's link on the way to the root is not followed: every input's directory fails.
void reportRefusedRoot(const ConvertOptions& options) {
  if (options.outputDirGiven && platform::pathHasRefusedLink(options.outputDir.c_str()))
    platform::report(
        "-o %s: another user's symbolic link in a shared directory is on its way; not followed, "
        "no picture is written",
        platform::quotedName(options.outputDir).c_str());
}

// Hands the run's inputs to the pipeline one by one, in order: each with its number and its
// output directory (the folders on its way made first), or left out with why it has none.
class InputFeed {
 public:
  // drawing: the stamps' lines of how the run draws, with --update; archive: the galleries
  // link to the root's.
  InputFeed(const ConvertOptions& options, Pipeline& pictures, std::string drawing, bool archive)
      : options_(options),
        pictures_(pictures),
        root_(rootOf(options)),
        drawing_(std::move(drawing)),
        archive_(archive),
        count_(inputFileCount(options)) {}

  void take(const Input& input) {
    if (input.walkError != 0) {
      pictures_.leaveOut(input.path,
                         input.walkError == ELOOP ? InputLeftOut::Why::ReplacedByLink
                                                  : InputLeftOut::Why::FolderUnreadable,
                         {}, input.walkError);
      return;
    }
    ++number_;
    const std::string& name = input.shownAs.empty() ? input.path : input.shownAs;
    render::PathLimit passed = render::PathLimit::None;
    std::optional<std::string> directory =
        outputDirectoryPath(options_, input.path.c_str(), input.folder, &passed);
    if (!directory) {
      pictures_.leaveOut(name, passed == render::PathLimit::Name
                                   ? InputLeftOut::Why::DirectoryNameTooLong
                                   : InputLeftOut::Why::DirectoryPathTooLong);
      return;
    }
    if (!madeFoldersOf(input, name)) return;
    std::string stamp;
    if (options_.update) stamp = drawing_ + galleryLine(options_, root_, *directory, archive_);
    pictures_.convertFile({input.path, number_, std::max(count_, number_), std::move(*directory),
                           input.shownAs, input.folderDescriptor, input.nameInFolder,
                           std::move(stamp)});
  }

 private:
  // The folders below the root on the input's way, made once for a run of inputs in the same
  // folder; false, with the input left out, when one cannot be made.
  bool madeFoldersOf(const Input& input, const std::string& name) {
    if (input.folder.empty() || input.folder == madeFolder_) return true;
    std::string failed;
    if (const int error = makeFolders(root_, input.folder, failed); error != 0) {
      pictures_.leaveOut(name, InputLeftOut::Why::DirectoryFailed, failed, error);
      madeFolder_.clear();
      return false;
    }
    madeFolder_ = input.folder;
    return true;
  }

  const ConvertOptions& options_;
  Pipeline& pictures_;
  const std::string_view root_;
  const std::string drawing_;
  const bool archive_;
  const std::size_t count_;
  std::size_t number_ = 0;
  std::string madeFolder_;  // the folder made for the input before, if any
};

// The pipeline's settings that the options make.
void configurePipeline(Pipeline& pictures, const ConvertOptions& options) {
  if (options.gallery) pictures.keepEntryWords();
  if (options.encoding) pictures.readAs(*options.encoding);
  if (options.nameFiles) pictures.namePictures(render::PictureNaming::EntryNames);
  if (options.prune) pictures.stampsMustBePruned();
}

// Converts every input of the run through the pipeline and returns the sources of the
// collection directories (ArchiveKeeper::sources). What the run says comes from the pipeline,
// in input order; with --gallery through the gallery's writer, then the keeper of the
// directories, which pass it on to the run's tally.
std::map<std::string, std::string> convertInputs(const ConvertOptions& options,
                                                 const render::GlyphMetrics& metrics,
                                                 RunTally& tally, bool archive) {
  const std::string root(rootOf(options));
  platform::shareOneAllocatorArenaUnderLimit();
  ArchiveKeeper keeper(tally, {options.prune, options.gallery, root});
  std::optional<GalleryWriter> gallery;
  if (options.gallery)
    gallery.emplace(keeper,
                    GallerySetting{metrics.font ? metrics.font->familyName() : std::string(),
                                   options.fontSize, options.output.scale, root, archive});
  RunObserver& observer = gallery ? static_cast<RunObserver&>(*gallery) : keeper;
  Pipeline pictures(metrics, options.output, observer, threadCount(options), memoryBudget());
  configurePipeline(pictures, options);
  InputFeed feed(options, pictures, options.update ? drawingLines(options, metrics) : std::string(),
                 archive);
  forEachInput(options, [&feed](const Input& input) { feed.take(input); });
  pictures.finish();
  return keeper.sources();
}

}  // namespace

int runBatch(const ConvertOptions& options) {
  RunTally tally;
  tally.countArguments(options);
  render::GlyphMetrics& metrics = render::glyphMetrics();
  chooseRunFont(options, metrics, tally);
  reportRefusedRoot(options);
  const std::string root(rootOf(options));
  // The archive's gallery at the root, when the run names a root; not over files of others.
  bool archive = options.gallery && (options.outputDirGiven || options.recursive);
  if (archive && refuseForeignRoot(root)) {
    tally.rootRefused();
    archive = false;
  }
  const std::map<std::string, std::string> sources =
      convertInputs(options, metrics, tally, archive);
  if (archive) writeArchive(tally, root, sources, options.prune);
  platform::progressEnd();
  platform::reportSummary(tally.counts());
  metrics.font.reset();
  if (namesNoInput(options)) return 2;
  return tally.failed() ? 1 : 0;
}

}  // namespace brimlet::app

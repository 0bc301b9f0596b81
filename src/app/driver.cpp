#include "app/driver.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/gallery_writer.h"
#include "app/pipeline.h"
#include "app/run_observer.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/font.h"
#include "platform/message_text.h"
#include "platform/processors.h"
#include "render/glyph_metrics.h"

namespace brimlet::app {

std::optional<std::string> outputDirectoryPath(const ConvertOptions& options, const char* input) {
  const std::string_view root =
      options.outputDirGiven ? std::string_view(options.outputDir) : render::kCurrentDirectoryRoot;
  return render::outputDirectoryPath(root, input);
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

// A face named with -f that no installed family answers to: the mapper drew another one.
void reportSubstitutedFace(const ConvertOptions& options, const render::GlyphMetrics& metrics,
                           const platform::FontCatalog& catalog) {
  platform::FontDescription asked;
  asked.setFaceName(options.fontFace);
  const std::string_view face(asked.faceName);
  if (face.empty() || render::isDefaultFaceName(face)) return;
  if (catalog.hasFamily(face)) return;
  platform::report("-f %s: no installed font family of that name; drawing in %s instead",
                   platform::quotedName(options.fontFace).c_str(),
                   platform::quotedName(metrics.font->familyName()).c_str());
}

}  // namespace

std::uint32_t threadCount(const ConvertOptions& options) {
  if (options.threadCount <= 0) return platform::usableProcessorCount();
  return std::min(static_cast<std::uint32_t>(options.threadCount), kMaxThreads);
}

int runBatch(const ConvertOptions& options) {
  // Without a font every picture measures empty and none is written.
  render::GlyphMetrics& metrics = render::glyphMetrics();
  {
    // fontconfig's configuration is loaded once: the search, what is said about it and the
    // fallback fonts of the whole run share it.
    const platform::FontCatalog catalog;
    if (render::selectFont(metrics, catalog, options.fontFace.c_str(), options.fontSize)) {
      reportSubstitutedFace(options, metrics, catalog);
    } else {
      reportNoFont(options, catalog);
    }
  }
  // Another user's link on the way to the root is not followed: every input's directory fails.
  if (options.outputDirGiven && platform::pathHasRefusedLink(options.outputDir.c_str()))
    platform::report(
        "-o %s: another user's symbolic link in a shared directory is on its way; not followed, "
        "no picture is written",
        platform::quotedName(options.outputDir).c_str());
  {
    // What the run says comes from the pipeline, in input order; with --gallery through the
    // gallery's writer, which passes it on.
    Reporter reporter;
    platform::shareOneAllocatorArenaUnderLimit();
    std::optional<GalleryWriter> gallery;
    if (options.gallery)
      gallery.emplace(reporter, metrics.font ? metrics.font->familyName() : std::string(),
                      options.fontSize, options.output.scale);
    RunObserver& observer = gallery ? static_cast<RunObserver&>(*gallery) : reporter;
    Pipeline pictures(metrics, options.output, observer, threadCount(options), memoryBudget());
    if (options.gallery) pictures.keepEntryWords();
    const std::size_t count = options.inputFiles.size();
    for (std::size_t k = 0; k < count; ++k) {
      const std::string& input = options.inputFiles[k];
      std::optional<std::string> directory = outputDirectoryPath(options, input.c_str());
      if (!directory) {
        pictures.leaveOut(input, InputLeftOut::Why::DirectoryPathTooLong);
        continue;
      }
      pictures.convertFile({input, k + 1, count, std::move(*directory)});
    }
    pictures.finish();
  }
  platform::progressEnd();
  metrics.font.reset();
  return 0;
}

}  // namespace brimlet::app

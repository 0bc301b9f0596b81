/*
 * Opens Mona by path into freshly allocated metrics; a failed open records a non-fatal test
 * failure and still returns a non-null object.
 */
#include "support/mona_metrics.h"

#include <gtest/gtest.h>

#include "support/reference_font.h"

namespace brimlet::test {

std::unique_ptr<render::GlyphMetrics> monaMetrics(std::int32_t height) {
  auto metrics = std::make_unique<render::GlyphMetrics>();
  if (!render::adoptFont(*metrics, platform::openFontFile(kMonaPath, 0, height)))
    ADD_FAILURE() << "cannot open " << kMonaPath;
  return metrics;
}

}  // namespace brimlet::test

// The run's metrics for tests that draw: Mona opened by path, so that no test depends on what
// fontconfig chooses. The caller owns the returned metrics and the font in them.
#pragma once

#include <cstdint>
#include <memory>

#include "render/glyph_metrics.h"

namespace brimlet::test {

// Metrics of Mona at the given height, filled as selectFont fills them. Fails the current test
// when the font cannot be opened (the result then has no font).
std::unique_ptr<render::GlyphMetrics> monaMetrics(std::int32_t height = -16);

}  // namespace brimlet::test

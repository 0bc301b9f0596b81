// Entries made from test text for the layout tests: an ArtEntry over an ExactText (which the
// caller keeps alive), and a text measured as one entry.
#pragma once

#include <string_view>

#include "collection/collection.h"
#include "render/layout.h"
#include "support/notation.h"

namespace brimlet::render {

inline collection::ArtEntry entryOf(test::ExactText& text) {
  return {nullptr, text.data(), 0, text.count()};
}

inline CanvasSize measure(const GlyphMetrics& metrics, std::u16string_view text) {
  test::ExactText exact(text);
  GlyphCache glyphs(metrics);
  return measureEntry(glyphs, entryOf(exact));
}

}  // namespace brimlet::render

// decodeCharRef on arbitrary units and remaining counts. The input's first byte picks the
// metrics (a font or none), the next two a remaining count, the rest are the units. A text cut
// to the remaining count sits in a block of exactly that size, so any read at or beyond the
// count is caught; the same call on the longer text must give the same result, and stepping
// through the text position by position must always move forward within it.
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "platform/utf16.h"
#include "render/char_refs.h"

using namespace brimlet;

namespace {

void checkResult(const render::DecodedChar& c, const char16_t* text, std::size_t remaining) {
  if (remaining == 0) {
    BRIMLET_FUZZ_CHECK(c.unitCount == 0);
    BRIMLET_FUZZ_CHECK(c.consumed == 1);
    return;
  }
  BRIMLET_FUZZ_CHECK(c.consumed >= 1);
  BRIMLET_FUZZ_CHECK(c.consumed <= remaining);
  BRIMLET_FUZZ_CHECK(c.unitCount == 1 || c.unitCount == 2);
  BRIMLET_FUZZ_CHECK(c.width >= 0);
  // One unit of text is always the plain character; a surrogate pair written in the text is the
  // one character it forms; a reference covers at least three units ("&#;").
  if (c.consumed == 1) {
    BRIMLET_FUZZ_CHECK(c.unitCount == 1);
    BRIMLET_FUZZ_CHECK(c.units[0] == text[0]);
  } else if (platform::isHighSurrogate(text[0])) {
    BRIMLET_FUZZ_CHECK(c.consumed == 2);
    BRIMLET_FUZZ_CHECK(platform::isLowSurrogate(text[1]));
    BRIMLET_FUZZ_CHECK(c.unitCount == 2 && c.units[0] == text[0] && c.units[1] == text[1]);
  } else {
    BRIMLET_FUZZ_CHECK(text[0] == u'&');
    BRIMLET_FUZZ_CHECK(c.consumed >= 3);
    BRIMLET_FUZZ_CHECK(text[c.consumed - 1] == u';');
  }
}

bool same(const render::DecodedChar& a, const render::DecodedChar& b) {
  return a.unitCount == b.unitCount && a.units[0] == b.units[0] && a.units[1] == b.units[1] &&
         a.consumed == b.consumed && a.width == b.width;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  render::GlyphCache& glyphs = fuzz::fuzzGlyphs(data[0]);
  const std::size_t wanted = data[1] | (data[2] << 8);
  fuzz::Units all(data + 3, size - 3);
  const std::size_t remaining = wanted % (all.count + 1);

  // The first `remaining` units alone, in a block that ends right after them.
  std::unique_ptr<char16_t[]> cut(new char16_t[remaining]);
  std::copy(all.block.get(), all.block.get() + remaining, cut.get());

  const render::DecodedChar first = render::decodeCharRef(glyphs, cut.get(), remaining);
  checkResult(first, cut.get(), remaining);
  BRIMLET_FUZZ_CHECK(same(first, render::decodeCharRef(glyphs, all.block.get(), remaining)));

  for (std::size_t position = 0; position < remaining;) {
    const render::DecodedChar c =
        render::decodeCharRef(glyphs, cut.get() + position, remaining - position);
    checkResult(c, cut.get() + position, remaining - position);
    position += c.consumed;
  }
  return 0;
}

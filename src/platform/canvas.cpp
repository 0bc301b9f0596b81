#include "platform/canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/saturate.h"
#include "platform/utf16.h"

namespace brimlet::platform {
namespace {

// A zeroed block of `count` bytes, or null when the count is beyond what can be addressed or
// the memory is not there.
PixelBytes zeroedBytes(std::uint64_t count) {
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
    return nullptr;
  return PixelBytes(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(count), 1)));
}

// The 24 bytes of blue-green-red pixels that each byte of canvas bits stands for: bit 7 is the
// leftmost pixel, a set bit ink (0, 0, 0), a clear one background (255, 255, 255).
struct BgrPatterns {
  std::uint8_t bytes[256][24];
};

constexpr BgrPatterns makeBgrPatterns() {
  BgrPatterns patterns{};
  for (unsigned bits = 0; bits < 256; ++bits)
    for (unsigned pixel = 0; pixel < 8; ++pixel)
      for (unsigned channel = 0; channel < 3; ++channel)
        patterns.bytes[bits][3 * pixel + channel] = (bits >> (7 - pixel)) & 1 ? 0 : 255;
  return patterns;
}

constexpr BgrPatterns kBgrPatterns = makeBgrPatterns();

}  // namespace

void CallocDeleter::operator()(std::uint8_t* bytes) const noexcept {
  std::free(bytes);
}

std::optional<Canvas> Canvas::create(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) + 7) / 8;
  PixelBytes bits = zeroedBytes(stride * static_cast<std::uint64_t>(height));
  if (!bits) return std::nullopt;
  return Canvas(width, height, static_cast<std::size_t>(stride), std::move(bits));
}

Canvas::Canvas(Canvas&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      stride_(std::exchange(other.stride_, 0)),
      bits_(std::move(other.bits_)),
      font_(std::exchange(other.font_, nullptr)),
      mode_(other.mode_),
      clip_(std::exchange(other.clip_, Clip{})) {}

Canvas& Canvas::operator=(Canvas&& other) noexcept {
  if (this != &other) {
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    stride_ = std::exchange(other.stride_, 0);
    bits_ = std::move(other.bits_);
    font_ = std::exchange(other.font_, nullptr);
    mode_ = other.mode_;
    clip_ = std::exchange(other.clip_, Clip{});
  }
  return *this;
}

bool Canvas::isInk(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  return (row(y)[x / 8] >> (7 - x % 8)) & 1;
}

void Canvas::writeBgr(std::uint8_t* firstRow, std::ptrdiff_t rowStep, std::int32_t columns,
                      std::int32_t rows) const {
  columns = std::min(columns, width_);
  rows = std::min(rows, height_);
  if (columns <= 0 || rows <= 0) return;
  const std::size_t wholeBytes = static_cast<std::size_t>(columns) / 8;
  const std::size_t restPixels = static_cast<std::size_t>(columns) % 8;
  for (std::int32_t y = 0; y < rows; ++y) {
    std::uint8_t* out = firstRow + y * rowStep;
    const std::uint8_t* in = row(y);
    for (std::size_t k = 0; k < wholeBytes; ++k)
      std::memcpy(out + 24 * k, kBgrPatterns.bytes[in[k]], 24);
    if (restPixels != 0)
      std::memcpy(out + 24 * wholeBytes, kBgrPatterns.bytes[in[wholeBytes]], 3 * restPixels);
  }
}

Font* Canvas::selectFont(Font* font) {
  return std::exchange(font_, font);
}

BackgroundMode Canvas::setBackgroundMode(BackgroundMode mode) {
  return std::exchange(mode_, mode);
}

void Canvas::clipText(std::int32_t left, std::int32_t top, std::int32_t right,
                      std::int32_t bottom) {
  clip_.left = std::clamp(left, 0, width_);
  clip_.top = std::clamp(top, 0, height_);
  clip_.right = std::clamp(right, clip_.left, width_);
  clip_.bottom = std::clamp(bottom, clip_.top, height_);
}

void Canvas::fill(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  const std::int32_t x0 = std::max(left, 0);
  const std::int32_t x1 = std::min(right, width_);
  const std::int32_t y0 = std::max(top, 0);
  const std::int32_t y1 = std::min(bottom, height_);
  if (x0 >= x1 || y0 >= y1) return;

  const std::size_t first = static_cast<std::size_t>(x0) / 8;
  const std::size_t last = static_cast<std::size_t>(x1 - 1) / 8;
  // The bits of the first and last byte that lie inside the rectangle.
  const auto firstMask = static_cast<std::uint8_t>(0xFF >> (x0 % 8));
  const auto lastMask = static_cast<std::uint8_t>(0xFF << (7 - (x1 - 1) % 8));
  for (std::int32_t y = y0; y < y1; ++y) {
    std::uint8_t* bits = bits_.get() + static_cast<std::size_t>(y) * stride_;
    if (first == last) {
      bits[first] &= static_cast<std::uint8_t>(~(firstMask & lastMask));
    } else {
      bits[first] &= static_cast<std::uint8_t>(~firstMask);
      std::memset(bits + first + 1, 0, last - first - 1);
      bits[last] &= static_cast<std::uint8_t>(~lastMask);
    }
  }
}

void Canvas::blit(const Font::GlyphBitmap& glyph, std::int64_t left, std::int64_t top) {
  // The glyph's rows and columns that land in the text's rectangle, which lies in the canvas.
  const std::int64_t r0 = std::max<std::int64_t>(0, clip_.top - top);
  const std::int64_t r1 = std::min<std::int64_t>(glyph.rows, clip_.bottom - top);
  const std::int64_t c0 = std::max<std::int64_t>(0, clip_.left - left);
  const std::int64_t c1 = std::min<std::int64_t>(glyph.width, clip_.right - left);
  if (r0 >= r1 || c0 >= c1) return;

  const std::int64_t k0 = c0 / 8;
  const std::int64_t k1 = (c1 - 1) / 8;
  const auto stride = static_cast<std::int64_t>(stride_);
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint8_t* source = glyph.bits + r * static_cast<std::int64_t>(glyph.pitch);
    std::uint8_t* target = bits_.get() + (top + r) * stride;
    for (std::int64_t k = k0; k <= k1; ++k) {
      unsigned bits = source[k];
      if (bits == 0) continue;
      // Drop the columns outside [c0, c1); the byte's leading bit is column 8k.
      const std::int64_t column = 8 * k;
      if (column < c0) bits &= 0xFFu >> (c0 - column);
      if (column + 8 > c1) bits &= 0xFFu << (column + 8 - c1);
      bits &= 0xFF;
      if (bits == 0) continue;
      // The byte's leading bit lands at canvas x = at, which is at least -7 here: the bits
      // that remain all land at x >= clip_.left >= 0. Spread over the byte at `at` and the one
      // after it.
      const std::int64_t at = left + column;
      const std::int64_t index = at >= 0 ? at / 8 : -1;
      const unsigned shift = static_cast<unsigned>(at - 8 * index);
      const unsigned spread = bits << (8 - shift);  // high byte to `index`, low byte to the next
      if (index >= 0) target[index] |= static_cast<std::uint8_t>(spread >> 8);
      if ((spread & 0xFF) != 0 && index + 1 < stride)
        target[index + 1] |= static_cast<std::uint8_t>(spread);
    }
  }
}

void Canvas::textOut(std::int32_t x, std::int32_t y, const char16_t* text, std::size_t count,
                     const std::int32_t* advances) {
  if (font_ == nullptr || text == nullptr || count == 0) return;
  Font& font = *font_;

  // One character at text[i]: what draws it; i moves past it. The pen moves by the measured
  // table, whose kAdvanceOfFallback entries stand for whatever draws the unit.
  auto next = [&](std::size_t& i) {
    const Utf16Char c = nextUtf16(text, count, i);
    if (c.length == 2) {
      i += 2;
      return font.drawnGlyph(c.value);
    }
    const char16_t unit = text[i];
    i += 1;
    const std::uint32_t glyph = font.glyphForUnit(unit);
    const std::int32_t measured = advances != nullptr ? advances[unit] : font.unitAdvance(unit);
    if (glyph == 0 && (advances == nullptr || measured == kAdvanceOfFallback))
      return font.drawnGlyph(unit);  // perhaps from a fallback font
    return DrawnGlyph{&font, glyph, measured};
  };

  if (mode_ == BackgroundMode::Opaque) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < count;)
      total += next(i).advance;
    fill(std::max(x, clip_.left), std::max(y, clip_.top),
         std::min(saturateToInt32(std::int64_t{x} + total), clip_.right),
         std::min(saturateToInt32(std::int64_t{y} + font.lineHeight()), clip_.bottom));
  }

  // Every glyph sits on this font's baseline, also one from a fallback font.
  const std::int64_t baseline = std::int64_t{y} + font.ascent();
  std::int64_t pen = x;
  for (std::size_t i = 0; i < count;) {
    const DrawnGlyph drawn = next(i);
    const Font::GlyphBitmap bitmap = drawn.font->glyphBitmap(drawn.glyph);
    if (bitmap.width > 0 && bitmap.rows > 0) blit(bitmap, pen + bitmap.left, baseline - bitmap.top);
    pen += drawn.advance;
  }
}

}  // namespace brimlet::platform

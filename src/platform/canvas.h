// The drawing surface of one picture: Canvas, a one-bit bitmap that text is drawn on in a Font
// and whose pixels are read out as 24-bit blue-green-red rows. It owns its pixels and releases
// them when destroyed; create returns nothing when the canvas cannot be made. A canvas only
// points at its selected font, which must outlive the selection; the font's glyph cache makes
// drawing a glyph seen before a plain copy of bits.
//
// Drawing one picture of w × h pixels and reading its pixels:
//   std::optional<Canvas> canvas = Canvas::create(w, h);  // nothing for 0 × 0
//   Font* kept = canvas->selectFont(font);                 // the drawing thread's own font
//   canvas->setBackgroundMode(BackgroundMode::Transparent);
//   canvas->fill(0, 0, w, h);
//   canvas->clipText(0, 0, w, h);                          // optional: ink only in there
//   canvas->textOut(0, i * lineHeight, line, lineLength, advances);  // each line i
//   canvas->selectFont(kept);
//   canvas->writeBgr(pixels, 3 * w, w, h);  // into a packed top-down array of 3 × w × h bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/font.h"

namespace brimlet::platform {

// Pixel memory from calloc, so that a large surface costs no pass of zeroing before it is
// written; given back with free.
struct CallocDeleter {
  void operator()(std::uint8_t* bytes) const noexcept;
};
using PixelBytes = std::unique_ptr<std::uint8_t[], CallocDeleter>;

// Whether text first fills its cells with the background (Opaque) or only adds ink
// (Transparent).
enum class BackgroundMode { Opaque, Transparent };

// A width × height bitmap of one bit per pixel: ink (black) or background (white). Rows are
// stored top down, stride() bytes each, the leftmost pixel in the most significant bit, 1 for
// ink; the bits past the last pixel of a row are always 0. A new canvas is all background, with no
// font selected and an opaque background mode.
class Canvas {
 public:
  // Nothing when width or height is not positive, or the memory cannot be had.
  static std::optional<Canvas> create(std::int32_t width, std::int32_t height);

  // A moved-from canvas is 0 × 0: drawing on it does nothing.
  Canvas(Canvas&& other) noexcept;
  Canvas& operator=(Canvas&& other) noexcept;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas() = default;

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::size_t stride() const { return stride_; }
  // Row y, 0 <= y < height().
  const std::uint8_t* row(std::int32_t y) const {
    return bits_.get() + static_cast<std::size_t>(y) * stride_;
  }
  // True for an ink pixel; false for background and for any point outside the canvas. The
  // encoders read rows of bits instead; the tests and the layout fuzzer read pixels by this,
  // one at a time, to check what was drawn against a reference.
  bool isInk(std::int32_t x, std::int32_t y) const;

  // Writes the top left columns × rows pixels as 24-bit blue-green-red pixels, ink (0, 0, 0) and
  // background (255, 255, 255): canvas row y goes to the 3 × columns bytes at
  // firstRow + y × rowStep (a negative step stores the rows bottom up). columns and rows must
  // not exceed the canvas; nothing else is written.
  void writeBgr(std::uint8_t* firstRow, std::ptrdiff_t rowStep, std::int32_t columns,
                std::int32_t rows) const;

  // Selects the font that textOut draws with (null for none) and returns the one it replaces,
  // for the caller to select back when done.
  Font* selectFont(Font* font);
  // Sets how textOut treats the background and returns the previous mode.
  BackgroundMode setBackgroundMode(BackgroundMode mode);

  // From here on textOut changes only the pixels of the rectangle from (left, top) up to but
  // excluding (right, bottom), within the canvas: its ink and its opaque background alike. A
  // new canvas clips to itself.
  void clipText(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

  // Sets every pixel of the rectangle from (left, top) up to but excluding (right, bottom) to
  // background; the parts outside the canvas are ignored.
  void fill(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

  // Draws count UTF-16 units of text in the selected font, the top left of the first character
  // cell at (x, y), so the baseline lies at y + the font's ascent. Each glyph's bitmap is placed
  // with its top left at (pen + bitmap left, baseline - bitmap top), clipped to the canvas and
  // to the rectangle of clipText. The pen starts at x and moves for each unit by `advances`, a
  // table of kUnitCount widths indexed by the unit (the table the text was measured with), or by
  // the font's own table (Font::fillAdvances) when advances is null. A high surrogate followed
  // by a low one is one character, drawn with the glyph of its code point and advanced by that
  // glyph's own advance (Font::codePointAdvance); a lone surrogate draws the missing glyph, as
  // does any character the font lacks. In the opaque mode the text's cells (its advance by the
  // font's line height) are filled with background first. Reads exactly count units; draws
  // nothing when no font is selected.
  void textOut(std::int32_t x, std::int32_t y, const char16_t* text, std::size_t count,
               const std::int32_t* advances = nullptr);

 private:
  Canvas(std::int32_t width, std::int32_t height, std::size_t stride, PixelBytes bits)
      : width_(width), height_(height), stride_(stride), bits_(std::move(bits)) {}

  // ORs a glyph's ink into the canvas with its top left at (left, top), clipped to the canvas
  // and to the text's rectangle.
  void blit(const Font::GlyphBitmap& glyph, std::int64_t left, std::int64_t top);

  // The rectangle textOut may change, within the canvas.
  struct Clip {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
  };

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::size_t stride_ = 0;
  PixelBytes bits_;
  Font* font_ = nullptr;
  BackgroundMode mode_ = BackgroundMode::Opaque;
  Clip clip_{0, 0, width_, height_};
};

}  // namespace brimlet::platform

/*
 * Opens one font face with FreeType and reads glyph indices, advances and monochrome bitmaps from
 * it. Each load replaces the face's single glyph slot, so results are copied out before returning.
 * Callers check ok() first, since the glyph methods use the face without testing it.
 */
#include "support/reference_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

namespace brimlet::test {

ReferenceFace::ReferenceFace(const std::string& path, unsigned pixelSize) {
  if (FT_Init_FreeType(&library_) != 0) {
    ADD_FAILURE() << "FreeType does not start";
    library_ = nullptr;
    return;
  }
  if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0 ||
      FT_Set_Pixel_Sizes(face_, 0, pixelSize) != 0) {
    ADD_FAILURE() << "cannot open " << path << " at " << pixelSize << " px";
    // The face is set here when the file opened but the size was refused.
    if (face_ != nullptr) FT_Done_Face(face_);
    face_ = nullptr;
  }
}

ReferenceFace::~ReferenceFace() {
  // The face goes first, because FT_Done_FreeType also destroys the library's remaining faces.
  if (face_ != nullptr) FT_Done_Face(face_);
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

unsigned ReferenceFace::glyphIndex(char32_t codePoint) const {
  return FT_Get_Char_Index(face_, codePoint);
}

int ReferenceFace::advance(unsigned glyph) const {
  if (FT_Load_Glyph(face_, glyph, FT_LOAD_TARGET_MONO) != 0) return -1;
  // Advances are in 1/64 pixel, so adding 32 rounds to nearest: 480 (7.5 px) gives 512 / 64 = 8.
  return static_cast<int>((face_->glyph->advance.x + 32) / 64);
}

ReferenceFace::Bitmap ReferenceFace::bitmap(unsigned glyph) const {
  Bitmap result;
  if (FT_Load_Glyph(face_, glyph, FT_LOAD_TARGET_MONO | FT_LOAD_RENDER) != 0) {
    ADD_FAILURE() << "cannot render glyph " << glyph;
    return result;
  }
  const FT_Bitmap& bitmap = face_->glyph->bitmap;
  EXPECT_EQ(bitmap.pixel_mode, FT_PIXEL_MODE_MONO);
  result.left = face_->glyph->bitmap_left;
  result.top = face_->glyph->bitmap_top;
  result.width = static_cast<int>(bitmap.width);
  result.rows = static_cast<int>(bitmap.rows);
  for (int y = 0; y < result.rows; ++y) {
    for (int x = 0; x < result.width; ++x) {
      // Pixels are packed eight to a byte, leftmost in the high bit: x = 10 is byte 1, shifted
      // right by 5.
      const unsigned char byte = bitmap.buffer[y * bitmap.pitch + x / 8];
      result.ink.push_back(((byte >> (7 - x % 8)) & 1) != 0);
    }
  }
  return result;
}

}  // namespace brimlet::test

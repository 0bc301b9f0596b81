// Fonts for tests: the paths of the installed fonts the tests pin, a face opened with FreeType
// directly (the reference that Font and Canvas are checked against), and a fontconfig sandbox
// that shows the process only the fonts a test names.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace brimlet::test {

// Mona (fonts-mona), with bitmap strikes of 12, 14 and 16 pixels.
inline constexpr const char* kMonaPath = "/usr/share/fonts/truetype/mona/mona.ttf";
// DejaVu Sans (fonts-dejavu-core), a font without Japanese.
inline constexpr const char* kDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The fallback fonts the scripts install: IPA P Gothic (fonts-ipafont-gothic), with the kanji
// Mona lacks, and GNU Unifont (fonts-unifont), the Basic Multilingual Plane in one file and the
// planes above it in another.
inline constexpr const char* kIpaPGothicPath = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";
// IPA Gothic, the monospaced face of the same family.
inline constexpr const char* kIpaGothicPath = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
inline constexpr const char* kUnifontPath = "/usr/share/fonts/opentype/unifont/unifont.otf";
inline constexpr const char* kUnifontUpperPath =
    "/usr/share/fonts/opentype/unifont/unifont_upper.otf";

// One face at one pixel em size, set with FT_Set_Pixel_Sizes (which takes a strike of exactly
// that size where the font has one). Glyphs are loaded and rendered hinted for a monochrome
// target. Fails the current test when the file cannot be opened.
class ReferenceFace {
 public:
  ReferenceFace(const std::string& path, unsigned pixelSize);
  ~ReferenceFace();
  ReferenceFace(const ReferenceFace&) = delete;
  ReferenceFace& operator=(const ReferenceFace&) = delete;

  bool ok() const { return face_ != nullptr; }
  unsigned glyphIndex(char32_t codePoint) const;
  // The glyph's advance in whole pixels.
  int advance(unsigned glyph) const;

  struct Bitmap {
    int left = 0;  // from the pen to the leftmost column
    int top = 0;   // from the baseline up to the top row
    int width = 0;
    int rows = 0;
    std::vector<bool> ink;  // rows × width, top row first
    bool at(int x, int y) const { return ink[static_cast<std::size_t>(y * width + x)]; }
  };
  Bitmap bitmap(unsigned glyph) const;

 private:
  FT_LibraryRec_* library_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
};

// While alive, fontconfig (through FONTCONFIG_FILE) sees only the given font files, linked into
// a temporary directory; the previous setting comes back afterwards. Each query of the font
// list or the mapper loads the configuration afresh, so it takes effect at once.
class FontconfigSandbox {
 public:
  // extraConfig: elements added to the configuration (an <alias>, say).
  explicit FontconfigSandbox(const std::vector<std::string>& fontFiles,
                             const std::string& extraConfig = "");
  ~FontconfigSandbox();
  FontconfigSandbox(const FontconfigSandbox&) = delete;
  FontconfigSandbox& operator=(const FontconfigSandbox&) = delete;

 private:
  TempDir dir_;
  bool hadPrevious_ = false;
  std::string previous_;
};

}  // namespace brimlet::test

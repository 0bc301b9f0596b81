// The fonts a test may see: the paths of the installed font files the tests pin, and a
// fontconfig sandbox that shows the process only the fonts a test names. Every test process
// starts inside a sandbox of kTestFonts (support/test_main.cpp), so that no result depends on
// what else is installed; a test that needs other fonts makes a sandbox of its own for them.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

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

// The fonts every test sees unless it names others: those the scripts install and the Debian
// package recommends, one file each.
inline const std::vector<std::string> kTestFonts = {
    kMonaPath, kIpaPGothicPath, kIpaGothicPath, kDejaVuSansPath, kUnifontPath, kUnifontUpperPath};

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

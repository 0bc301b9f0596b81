#include "platform/fallback.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/reference_font.h"

namespace brimlet::platform {
namespace {

using test::FontconfigSandbox;
using test::kDejaVuSansPath;
using test::kIpaPGothicPath;
using test::kMonaPath;
using test::kUnifontPath;
using test::kUnifontUpperPath;
using test::ReferenceFace;

std::string hex(char32_t codePoint) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codePoint));
  return text;
}

TEST(FallbackCandidates, AssignedCharactersThatAreNoControlsSurrogatesOrPrivateUse) {
  struct Row {
    char32_t codePoint;
    bool candidate;
  } rows[] = {
      {U' ', true},      {U'~', true},        {U'あ', true},     {0xFA11, true},
      {0x0296, true},    {0x0361, true},      {0x2800, true},    {0x283F, true},
      {0x0CA0, true},    {0x200B, true},      {0x1F600, true},   {0x20B9F, true},
      {0xE0100, true},   {0x0000, false},     {0x001F, false},   {0x007F, false},
      {0x0080, false},   {0x009F, false},     {0x0378, false},   {0xD800, false},
      {0xDFFF, false},   {0xE000, false},     {0xF8F0, false},   {0xF8F3, false},
      {0xF8FF, false},   {0xFDD0, false},     {0xFFFE, false},   {0xFFFF, false},
      {0x1FFFF, false},  {0xF0000, false},    {0x10FFFD, false}, {0x10FFFF, false},
      {0x110000, false}, {0xFFFFFFFF, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(hex(row.codePoint));
    EXPECT_EQ(isFallbackCandidate(row.codePoint), row.candidate);
  }
}

TEST(FallbackCandidates, TheRangesAreTheCandidates) {
  char32_t next = 0;  // ascending and apart
  for (const CodePointRange& range : fallbackCandidateRanges()) {
    ASSERT_GE(range.first, next);
    ASSERT_LE(range.first, range.last);
    EXPECT_TRUE(isFallbackCandidate(range.first));
    EXPECT_TRUE(isFallbackCandidate(range.last));
    if (range.first > 0) {
      EXPECT_FALSE(isFallbackCandidate(range.first - 1)) << hex(range.first);
    }
    EXPECT_FALSE(isFallbackCandidate(range.last + 1)) << hex(range.last);
    next = range.last + 2;
  }
  EXPECT_GT(fallbackCandidateRanges().size(), 500u);
}

TEST(FallbackAdvances, UnitsTheFontLacksAreLeftToWhatDrawsThem) {
  // With fallback fonts attached, exactly the candidates Mona has no glyph for get
  // kAdvanceOfFallback; every other unit keeps the width it has without them.
  FontconfigSandbox fonts({kMonaPath, kDejaVuSansPath});
  std::unique_ptr<Font> plain = openFontFile(kMonaPath, 0, -16);
  std::unique_ptr<Font> attached = openFontFile(kMonaPath, 0, -16);
  ASSERT_TRUE(plain && attached);
  attached->attachFallbackFonts();
  std::vector<std::int32_t> without(kUnitCount), with(kUnitCount);
  plain->fillAdvances(std::span<std::int32_t, kUnitCount>(without.data(), kUnitCount));
  attached->fillAdvances(std::span<std::int32_t, kUnitCount>(with.data(), kUnitCount));
  ReferenceFace mona(kMonaPath, 16);
  int left = 0;
  for (char32_t unit = 0; unit < kUnitCount; ++unit) {
    // The no-break space Mona lacks is drawn as its space.
    const bool lacks = unit >= 0xD800 && unit <= 0xDFFF ? true
                       : unit == 0xA0                   ? false
                                                        : mona.glyphIndex(unit) == 0;
    if (lacks && isFallbackCandidate(unit)) {
      ASSERT_EQ(with[unit], kAdvanceOfFallback) << hex(unit);
      ++left;
    } else {
      ASSERT_EQ(with[unit], without[unit]) << hex(unit);
    }
  }
  EXPECT_GT(left, 40000);
  // What the entries stand for: the fallback font's glyph, or Mona's missing glyph.
  EXPECT_EQ(attached->codePointAdvance(U'ʖ'),
            ReferenceFace(kDejaVuSansPath, 16)
                .advance(ReferenceFace(kDejaVuSansPath, 16).glyphIndex(U'ʖ')));
  EXPECT_EQ(attached->codePointAdvance(U'ಠ'), mona.advance(0));
}

class Fallback : public ::testing::Test {
 protected:
  void SetUp() override {
    mona_ = openFontFile(kMonaPath, 0, -16);
    ASSERT_TRUE(mona_);
  }
  std::unique_ptr<Font> mona_;
};

TEST_F(Fallback, EachCharacterComesFromTheFirstSortedFontThatHasIt) {
  // Asked in this order after Mona: the fonts made for Japanese, proportional first (IPA P
  // Gothic, then the monospaced IPA Gothic), then the others in fontconfig's order (DejaVu Sans,
  // Unifont, whose language set covers Chinese and Korean as well, Unifont Upper), whatever
  // order the files are given in.
  FontconfigSandbox fonts({kUnifontUpperPath, kDejaVuSansPath, kUnifontPath, test::kIpaGothicPath,
                           kMonaPath, kIpaPGothicPath});
  FallbackFonts fallback(*mona_);
  struct Row {
    char32_t codePoint;
    const char* font;  // null: no fallback font
  } rows[] = {
      {U'﨑', kIpaPGothicPath},
      {U'德', kIpaPGothicPath},
      {U'\U00020B9F', kIpaPGothicPath},
      {U'À', kIpaPGothicPath},
      {U'Ǐ', kDejaVuSansPath},
      {U'ʖ', kDejaVuSansPath},
      {U'⠿', kDejaVuSansPath},
      {0x035C, kDejaVuSansPath},
      {U'ᴥ', kUnifontPath},
      {0x0361, kIpaPGothicPath},
      {U'\U0001F600', kDejaVuSansPath},
      {U'ಠ', kUnifontPath},
      {U'ง', kUnifontPath},
      {U'\U0001D400', kUnifontUpperPath},
      {0xE000, nullptr},
      {0xF8F0, nullptr},
      {0x0378, nullptr},
      {0xD800, nullptr},
      {0x0085, nullptr},
      {0x10FFFD, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(hex(row.codePoint));
    const DrawnGlyph drawn = fallback.glyphFor(row.codePoint);
    if (row.font == nullptr) {
      EXPECT_EQ(drawn.font, nullptr);
      continue;
    }
    ASSERT_NE(drawn.font, nullptr);
    EXPECT_TRUE(std::filesystem::equivalent(drawn.font->filePath(), row.font))
        << drawn.font->filePath();
    EXPECT_EQ(drawn.font->pixelSize(), 16);
    ReferenceFace reference(row.font, 16);
    ASSERT_TRUE(reference.ok());
    EXPECT_NE(drawn.glyph, 0u);
    EXPECT_EQ(drawn.glyph, reference.glyphIndex(row.codePoint));
    EXPECT_EQ(drawn.advance, reference.advance(drawn.glyph));
  }
}

TEST_F(Fallback, TheOrderIsMadeFromFontconfigsAndTheLanguages) {
  // A configuration that sorts Latin and catch-all fonts before the Japanese ones, and the
  // monospaced Japanese font before the proportional one, as the configuration of a desktop
  // may: the fonts made for Japanese are still asked first, the proportional one first.
  const std::string preferLatin =
      "<alias><family>Mona</family><prefer><family>DejaVu Sans</family><family>Unifont</family>"
      "<family>IPAGothic</family><family>IPAPGothic</family></prefer></alias>\n";
  FontconfigSandbox fonts(
      {kMonaPath, kIpaPGothicPath, test::kIpaGothicPath, kDejaVuSansPath, kUnifontPath},
      preferLatin);
  FallbackFonts fallback(*mona_);
  struct Row {
    char32_t codePoint;
    const char* font;
  } rows[] = {
      {U'À', kIpaPGothicPath}, {U'﨑', kIpaPGothicPath}, {U'ʖ', kDejaVuSansPath},
      {U'⠿', kDejaVuSansPath}, {U'ᴥ', kUnifontPath},     {U'ಠ', kUnifontPath},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(hex(row.codePoint));
    const DrawnGlyph drawn = fallback.glyphFor(row.codePoint);
    ASSERT_NE(drawn.font, nullptr);
    EXPECT_TRUE(std::filesystem::equivalent(drawn.font->filePath(), row.font))
        << drawn.font->filePath();
  }
}

TEST_F(Fallback, FontsAreSortedOnFirstNeedAndOpenedOnceEach) {
  FontconfigSandbox onlyMona({kMonaPath});
  FallbackFonts fallback(*mona_);
  EXPECT_EQ(fallback.openedCount(), 0u);
  Font* dejaVu = nullptr;
  {
    // The fonts installed when the first character is looked up are the ones that count.
    FontconfigSandbox more({kMonaPath, kIpaPGothicPath, kDejaVuSansPath});
    const DrawnGlyph first = fallback.glyphFor(U'ʖ');
    ASSERT_NE(first.font, nullptr);
    EXPECT_TRUE(std::filesystem::equivalent(first.font->filePath(), kDejaVuSansPath));
    EXPECT_EQ(fallback.openedCount(), 1u) << "IPA P Gothic has no ʖ and stays closed";
    dejaVu = first.font;
    const DrawnGlyph again = fallback.glyphFor(U'⠿');
    EXPECT_EQ(again.font, first.font) << "one Font per fallback file";
    EXPECT_EQ(fallback.openedCount(), 1u);
    EXPECT_TRUE(
        std::filesystem::equivalent(fallback.glyphFor(U'﨑').font->filePath(), kIpaPGothicPath));
    EXPECT_EQ(fallback.openedCount(), 2u);
  }
  // Sorted once per run: a font installed later is not seen, and every answer stays.
  FontconfigSandbox withUnifont({kMonaPath, kUnifontPath});
  EXPECT_EQ(fallback.glyphFor(U'ಠ').font, nullptr);
  EXPECT_EQ(fallback.glyphFor(U'ʖ').font, dejaVu);
  EXPECT_EQ(fallback.openedCount(), 2u);
}

TEST_F(Fallback, TheDrawingFontIsNeverItsOwnFallback) {
  FontconfigSandbox onlyMona({kMonaPath});
  FallbackFonts fallback(*mona_);
  EXPECT_EQ(fallback.glyphFor(U'あ').font, nullptr);
  EXPECT_EQ(fallback.glyphFor(U'﨑').font, nullptr);
  EXPECT_EQ(fallback.openedCount(), 0u);
}

TEST_F(Fallback, NoFontsInstalledDrawsNothingFromFallback) {
  FontconfigSandbox none({});
  FallbackFonts fallback(*mona_);
  EXPECT_EQ(fallback.glyphFor(U'ʖ').font, nullptr);
  EXPECT_EQ(fallback.openedCount(), 0u);
}

}  // namespace
}  // namespace brimlet::platform

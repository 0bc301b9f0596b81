// Fonts for drawing: the list of installed families and the font mapper (both on fontconfig),
// and Font, one face loaded with FreeType at one size, with its cell metrics, its advance widths
// and its monochrome glyph bitmaps. createFont and openFontFile return a new Font owned by the
// caller, or null; a Font holds its font file's bytes, read once when it is opened and shared
// with its duplicates (Font::duplicate, one for each thread that draws), and releases its share
// with its FreeType face and library when it is destroyed. One Font is used by one thread at a
// time. The one thing said here is that a font file is skipped because it is broken
// (reportSkippedFontFile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

// FreeType's and fontconfig's own handle types, so that this header needs none of their headers.
struct FT_LibraryRec_;
struct FT_FaceRec_;
struct _FcConfig;
struct _FcPattern;

namespace brimlet::platform {

// Room for a face name, terminator included.
inline constexpr std::size_t kFaceNameRoom = 32;

// The largest em height in pixels a scalable font is made at. A single glyph of that size
// already takes a 4096 × 4096 picture; beyond it one character's picture would cost seconds
// and gigabytes, so larger heights make no font.
inline constexpr std::int32_t kMaxFontPixelSize = 4096;

// The number of UTF-16 code units, 0 to 0xFFFF: the size of an advance table.
inline constexpr std::size_t kUnitCount = 0x10000;

// The height that a height of 0 stands for: a character height of 16 pixels. (Negative heights
// ask for the character height, positive ones for the height of the character cell.)
inline constexpr std::int32_t kDefaultFontHeight = -16;

// A requested height with 0 replaced by kDefaultFontHeight.
constexpr std::int32_t heightOrDefault(std::int32_t height) {
  return height != 0 ? height : kDefaultFontHeight;
}

// What a font is asked for: a height and a face name; everything else is left to the mapper.
struct FontDescription {
  // Negative: the character (em) height in pixels. Positive: the cell height (ascent plus
  // descent) in pixels. 0: kDefaultFontHeight.
  std::int32_t height = 0;
  // When set, only fonts that support Japanese are considered, and no font is created when none
  // is installed. When clear, some font is always found for any name.
  bool japaneseOnly = false;
  // The family name in UTF-8, terminated; empty leaves the choice to the mapper.
  char faceName[kFaceNameRoom] = {};

  // Copies a name into faceName: at most kFaceNameRoom - 1 bytes, and never the first bytes of
  // a UTF-8 sequence that would not fit whole.
  void setFaceName(std::string_view name);
};

// The largest font file that is read: the largest fonts in use (a pan-CJK collection) stay
// well below it, and a path that names something larger is not a font to draw with.
inline constexpr std::size_t kMaxFontFileSize = std::size_t{64} << 20;

// Why a font file gave no font.
enum class FontFileFault {
  None,        // a font was made
  Unreadable,  // the file cannot be opened or read; error holds the errno value
  NotRegular,  // a FIFO, device, directory or socket, never read
  TooLarge,    // more than kMaxFontFileSize bytes
  NotAFont,    // FreeType cannot load the face from the bytes (an empty file too)
  NoSize,      // the face loads but cannot be set to the height
};
struct FontFileProblem {
  FontFileFault fault = FontFileFault::None;
  int error = 0;
  // True when the file itself is at fault, not the height asked of it.
  bool isBrokenFile() const {
    return fault != FontFileFault::None && fault != FontFileFault::NoSize;
  }
};

class Font;
class FallbackFonts;

// What draws one character: a font (the drawing font or one of its fallback fonts), the glyph
// there and the glyph's advance in whole pixels. No font: nothing has the character.
struct DrawnGlyph {
  Font* font = nullptr;
  std::uint32_t glyph = 0;
  std::int32_t advance = 0;
};

// fillAdvances's entry for a unit that the font lacks while fallback fonts are attached, when the
// unit is a fallback candidate (isFallbackCandidate): its width is that of whatever draws it,
// found on first demand by codePointAdvance.
inline constexpr std::int32_t kAdvanceOfFallback = -1;

// The installed fonts as fontconfig sees them when the catalog is made: one configuration,
// loaded from fontconfig's files and caches, that several queries of one font selection share
// instead of loading it again each; the run keeps the same configuration for its fallback
// fonts (configuration()). The configuration is given back when neither the catalog nor
// anything it was handed to holds it any more.
class FontCatalog {
 public:
  // Loads the configuration; a catalog whose configuration cannot be set up answers every
  // query as if no font were installed.
  FontCatalog();
  ~FontCatalog();
  FontCatalog(const FontCatalog&) = delete;
  FontCatalog& operator=(const FontCatalog&) = delete;

  // Every installed font family, each name in every language the font carries (a Japanese font
  // has a Latin and a Japanese name), in fontconfig's order, each name once. Empty when
  // fontconfig cannot be set up.
  std::vector<std::string> families() const;

  // True when one of families() is name, as fontconfig compares family names: ignoring case
  // and blanks.
  bool hasFamily(std::string_view name) const;

  // The font mapper: fontconfig's best match for the description, loaded with FreeType. A face
  // name that names no installed family (or is not valid UTF-8) is substituted, never refused.
  // With japaneseOnly, the best match among the fonts that support Japanese that can be loaded:
  // a broken file (see openFontFile) is skipped, reported with reportSkippedFontFile, and the
  // next match tried. Null when nothing matches or the match cannot be loaded at the height; a
  // match whose file is broken is then reported. *problem, when given, says why the last file
  // tried gave no font (None when there was no file to try).
  std::unique_ptr<Font> createFont(const FontDescription& description,
                                   FontFileProblem* problem = nullptr) const;

  // The loaded configuration, for what asks fontconfig later in the run (the fallback order):
  // it stays loaded while anything holds it. Null when it could not be set up.
  std::shared_ptr<_FcConfig> configuration() const { return config_; }

 private:
  std::shared_ptr<_FcConfig> config_;
};

// True when a font fontconfig lists supports Japanese: its language set covers "ja".
bool supportsJapanese(_FcPattern* font);

// One face of one font file at the height of a FontDescription, bypassing the mapper. The file
// is read whole now and never again, so it may change or go away while the Font is in use; it
// is read only when it is a regular file of at most kMaxFontFileSize bytes, opened without
// blocking. faceIndex is the face's index in the file (fontconfig's "index"). An em height
// below one pixel is taken as one pixel. Null when the file cannot be read, is no regular file,
// is too large, is empty, FreeType cannot load it, it has no usable size, faceIndex is
// negative, or a scalable face would be more than kMaxFontPixelSize pixels high (a face of
// bitmaps only takes its strike nearest to the height, whatever the height); then *problem,
// when given, says why. Throws std::bad_alloc when there is no memory for the file's bytes.
std::unique_ptr<Font> openFontFile(const char* path, long faceIndex, std::int32_t height,
                                   FontFileProblem* problem = nullptr);

// The first half of openFontFile: the file's bytes, read whole as openFontFile reads them, to be
// shared by the fonts made from them. Null, with the problem, when the file cannot be read, is
// no regular file, is too large or is empty. Throws std::bad_alloc when there is no memory.
std::shared_ptr<const FileContent> readFontFile(const char* path, FontFileProblem& problem);

// The second half: one face of font bytes that readFontFile gave, as openFontFile makes it;
// path names where the bytes came from and is never read. The Font shares the bytes.
std::unique_ptr<Font> openFontBytes(std::shared_ptr<const FileContent> bytes, const char* path,
                                    long faceIndex, std::int32_t height,
                                    FontFileProblem* problem = nullptr);

// Says with platform::report that the font file at path is skipped and why (a broken file:
// problem.isBrokenFile()), once per file for the life of the process. Called from one thread
// at a time, as report is.
void reportSkippedFontFile(const std::string& path, const FontFileProblem& problem);

// One face at one pixel size. The size is the em height the description asks for; when the
// face has a bitmap strike of exactly that size, glyphs are drawn from the strike. Glyphs are
// loaded hinted for a monochrome target and rendered without smoothing. Glyph advances and
// bitmaps are computed once each and kept for the life of the Font.
class Font {
 public:
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The em height in pixels the face is set to.
  std::int32_t pixelSize() const { return pixelSize_; }
  // True when glyphs come from a bitmap strike of pixelSize(). Drawing does not ask (the face
  // draws from its strike by itself); the tests read it to hold Mona to its hand-made bitmaps
  // at 12, 14 and 16 pixels and to outlines at every other size.
  bool usesBitmapStrike() const { return usesStrike_; }

  // Cell metrics in pixels. A line drawn at y has its baseline at y + ascent(); lineHeight() is
  // ascent() + descent(), the height of the extent of any text in this font.
  std::int32_t ascent() const { return ascent_; }
  std::int32_t descent() const { return descent_; }
  std::int32_t lineHeight() const { return ascent_ + descent_; }

  // Where the face came from, and its family name as the file states it.
  const std::string& filePath() const { return path_; }
  // The bytes of that file as the font read them, once, when it was opened.
  const FileContent& fileContent() const { return *file_; }
  long faceIndex() const { return faceIndex_; }
  std::string familyName() const;

  // Fills advance[u] with the advance in whole pixels of the glyph that the character map gives
  // each UTF-16 unit u; a font that does not map the no-break space U+00A0 draws it as its
  // space, at the same width. Units the font does not map, and the surrogate units U+D800 to
  // U+DFFF, get the width of the font's missing glyph; with fallback fonts attached, the units it
  // does not map that a fallback font may draw get kAdvanceOfFallback instead. The first call
  // computes the table, loading each distinct glyph once; later calls copy it.
  void fillAdvances(std::span<std::int32_t, kUnitCount> advance);

  // The advance in whole pixels of what is drawn for a code point: the font's own glyph (the
  // table's entry for a value up to U+FFFF, computed on first demand above it); for a character
  // the font lacks, the glyph of the fallback font that has it, when fallback fonts are attached
  // and one has it; otherwise the font's missing glyph.
  std::int32_t codePointAdvance(char32_t codePoint);

  // The advance a unit is drawn with, given its entry in a table that fillAdvances filled: the
  // entry itself, and for a kAdvanceOfFallback entry the advance of what draws the unit
  // (codePointAdvance).
  std::int32_t tableAdvance(char16_t unit, std::int32_t entry) {
    return entry != kAdvanceOfFallback ? entry : codePointAdvance(unit);
  }

  // From now on, what this font lacks is drawn and measured from the fonts that fontconfig sorts
  // after it (FallbackFonts), looked up only when the first such character is met, in the
  // catalog's configuration (loaded afresh then when there is no catalog). Fonts opened without
  // this draw the missing glyph for whatever they lack.
  void attachFallbackFonts(const FontCatalog* catalog = nullptr);

  // A font of its own for another thread: the same face at the same size over the same file
  // bytes (shared, not read again), with the same character map tables and, when this font has
  // fallback fonts, the same fallback order (FallbackOrder, shared); but its own FreeType
  // library and face, glyph caches and fallback fonts, which fill as it draws. This font is
  // only read, so that several threads may duplicate it at once while no thread draws with it.
  // Null when FreeType cannot make the face. Throws std::bad_alloc when memory runs out.
  std::unique_ptr<Font> duplicate() const;

 private:
  friend class Canvas;
  friend class FallbackFonts;
  friend std::unique_ptr<Font> openFontBytes(std::shared_ptr<const FileContent>, const char*, long,
                                             std::int32_t, FontFileProblem*);

  struct LibraryDeleter {
    void operator()(FT_LibraryRec_* library) const noexcept;
  };
  struct FaceDeleter {
    void operator()(FT_FaceRec_* face) const noexcept;
  };

  // The shape of a rendered glyph: rows of packed bits, most significant bit leftmost, 1 for
  // ink, each row `pitch` bytes. `left` and `top` place it: its top left pixel is at
  // (pen + left, baseline - top).
  struct GlyphShape {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t rows = 0;
    std::size_t pitch = 0;
  };

  // One rendered glyph: its shape and its bits.
  struct GlyphBitmap : GlyphShape {
    const std::uint8_t* bits = nullptr;
  };

  // A cached glyph: its shape and where its bits sit in bitmapBits_.
  struct CachedBitmap : GlyphShape {
    std::size_t offset = 0;
  };

  Font();
  // The glyph drawn for a code point, as codePointAdvance describes it.
  DrawnGlyph drawnGlyph(char32_t codePoint);

  // The glyph the character map gives a code point; 0 (the missing glyph) for surrogates and
  // unmapped values. Code points above U+FFFF are looked up once each.
  std::uint32_t glyphForCodePoint(char32_t codePoint);
  // The glyph the character map gives a code point, asked of FreeType each time; 0 for none.
  std::uint32_t mappedGlyph(char32_t codePoint) const;
  // The same for a UTF-16 unit, through the unit table.
  std::uint32_t glyphForUnit(char16_t unit);
  std::int32_t unitAdvance(char16_t unit);
  std::int32_t glyphAdvance(std::uint32_t glyph);
  // The glyph's bitmap, rendered on first demand. The view stays valid until the next call.
  GlyphBitmap glyphBitmap(std::uint32_t glyph);
  // Renders the glyph into the cache and gives it its slot; a glyph with nothing to draw gets an
  // empty shape.
  void cacheBitmap(std::uint32_t glyph);
  // Room for `bytes` more bits at the end of bitmapBits_, zeroed; the cache starts afresh first
  // when they would pass its budget. Returns their offset.
  std::size_t reserveBitmapBits(std::size_t bytes);
  void buildUnitTables();

  // The character map's answer for every UTF-16 unit: its glyph and its advance. Made once by
  // the font that first needs it and shared, unchanged, with its duplicates.
  struct UnitTables {
    std::vector<std::uint32_t> glyphs;
    std::vector<std::int32_t> advances;
  };

  // The font file's bytes, read whole when the font is opened and shared with its duplicates:
  // FreeType reads the face from here, never from the file again. Released after the face.
  std::shared_ptr<const FileContent> file_;
  std::unique_ptr<FT_LibraryRec_, LibraryDeleter> library_;
  std::unique_ptr<FT_FaceRec_, FaceDeleter> face_;  // released before the library
  std::string path_;
  long faceIndex_ = 0;
  std::int32_t height_ = 0;  // the height asked for, which a duplicate asks again
  std::int32_t pixelSize_ = 0;
  bool usesStrike_ = false;
  std::int32_t ascent_ = 0;
  std::int32_t descent_ = 0;
  std::uint32_t glyphCount_ = 0;

  // Per glyph: advance in pixels, or kUnknown until loaded; index into bitmaps_, or kUnknown.
  static constexpr std::int32_t kUnknown = -1;
  std::vector<std::int32_t> glyphAdvances_;
  std::vector<std::int32_t> bitmapSlots_;
  std::vector<CachedBitmap> bitmaps_;
  std::vector<std::uint8_t> bitmapBits_;
  // Per UTF-16 unit, filled together on first need: its glyph and its advance.
  std::shared_ptr<const UnitTables> unitTables_;
  // Glyphs of the code points above U+FFFF met so far.
  std::unordered_map<char32_t, std::uint32_t> supplementaryGlyphs_;
  // What draws the characters this font lacks; null unless attached.
  std::unique_ptr<FallbackFonts> fallback_;
};

// The versions of the FreeType and the fontconfig in use, such as "2.12.1".
std::string freetypeVersion();
std::string fontconfigVersion();

}  // namespace brimlet::platform

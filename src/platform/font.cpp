#include "platform/font.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_TRUETYPE_TABLES_H

#include "platform/diagnostics.h"
#include "platform/fallback.h"
#include "platform/message_text.h"
#include "platform/saturate.h"
#include "platform/utf16.h"
#include "platform/utf8_text.h"

namespace brimlet::platform {
namespace {

// fontconfig objects, destroyed when the owner goes away.
struct PatternDeleter {
  void operator()(FcPattern* pattern) const noexcept { FcPatternDestroy(pattern); }
};
struct ObjectSetDeleter {
  void operator()(FcObjectSet* set) const noexcept { FcObjectSetDestroy(set); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* set) const noexcept { FcFontSetDestroy(set); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
using ObjectSet = std::unique_ptr<FcObjectSet, ObjectSetDeleter>;
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;

// A FreeType bitmap owned for the length of a scope.
class OwnedBitmap {
 public:
  explicit OwnedBitmap(FT_Library library) : library_(library) { FT_Bitmap_Init(&bitmap_); }
  ~OwnedBitmap() { FT_Bitmap_Done(library_, &bitmap_); }
  OwnedBitmap(const OwnedBitmap&) = delete;
  OwnedBitmap& operator=(const OwnedBitmap&) = delete;
  FT_Bitmap* get() { return &bitmap_; }

 private:
  FT_Library library_;
  FT_Bitmap bitmap_;
};

// Glyphs are loaded as they are drawn: hinted for a monochrome target (embedded bitmaps where
// the size has a strike), then rendered in two levels.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_MONO;

// Rendered bitmaps kept per Font. Past this the cache starts afresh, so a run at a huge size
// keeps at most about this much besides the glyph being drawn.
constexpr std::size_t kGlyphCacheBudget = std::size_t{64} << 20;

// n / d rounded to the nearest integer, halves away from zero; d > 0.
std::int64_t roundedQuotient(std::int64_t n, std::int64_t d) {
  return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d));
}

// The ascender and descender (positive below the baseline) of a scalable face in font units,
// as the cell is measured: the OS/2 table's Windows values, else the horizontal header's,
// else FreeType's own.
void cellInFontUnits(FT_Face face, std::int64_t& ascender, std::int64_t& descender) {
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    ascender = os2->usWinAscent;
    descender = os2->usWinDescent;
    return;
  }
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  if (hhea != nullptr && hhea->Ascender - hhea->Descender > 0) {
    ascender = hhea->Ascender;
    descender = -hhea->Descender;
    return;
  }
  ascender = face->ascender;
  descender = -face->descender;
  if (ascender + descender <= 0) {  // no usable figures at all: the em above the baseline
    ascender = face->units_per_EM;
    descender = 0;
  }
}

// The size a face was set to: its em height in pixels, whether glyphs come from a strike, and
// its cell in pixels.
struct FaceSize {
  std::int32_t pixelSize = 0;
  bool usesStrike = false;
  std::int32_t ascent = 0;
  std::int32_t descent = 0;
};

// The em height in pixels of a scalable face for a requested height (not 0): the character
// height itself, or the em that makes the cell that high.
std::int64_t scalableEmSize(std::int32_t height, std::int64_t unitsPerEm, std::int64_t cell) {
  if (height < 0) return -static_cast<std::int64_t>(height);
  return roundedQuotient(std::int64_t{height} * unitsPerEm, cell);
}

// A scalable face set to a requested height (not 0); a strike of exactly the em size is drawn
// from, as the platform's own renderer does. Nothing when the size is too large or FreeType
// refuses it.
std::optional<FaceSize> sizeScalableFace(FT_Face face, std::int32_t height) {
  std::int64_t ascender = 0;
  std::int64_t descender = 0;
  cellInFontUnits(face, ascender, descender);
  const std::int64_t unitsPerEm = face->units_per_EM;
  std::int64_t size = scalableEmSize(height, unitsPerEm, ascender + descender);
  if (size > kMaxFontPixelSize) return std::nullopt;
  size = std::max<std::int64_t>(size, 1);

  int strike = -1;
  for (int i = 0; i < face->num_fixed_sizes && strike < 0; ++i) {
    if ((face->available_sizes[i].y_ppem + 32) / 64 == size) strike = i;
  }
  if (strike >= 0 ? FT_Select_Size(face, strike) != 0
                  : FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0)
    return std::nullopt;
  return FaceSize{static_cast<std::int32_t>(size), strike >= 0,
                  saturateToInt32(roundedQuotient(ascender * size, unitsPerEm)),
                  saturateToInt32(roundedQuotient(descender * size, unitsPerEm))};
}

// The strike of a face of bitmaps nearest a requested height (not 0): by em height, or for a
// positive height by cell height; the first of equally near ones.
int nearestStrike(FT_Face face, std::int32_t height) {
  const std::int64_t wanted = height < 0 ? -static_cast<std::int64_t>(height) : height;
  int best = 0;
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    const FT_Bitmap_Size& strike = face->available_sizes[i];
    std::int64_t size = height > 0 ? strike.height : (strike.y_ppem + 32) / 64;
    std::int64_t distance = size > wanted ? size - wanted : wanted - size;
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// A face of bitmaps only, set to its strike nearest a requested height (not 0), with the cell
// as the strike states it. Nothing when it has no strike or FreeType refuses it.
std::optional<FaceSize> sizeBitmapFace(FT_Face face, std::int32_t height) {
  if (face->num_fixed_sizes <= 0) return std::nullopt;
  const int best = nearestStrike(face, height);
  if (FT_Select_Size(face, best) != 0) return std::nullopt;
  return FaceSize{saturateToInt32((face->available_sizes[best].y_ppem + 32) / 64), true,
                  saturateToInt32((face->size->metrics.ascender + 32) >> 6),
                  saturateToInt32((-face->size->metrics.descender + 32) >> 6)};
}

// The glyph loaded and rendered for drawing: a bitmap of one bit a pixel, or for grey and colour
// strikes of one byte a pixel (converted into `converted`). Null when the glyph fails to load
// or render or has no pixels.
const FT_Bitmap* renderGlyph(FT_Library library, FT_Face face, std::uint32_t glyph,
                             OwnedBitmap& converted) {
  FT_GlyphSlot slot = face->glyph;
  if (FT_Load_Glyph(face, glyph, kLoadFlags) != 0) return nullptr;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0)
    return nullptr;
  const FT_Bitmap* source = &slot->bitmap;
  if (source->buffer == nullptr || source->width == 0 || source->rows == 0) return nullptr;
  if (source->pixel_mode == FT_PIXEL_MODE_MONO) return source;
  if (FT_Bitmap_Convert(library, source, converted.get(), 1) != 0) return nullptr;
  return converted.get();
}

// Copies a rendered bitmap into zeroed rows of `pitch` bytes of packed bits, top row first:
// one-bit rows as they are (the bits past the last pixel cleared), one-byte rows as ink where
// at least half covered.
void copyAsPackedBits(const FT_Bitmap& source, std::uint8_t* out, std::size_t pitch) {
  const std::size_t sourcePitch = static_cast<std::size_t>(
      source.pitch < 0 ? -static_cast<std::int64_t>(source.pitch) : source.pitch);
  const unsigned threshold = std::max<unsigned>(1, source.num_grays / 2);
  for (std::size_t r = 0; r < source.rows; ++r) {
    // A negative pitch stores the rows bottom up.
    const unsigned char* in =
        source.buffer + (source.pitch < 0 ? source.rows - 1 - r : r) * sourcePitch;
    std::uint8_t* row = out + r * pitch;
    if (source.pixel_mode == FT_PIXEL_MODE_MONO) {
      std::memcpy(row, in, std::min(pitch, sourcePitch));
      if (unsigned tail = source.width % 8)
        row[pitch - 1] &= static_cast<std::uint8_t>(0xFF << (8 - tail));
    } else {
      for (std::size_t x = 0; x < source.width; ++x) {
        if (in[x] >= threshold) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
}

// The mapper's request for a description: the family when one is named (and is UTF-8), "ja"
// for japaneseOnly, and fontconfig's substitutions for matching. Null when it cannot be made.
Pattern requestFor(FcConfig* config, const FontDescription& description) {
  Pattern request(FcPatternCreate());
  if (!request) return nullptr;
  std::string_view face(description.faceName, ::strnlen(description.faceName, kFaceNameRoom));
  if (!face.empty() && isWellFormedUtf8(face)) {
    std::string family(face);
    FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  }
  if (description.japaneseOnly)
    FcPatternAddString(request.get(), FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcConfigSubstitute(config, request.get(), FcMatchPattern);
  FcDefaultSubstitute(request.get());
  return request;
}

// A font file and the face's index in it, as fontconfig names a font.
struct FontFile {
  std::string path;
  int index = 0;
};

}  // namespace

bool supportsJapanese(FcPattern* font) {
  FcLangSet* languages = nullptr;
  return FcPatternGetLangSet(font, FC_LANG, 0, &languages) == FcResultMatch &&
         FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
}

namespace {

// The file of a font fontconfig has listed; nothing when the font names no file.
std::optional<FontFile> fileOf(FcPattern* font) {
  FcChar8* path = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch) return std::nullopt;
  FontFile file{reinterpret_cast<const char*>(path), 0};
  if (FcPatternGetInteger(font, FC_INDEX, 0, &file.index) != FcResultMatch) file.index = 0;
  return file;
}

// The file of fontconfig's best match for the request.
std::optional<FontFile> bestMatch(FcConfig* config, FcPattern* request) {
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config, request, &result));
  if (!match) return std::nullopt;
  return fileOf(match.get());
}

// The font of a file at a height; a broken file is reported and gives null, with why.
std::unique_ptr<Font> openAndReport(const FontFile& file, std::int32_t height,
                                    FontFileProblem& problem) {
  std::unique_ptr<Font> font = openFontFile(file.path.c_str(), file.index, height, &problem);
  if (!font) reportSkippedFontFile(file.path, problem);
  return font;
}

// Every installed font from the best match down: the first that supports Japanese, names a file
// and can be loaded at the height wins.
std::unique_ptr<Font> bestJapaneseFont(FcConfig* config, FcPattern* request, std::int32_t height,
                                       FontFileProblem& problem) {
  FcResult result = FcResultNoMatch;
  FontSet sorted(FcFontSort(config, request, FcFalse, nullptr, &result));
  if (!sorted) return nullptr;
  for (int i = 0; i < sorted->nfont; ++i) {
    if (!supportsJapanese(sorted->fonts[i])) continue;
    std::optional<FontFile> file = fileOf(sorted->fonts[i]);
    if (!file) continue;
    if (std::unique_ptr<Font> font = openAndReport(*file, height, problem)) return font;
  }
  return nullptr;
}

}  // namespace

void FontDescription::setFaceName(std::string_view name) {
  std::size_t length = std::min(name.size(), kFaceNameRoom - 1);
  if (length < name.size()) {
    // Step back over the continuation bytes of a sequence that the cut would split.
    auto isContinuation = [&](std::size_t i) {
      return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
    };
    std::size_t cut = length;
    for (int steps = 0; steps < 3 && cut > 0 && isContinuation(cut); ++steps)
      --cut;
    if (!isContinuation(cut)) length = cut;  // else not UTF-8 there: cut at the room's end
  }
  std::memcpy(faceName, name.data(), length);
  std::memset(faceName + length, 0, kFaceNameRoom - length);
}

FontCatalog::FontCatalog() {
  if (FcConfig* config = FcInitLoadConfigAndFonts())
    config_ = std::shared_ptr<FcConfig>(config, [](FcConfig* loaded) { FcConfigDestroy(loaded); });
}

FontCatalog::~FontCatalog() = default;

std::vector<std::string> FontCatalog::families() const {
  std::vector<std::string> names;
  FcConfig* config = config_.get();
  if (config == nullptr) return names;
  Pattern all(FcPatternCreate());
  ObjectSet familyOnly(FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr)));
  if (!all || !familyOnly) return names;
  FontSet fonts(FcFontList(config, all.get(), familyOnly.get()));
  if (!fonts) return names;

  std::unordered_set<std::string> seen;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    for (int k = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, k, &name) == FcResultMatch;
         ++k) {
      std::string family(reinterpret_cast<const char*>(name));
      if (seen.insert(family).second) names.push_back(std::move(family));
    }
  }
  return names;
}

namespace {

// Family names compared as fontconfig's matching does: spaces skipped, ASCII letters in either
// case.
bool sameFamilyName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t i = 0;
  std::size_t k = 0;
  for (;;) {
    while (i < a.size() && a[i] == ' ')
      ++i;
    while (k < b.size() && b[k] == ' ')
      ++k;
    if (i == a.size() || k == b.size()) return i == a.size() && k == b.size();
    if (lower(a[i++]) != lower(b[k++])) return false;
  }
}

}  // namespace

bool FontCatalog::hasFamily(std::string_view name) const {
  for (const std::string& family : families())
    if (sameFamilyName(family, name)) return true;
  return false;
}

std::unique_ptr<Font> FontCatalog::createFont(const FontDescription& description,
                                              FontFileProblem* problem) const {
  FontFileProblem ignored;
  FontFileProblem& why = problem != nullptr ? *problem : ignored;
  why = {};
  FcConfig* config = config_.get();
  if (config == nullptr) return nullptr;
  Pattern request = requestFor(config, description);
  if (!request) return nullptr;
  if (description.japaneseOnly)
    return bestJapaneseFont(config, request.get(), description.height, why);
  const std::optional<FontFile> file = bestMatch(config, request.get());
  if (!file) return nullptr;
  return openAndReport(*file, description.height, why);
}

void Font::LibraryDeleter::operator()(FT_LibraryRec_* library) const noexcept {
  FT_Done_FreeType(library);
}

void Font::FaceDeleter::operator()(FT_FaceRec_* face) const noexcept {
  FT_Done_Face(face);
}

Font::Font() = default;
Font::~Font() = default;

void Font::attachFallbackFonts(const FontCatalog* catalog) {
  fallback_ = std::make_unique<FallbackFonts>(std::make_shared<FallbackOrder>(
      *this, catalog != nullptr ? catalog->configuration() : nullptr));
}

std::shared_ptr<const FileContent> readFontFile(const char* path, FontFileProblem& problem) {
  problem = {};
  // Read once and drawn from memory: a font file that is cut short or replaced while the run
  // draws cannot fault a glyph load, as a mapped file would. Only a regular file of a font's
  // size is read: a FIFO would wait for a writer, a device or a huge file would never end.
  std::optional<FileContent> file = readRegularFileAtMost(path, kMaxFontFileSize);
  if (!file) {
    if (errno == EINVAL) {
      problem = {FontFileFault::NotRegular, 0};
    } else if (errno == EFBIG) {
      problem = {FontFileFault::TooLarge, 0};
    } else {
      problem = {FontFileFault::Unreadable, errno};
    }
    return nullptr;
  }
  if (file->byteCount == 0) {
    problem = {FontFileFault::NotAFont, 0};
    return nullptr;
  }
  return std::make_shared<const FileContent>(std::move(*file));
}

std::unique_ptr<Font> openFontBytes(std::shared_ptr<const FileContent> bytes, const char* path,
                                    long faceIndex, std::int32_t height, FontFileProblem* problem) {
  FontFileProblem ignored;
  FontFileProblem& why = problem != nullptr ? *problem : ignored;
  why = {};
  auto fail = [&why](FontFileFault fault, int error = 0) {
    why = {fault, error};
    return nullptr;
  };
  // A negative index only asks FreeType whether it knows the format: no face to draw with.
  if (bytes == nullptr || path == nullptr || faceIndex < 0) return fail(FontFileFault::NotAFont);
  std::unique_ptr<Font> font(new Font());
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return fail(FontFileFault::NotAFont);
  font->library_.reset(library);
  font->file_ = std::move(bytes);
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, font->file_->bytes(),
                         static_cast<FT_Long>(font->file_->byteCount), faceIndex, &face) != 0)
    return fail(FontFileFault::NotAFont);
  font->face_.reset(face);
  font->path_ = path;
  font->faceIndex_ = faceIndex;
  font->height_ = height;
  font->glyphCount_ = face->num_glyphs > 0
                          ? static_cast<std::uint32_t>(std::min<FT_Long>(
                                face->num_glyphs, std::numeric_limits<std::int32_t>::max()))
                          : 1;

  const std::int32_t requested = heightOrDefault(height);
  const std::optional<FaceSize> size = FT_IS_SCALABLE(face) && face->units_per_EM > 0
                                           ? sizeScalableFace(face, requested)
                                           : sizeBitmapFace(face, requested);
  if (!size) return fail(FontFileFault::NoSize);
  font->pixelSize_ = size->pixelSize;
  font->usesStrike_ = size->usesStrike;
  font->ascent_ = size->ascent;
  font->descent_ = size->descent;
  return font;
}

std::unique_ptr<Font> openFontFile(const char* path, long faceIndex, std::int32_t height,
                                   FontFileProblem* problem) {
  FontFileProblem ignored;
  FontFileProblem& why = problem != nullptr ? *problem : ignored;
  // A negative index only asks FreeType whether it knows the format: the file is not read.
  if (path == nullptr || faceIndex < 0) {
    why = {FontFileFault::NotAFont, 0};
    return nullptr;
  }
  std::shared_ptr<const FileContent> bytes = readFontFile(path, why);
  if (!bytes) return nullptr;
  return openFontBytes(std::move(bytes), path, faceIndex, height, problem);
}

std::unique_ptr<Font> Font::duplicate() const {
  std::unique_ptr<Font> copy = openFontBytes(file_, path_.c_str(), faceIndex_, height_, nullptr);
  if (!copy) return nullptr;
  copy->unitTables_ = unitTables_;
  if (fallback_) copy->fallback_ = std::make_unique<FallbackFonts>(fallback_->order());
  return copy;
}

void reportSkippedFontFile(const std::string& path, const FontFileProblem& problem) {
  if (!problem.isBrokenFile()) return;
  // Files already reported this run: a broken file may be met by several searches.
  static std::unordered_set<std::string> reported;
  if (!reported.insert(path).second) return;
  const std::string name = quotedName(path);
  switch (problem.fault) {
    case FontFileFault::Unreadable:
      report("%s: cannot read this font: %s; skipped", name.c_str(), errorText(problem.error));
      break;
    case FontFileFault::NotRegular:
      report("%s: this font is not a regular file; skipped", name.c_str());
      break;
    case FontFileFault::TooLarge:
      report("%s: this font is larger than %zu MiB; skipped", name.c_str(), kMaxFontFileSize >> 20);
      break;
    default:
      report("%s: FreeType cannot load this font (an empty or damaged file); skipped",
             name.c_str());
      break;
  }
}

std::string Font::familyName() const {
  return face_->family_name != nullptr ? face_->family_name : "";
}

std::uint32_t Font::glyphForCodePoint(char32_t codePoint) {
  if (isSurrogate(codePoint) || codePoint > 0x10FFFF) return 0;
  if (codePoint < kUnitCount) return glyphForUnit(static_cast<char16_t>(codePoint));
  auto [entry, added] = supplementaryGlyphs_.try_emplace(codePoint, 0);
  if (added) entry->second = mappedGlyph(codePoint);
  return entry->second;
}

std::uint32_t Font::mappedGlyph(char32_t codePoint) const {
  const FT_UInt glyph = FT_Get_Char_Index(face_.get(), codePoint);
  return glyph < glyphCount_ ? glyph : 0;
}

std::int32_t Font::glyphAdvance(std::uint32_t glyph) {
  if (glyph >= glyphCount_) glyph = 0;
  if (glyphAdvances_.empty()) glyphAdvances_.assign(glyphCount_, kUnknown);
  std::int32_t& advance = glyphAdvances_[glyph];
  if (advance == kUnknown) {
    advance = 0;
    if (FT_Load_Glyph(face_.get(), glyph, kLoadFlags) == 0) {
      FT_Pos x = face_->glyph->advance.x;  // 26.6 fixed point, whole pixels once hinted
      advance = saturateToInt32(std::max<std::int64_t>((x + 32) / 64, 0));
    }
  }
  return advance;
}

void Font::buildUnitTables() {
  auto tables = std::make_shared<UnitTables>();
  const std::int32_t missing = glyphAdvance(0);
  tables->glyphs.assign(kUnitCount, 0);
  tables->advances.assign(kUnitCount, missing);
  // Walk the character map's BMP entries in ascending order.
  FT_UInt glyph = 0;
  FT_ULong code = FT_Get_First_Char(face_.get(), &glyph);
  while (glyph != 0 && code < kUnitCount) {
    if (!isSurrogate(static_cast<char32_t>(code)) && glyph < glyphCount_) {
      tables->glyphs[code] = glyph;
      tables->advances[code] = glyphAdvance(glyph);
    }
    FT_ULong next = FT_Get_Next_Char(face_.get(), code, &glyph);
    if (next <= code) break;  // a damaged map must not loop
    code = next;
  }
  // A no-break space is a space that only line breaking tells apart. A font made for this art
  // may lack it (Mona does) while the face the art was drawn in has it as wide as its space:
  // it is drawn as the font's own space, not taken from another font at another width.
  constexpr char16_t kSpace = u' ';
  constexpr char16_t kNoBreakSpace = u'\u00A0';
  if (tables->glyphs[kNoBreakSpace] == 0 && tables->glyphs[kSpace] != 0) {
    tables->glyphs[kNoBreakSpace] = tables->glyphs[kSpace];
    tables->advances[kNoBreakSpace] = tables->advances[kSpace];
  }
  unitTables_ = std::move(tables);
}

std::uint32_t Font::glyphForUnit(char16_t unit) {
  if (!unitTables_) buildUnitTables();
  return unitTables_->glyphs[unit];
}

std::int32_t Font::unitAdvance(char16_t unit) {
  if (!unitTables_) buildUnitTables();
  return unitTables_->advances[unit];
}

void Font::fillAdvances(std::span<std::int32_t, kUnitCount> advance) {
  if (!unitTables_) buildUnitTables();
  const std::vector<std::int32_t>& advances = unitTables_->advances;
  std::copy(advances.begin(), advances.end(), advance.begin());
  if (!fallback_) return;
  for (const CodePointRange& range : fallbackCandidateRanges()) {
    if (range.first >= kUnitCount) break;
    const std::size_t last = std::min<std::size_t>(range.last, kUnitCount - 1);
    for (std::size_t unit = range.first; unit <= last; ++unit)
      if (unitTables_->glyphs[unit] == 0) advance[unit] = kAdvanceOfFallback;
  }
}

DrawnGlyph Font::drawnGlyph(char32_t codePoint) {
  const std::uint32_t glyph = glyphForCodePoint(codePoint);
  if (glyph == 0 && fallback_) {
    const DrawnGlyph other = fallback_->glyphFor(codePoint);
    if (other.font != nullptr) return other;
  }
  const std::int32_t advance =
      codePoint < kUnitCount ? unitAdvance(static_cast<char16_t>(codePoint)) : glyphAdvance(glyph);
  return {this, glyph, advance};
}

std::int32_t Font::codePointAdvance(char32_t codePoint) {
  return drawnGlyph(codePoint).advance;
}

Font::GlyphBitmap Font::glyphBitmap(std::uint32_t glyph) {
  if (glyph >= glyphCount_) glyph = 0;
  if (bitmapSlots_.empty()) bitmapSlots_.assign(glyphCount_, kUnknown);
  if (bitmapSlots_[glyph] == kUnknown) cacheBitmap(glyph);
  const CachedBitmap& cached = bitmaps_[static_cast<std::size_t>(bitmapSlots_[glyph])];
  return GlyphBitmap{cached, bitmapBits_.data() + cached.offset};
}

void Font::cacheBitmap(std::uint32_t glyph) {
  OwnedBitmap converted(library_.get());
  const FT_Bitmap* source = renderGlyph(library_.get(), face_.get(), glyph, converted);
  CachedBitmap cached;
  cached.offset = bitmapBits_.size();
  if (source != nullptr) {
    cached.left = face_->glyph->bitmap_left;
    cached.top = face_->glyph->bitmap_top;
    cached.width = saturateToInt32(source->width);
    cached.rows = saturateToInt32(source->rows);
    cached.pitch = (static_cast<std::size_t>(source->width) + 7) / 8;
    // Both factors are below 2^32: the product fits 64 bits.
    cached.offset = reserveBitmapBits(cached.pitch * source->rows);
    copyAsPackedBits(*source, bitmapBits_.data() + cached.offset, cached.pitch);
  }
  bitmaps_.push_back(cached);
  bitmapSlots_[glyph] = static_cast<std::int32_t>(bitmaps_.size() - 1);
}

std::size_t Font::reserveBitmapBits(std::size_t bytes) {
  std::size_t offset = bitmapBits_.size();
  if (offset > 0 && offset + bytes > kGlyphCacheBudget) {
    bitmaps_.clear();
    bitmapBits_.clear();
    std::fill(bitmapSlots_.begin(), bitmapSlots_.end(), kUnknown);
    offset = 0;
  }
  bitmapBits_.resize(offset + bytes, 0);
  return offset;
}

std::string freetypeVersion() {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return "unknown";
  FT_Int major = 0;
  FT_Int minor = 0;
  FT_Int patch = 0;
  FT_Library_Version(library, &major, &minor, &patch);
  FT_Done_FreeType(library);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string fontconfigVersion() {
  // major * 10000 + minor * 100 + revision
  const int version = FcGetVersion();
  return std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." +
         std::to_string(version % 100);
}

}  // namespace brimlet::platform

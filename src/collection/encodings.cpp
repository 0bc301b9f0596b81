#include "collection/encodings.h"

#include <cstring>
#include <iterator>

#include "collection/utf8.h"
#include "platform/ascii_case.h"
#include "platform/utf16.h"

namespace brimlet::collection {

namespace {

using namespace std::string_view_literals;

constexpr TextEncodingRow kTextEncodings[] = {
    {TextEncoding::CodePage932, "cp932", "CP932", {"shift_jis", "sjis"}, {}},
    {TextEncoding::Utf8, "utf-8", "UTF-8", {nullptr, nullptr}, "\xEF\xBB\xBF"sv},
    {TextEncoding::Utf16Le, "utf-16le", "UTF-16LE", {nullptr, nullptr}, "\xFF\xFE"sv},
    {TextEncoding::Utf16Be, "utf-16be", "UTF-16BE", {nullptr, nullptr}, "\xFE\xFF"sv},
    {TextEncoding::EucJp, "euc-jp", "EUC-JP", {nullptr, nullptr}, {}},
};

constexpr bool rowsInEnumOrder() {
  for (std::size_t k = 0; k < std::size(kTextEncodings); ++k)
    if (static_cast<std::size_t>(kTextEncodings[k].encoding) != k) return false;
  return true;
}
static_assert(rowsInEnumOrder(), "textEncodingRow indexes the table by the enum");
static_assert(std::size(kTextEncodings) == static_cast<std::size_t>(TextEncoding::EucJp) + 1);

// The controls that text holds: the control-pair layout's U+0001 and U+0002, tab, line feed,
// form feed and carriage return.
bool isTextControl(char16_t unit) {
  return unit == 0x01 || unit == 0x02 || unit == u'\t' || unit == u'\n' || unit == u'\f' ||
         unit == u'\r';
}

// The ranges beyond ASCII that Japanese text art is drawn in, kaomoji included.
bool isArtCharacter(char16_t unit) {
  struct Range {
    char16_t first;
    char16_t last;
  };
  static constexpr Range kRanges[] = {
      {0x00A0, 0x052F},  // Latin, IPA, combining marks, Greek and Cyrillic
      {0x0900, 0x09FF},  // Devanagari, Bengali
      {0x0B00, 0x0CFF},  // Oriya to Kannada (not the blocks of U+0A0D and U+0D0A, which are
                         // line breaks read in the other order)
      {0x0E00, 0x0E7F},  // Thai
      {0x2000, 0x2BFF},  // punctuation, symbols, arrows, box drawing, shapes, dingbats
      {0x3000, 0x9FFF},  // CJK punctuation, kana, kanji
      {0xE000, 0xFAFF},  // private use (code page 932's user-defined area), compatibility kanji
      {0xFE30, 0xFE4F},  // CJK compatibility forms
      {0xFF00, 0xFFEF},  // full-width and half-width forms
  };
  for (const Range& range : kRanges)
    if (unit >= range.first && unit <= range.last) return true;
  return false;
}

char16_t unitAt(const unsigned char* bytes, std::size_t index, bool littleEndian) {
  const unsigned char first = bytes[2 * index];
  const unsigned char second = bytes[2 * index + 1];
  return littleEndian ? static_cast<char16_t>(first | (second << 8))
                      : static_cast<char16_t>((first << 8) | second);
}

}  // namespace

std::span<const TextEncodingRow> textEncodings() {
  return kTextEncodings;
}

const TextEncodingRow& textEncodingRow(TextEncoding encoding) {
  return kTextEncodings[static_cast<std::size_t>(encoding)];
}

std::size_t markLength(const unsigned char* bytes, std::size_t byteCount, TextEncoding encoding) {
  const std::string_view mark = textEncodingRow(encoding).mark;
  const bool marked = !mark.empty() && byteCount >= mark.size() &&
                      std::memcmp(bytes, mark.data(), mark.size()) == 0;
  return marked ? mark.size() : 0;
}

std::optional<TextEncoding> textEncodingNamed(std::string_view word) {
  for (const TextEncodingRow& row : kTextEncodings) {
    if (platform::equalsInAnyCase(word, row.word)) return row.encoding;
    for (const char* alias : row.alias)
      if (alias != nullptr && platform::equalsInAnyCase(word, alias)) return row.encoding;
  }
  return std::nullopt;
}

TextEncoding textEncodingOf(SourceEncoding source) {
  switch (source) {
    case SourceEncoding::Utf16Le:
    case SourceEncoding::Utf16LeUnmarked:
      return TextEncoding::Utf16Le;
    case SourceEncoding::Utf16Be:
    case SourceEncoding::Utf16BeUnmarked:
      return TextEncoding::Utf16Be;
    case SourceEncoding::Utf8Signed:
    case SourceEncoding::Utf8:
      return TextEncoding::Utf8;
    case SourceEncoding::CodePage932:
      break;
  }
  return TextEncoding::CodePage932;
}

bool looksLikeUtf16(const unsigned char* bytes, std::size_t byteCount, TextEncoding order) {
  if (byteCount < 4 || byteCount % 2 != 0) return false;
  // Every UTF-16 file with a line break holds a zero byte; most other files hold none, and are
  // told at the speed of memchr.
  if (std::memchr(bytes, 0, byteCount) == nullptr) return false;
  const bool littleEndian = order == TextEncoding::Utf16Le;
  const std::size_t units = byteCount / 2;
  std::size_t ascii = 0;
  std::size_t lineBreaks = 0;
  std::size_t lineBreakBytes = 0;  // bytes 0A and 0D, in whatever units
  std::size_t art = 0;
  const auto isLineBreakByte = [](unsigned char b) { return b == '\n' || b == '\r'; };
  for (std::size_t k = 0; k < units; ++k) {
    lineBreakBytes +=
        (isLineBreakByte(bytes[2 * k]) ? 1 : 0) + (isLineBreakByte(bytes[2 * k + 1]) ? 1 : 0);
    const char16_t unit = unitAt(bytes, k, littleEndian);
    if (unit < 0x20) {
      if (!isTextControl(unit)) return false;
      ++ascii;
      if (unit == u'\n' || unit == u'\r') ++lineBreaks;
    } else if (unit < 0x7F) {
      ++ascii;
    } else if (unit <= 0x9F || unit == 0xFFFE || unit == 0xFFFF) {
      return false;
    } else if (unit == 0x0A00 || unit == 0x0D00) {
      return false;  // a line break in the other byte order
    } else if (platform::isHighSurrogate(unit)) {
      if (k + 1 == units || !platform::isLowSurrogate(unitAt(bytes, k + 1, littleEndian)))
        return false;
      ++k;
      lineBreakBytes +=
          (isLineBreakByte(bytes[2 * k]) ? 1 : 0) + (isLineBreakByte(bytes[2 * k + 1]) ? 1 : 0);
      art += 2;
    } else if (platform::isLowSurrogate(unit)) {
      return false;
    } else if (isArtCharacter(unit)) {
      ++art;
    }
  }
  return lineBreaks > 0 && lineBreaks * 2 >= lineBreakBytes && ascii * 128 >= units &&
         (ascii + art) * 4 >= units * 3;
}

SourceEncoding detectSourceEncoding(const unsigned char* bytes, std::size_t byteCount) {
  if (markLength(bytes, byteCount, TextEncoding::Utf16Le) != 0) return SourceEncoding::Utf16Le;
  if (markLength(bytes, byteCount, TextEncoding::Utf16Be) != 0) return SourceEncoding::Utf16Be;
  if (markLength(bytes, byteCount, TextEncoding::Utf8) != 0) return SourceEncoding::Utf8Signed;
  if (isMultiByteUtf8(bytes, byteCount)) return SourceEncoding::Utf8;
  if (looksLikeUtf16(bytes, byteCount, TextEncoding::Utf16Le))
    return SourceEncoding::Utf16LeUnmarked;
  if (looksLikeUtf16(bytes, byteCount, TextEncoding::Utf16Be))
    return SourceEncoding::Utf16BeUnmarked;
  return SourceEncoding::CodePage932;
}

}  // namespace brimlet::collection

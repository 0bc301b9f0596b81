#include "collection/signatures.h"

#include <iterator>

namespace brimlet::collection {

namespace {

using namespace std::string_view_literals;

// Formats whose first bytes are ASCII letters ("%PDF-", "GIF8") are text that no text art file
// begins with; where a signature is only two letters ("BM") the row asks for the zero bytes of
// the header after them, which text does not hold.
constexpr BinarySignature kBinarySignatures[] = {
    {"PNG image", "89 50 4E 47 0D 0A 1A 0A"sv},
    {"JPEG image", "FF D8 FF"sv},
    {"GIF image", "47 49 46 38 37 61 | 47 49 46 38 39 61"sv},
    {"WebP image", "52 49 46 46 ?? ?? ?? ?? 57 45 42 50"sv},
    // "BM", the file size, four reserved zero bytes, the pixels' offset, a header size below 256.
    {"BMP image", "42 4D ?? ?? ?? ?? 00 00 00 00 ?? ?? ?? ?? ?? 00 00 00"sv},
    {"TIFF image", "49 49 2A 00 | 4D 4D 00 2A"sv},
    {"Photoshop image", "38 42 50 53 00 01"sv},
    {"PDF document", "25 50 44 46 2D"sv},
    {"old Microsoft Office document", "D0 CF 11 E0 A1 B1 1A E1"sv},
    {"ZIP archive", "50 4B 03 04 | 50 4B 05 06 | 50 4B 07 08"sv},
    {"gzip-compressed data", "1F 8B 08"sv},
    // "BZh", the block size, then the magic of the first block or of the end of the stream.
    {"bzip2-compressed data", "42 5A 68 ?? 31 41 59 26 53 59 | 42 5A 68 ?? 17 72 45 38 50 90"sv},
    {"xz-compressed data", "FD 37 7A 58 5A 00"sv},
    {"zstd-compressed data", "28 B5 2F FD"sv},
    {"7z archive", "37 7A BC AF 27 1C"sv},
    {"RAR archive", "52 61 72 21 1A 07"sv},
    // Two header bytes, then the method: "-lh0-" to "-lh7-", "-lhd-".
    {"LZH archive", "?? ?? 2D 6C 68 ?? 2D"sv},
    {"Microsoft Cabinet archive", "4D 53 43 46 00 00 00 00"sv},
    {"ELF executable", "7F 45 4C 46"sv},
    // The MZ header of the Microsoft and Borland linkers.
    {"Windows executable", "4D 5A 90 00 03 00 00 00 | 4D 5A 50 00 02 00 00 00"sv},
    {"SQLite database", "53 51 4C 69 74 65 20 66 6F 72 6D 61 74 20 33 00"sv},
    {"MP3 audio", "49 44 33 02 00 | 49 44 33 03 00 | 49 44 33 04 00"sv},
    {"Ogg media", "4F 67 67 53 00 02"sv},
    {"FLAC audio", "66 4C 61 43 00 00 00 22"sv},
    {"WAVE audio", "52 49 46 46 ?? ?? ?? ?? 57 41 56 45"sv},
    {"AVI video", "52 49 46 46 ?? ?? ?? ?? 41 56 49 20"sv},
    // A first box of fewer than 256 bytes whose type is "ftyp".
    {"MP4 media", "00 00 00 ?? 66 74 79 70"sv},
    {"MIDI music", "4D 54 68 64 00 00 00 06"sv},
};

constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A pattern is well formed when it is a sequence of alternatives apart by " | ", each a sequence
// of tokens ("hh" in upper case, or "??") apart by one space, and no alternative is empty or
// holds only "??".
constexpr bool isWellFormed(std::string_view pattern) {
  std::size_t at = 0;
  bool fixed = false;
  bool token = false;
  while (at < pattern.size()) {
    if (pattern.substr(at, 3) == " | ") {
      if (!fixed) return false;
      fixed = token = false;
      at += 3;
      continue;
    }
    if (token) {
      if (pattern[at] != ' ') return false;
      ++at;
    }
    if (pattern.size() - at < 2) return false;
    const std::string_view pair = pattern.substr(at, 2);
    if (pair != "??") {
      if (hexValue(pair[0]) < 0 || hexValue(pair[1]) < 0) return false;
      fixed = true;
    }
    token = true;
    at += 2;
  }
  return fixed;
}

constexpr bool allWellFormed() {
  for (const BinarySignature& row : kBinarySignatures)
    if (!isWellFormed(row.pattern)) return false;
  return true;
}
static_assert(allWellFormed(), "every signature is written in the notation of BinarySignature");

// Whether the bytes begin with one alternative (tokens apart by single spaces, no "|").
bool matchesAlternative(std::string_view alternative, const unsigned char* bytes,
                        std::size_t byteCount) {
  std::size_t index = 0;
  for (std::size_t at = 0; at < alternative.size(); at += 3, ++index) {
    if (index >= byteCount) return false;
    if (alternative[at] == '?') continue;
    const int value = hexValue(alternative[at]) * 16 + hexValue(alternative[at + 1]);
    if (bytes[index] != value) return false;
  }
  return true;
}

// Whether the bytes begin with one of the pattern's alternatives.
bool matchesSignature(std::string_view pattern, const unsigned char* bytes, std::size_t byteCount) {
  while (true) {
    const std::size_t bar = pattern.find(" | ");
    if (matchesAlternative(pattern.substr(0, bar), bytes, byteCount)) return true;
    if (bar == std::string_view::npos) return false;
    pattern.remove_prefix(bar + 3);
  }
}

}  // namespace

std::span<const BinarySignature> binarySignatures() {
  return kBinarySignatures;
}

const char* binaryFormatOf(const unsigned char* bytes, std::size_t byteCount) {
  for (const BinarySignature& row : kBinarySignatures)
    if (matchesSignature(row.pattern, bytes, byteCount)) return row.kind;
  return nullptr;
}

}  // namespace brimlet::collection

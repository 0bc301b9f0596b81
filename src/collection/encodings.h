// The encodings an input file is read in, and how a file without a word from the user tells its
// own: by a byte-order mark, by being well-formed UTF-8, by 16-bit units that are plainly UTF-16
// text, or else as code page 932. Each encoding's names are one row of one table, which the
// command line, the messages, the gallery and the manifest all read. Plain functions of their
// arguments; nothing here allocates or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brimlet::collection {

// What a file's text can be read as.
enum class TextEncoding : std::uint8_t {
  CodePage932,  // Shift_JIS as Windows defines it, with the NEC and IBM rows
  Utf8,
  Utf16Le,
  Utf16Be,
  EucJp,  // EUC-JP with the NEC and IBM rows mapped as code page 932 maps them (eucJP-ms)
};

struct TextEncodingRow {
  TextEncoding encoding;
  const char* word;       // as --encoding takes it and the manifest writes it: "utf-16le"
  const char* name;       // as the messages and the gallery show it: "UTF-16LE"
  const char* alias[2];   // further words --encoding takes for it, or null
  std::string_view mark;  // the byte-order mark or signature a file may begin with, or empty
};

// Every encoding, one row each, in the order of TextEncoding.
std::span<const TextEncodingRow> textEncodings();

// The row of an encoding.
const TextEncodingRow& textEncodingRow(TextEncoding encoding);

// The length of the encoding's mark (its row's `mark`) when the bytes begin with it, else 0 (also
// for an encoding without a mark).
std::size_t markLength(const unsigned char* bytes, std::size_t byteCount, TextEncoding encoding);

// The encoding a word names (a row's word or alias), in any letter case of its ASCII letters;
// nothing for any other word.
std::optional<TextEncoding> textEncodingNamed(std::string_view word);

// How a file's bytes tell their encoding, when the user named none.
enum class SourceEncoding {
  Utf16Le,          // FF FE: the mark, then two bytes a unit, low byte first
  Utf16Be,          // FE FF: the mark, then two bytes a unit, high byte first
  Utf8Signed,       // EF BB BF: the signature, then UTF-8 of any form
  Utf8,             // no mark: well-formed UTF-8 with at least one multi-byte sequence
  Utf16LeUnmarked,  // no mark, not UTF-8: units that are plainly UTF-16LE text (looksLikeUtf16)
  Utf16BeUnmarked,  // the same, high byte first
  CodePage932,      // everything else (pure ASCII included), from the first byte
};

// The encoding a file told in that way is read in.
TextEncoding textEncodingOf(SourceEncoding source);

// The encoding of a file's bytes, by its first bytes and, without a mark, by the whole content.
SourceEncoding detectSourceEncoding(const unsigned char* bytes, std::size_t byteCount);

// True when the bytes, two a unit in that order (TextEncoding::Utf16Le or Utf16Be), are plainly
// UTF-16 text and nothing else: an even count of at least four bytes, and as units
//  - no U+0000, no control other than U+0001, U+0002 (the control-pair layout), tab, line feed,
//    form feed and carriage return, no U+007F to U+009F, no U+FFFE or U+FFFF, no lone surrogate;
//  - at least one line break (U+000A or U+000D), as many as half the bytes 0A and 0D of the file
//    or more, and none that the other byte order would give (U+0A00, U+0D00);
//  - at least one unit in 128 plain ASCII (its zero byte on the side this order puts it);
//  - at least three units in four ASCII or in the ranges Japanese text art is made of (Latin,
//    Greek and Cyrillic letters, punctuation, symbols and box drawing, kana and kanji, the
//    private use area, full-width forms), a surrogate pair counting as such.
// Code page 932 text, with or without NUL bytes, practically never passes all of these: its
// zero bytes are rare, the line breaks among them fewer still, and its pairs of bytes often
// read as controls or lone surrogates. A file without any zero byte is never UTF-16.
bool looksLikeUtf16(const unsigned char* bytes, std::size_t byteCount, TextEncoding order);

// What reading a file found: the encoding its text was read in and how that was decided, and
// how many of its byte sequences are not valid in that encoding (each read as `standIn`).
struct Decoding {
  TextEncoding encoding = TextEncoding::CodePage932;
  bool asked = false;          // the user named it (--encoding)
  bool unmarkedUtf16 = false;  // UTF-16 told by its units alone (looksLikeUtf16)
  std::uint64_t invalid = 0;   // byte sequences not valid in the encoding
  char16_t standIn = u'\u30FB';
};

}  // namespace brimlet::collection

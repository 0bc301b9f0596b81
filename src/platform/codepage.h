// Code page 932 (Shift_JIS as Windows defines it) and EUC-JP to UTF-16, through glibc's iconv.
// Decoding never fails: bytes that form no character become stand-in units (see
// decodeCodePage932 and decodeEucJp), and the result counts them. The caller owns the returned
// block; the iconv handle closes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <iconv.h>

namespace brimlet::platform {

// An open iconv conversion descriptor, closed when the owner goes away.
class IconvHandle {
 public:
  IconvHandle() = default;
  // Opens a converter from the encoding `from` to `to`; an empty handle when iconv has none.
  static IconvHandle open(const char* to, const char* from);
  IconvHandle(IconvHandle&& other) noexcept : cd_(other.release()) {}
  IconvHandle& operator=(IconvHandle&& other) noexcept;
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  ~IconvHandle();

  iconv_t get() const { return cd_; }
  explicit operator bool() const { return cd_ != kNone; }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(std::intptr_t{-1});

  explicit IconvHandle(iconv_t cd) : cd_(cd) {}
  iconv_t release() {
    iconv_t cd = cd_;
    cd_ = kNone;
    return cd;
  }

  iconv_t cd_ = kNone;
};

// UTF-16 text in a block of exactly `count` units (host byte order, no terminator), and how many
// of the byte sequences it was decoded from formed no character (each became one stand-in unit).
struct DecodedText {
  std::unique_ptr<char16_t[]> units;
  std::uint64_t count = 0;
  std::uint64_t invalid = 0;
};

// The unit that stands for bytes that form no character of code page 932 or EUC-JP (KATAKANA
// MIDDLE DOT).
inline constexpr char16_t kCodePage932Replacement = u'\u30FB';

// Decodes code page 932 bytes in two passes over one converter: the first counts the units, the
// second fills a block of exactly that many. Every byte sequence decodes, one unit for each
// character of one or two bytes, so the count never exceeds byteCount:
//  - the single bytes 0x80, 0xA0, 0xFD, 0xFE and 0xFF become U+0080, U+F8F0, U+F8F1, U+F8F2 and
//    U+F8F3;
//  - a lead byte (0x81-0x9F, 0xE0-0xFC) and a trail byte (0x40-0x7E, 0x80-0xFC) that form no
//    character become one kCodePage932Replacement;
//  - a lead byte followed by any other byte, or by nothing, becomes kCodePage932Replacement on
//    its own, and the byte after it is decoded by itself (so a line break is never swallowed).
// `invalid` counts the kCodePage932Replacement units of the last two rules (not the five single
// bytes, which Windows' table decodes). The result is empty when byteCount is 0 or when the
// system has no code page 932 converter. Throws std::bad_alloc when memory runs out.
DecodedText decodeCodePage932(const unsigned char* bytes, std::size_t byteCount);

// Decodes EUC-JP as glibc's EUC-JP-MS reads it (the NEC and IBM rows map to the characters code
// page 932 gives them; the user-defined rows to U+E000 onwards), in the same two passes. A
// sequence that forms no character becomes one kCodePage932Replacement, counted in `invalid`:
//  - a lead byte (0xA1-0xFE) and a trail byte (0xA1-0xFE) together;
//  - 0x8F and two trail bytes together;
//  - any other byte on its own, so that the byte after it is decoded by itself (a stray lead
//    byte never swallows a line break), also a lead byte at the very end.
// The result is empty when byteCount is 0 or when the system has no EUC-JP-MS converter.
// Throws std::bad_alloc when memory runs out.
DecodedText decodeEucJp(const unsigned char* bytes, std::size_t byteCount);

}  // namespace brimlet::platform

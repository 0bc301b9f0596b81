// UTF-8 to UTF-16 for input files: a well-formedness test for text without a signature, and a
// decoder that never fails. The caller owns the returned block. Nothing here allocates except
// decodeUtf8, which throws std::bad_alloc when memory runs out.
#pragma once

#include <cstddef>

#include "platform/codepage.h"
#include "platform/utf8_text.h"

namespace brimlet::collection {

// True when the bytes are well-formed UTF-8 from start to end (no overlong form, no surrogate,
// nothing above U+10FFFF, no sequence cut short at the end, no stray continuation byte) and
// hold at least one sequence of two or more bytes. Pure ASCII and empty input give false.
bool isMultiByteUtf8(const unsigned char* bytes, std::size_t byteCount);

// Decodes UTF-8 into a block of exactly the units it gives, in two passes (count, then fill):
// a character above U+FFFF becomes a surrogate pair, and each maximal ill-formed subpart (the
// longest start of a valid sequence, or else one byte) becomes one standIn, counted in
// `invalid`: platform::nextUtf8 reads every step. Decoding goes on at the byte after it. The
// count never exceeds byteCount.
platform::DecodedText decodeUtf8(
    const unsigned char* bytes, std::size_t byteCount,
    char16_t standIn = static_cast<char16_t>(platform::kReplacementCharacter));

}  // namespace brimlet::collection

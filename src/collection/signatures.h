// The files that are not text: well-known binary formats told by the signature their first bytes
// carry, one row of kBinarySignatures each. Only a signature makes a file "not text": control
// bytes, NUL bytes or bytes that form no character never do. Plain data and functions of their
// arguments; nothing here allocates or fails.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace brimlet::collection {

// One format and the bytes that begin every file of it, written as hexadecimal pairs apart by
// spaces: "89 50 4E 47" is those four bytes, "??" is any byte, and "|" stands between
// alternatives ("49 49 2A 00 | 4D 4D 00 2A": either byte order of TIFF). Every byte of an
// alternative must be there: a file shorter than it does not match.
struct BinarySignature {
  const char* kind;          // as the message names it: "PNG image"
  std::string_view pattern;  // in the notation above
};

// Every format that is not read as text, one row each.
std::span<const BinarySignature> binarySignatures();

// The kind of the first row whose pattern the bytes match, or null when they match none.
const char* binaryFormatOf(const unsigned char* bytes, std::size_t byteCount);

}  // namespace brimlet::collection

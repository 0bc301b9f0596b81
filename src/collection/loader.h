// Reading one input file into a collection: the whole file is read at once, its first bytes
// decide the encoding (see detectSourceEncoding), and the decoded text is split. The returned
// record owns the text block; every block is released on every path, also when an allocation
// throws. Only reportSkippedInput prints: on standard error, why a file is skipped.
#pragma once

#include <cstddef>
#include <memory>

#include "collection/collection.h"
#include "platform/files.h"

namespace brimlet::collection {

// The encodings of input files, each with what tells it.
enum class SourceEncoding {
  Utf16Le,      // FF FE: the mark, then two bytes a unit, low byte first
  Utf16Be,      // FE FF: the mark, then two bytes a unit, high byte first
  Utf8Signed,   // EF BB BF: the signature, then UTF-8 of any form
  Utf8,         // no mark: well-formed UTF-8 with at least one multi-byte sequence
  CodePage932,  // everything else (pure ASCII included), from the first byte
};

// The encoding of a file's bytes, by its first bytes and, without a mark, by the whole content.
SourceEncoding detectSourceEncoding(const unsigned char* bytes, std::size_t byteCount);

// Reads, decodes and splits one file; the text block is stored in the record's textBuffer (for
// UTF-16 files the block starts with the mark, one unit before the text). Null when the file
// is skipped: it cannot be opened or read (see readWholeFile), or it decodes to no text.
std::unique_ptr<ArtCollection> readCollectionFile(const char* inputPath);

// The same for a file's content already in memory, as readWholeFile gives it: decodes and splits
// the bytes; for a UTF-16 file the content's storage becomes the text block, its units turned
// into host order in place (an odd last byte is ignored). UTF-8 is decoded by decodeUtf8 (the
// signature dropped), code page 932 by decodeCodePage932. Null when the bytes decode to no text.
std::unique_ptr<ArtCollection> decodeCollection(platform::FileContent file);

// Why readInput gave no collection, kept for reportSkippedInput. What the run does with each
// reason is one row of kSkippedInputs (loader.cpp), read through factsOf: to add a reason, add
// it last here, name it in kSkippedInputCount, and add its row last there.
struct SkippedInput {
  enum class Why { None, Unreadable, TooLarge, Special, Empty, OnlyMark, NoText, NoMemory };
  Why why = Why::None;
  int error = 0;               // Unreadable: the errno of the failure
  const char* kind = nullptr;  // Special: what the file is (a static string)
};

// How many reasons there are: the last one above, plus one.
inline constexpr std::size_t kSkippedInputCount =
    static_cast<std::size_t>(SkippedInput::Why::NoMemory) + 1;

// Everything the run does with a reason to skip an input.
struct SkippedInputFacts {
  SkippedInput::Why why;  // the row's own reason: row k is reason k
  // The line on standard error after "brimlet: ", its fields filled in (platform::fillIn):
  // {file} the input's name as shown, {cause} the text of the errno, {kind} what the file is.
  // Null for None, which is said nothing of.
  const char* message;
  bool fails;  // the input was lost (status 1); an input that holds no picture is no failure
};

// The row of a reason.
const SkippedInputFacts& factsOf(SkippedInput::Why why);

// readCollectionFile for an input file of the run, in two halves for a caller that reports later
// than it reads (in input order): readInput gives the same result and says in `skipped` why
// there is no collection (it cannot be opened, is 2 GiB or more, is no regular file, is empty or
// only a mark, or decodes to no text), and reportSkippedInput prints that one line naming the
// file (nothing for Why::None).
std::unique_ptr<ArtCollection> readInput(platform::FileAt input, SkippedInput& skipped);
void reportSkippedInput(const char* inputPath, const SkippedInput& skipped);

}  // namespace brimlet::collection

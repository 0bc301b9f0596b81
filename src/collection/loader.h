// Reading one input file into a collection: the whole file is read at once, its encoding is the
// one the user named or the one its bytes tell (see detectSourceEncoding), and the decoded text
// is split. The returned record owns the text block and says how it was decoded; every block is
// released on every path, also when an allocation throws. Only reportSkippedInput and
// reportDecoding print: on standard error, why a file is skipped and what its decoding found.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "collection/collection.h"
#include "collection/encodings.h"
#include "platform/files.h"

namespace brimlet::collection {

// Reads, decodes and splits one file (decodeCollection); the text block is stored in the
// record's textBuffer (for a UTF-16 file with a mark the block starts with the mark, one unit
// before the text), except for a thread log, whose entries view the record's own block
// (ArtCollection::log) and whose text block is released. Null when the file is skipped: it
// cannot be opened or read (see readWholeFile), or it decodes to no text.
std::unique_ptr<ArtCollection> readCollectionFile(const char* inputPath,
                                                  std::optional<TextEncoding> asked = {});

// The same for a file's content already in memory, as readWholeFile gives it: decodes and splits
// the bytes, in the encoding asked for or else the one detectSourceEncoding finds. A UTF-16
// file's storage becomes the text block, its units turned into host order in place (after the
// mark, if any). UTF-8 is decoded by decodeUtf8 (the signature dropped), code page 932 by
// decodeCodePage932, EUC-JP by decodeEucJp. What is not valid in the encoding becomes a stand-in
// and is counted (the record's decoding):
//  - asked for: a leading mark of that encoding is dropped; every byte sequence not valid in it
//    becomes kCodePage932Replacement: in UTF-8 each maximal ill-formed subpart, in UTF-16 each
//    lone surrogate and an odd last byte, in code page 932 and EUC-JP as their decoders say;
//  - detected: code page 932 as decodeCodePage932 says, UTF-8 after a signature with one
//    U+FFFD (platform::kReplacementCharacter) for each ill-formed subpart, UTF-16 used as it is
//    (an odd last byte ignored, lone surrogates kept).
// Null when the bytes decode to no text.
std::unique_ptr<ArtCollection> decodeCollection(platform::FileContent file,
                                                std::optional<TextEncoding> asked = {});

// Why readInput gave no collection, kept for reportSkippedInput. What the run does with each
// reason is one row of kSkippedInputs (loader.cpp), read through factsOf: to add a reason, add
// it last here, name it in kSkippedInputCount, and add its row last there.
struct SkippedInput {
  enum class Why {
    None,
    Unreadable,
    TooLarge,
    Special,
    Empty,
    OnlyMark,
    NoText,
    NoMemory,
    NotText
  };
  Why why = Why::None;
  int error = 0;  // Unreadable: the errno of the failure
  // Special: what the file is; NotText: the format its signature names (static strings).
  const char* kind = nullptr;
};

// How many reasons there are: the last one above, plus one.
inline constexpr std::size_t kSkippedInputCount =
    static_cast<std::size_t>(SkippedInput::Why::NotText) + 1;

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

// A look at an input's bytes once they are read and before they are decoded: false stops the
// reading there (readInput then gives no collection and Why::None).
using InputLook = std::function<bool(const platform::FileContent& bytes)>;

// readCollectionFile for an input file of the run, in two halves for a caller that reports later
// than it reads (in input order): readInput gives the same result and says in `skipped` why
// there is no collection (it cannot be opened, is 2 GiB or more, is no regular file, begins with
// the signature of a binary format (binaryFormatOf; not when an encoding is asked for), is empty
// or only a mark, or decodes to no text), and reportSkippedInput prints that one line naming the
// file (nothing for Why::None). `look`, when given, sees the bytes of a file that is not skipped
// for its content before they are decoded.
std::unique_ptr<ArtCollection> readInput(platform::FileAt input, SkippedInput& skipped,
                                         std::optional<TextEncoding> asked = {},
                                         const InputLook& look = {});
void reportSkippedInput(const char* inputPath, const SkippedInput& skipped);

// The notes about a decoded file, each a line naming it: that it was read as UTF-16 without a
// byte-order mark, and how many of its byte sequences were not valid in its encoding. Nothing
// for a file read as its mark or its well-formed text says.
void reportDecoding(const char* inputPath, const Decoding& decoding);

}  // namespace brimlet::collection

#include "collection/loader.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "collection/signatures.h"
#include "collection/utf8.h"
#include "platform/codepage.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/message_text.h"
#include "platform/utf16.h"
#include "platform/utf8_text.h"

namespace brimlet::collection {

namespace {

// The text of a file's bytes: the block that holds it, where in that block it begins, and what
// its decoding found.
struct Text {
  std::unique_ptr<char16_t[]> block;
  char16_t* start = nullptr;
  std::uint64_t count = 0;
  Decoding decoding;
};

// UTF-16: the text is the storage itself, after `markBytes` (0 or 2), each unit turned into host
// order in place. An odd last byte is ignored, unless `standIns`: then it becomes one
// kCodePage932Replacement, as every lone surrogate does, each counted.
Text unitsInPlace(platform::FileContent& file, std::size_t markBytes, std::endian fileOrder,
                  bool standIns) {
  Text text;
  const std::size_t bytes = file.byteCount - markBytes;
  const bool oddByte = standIns && bytes % 2 != 0;
  text.count = bytes / 2;
  text.block = std::move(file.storage);
  text.start = text.block.get() + markBytes / 2;
  if (fileOrder != std::endian::native) {
    for (std::uint64_t k = 0; k < text.count; ++k) {
      const char16_t unit = text.start[k];
      text.start[k] = static_cast<char16_t>((unit >> 8) | (unit << 8));
    }
  }
  if (!standIns) return text;
  for (std::uint64_t k = 0; k < text.count;) {
    const platform::Utf16Char character = platform::nextUtf16(text.start, text.count, k);
    if (platform::isSurrogate(character.value)) {
      text.start[k] = platform::kCodePage932Replacement;
      ++text.decoding.invalid;
    }
    k += character.length;
  }
  // The storage's last unit holds the odd byte and is half used.
  if (oddByte) {
    text.start[text.count++] = platform::kCodePage932Replacement;
    ++text.decoding.invalid;
  }
  return text;
}

// Text decoded into a block of its own; the file's bytes are released as soon as it exists.
Text ownBlock(platform::FileContent& file, platform::DecodedText decoded) {
  file.storage.reset();
  Text text;
  text.count = decoded.count;
  text.block = std::move(decoded.units);
  text.start = text.block.get();
  text.decoding.invalid = decoded.invalid;
  return text;
}

// The text in an encoding, from `markBytes` on; standIns: as for an encoding asked for.
Text decodeAs(platform::FileContent& file, TextEncoding encoding, std::size_t markBytes,
              bool standIns) {
  const unsigned char* bytes = file.bytes() + markBytes;
  const std::size_t count = file.byteCount - markBytes;
  switch (encoding) {
    case TextEncoding::Utf16Le:
      return unitsInPlace(file, markBytes, std::endian::little, standIns);
    case TextEncoding::Utf16Be:
      return unitsInPlace(file, markBytes, std::endian::big, standIns);
    case TextEncoding::Utf8: {
      const char16_t standIn = standIns ? platform::kCodePage932Replacement
                                        : static_cast<char16_t>(platform::kReplacementCharacter);
      Text text = ownBlock(file, decodeUtf8(bytes, count, standIn));
      text.decoding.standIn = standIn;
      return text;
    }
    case TextEncoding::EucJp:
      return ownBlock(file, platform::decodeEucJp(bytes, count));
    case TextEncoding::CodePage932:
      break;
  }
  return ownBlock(file, platform::decodeCodePage932(bytes, count));
}

// The text in the encoding asked for, or else in the one the bytes tell; either way after the
// encoding's mark when the file begins with it (a file told as UTF-8 without its signature, or
// as UTF-16 without a mark, begins with none).
Text decodeText(platform::FileContent& file, std::optional<TextEncoding> asked) {
  std::optional<SourceEncoding> source;
  if (!asked) source = detectSourceEncoding(file.bytes(), file.byteCount);
  const TextEncoding encoding = asked ? *asked : textEncodingOf(*source);
  Text text = decodeAs(file, encoding, markLength(file.bytes(), file.byteCount, encoding),
                       /*standIns=*/asked.has_value());
  text.decoding.encoding = encoding;
  text.decoding.asked = asked.has_value();
  text.decoding.unmarkedUtf16 =
      source == SourceEncoding::Utf16LeUnmarked || source == SourceEncoding::Utf16BeUnmarked;
  return text;
}

// Why the content of a file gives no collection; Why::None when it may give one.
SkippedInput unusableContent(platform::FileAt input, const platform::FileContent& file,
                             std::optional<TextEncoding> asked) {
  if (file.byteCount == 0) {
    // Devices read as empty.
    if (const char* kind = platform::specialFileKind(input))
      return {SkippedInput::Why::Special, 0, kind};
    return {SkippedInput::Why::Empty};
  }
  const unsigned char* bytes = file.bytes();
  if (asked) {
    // A file named to be text is read as text, whatever it begins with.
    if (markLength(bytes, file.byteCount, *asked) == file.byteCount)
      return {SkippedInput::Why::OnlyMark};
    return {};
  }
  if (const char* format = binaryFormatOf(bytes, file.byteCount))
    return {SkippedInput::Why::NotText, 0, format};
  // Only a file shorter than four bytes can be a byte-order mark and nothing more; longer ones
  // are not scanned here, so the UTF-8 test runs once, when the file is decoded.
  if (file.byteCount >= 4) return {};
  const SourceEncoding encoding = detectSourceEncoding(bytes, file.byteCount);
  const bool utf16 = encoding == SourceEncoding::Utf16Le || encoding == SourceEncoding::Utf16Be;
  if (utf16 || (encoding == SourceEncoding::Utf8Signed && file.byteCount == 3))
    return {SkippedInput::Why::OnlyMark};
  return {};
}

}  // namespace

std::unique_ptr<ArtCollection> readCollectionFile(const char* inputPath,
                                                  std::optional<TextEncoding> asked) {
  if (inputPath == nullptr) return nullptr;
  std::optional<platform::FileContent> file = platform::readWholeFile(inputPath);
  if (!file) return nullptr;
  return decodeCollection(std::move(*file), asked);
}

std::unique_ptr<ArtCollection> decodeCollection(platform::FileContent file,
                                                std::optional<TextEncoding> asked) {
  Text text = decodeText(file, asked);
  std::unique_ptr<ArtCollection> collection = parseCollection(text.start, text.count);
  if (collection) {
    // A thread log's entries view the block of its decoded posts: its text goes at once.
    if (!collection->log) collection->textBuffer = std::move(text.block);
    collection->decoding = text.decoding;
  }
  return collection;
}

std::unique_ptr<ArtCollection> readInput(platform::FileAt input, SkippedInput& skipped,
                                         std::optional<TextEncoding> asked, const InputLook& look) {
  skipped = {};
  if (input.name == nullptr) return nullptr;
  std::optional<platform::FileContent> file = platform::readWholeFile(input);
  if (!file) {
    const int error = errno;
    if (error == EFBIG) {
      skipped = {SkippedInput::Why::TooLarge};
    } else if (const char* kind = platform::specialFileKind(input)) {
      skipped = {SkippedInput::Why::Special, 0, kind};  // a socket
    } else {
      skipped = {SkippedInput::Why::Unreadable, error};
    }
    return nullptr;
  }
  skipped = unusableContent(input, *file, asked);
  if (skipped.why != SkippedInput::Why::None) return nullptr;
  if (look && !look(*file)) return nullptr;
  std::unique_ptr<ArtCollection> collection = decodeCollection(std::move(*file), asked);
  if (!collection) skipped = {SkippedInput::Why::NoText};
  return collection;
}

namespace {

// What the run does with each reason to skip an input, one row each, in the order of
// SkippedInput::Why. A new reason is one more row here.
constexpr SkippedInputFacts kSkippedInputs[] = {
    // reason, message, fails
    {SkippedInput::Why::None, nullptr, false},
    {SkippedInput::Why::Unreadable, "{file}: {cause}; skipped", true},
    {SkippedInput::Why::TooLarge, "{file}: 2 GiB or more; skipped", true},
    {SkippedInput::Why::Special, "{file}: not a text file ({kind}); skipped", true},
    {SkippedInput::Why::Empty, "{file}: empty; skipped", false},
    {SkippedInput::Why::OnlyMark, "{file}: only a byte-order mark; skipped", false},
    {SkippedInput::Why::NoText, "{file}: no text; skipped", false},
    // No memory to read, decode or split the file (std::bad_alloc from readInput).
    {SkippedInput::Why::NoMemory, "{file}: not enough memory to convert it; skipped", true},
    // It begins with the signature of a binary format ({kind}: binaryFormatOf).
    {SkippedInput::Why::NotText, "{file}: not a text file ({kind}); skipped", true},
};
static_assert(std::size(kSkippedInputs) == kSkippedInputCount, "every reason has its row");

constexpr bool skippedRowsInOrder() {
  for (std::size_t k = 0; k < std::size(kSkippedInputs); ++k)
    if (static_cast<std::size_t>(kSkippedInputs[k].why) != k) return false;
  return true;
}
static_assert(skippedRowsInOrder(), "row k of kSkippedInputs is reason k");

}  // namespace

const SkippedInputFacts& factsOf(SkippedInput::Why why) {
  return kSkippedInputs[static_cast<std::size_t>(why)];
}

void reportSkippedInput(const char* inputPath, const SkippedInput& skipped) {
  const char* message = factsOf(skipped.why).message;
  if (message == nullptr) return;
  const std::string line = platform::fillIn(
      message, {{"file", platform::quotedName(inputPath)},
                {"cause", skipped.error != 0 ? platform::errorText(skipped.error) : ""},
                {"kind", skipped.kind != nullptr ? skipped.kind : ""}});
  platform::report("%s", line.c_str());
}

void reportDecoding(const char* inputPath, const Decoding& decoding) {
  if (!decoding.unmarkedUtf16 && decoding.invalid == 0) return;
  const std::string name = platform::quotedName(inputPath);
  const char* encoding = textEncodingRow(decoding.encoding).name;
  if (decoding.unmarkedUtf16)
    platform::report("%s: read as %s (no byte-order mark)", name.c_str(), encoding);
  if (decoding.invalid != 0) {
    char standIn[4];
    const std::size_t length = platform::encodeUtf8(decoding.standIn, standIn);
    platform::report("%s: not valid %s in %llu %s, each read as %.*s (U+%04X)", name.c_str(),
                     encoding, static_cast<unsigned long long>(decoding.invalid),
                     decoding.invalid == 1 ? "place" : "places", static_cast<int>(length), standIn,
                     static_cast<unsigned>(decoding.standIn));
  }
}

}  // namespace brimlet::collection

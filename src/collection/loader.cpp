#include "collection/loader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "collection/utf8.h"
#include "platform/codepage.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/message_text.h"

namespace brimlet::collection {

namespace {

// The text of a file's bytes: the block that holds it and where in that block it begins.
struct Text {
  std::unique_ptr<char16_t[]> block;
  char16_t* start = nullptr;
  std::uint64_t count = 0;
};

bool startsWith(const unsigned char* bytes, std::size_t byteCount,
                std::initializer_list<unsigned char> mark) {
  return byteCount >= mark.size() && std::equal(mark.begin(), mark.end(), bytes);
}

// UTF-16 with a mark: the text is the storage itself, after the mark, each unit turned into host
// order in place; an odd last byte is ignored.
Text unitsInPlace(platform::FileContent& file, std::endian fileOrder) {
  Text text;
  text.count = (file.byteCount - 2) / 2;
  text.block = std::move(file.storage);
  text.start = text.block.get() + 1;
  if (fileOrder != std::endian::native) {
    for (std::uint64_t k = 0; k < text.count; ++k) {
      const char16_t unit = text.start[k];
      text.start[k] = static_cast<char16_t>((unit >> 8) | (unit << 8));
    }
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
  return text;
}

Text decodeText(platform::FileContent& file, SourceEncoding encoding) {
  constexpr std::size_t kSignatureLength = 3;
  const unsigned char* bytes = file.bytes();
  switch (encoding) {
    case SourceEncoding::Utf16Le:
      return unitsInPlace(file, std::endian::little);
    case SourceEncoding::Utf16Be:
      return unitsInPlace(file, std::endian::big);
    case SourceEncoding::Utf8Signed:
      return ownBlock(file,
                      decodeUtf8(bytes + kSignatureLength, file.byteCount - kSignatureLength));
    case SourceEncoding::Utf8:
      return ownBlock(file, decodeUtf8(bytes, file.byteCount));
    case SourceEncoding::CodePage932:
      break;
  }
  return ownBlock(file, platform::decodeCodePage932(bytes, file.byteCount));
}

// Why the content of a file gives no collection; Why::None when it may give one.
SkippedInput unusableContent(platform::FileAt input, const platform::FileContent& file) {
  if (file.byteCount == 0) {
    // Devices read as empty.
    if (const char* kind = platform::specialFileKind(input))
      return {SkippedInput::Why::Special, 0, kind};
    return {SkippedInput::Why::Empty};
  }
  // Only a file shorter than four bytes can be a byte-order mark and nothing more; longer ones
  // are not scanned here, so the UTF-8 test runs once, when the file is decoded.
  if (file.byteCount >= 4) return {};
  const SourceEncoding encoding = detectSourceEncoding(file.bytes(), file.byteCount);
  const bool utf16 = encoding == SourceEncoding::Utf16Le || encoding == SourceEncoding::Utf16Be;
  if ((utf16 && file.byteCount < 4) ||
      (encoding == SourceEncoding::Utf8Signed && file.byteCount == 3))
    return {SkippedInput::Why::OnlyMark};
  return {};
}

}  // namespace

SourceEncoding detectSourceEncoding(const unsigned char* bytes, std::size_t byteCount) {
  if (startsWith(bytes, byteCount, {0xFF, 0xFE})) return SourceEncoding::Utf16Le;
  if (startsWith(bytes, byteCount, {0xFE, 0xFF})) return SourceEncoding::Utf16Be;
  if (startsWith(bytes, byteCount, {0xEF, 0xBB, 0xBF})) return SourceEncoding::Utf8Signed;
  if (isMultiByteUtf8(bytes, byteCount)) return SourceEncoding::Utf8;
  return SourceEncoding::CodePage932;
}

std::unique_ptr<ArtCollection> readCollectionFile(const char* inputPath) {
  if (inputPath == nullptr) return nullptr;
  std::optional<platform::FileContent> file = platform::readWholeFile(inputPath);
  if (!file) return nullptr;
  return decodeCollection(std::move(*file));
}

std::unique_ptr<ArtCollection> decodeCollection(platform::FileContent file) {
  Text text = decodeText(file, detectSourceEncoding(file.bytes(), file.byteCount));
  std::unique_ptr<ArtCollection> collection = parseCollection(text.start, text.count);
  if (collection) collection->textBuffer = std::move(text.block);
  return collection;
}

std::unique_ptr<ArtCollection> readInput(platform::FileAt input, SkippedInput& skipped) {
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
  skipped = unusableContent(input, *file);
  if (skipped.why != SkippedInput::Why::None) return nullptr;
  std::unique_ptr<ArtCollection> collection = decodeCollection(std::move(*file));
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

}  // namespace brimlet::collection

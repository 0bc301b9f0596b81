/*
 * Turns UTF-8 bytes into UTF-16 units and tests whether bytes are multi-byte UTF-8. Both walks
 * advance by the length of the step just read, so each step must cover at least one byte. The
 * decoder runs the same conversion twice, first to size the block, then to fill it.
 */
#include "collection/utf8.h"

#include <cstdint>
#include <string_view>

#include "platform/utf16.h"
#include "platform/utf8_text.h"

namespace brimlet::collection {

namespace {

// The character at bytes[0] (remaining >= 1), as the one UTF-8 decoder reads it.
platform::Utf8Char nextStep(const unsigned char* bytes, std::size_t remaining) {
  return platform::nextUtf8(std::string_view(reinterpret_cast<const char*>(bytes), remaining), 0);
}

// One pass over all bytes; with `out` null the units are only counted. Returns the count, and
// in `invalid` the ill-formed subparts.
std::uint64_t convert(const unsigned char* bytes, std::size_t byteCount, char16_t* out,
                      char16_t standIn, std::uint64_t& invalid) {
  std::uint64_t produced = 0;
  invalid = 0;
  auto put = [&](char32_t unit) {
    if (out != nullptr) out[produced] = static_cast<char16_t>(unit);
    ++produced;
  };
  for (std::size_t i = 0; i < byteCount;) {
    const platform::Utf8Char step = nextStep(bytes + i, byteCount - i);
    i += step.length;
    if (!step.valid) {
      put(standIn);
      ++invalid;
    } else if (step.value >= 0x10000) {
      // Four bytes become two units here: F0 9F 98 80 gives D83D, DE00, high half first.
      const platform::SurrogatePair pair = platform::splitSupplementary(step.value);
      put(pair.high);
      put(pair.low);
    } else {
      put(step.value);
    }
  }
  return produced;
}

}  // namespace

bool isMultiByteUtf8(const unsigned char* bytes, std::size_t byteCount) {
  bool multiByte = false;
  for (std::size_t i = 0; i < byteCount;) {
    const platform::Utf8Char step = nextStep(bytes + i, byteCount - i);
    // One ill-formed step decides the answer, even after good sequences: C3 A9 FF gives false.
    if (!step.valid) return false;
    multiByte = multiByte || step.length > 1;
    i += step.length;
  }
  return multiByte;
}

platform::DecodedText decodeUtf8(const unsigned char* bytes, std::size_t byteCount,
                                 char16_t standIn) {
  platform::DecodedText text;
  text.count = convert(bytes, byteCount, nullptr, standIn, text.invalid);
  text.units.reset(new char16_t[text.count]);
  // Writes are not bounds-checked, so this pass needs the same bytes as the count; it restarts
  // `invalid` at zero, so nothing is counted twice.
  convert(bytes, byteCount, text.units.get(), standIn, text.invalid);
  return text;
}

}  // namespace brimlet::collection

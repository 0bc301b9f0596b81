#include "collection/utf8.h"

#include <cstdint>

#include "platform/utf16.h"

namespace brimlet::collection {

namespace {

// What a lead byte asks of the bytes after it: the sequence's length (0 for a byte that starts
// no sequence) and the range of the second byte. Every later byte is a plain continuation byte,
// 0x80 to 0xBF. The narrower second ranges are what excludes overlong forms (E0, F0),
// surrogates (ED) and values above U+10FFFF (F4); C0, C1 and F5 to FF start nothing.
struct LeadByte {
  std::size_t length;
  unsigned char secondLow;
  unsigned char secondHigh;
};

LeadByte classifyLead(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// One step of decoding at bytes[0] (remaining >= 1): how many bytes it takes, and the character
// when they form one. An ill-formed step covers the maximal subpart: the lead byte and the
// continuation bytes that fit it, stopping before the first byte that does not.
struct Step {
  std::size_t length;
  bool wellFormed;
  char32_t value;
};

Step nextStep(const unsigned char* bytes, std::size_t remaining) {
  const LeadByte lead = classifyLead(bytes[0]);
  if (lead.length == 1) return {1, true, bytes[0]};
  if (lead.length == 0) return {1, false, 0};
  char32_t value = bytes[0] & (0x7F >> lead.length);
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (k == remaining) return {k, false, 0};  // cut short by the end of the text
    const unsigned char low = k == 1 ? lead.secondLow : 0x80;
    const unsigned char high = k == 1 ? lead.secondHigh : 0xBF;
    if (bytes[k] < low || bytes[k] > high) return {k, false, 0};
    value = (value << 6) | (bytes[k] & 0x3F);
  }
  return {lead.length, true, value};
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
    const Step step = nextStep(bytes + i, byteCount - i);
    i += step.length;
    if (!step.wellFormed) {
      put(standIn);
      ++invalid;
    } else if (step.value >= 0x10000) {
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
    const Step step = nextStep(bytes + i, byteCount - i);
    if (!step.wellFormed) return false;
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
  convert(bytes, byteCount, text.units.get(), standIn, text.invalid);
  return text;
}

}  // namespace brimlet::collection

/*
 * Hashes a block of bytes into two 64-bit halves and spells those halves as fixed-width
 * hexadecimal text.
 */
#include "platform/content_hash.h"

#include <xxhash.h>

namespace brimlet::platform {

ContentHash contentHash(const void* data, std::size_t size) {
  static const unsigned char kNothing = 0;
  const XXH128_hash_t hash = XXH3_128bits(size == 0 ? &kNothing : data, size);
  return {hash.high64, hash.low64};
}

std::string hexText(const ContentHash& hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  // Digit k counts from the low end: k = 0 puts the lowest four bits at text[15] and text[31].
  for (int k = 0; k < 16; ++k) {
    text[static_cast<std::size_t>(15 - k)] = kHex[(hash.high >> (4 * k)) & 0xF];
    text[static_cast<std::size_t>(31 - k)] = kHex[(hash.low >> (4 * k)) & 0xF];
  }
  return text;
}

}  // namespace brimlet::platform

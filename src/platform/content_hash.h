// The identity of bytes by their content: xxHash's XXH3 with 128 bits, which reads at the speed
// of memory, so that a run can tell an input it converted before from a changed one without
// comparing the bytes. Two different contents practically never share a hash by chance; the
// hash is no defence against someone who makes two contents alike on purpose. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brimlet::platform {

struct ContentHash {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  bool operator==(const ContentHash&) const = default;
};

// The hash of size bytes at data (data may be null when size is 0).
ContentHash contentHash(const void* data, std::size_t size);

// The hash as 32 lower-case hexadecimal digits, high half first, as xxHash's tools print it.
std::string hexText(const ContentHash& hash);

}  // namespace brimlet::platform

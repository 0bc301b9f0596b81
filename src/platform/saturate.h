// Saturation to 32 bits, in one place for every module: a value computed in 64 bits kept at
// the nearest end of the signed 32-bit range instead of wrapping. Pure functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace brimlet::platform {

constexpr std::int32_t saturateToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// a + b, saturated.
constexpr std::int32_t saturatedSum(std::int32_t a, std::int32_t b) {
  return saturateToInt32(std::int64_t{a} + b);
}

}  // namespace brimlet::platform

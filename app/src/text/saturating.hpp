#pragma once
// Unsigned arithmetic that stops at the largest value instead of wrapping: for sizes and bounds built
// from counts a file may claim, where a wrapped sum would pass a check it should fail.
#include <cstdint>
#include <limits>

namespace spokewright {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

}  // namespace spokewright

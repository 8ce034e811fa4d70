#pragma once
// The match copy of the LZNA and BitKnit decoders.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace oodle {

// Repeats LENGTH bytes from DISTANCE back, with the result of a forward byte copy: a distance below
// the length repeats the bytes just written. The caller has checked 1 <= distance <= p and p + length
// within the output.
inline void copy_match_unchecked(std::uint8_t* out, std::size_t p, std::size_t distance, std::size_t length) {
  std::uint8_t* dst = out + p;
  const std::uint8_t* src = dst - distance;
  if (length <= distance) {
    std::memcpy(dst, src, length);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else if (distance >= 4) {
    // Steps of 8 (or 4) bytes never read a byte of their own destination.
    const std::size_t step = distance >= 8 ? 8 : 4;
    std::size_t i = 0;
    for (; i + step <= length; i += step) std::memcpy(dst + i, src + i, step);
    for (; i < length; ++i) dst[i] = src[i];
  } else {
    for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
  }
}

}  // namespace oodle

#include "utf8.hpp"

#include <fmt/format.h>
#include <cstring>

namespace yrx_mrd::detail {
namespace {

std::string invalid_at(std::span<const std::uint8_t> bytes, std::size_t i) {
  return fmt::format("invalid byte 0x{:02x} at offset {}", bytes[i], i);
}

}  // namespace

std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: texts in a database are mostly ASCII.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return invalid_at(bytes, i);
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= n) return fmt::format("incomplete sequence at offset {}", i);
      const std::uint8_t c = p[i + k];
      const std::uint8_t lo = k == 1 ? low : 0x80;
      const std::uint8_t hi = k == 1 ? high : 0xBF;
      if (c < lo || c > hi) return invalid_at(bytes, i + k);
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace yrx_mrd::detail

#include "utf8.hpp"

#include <fmt/format.h>
#include <array>
#include <cstdint>
#include <cstring>

namespace yrx_mrd::detail {
namespace {

std::string invalid_at(std::span<const std::uint8_t> bytes, std::size_t i) {
  return fmt::format("invalid byte 0x{:02x} at offset {}", bytes[i], i);
}

// A shift-based DFA for strict UTF-8: each state is a multiple of 6 and row[byte] holds, at bit STATE, the
// 6-bit next state, so one step is one table load (independent of the state) and one shift.
enum : std::uint64_t {
  kAccept = 0,
  kTail1 = 6,     // one continuation byte to go
  kTail2 = 12,    // two
  kTail3 = 18,    // three
  kAfterE0 = 24,  // A0..BF, then one
  kAfterED = 30,  // 80..9F, then one (no surrogates)
  kAfterF0 = 36,  // 90..BF, then two (no overlong forms)
  kAfterF4 = 42,  // 80..8F, then two (nothing above U+10FFFF)
  kReject = 48,
};

constexpr std::array<std::uint64_t, 256> kRows = [] {
  std::array<std::uint64_t, 256> rows{};
  auto edge = [&](unsigned from_byte, unsigned to_byte, std::uint64_t state, std::uint64_t next) {
    for (unsigned b = from_byte; b <= to_byte; ++b) rows[b] = (rows[b] & ~(std::uint64_t{63} << state)) | next << state;
  };
  for (std::uint64_t state = kAccept; state <= kReject; state += 6) edge(0x00, 0xFF, state, kReject);
  edge(0x00, 0x7F, kAccept, kAccept);
  edge(0xC2, 0xDF, kAccept, kTail1);
  edge(0xE0, 0xE0, kAccept, kAfterE0);
  edge(0xE1, 0xEC, kAccept, kTail2);
  edge(0xED, 0xED, kAccept, kAfterED);
  edge(0xEE, 0xEF, kAccept, kTail2);
  edge(0xF0, 0xF0, kAccept, kAfterF0);
  edge(0xF1, 0xF3, kAccept, kTail3);
  edge(0xF4, 0xF4, kAccept, kAfterF4);
  edge(0x80, 0xBF, kTail1, kAccept);
  edge(0x80, 0xBF, kTail2, kTail1);
  edge(0x80, 0xBF, kTail3, kTail2);
  edge(0xA0, 0xBF, kAfterE0, kTail1);
  edge(0x80, 0x9F, kAfterED, kTail1);
  edge(0x90, 0xBF, kAfterF0, kTail2);
  edge(0x80, 0x8F, kAfterF4, kTail2);
  return rows;
}();

bool is_ascii16(const std::uint8_t* p) {
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return ((a | b) & 0x8080808080808080ull) == 0;
}

// Whether BYTES are valid UTF-8: the fast path of utf8_fault.
bool utf8_valid(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::uint64_t state = kAccept;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if ((state & 63) == kAccept && is_ascii16(p + i)) continue;
    for (std::size_t k = 0; k < 16; ++k) state = kRows[p[i + k]] >> (state & 63);
    if ((state & 63) == kReject) return false;
  }
  for (; i < n; ++i) state = kRows[p[i]] >> (state & 63);
  return (state & 63) == kAccept;
}

// The first invalid sequence of BYTES, described; nothing when there is none.
std::optional<std::string> describe_fault(std::span<const std::uint8_t> bytes) {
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

}  // namespace

std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes) {
  if (utf8_valid(bytes)) return std::nullopt;
  return describe_fault(bytes);
}

}  // namespace yrx_mrd::detail

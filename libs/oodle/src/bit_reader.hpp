#pragma once
// Bit readers over a quantum's compressed bytes and the integer codes that the entropy table headers and
// the LZ tables share. Streams are read most significant bit first. Every load checks its byte against
// the input; bytes outside a reader's own limit read as 0.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "diagnostics.hpp"
#include "error.hpp"
#include "quantum_context.hpp"

namespace oodle {

struct BitReader {
  // Forward: the next position to load. Backward: the lowest position loaded so far (the next load is at
  // position - 1); it may step below 0, where it wraps, as bytes below `end` are never loaded.
  std::size_t position = 0;
  // Forward: the first position not loaded (later bytes read as 0). Backward: the lowest position loaded.
  std::size_t end = 0;
  std::uint32_t bits = 0;    // the next bit to consume is bit 31
  std::int32_t bitpos = 24;  // shift at which the next loaded byte enters `bits`
};

struct ByteBitReader {
  std::size_t position = 0;
  std::size_t end = 0;      // first position not to read
  unsigned bit_offset = 0;  // bits of the byte at `position` already consumed, from its top bit
};

struct SymbolRange {
  std::uint16_t first = 0;
  std::uint16_t count = 0;
};

// A refill may start with at most this many bits consumed since the last one.
inline constexpr std::int32_t kMaxBitsBetweenRefills = 24;

inline Result<void> refill(std::span<const std::uint8_t> input, BitReader& r) {
  if (r.bitpos > kMaxBitsBetweenRefills) return fail();
  while (r.bitpos > 0) {
    std::uint32_t byte = 0;
    if (r.position < r.end) {
      if (r.position >= input.size()) return fail();
      byte = input[r.position];
    }
    r.bits |= byte << r.bitpos;
    r.bitpos -= 8;
    ++r.position;
  }
  return {};
}

inline Result<void> refill_backward(std::span<const std::uint8_t> input, BitReader& r) {
  if (r.bitpos > kMaxBitsBetweenRefills) return fail();
  while (r.bitpos > 0) {
    std::uint32_t byte = 0;
    // A position that steps below 0 wraps; it lies below every end and reads 0 like any byte under `end`.
    const bool below_zero = r.position == 0 || r.position > (SIZE_MAX >> 1);
    --r.position;
    if (!below_zero && r.position >= r.end) {
      if (r.position >= input.size()) return fail();
      byte = input[r.position];
    }
    r.bits |= byte << r.bitpos;
    r.bitpos -= 8;
  }
  return {};
}

// A forward reader at P whose bytes from END on read as 0: three bytes loaded, bitpos 0.
inline Result<BitReader> start_bit_reader(std::span<const std::uint8_t> input, std::size_t p, std::size_t end) {
  BitReader r{.position = p, .end = end, .bits = 0, .bitpos = 24};
  if (!refill(input, r)) return fail();
  return r;
}

// A backward reader whose first byte is the one at P - 1 and whose bytes below END read as 0.
inline Result<BitReader> start_backward_bit_reader(std::span<const std::uint8_t> input, std::size_t p,
                                                   std::size_t end) {
  BitReader r{.position = p, .end = end, .bits = 0, .bitpos = 24};
  if (!refill_backward(input, r)) return fail();
  return r;
}

inline std::uint32_t read_bit(BitReader& r) {
  const std::uint32_t bit = r.bits >> 31;
  r.bits <<= 1;
  r.bitpos += 1;
  return bit;
}

// The next N bits (0 to 24), no refill.
inline std::uint32_t read_bits(BitReader& r, unsigned n) {
  if (n == 0) return 0;
  const std::uint32_t value = r.bits >> (32 - n);
  r.bits = n == 32 ? 0 : r.bits << n;
  r.bitpos += static_cast<std::int32_t>(n);
  return value;
}

// The next N bits without consuming them (N at most 24).
inline std::uint32_t peek_bits(const BitReader& r, unsigned n) { return n == 0 ? 0 : r.bits >> (32 - n); }

inline void consume_bits(BitReader& r, unsigned n) {
  r.bits = n >= 32 ? 0 : r.bits << n;
  r.bitpos += static_cast<std::int32_t>(n);
}

// The next N bits (0 to 32), refilling in between and at the end.
Result<std::uint32_t> read_bits_long(std::span<const std::uint8_t> input, BitReader& r, unsigned n);
Result<std::uint32_t> read_bits_long_backward(std::span<const std::uint8_t> input, BitReader& r, unsigned n);

// The LZ distance value of code byte C.
Result<std::uint32_t> read_distance(std::span<const std::uint8_t> input, BitReader& r, std::uint8_t c);
Result<std::uint32_t> read_distance_backward(std::span<const std::uint8_t> input, BitReader& r, std::uint8_t c);

// The LZ length value: at most 12 zero bits, then a 1 and 6 + zeros more bits, less 64.
Result<std::uint32_t> read_length(std::span<const std::uint8_t> input, BitReader& r);
Result<std::uint32_t> read_length_backward(std::span<const std::uint8_t> input, BitReader& r);

// A value below 2 * min(257 - N, N) in the truncated code (N from 1 to 256; 0 and no bits for 256).
std::uint32_t read_truncated_count(BitReader& r, unsigned n);

// The first byte after the last consumed bit, a partly consumed byte counting as used.
inline std::size_t header_end(const BitReader& r) { return r.position - static_cast<std::size_t>((24 - r.bitpos) / 8); }

// The byte reader that continues at the first bit the bit reader has not consumed.
ByteBitReader to_byte_reader(const BitReader& r);
// A forward bit reader that continues where the byte reader stands.
Result<BitReader> to_bit_reader(std::span<const std::uint8_t> input, const ByteBitReader& r);

// K unary values (zero bits before each 1 bit). A value of 256 or more is refused: it cannot be held in a
// byte and no caller's bounds admit it.
Result<void> read_rice_values(std::span<const std::uint8_t> input, ByteBitReader& r, std::span<std::uint8_t> values);

// Extends each of VALUES by the next F bits (F from 1 to 3), the first of them most significant.
Result<void> read_low_bit_plane(std::span<const std::uint8_t> input, ByteBitReader& r, std::span<std::uint8_t> values,
                                unsigned f);

// At most 128: R / 2 + 1 ranges for R below 2 * min(257 - N, N).
struct SymbolRanges {
  std::array<SymbolRange, 128> ranges{};
  unsigned count = 0;
  std::span<const SymbolRange> view() const { return {ranges.data(), count}; }
};

// The symbol ranges of a table header: N symbols in R / 2 + 1 ranges described by R range values.
Result<SymbolRanges> read_symbol_ranges(std::span<const std::uint8_t> input, BitReader& r, unsigned n,
                                        std::span<const std::uint8_t> range_values);

}  // namespace oodle

/*
 * Turns compressed bits into integers: plain fields, distances, lengths, unary runs and a table
 * header's symbol ranges. The readers advance the state passed to them; long fields, distances and
 * lengths refill it before they return, while truncated counts and symbol ranges leave the last
 * refill to the caller. Unary values and their low bits are read byte-wise, between to_byte_reader
 * and to_bit_reader. A failure can leave a reader partly advanced.
 */
#include "bit_reader.hpp"

#include <algorithm>

namespace oodle {
namespace {

template <bool Backward>
Result<void> refill_form(std::span<const std::uint8_t> input, BitReader& r) {
  if constexpr (Backward) {
    return refill_backward(input, r);
  } else {
    return refill(input, r);
  }
}

template <bool Backward>
Result<std::uint32_t> bits_long(std::span<const std::uint8_t> input, BitReader& r, unsigned n) {
  if (n > 32) return fail();
  std::uint32_t value;
  if (n <= 24) {
    value = read_bits(r, n);
  } else {
    // A refill guarantees only 24 unread bits, so a longer field takes two reads: for n = 30, 24
    // bits go above the next 6.
    const std::uint32_t high = read_bits(r, 24);
    if (!refill_form<Backward>(input, r)) return fail();
    value = (high << (n - 24)) | read_bits(r, n - 24);
  }
  if (!refill_form<Backward>(input, r)) return fail();
  return value;
}

template <bool Backward>
Result<std::uint32_t> distance(std::span<const std::uint8_t> input, BitReader& r, std::uint8_t c) {
  std::uint32_t value;
  if (c < 0xF0) {
    // The high nibble selects 4 to 18 extra bits. The smallest value is 8: c = 0 and t = 0 give
    // (16 << 4) + 0 - 248.
    const unsigned n = (c >> 4) + 4u;
    const std::uint32_t t = read_bits(r, n);
    value = (((1u << n) + t) << 4) + (c & 15u) - 248u;
  } else {
    const unsigned n = c - 0xF0u + 4u;
    const std::uint32_t t = read_bits(r, n);
    // n reaches 19 here; with 12 more bits that exceeds what one refill guarantees.
    if (!refill_form<Backward>(input, r)) return fail();
    const std::uint32_t u = read_bits(r, 12);
    value = (((1u << n) + t) << 12) + u + 0x7EFF00u;  // wraps for the largest codes, as 32-bit values do
  }
  if (!refill_form<Backward>(input, r)) return fail();
  return value;
}

template <bool Backward>
Result<std::uint32_t> length(std::span<const std::uint8_t> input, BitReader& r) {
  const unsigned zeros = static_cast<unsigned>(std::countl_zero(r.bits));
  // This also refuses a window with no 1 in it, where the count is 32.
  if (zeros > 12) return fail();
  consume_bits(r, zeros);
  if (!refill_form<Backward>(input, r)) return fail();
  // The read includes the closing 1, so v is at least 64. The bits 0 1 0000101 have one zero: 8
  // bits give 133, and the length is 69.
  const std::uint32_t v = read_bits(r, zeros + 7);
  if (!refill_form<Backward>(input, r)) return fail();
  return v - 64;
}

}  // namespace

Result<std::uint32_t> read_bits_long(std::span<const std::uint8_t> input, BitReader& r, unsigned n) {
  return bits_long<false>(input, r, n);
}
Result<std::uint32_t> read_bits_long_backward(std::span<const std::uint8_t> input, BitReader& r, unsigned n) {
  return bits_long<true>(input, r, n);
}

Result<std::uint32_t> read_distance(std::span<const std::uint8_t> input, BitReader& r, std::uint8_t c) {
  return distance<false>(input, r, c);
}
Result<std::uint32_t> read_distance_backward(std::span<const std::uint8_t> input, BitReader& r, std::uint8_t c) {
  return distance<true>(input, r, c);
}

Result<std::uint32_t> read_length(std::span<const std::uint8_t> input, BitReader& r) { return length<false>(input, r); }
Result<std::uint32_t> read_length_backward(std::span<const std::uint8_t> input, BitReader& r) {
  return length<true>(input, r);
}

std::uint32_t read_truncated_count(BitReader& r, unsigned n) {
  if (n >= 256 || n == 0) return 0;
  // The first z of the x values take y - 1 bits, the rest y. For n = 3, x = 6, y = 3 and z = 2:
  // peeked 0 to 3 give 0 or 1 in two bits, 4 to 7 give 2 to 5 in three. The caller must have up to
  // 8 bits loaded.
  const unsigned x = 2 * std::min(257 - n, n);
  const unsigned y = static_cast<unsigned>(std::bit_width(x - 1));
  const unsigned z = (1u << y) - x;
  const std::uint32_t v = peek_bits(r, y);
  if (v / 2 < z) {
    consume_bits(r, y - 1);
    return v / 2;
  }
  consume_bits(r, y);
  return v - z;
}

ByteBitReader to_byte_reader(const BitReader& r) {
  // Steps back to the byte that holds the next unread bit: bitpos 5 gives three bytes and offset
  // 5, bitpos 8 two bytes and offset 0. After a refill bitpos can be negative, hence the added 8
  // below.
  const std::int64_t back = (31 - static_cast<std::int64_t>(r.bitpos)) / 8;
  const std::int32_t offset = ((r.bitpos % 8) + 8) % 8;
  return ByteBitReader{.position = r.position - static_cast<std::size_t>(back),
                       .end = r.end,
                       .bit_offset = static_cast<unsigned>(offset)};
}

Result<BitReader> to_bit_reader(std::span<const std::uint8_t> input, const ByteBitReader& r) {
  auto reader = start_bit_reader(input, r.position, r.end);
  if (!reader) return fail();
  // Drops the used bits of the first byte; at least 17 unread bits remain without a refill.
  reader->bits <<= r.bit_offset;
  reader->bitpos = static_cast<std::int32_t>(r.bit_offset);
  return reader;
}

Result<void> read_rice_values(std::span<const std::uint8_t> input, ByteBitReader& r, std::span<std::uint8_t> values) {
  if (values.empty()) return {};
  if (auto ok = expect_lt(r.position, r.end); !ok) return ok;
  if (r.position >= input.size()) return fail();
  // The byte at the position with its consumed top bits cleared.
  unsigned byte = (input[r.position] << r.bit_offset) & 0xFFu;
  unsigned zeros = 0;
  std::size_t i = 0;
  for (;;) {
    if (byte == 0) {
      // The rest of the byte is zeros, which count towards the next value: from offset 0, the byte
      // 00101000 gives 2 and 1, then carries 3 zeros over.
      zeros += 8 - r.bit_offset;
      if (zeros >= 256) return fail();
      ++r.position;
      r.bit_offset = 0;
      if (auto ok = expect_lt(r.position, r.end); !ok) return ok;
      if (r.position >= input.size()) return fail();
      byte = input[r.position];
      continue;
    }
    // BYTE holds the unread bits at its top: the zeros before its first 1 close the value.
    const unsigned lead = static_cast<unsigned>(std::countl_zero(static_cast<std::uint8_t>(byte)));
    zeros += lead;
    if (zeros >= 256) return fail();
    values[i++] = static_cast<std::uint8_t>(zeros);
    zeros = 0;
    r.bit_offset += lead + 1;
    byte = (byte << (lead + 1)) & 0xFFu;
    if (r.bit_offset == 8) {
      ++r.position;
      r.bit_offset = 0;
      // The last value may end exactly at the reader's end, so return before another byte is
      // required.
      if (i == values.size()) return {};
      if (auto ok = expect_lt(r.position, r.end); !ok) return ok;
      if (r.position >= input.size()) return fail();
      byte = input[r.position];
    } else if (i == values.size()) {
      return {};
    }
  }
}

Result<void> read_low_bit_plane(std::span<const std::uint8_t> input, ByteBitReader& r, std::span<std::uint8_t> values,
                                unsigned f) {
  if (f < 1 || f > 3) return fail();
  const std::size_t n = values.size();
  const std::size_t required_bits = r.bit_offset + n * f;
  const std::size_t required_bytes = (required_bits + 7) / 8;
  if (r.position > r.end) return fail();
  if (auto ok = expect_lt(required_bytes, r.end - r.position); !ok) return ok;
  const unsigned mask = (1u << f) - 1;
  for (std::size_t group = 0; group < n; group += 8) {
    const std::size_t first_bit = r.bit_offset + group * f;
    const std::size_t at = r.position + first_bit / 8;
    // Eight 3-bit values after a shift of 7 take 31 bits, so one word covers a group. The load can
    // pass the bytes the plane uses, hence its own check against the input.
    if (!range_fits(input.size(), at, 4)) return fail();
    const std::uint32_t word = static_cast<std::uint32_t>(input[at]) << 24 |
                               static_cast<std::uint32_t>(input[at + 1]) << 16 |
                               static_cast<std::uint32_t>(input[at + 2]) << 8 | input[at + 3];
    const unsigned shift = static_cast<unsigned>(first_bit % 8);
    const std::size_t count = std::min<std::size_t>(8, n - group);
    for (std::size_t j = 0; j < count; ++j) {
      const unsigned extra = (word >> (32 - shift - (j + 1) * f)) & mask;
      // Values are bytes: an extension past 255 wraps, and the callers' range checks judge the result.
      values[group + j] = static_cast<std::uint8_t>((values[group + j] << f) + extra);
    }
  }
  r.position += required_bits / 8;
  r.bit_offset = static_cast<unsigned>(required_bits % 8);
  return {};
}

Result<SymbolRanges> read_symbol_ranges(std::span<const std::uint8_t> input, BitReader& r, unsigned n,
                                        std::span<const std::uint8_t> range_values) {
  const std::size_t count_values = range_values.size();
  SymbolRanges out;
  if (count_values / 2 + 1 > out.ranges.size()) return fail();
  unsigned start = 0, used = 0;
  std::size_t i = 0;
  if (count_values % 2 == 1) {
    if (!refill(input, r)) return fail();
    const unsigned a = range_values[0];
    if (auto ok = expect_lt(a, 8); !ok) return fail();
    start = read_bits(r, a + 1) + (1u << (a + 1)) - 1;
    i = 1;
  }
  for (std::size_t pair = 0; pair < count_values / 2; ++pair, i += 2) {
    // One refill serves a pair: at most 8 bits for the count and 8 for the gap.
    if (!refill(input, r)) return fail();
    const unsigned a = range_values[i];
    if (auto ok = expect_lt(a, 9); !ok) return fail();
    const unsigned count = read_bits(r, a) + (1u << a);
    const unsigned b = range_values[i + 1];
    if (auto ok = expect_lt(b, 8); !ok) return fail();
    const unsigned gap = read_bits(r, b + 1) + (1u << (b + 1)) - 1;
    // Checked as they come so that the ranges kept fit their 16-bit fields.
    if (start + count > 256) return fail("Expected {} <= {}", start + count, 256);
    out.ranges[out.count++] = SymbolRange{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(count)};
    used += count;
    // For n = 10 and range values 2 and 0, the bits 01 and 1 give count 5 and gap 2: symbols 0 to
    // 4, then the remaining 5 from symbol 7.
    start += count + gap;
  }
  if (auto ok = expect_lt(start, 256); !ok) return fail();
  // The last range needs at least one symbol, and n - used must not wrap below.
  if (auto ok = expect_lt(used, n); !ok) return fail();
  if (auto ok = expect_le(start + (n - used), 256); !ok) return fail();
  out.ranges[out.count++] = SymbolRange{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(n - used)};
  return out;
}

}  // namespace oodle

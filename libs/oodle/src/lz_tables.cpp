#include <array>
#include <bit>

#include "oodle/bit_reader.hpp"
#include "oodle/diagnostics.hpp"
#include "oodle/lz_quantum.hpp"

namespace oodle {
namespace {

// Long lengths are counted in the bit streams; more than this is not a table an encoder writes.
constexpr std::uint32_t kMaxLongLengths = 512;

// The offset reads, inline: they run once per match, and the out-of-line reads with a result per value
// cost as much as the rest of the command's decoding. Same formulas as read_distance and
// read_bits_long (oodle/bit_reader.hpp); a failed refill is collected in OK and checked once.
template <bool Backward>
inline void reload(std::span<const std::uint8_t> input, BitReader& r, bool& ok) {
  if constexpr (Backward) {
    ok &= refill_backward(input, r).has_value();
  } else {
    ok &= refill(input, r).has_value();
  }
}

template <bool Backward>
inline std::uint32_t distance_of(std::span<const std::uint8_t> input, BitReader& r, std::uint8_t c, bool& ok) {
  std::uint32_t value;
  if (c < 0xF0) {
    const unsigned n = (c >> 4) + 4u;
    value = (((1u << n) + read_bits(r, n)) << 4) + (c & 15u) - 248u;
  } else {
    const unsigned n = c - 0xF0u + 4u;
    const std::uint32_t t = read_bits(r, n);
    reload<Backward>(input, r, ok);
    value = (((1u << n) + t) << 12) + read_bits(r, 12) + 0x7EFF00u;  // wraps for the largest codes
  }
  reload<Backward>(input, r, ok);
  return value;
}

template <bool Backward>
inline std::uint32_t long_bits_of(std::span<const std::uint8_t> input, BitReader& r, unsigned n, bool& ok) {
  std::uint32_t value;
  if (n <= 24) {
    value = read_bits(r, n);
  } else {
    const std::uint32_t high = read_bits(r, 24);
    reload<Backward>(input, r, ok);
    value = (high << (n - 24)) | read_bits(r, n - 24);
  }
  reload<Backward>(input, r, ok);
  return value;
}

// Value I of a kind comes from the forward reader when I is even, from the backward one when odd.
struct ReaderPair {
  std::span<const std::uint8_t> input;
  BitReader forward;
  BitReader backward;

  Result<std::uint32_t> length(std::size_t i) {
    return i % 2 == 0 ? read_length(input, forward) : read_length_backward(input, backward);
  }
};

}  // namespace

Result<void> unpack_offsets_and_lengths(QuantumContext& context, std::size_t region_start, std::size_t region_end,
                                        const PackedLzStreams& packed, std::span<std::int32_t> offsets,
                                        std::span<std::uint32_t> lengths) {
  const std::span<const std::uint8_t> input = context.input;
  const std::span<const std::uint8_t> scratch = region_bytes(context, packed.scratch);
  if (packed.scratch != Region::ScratchA && packed.scratch != Region::ScratchB) return fail();
  if (region_start > region_end || region_end > input.size()) return fail();
  if (offsets.size() != packed.offset_count || lengths.size() != packed.length_count) return fail();
  if (!range_fits(scratch.size(), packed.offsets, packed.offset_count) ||
      !range_fits(scratch.size(), packed.lengths, packed.length_count) ||
      (packed.has_extra && !range_fits(scratch.size(), packed.extra, packed.offset_count))) {
    return fail();
  }

  auto forward = start_bit_reader(input, region_start, region_end);
  auto backward = start_backward_bit_reader(input, region_end, region_start);
  if (!forward || !backward) return fail();
  ReaderPair readers{input, *forward, *backward};

  // The count of long lengths: n zero bits, then n + 1 bits whose first is the 1 that ended them.
  BitReader& b = readers.backward;
  if (auto ok = expect_le(0x2000, b.bits); !ok) return ok;
  const auto zeros = static_cast<unsigned>(std::countl_zero(b.bits));
  consume_bits(b, zeros);
  if (!refill_backward(input, b)) return fail();
  const std::uint32_t long_count = read_bits(b, zeros + 1) - 1;
  if (!refill_backward(input, b)) return fail();
  if (auto ok = expect_le(long_count, kMaxLongLengths); !ok) return ok;

  const std::uint8_t* const codes = scratch.data() + packed.offsets;
  const std::size_t count = packed.offset_count;
  bool ok = true;
  BitReader& f = readers.forward;
  if (packed.scaling == 0) {
    std::size_t i = 0;
    for (; i + 1 < count; i += 2) {
      offsets[i] = static_cast<std::int32_t>(0u - distance_of<false>(input, f, codes[i], ok));
      offsets[i + 1] = static_cast<std::int32_t>(0u - distance_of<true>(input, b, codes[i + 1], ok));
    }
    if (i < count) offsets[i] = static_cast<std::int32_t>(0u - distance_of<false>(input, f, codes[i], ok));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t s = codes[i];
      if (auto fits = expect_le(s >> 3, 26); !fits) return fits;
      const unsigned k = s >> 3;
      const std::uint32_t low = i % 2 == 0 ? long_bits_of<false>(input, f, k, ok) : long_bits_of<true>(input, b, k, ok);
      offsets[i] = static_cast<std::int32_t>(8u - (((8u + (s & 7u)) << k) | low));
    }
    if (packed.has_extra && packed.scaling >= 2) {
      const std::uint8_t* const extra = scratch.data() + packed.extra;
      for (std::size_t i = 0; i < count; ++i) {
        offsets[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(offsets[i]) * packed.scaling - extra[i]);
      }
    } else if (packed.scaling >= 2) {
      return fail();
    }
  }
  if (!ok) return fail();

  std::array<std::uint32_t, kMaxLongLengths> long_lengths{};
  for (std::uint32_t i = 0; i < long_count; ++i) {
    auto v = readers.length(i);
    if (!v) return fail();
    long_lengths[i] = *v;
  }

  // The two readers must have used the region exactly, meeting in the middle.
  const std::size_t forward_end =
      readers.forward.position - static_cast<std::size_t>((24 - readers.forward.bitpos) / 8);
  const std::size_t backward_start = b.position + static_cast<std::size_t>((24 - b.bitpos) / 8);
  if (forward_end != backward_start) {
    return fail("Expected Input[{}] == Input[{}]", forward_end, backward_start);
  }

  const std::uint8_t* const length_codes = scratch.data() + packed.lengths;
  std::uint32_t used = 0;
  for (std::size_t i = 0; i < packed.length_count; ++i) {
    std::uint32_t v = length_codes[i];
    if (v == 255) {
      if (used == long_count) return fail();
      v = long_lengths[used++] + 255;
    }
    lengths[i] = v + 3;
  }
  if (auto ok = expect_eq(used, long_count); !ok) return ok;
  return {};
}

}  // namespace oodle

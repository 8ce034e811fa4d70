#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "diagnostics.hpp"
#include "lz_quantum.hpp"

namespace oodle {
namespace {

// Long lengths are counted in the bit streams; more than this is not a table an encoder writes.
constexpr std::uint32_t kMaxLongLengths = 512;

// A distance code's offset, the negated distance: a base less its bits, shifted, in 32-bit arithmetic.
// The distance of code C below 0xF0 is (2^n + n bits) * 16 + (C & 15) - 248 with n = (C >> 4) + 4; of
// a higher one (2^n + n bits) * 4096 + 12 bits + 0x7EFF00 with n = C - 0xF0 + 4, the n + 12 bits read
// as one.
struct DistanceCode {
  std::uint32_t base = 0;  // the negated distance of the code's bits all 0
  std::uint8_t bits = 0;
  std::uint8_t shift = 0;
};
constexpr std::array<DistanceCode, 256> kDistanceCodes = [] {
  std::array<DistanceCode, 256> codes{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c < 0xF0) {
      const unsigned n = (c >> 4) + 4;
      codes[c] = {0u - ((1u << (n + 4)) + (c & 15u) - 248u), static_cast<std::uint8_t>(n), 4};
    } else {
      const unsigned n = c - 0xF0 + 4;
      codes[c] = {0u - ((1u << (n + 12)) + 0x7EFF00u), static_cast<std::uint8_t>(n + 12), 0};
    }
  }
  return codes;
}();

// One end of the bit-stream region: the same bits as a BitReader of the same end (most significant
// first, bytes outside the region read as 0), read by bit position. The next bits are the 8 bytes at
// the position's byte shifted by its bit, so a value's load waits only for the widths of the values
// before it, which the code bytes give, and never for their bits: the reads of successive values
// overlap. Every value of the region takes at most 31 bits, and a window holds at least 57.
//
// The consumed bit count gives the meeting point: a BitReader refilled after its last read stands
// with (24 - bitpos) / 8 = 3 bytes loaded ahead, so its end is the first byte not consumed at all.
template <bool Backward>
class RegionReader {
 public:
  RegionReader(const std::uint8_t* first, std::size_t size)
      : first_(first),
        last8_(size >= 8 ? first + (size - 8) : first),
        size_(size),
        wide_limit_(size >= 8 ? (size - 7) * 8 : 0) {}

  // The next 57 or more bits at the top, followed by zeros.
  [[gnu::always_inline]] std::uint64_t window() const {
    const std::size_t byte = consumed_ >> 3;
    std::uint64_t word;
    if (consumed_ < wide_limit_) [[likely]] {
      if constexpr (Backward) {
        std::memcpy(&word, last8_ - byte, 8);  // the byte nearest the end is the top one
      } else {
        std::memcpy(&word, first_ + byte, 8);
        word = std::byteswap(word);
      }
    } else {
      word = edge_word(first_, size_, byte);
    }
    return word << (consumed_ & 7);
  }

  // The next N bits (0 to 32).
  [[gnu::always_inline]] std::uint32_t take(unsigned n) {
    if (n == 0) return 0;
    return take_some(n);
  }

  // The next N bits (1 to 32).
  [[gnu::always_inline]] std::uint32_t take_some(unsigned n) {
    const auto value = static_cast<std::uint32_t>(window() >> (64 - n));
    consumed_ += n;
    return value;
  }

  [[gnu::always_inline]] unsigned leading_zeros() const { return static_cast<unsigned>(std::countl_zero(window())); }

  // Bytes of the region touched by the bits consumed so far, counted from the reader's own end.
  std::size_t consumed_bytes() const { return (consumed_ + 7) / 8; }

  // The offset of read_distance (bit_reader.hpp): the distance negated.
  [[gnu::always_inline]] std::int32_t offset(std::uint8_t c) {
    const DistanceCode code = kDistanceCodes[c];
    return static_cast<std::int32_t>(code.base - (take_some(code.bits) << code.shift));
  }

  // read_length of bit_reader.hpp: no value after more than 12 zero bits.
  [[gnu::always_inline]] bool length(std::uint32_t& value) {
    const unsigned zeros = leading_zeros();
    if (zeros > 12) return false;
    consumed_ += zeros;
    value = take_some(zeros + 7) - 64;
    return true;
  }

 private:
  // The 8 bytes from BYTE on, as the window's load takes them, near or past the region's end. Static,
  // so that the reader's position never leaves its register for this rare call.
  [[gnu::noinline]] static std::uint64_t edge_word(const std::uint8_t* first, std::size_t size, std::size_t byte) {
    std::uint64_t word = 0;
    for (unsigned k = 0; k < 8; ++k) {
      const std::size_t at = byte + k;
      const std::uint64_t value = at < size ? first[Backward ? size - 1 - at : at] : 0;
      word |= value << (56 - 8 * k);
    }
    return word;
  }

  const std::uint8_t* first_;
  const std::uint8_t* last8_;  // the last 8 bytes of the region (when it has 8)
  std::size_t size_;
  std::uint64_t wide_limit_;    // below this bit count, the window's 8 bytes lie inside the region
  std::uint64_t consumed_ = 0;  // bits consumed from the reader's end inward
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

  const std::uint8_t* const region = input.data() + region_start;
  const std::size_t region_size = region_end - region_start;
  RegionReader<false> f(region, region_size);
  RegionReader<true> b(region, region_size);

  // The count of long lengths: n zero bits, then n + 1 bits whose first is the 1 that ended them. The
  // check is on the first 24 bits as a 32-bit buffer holds them after the reader's start.
  const unsigned zeros = b.leading_zeros();
  if (zeros > 18) return fail("Expected {} <= {}", 0x2000, b.take(24) << 8);
  b.take(zeros);
  const std::uint32_t long_count = b.take(zeros + 1) - 1;
  if (auto ok = expect_le(long_count, kMaxLongLengths); !ok) return ok;

  // The 1st, 3rd, ... value of each kind from the forward reader, the 2nd, 4th, ... from the backward.
  const std::uint8_t* const codes = scratch.data() + packed.offsets;
  const std::size_t count = packed.offset_count;
  std::int32_t* const out = offsets.data();
  std::size_t i = 0;
  if (packed.scaling == 0) {
    for (; i + 1 < count; i += 2) {
      out[i] = f.offset(codes[i]);
      out[i + 1] = b.offset(codes[i + 1]);
    }
    if (i < count) out[i] = f.offset(codes[i]);
  } else {
    // Code S stands for k = S >> 3 more bits; 26 is the most a 32-bit offset has room for.
    const auto scaled = [](std::uint8_t s, std::uint32_t low) {
      return static_cast<std::int32_t>(8u - (((8u + (s & 7u)) << (s >> 3)) | low));
    };
    for (; i + 1 < count; i += 2) {
      const std::uint8_t s0 = codes[i], s1 = codes[i + 1];
      if (std::max(s0, s1) >> 3 > 26) return fail("Expected {} <= {}", std::max(s0, s1) >> 3, 26);
      out[i] = scaled(s0, f.take(s0 >> 3));
      out[i + 1] = scaled(s1, b.take(s1 >> 3));
    }
    if (i < count) {
      const std::uint8_t s0 = codes[i];
      if (auto fits = expect_le(s0 >> 3, 26); !fits) return fits;
      out[i] = scaled(s0, f.take(s0 >> 3));
    }
    if (packed.has_extra && packed.scaling >= 2) {
      const std::uint8_t* const extra = scratch.data() + packed.extra;
      for (i = 0; i < count; ++i) {
        out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(out[i]) * packed.scaling - extra[i]);
      }
    } else if (packed.scaling >= 2) {
      return fail();
    }
  }

  std::array<std::uint32_t, kMaxLongLengths> long_lengths{};
  for (std::uint32_t j = 0; j < long_count; ++j) {
    if (!(j % 2 == 0 ? f.length(long_lengths[j]) : b.length(long_lengths[j]))) return fail();
  }

  // The two readers must have used the region exactly, meeting in the middle.
  const std::size_t forward_end = region_start + f.consumed_bytes();
  const std::size_t backward_start = region_end - b.consumed_bytes();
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

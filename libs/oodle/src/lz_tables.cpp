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

// One end of the bit-stream region, read with a 64-bit buffer: the same bits as a BitReader of the
// same end (most significant first, bytes outside the region read as 0), but a refill is one 8-byte
// load away from the region's edges instead of a byte at a time. Every value of the region takes at
// most 31 bits, so one refill (at least 56 bits buffered) before each value is enough.
//
// The consumed bit count gives the meeting point: a BitReader refilled after its last read stands
// with (24 - bitpos) / 8 = 3 bytes loaded ahead, so its end is the first byte not consumed at all.
template <bool Backward>
class RegionReader {
 public:
  RegionReader(const std::uint8_t* first, std::size_t size) : first_(first), size_(size) {}

  [[gnu::always_inline]] void refill() {
    if (loaded_ + 8 <= size_) {
      std::uint64_t word;
      if constexpr (Backward) {
        std::memcpy(&word, first_ + (size_ - loaded_ - 8), 8);  // the byte nearest the end is the top one
      } else {
        std::memcpy(&word, first_ + loaded_, 8);
        word = std::byteswap(word);
      }
      bits_ |= word >> available_;
      loaded_ += (63 - available_) >> 3;
      available_ |= 56;
      return;
    }
    while (available_ <= 56) {
      std::uint64_t byte = 0;
      if (loaded_ < size_) byte = first_[Backward ? size_ - 1 - loaded_ : loaded_];
      bits_ |= byte << (56 - available_);
      ++loaded_;
      available_ += 8;
    }
  }

  // The next N bits (0 to 32).
  std::uint32_t take(unsigned n) {
    if (n == 0) return 0;
    const auto value = static_cast<std::uint32_t>(bits_ >> (64 - n));
    bits_ <<= n;
    available_ -= n;
    return value;
  }

  unsigned leading_zeros() const { return static_cast<unsigned>(std::countl_zero(bits_)); }

  // Bytes of the region touched by the bits consumed so far, counted from the reader's own end.
  std::size_t consumed_bytes() const { return (loaded_ * 8 - available_ + 7) / 8; }

  // read_distance of bit_reader.hpp.
  [[gnu::always_inline]] std::uint32_t distance(std::uint8_t c) {
    refill();
    if (c < 0xF0) {
      const unsigned n = (c >> 4) + 4u;
      return (((1u << n) + take(n)) << 4) + (c & 15u) - 248u;
    }
    const unsigned n = c - 0xF0u + 4u;
    const std::uint32_t t = take(n);
    return (((1u << n) + t) << 12) + take(12) + 0x7EFF00u;  // wraps for the largest codes
  }

  // read_bits_long of bit_reader.hpp, N at most 26 here.
  std::uint32_t bits_long(unsigned n) {
    refill();
    return take(n);
  }

  // read_length of bit_reader.hpp: no value after more than 12 zero bits.
  bool length(std::uint32_t& value) {
    refill();
    const unsigned zeros = leading_zeros();
    if (zeros > 12) return false;
    take(zeros);
    value = take(zeros + 7) - 64;
    return true;
  }

 private:
  const std::uint8_t* first_;
  std::size_t size_;
  std::uint64_t bits_ = 0;  // the next bit to consume is bit 63
  unsigned available_ = 0;  // bits of bits_ that hold loaded stream bits
  std::size_t loaded_ = 0;  // bytes loaded from the reader's end inward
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
  b.refill();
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
      out[i] = static_cast<std::int32_t>(0u - f.distance(codes[i]));
      out[i + 1] = static_cast<std::int32_t>(0u - b.distance(codes[i + 1]));
    }
    if (i < count) out[i] = static_cast<std::int32_t>(0u - f.distance(codes[i]));
  } else {
    // Code S stands for k = S >> 3 more bits; 26 is the most a 32-bit offset has room for.
    const auto scaled = [](std::uint8_t s, std::uint32_t low) {
      return static_cast<std::int32_t>(8u - (((8u + (s & 7u)) << (s >> 3)) | low));
    };
    for (; i + 1 < count; i += 2) {
      const std::uint8_t s0 = codes[i], s1 = codes[i + 1];
      if (std::max(s0, s1) >> 3 > 26) return fail("Expected {} <= {}", std::max(s0, s1) >> 3, 26);
      out[i] = scaled(s0, f.bits_long(s0 >> 3));
      out[i + 1] = scaled(s1, b.bits_long(s1 >> 3));
    }
    if (i < count) {
      const std::uint8_t s0 = codes[i];
      if (auto fits = expect_le(s0 >> 3, 26); !fits) return fits;
      out[i] = scaled(s0, f.bits_long(s0 >> 3));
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

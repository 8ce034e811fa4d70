// Recursive blocks (entropy blocks laid end to end) and multi-array blocks (destination arrays assembled
// from segments of up to 63 entropy-coded source arrays).
#include <algorithm>
#include <cstring>
#include <vector>

#include "entropy_internal.hpp"

namespace oodle::entropy {
namespace {

// The part of one decoded source array in scratch A that no segment has taken yet. Segments come
// off the front, so position grows by exactly what remaining loses.
struct SourceArray {
  std::size_t position = 0;
  std::size_t remaining = 0;
};

// Segment-length bits, most significant first: the forward stream reads upward and treats bytes from its
// end on as 0; the backward stream reads downward, four bytes at a time.
class SegmentBits {
 public:
  // For the backward stream, position is one past the first byte to be read, and end is not used.
  SegmentBits(std::span<const std::uint8_t> input, std::size_t position, std::size_t end, bool backward)
      : input_(input), position_(position), end_(end), backward_(backward) {}

  // Refills 32 bits at most once per call, which is enough because callers ask for 16 bits or
  // fewer. Width 0 returns early, since shifting a 64-bit buffer by 64 is undefined.
  Result<std::uint32_t> read(unsigned width) {
    if (width == 0) return 0u;
    if (count_ < width) {
      std::uint32_t word = 0;
      if (backward_) {
        if (position_ < 4 || position_ > input_.size()) return fail();
        position_ -= 4;
        std::memcpy(&word, input_.data() + position_, 4);  // the byte just below the old position is the top one
      } else {
        for (unsigned i = 0; i < 4; ++i) {
          const std::size_t at = position_ + i;
          const std::uint32_t byte = at < end_ ? input_[at] : 0;
          word |= byte << (24 - 8 * i);
        }
        position_ += 4;
      }
      // The new word goes right behind the bits still held: with 5 left it is shifted by 27 and
      // fills bits 58 down to 27.
      buffer_ |= static_cast<std::uint64_t>(word) << (32 - count_);
      count_ += 32;
    }
    const auto value = static_cast<std::uint32_t>(buffer_ >> (64 - width));
    buffer_ <<= width;
    count_ -= width;
    return value;
  }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t position_;
  std::size_t end_;
  bool backward_;
  std::uint64_t buffer_ = 0;  // bits at the top
  unsigned count_ = 0;
};

}  // namespace

// Reads, in order, the lead byte, k source blocks, a 16-bit field, the index block, a width block
// unless packed, and the segment-length bits. Each destination array is then a run of segments
// ended by index 0. Depth grows with each nested call, which bounds the recursion.
Result<MultiArrayDecoded> decode_multi_array_nested(QuantumContext& context, Region destination, std::size_t p0,
                                                    std::size_t e, std::size_t destination_position,
                                                    std::size_t destination_end, std::span<ArrayRange> arrays,
                                                    std::size_t scratch_cursor, unsigned depth) {
  if (depth > kMaxEntropyNesting) return fail("Expected {} <= {}", depth, kMaxEntropyNesting);
  const std::span<const std::uint8_t> input = context.input;
  const std::size_t region_size = writable_region(context, destination).size();
  const std::size_t scratch_size = context.scratch_a.size();
  destination_end = std::min(destination_end, region_size);
  if (e > input.size() || p0 > e || destination_position > destination_end) return fail();
  OODLE_CHECK(expect_le(4, e - p0));
  const std::uint8_t b0 = input[p0];
  OODLE_CHECK(expect_ne(b0 & 0x80, 0));
  const unsigned k = b0 & 63;
  std::size_t p = p0 + 1;
  std::size_t d = destination_position;
  std::size_t total = 0;

  // Without sources, each destination array is a single entropy block decoded straight into place
  // behind the previous one.
  if (k == 0) {
    for (ArrayRange& array : arrays) {
      auto block = decode_nested(context, destination, d, p, e, destination_end - d, scratch_cursor, depth + 1);
      if (!block) return fail();
      array = {d, block->decoded};
      d += block->decoded;
      p += block->consumed;
      total += block->decoded;
    }
    return MultiArrayDecoded{p - p0, total};
  }

  std::array<SourceArray, 63> sources{};
  std::size_t c = scratch_cursor;
  if (c > scratch_size) return fail();
  // Sources lie end to end in scratch A; afterwards c is the first byte behind them.
  for (unsigned i = 0; i < k; ++i) {
    auto block = decode_nested(context, Region::ScratchA, c, p, e, scratch_size - c, c, depth + 1);
    if (!block) return fail();
    sources[i] = {c, block->decoded};
    c += block->decoded;
    total += block->decoded;
    p += block->consumed;
  }
  OODLE_CHECK(expect_le(3, e - p));
  // Little-endian: bit 15 selects the packed form and the low 14 bits give the byte count of the
  // segment-length bits, so 0x8005 means packed with 5 bytes.
  const unsigned q = input[p] | input[p + 1] << 8;
  p += 2;
  // The index count is needed before decoding, because the widths are placed in front of the
  // indexes.
  auto peeked = peek_entropy_block_size(context, p, e, total);
  if (!peeked) return fail();
  const std::size_t num_idx = *peeked;
  // The last index is read below, so an empty index stream is refused here.
  OODLE_CHECK(expect_lt(0, num_idx));
  // Room for both byte arrays; dividing the space avoids overflow in 2 * num_idx.
  if (num_idx > (scratch_size - c) / 2) return fail();
  std::uint8_t* const widths = context.scratch_a.data() + c;
  std::uint8_t* const indexes = widths + num_idx;
  const std::size_t work_cursor = c + 2 * num_idx;

  const bool packed = (q & 0x8000) != 0;
  std::size_t num_lens;
  {
    auto block = decode_nested(context, Region::ScratchA, c + num_idx, p, e, num_idx, work_cursor, depth + 1);
    if (!block) return fail();
    OODLE_CHECK(expect_eq(block->decoded, num_idx));
    p += block->consumed;
  }
  if (packed) {
    // One byte holds both values: 0x52 is width 5 and source 2. Packed indexes therefore reach
    // only the first 15 sources.
    for (std::size_t i = 0; i < num_idx; ++i) {
      widths[i] = indexes[i] >> 4;
      indexes[i] &= 15;
    }
    num_lens = num_idx;
  } else {
    // Every destination array ends with a 0 index that has no width here: 7 indexes for 2 arrays
    // leave 5 segments.
    if (num_idx < arrays.size()) return fail("Expected {} <= {}", arrays.size(), num_idx);
    num_lens = num_idx - arrays.size();
    auto block = decode_nested(context, Region::ScratchA, c, p, e, num_lens, work_cursor, depth + 1);
    if (!block) return fail();
    OODLE_CHECK(expect_eq(block->decoded, num_lens));
    p += block->consumed;
    for (std::size_t i = 0; i < num_lens; ++i) OODLE_CHECK(expect_le(widths[i], 16));
  }

  const std::size_t region_bytes = q & 0x3FFF;
  OODLE_CHECK(expect_le(region_bytes, e - p));
  std::vector<std::uint32_t> lengths(num_lens);
  SegmentBits forward(input, p, e, false);
  // Both streams share the same bytes from opposite ends, so no split point has to be stored.
  SegmentBits backward(input, p + region_bytes, p, true);
  for (std::size_t i = 0; i < num_lens; ++i) {
    const unsigned width = widths[i];
    auto bits = (i % 2 == 0) ? forward.read(width) : backward.read(width);
    if (!bits) return fail();
    // The width stands for an implied leading 1: width 3 with bits 101 gives 8 + 5 = 13, and width
    // 0 gives 1, so no segment is empty.
    lengths[i] = (1u << width) + *bits;
  }
  // This final 0 keeps the unchecked index read in the loop below inside the array.
  OODLE_CHECK(expect_eq(indexes[num_idx - 1], 0));

  std::size_t indi = 0, leni = 0;
  for (ArrayRange& array : arrays) {
    const std::size_t start = d;
    OODLE_CHECK(expect_lt(indi, num_idx));
    for (;;) {
      const unsigned x = indexes[indi++];
      if (x == 0) {
        // In packed form the terminator has a width too, so its length is skipped to stay in step.
        if (packed) ++leni;
        break;
      }
      OODLE_CHECK(expect_le(x, k));
      OODLE_CHECK(expect_lt(leni, num_lens));
      const std::size_t length = lengths[leni++];
      SourceArray& source = sources[x - 1];
      OODLE_CHECK(expect_le(length, source.remaining));
      OODLE_CHECK(expect_le(length, destination_end - d));
      if (!copy_region(context, destination, Region::ScratchA, d, source.position, length)) return fail();
      source.position += length;
      source.remaining -= length;
      d += length;
    }
    array = {start, d - start};
  }
  // Every index, length and source byte must be used up, which makes total equal to the bytes
  // written.
  OODLE_CHECK(expect_eq(indi, num_idx));
  OODLE_CHECK(expect_eq(leni, num_lens));
  for (unsigned i = 0; i < k; ++i) OODLE_CHECK(expect_eq(sources[i].remaining, 0));
  // p still stands at the start of the segment-length bits, so their size is added here.
  return MultiArrayDecoded{p + region_bytes - p0, total};
}

// The top bit of the lead byte chooses between n blocks filling the destination in turn and a
// multi-array block with one destination array. Either way the output must be exactly the decoded
// size; the result is the input bytes consumed.
Result<std::size_t> decode_recursive_block(QuantumContext& context, Region region, std::size_t s,
                                           std::size_t payload_size, std::size_t destination, std::size_t decoded,
                                           std::size_t scratch_cursor, unsigned depth) {
  OODLE_CHECK(expect_le(6, payload_size));
  const std::span<const std::uint8_t> input = context.input;
  const std::size_t e = s + payload_size;
  // The second test catches a payload size that wraps the sum.
  if (e > input.size() || e < s) return fail();
  const std::uint8_t b0 = input[s];
  const unsigned n = b0 & 127;
  OODLE_CHECK(expect_le(2, n));
  const std::size_t end = destination + decoded;
  if ((b0 & 0x80) == 0) {
    std::size_t p = s + 1, d = destination;
    for (unsigned i = 0; i < n; ++i) {
      auto block = decode_nested(context, region, d, p, e, end - d, scratch_cursor, depth + 1);
      if (!block) return fail();
      d += block->decoded;
      p += block->consumed;
    }
    OODLE_CHECK(expect_eq(d, end));
    return p - s;
  }
  // The lead byte is passed on unread, as the multi-array decoder takes its source count from it.
  std::array<ArrayRange, 1> arrays{};
  auto multi = decode_multi_array_nested(context, region, s, e, destination, end, arrays, scratch_cursor, depth + 1);
  if (!multi) return fail();
  OODLE_CHECK(expect_eq(multi->total, decoded));
  return multi->consumed;
}

}  // namespace oodle::entropy

namespace oodle {

// Entry for callers outside the entropy layer: nesting starts at depth 0.
Result<MultiArrayDecoded> decode_multi_array(QuantumContext& context, Region destination, std::size_t p0, std::size_t e,
                                             std::size_t destination_position, std::size_t destination_end,
                                             std::span<ArrayRange> arrays, std::size_t scratch_cursor) {
  return entropy::decode_multi_array_nested(context, destination, p0, e, destination_position, destination_end, arrays,
                                            scratch_cursor, 0);
}

}  // namespace oodle

/*
 * Checks the bit-level readers against hand-computed patterns: a windowed reader that goes forward
 * or backward, a byte reader that tracks a byte position plus a bit offset, and the codes decoded
 * on top of them. A typical test builds its bytes, starts a reader, decodes, then compares both
 * the value and the position left behind, because a wrong position would garble whatever follows.
 * A fresh forward window holds 24 bits and bitpos counts those consumed, so longer codes have to
 * refill from the input. One test takes its streams from the test encoder instead of writing them
 * by hand.
 */
#include "bit_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bit_writer.hpp"
#include "entropy_encoder.hpp"

namespace oodle {
namespace {

using Bytes = std::vector<std::uint8_t>;
using oodle_test::encoder::MsbBitWriter;

// Input bytes from an MSB-first bit string such as "1011 0001" (blanks ignored), zero-filled to the byte.
Bytes bits(std::string_view text) {
  MsbBitWriter w;
  for (char ch : text)
    if (ch == '0' || ch == '1') w.put_bit(ch == '1');
  Bytes out = w.bytes();
  out.resize(out.size() + 8, 0);  // room for look-ahead loads
  return out;
}

TEST(BitReader, StartsWithThreeBytesAndReadsZerosPastItsEnd) {
  const Bytes input{0xAB, 0xCD, 0xEF, 0x12};
  auto r = start_bit_reader(input, 2, 4);  // two bytes before its end
  ASSERT_TRUE(r);
  // Bytes 2 and 3 fill the top of the word; the third loaded byte lies at the end, 4, and counts
  // as 0. Position still advances by three, to 5.
  EXPECT_EQ(r->bits, 0xEF120000u);
  EXPECT_EQ(r->position, 5u);
  EXPECT_EQ(r->bitpos, 0);
  EXPECT_EQ(read_bits(*r, 16), 0xEF12u);
  // The input has no byte at index 4 or above, so these zeros come from the reader itself, and
  // running past the end is not an error.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(refill(input, *r));
    EXPECT_EQ(read_bits(*r, 24), 0u);
  }
}

TEST(BitReader, LoadInsideItsLimitButOutsideTheInputFails) {
  const Bytes input{1, 2};
  // The limit of 5 lets the load ask for index 2, which the two-byte input does not have. Zeros
  // are supplied only from the limit on, so this load must fail.
  EXPECT_FALSE(start_bit_reader(input, 0, 5));
}

TEST(BitReader, BackwardReadsFromTheLastByteAndZerosBelowItsEnd) {
  const Bytes input{0x11, 0x22, 0x33, 0x44};
  auto r = start_backward_bit_reader(input, 4, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bits, 0x44330000u);  // 0x44 first, then 0x33, then a 0 below the end
  // A reader at the very start of the input steps below 0 and keeps reading zeros.
  auto low = start_backward_bit_reader(input, 1, 0);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->bits, 0x11000000u);
  consume_bits(*low, 24);
  ASSERT_TRUE(refill_backward(input, *low));
  EXPECT_EQ(low->bits, 0u);
}

TEST(BitReader, RefillAfterMoreThan24BitsFails) {
  const Bytes input(8, 0xFF);
  auto r = start_bit_reader(input, 0, 8);
  ASSERT_TRUE(r);
  // Set by hand to claim one more consumed bit than the 24 a window holds; refill has to report
  // that.
  r->bitpos = 25;
  EXPECT_FALSE(refill(input, *r));
}

TEST(BitReader, ReadBitsLongSplitsAbove24) {
  const Bytes input{0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0, 0};
  auto r = start_bit_reader(input, 0, 5);
  ASSERT_TRUE(r);
  // 32 bits exceed one 24-bit window, so this call needs the input to refill partway. The reads
  // after it check that the position stays right and that a width of 0 yields 0.
  EXPECT_EQ(read_bits_long(input, *r, 32), 0x12345678u);
  EXPECT_EQ(read_bits_long(input, *r, 8), 0x9Au);
  EXPECT_EQ(read_bits_long(input, *r, 0), 0u);
}

// The high nibble of c sets the number of extra bits and the low nibble ends up in the value. For
// c = 0x1F, five bits 10000 give (32 + 16) * 16 + 15 - 248 = 535. From 0xF0 up, the low nibble
// sets the width instead, twelve more bits follow, and the base is 0x7EFF00.
TEST(BitReader, DistanceCodes) {
  struct Case {
    const char* name;
    std::uint8_t c;
    std::string_view stream;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"c = 0, four zero bits", 0x00, "0000", 8},
      {"c = 0x1F, five bits 10000", 0x1F, "10000", ((32 + 16) * 16) + 15 - 248},
      {"c = 0xF0, four and twelve zero bits", 0xF0, "0000 0000 0000 0000", 0x7FFF00},
      {"c = 0xF1, five ones, twelve ones", 0xF1, "11111 111111111111", ((32 + 31) * 4096) + 4095 + 0x7EFF00},
  };
  for (const Case& test : cases) {
    const Bytes input = bits(test.stream);
    auto r = start_bit_reader(input, 0, input.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(read_distance(input, *r, test.c), test.value) << test.name;
  }
}

// A code is z zeros followed by z + 7 bits that begin with a 1, and the value is those bits minus
// 64. With z = 0, 1101101 is 109, giving 45 in 7 bits. With z = 12 the code takes 12 + 19 = 31
// bits, more than one window; z = 13 is rejected.
TEST(BitReader, LengthCodes) {
  struct Case {
    const char* name;
    std::string_view stream;
    std::optional<std::uint32_t> value;
    // Counted from the start of the input; not checked for the failing case.
    std::size_t bits_used;
  };
  const Case cases[] = {
      {"1xxxxxx yields xxxxxx", "1 101101", 0b101101, 7},
      {"1 and six zeros yields 0", "1 000000", 0, 7},
      {"12 zeros, then 19 bits", "000000000000 1 000000000000000001", (1u << 18) + 1 - 64, 31},
      {"13 zeros fail", "0000000000000 1 0000000", std::nullopt, 0},
  };
  for (const Case& test : cases) {
    const Bytes input = bits(test.stream);
    auto r = start_bit_reader(input, 0, input.size());
    ASSERT_TRUE(r);
    auto value = read_length(input, *r);
    if (!test.value) {
      EXPECT_FALSE(value) << test.name;
      continue;
    }
    ASSERT_TRUE(value) << test.name;
    EXPECT_EQ(*value, *test.value) << test.name;
    // A refill changes bitpos, so the total consumed is taken from the absolute position of the
    // byte reader.
    const ByteBitReader at = to_byte_reader(*r);
    EXPECT_EQ(at.position * 8 + at.bit_offset, test.bits_used) << test.name;
  }
}

// The count lies below x = 2 * min(257 - n, n), except that n = 256 has the single value 0 and
// reads nothing. When x is not a power of two, the first z values use one bit less. For n = 3, x =
// 6 and z = 8 - 6 = 2: 00 and 01 are 0 and 1, while 111 is 7 - 2 = 5.
TEST(BitReader, TruncatedCountReadsWhatItsRangeNeeds) {
  struct Case {
    unsigned n;
    std::string_view stream;
    std::uint32_t value;
    unsigned bits_used;
  };
  const Case cases[] = {
      {256, "1111 1111", 0, 0},     // nothing to read
      {1, "1", 1, 1},               // x = 2: one bit
      {128, "1010 1010", 0xAA, 8},  // x = 256: eight bits
      {255, "11", 3, 2},            // x = 4
      {3, "0 0", 0, 2},             // x = 6, z = 2: the short codes take two bits
      {3, "0 1", 1, 2},
      {3, "1 11", 5, 3},  // the longer codes take three
  };
  for (const Case& test : cases) {
    const Bytes input = bits(test.stream);
    auto r = start_bit_reader(input, 0, input.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(read_truncated_count(*r, test.n), test.value) << "n=" << test.n;
    // bitpos can be compared directly here: the call gets no input to refill from, and no case
    // needs more than 8 bits.
    EXPECT_EQ(r->bitpos, static_cast<std::int32_t>(test.bits_used)) << "n=" << test.n;
  }
}

// Every value below x reads back as written, for every n.
TEST(BitReader, TruncatedCountRoundTrips) {
  for (unsigned n = 1; n <= 256; ++n) {
    // The general formula would give 2 for n = 256, so that case is set apart.
    const unsigned x = n == 256 ? 1 : 2 * std::min(257 - n, n);
    for (unsigned v = 0; v < x; ++v) {
      MsbBitWriter w;
      oodle_test::encoder::put_truncated_count(w, n, v);
      // A code read one bit too short or too long would shift this 101 pattern and show up in the
      // second check.
      w.put(0x5, 3);  // what follows must stay in place
      Bytes input = w.bytes();
      input.resize(input.size() + 4, 0);
      auto r = start_bit_reader(input, 0, input.size());
      ASSERT_TRUE(r);
      ASSERT_EQ(read_truncated_count(*r, n), v) << "n=" << n;
      ASSERT_EQ(read_bits(*r, 3), 0x5u) << "n=" << n << " v=" << v;
    }
  }
}

TEST(ByteBitReader, RiceValues) {
  // Each value is the number of zeros before the next 1, and runs may cross bytes. Here 00000000
  // 01 gives 8 + 1 = 9, and the remaining 000001 gives 5.
  const Bytes input{0x00, 0x41, 0xFF};
  ByteBitReader r{.position = 0, .end = 3, .bit_offset = 0};
  std::uint8_t values[2] = {};
  ASSERT_TRUE(read_rice_values(input, r, values));
  EXPECT_EQ(values[0], 9);
  EXPECT_EQ(values[1], 5);
  EXPECT_EQ(r.position, 2u);  // after the last bit of the second byte
  EXPECT_EQ(r.bit_offset, 0u);

  // From inside a byte: offset 3 of 0b1110'0101 leaves 0 0 1 0 1.
  const Bytes inner{0xE5, 0x80};
  ByteBitReader s{.position = 0, .end = 2, .bit_offset = 3};
  std::uint8_t two[3] = {};
  ASSERT_TRUE(read_rice_values(inner, s, two));
  EXPECT_EQ(two[0], 2);
  EXPECT_EQ(two[1], 1);
  EXPECT_EQ(two[2], 0);
  EXPECT_EQ(s.position, 1u);
  EXPECT_EQ(s.bit_offset, 1u);
}

TEST(ByteBitReader, RiceValueFailures) {
  std::uint8_t one[1] = {};
  {
    const Bytes input{0x00, 0x00};  // the run reaches the end without a 1
    ByteBitReader r{.position = 0, .end = 2, .bit_offset = 0};
    EXPECT_FALSE(read_rice_values(input, r, one));
  }
  {
    const Bytes input(33, 0x00);  // 256 zeros before the 1: more than a byte holds
    Bytes with_one = input;
    with_one.back() = 0x80;
    ByteBitReader r{.position = 0, .end = with_one.size(), .bit_offset = 0};
    EXPECT_FALSE(read_rice_values(with_one, r, one));
  }
  {
    const Bytes input{0x01};
    ByteBitReader r{.position = 1, .end = 1, .bit_offset = 0};  // nothing left to read
    EXPECT_FALSE(read_rice_values(input, r, one));
  }
}

// Each value is shifted left by the plane's width and takes its new bits at the bottom, in stream
// order. 0x123456 splits into 000 100 100 011 010 001 010 110, so the first value becomes 1 * 8 +
// 0 and the last 1 * 8 + 6. Eight values of 3 bits use exactly three bytes, and the input needs a
// fourth to satisfy the strict bound.
TEST(ByteBitReader, LowBitPlane) {
  const Bytes input{0x12, 0x34, 0x56, 0x00};
  ByteBitReader r{.position = 0, .end = 4, .bit_offset = 0};
  std::uint8_t values[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(read_low_bit_plane(input, r, values, 3));
  const std::uint8_t expected[8] = {8 + 0, 8 + 4, 8 + 4, 8 + 3, 8 + 2, 8 + 1, 8 + 2, 8 + 6};
  EXPECT_EQ(Bytes(values, values + 8), Bytes(expected, expected + 8));
  EXPECT_EQ(r.position, 3u);
  EXPECT_EQ(r.bit_offset, 0u);

  // The plane's bytes must be strictly fewer than those left.
  ByteBitReader tight{.position = 0, .end = 3, .bit_offset = 0};
  EXPECT_FALSE(read_low_bit_plane(input, tight, values, 3));
}

TEST(ByteBitReader, SwitchesKeepTheBitPosition) {
  std::mt19937 rng(7);
  Bytes input(16);
  for (auto& b : input) b = static_cast<std::uint8_t>(rng());
  for (unsigned skip = 0; skip <= 24; ++skip) {
    auto r = start_bit_reader(input, 1, input.size());
    ASSERT_TRUE(r);
    consume_bits(*r, skip);
    const ByteBitReader b = to_byte_reader(*r);
    // The reader started at byte 1, hence the 8 bits added to skip.
    EXPECT_EQ(b.position * 8 + b.bit_offset, 8 + skip);
    auto back = to_bit_reader(input, b);
    ASSERT_TRUE(back);
    const unsigned valid = 24 - skip;  // the bits the first reader still holds
    // With all 24 bits skipped there is nothing to compare, and shifting a 32-bit word by 32 would
    // be undefined.
    if (valid != 0) {
      EXPECT_EQ(back->bits >> (32 - valid), r->bits >> (32 - valid)) << "skip=" << skip;
    }
    // A partly read byte counts as used: skip = 9 gives 1 + 16 / 8 = 3.
    EXPECT_EQ(header_end(*r), 1 + (skip + 7) / 8);
  }
}

// An odd number of values opens with a start; the others pair a count with a gap, and the last
// range takes the symbols left over. A start or gap adds a + 1 bits to 2^(a+1) - 1, a count adds a
// bits to 2^a. For n = 5 and values {1, 0}, the count is 2 + 0 and the gap 1 + 0, so the ranges
// are {0, 2} and {3, 3}.
TEST(SymbolRanges, DecodeAndBounds) {
  struct Case {
    const char* name;
    unsigned n;
    Bytes values;
    std::string_view stream;
    std::optional<std::vector<std::pair<unsigned, unsigned>>> ranges;
  };
  const Case cases[] = {
      {"no range values: one range from 0", 5, {}, "", {{{0, 5}}}},
      {"a start of 1 (a = 0, one bit 0)", 3, {0}, "0", {{{1, 3}}}},
      {"two ranges: count 2, gap 1", 5, {1, 0}, "0 0", {{{0, 2}, {3, 3}}}},
      {"start past the symbols fails", 1, {7}, "11111111", std::nullopt},  // start 510
      {"counts reaching n before the last range fail", 2, {1, 0}, "0 0", std::nullopt},
      {"a start value and the last range", 10, {0}, "0", {{{1, 10}}}},
      {"range value a out of bound fails", 3, {8}, "0", std::nullopt},
  };
  for (const Case& test : cases) {
    const Bytes input = bits(test.stream);
    auto r = start_bit_reader(input, 0, input.size());
    ASSERT_TRUE(r);
    auto ranges = read_symbol_ranges(input, *r, test.n, test.values);
    if (!test.ranges) {
      EXPECT_FALSE(ranges) << test.name;
      continue;
    }
    ASSERT_TRUE(ranges) << test.name;
    std::vector<std::pair<unsigned, unsigned>> got;
    for (const SymbolRange& range : ranges->view()) got.emplace_back(range.first, range.count);
    EXPECT_EQ(got, *test.ranges) << test.name;
  }
  // The last range may end exactly at 256 but not pass it.
  {
    const Bytes input = bits("11111 111");  // a = 4: start = 31 + 2^5 - 1 = 62; gap ... single start value
    auto r = start_bit_reader(input, 0, input.size());
    ASSERT_TRUE(r);
    const Bytes start_only{4};
    // 62 + 194 = 256 is accepted; one symbol more reaches 257 and must fail. The second call gets
    // a fresh reader because this one consumes the start's bits.
    EXPECT_TRUE(read_symbol_ranges(input, *r, 256 - 62, start_only));
    auto again = start_bit_reader(input, 0, input.size());
    EXPECT_FALSE(read_symbol_ranges(input, *again, 256 - 61, start_only));
  }
}

}  // namespace
}  // namespace oodle

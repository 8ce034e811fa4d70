#include "quantum_context.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oodle {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// A context over small regions the test owns.
struct Regions {
  Bytes input{}, output{}, scratch_a{}, scratch_b{};
  QuantumContext context() {
    return QuantumContext{.input = input, .output = output, .scratch_a = scratch_a, .scratch_b = scratch_b};
  }
};

TEST(ReadBe, BigEndianAndBounded) {
  Regions r{.input = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11}};
  const QuantumContext c = r.context();
  EXPECT_EQ(read_be(c, 0, 3), 0x123456u);
  EXPECT_EQ(read_be(c, 1, 1), 0x34u);
  EXPECT_EQ(read_be(c, 0, 8), 0x123456789ABCDEF0u);
  EXPECT_EQ(read_be(c, 5, 4), 0xBCDEF011u);  // ends exactly at the input's end
  EXPECT_FALSE(read_be(c, 6, 4));
  EXPECT_FALSE(read_be(c, 9, 1));
  EXPECT_FALSE(read_be(c, SIZE_MAX, 2));
  EXPECT_FALSE(read_be(c, 0, 0));
  EXPECT_FALSE(read_be(c, 0, 9));
}

TEST(LoadPadded, MissingBytesAreZero) {
  const Bytes region{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(load_padded_8(region, 0), 0x0807060504030201u);
  EXPECT_EQ(load_padded_8(region, 7), 0x0A0908u);
  EXPECT_EQ(load_padded_8(region, 10), 0u);  // at the region's end
  EXPECT_EQ(load_padded_8(region, SIZE_MAX), 0u);
  const Padded16 p = load_padded_16(region, 1);
  EXPECT_EQ(p.low, 0x0908070605040302u);
  EXPECT_EQ(p.high, 0x0Au);
  EXPECT_EQ(load_padded_16(region, 10).low, 0u);
}

TEST(CopyMatch, Cases) {
  struct Case {
    std::string name;
    std::string before;
    std::size_t d, s, n;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"distance 10, length 20 repeats the source twice", "0123456789....................!", 10, 0, 20,
       "012345678901234567890123456789!"},
      {"length 9 below distance 10 is one block", "0123456789.........!", 10, 0, 9, "0123456789012345678!"},
      {"distance 0 leaves the output as it was", "abcdefghij", 3, 3, 7, "abcdefghij"},
      {"end at the output length", "abcdef....", 6, 0, 4, "abcdefabcd"},
      {"one byte past the output length", "abcdef....", 6, 0, 5, std::nullopt},
      {"non-overlapping match past the end", "abcdefghij", 8, 0, 3, std::nullopt},
      // Distance 2: each 8-byte step is read whole before it is written, so the second step takes
      // bytes 8-9 as the first step left them, not a two-byte repeat.
      {"distance 2 moves 8-byte steps", "ABCDEFGH....", 2, 0, 10, "ABABCDEFGHGH"},
      {"distance 1 with 8 bytes is one step", "A.........", 1, 0, 8, "AA........"},
      {"distance 7 with 9 bytes", "ABCDEFG.........", 7, 0, 9, "ABCDEFGABCDEFG.B"},
      {"source after the destination", "..abcdefghij", 0, 2, 10, "abcdefghijij"},
      {"length 0 copies nothing", "abc", 3, 0, 0, "abc"},
      {"huge length fails", "abc", 1, 0, SIZE_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Regions r{.output = text(c.before)};
    QuantumContext context = r.context();
    auto result = copy_match(context, c.d, c.s, c.n);
    ASSERT_EQ(result.has_value(), c.after.has_value());
    EXPECT_EQ(text(r.output), c.after.value_or(c.before));  // a failure writes nothing
  }
}

TEST(CopyMatch, StepCopyMatchesItsDefinition) {
  // For distances 1 to 7, each 8-byte step is a block; for 8 and more, a forward byte copy.
  for (std::size_t distance = 1; distance <= 12; ++distance) {
    for (std::size_t n = distance; n <= 40; ++n) {
      Bytes before(64);
      for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>(i * 7 + 1);
      Bytes expected = before;
      for (std::size_t k = 0; k < n; k += 8) {
        const std::size_t step = std::min<std::size_t>(8, n - k);
        const Bytes moved(expected.begin() + static_cast<long>(k), expected.begin() + static_cast<long>(k + step));
        std::copy(moved.begin(), moved.end(), expected.begin() + static_cast<long>(distance + k));
      }
      if (distance >= 8) {
        Bytes bytewise = before;
        for (std::size_t i = 0; i < n; ++i) bytewise[distance + i] = bytewise[i];
        ASSERT_EQ(expected, bytewise) << distance << " " << n;
      }
      Regions r{.output = before};
      QuantumContext context = r.context();
      ASSERT_TRUE(copy_match(context, distance, 0, n));
      ASSERT_EQ(r.output, expected) << "distance " << distance << " length " << n;
    }
  }
}

TEST(AddDeltaLiterals, StepsAndBounds) {
  auto run = [](Region form, Bytes literals, Bytes output, std::size_t d, std::size_t p, std::size_t s, std::size_t n,
                bool ok, const Bytes& after) {
    Regions r{.output = std::move(output)};
    (form == Region::ScratchA ? r.scratch_a : r.scratch_b) = std::move(literals);
    QuantumContext context = r.context();
    EXPECT_EQ(add_delta_literals(context, form, d, p, s, n).has_value(), ok);
    EXPECT_EQ(r.output, after);
  };
  const Bytes lit{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  // n = 8, distance 8: one 8-byte step writes exactly 8 bytes.
  {
    Bytes out(24, 0);
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(0xF0 + i);
    Bytes after = out;
    for (std::size_t i = 0; i < 8; ++i) after[8 + i] = static_cast<std::uint8_t>(lit[i] + out[i]);
    run(Region::ScratchA, lit, out, 8, 0, 0, 8, true, after);
  }
  // n = 9, 16 apart: one 16-byte step writes 16 bytes, 7 beyond the literals.
  {
    Bytes out(40, 0x20);
    Bytes after = out;
    for (std::size_t i = 0; i < 16; ++i) after[16 + i] = static_cast<std::uint8_t>(lit[i] + 0x20);
    run(Region::ScratchB, lit, out, 16, 0, 0, 9, true, after);
  }
  // The same step cut at the output's end, literals past the scratch end read as 0, sums wrap.
  {
    Bytes out(20, 0xFF);
    Bytes after = out;
    const Bytes short_lit{1, 2, 3};
    after[16] = 0x00, after[17] = 0x01, after[18] = 0x02, after[19] = 0xFF;
    run(Region::ScratchA, short_lit, out, 16, 0, 0, 9, true, after);
  }
  // 9 bytes at distance 8: two 8-byte steps, the second reading what the first wrote.
  {
    Bytes out(32, 0);
    out[0] = 100;
    Bytes after = out;
    for (std::size_t i = 0; i < 8; ++i) after[8 + i] = static_cast<std::uint8_t>(lit[i] + out[i]);
    for (std::size_t i = 0; i < 8; ++i) after[16 + i] = static_cast<std::uint8_t>(lit[8 + i] + after[8 + i]);
    run(Region::ScratchB, lit, out, 16 - 8, 0, 0, 9, true, after);
  }
  run(Region::ScratchA, lit, Bytes(8, 1), 9, 0, 0, 1, false, Bytes(8, 1));   // destination beyond the output
  run(Region::ScratchA, lit, Bytes(8, 1), 0, 19, 0, 1, false, Bytes(8, 1));  // literals beyond the scratch
  run(Region::ScratchA, lit, Bytes(8, 1), 0, 0, 9, 1, false, Bytes(8, 1));   // source beyond the output
  run(Region::ScratchA, lit, Bytes(8, 1), 9, 19, 9, 0, true, Bytes(8, 1));   // nothing to do
  {
    Regions r{.output = Bytes(8, 1), .scratch_a = lit};
    QuantumContext context = r.context();
    EXPECT_FALSE(add_delta_literals(context, Region::Input, 0, 0, 0, 1));
  }
}

TEST(CopyRegion, BoundsAndForms) {
  Regions r{.input = text("0123456789"), .output = Bytes(4), .scratch_a = Bytes(8, '.'), .scratch_b = Bytes(8, '.')};
  QuantumContext c = r.context();
  EXPECT_TRUE(copy_region(c, Region::ScratchB, Region::Input, 2, 5, 5));
  EXPECT_EQ(text(r.scratch_b), "..56789.");
  EXPECT_TRUE(copy_region(c, Region::ScratchA, Region::Input, 0, 0, 8));
  EXPECT_TRUE(copy_region(c, Region::ScratchB, Region::ScratchA, 0, 6, 2));
  EXPECT_EQ(text(r.scratch_b), "6756789.");
  // Inside one region the bytes move as one block.
  EXPECT_TRUE(copy_region(c, Region::ScratchA, Region::ScratchA, 2, 0, 6));
  EXPECT_EQ(text(r.scratch_a), "01012345");
  // Source past its end: nothing moves. Destination past its end: nothing moves.
  EXPECT_FALSE(copy_region(c, Region::ScratchB, Region::Input, 0, 6, 5));
  EXPECT_FALSE(copy_region(c, Region::ScratchB, Region::Input, 4, 0, 5));
  EXPECT_FALSE(copy_region(c, Region::ScratchB, Region::Input, SIZE_MAX, 0, 1));
  EXPECT_EQ(text(r.scratch_b), "6756789.");
  EXPECT_FALSE(copy_region(c, Region::Input, Region::ScratchA, 0, 0, 1));  // the input is read-only
  EXPECT_TRUE(copy_region(c, Region::Output, Region::ScratchA, 0, 4, 4));
  EXPECT_EQ(text(r.output), "2345");
}

}  // namespace
}  // namespace oodle

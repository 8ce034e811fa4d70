// Recursive blocks and multi-array blocks.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include "corpora.hpp"
#include "entropy/harness.hpp"
#include "entropy_encoder.hpp"
#include "entropy_internal.hpp"

namespace oodle_test {
namespace {

using namespace encoder;

// A decode that stops short of the payload's end counts as a failure here, just like one that is
// refused. A case expecting a result therefore checks the consumed size as well as the bytes.
std::optional<Bytes> decode_recursive(const Bytes& payload, std::size_t decoded) {
  Harness h(payload, decoded);
  auto c = h.context();
  auto consumed =
      oodle::entropy::decode_recursive_block(c, oodle::Region::Output, kLead, payload.size(), 5, decoded, 0, 0);
  if (!consumed || *consumed != payload.size()) return std::nullopt;
  return h.decoded_bytes(kDestinations[0], decoded);
}

TEST(Recursive, PlainForm) {
  // The first byte 0x02 is the number of sub-blocks, and the seven values are split 3 and 4
  // between them. Into 8 bytes the two blocks leave one byte unfilled. Into 6 bytes the first
  // leaves room for 3, and the second needs 4.
  const Bytes seven = counting(7, 40);
  const Bytes two_stored = concat({{0x02},
                                   stored_block(Bytes(seven.begin(), seven.begin() + 3)),
                                   stored_block(Bytes(seven.begin() + 3, seven.end()))});
  struct Case {
    const char* name;
    Bytes payload;
    std::size_t decoded;
    std::optional<Bytes> result;
  };
  const Case cases[] = {
      {"two stored blocks of 3 and 4", two_stored, 7, seven},
      {"the same into 8 bytes fails the end check", two_stored, 8, std::nullopt},
      {"the same into 6 bytes: the second block passes the end", two_stored, 6, std::nullopt},
      {"a payload of 5 bytes fails", {0x02, 0x80, 0x00, 0x80, 0x00}, 0, std::nullopt},
      {"one sub-block (n = 1) fails", concat({{0x01}, stored_block(seven)}), 7, std::nullopt},
      {"a multi-array first byte with k = 1 and bit 6 clear fails", concat({{0x81}, stored_block(seven)}), 7,
       std::nullopt},
      {"0xC0: the direct multi-array form with one array", concat({{0xC0}, stored_block(seven)}), 7, seven},
  };
  for (const Case& test : cases) {
    // The seed is written before the decode, so failing payloads become seeds too. The last of the
    // five prefix bytes holds the payload size cut to 8 bits, so a payload added to the table must
    // stay below 256 bytes for its seed to carry the true size.
    spokewright_test::write_seed(
        "oodle_entropy", std::string("recursive-") + test.name,
        concat({{0x50, 0, 0, 0, static_cast<std::uint8_t>(test.payload.size())}, test.payload}));
    auto result = decode_recursive(test.payload, test.decoded);
    ASSERT_EQ(result.has_value(), test.result.has_value()) << test.name;
    if (result) {
      EXPECT_EQ(*result, *test.result) << test.name;
    }
  }
}

// A multi-array block of stored parts, through the recursive form into one 12-byte array.
std::optional<Bytes> decode_parts(const MultiArrayParts& parts, std::size_t decoded) {
  // Parts that cannot be built into a block also give nullopt, which looks the same as a refused
  // decode. SegmentsAndTheirChecks therefore builds the block itself and asserts it before calling
  // this.
  auto block = multi_array_from_parts(parts, BlockSpec{});
  if (!block) return std::nullopt;
  return decode_recursive(*block, decoded);
}

TEST(MultiArray, SegmentsAndTheirChecks) {
  const Bytes a = counting(8, 10), b = counting(4, 100);
  // Segments: 3 of a, 4 of b, 5 of a: "a0 a1 a2 b0 b1 b2 b3 a3 a4 a5 a6 a7".
  const Bytes expected = concat({Bytes(a.begin(), a.begin() + 3), b, Bytes(a.begin() + 3, a.end())});
  struct Case {
    const char* name;
    MultiArrayParts parts;
    std::optional<Bytes> result;
  };
  // Indexes count the sources from 1, and 0 ends a destination array. With {1, 2, 1, 0} and
  // lengths {3, 4, 5}, source a gives 3 + 5 = 8 bytes and b gives 4, so both are used up and 12
  // bytes come out. Lengths {3, 4, 4} leave one byte of a, and {3, 5, 5} ask b for 5 of its 4
  // bytes. In {1, 2, 0, 1, 0} the array ends at the first 0, after 7 bytes, with two indexes still
  // to come.
  const Case cases[] = {
      {"unpacked", {{a, b}, {1, 2, 1, 0}, {3, 4, 5}, false}, expected},
      {"packed: the terminating index uses up a length", {{a, b}, {1, 2, 1, 0}, {3, 4, 5, 1}, true}, expected},
      {"the last index is not 0", {{a, b}, {1, 2, 1, 1}, {3, 4, 1}, false}, std::nullopt},
      {"a source keeps bytes no segment takes", {{a, b}, {1, 2, 1, 0}, {3, 4, 4}, false}, std::nullopt},
      {"a segment longer than its source", {{a, b}, {1, 2, 1, 0}, {3, 5, 5}, false}, std::nullopt},
      {"an index above k", {{a, b}, {1, 3, 1, 0}, {3, 4, 5}, false}, std::nullopt},
      {"indexes left after the last array", {{a, b}, {1, 2, 0, 1, 0}, {3, 4, 5, 1}, false}, std::nullopt},
  };
  for (const Case& test : cases) {
    auto block = multi_array_from_parts(test.parts, BlockSpec{});
    ASSERT_TRUE(block) << test.name;
    spokewright_test::write_seed("oodle_entropy", std::string("multi-array-") + test.name,
                                 concat({{0x50, 0, 0, 0, static_cast<std::uint8_t>(block->size())}, *block}));
    auto result = decode_parts(test.parts, 12);
    ASSERT_EQ(result.has_value(), test.result.has_value()) << test.name;
    if (result) {
      EXPECT_EQ(*result, *test.result) << test.name;
    }
  }
}

TEST(MultiArray, SegmentLengthWidths) {
  // Width 0 is a length of 1; width 16 reads 16 bits (a length of 2^16 to 2^17 - 1).
  const Bytes big = text_corpus((1u << 16) + 1234, 4);
  const Bytes one{0x77};
  // Index 2 comes first, so the single byte precedes the big source in the output. Its length 1 is
  // 2^0 with no extra bits. The other length, 66770, is 2^16 + 1234, so 1234 is what the 16 extra
  // bits hold.
  const MultiArrayParts parts{{big, one}, {2, 1, 0}, {1, static_cast<std::uint32_t>(big.size())}, false};
  auto out = decode_parts(parts, big.size() + 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, concat({one, big}));
}

TEST(MultiArray, SeveralDestinationArraysIntoScratchB) {
  // As the literal streams of an LZ chunk: four arrays, unbounded, into scratch B from 0.
  std::vector<Bytes> arrays;
  // The sizes are 300, 350, 400 and 450. Placed back to back from 0, the arrays start at 0, 300,
  // 650 and 1050 and end at 1500. All four differ in size, so a range reported for the wrong array
  // would show.
  for (unsigned i = 0; i < 4; ++i) arrays.push_back(text_corpus(300 + 50 * i, 30 + i));
  const BlockSpec huffman{.kind = Kind::Huffman3};
  for (bool packed : {false, true}) {
    auto block = multi_array_block(
        arrays, {.kind = Kind::MultiArray, .child = &huffman, .sources = 3, .packed = packed, .segment_length = 41});
    ASSERT_TRUE(block);
    // The harness is given 0 decoded bytes because the arrays go to scratch B and not to the
    // output.
    Harness h(*block, 0);
    auto c = h.context();
    oodle::ArrayRange ranges[4];
    auto result = oodle::decode_multi_array(c, oodle::Region::ScratchB, kLead, h.block_end(), 0,
                                            oodle::kUnboundedDestination, ranges, 0);
    ASSERT_TRUE(result) << packed;
    EXPECT_EQ(result->consumed, block->size());
    std::size_t at = 0;
    for (unsigned i = 0; i < 4; ++i) {
      EXPECT_EQ(ranges[i], (oodle::ArrayRange{at, arrays[i].size()}));
      EXPECT_EQ(h.decoded_bytes({oodle::Region::ScratchB, at, ""}, arrays[i].size()), arrays[i]);
      at += arrays[i].size();
    }
    EXPECT_EQ(result->total, at);
    // A destination end one byte short of the last array fails.
    Harness tight(*block, 0);
    auto t = tight.context();
    // The end given here is 1499, so the first three arrays fit and the last one, from 1050 to
    // 1500, does not.
    EXPECT_FALSE(oodle::decode_multi_array(t, oodle::Region::ScratchB, kLead, tight.block_end(), 0, at - 1, ranges, 0));
    // Fewer arrays than the index stream ends leaves indexes over.
    Harness fewer(*block, 0);
    auto f = fewer.context();
    EXPECT_FALSE(oodle::decode_multi_array(f, oodle::Region::ScratchB, kLead, fewer.block_end(), 0,
                                           oodle::kUnboundedDestination, std::span(ranges, 3), 0));
  }
}

TEST(MultiArray, DirectFormDecodesEachArrayInTurn) {
  const std::vector<Bytes> arrays{text_corpus(100, 1), zeros_corpus(50)};
  auto block = multi_array_block(arrays, {.kind = Kind::MultiArray, .sources = 0});
  ASSERT_TRUE(block);
  Harness h(*block, 0);
  auto c = h.context();
  oodle::ArrayRange ranges[2];
  // Starting at 7 instead of 0 shows that the ranges are positions in the region, while the total
  // is a count of bytes. The arrays end at 157, yet the total is 100 + 50 = 150.
  auto result = oodle::decode_multi_array(c, oodle::Region::ScratchB, kLead, h.block_end(), 7,
                                          oodle::kUnboundedDestination, ranges, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(ranges[0], (oodle::ArrayRange{7, 100}));
  EXPECT_EQ(ranges[1], (oodle::ArrayRange{107, 50}));
  EXPECT_EQ(result->total, 150u);
  EXPECT_EQ(h.decoded_bytes({oodle::Region::ScratchB, 107, ""}, 50), arrays[1]);
}

}  // namespace
}  // namespace oodle_test

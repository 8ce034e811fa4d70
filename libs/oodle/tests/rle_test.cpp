// Run-length blocks. Where the worked examples of the format's description disagree with its command
// table (they read 0xF0 as a run of 15 without literals), the table holds: 0xF0 is 15 literals and a
// run of 15, and a run of 15 without literals is 0xFF.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include "corpora.hpp"
#include "entropy/harness.hpp"
#include "entropy_encoder.hpp"
#include "entropy_internal.hpp"

namespace oodle_test {
namespace {

using namespace encoder;

// Returns the decoded bytes, or nullopt if the block is refused or its consumed size differs from
// the payload's.
std::optional<Bytes> decode_rle(const Bytes& payload, std::size_t decoded) {
  Harness h(payload, decoded);
  auto c = h.context();
  auto consumed = oodle::entropy::decode_rle_block(c, oodle::Region::Output, kLead, payload.size(), 5, decoded, 0, 0);
  if (!consumed || *consumed != payload.size()) return std::nullopt;
  return h.decoded_bytes(kDestinations[0], decoded);
}

TEST(Rle, Commands) {
  const Bytes fifteen = counting(15, 1);
  struct Case {
    const char* name;
    Bytes payload;
    std::size_t decoded;
    std::optional<Bytes> result;
  };
  // Literals are taken forwards from the second byte and commands backwards from the last, and the
  // two cursors must meet exactly. In a one-byte command such as 0x3E the high digit is the run,
  // 3, and the low digit is 15 less the literals, so 0xE means 1. In {0x00, 0x41, 0xFF, 0x01} the
  // command 0x01 comes first and takes 0x41 as the run byte, then 0xFF repeats it 15 times. A
  // two-byte command has its high byte last: 0x83, 0x10 is 0x1083, with 3 literals in the low six
  // bits and a run of 2 above them.
  const Case cases[] = {
      {"payload size 0 fails", {}, 4, std::nullopt},
      {"payload size 1 fills", {0x37}, 9, repeat(9, 0x37)},
      {"0xFF: a run of 15 of the first run byte, 0", {0x00, 0xFF}, 15, repeat(15, 0)},
      {"0xF0: 15 literals and a run of 15 (the table, not the example)", {0x00, 0xF0}, 15, std::nullopt},
      {"0x01 sets the run byte, then 0xFF", {0x00, 0x41, 0xFF, 0x01}, 15, repeat(15, 0x41)},
      {"0x01 then 0xF0 asks for 15 literals more than are left", {0x00, 0x41, 0xF0, 0x01}, 15, std::nullopt},
      {"0x30 asks for 15 literals where 2 are left", {0x00, 0x41, 0x01, 0x30}, 18, std::nullopt},
      {"0x00 copies 15 literals", concat({{0x00}, fifteen, {0x00}}), 15, fifteen},
      {"0x3E: 1 literal and a run of 3", {0x00, 0x09, 0x3E}, 4, Bytes{0x09, 0, 0, 0}},
      {"two-byte 16-47: v = 0x1000 + 2 * 64 + 3", {0x00, 7, 8, 9, 0x83, 0x10}, 5, Bytes{7, 8, 9, 0, 0}},
      {"two-byte 2-8: 64 literals", concat({{0x00}, counting(64), {0x00, 0x02}}), 64, counting(64)},
      {"two-byte 9-15: a run of 128", {0x00, 0x00, 0x09}, 128, repeat(128, 0)},
      {"one byte left between the cursors fails", {0x00, 0x55, 0xFF}, 15, std::nullopt},
      {"a destination one byte short of full fails", {0x00, 0xFF}, 16, std::nullopt},
      {"a run past the destination fails", {0x00, 0xFF}, 14, std::nullopt},
      {"a two-byte command with one byte fails", {0x00, 0x10}, 4, std::nullopt},
      {"0x01 with no literal left fails", {0x00, 0x01}, 1, std::nullopt},
  };
  for (const Case& test : cases) {
    // The empty payload is still decoded below, but gets no seed.
    if (!test.payload.empty())
      spokewright_test::write_seed("oodle_entropy", std::string("rle-") + test.name,
                                   *coded_block(3, test.payload, test.payload.size() + 20));
    auto result = decode_rle(test.payload, test.decoded);
    ASSERT_EQ(result.has_value(), test.result.has_value()) << test.name;
    if (result) {
      EXPECT_EQ(*result, *test.result) << test.name;
    }
  }
}

TEST(Rle, EncodedAreasOfEveryCommandLength) {
  // Runs and literal stretches that reach the one-byte, two-byte and long commands.
  Bytes data;
  // The lengths sit on both sides of 15, the most a one-byte command can hold, and of 64. The
  // first run's byte, n * 7 cut to 8 bits, is not 0 for any of these lengths (64 gives 192), so
  // the run of zeros after it needs a change of run byte.
  for (std::size_t n : {1u, 3u, 14u, 15u, 16u, 63u, 64u, 65u, 200u, 4000u, 70000u}) {
    append(data, counting(n, static_cast<std::uint8_t>(n)));
    append(data, repeat(n, static_cast<std::uint8_t>(n * 7)));
    append(data, repeat(n, 0));
  }
  // The loop appends 3 * 74441 = 223323 bytes, which leaves 16677 for this last run. The
  // subtraction is unsigned, so lengths added above must keep the sum within 240000 or it wraps to
  // a huge count.
  append(data, repeat(240000 - data.size(), 0x11));
  auto payload = rle_payload(data, {.kind = Kind::Rle});
  ASSERT_TRUE(payload);
  auto out = decode_rle(*payload, data.size());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, data);
}

TEST(Rle, CodedCommandAreaFollowsTheBlockInScratchA) {
  const Bytes data = concat({text_corpus(3000, 5), repeat(500, ' '), text_corpus(2000, 6)});
  const BlockSpec huffman{.kind = Kind::Huffman3};
  for (std::size_t tail : {0u, 1u, 40u}) {
    const BlockSpec spec{.kind = Kind::Rle, .child = &huffman, .raw_tail = tail};
    auto block = encode_block(data, spec);
    ASSERT_TRUE(block) << tail;
    // The same block must give the same bytes wherever they go, including when its coded area has
    // to share scratch A with other data.
    for (const Destination& destination : kDestinations) {
      auto out = decode_block(*block, data.size(), destination);
      ASSERT_TRUE(out) << destination.name << " tail " << tail;
      EXPECT_EQ(*out, data);
    }
  }
}

TEST(Rle, CodedCommandAreaPastScratchAFails) {
  // The area goes to scratch A at the cursor; a cursor near its end leaves no room.
  const Bytes data = concat({text_corpus(3000, 5), repeat(500, ' ')});
  const BlockSpec huffman{.kind = Kind::Huffman3};
  auto payload = rle_payload(data, {.kind = Kind::Rle, .child = &huffman, .raw_tail = 10});
  ASSERT_TRUE(payload);
  Harness h(*payload, data.size());
  auto c = h.context();
  // The same call with the cursor at 0 succeeds, which shows that the two failures below come from
  // the cursor and not from the payload.
  EXPECT_TRUE(oodle::entropy::decode_rle_block(c, oodle::Region::Output, kLead, payload->size(), 5, data.size(), 0, 0));
  EXPECT_FALSE(oodle::entropy::decode_rle_block(c, oodle::Region::Output, kLead, payload->size(), 5, data.size(),
                                                oodle::kScratchSize - 100, 0));
  // A cursor already beyond the end must be refused too. The room left, taken as an unsigned
  // kScratchSize minus the cursor, would wrap to a huge number here instead of coming out
  // negative.
  EXPECT_FALSE(oodle::entropy::decode_rle_block(c, oodle::Region::Output, kLead, payload->size(), 5, data.size(),
                                                oodle::kScratchSize + 1, 0));
}

}  // namespace
}  // namespace oodle_test

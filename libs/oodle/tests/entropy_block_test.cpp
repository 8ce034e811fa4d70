// The entropy block header, the stored type, the dispatch, peek_entropy_block_size and the nesting cap.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include "corpora.hpp"
#include "entropy/harness.hpp"
#include "entropy_encoder.hpp"

namespace oodle_test {
namespace {

using namespace encoder;

// Each case is decoded to the output region under its own size limit. The expected pair is the
// bytes decoded and the bytes consumed, header included and counted from the block's start, so the
// long stored case gives 5 and 3 + 5 = 8.
TEST(EntropyBlock, HeaderForms) {
  struct Case {
    const char* name;
    Bytes block;
    std::size_t maximum;
    std::optional<oodle::EntropyDecoded> result;
  };
  const Bytes five{1, 2, 3, 4, 5};
  // A coded long header is a type byte and 32 bits: the low 18 hold the compressed size, the upper
  // 14 the decoded size less one. In 00 C4 00 32 that is 0x32 = 50 compressed and 49 + 1 = 50
  // decoded.
  const Case cases[] = {
      {"stored short of size 0", {0x80, 0x00}, 0, oodle::EntropyDecoded{0, 2}},
      {"stored long of 5 bytes", concat({{0x00, 0x00, 0x05}, five}), 5, oodle::EntropyDecoded{5, 8}},
      {"stored long with a top bit set fails", concat({{0x04, 0x00, 0x00}, five}), 5, std::nullopt},
      {"stored short past the block end fails", {0x80, 0x03, 1, 2}, 5, std::nullopt},
      {"stored size above the maximum fails", concat({{0x80, 0x05}, five}), 4, std::nullopt},
      {"type 6 fails", {0xE0, 0x00, 0x00, 0, 0}, 100, std::nullopt},
      {"type 7 fails", {0x70, 0x00, 0x04, 0x00, 0x01, 0}, 100, std::nullopt},
      {"one byte fails", {0x80}, 0, std::nullopt},
      // A coded long header declaring 50 of 50 bytes: compressed must be below decoded.
      {"coded long with compressed = decoded fails", concat({{0x10, 0x00, 0xC4, 0x00, 0x32}, Bytes(50, 0)}), 100,
       std::nullopt},
  };
  for (const Case& test : cases) {
    spokewright_test::write_seed("oodle_entropy", std::string("header-") + test.name, test.block);
    Harness h(test.block, 16);
    auto result = h.decode(kDestinations[0], test.maximum);
    // A failed result holds no value to compare, so the case ends here.
    if (!test.result) {
      EXPECT_FALSE(result) << test.name;
      continue;
    }
    ASSERT_TRUE(result) << test.name;
    EXPECT_EQ(*result, *test.result) << test.name;
  }
}

TEST(EntropyBlock, PeekReadsTheDeclaredSize) {
  struct Case {
    const char* name;
    Bytes block;
    std::size_t capacity;
    std::optional<std::size_t> size;
  };
  // A coded short header keeps the compressed size in its low 10 bits and, in the 10 above, how
  // much larger the decoded size is, less one. 90 04 05 gives 5 compressed and 5 + 1 + 1 = 7
  // decoded.
  const Case cases[] = {
      {"coded short: tANS, 5 compressed, 7 decoded", concat({{0x90, 0x04, 0x05}, Bytes(5, 0)}), 7, 7},
      {"coded long: tANS, 50 compressed, 101 decoded", concat({{0x10, 0x01, 0x90, 0x00, 0x32}, Bytes(50, 0)}), 101,
       101},
      {"decoded size above the capacity", concat({{0x90, 0x04, 0x05}, Bytes(5, 0)}), 6, std::nullopt},
      {"payload past the end", concat({{0x90, 0x04, 0x05}, Bytes(4, 0)}), 7, std::nullopt},
      {"stored short", {0x80, 0x02, 9, 9}, 2, 2},
      {"stored long with a top bit set", {0x08, 0x00, 0x00}, 100, std::nullopt},
      {"type 6", {0xE0, 0x04, 0x05, 0, 0, 0, 0, 0}, 100, std::nullopt},
      {"type 7 long", {0x70, 0x00, 0x04, 0x00, 0x01, 0}, 100, std::nullopt},
  };
  for (const Case& test : cases) {
    // With 0 decoded bytes the output has 13 bytes in all, yet the 101-byte case must succeed: the
    // peek is bound by the capacity passed in, not by the output.
    Harness h(test.block, 0);
    auto c = h.context();
    // The end passed is the block's, not the input's. In the case with 4 of 5 payload bytes, the
    // padding would otherwise supply the fifth.
    auto size = oodle::peek_entropy_block_size(c, kLead, h.block_end(), test.capacity);
    if (!test.size) {
      EXPECT_FALSE(size) << test.name;
      continue;
    }
    ASSERT_TRUE(size) << test.name;
    EXPECT_EQ(*size, *test.size) << test.name;
  }
}

TEST(EntropyBlock, DecodedSizeAboveTheMaximumWritesNothing) {
  const Bytes data = text_corpus(500, 11);
  auto block = encode_block(data, {.kind = Kind::Huffman3});
  ASSERT_TRUE(block);
  for (const Destination& destination : kDestinations) {
    Harness h(*block, data.size());
    // A copy of the whole region, taken before the decode, so a stray write anywhere in it shows,
    // not just at the destination.
    const Bytes before = h.region(destination.region);
    EXPECT_FALSE(h.decode(destination, data.size() - 1)) << destination.name;
    EXPECT_EQ(h.region(destination.region), before) << destination.name;
  }
}

TEST(EntropyBlock, StoredIntoEveryDestination) {
  // The short form's 12-bit size ends at 4095, so 5000 bytes need the three-byte header.
  const Bytes data = text_corpus(5000, 3);  // the long form
  for (const Destination& destination : kDestinations) {
    auto decoded = decode_block(stored_block(data), data.size(), destination);
    ASSERT_TRUE(decoded) << destination.name;
    EXPECT_EQ(*decoded, data);
  }
}

TEST(EntropyBlock, DestinationPastItsRegionFails) {
  const Bytes data = text_corpus(300, 4);
  auto block = encode_block(data, {.kind = Kind::Tans});
  ASSERT_TRUE(block);
  Harness h(*block, data.size());
  auto c = h.context();
  // 300 bytes starting 299 before the region's end would pass it by one; the next call starts one
  // byte earlier and fits exactly.
  EXPECT_FALSE(oodle::decode_entropy_bytes(c, oodle::Region::ScratchB, oodle::kScratchSize - 299, kLead, h.block_end(),
                                           data.size(), 0));
  EXPECT_TRUE(oodle::decode_entropy_bytes(c, oodle::Region::ScratchB, oodle::kScratchSize - 300, kLead, h.block_end(),
                                          data.size(), 0));
}

TEST(EntropyBlock, PayloadNotUsedToTheEndFails) {
  // A one-symbol Huffman block is its header alone; a byte more is left unused by the type's decoder.
  auto payload = huffman_payload(zeros_corpus(100), false, HuffmanHeader::Sparse, 0);
  ASSERT_TRUE(payload);
  Bytes longer = *payload;
  longer.push_back(0);
  EXPECT_TRUE(decode_block(*coded_block(2, *payload, 100), 100));
  // The header declares the longer payload, so the block's bounds are consistent and only the
  // unused byte can make it fail.
  EXPECT_FALSE(decode_block(*coded_block(2, longer, 100), 100));
}

// A chain of recursive blocks, each holding the next and a short run of zeros. Each level is a header
// of a few bytes, so without a cap such a chain could nest until the stack runs out.
Bytes nested_chain(unsigned levels, std::size_t& decoded) {
  const Bytes zeros(200, 0);
  const Bytes run = *encode_block(zeros, {.kind = Kind::Rle});
  Bytes block = run;
  decoded = zeros.size();
  for (unsigned i = 0; i < levels; ++i) {
    // The leading 2 is the number of blocks that follow: the chain so far and one more run.
    Bytes payload{2};
    append(payload, block);
    append(payload, run);
    // The header states the total of everything inside, so the sum grows before the block is
    // built. A chain of N levels decodes to 200 × (N + 1) zeros.
    decoded += zeros.size();
    block = *coded_block(5, payload, decoded);
  }
  return block;
}

TEST(EntropyBlock, NestingIsCapped) {
  // The cap and the cap plus one pin the limit from both sides; 200 levels go far beyond it.
  for (unsigned levels : {1u, oodle::kMaxEntropyNesting, oodle::kMaxEntropyNesting + 1, 200u}) {
    std::size_t decoded = 0;
    const Bytes block = nested_chain(levels, decoded);
    const bool within = levels <= oodle::kMaxEntropyNesting;
    auto result = decode_block(block, decoded);
    EXPECT_EQ(result.has_value(), within) << levels << " levels";
    if (result) {
      EXPECT_EQ(*result, Bytes(decoded, 0));
    }
  }
  // The deepest chain still accepted becomes the seed; the size is needed only as the out
  // parameter.
  std::size_t decoded = 0;
  spokewright_test::write_seed("oodle_entropy", "nested-chain", nested_chain(oodle::kMaxEntropyNesting, decoded));
}

}  // namespace
}  // namespace oodle_test

/*
 * Checks stream decoding from its smallest reads up to whole streams. The first tests feed raw
 * bytes to the block header, quantum header and match distance readers, and compare both the value
 * and how far the input cursor moved. The later ones run streams, mostly put together with
 * StreamBuilder, through decode_oodle_stream and oodle_decompress. In the tables nullopt stands
 * for a read or decode that must fail. The table from stream_cases() serves both the decode test
 * and the fuzz seeds, so a case added there reaches both, unless its output is too large for a
 * seed.
 */
#include "stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oodle/oodle.hpp"
#include "oodle_test/stream_builder.hpp"
#include "spokewright_test/seed_corpus.hpp"

namespace oodle {
namespace {

using oodle_test::Bytes;
using oodle_test::concat;
using oodle_test::counting;
using oodle_test::kBitknit;
using oodle_test::kKraken;
using oodle_test::kLeviathan;
using oodle_test::kLzna;
using oodle_test::kMermaid;
using oodle_test::repeat;
using oodle_test::StreamBuilder;
using Kind = QuantumHeader::Kind;

// Fuzz input layout of fuzz_oodle_decompress: 4 bytes little-endian output length, then the stream.
Bytes fuzz_input(std::size_t output_size, const Bytes& stream) {
  // An output size of 0x9000 becomes the bytes 00 90 00 00. Four bytes are kept, so a size of 2^32
  // or more would lose its upper part.
  Bytes out(4 + stream.size());
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(output_size >> (8 * i));
  std::copy(stream.begin(), stream.end(), out.begin() + 4);
  return out;
}

TEST(BlockHeader, Fields) {
  struct Case {
    Bytes bytes;
    std::optional<BlockHeader> expected;
  };
  // The three flags are bit 7 and bit 6 of the first byte, then bit 7 of the second. The remaining
  // seven bits of the second byte are the decoder type. So 0xCC, 0x8B is 0x0C with both upper bits
  // set, followed by 0x80 + 0x0B, which gives Bitknit with all three flags true.
  const Case cases[] = {
      {{0x0C, 0x06}, BlockHeader{DecoderType::Kraken, false, false, false}},
      {{0x8C, 0x05}, BlockHeader{DecoderType::Lzna, true, false, false}},
      {{0x4C, 0x0A}, BlockHeader{DecoderType::Mermaid, false, true, false}},
      {{0xCC, 0x8B}, BlockHeader{DecoderType::Bitknit, true, true, true}},
      {{0x0C, 0x8C}, BlockHeader{DecoderType::Leviathan, false, false, true}},
      {{0x0D, 0x06}, std::nullopt},  // bits 0-5 must be 0x0C
      {{0x00, 0x06}, std::nullopt},
      {{0x3C, 0x06}, std::nullopt},
      {{0x0C, 0x07}, std::nullopt},  // not a decoder type
      {{0x0C, 0x00}, std::nullopt},
      {{0x0C, 0xFF}, std::nullopt},
      {{0x0C}, std::nullopt},  // input ends inside the header
  };
  for (const Case& c : cases) {
    InputCursor input(c.bytes);
    auto header = read_block_header(input);
    ASSERT_EQ(header.has_value(), c.expected.has_value()) << testing::PrintToString(c.bytes);
    if (header) {
      EXPECT_EQ(*header, *c.expected);
      EXPECT_EQ(input.position(), 2u);
    }
  }
}

TEST(QuantumHeader, SixteenAndTwentyFourBitForms) {
  struct Case {
    std::uint8_t type;
    Bytes bytes;
    std::optional<QuantumHeader> expected;
    std::size_t consumed;
  };
  auto compressed = [](std::size_t size) { return QuantumHeader{Kind::Compressed, size, 0, 0}; };
  // LZNA and BitKnit headers are 16 bits, high byte first, with a 14-bit size field; the other
  // types here use 24 bits and an 18-bit field. The field stores the size less one, so 0x8005 is 6
  // bytes. A field of all ones is not a size: the bits above it then choose the kind, as in 0x3FFF
  // for a whole match and 0x7FFF for a fill. The largest compressed size is therefore 0x3FFF, or
  // 0x3FFFF in the wide form.
  const Case cases[] = {
      {kLzna, {0x3F, 0xFF, 0x80, 0x00}, QuantumHeader{Kind::WholeMatch, 0, 1, 0}, 4},
      {kBitknit, {0x7F, 0xFF, 0xAB}, QuantumHeader{Kind::Memset, 0, 0, 0xAB}, 3},
      {kLzna, {0xBF, 0xFF}, QuantumHeader{Kind::Uncompressed, 0, 0, 0}, 2},
      {kLzna, {0xFF, 0xFF}, std::nullopt, 0},
      {kLzna, {0x00, 0x00}, compressed(1), 2},
      {kLzna, {0xFF, 0xFE}, compressed(0x3FFF), 2},  // bits 14 and 15 are not looked at
      {kBitknit, {0x40, 0x00}, compressed(1), 2},
      {kBitknit, {0x80, 0x05}, compressed(6), 2},
      {kLzna, {0x7F, 0xFF}, std::nullopt, 0},  // fill byte missing
      {kLzna, {0x3F}, std::nullopt, 0},
      {kKraken, {0x07, 0xFF, 0xFF, 0x11}, QuantumHeader{Kind::Memset, 0, 0, 0x11}, 4},
      // A byte follows each failing form, so that a misreading as a fill would show.
      {kKraken, {0x03, 0xFF, 0xFF, 0x00}, std::nullopt, 0},
      {kMermaid, {0x0B, 0xFF, 0xFF, 0x00}, std::nullopt, 0},
      {kLeviathan, {0x0F, 0xFF, 0xFF, 0x00}, std::nullopt, 0},
      {kKraken, {0xFF, 0xFF, 0xFF, 0x00}, std::nullopt, 0},
      {kKraken, {0xC0, 0x00, 0x00}, compressed(1), 3},  // the top 6 bits are not looked at
      {kLeviathan, {0x03, 0xFF, 0xFE}, compressed(0x3FFFF), 3},
      {kKraken, {0x00, 0x00}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    InputCursor input(c.bytes);
    auto header = read_quantum_header(input, static_cast<DecoderType>(c.type));
    ASSERT_EQ(header.has_value(), c.expected.has_value()) << testing::PrintToString(c.bytes);
    if (header) {
      EXPECT_EQ(*header, *c.expected) << testing::PrintToString(c.bytes);
      // The consumed count includes what follows the header proper: one fill byte for a memset, or
      // the distance code for a whole match. It is not checked for failing cases, whose 0 is just
      // a filler.
      EXPECT_EQ(input.position(), c.consumed);
    }
  }
}

TEST(WholeMatchDistance, Codes) {
  struct Case {
    Bytes bytes;
    std::optional<std::uint64_t> distance;
  };
  // The first two bytes are read high byte first. With the top bit set, the low 15 bits plus 1 are
  // the distance, so 0xFFFF gives 0x8000. With it clear, the distance is those 15 bits + 0x8001 +
  // (x << 15), where x comes from the extension bytes. A byte below 0x80 continues the extension
  // and one of 0x80 or more closes it. Each further byte also adds one at its own place, so 0x00,
  // 0x80 means x = 128 and not 0, which gives the (1u << 22) case.
  const Case cases[] = {
      {{0x80, 0x00}, 1},
      {{0xFF, 0xFF}, 0x8000},
      {{0x00, 0x00, 0x80}, 0x8001},
      {{0x7F, 0xFF, 0x80}, 0x10000},
      {{0x00, 0x00, 0x00, 0x80}, (1u << 22) + 0x8001},
      {{0x00, 0x01, 0x81}, (1u << 15) + 1 + 0x8001},
      {{0x00, 0x00}, std::nullopt},              // extension missing
      {{0x00, 0x00, 0x00, 0x7F}, std::nullopt},  // extension never closes
      {{0x80}, std::nullopt},
  };
  for (const Case& c : cases) {
    InputCursor input(c.bytes);
    auto distance = read_whole_match_distance(input);
    ASSERT_EQ(distance.has_value(), c.distance.has_value()) << testing::PrintToString(c.bytes);
    if (distance) {
      EXPECT_EQ(*distance, *c.distance);
      EXPECT_EQ(input.position(), c.bytes.size());
    }
  }
  // The builder's encoding reads back, at each length of the extension.
  for (std::uint64_t distance : {1ull, 0x8000ull, 0x8001ull, 0x8001ull + (0x7Full << 15), 0x8001ull + (0x80ull << 15),
                                 0x123456789ull, 0xFFFFFFFFFFFFull}) {
    // The chosen distances sit at the edges of the code: 0x8000 is the last without an extension,
    // x = 0x7F the last that fits in one extension byte, and x = 0x80 the first to need two.
    const Bytes bytes = oodle_test::whole_match_distance_bytes(distance);
    InputCursor input(bytes);
    EXPECT_EQ(read_whole_match_distance(input), distance);
    EXPECT_EQ(input.position(), bytes.size());
  }
}

// An extension whose wrapping sum gives distance 0: x << 15 == -0x10000 (mod 2^64) with d = 0x7FFF.
Bytes zero_distance_bytes() {
  // The two bytes give d = 0x7FFF, and d + 0x8001 is 0x10000. With x = 2^49 - 2, x << 15 is 2^64 -
  // 0x10000, so the 64-bit sum wraps to exactly 0.
  Bytes out{0x7F, 0xFF};
  std::uint64_t x = (1ull << 49) - 2;
  while (x >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(x & 0x7F));
    // The 1 taken off is the one the reader adds for a further byte. The loop runs while x is at
    // least 0x80, so x >> 7 is at least 1 and this cannot wrap. What is left at the end is below
    // 0x80 and fits the closing byte.
    x = (x >> 7) - 1;
  }
  out.push_back(static_cast<std::uint8_t>(x + 0x80));
  return out;
}

struct StreamCase {
  std::string name;
  Bytes stream;
  std::size_t output_size;
  std::optional<Bytes> expected;  // nullopt: the decode fails
};

std::vector<StreamCase> stream_cases() {
  // This is exactly one LZNA quantum, so after storing it the position is 0x4000, the base for the
  // match distances tried below.
  const Bytes data = counting(0x4000, 3);
  // At 0x50000 bytes this passes the block boundary at 0x40000, so a stored stream of it needs a
  // second block header.
  const Bytes big = counting(0x50000, 1);
  // With use_checksums set an LZNA block is still 16 fill quanta, the next block header at 0x40000.
  StreamBuilder checksums;
  checksums.block(kLzna, {.checksums = true});
  // Sixteen quanta of 0x4000 bytes make 0x40000, which is where the next block header is due.
  for (int i = 0; i < 16; ++i) checksums.fill(4);
  checksums.block(kKraken, {.uncompressed = true, .checksums = true}).raw(counting(5));
  // A quantum is cut to the output that is left: three LZNA fills into 0x9000 bytes write 0x4000,
  // 0x4000 and 0x1000. A Kraken fill covers up to 0x40000, so an output of 0x50000 needs a second
  // block header. A whole match copies one quantum from its distance back and may reach position 0
  // but not before it. At 0x4000 a distance of 0x4000 works and 0x4001 fails.
  std::vector<StreamCase> cases = {
      {"stored Kraken block", StreamBuilder().block(kKraken, {.uncompressed = true}).raw(counting(100)).bytes(), 100,
       counting(100)},
      {"extra input after the output is full is ignored",
       StreamBuilder().block(kKraken, {.uncompressed = true}).raw(counting(10)).raw({1, 2, 3}).bytes(), 10,
       counting(10)},
      {"stored block shorter than the output",
       StreamBuilder().block(kKraken, {.uncompressed = true}).raw(counting(9)).bytes(), 10, std::nullopt},
      {"empty input", {}, 10, std::nullopt},
      {"Kraken fill", StreamBuilder().block(kKraken).fill(0x5A).bytes(), 0x1000, repeat(0x1000, 0x5A)},
      {"second block header at 0x40000, one short quantum",
       StreamBuilder().block(kKraken).fill(1).block(kLeviathan).fill(2).bytes(), 0x50000,
       concat({repeat(0x40000, 1), repeat(0x10000, 2)})},
      {"missing second block header", StreamBuilder().block(kKraken).fill(1).bytes(), 0x40001, std::nullopt},
      {"stored blocks across a block boundary", oodle_test::stored_stream(big), big.size(), big},
      {"LZNA stored block: 16 quanta without headers",
       StreamBuilder().block(kLzna, {.uncompressed = true}).raw(counting(0x40000)).bytes(), 0x40000, counting(0x40000)},
      {"BitKnit stored block", oodle_test::stored_stream(counting(0x40010), kBitknit), 0x40010, counting(0x40010)},
      {"LZNA fill quanta of 0x4000 bytes", StreamBuilder().block(kLzna).fill(1).fill(2).fill(3).bytes(), 0x9000,
       concat({repeat(0x4000, 1), repeat(0x4000, 2), repeat(0x1000, 3)})},
      {"LZNA stored quantum", StreamBuilder().block(kLzna).stored(data).bytes(), 0x4000, data},
      {"stored quantum with too few bytes", StreamBuilder().block(kLzna).stored(counting(0x3FFF)).bytes(), 0x4000,
       std::nullopt},
      {"whole match with distance equal to the position copies from 0",
       StreamBuilder().block(kLzna).stored(data).whole_match(0x4000).bytes(), 0x8000, concat({data, data})},
      {"whole match one byte beyond the output produced",
       StreamBuilder().block(kLzna).stored(data).whole_match(0x4001).bytes(), 0x8000, std::nullopt},
      {"whole match of the first quantum", StreamBuilder().block(kLzna).whole_match(1).bytes(), 0x10, std::nullopt},
      {"overlapping whole match repeats the bytes just written",
       StreamBuilder().block(kLzna).stored(data).whole_match(3).bytes(), 0x8000,
       [&] {
         // The expected bytes are built one at a time because the source runs into bytes this
         // match has just written. The last three bytes of data repeat through the whole quantum,
         // which a copy of the source as one block would not produce.
         Bytes out = data;
         for (std::size_t i = 0; i < 0x4000; ++i) out.push_back(out[out.size() - 3]);
         return out;
       }()},
      {"whole match of distance 0 fails",
       StreamBuilder().block(kLzna).stored(data).raw({0x3F, 0xFF}).raw(zero_distance_bytes()).bytes(), 0x8000,
       std::nullopt},
      {"LZNA without restart: fill, stored and whole match need no model",
       StreamBuilder().block(kLzna).fill(9).stored(data).whole_match(0x8000).bytes(), 0xC000,
       concat({repeat(0x4000, 9), data, repeat(0x4000, 9)})},
      {"LZNA compressed quantum without restart", StreamBuilder().block(kLzna).compressed({0x00}).bytes(), 0x4000,
       std::nullopt},
      {"compressed quantum of a codec not built", StreamBuilder().block(kKraken).compressed({0x00, 0x01}).bytes(), 16,
       std::nullopt},
      {"compressed quantum with a restart, codec not built",
       StreamBuilder().block(kBitknit, {.restart = true}).compressed({0x00}).bytes(), 16, std::nullopt},
      {"compressed quantum with fewer bytes than its size", StreamBuilder().block(kKraken).be(9, 3).raw({1, 2}).bytes(),
       16, std::nullopt},
      {"use_checksums changes nothing read", checksums.bytes(), 0x40005, concat({repeat(0x40000, 4), counting(5)})},
      {"invalid block header", Bytes{0x0D, 0x06, 0x07, 0xFF, 0xFF, 0x00}, 16, std::nullopt},
      {"unknown decoder type", Bytes{0x0C, 0x07, 0x07, 0xFF, 0xFF, 0x00}, 16, std::nullopt},
      {"16-bit quantum header 0xFFFF", Bytes{0x0C, 0x05, 0xFF, 0xFF}, 16, std::nullopt},
      {"24-bit quantum header 0x3FFFF", Bytes{0x0C, 0x06, 0x03, 0xFF, 0xFF, 0x00}, 16, std::nullopt},
  };
  return cases;
}

TEST(DecodeOodleStream, Cases) {
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    // The filler 0xEE makes bytes the decoder left unwritten show up in the comparison below.
    Bytes output(c.output_size, 0xEE);
    // A new state for each case keeps one stream's codec state from affecting the next.
    OodleDecoderState state;
    InputCursor input(c.stream);
    auto produced = decode_oodle_stream(state, input, output);
    ASSERT_EQ(produced.has_value(), c.expected.has_value());
    if (produced) {
      EXPECT_EQ(*produced, c.output_size);
      EXPECT_EQ(output, *c.expected);
    }
    // The public call reports failure as 0. No case has an output size of 0, so the two outcomes
    // cannot be confused. It writes into the buffer used above, so the returned size is what this
    // line checks, not the bytes.
    EXPECT_EQ(oodle_decompress(c.stream, output), c.expected ? c.output_size : 0);
  }
}

TEST(DecodeOodleStream, LeavesWhatWasWrittenOnFailure) {
  // The fill writes the first 0x4000 bytes, then 0xFFFF is refused as a quantum header with half
  // of the output still to come. The call returns 0, yet the first half keeps its 7s and the rest
  // is untouched.
  const Bytes stream = StreamBuilder().block(kLzna).fill(7).raw({0xFF, 0xFF}).bytes();
  Bytes output(0x8000, 0xEE);
  EXPECT_EQ(oodle_decompress(stream, output), 0u);
  EXPECT_EQ(output, concat({repeat(0x4000, 7), repeat(0x4000, 0xEE)}));
}

TEST(OodleDecompress, EmptyOutputReadsNothing) {
  // The stream itself is valid, so the 0 comes from the empty output. An empty stream gives the
  // same result, as nothing is needed from it.
  const Bytes stream = StreamBuilder().block(kKraken).fill(1).bytes();
  EXPECT_EQ(oodle_decompress(stream, {}), 0u);
  EXPECT_EQ(oodle_decompress({}, {}), 0u);
}

TEST(OodleDecompress, WritesFuzzSeeds) {
  int n = 0;
  for (const StreamCase& c : stream_cases()) {
    // The skip comes before n is increased, so the seed numbers have no gaps. They follow the
    // order of the table, and a case inserted in the middle renames the seeds after it.
    if (c.output_size > 0x10000) continue;  // keep the seeds small
    spokewright_test::write_seed("oodle_decompress", "stream-" + std::to_string(n++),
                                 fuzz_input(c.output_size, c.stream));
  }
  // This seed and the next are not in stream_cases(), so no test here states what they decode to.
  // They give the fuzzer compressed quanta to start from: one LZNA block with its restart flag
  // set, and one Kraken quantum wrapping a chunk of 0x20 bytes.
  spokewright_test::write_seed(
      "oodle_decompress", "lzna-restart",
      fuzz_input(0x4000, StreamBuilder().block(kLzna, {.restart = true}).compressed({0, 0, 0}).bytes()));
  spokewright_test::write_seed(
      "oodle_decompress", "kraken-chunk",
      fuzz_input(0x20,
                 StreamBuilder().block(kKraken).compressed(StreamBuilder().chunk(0, counting(0x20)).bytes()).bytes()));
}

}  // namespace
}  // namespace oodle

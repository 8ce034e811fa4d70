// decode(encode(x)) == x through oodle_decompress for Kraken streams made by the test encoder over
// seeded corpora, across literal modes, offset scalings and entropy types of each stream; and every
// byte of small valid streams flipped, which must never crash.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kraken_encoder.hpp"
#include "roundtrip_support.hpp"

namespace {

using namespace oodle_test::encoder;

struct Case {
  std::string name;
  KrakenOptions options;
};

std::vector<Case> cases() {
  const auto& [stored, huffman3, huffman6, tans, rle_child, rle, recursive, multi] = block_kinds();
  auto all = [](const BlockSpec& s) { return KrakenStreams{s, s, s, s, s}; };
  ParserOptions near{.min_distance = 1};
  return {
      {"raw-huffman3", {.mode = 1}},
      {"delta-huffman3", {.mode = 0}},
      {"raw-stored", {.mode = 1, .streams = all(stored)}},
      {"raw-huffman6", {.mode = 1, .streams = all(huffman6)}},
      {"delta-tans", {.mode = 0, .streams = all(tans)}},
      {"raw-rle", {.mode = 1, .streams = all(rle)}},
      {"raw-recursive", {.mode = 1, .streams = all(recursive)}},
      {"delta-multi-array", {.mode = 0, .streams = all(multi)}},
      {"raw-scaling1-near", {.mode = 1, .scaling = 1, .parser = near}},
      {"raw-scaling4", {.mode = 1, .scaling = 4, .streams = all(huffman6), .parser = {.distance_multiple = 4}}},
      {"delta-scaling3-tans", {.mode = 0, .scaling = 3, .streams = all(tans)}},
      {"raw-scaling128", {.mode = 1, .scaling = 128, .streams = {huffman3, huffman3, tans, huffman3, rle}}},
      {"raw-entropy-chunks", {.mode = 1, .form = ChunkForm::Entropy}},
  };
}

TEST(KrakenRoundTrip, CorporaAcrossModesScalingsAndStreamTypes) {
  const std::vector<Corpus> corpora = {
      {"text", text_corpus(300000, 11)},   {"texture", texture_corpus(0x40000 + 4321, 12)},
      {"mixed", mixed_corpus(150000, 13)}, {"random", random_corpus(70000, 14)},
      {"zeros", zeros_corpus(0x20001)},    {"few-symbols", few_symbols_corpus(20000, 15)},
      {"tiny", text_corpus(21, 16)},
  };
  for (const Case& c : cases()) {
    KrakenStats total;
    for (const Corpus& corpus : corpora) {
      SCOPED_TRACE(c.name + " / " + corpus.name);
      KrakenStats stats;
      const Bytes stream = encode_kraken(corpus.bytes, c.options, &stats);
      ASSERT_EQ(decompress(stream, corpus.bytes.size()), corpus.bytes);
      total.lz_chunks += stats.lz_chunks;
      total.coded_streams += stats.coded_streams;
      total.long_literal_runs += stats.long_literal_runs;
      total.long_matches += stats.long_matches;
      total.long_lengths += stats.long_lengths;
      for (unsigned i = 0; i < 3; ++i) total.recent_offsets[i] += stats.recent_offsets[i];
      total.short_distances += stats.short_distances;
      if (corpus.bytes.size() <= 0x8000) {
        spokewright_test::write_seed("oodle_kraken", "roundtrip-" + c.name + "-" + corpus.name,
                                     fuzz_input(corpus.bytes.size(), stream));
      }
    }
    SCOPED_TRACE(c.name);
    if (c.options.form == ChunkForm::Entropy) continue;
    // Every case really ran the LZ path with its stream types, long lengths and recent slots.
    EXPECT_GT(total.lz_chunks, 0u);
    EXPECT_GT(total.long_literal_runs, 0u);
    EXPECT_GT(total.long_matches, 0u);
    EXPECT_GT(total.long_lengths, 0u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_GT(total.recent_offsets[i], 0u) << "slot " << i;
    if (c.options.streams.literals.kind != Kind::Stored) {
      EXPECT_GT(total.coded_streams, 0u);
    }
    if (c.options.parser.min_distance < 8) {
      EXPECT_GT(total.short_distances, 0u);
    }
  }
}

// Past 8 MiB of output the distances need the far codes (0xF0 and above). Random bytes, so that the
// only matches are the far repeats of the start.
TEST(KrakenRoundTrip, FarDistancesPastEightMebibytes) {
  const std::size_t head = 0x10000;
  const Bytes data = far_repeat_corpus(0x800000, head, 21);
  KrakenStats stats;
  const KrakenOptions options{.mode = 1, .streams = {.literals = {.kind = Kind::Stored}}, .parser = {.chain_depth = 2}};
  const Bytes stream = encode_kraken(data, options, &stats);
  EXPECT_GT(stats.far_distance_codes, 0u);
  EXPECT_LT(stream.size(), data.size() - head / 2);
  ASSERT_EQ(decompress(stream, data.size()), data);
}

// Every byte of a few small valid streams, flipped in turn.
TEST(KrakenMutation, EveryByteFlipped) {
  const std::vector<std::pair<std::string, KrakenOptions>> streams = {
      {"raw", {.mode = 1}},
      {"delta-scaled", {.mode = 0, .scaling = 2, .streams = {.extra = {.kind = Kind::Huffman3}}}},
      {"tans", {.mode = 1, .streams = {.literals = {.kind = Kind::Tans}, .commands = {.kind = Kind::Rle}}}},
  };
  const Bytes data = mixed_corpus(3000, 31);
  for (const auto& [name, options] : streams) {
    const Bytes stream = encode_kraken(data, options);
    ASSERT_EQ(decompress(stream, data.size()), data) << name;
    spokewright_test::write_seed("oodle_kraken", "mutation-base-" + name, fuzz_input(data.size(), stream));
    expect_flips_stay_inside(name, stream, data.size());
  }
}

}  // namespace

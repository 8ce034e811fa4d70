// decode(encode(x)) == x through oodle_decompress for Leviathan streams made by the test encoder over
// seeded corpora, across the six literal modes, both command stream forms, offset scalings and entropy
// types of each stream; and every byte of small valid streams flipped, which must never crash.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "leviathan_encoder.hpp"
#include "roundtrip_support.hpp"

namespace {

using namespace oodle_test::encoder;

// One row of the round-trip table. The name labels failures and also goes into the seed name, so
// two rows with the same name would produce the same seed names.
struct Case {
  std::string name;
  LeviathanOptions options;
};

std::vector<Case> cases() {
  // The eight names bind by position, so the order in which block_kinds() returns its specs
  // decides which entropy type each row below exercises.
  const auto& [stored, huffman3, huffman6, tans, rle_child, rle, recursive, multi] = block_kinds();
  const BlockSpec sources3{.kind = Kind::MultiArray, .sources = 3};
  const BlockSpec packed2{.kind = Kind::MultiArray, .sources = 2, .packed = true, .segment_length = 300};
  // Fills the first five members by position; any later ones keep their defaults, which is why
  // with_arrays sets the array specs by name.
  auto all = [](const BlockSpec& s) { return LeviathanStreams{s, s, s, s, s}; };
  auto with_arrays = [](LeviathanStreams s, const BlockSpec& literal_arrays, const BlockSpec& command_arrays) {
    s.literal_arrays = literal_arrays;
    s.command_arrays = command_arrays;
    return s;
  };
  // Lets the parser choose distances below 8, which the short_distances check in the round-trip
  // test relies on.
  const ParserOptions near{.min_distance = 1};
  const CommandForm split = CommandForm::Split;
  return {
      {"mode1-huffman3", {.mode = 1}},
      {"mode0-huffman3", {.mode = 0}},
      {"mode2-huffman3", {.mode = 2}},
      {"mode3-tans", {.mode = 3, .streams = all(tans)}},
      {"mode4-huffman6", {.mode = 4, .streams = all(huffman6)}},
      {"mode5-sources", {.mode = 5, .streams = with_arrays({}, sources3, sources3)}},
      {"mode1-stored", {.mode = 1, .streams = all(stored)}},
      {"mode1-split", {.mode = 1, .commands = split}},
      {"mode3-split-packed", {.mode = 3, .commands = split, .streams = with_arrays(all(huffman3), packed2, packed2)}},
      {"mode4-split-near-scaling1", {.mode = 4, .scaling = 1, .commands = split, .parser = near}},
      {"mode1-scaling4", {.mode = 1, .scaling = 4, .streams = all(huffman6), .parser = {.distance_multiple = 4}}},
      {"mode5-scaling3-tans", {.mode = 5, .scaling = 3, .streams = all(tans)}},
      {"mode2-scaling128-rle", {.mode = 2, .scaling = 128, .streams = {huffman3, rle, tans, huffman3, rle}}},
      {"mode0-recursive-split", {.mode = 0, .commands = split, .streams = all(recursive)}},
      {"entropy-chunks", {.mode = 1, .form = ChunkForm::Entropy}},
  };
}

// Each case encodes every corpus, decodes it and sums the encoder's statistics. The sums are then
// checked against the case's options, because a round trip alone would also pass if the encoder
// had never used the feature the case is named for.
TEST(LeviathanRoundTrip, CorporaAcrossModesStreamFormsAndStreamTypes) {
  // Two sizes run just past a multiple of 0x20000, leaving a short tail: 4321 bytes for texture
  // and a single byte for zeros.
  const std::vector<Corpus> corpora = {
      {"text", text_corpus(200000, 11)},   {"texture", texture_corpus(0x40000 + 4321, 12)},
      {"mixed", mixed_corpus(150000, 13)}, {"random", random_corpus(70000, 14)},
      {"zeros", zeros_corpus(0x20001)},    {"few-symbols", few_symbols_corpus(20000, 15)},
      {"tiny", text_corpus(21, 16)},
  };
  // Summed over all cases, unlike total, which starts afresh for each one: no single case has to
  // use all seven recent offsets.
  LeviathanStats overall;
  for (const Case& c : cases()) {
    LeviathanStats total;
    for (const Corpus& corpus : corpora) {
      SCOPED_TRACE(c.name + " / " + corpus.name);
      LeviathanStats stats;
      const Bytes stream = encode_leviathan(corpus.bytes, c.options, &stats);
      // A mismatch ends the whole test here, so later cases don't run; the trace names the failing
      // pair.
      ASSERT_EQ(decompress(stream, corpus.bytes.size()), corpus.bytes);
      total.lz_chunks += stats.lz_chunks;
      total.coded_streams += stats.coded_streams;
      total.long_literal_runs += stats.long_literal_runs;
      total.long_matches += stats.long_matches;
      total.long_lengths += stats.long_lengths;
      total.short_distances += stats.short_distances;
      total.split_command_chunks += stats.split_command_chunks;
      total.multi_array_sources += stats.multi_array_sources;
      total.zone_adjusted += stats.zone_adjusted;
      for (unsigned i = 0; i < 7; ++i) overall.recent_offsets[i] += stats.recent_offsets[i];
      // Keeps the fuzz seeds small: the 20000-byte and 21-byte corpora pass the 32768 limit, while
      // the next larger one, at 70000, does not.
      if (corpus.bytes.size() <= 0x8000) {
        spokewright_test::write_seed("oodle_leviathan", "roundtrip-" + c.name + "-" + corpus.name,
                                     fuzz_input(corpus.bytes.size(), stream));
      }
    }
    SCOPED_TRACE(c.name);
    // The entropy case has to pass only the round trip; the LZ counters below are not required of
    // it.
    if (c.options.form == ChunkForm::Entropy) continue;
    // Every case really ran the LZ path with its stream types, forms and long lengths.
    EXPECT_GT(total.lz_chunks, 0u);
    EXPECT_GT(total.long_literal_runs, 0u);
    EXPECT_GT(total.long_matches, 0u);
    EXPECT_GT(total.long_lengths, 0u);
    if (c.options.streams.literals.kind != Kind::Stored) {
      EXPECT_GT(total.coded_streams, 0u);
    }
    if (c.options.parser.min_distance < 8) {
      EXPECT_GT(total.short_distances, 0u);
    }
    if (c.options.commands == CommandForm::Split) {
      EXPECT_GT(total.split_command_chunks, 0u);
    }
    // Modes 0 and 1 have a single literal stream, while modes 2 to 5 have 2, 4, 16 and 16, so only
    // those have a set of literal streams to put into a multi-array block.
    if (c.options.streams.literal_arrays.sources > 0 && c.options.mode >= 2) {
      EXPECT_GT(total.multi_array_sources, 0u);
    }
    // These modes limit literal runs around chunk end - 16. In a 100-byte chunk that is position
    // 84: from position 70, a mode 2 run may hold 13 literals but not 14, and a long run in modes
    // 3 and 5 may hold 14 but not 15.
    if (c.options.mode == 2 || c.options.mode == 3 || c.options.mode == 5) {
      EXPECT_GT(total.zone_adjusted, 0u);
    }
  }
  for (unsigned i = 0; i < 7; ++i) EXPECT_GT(overall.recent_offsets[i], 0u) << "slot " << i;
}

// Past 8 MiB of output the distances need the far codes (0xF0 and above). Random bytes, so that the
// only matches are the far repeats of the start.
TEST(LeviathanRoundTrip, FarDistancesPastEightMebibytes) {
  const std::size_t head = 0x10000;
  const Bytes data = far_repeat_corpus(0x800000, head, 21);
  LeviathanStats stats;
  // Stored literals cannot shrink, so any saving in the stream size has to come from matches.
  const LeviathanOptions options{
      .mode = 1, .streams = {.literals = {.kind = Kind::Stored}}, .parser = {.chain_depth = 2}};
  const Bytes stream = encode_leviathan(data, options, &stats);
  EXPECT_GT(stats.far_distance_codes, 0u);
  // The stream must be more than 0x8000 bytes smaller than the data, which takes real use of the
  // far repeats and not just one stray far code.
  EXPECT_LT(stream.size(), data.size() - head / 2);
  ASSERT_EQ(decompress(stream, data.size()), data);
}

// Every byte of a few small valid streams, flipped in turn.
TEST(LeviathanMutation, EveryByteFlipped) {
  const BlockSpec sources2{.kind = Kind::MultiArray, .sources = 2};
  LeviathanStreams arrays;
  arrays.literal_arrays = sources2;
  arrays.command_arrays = sources2;
  const std::vector<std::pair<std::string, LeviathanOptions>> streams = {
      {"mode1", {.mode = 1}},
      {"mode0-scaled", {.mode = 0, .scaling = 2, .streams = {.extra = {.kind = Kind::Huffman3}}}},
      {"mode2-tans", {.mode = 2, .streams = {.literals = {.kind = Kind::Tans}, .lengths = {.kind = Kind::Rle}}}},
      {"mode3-split", {.mode = 3, .commands = CommandForm::Split}},
      {"mode4-near", {.mode = 4, .scaling = 1, .parser = {.min_distance = 1}}},
      {"mode5-sources-split", {.mode = 5, .commands = CommandForm::Split, .streams = arrays}},
  };
  // Text with a stretch of noise: long literal runs and matches in one small chunk.
  Bytes data = text_corpus(3000, 31);
  // Overwrites bytes 1000 to 1299 in place, so the data stays 3000 bytes long with text on both
  // sides of the noise.
  const Bytes noise = random_corpus(300, 32);
  std::copy(noise.begin(), noise.end(), data.begin() + 1000);
  for (const auto& [name, options] : streams) {
    LeviathanStats stats;
    const Bytes stream = encode_leviathan(data, options, &stats);
    // Guarantees that the flips below land in a stream with an LZ chunk, not in one the encoder
    // stored some other way.
    ASSERT_EQ(stats.lz_chunks, 1u) << name;
    // The unflipped stream has to decode first; otherwise the flips would start from an invalid
    // base and prove little.
    ASSERT_EQ(decompress(stream, data.size()), data) << name;
    spokewright_test::write_seed("oodle_leviathan", "mutation-base-" + name, fuzz_input(data.size(), stream));
    expect_flips_stay_inside(name, stream, data.size());
  }
}

}  // namespace

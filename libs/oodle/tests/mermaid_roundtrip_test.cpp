// decode(encode(x)) == x through oodle_decompress for Mermaid streams made by the test encoder over
// seeded corpora, across literal modes, near-offset forms, far-offset counts, chunk forms and entropy
// types of each stream; far offsets past 12 MiB; and every byte of small valid streams flipped, which
// must never crash.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mermaid_encoder.hpp"
#include "roundtrip_support.hpp"

namespace {

using namespace oodle_test::encoder;

struct Case {
  std::string name;
  MermaidOptions options;
};

std::vector<Case> cases() {
  const auto& [stored, huffman3, huffman6, tans, rle_child, rle, recursive, multi] = block_kinds();
  auto all = [](const BlockSpec& s) { return MermaidStreams{s, s, s, s}; };
  return {
      {"raw-huffman3", {.mode = 1}},
      {"delta-huffman3", {.mode = 0}},
      {"raw-stored", {.mode = 1, .streams = all(stored)}},
      {"raw-huffman6-near-blocks", {.mode = 1, .streams = all(huffman6), .near_form = NearForm::Blocks}},
      {"delta-tans-far-count-escape", {.mode = 0, .streams = all(tans), .far_count_escape = true}},
      {"raw-rle-near-blocks", {.mode = 1, .streams = all(rle), .near_form = NearForm::Blocks}},
      {"raw-recursive", {.mode = 1, .streams = all(recursive)}},
      {"delta-multi-array", {.mode = 0, .streams = all(multi)}},
      {"raw-short-distances", {.mode = 1, .parser = {.min_distance = 1}}},
      {"raw-long-matches-only", {.mode = 1, .parser = {.min_match = 16, .min_recent_match = 8, .chain_depth = 32}}},
      {"raw-entropy-chunks", {.mode = 1, .form = MermaidChunkForm::Entropy}},
  };
}

TEST(MermaidRoundTrip, CorporaAcrossModesFormsAndStreamTypes) {
  const std::vector<Corpus> corpora = {
      {"text", text_corpus(300000, 11)},
      {"texture", texture_corpus(0x40000 + 4321, 12)},
      {"mixed", mixed_corpus(200000, 13, true)},
      {"random", random_corpus(70000, 14)},
      {"zeros", zeros_corpus(0x20001)},
      {"few-symbols", few_symbols_corpus(20000, 15)},
      {"one-part", text_corpus(0x10000, 17)},
      {"one-byte-second-part", text_corpus(0x10001, 18)},
      {"tiny", text_corpus(21, 16)},
  };
  for (const Case& c : cases()) {
    MermaidStats total;
    for (const Corpus& corpus : corpora) {
      SCOPED_TRACE(c.name + " / " + corpus.name);
      MermaidStats stats;
      const Bytes stream = encode_mermaid(corpus.bytes, c.options, &stats);
      ASSERT_EQ(decompress(stream, corpus.bytes.size()), corpus.bytes);
      if (corpus.name == "one-part") {
        EXPECT_EQ(stats.two_part_chunks, 0u);
      }
      if (corpus.name == "one-byte-second-part" && c.options.form != MermaidChunkForm::Entropy) {
        EXPECT_EQ(stats.two_part_chunks, 1u);
      }
      total.lz_chunks += stats.lz_chunks;
      total.two_part_chunks += stats.two_part_chunks;
      total.coded_streams += stats.coded_streams;
      total.short_near += stats.short_near;
      total.reused += stats.reused;
      total.literal_only += stats.literal_only;
      total.literal_runs += stats.literal_runs;
      total.long_near += stats.long_near;
      total.long_far += stats.long_far;
      total.short_far += stats.short_far;
      total.long_length_values += stats.long_length_values;
      total.near_blocks += stats.near_blocks;
      total.far_count_escapes += stats.far_count_escapes;
      total.short_distances += stats.short_distances;
      if (corpus.bytes.size() <= 0x8000) {
        spokewright_test::write_seed("oodle_mermaid", "roundtrip-" + c.name + "-" + corpus.name,
                                     fuzz_input(corpus.bytes.size(), stream));
      }
    }
    SCOPED_TRACE(c.name);
    if (c.options.form == MermaidChunkForm::Entropy) continue;
    // Every case really ran the LZ path with each command form, both parts and the long lengths.
    EXPECT_GT(total.lz_chunks, 0u);
    EXPECT_GT(total.two_part_chunks, 0u);
    EXPECT_GT(total.short_near, 0u);
    EXPECT_GT(total.reused, 0u);
    EXPECT_GT(total.literal_only, 0u);
    EXPECT_GT(total.literal_runs, 0u);
    EXPECT_GT(total.long_near, 0u);
    EXPECT_GT(total.long_far, 0u);
    EXPECT_GT(total.short_far, 0u);
    EXPECT_GT(total.long_length_values, 0u);
    if (c.options.streams.literals.kind != Kind::Stored) {
      EXPECT_GT(total.coded_streams, 0u);
    }
    if (c.options.near_form == NearForm::Blocks) {
      EXPECT_GT(total.near_blocks, 0u);
    }
    if (c.options.far_count_escape) {
      EXPECT_GT(total.far_count_escapes, 0u);
    }
    if (c.options.parser.min_distance < 8) {
      EXPECT_GT(total.short_distances, 0u);
    }
  }
}

// From 0xBFFFFF output bytes before a part on, far values of 0xC00000 and more take a fourth byte.
// Random bytes, so that the only matches are the far repeats of the start.
TEST(MermaidRoundTrip, FarOffsetsPastTwelveMebibytes) {
  const std::size_t head = 0x10000;
  const Bytes data = far_repeat_corpus(0xC00000, head, 21);
  MermaidStats stats;
  const MermaidOptions options{
      .mode = 1, .streams = {.literals = {.kind = Kind::Stored}}, .parser = {.chain_depth = 2}};
  const Bytes stream = encode_mermaid(data, options, &stats);
  EXPECT_GT(stats.four_byte_far, 0u);
  EXPECT_LT(stream.size(), data.size() - head / 2);
  ASSERT_EQ(decompress(stream, data.size()), data);
}

// Every byte of a few small valid streams, flipped in turn: a decode may fail or produce something, but
// must stay inside its buffers (the sanitizer build checks that) and report only its size or 0. The
// last case is one chunk of two parts whose second part has far offsets; only the bytes of its headers
// and of its table's end (near and far offsets, lengths) are flipped, its literals are many and plain.
TEST(MermaidMutation, EveryByteFlipped) {
  const Bytes small = mixed_corpus(3000, 31, true);
  Bytes two_parts = text_corpus(0x10000, 32);
  {
    const Bytes noise = random_corpus(0x400, 33);
    for (std::size_t k = 0; two_parts.size() < 0x10300; ++k) {
      const std::size_t from = (k * 4099) % 0xF000, length = 16 + (k * 7) % 60;
      two_parts.insert(two_parts.end(), two_parts.begin() + static_cast<std::ptrdiff_t>(from),
                       two_parts.begin() + static_cast<std::ptrdiff_t>(from + length));
      two_parts.insert(two_parts.end(), noise.begin() + static_cast<std::ptrdiff_t>(k % 0x300),
                       noise.begin() + static_cast<std::ptrdiff_t>(k % 0x300 + 5));
    }
    two_parts.resize(0x10300);
  }
  struct Stream {
    std::string name;
    const Bytes* data;
    MermaidOptions options;
    std::size_t head = 0, tail = 0;  // bytes to flip at the start and the end; both 0: all
  };
  const std::vector<Stream> streams = {
      {"raw", &small, {.mode = 1}},
      {"delta-near-blocks", &small, {.mode = 0, .near_form = NearForm::Blocks}},
      {"tans-rle", &small, {.mode = 1, .streams = {.literals = {.kind = Kind::Tans}, .commands = {.kind = Kind::Rle}}}},
      {"two-parts", &two_parts, {.mode = 0, .far_count_escape = true}, 64, 1200},
  };
  for (const Stream& s : streams) {
    MermaidStats stats;
    const Bytes stream = encode_mermaid(*s.data, s.options, &stats);
    ASSERT_EQ(decompress(stream, s.data->size()), *s.data) << s.name;
    spokewright_test::write_seed("oodle_mermaid", "mutation-base-" + s.name, fuzz_input(s.data->size(), stream));
    if (s.tail != 0) {
      ASSERT_EQ(stats.two_part_chunks, 1u);
      ASSERT_GT(stats.long_far + stats.short_far, 0u);
    }
    expect_flips_stay_inside(s.name, stream, s.data->size(), s.head, s.tail);
  }
}

}  // namespace

// LZNA: round trips through the public entry with streams of the test encoder, the decoder's edge
// cases on hand-made quanta, and mutated streams.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "encoder/lzna_encoder.hpp"
#include "lzna.hpp"
#include "lzna_bitknit_data.hpp"
#include "lzna_bitknit_test_support.hpp"
#include "stream.hpp"

namespace oodle {
namespace {

using oodle_test::Bytes;
using oodle_test::concat;
using oodle_test::repeat;
using oodle_test::StreamOptions;

struct RoundTrip {
  const char* name;
  Bytes data;
  StreamOptions options;
  bool compresses = true;  // expect most quanta to be coded
};

std::vector<RoundTrip> round_trips() {
  const Bytes text = oodle_test::text_like(0x50000);
  return {
      {"text_greedy", text, {}},
      {"text_random_parse_restart", text, {.restarts = {0x40000}, .random_seed = 11}},
      {"records_random_parse", oodle_test::records(0x14000), {.random_seed = 3}},
      {"small_alphabet_random_parse", oodle_test::random_bytes(0x8000, 4, 4), {.random_seed = 9}},
      {"zeros", repeat(0x4100, 0), {}},
      {"one_small_quantum_random_parse", oodle_test::text_like(0x700, 9), {.random_seed = 13}},
      {"two_quanta_random_parse", oodle_test::records(0x4400, 10), {.random_seed = 14}},
      {"nine_bytes", oodle_test::text_like(9), {}, false},
      {"short_last_quantum", oodle_test::text_like(0x4006), {}},
      {"incompressible", oodle_test::random_bytes(0x6000), {}, false},
      // The restart of the second block waits for its first coded quantum, past a fill and a store.
      {"fill_and_store_before_restart",
       concat({oodle_test::text_like(0x40000, 5), repeat(0x4000, 0x41), oodle_test::text_like(0xC000, 6)}),
       {.restarts = {0x40000}, .random_seed = 4, .stored_quanta = {17}, .fill_quanta = {16}}},
      // The same block boundaries at a fuzz seed's cost: the first block repeats a short text.
      {"short_block_carried_over",
       concat({oodle_test::periodic(oodle_test::text_like(0x300, 7), 0x40000), oodle_test::text_like(0x3000, 8)}),
       {.random_seed = 12}},
      // A quantum that ends on a far match starts the next with a stale latest distance.
      {"far_match_at_quantum_end",
       concat({oodle_test::text_like(0x800, 3), repeat(0xF000, 0), oodle_test::text_like(0x800, 3),
               oodle_test::text_like(0x1000, 4)}),
       {}},
      {"short_fill_and_store_before_restart",
       concat({oodle_test::periodic(oodle_test::text_like(0x300, 5), 0x40000), repeat(0x4000, 0x41),
               oodle_test::text_like(0x6000, 6)}),
       {.restarts = {0x40000}, .random_seed = 4, .stored_quanta = {17}, .fill_quanta = {16}}},
  };
}

void expect_same_model(const LznaState& d, const oodle_test::LznaEncoder::Model& e) {
  auto same = [](const auto& a, const auto& b) { return std::equal(std::begin(a), std::end(a), std::begin(b)); };
  for (unsigned s = 0; s < 4; ++s) {
    for (unsigned i = 0; i < 16; ++i) {
      EXPECT_TRUE(same(d.literals[s].upper[i].c, e.upper[s][i]));
      EXPECT_TRUE(same(d.literals[s].lower[i].c, e.lower[s][i]));
      EXPECT_TRUE(same(d.literals[s].mismatch[i].c, e.mismatch[s][i]));
    }
    for (unsigned i = 0; i < 4; ++i) EXPECT_TRUE(same(d.recent_short_length[s][i].c, e.recent_short[s][i]));
  }
  for (unsigned i = 0; i < 96; ++i) {
    EXPECT_TRUE(same(d.match_kind[i].c, e.kind[i]));
    EXPECT_EQ(d.literal_flag[i].p, e.literal_flag[i]);
  }
  for (unsigned i = 0; i < 12; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(d.short_match_flag[i][j].p, e.short_flag[i][j]);
  for (unsigned f = 0; f < 2; ++f) {
    EXPECT_TRUE(same(d.near[f].nibble.c, e.near[f].nibble));
    for (unsigned i = 0; i < 16; ++i) {
      EXPECT_EQ(d.near[f].second[i].p, e.near[f].second[i]);
      EXPECT_EQ(d.near[f].third[0][i].p, e.near[f].third[0][i]);
      EXPECT_EQ(d.near[f].third[1][i].p, e.near[f].third[1][i]);
    }
    EXPECT_EQ(d.low_bits[f].bit.p, e.low_bits[f].bit);
    EXPECT_TRUE(same(d.low_bits[f].nibble[0].c, e.low_bits[f].nibble[0]));
    EXPECT_TRUE(same(d.low_bits[f].nibble[1].c, e.low_bits[f].nibble[1]));
    for (unsigned i = 0; i < 4; ++i) EXPECT_TRUE(same(d.lengths[f].first[i].c, e.lengths[f].first[i]));
    EXPECT_TRUE(same(d.lengths[f].second.c, e.lengths[f].second));
    EXPECT_TRUE(same(d.lengths[f].third.c, e.lengths[f].third));
  }
  EXPECT_TRUE(same(d.far.low.c, e.far.low));
  EXPECT_TRUE(same(d.far.high.c, e.far.high));
  for (unsigned i = 0; i < 31; ++i) {
    EXPECT_EQ(d.far.second[i].p, e.far.second[i]);
    EXPECT_EQ(d.far.third[0][i].p, e.far.third[0][i]);
    EXPECT_EQ(d.far.third[1][i].p, e.far.third[1][i]);
  }
  EXPECT_TRUE(same(d.medium_length.c, e.medium));
  EXPECT_TRUE(same(d.rep, e.rep));
}

TEST(LznaRoundTrip, ThroughTheBlockStream) {
  for (const RoundTrip& c : round_trips()) {
    SCOPED_TRACE(c.name);
    oodle_test::LznaEncoder::Model final_model;
    const Bytes stream = oodle_test::lzna_stream(c.data, c.options, &final_model);
    const oodle_test::StreamShape shape = oodle_test::stream_shape(stream, c.data.size());
    const std::size_t quanta = (c.data.size() + 0x3FFF) / 0x4000;
    if (c.compresses) {
      EXPECT_GE(shape.compressed * 2, quanta);
    }
    EXPECT_EQ(oodle_test::decompress(stream, c.data.size()), c.data);

    // The decoder's models end where the encoder's did: both adapted alike over every quantum.
    OodleDecoderState state;
    InputCursor input(stream);
    Bytes out(c.data.size());
    ASSERT_TRUE(decode_oodle_stream(state, input, out));
    if (shape.compressed > 0) {
      ASSERT_TRUE(state.lzna_state);
      expect_same_model(static_cast<LznaModel&>(*state.lzna_state).state, final_model);
    }
    if (c.data.size() <= 0x50000) oodle_test::write_stream_seed("oodle_lzna", c.name, stream, c.data.size());
  }
}

TEST(LznaRoundTrip, ModelSurvivesBlocksUntilARestart) {
  const Bytes data = oodle_test::text_like(0x48000, 8);
  const Bytes carried = oodle_test::lzna_stream(data, {.random_seed = 2});
  const Bytes restarted = oodle_test::lzna_stream(data, {.restarts = {0x40000}, .random_seed = 2});
  EXPECT_EQ(oodle_test::decompress(carried, data.size()), data);
  EXPECT_EQ(oodle_test::decompress(restarted, data.size()), data);
  // The second block's restart bit is what tells the two apart: swapped, neither decodes as coded.
  const std::size_t second = oodle_test::stream_shape(carried, data.size()).block_offsets.at(1);
  Bytes forced = carried;
  forced[second] |= 0x80;
  EXPECT_NE(oodle_test::decompress(forced, data.size()), data);
  const std::size_t second_r = oodle_test::stream_shape(restarted, data.size()).block_offsets.at(1);
  Bytes dropped = restarted;
  dropped[second_r] &= 0x7F;
  EXPECT_NE(oodle_test::decompress(dropped, data.size()), data);
}

// A copy more than 1 MiB back takes the far distance's high nibble.
TEST(LznaRoundTrip, FarDistanceBeyondOneMebibyte) {
  const Bytes head = oodle_test::text_like(0x4000, 21);
  const Bytes data = concat({head, oodle_test::random_bytes(0x200000, 22), head});
  StreamOptions options{.depth = 1u << 16};
  for (std::size_t q = 1; q <= 0x200000 / 0x4000; ++q) options.stored_quanta.push_back(q);
  const Bytes stream = oodle_test::lzna_stream(data, options);
  EXPECT_EQ(oodle_test::stream_shape(stream, data.size()).compressed, 2u);
  EXPECT_LT(stream.size(), data.size() - 0x4000);
  EXPECT_EQ(oodle_test::decompress(stream, data.size()), data);
}

TEST(LznaRoundTrip, MutatedStreamsFailCleanly) {
  const Bytes data = concat({oodle_test::text_like(0x4000, 3), oodle_test::random_bytes(0x400, 4, 8)});
  const Bytes stream = oodle_test::lzna_stream(data, {.random_seed = 6});
  ASSERT_EQ(oodle_test::decompress(stream, data.size()), data);
  oodle_test::expect_mutations_handled(stream, data.size(), 7);
}

// Hand-made quanta for the decoder's edges, decoded on their own.
struct Quantum {
  std::size_t start, end;
  Bytes compressed;
};

Result<std::size_t> decode_alone(const Quantum& q, Bytes& out, LznaState& state) {
  out.assign(q.end, 0xEE);
  return decode_lzna(q.compressed, out, q.start, q.end, state);
}

TEST(LznaQuantum, FirstByteFromAOneBitTouchesNoModel) {
  // A = 1: its bit is 1, so byte 0 is 0; A then refills from the next 4 bytes and the states swap.
  // B = 0x89ABCDEF7 (4 header bytes, low nibble 7).
  const Quantum q{0, 9, {0x01, 0x47, 0x89, 0xAB, 0xCD, 0xEF, 0x78, 0x56, 0x34, 0x12}};
  LznaState state = new_lzna_state();
  Bytes out;
  EXPECT_EQ(decode_alone(q, out, state), 10u);
  EXPECT_EQ(out, (Bytes{0x00, 0xF7, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}));
  const LznaState fresh = new_lzna_state();
  EXPECT_EQ(state.literals[0].upper[0].c, fresh.literals[0].upper[0].c);
  EXPECT_EQ(state.literal_flag[40].p, fresh.literal_flag[40].p);
  // One byte less where A refills fails.
  Quantum cut = q;
  cut.compressed.pop_back();
  EXPECT_FALSE(decode_alone(cut, out, state));
}

TEST(LznaQuantum, LengthsAndHeaders) {
  struct Case {
    std::string name;
    std::size_t start, end;
    Bytes compressed;
    std::size_t consumed;  // 0: the quantum fails
    Bytes tail;            // the output's last 8 bytes on success
  };
  const std::vector<Case> cases = {
      // Nothing to decode in the loop: the 8 bytes come from A = 0xAB3 and B = 0xF.
      {"eight_bytes_after_the_start", 8, 16, {0x13, 0xAB, 0x0F}, 3, {0xB3, 0x0A, 0, 0, 0x0F, 0, 0, 0}},
      {"eight_bytes_at_the_start", 0, 8, {0x13, 0xAB, 0x0F}, 0, {}},
      {"seven_bytes_after_the_start", 8, 15, {0x13, 0xAB, 0x0F}, 0, {}},
      {"end_below_eight", 0, 7, {0x00, 0x00}, 0, {}},
      {"missing_second_header", 8, 16, {0x13, 0xAB}, 0, {}},
      {"header_bytes_missing", 8, 16, {0x13, 0xAB, 0x20, 0x01}, 0, {}},
      {"header_count_above_eight", 8, 16, {0x13, 0xAB, 0x90, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, {}},
      {"eight_header_bytes", 8, 16, {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 0x0F}, 10, {0x80, 0x70, 0x60, 0x50, 0x0F, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LznaState state = new_lzna_state();
    Bytes out;
    const Result<std::size_t> consumed = decode_alone({c.start, c.end, c.compressed}, out, state);
    if (c.consumed == 0) {
      EXPECT_FALSE(consumed);
      continue;
    }
    ASSERT_TRUE(consumed);
    EXPECT_EQ(*consumed, c.consumed);
    EXPECT_EQ(Bytes(out.end() - 8, out.end()), c.tail);
  }
}

TEST(LznaQuantum, RecentDistanceRepairAtEachStart) {
  struct Case {
    std::array<std::uint32_t, 4> before, after;
  };
  const Case cases[] = {
      {{0xC000, 5, 1, 1}, {5, 0xC000, 1, 1}},
      {{0xC000, 0xC001, 7, 2}, {7, 0xC000, 0xC001, 2}},
      {{0xC000, 0xD000, 0xE000, 0xF000}, {4, 0xC000, 0xD000, 0xE000}},
      {{0xBFFF, 0xD000, 3, 2}, {0xBFFF, 0xD000, 3, 2}},
  };
  for (const Case& c : cases) {
    LznaState state = new_lzna_state();
    state.rep = c.before;
    Bytes out;
    ASSERT_TRUE(decode_alone({8, 16, {0x00, 0x00}}, out, state));
    EXPECT_EQ(state.rep, c.after);
  }
}

// One coded quantum of the test encoder, decoded on its own with a fresh model.
struct CodedQuantum {
  Bytes data;
  Bytes payload;
};

CodedQuantum code_alone(Bytes data, std::size_t start, std::size_t end, std::uint64_t seed) {
  auto model = oodle_test::LznaEncoder::fresh();
  oodle_test::MatchFinder finder(data);
  std::mt19937_64 rng(seed);
  auto payload = oodle_test::LznaEncoder::quantum(model, data, start, end, finder, seed ? &rng : nullptr, 16);
  return {std::move(data), payload.value()};
}

TEST(LznaQuantum, CutShortOrPaddedInput) {
  const CodedQuantum q = code_alone(oodle_test::text_like(0x3000, 4), 0, 0x3000, 5);
  Bytes out(0x3000);
  {
    LznaState state = new_lzna_state();
    ASSERT_EQ(decode_lzna(q.payload, out, 0, 0x3000, state), q.payload.size());
    EXPECT_EQ(out, q.data);
  }
  // Extra bytes are not read: the block stream's consumed-count check refuses them.
  {
    LznaState state = new_lzna_state();
    EXPECT_EQ(decode_lzna(concat({q.payload, Bytes(9, 0x5A)}), out, 0, 0x3000, state), q.payload.size());
  }
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                          q.payload.size() / 2, q.payload.size() - 2}) {
    SCOPED_TRACE(cut);
    LznaState state = new_lzna_state();
    const Bytes shorter(q.payload.begin(), q.payload.end() - static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(decode_lzna(shorter, out, 0, 0x3000, state));
  }
}

TEST(LznaQuantum, MatchThatEndsShortOfTheStatesFails) {
  // Coded for an end two bytes further on, the last run stops 6 bytes before the real end, not 8.
  const CodedQuantum q = code_alone(repeat(0x202, 7), 0, 0x202, 0);
  Bytes whole(0x202);
  {
    LznaState state = new_lzna_state();
    ASSERT_EQ(decode_lzna(q.payload, whole, 0, 0x202, state), q.payload.size());
    EXPECT_EQ(whole, q.data);
  }
  Bytes out(0x200);
  LznaState state = new_lzna_state();
  EXPECT_FALSE(decode_lzna(q.payload, out, 0, 0x200, state));
}

// Steps of models still at their initial values (each model below is used once).
oodle_test::CodedStep nibble(unsigned s) { return {0x800 * s, 0x800, 15, false}; }
oodle_test::CodedStep eight(unsigned s) { return {0x1000 * s, 0x1000, 15, false}; }
oodle_test::CodedStep bit(unsigned b) { return {b ? 0x2000u : 0u, 0x2000, 14, false}; }
oodle_test::CodedStep flag(unsigned b) { return {b ? 0x1000u : 0u, 0x1000, 13, false}; }

// The examples of match kinds, lengths and literals, decoded from hand-made steps in a quantum at
// output position 16 whose first 16 bytes are 0, 1, ..., 15. The LZ state starts at 5, so the first
// token's flag and kind models are those of context 40, the second's those of its own context.
TEST(LznaQuantum, TokenExamples) {
  using oodle_test::raw_step;
  struct Case {
    std::string name;
    std::array<std::uint32_t, 4> rep;
    std::vector<oodle_test::CodedStep> steps;
    Bytes produced;  // the bytes decoded before the 8 of the final states
    std::array<std::uint32_t, 4> rep_after;
  };
  const std::vector<Case> cases = {
      {"kind_12_then_13", {3, 5, 7, 9}, {flag(1), nibble(12), flag(1), nibble(13)}, {13, 14, 13, 14}, {5, 3, 7, 9}},
      {"kind_0_repeats_the_match_byte", {2, 5, 7, 9}, {flag(1), nibble(0)}, {14}, {2, 5, 7, 9}},
      // Kind 5: a recent match of length value + 11; value 12 from r = 12 and q = 0 (a raw step of 0 bits).
      {"length_value_r12_q0",
       {4, 5, 7, 9},
       {flag(1), nibble(5), nibble(12), nibble(0), raw_step(0, 0)},
       {12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14},
       {4, 5, 7, 9}},
      // q = 1 adds 4 * 1; kind 7 takes rep[1], which moves to the front.
      {"length_value_r12_q1",
       {4, 1, 7, 9},
       {flag(1), nibble(7), nibble(12), nibble(1), raw_step(0, 0)},
       oodle_test::repeat(27, 15),
       {1, 4, 7, 9}},
      // r = 13, q = 3 with raw bit 1: extra 4, value 29, length 40.
      {"length_value_r13_q3",
       {1, 5, 7, 9},
       {flag(1), nibble(5), nibble(13), nibble(3), raw_step(1, 1)},
       oodle_test::repeat(40, 15),
       {1, 5, 7, 9}},
      // Kind 6: a short recent length 3 + 2 from rep[1].
      {"recent_short_length", {4, 2, 7, 9}, {flag(1), nibble(6), eight(2)}, {14, 15, 14, 15, 14}, {2, 4, 7, 9}},
      // Kind 1 with flag 1: length 4, near distance with high part 0, low bit 1 and nibble 3: 8.
      {"near_distance",
       {4, 5, 7, 9},
       {flag(1), nibble(1), bit(1), nibble(0), bit(1), nibble(3)},
       {8, 9, 10, 11},
       {8, 4, 5, 7}},
      // Near nibble 2: second-level bit 1, third-level bit 0: v = 6, h = 5, distance 5 * 32 + 1 > 16.
      {"near_distance_beyond_the_output",
       {4, 5, 7, 9},
       {flag(1), nibble(1), bit(0), nibble(2), bit(1), bit(0), bit(0), nibble(0)},
       {},
       {}},
      // Kind 2: medium length 5 + 1, far distance with high part 0 and low bits 0: 1.
      {"medium_length_far_distance",
       {4, 5, 7, 9},
       {flag(1), nibble(2), eight(1), nibble(0), bit(0), nibble(0)},
       oodle_test::repeat(6, 15),
       {1, 4, 5, 7}},
      // Match byte 15 (rep[0] = 1): upper nibble 0 agrees, so the lower model finishes the literal.
      {"literal_upper_nibble_agrees", {1, 5, 7, 9}, {flag(0), nibble(0), nibble(7)}, {0x07}, {1, 5, 7, 9}},
      {"literal_upper_nibble_differs", {1, 5, 7, 9}, {flag(0), nibble(3), nibble(7)}, {0x37}, {1, 5, 7, 9}},
  };
  constexpr std::size_t kStart = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool fails = c.produced.empty();
    const std::size_t end = kStart + (fails ? 4 : c.produced.size()) + 8;
    std::uint64_t states[2];
    states[c.steps.size() % 2] = 0x1A3A2A1A0;
    states[(c.steps.size() + 1) % 2] = 0x1B3B2B1B0;
    const auto words = oodle_test::ReverseCoder<63, 32>::encode(c.steps, states);
    Bytes compressed = oodle_test::LznaEncoder::header(states[0], states[1]);
    for (std::uint64_t w : words) oodle_test::put_le(compressed, w, 4);

    LznaState state = new_lzna_state();
    state.rep = c.rep;
    Bytes out = oodle_test::counting(end);
    const Result<std::size_t> consumed = decode_lzna(compressed, out, kStart, end, state);
    if (fails) {
      EXPECT_FALSE(consumed);
      continue;
    }
    ASSERT_EQ(consumed, compressed.size());
    const Bytes expected =
        concat({oodle_test::counting(kStart), c.produced, {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3}});
    EXPECT_EQ(out, expected);
    EXPECT_EQ(state.rep, c.rep_after);
  }
}

TEST(LznaQuantum, LiteralModelChoice) {
  // Match byte 15: a literal 0x07 moves lower model [15]; 0x37 moves mismatch model [3].
  for (const unsigned upper : {0u, 3u}) {
    std::vector<oodle_test::CodedStep> steps{flag(0), nibble(upper), nibble(7)};
    std::uint64_t states[2] = {1ull << 32, 1ull << 32};
    const auto words = oodle_test::ReverseCoder<63, 32>::encode(steps, states);
    Bytes compressed = oodle_test::LznaEncoder::header(states[0], states[1]);
    for (std::uint64_t w : words) oodle_test::put_le(compressed, w, 4);
    LznaState state = new_lzna_state();
    Bytes out = oodle_test::counting(25);
    ASSERT_TRUE(decode_lzna(compressed, out, 16, 25, state));
    const LznaState fresh = new_lzna_state();
    const LznaLiteralSet& set = state.literals[0];
    EXPECT_NE(set.upper[0].c, fresh.literals[0].upper[0].c);
    EXPECT_EQ(set.lower[15].c != fresh.literals[0].lower[15].c, upper == 0);
    EXPECT_EQ(set.mismatch[3].c != fresh.literals[0].mismatch[3].c, upper == 3);
  }
}

TEST(LznaCodecTable, Registered) {
  // A restart builds the model, a quantum of nothing but states decodes.
  const Bytes stream = oodle_test::StreamBuilder()
                           .block(oodle_test::kLzna, {.restart = true})
                           .stored(oodle_test::counting(0x4000))
                           .compressed({0x13, 0xAB, 0x0F})
                           .bytes();
  EXPECT_EQ(oodle_test::decompress(stream, 0x4008),
            concat({oodle_test::counting(0x4000), Bytes{0xB3, 0x0A, 0, 0, 0x0F, 0, 0, 0}}));
  // Without a restart there is no model.
  const Bytes no_model = oodle_test::StreamBuilder()
                             .block(oodle_test::kLzna)
                             .stored(oodle_test::counting(0x4000))
                             .compressed({0x13, 0xAB, 0x0F})
                             .bytes();
  EXPECT_FALSE(oodle_test::decompress(no_model, 0x4008));
}

}  // namespace
}  // namespace oodle

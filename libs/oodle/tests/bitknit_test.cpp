// BitKnit: round trips through the public entry with streams of the test encoder, the decoder's edge
// cases on hand-made quanta, and mutated streams.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "bitknit.hpp"
#include "encoder/bitknit_encoder.hpp"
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
  bool compresses = true;  // expect at least half of the quanta to be coded
};

std::vector<RoundTrip> round_trips() {
  const Bytes text = oodle_test::text_like(0x50000);
  return {
      {"text_greedy", text, {}},
      {"text_random_parse_restart", text, {.restarts = {0x40000}, .random_seed = 11}},
      {"records_random_parse", oodle_test::records(0x14000), {.random_seed = 3}},
      {"small_alphabet_random_parse", oodle_test::random_bytes(0x8000, 4, 4), {.random_seed = 9}},
      // Long runs: the longest lengths (raw-bit extended, up to 8223).
      {"zeros", repeat(0x4100, 0), {}},
      {"one_small_quantum_random_parse", oodle_test::text_like(0x700, 9), {.random_seed = 13}},
      {"two_quanta_random_parse", oodle_test::records(0x4400, 10), {.random_seed = 14}},
      {"five_bytes", oodle_test::text_like(5), {}, false},
      {"short_last_quantum", oodle_test::text_like(0x4003), {}},
      {"incompressible", oodle_test::random_bytes(0x6000), {}, false},
      // The restart of the second block waits for its first coded quantum, past a fill and a store.
      {"fill_and_store_before_restart",
       concat({oodle_test::text_like(0x40000, 5), repeat(0x4000, 0x41), oodle_test::text_like(0xC000, 6)}),
       {.restarts = {0x40000}, .random_seed = 4, .stored_quanta = {17}, .fill_quanta = {16}}},
      // The same block boundaries at a fuzz seed's cost: the first block repeats a short text.
      {"short_block_carried_over",
       concat({oodle_test::periodic(oodle_test::text_like(0x300, 7), 0x40000), oodle_test::text_like(0x3000, 8)}),
       {.random_seed = 12}},
      {"short_fill_and_store_before_restart",
       concat({oodle_test::periodic(oodle_test::text_like(0x300, 5), 0x40000), repeat(0x4000, 0x41),
               oodle_test::text_like(0x6000, 6)}),
       {.restarts = {0x40000}, .random_seed = 4, .stored_quanta = {17}, .fill_quanta = {16}}},
  };
}

template <unsigned N, unsigned K, unsigned M>
void expect_same_model(const BitknitFrequencyModel<N, K>& d, const oodle_test::BitknitEncoder::Frequencies<M>& e) {
  static_assert(N == M);
  for (unsigned i = 0; i <= N; ++i) ASSERT_EQ(d.a[i], e.bound[i]) << i;
  for (unsigned i = 0; i < N; ++i) ASSERT_EQ(d.freq[i], e.freq[i]) << i;
  EXPECT_EQ(d.counter, e.left);
}

// The lookup names, for every entry e, the first symbol whose upper bound passes e << K; the bounds
// rise from 0 to 0x8000.
template <unsigned N, unsigned K>
void expect_consistent(const BitknitFrequencyModel<N, K>& m) {
  EXPECT_EQ(m.a[0], 0);
  EXPECT_EQ(m.a[N], 0x8000);
  for (unsigned i = 0; i < N; ++i) ASSERT_LT(m.a[i], m.a[i + 1]) << i;
  unsigned s = 0;
  for (unsigned e = 0; e < m.lookup.size(); ++e) {
    while (m.a[s + 1] <= (e << K)) ++s;
    ASSERT_EQ(m.lookup[e], s) << e;
  }
}

void expect_same_state(const BitknitState& d, const oodle_test::BitknitEncoder::Model& e) {
  for (unsigned i = 0; i < 4; ++i) {
    expect_same_model(d.literals[i], e.literal[i]);
    expect_same_model(d.distance_low[i], e.low[i]);
    expect_consistent(d.literals[i]);
    expect_consistent(d.distance_low[i]);
  }
  expect_same_model(d.distance_bits, e.bits);
  expect_consistent(d.distance_bits);
  EXPECT_EQ(d.last_distance, e.last);
  for (unsigned place = 0; place < 8; ++place) {
    EXPECT_EQ((d.recent_order >> (3 * place)) & 7, e.order[place]);
    EXPECT_EQ(d.recent[place], e.slot[place]);
  }
}

TEST(BitknitRoundTrip, ThroughTheBlockStream) {
  for (const RoundTrip& c : round_trips()) {
    SCOPED_TRACE(c.name);
    oodle_test::BitknitEncoder::Model final_model;
    const Bytes stream = oodle_test::bitknit_stream(c.data, c.options, &final_model);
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
      ASSERT_TRUE(state.bitknit_state);
      expect_same_state(static_cast<BitknitModel&>(*state.bitknit_state).state, final_model);
    }
    if (c.data.size() <= 0x50000) oodle_test::write_stream_seed("oodle_bitknit", c.name, stream, c.data.size());
  }
}

TEST(BitknitRoundTrip, ModelSurvivesBlocksUntilARestart) {
  const Bytes data = oodle_test::text_like(0x48000, 8);
  const Bytes carried = oodle_test::bitknit_stream(data, {.random_seed = 2});
  const Bytes restarted = oodle_test::bitknit_stream(data, {.restarts = {0x40000}, .random_seed = 2});
  EXPECT_EQ(oodle_test::decompress(carried, data.size()), data);
  EXPECT_EQ(oodle_test::decompress(restarted, data.size()), data);
  // The second block's restart bit is what tells the two apart: swapped, neither decodes as coded.
  Bytes forced = carried;
  forced[oodle_test::stream_shape(carried, data.size()).block_offsets.at(1)] |= 0x80;
  EXPECT_NE(oodle_test::decompress(forced, data.size()), data);
  Bytes dropped = restarted;
  dropped[oodle_test::stream_shape(restarted, data.size()).block_offsets.at(1)] &= 0x7F;
  EXPECT_NE(oodle_test::decompress(dropped, data.size()), data);
}

// A copy more than 2 MiB back takes the distance's 16 extra bits straight from the input.
TEST(BitknitRoundTrip, FarDistanceBeyondTwoMebibytes) {
  const Bytes head = oodle_test::text_like(0x4000, 21);
  const Bytes data = concat({head, oodle_test::random_bytes(0x200000, 22), head});
  StreamOptions options{.depth = 1u << 16};
  for (std::size_t q = 1; q <= 0x200000 / 0x4000; ++q) options.stored_quanta.push_back(q);
  const Bytes stream = oodle_test::bitknit_stream(data, options);
  EXPECT_EQ(oodle_test::stream_shape(stream, data.size()).compressed, 2u);
  EXPECT_LT(stream.size(), data.size() - 0x4000);
  EXPECT_EQ(oodle_test::decompress(stream, data.size()), data);
}

TEST(BitknitRoundTrip, MutatedStreamsFailCleanly) {
  const Bytes data = concat({oodle_test::text_like(0x4000, 3), oodle_test::random_bytes(0x400, 4, 8)});
  const Bytes stream = oodle_test::bitknit_stream(data, {.random_seed = 6});
  ASSERT_EQ(oodle_test::decompress(stream, data.size()), data);
  oodle_test::expect_mutations_handled(stream, data.size(), 5);
}

TEST(BitknitQuantum, OpeningsAndLengths) {
  struct Case {
    std::string name;
    std::size_t start, end;
    Bytes compressed;
    std::size_t consumed;  // 0: the quantum fails (or consumes nothing)
    Bytes out;             // the quantum's bytes on success
  };
  const std::vector<Case> cases = {
      // v = 0x12345670: n = 0, A = 0x1234567; then w = 0xBEEF, B = 0x1BEEF.
      {"four_bytes_after_the_start", 4, 8, {0x70, 0x56, 0x34, 0x12, 0xEF, 0xBE}, 6, {0x67, 0x45, 0xEF, 0xBE}},
      // Byte 0 is A's low byte; A = 0x12345 needs no refill, and the states swap.
      {"five_bytes_at_the_start", 0, 5, {0x70, 0x56, 0x34, 0x12, 0xEF, 0xBE}, 6, {0x67, 0xEF, 0xBE, 0x45, 0x23}},
      {"four_bytes_at_the_start", 0, 4, {0x70, 0x56, 0x34, 0x12, 0xEF, 0xBE}, 0, {}},
      {"three_bytes_after_the_start", 4, 7, {0x70, 0x56, 0x34, 0x12, 0xEF, 0xBE}, 0, {}},
      {"opening_cut_short", 4, 8, {0x70, 0x56, 0x34, 0x12, 0xEF}, 0, {}},
      {"fewer_than_four_bytes", 4, 8, {0x70, 0x56, 0x34}, 0, {}},
      // v = 0x12343 <= 0xFFFFF: a takes 16 more bits (a = 0x1234ABCD), A = a >> 3, B = 0xD2211.
      {"short_opening_word", 4, 8, {0x43, 0x23, 0x01, 0x00, 0xCD, 0xAB, 0x11, 0x22}, 8, {0x79, 0x95, 0x11, 0x22}},
      // v = 0x123456F: n = 15, a >> 15 = 0x24 refills to A = 0x241234; B = 0xB4565678.
      {"a_refills", 4, 8, {0x6F, 0x45, 0x23, 0x01, 0x34, 0x12, 0x78, 0x56}, 8, {0x34, 0x12, 0x78, 0x56}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitknitState state = new_bitknit_state();
    Bytes out(c.end, 0xEE);
    const Result<std::size_t> consumed = decode_bitknit(c.compressed, out, c.start, c.end, state);
    if (c.consumed == 0) {
      EXPECT_FALSE(consumed);
      continue;
    }
    ASSERT_TRUE(consumed);
    EXPECT_EQ(*consumed, c.consumed);
    EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(c.start), out.end()), c.out);
  }
}

TEST(BitknitQuantum, OpeningBelowTheStateRangeConsumesNothing) {
  BitknitState state = new_bitknit_state();
  Bytes out(8);
  const Bytes compressed{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(decode_bitknit(compressed, out, 4, 8, state), 0u);
  // The block stream refuses a quantum that consumed less than its size.
  const Bytes stream =
      oodle_test::StreamBuilder().block(oodle_test::kBitknit, {.restart = true}).fill(1).compressed(compressed).bytes();
  EXPECT_FALSE(oodle_test::decompress(stream, 0x4008));
}

// One coded quantum of the test encoder, decoded on its own with a fresh model.
struct CodedQuantum {
  Bytes data;
  Bytes payload;
};

CodedQuantum code_alone(Bytes data, std::size_t start, std::size_t end, std::uint64_t seed) {
  auto model = oodle_test::BitknitEncoder::fresh();
  oodle_test::MatchFinder finder(data);
  std::mt19937_64 rng(seed);
  auto payload = oodle_test::BitknitEncoder::quantum(model, data, start, end, finder, seed ? &rng : nullptr, 16);
  return {std::move(data), payload.value()};
}

TEST(BitknitQuantum, CutShortOrPaddedInput) {
  const CodedQuantum q = code_alone(oodle_test::text_like(0x3000, 4), 0, 0x3000, 5);
  Bytes out(0x3000);
  {
    BitknitState state = new_bitknit_state();
    ASSERT_EQ(decode_bitknit(q.payload, out, 0, 0x3000, state), q.payload.size());
    EXPECT_EQ(out, q.data);
  }
  {
    BitknitState state = new_bitknit_state();
    EXPECT_EQ(decode_bitknit(concat({q.payload, Bytes(9, 0x5A)}), out, 0, 0x3000, state), q.payload.size());
  }
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{3}, q.payload.size() / 2, q.payload.size() - 4}) {
    SCOPED_TRACE(cut);
    BitknitState state = new_bitknit_state();
    const Bytes shorter(q.payload.begin(), q.payload.end() - static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(decode_bitknit(shorter, out, 0, 0x3000, state));
  }
}

TEST(BitknitQuantum, MatchThatEndsTwoBeforeTheEndFails) {
  // Coded for an end two bytes further on, the run of the quantum stops at end - 2, not end - 4.
  const CodedQuantum q = code_alone(repeat(0x202, 7), 0, 0x202, 0);
  Bytes whole(0x202);
  {
    BitknitState state = new_bitknit_state();
    ASSERT_EQ(decode_bitknit(q.payload, whole, 0, 0x202, state), q.payload.size());
    EXPECT_EQ(whole, q.data);
  }
  Bytes out(0x200);
  BitknitState state = new_bitknit_state();
  EXPECT_FALSE(decode_bitknit(q.payload, out, 0, 0x200, state));
}

// The examples of lengths and distances, decoded from hand-made steps. A model's bounds keep their
// initial values for its first 1023 symbols, so each step's interval follows from the formulas.
TEST(BitknitQuantum, LengthAndDistanceExamples) {
  auto literal = [](unsigned i) -> std::uint32_t { return i < 264 ? 32732 * i / 264 : 32468 + i; };
  auto low = [](unsigned i) -> std::uint32_t { return 32768 * i / 40; };
  auto bits = [](unsigned i) -> std::uint32_t { return 32768 * i / 21; };
  auto symbol = [](auto bound, unsigned s) {
    return oodle_test::CodedStep{bound(s), bound(s + 1) - bound(s), 15, false};
  };
  struct Case {
    std::string name;
    unsigned length_symbol, length_raw;  // the raw bits follow symbols 288 and above
    unsigned distance_low, distance_bits, distance_raw;
    std::size_t length, distance;
  };
  const std::vector<Case> cases = {
      {"shortest", 256, 0, 8, 0, 0, 2, 1},          {"longest_without_raw_bits", 287, 0, 39, 0, 0, 33, 32},
      {"symbol_288_low", 288, 0, 20, 1, 0, 34, 45}, {"symbol_288_high", 288, 1, 9, 1, 0, 35, 34},
      {"symbol_299_low", 299, 0, 8, 0, 0, 4128, 1}, {"symbol_299_high", 299, 4095, 8, 0, 0, 8223, 1},
      {"recent_place_0", 260, 0, 0, 0, 0, 6, 1},
  };
  constexpr std::size_t kHistory = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Byte 0 from 8 raw bits, then 63 delta literals of 1 against the byte before: 0, 1, 2, ..., 63.
    std::vector<oodle_test::CodedStep> steps{oodle_test::raw_step(0, 8)};
    for (std::size_t p = 1; p < kHistory; ++p) steps.push_back(symbol(literal, 1));
    steps.push_back(symbol(literal, c.length_symbol));
    if (c.length_symbol >= 288) steps.push_back(oodle_test::raw_step(c.length_raw, c.length_symbol - 287));
    steps.push_back(symbol(low, c.distance_low));
    if (c.distance_low >= 8) {
      steps.push_back(symbol(bits, c.distance_bits));
      steps.push_back(oodle_test::raw_step(c.distance_raw, c.distance_bits));
    }
    const std::size_t end = kHistory + c.length + 4;
    std::uint64_t states[2];
    states[steps.size() % 2] = 0x1A1A2;
    states[(steps.size() + 1) % 2] = 0x1B3B4;
    const auto words = oodle_test::ReverseCoder<32, 16>::encode(steps, states);
    Bytes compressed = oodle_test::BitknitEncoder::header(static_cast<std::uint32_t>(states[0]),
                                                          static_cast<std::uint32_t>(states[1]));
    for (std::uint64_t w : words) oodle_test::put_le(compressed, w, 2);

    Bytes expected(end);
    for (std::size_t p = 0; p < kHistory; ++p) expected[p] = static_cast<std::uint8_t>(p);
    for (std::size_t p = kHistory; p < kHistory + c.length; ++p) expected[p] = expected[p - c.distance];
    const std::size_t tail = kHistory + c.length;
    expected[tail] = 0xA2, expected[tail + 1] = 0xA1, expected[tail + 2] = 0xB4, expected[tail + 3] = 0xB3;

    BitknitState state = new_bitknit_state();
    Bytes out(end, 0xEE);
    ASSERT_EQ(decode_bitknit(compressed, out, 0, end, state), compressed.size());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(state.last_distance, c.distance);
  }
}

// A new distance takes the slot named at place 6 (its old value moving to place 7's slot) and leaves
// the order; a recent distance at place d moves to the front, place 0 leaving the order as it is.
TEST(BitknitQuantum, RecentDistanceOrder) {
  auto literal = [](unsigned i) -> std::uint32_t { return i < 264 ? 32732 * i / 264 : 32468 + i; };
  auto low = [](unsigned i) -> std::uint32_t { return 32768 * i / 40; };
  auto bits = [](unsigned i) -> std::uint32_t { return 32768 * i / 21; };
  auto symbol = [](auto bound, unsigned s) {
    return oodle_test::CodedStep{bound(s), bound(s + 1) - bound(s), 15, false};
  };
  struct Case {
    std::string name;
    std::array<std::uint32_t, 8> recent;  // before
    std::uint32_t order;                  // before
    unsigned distance_low;                // of one match of length 2; 20 is the new distance 13
    std::array<std::uint32_t, 8> recent_after;
    std::uint32_t order_after;
    std::uint32_t distance;
  };
  const std::vector<Case> cases = {
      {"new_distance", {1, 2, 3, 4, 5, 6, 7, 8}, 0xFAC688, 20, {1, 2, 3, 4, 5, 6, 13, 7}, 0xFAC688, 13},
      // Places 0..7 naming slots 6, 7, 2, 3, 4, 5, 0, 1.
      {"new_distance_through_the_order",
       {1, 2, 3, 4, 5, 6, 7, 8},
       0x22C6BE,
       20,
       {13, 1, 3, 4, 5, 6, 7, 8},
       0x22C6BE,
       13},
      {"place_0", {9, 2, 3, 4, 5, 6, 7, 8}, 0xFAC688, 0, {9, 2, 3, 4, 5, 6, 7, 8}, 0xFAC688, 9},
      // Places 0..3 named slots 0, 1, 2, 3; after: 3, 0, 1, 2.
      {"place_3", {1, 2, 3, 4, 5, 6, 7, 8}, 0xFAC688, 3, {1, 2, 3, 4, 5, 6, 7, 8}, 0xFAC443, 4},
  };
  constexpr std::size_t kStart = 64, kEnd = kStart + 2 + 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<oodle_test::CodedStep> steps{symbol(literal, 256), symbol(low, c.distance_low)};
    if (c.distance_low >= 8) {
      steps.push_back(symbol(bits, 0));
      steps.push_back(oodle_test::raw_step(0, 0));
    }
    std::uint64_t states[2] = {0x10000, 0x10000};
    const auto words = oodle_test::ReverseCoder<32, 16>::encode(steps, states);
    Bytes compressed = oodle_test::BitknitEncoder::header(static_cast<std::uint32_t>(states[0]),
                                                          static_cast<std::uint32_t>(states[1]));
    for (std::uint64_t w : words) oodle_test::put_le(compressed, w, 2);

    BitknitState state = new_bitknit_state();
    state.recent = c.recent;
    state.recent_order = c.order;
    Bytes out = oodle_test::counting(kEnd);
    ASSERT_EQ(decode_bitknit(compressed, out, kStart, kEnd, state), compressed.size());
    EXPECT_EQ(out[kStart], out[kStart - c.distance]);
    EXPECT_EQ(out[kStart + 1], out[kStart + 1 - c.distance]);
    EXPECT_EQ(state.recent, c.recent_after);
    EXPECT_EQ(state.recent_order, c.order_after);
    EXPECT_EQ(state.last_distance, c.distance);
  }
}

TEST(BitknitCodecTable, Registered) {
  const Bytes quantum{0x70, 0x56, 0x34, 0x12, 0xEF, 0xBE};
  const Bytes stream = oodle_test::StreamBuilder()
                           .block(oodle_test::kBitknit, {.restart = true})
                           .stored(oodle_test::counting(0x4000))
                           .compressed(quantum)
                           .bytes();
  EXPECT_EQ(oodle_test::decompress(stream, 0x4004),
            concat({oodle_test::counting(0x4000), Bytes{0x67, 0x45, 0xEF, 0xBE}}));
  const Bytes no_model = oodle_test::StreamBuilder()
                             .block(oodle_test::kBitknit)
                             .stored(oodle_test::counting(0x4000))
                             .compressed(quantum)
                             .bytes();
  EXPECT_FALSE(oodle_test::decompress(no_model, 0x4004));
}

}  // namespace
}  // namespace oodle

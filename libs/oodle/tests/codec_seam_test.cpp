// The block stream's side of the codec seam, checked with stand-in codecs registered in a test table.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codec.hpp"
#include "oodle_test/stream_builder.hpp"
#include "stream.hpp"

namespace oodle {
namespace {

using oodle_test::Bytes;
using oodle_test::concat;
using oodle_test::kBitknit;
using oodle_test::kKraken;
using oodle_test::kLzna;
using oodle_test::repeat;
using oodle_test::StreamBuilder;

// A model that counts its quanta; each build gets the next generation number.
int generations = 0;
struct CountingModel : ModelState {
  int generation = ++generations;
  int quanta = 0;
};

struct StatefulCall {
  std::size_t compressed_size, output_size, start, end;
};
std::vector<StatefulCall> stateful_calls;

std::unique_ptr<ModelState> new_counting_model() { return std::make_unique<CountingModel>(); }

// Fills its quantum with generation * 64 + quanta. A first byte 0xFF consumes one byte less, 0xFE fails.
Result<std::size_t> decode_counting(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                    std::size_t start, std::size_t end, ModelState& state) {
  stateful_calls.push_back({compressed.size(), output.size(), start, end});
  auto& model = static_cast<CountingModel&>(state);
  for (std::size_t i = start; i < end; ++i) output[i] = static_cast<std::uint8_t>(model.generation * 64 + model.quanta);
  ++model.quanta;
  if (compressed[0] == 0xFE) return fail();
  return compressed[0] == 0xFF ? compressed.size() - 1 : compressed.size();
}

std::vector<QuantumContext> lz_calls;

// Fills its quantum with one more than scratch A's first byte and leaves that value there.
Result<std::size_t> decode_lz_stand_in(QuantumContext& context) {
  lz_calls.push_back(context);
  const auto value = static_cast<std::uint8_t>(context.scratch_a[0] + 1);
  for (std::size_t i = context.quantum_start; i < context.quantum_end; ++i) context.output[i] = value;
  context.scratch_a[0] = value;
  return context.input[0] == 0xFF ? context.input.size() - 1 : context.input.size();
}

constexpr CodecEntry kStandIns[] = {
    {DecoderType::Lzna, {new_counting_model, decode_counting}},
    {DecoderType::Bitknit, {new_counting_model, decode_counting}},
    {DecoderType::Kraken, {}, decode_lz_stand_in},
};
constexpr CodecTable kStandInTable{kStandIns};

class CodecSeam : public testing::Test {
 protected:
  void SetUp() override {
    generations = 0;
    stateful_calls.clear();
    lz_calls.clear();
  }
  static std::optional<Bytes> decode(const Bytes& stream, std::size_t size) {
    Bytes output(size, 0xEE);
    OodleDecoderState state;
    InputCursor input(stream);
    if (!decode_oodle_stream(state, input, output, kStandInTable)) return std::nullopt;
    return output;
  }
};

TEST_F(CodecSeam, ModelSurvivesQuantaAndBlocksUntilARestart) {
  StreamBuilder s;
  s.block(kLzna, {.restart = true});
  for (int i = 0; i < 16; ++i) s.compressed({0, 1, 2});
  // The restart of the second block waits for its first compressed quantum, past the fill.
  s.block(kLzna, {.restart = true}).fill(0x99).compressed({0}).compressed({0});
  for (int i = 0; i < 13; ++i) s.fill(0x98);
  s.block(kLzna).compressed({0});
  auto output = decode(s.bytes(), 0x84000);
  ASSERT_TRUE(output);
  Bytes expected;
  for (int i = 0; i < 16; ++i) expected = concat({expected, repeat(0x4000, static_cast<std::uint8_t>(64 + i))});
  expected = concat({expected, repeat(0x4000, 0x99), repeat(0x4000, 128), repeat(0x4000, 129),
                     repeat(13 * 0x4000, 0x98), repeat(0x4000, 130)});
  EXPECT_EQ(*output, expected);
  EXPECT_EQ(generations, 2);
  ASSERT_EQ(stateful_calls.size(), 19u);
  EXPECT_EQ(stateful_calls[0].compressed_size, 3u);
  EXPECT_EQ(stateful_calls[0].output_size, 0x84000u);  // the whole output span, not the quantum
  EXPECT_EQ(stateful_calls[5].start, 0x14000u);
  EXPECT_EQ(stateful_calls[5].end, 0x18000u);
}

TEST_F(CodecSeam, LznaAndBitknitKeepSeparateModels) {
  // A BitKnit block after an LZNA restart still has no model of its own.
  StreamBuilder s;
  s.block(kLzna, {.restart = true});
  for (int i = 0; i < 16; ++i) s.compressed({0});
  s.block(kBitknit).compressed({0});
  EXPECT_FALSE(decode(s.bytes(), 0x44000));
  // With its own restart it decodes, and the LZNA model is still there afterwards.
  generations = 0;
  StreamBuilder t;
  t.block(kLzna, {.restart = true});
  for (int i = 0; i < 16; ++i) t.compressed({0});
  t.block(kBitknit, {.restart = true});
  for (int i = 0; i < 16; ++i) t.compressed({0});
  t.block(kLzna).compressed({0});
  auto output = decode(t.bytes(), 0x84000);
  ASSERT_TRUE(output);
  EXPECT_EQ((*output)[0x40000], 128);
  EXPECT_EQ((*output)[0x80000], 64 + 16);
}

TEST_F(CodecSeam, ConsumedCountAndCodecFailures) {
  EXPECT_TRUE(decode(StreamBuilder().block(kLzna, {.restart = true}).compressed({0, 9}).bytes(), 0x100));
  EXPECT_FALSE(decode(StreamBuilder().block(kLzna, {.restart = true}).compressed({0xFF, 9}).bytes(), 0x100));
  EXPECT_FALSE(decode(StreamBuilder().block(kLzna, {.restart = true}).compressed({0xFE, 9}).bytes(), 0x100));
  EXPECT_FALSE(decode(StreamBuilder().block(kKraken).compressed({0xFF, 9}).bytes(), 0x100));
  // A quantum too short for its codec fails; a filled quantum never reaches the codec.
  EXPECT_FALSE(decode(StreamBuilder().block(oodle_test::kMermaid).compressed({0}).bytes(), 0x100));
  EXPECT_TRUE(decode(StreamBuilder().block(oodle_test::kMermaid).fill(3).bytes(), 0x100));
}

TEST_F(CodecSeam, KrakenFamilyQuantumContext) {
  const Bytes payload{0, 1, 2, 3, 4};
  // The restart flag means nothing to the Kraken family.
  const Bytes stream =
      StreamBuilder().block(kKraken, {.restart = true}).compressed(payload).block(kKraken).compressed({0, 7}).bytes();
  auto output = decode(stream, 0x40010);
  ASSERT_TRUE(output);
  // Scratch A starts zeroed and keeps what the first quantum left there.
  EXPECT_EQ(*output, concat({repeat(0x40000, 1), repeat(0x10, 2)}));
  ASSERT_EQ(lz_calls.size(), 2u);
  const QuantumContext& first = lz_calls[0];
  EXPECT_EQ(Bytes(first.input.begin(), first.input.end()), payload);
  EXPECT_EQ(first.input_position, 0u);
  EXPECT_EQ(first.output.size(), 0x40010u);
  EXPECT_EQ(first.quantum_start, 0u);
  EXPECT_EQ(first.output_position, 0u);
  EXPECT_EQ(first.quantum_end, 0x40000u);
  EXPECT_EQ(first.scratch_a.size(), kScratchSize);
  EXPECT_EQ(first.scratch_b.size(), kScratchSize);
  EXPECT_EQ(lz_calls[1].quantum_start, 0x40000u);
  EXPECT_EQ(lz_calls[1].output_position, 0x40000u);
  EXPECT_EQ(lz_calls[1].quantum_end, 0x40010u);
  EXPECT_EQ(lz_calls[1].input.size(), 2u);
}

TEST_F(CodecSeam, BorrowedScratchIsTheKrakenFamilysAndReportedUsed) {
  Bytes a(kScratchSize), b(kScratchSize);
  {
    // Blocks that need no codec leave the pair untouched and unused.
    const Bytes stream = StreamBuilder().block(kKraken).fill(3).bytes();
    OodleDecoderState state(a, b);
    InputCursor input(stream);
    Bytes output(0x100);
    ASSERT_TRUE(decode_oodle_stream(state, input, output, kStandInTable));
    EXPECT_FALSE(state.scratch_used());
  }
  const Bytes stream = StreamBuilder().block(kKraken).compressed({0, 7}).bytes();
  OodleDecoderState state(a, b);
  InputCursor input(stream);
  Bytes output(0x10);
  ASSERT_TRUE(decode_oodle_stream(state, input, output, kStandInTable));
  EXPECT_TRUE(state.scratch_used());
  ASSERT_EQ(lz_calls.size(), 1u);
  EXPECT_EQ(lz_calls[0].scratch_a.data(), a.data());
  EXPECT_EQ(lz_calls[0].scratch_b.data(), b.data());
  EXPECT_EQ(a[0], 1);  // the stand-in's mark
}

}  // namespace
}  // namespace oodle

// The chunk loop on its own, with a codec that records its calls: chunk sizes, header forms, the
// arguments a codec is given, and where the loop stops.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "diagnostics.hpp"
#include "entropy_encoder.hpp"
#include "lz_quantum.hpp"
#include "oodle_test/stream_builder.hpp"

namespace oodle {
namespace {

using oodle_test::Bytes;
using oodle_test::concat;
using oodle_test::counting;
using oodle_test::StreamBuilder;

struct Call {
  unsigned mode;
  std::size_t payload, payload_size, output_start, position, chunk_size;
  bool operator==(const Call&) const = default;
};

std::vector<Call>& calls() {
  static std::vector<Call> recorded;
  return recorded;
}

// Fills its chunk with the chunk's size modulo 256 and accepts any payload.
Result<void> recording_codec(QuantumContext& context, unsigned mode, std::size_t payload, std::size_t payload_size,
                             std::size_t output_start, std::size_t position, std::size_t chunk_size) {
  calls().push_back({mode, payload, payload_size, output_start, position, chunk_size});
  for (std::size_t i = 0; i < chunk_size; ++i) context.output[position + i] = static_cast<std::uint8_t>(chunk_size);
  return {};
}

constexpr LzCodec kRecording{"Recording", recording_codec};

struct Quantum {
  Bytes input;
  Bytes output;
  Bytes scratch_a = Bytes(kScratchSize);
  Bytes scratch_b = Bytes(kScratchSize);
  QuantumContext context;

  Quantum(Bytes in, std::size_t start, std::size_t size) : input(std::move(in)), output(start + size + 5, 0xCC) {
    context = QuantumContext{.input = input,
                             .output = output,
                             .output_position = start,
                             .quantum_start = start,
                             .quantum_end = start + size,
                             .scratch_a = scratch_a,
                             .scratch_b = scratch_b};
  }
  std::optional<std::size_t> run() {
    calls().clear();
    auto r = decode_lz_quantum(context, kRecording);
    if (!r) return std::nullopt;
    return *r;
  }
};

Bytes chunk(unsigned mode, std::size_t payload_size) {
  return StreamBuilder().chunk(mode, counting(payload_size)).bytes();
}

TEST(LzChunkLoop, SplitsAQuantumIntoChunksOf0x20000) {
  struct Case {
    const char* name;
    std::size_t start, size;
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {
      {"two whole chunks", 0, 0x40000, {0x20000, 0x20000}},
      {"a chunk and one byte", 0x40000, 0x20001, {0x20000, 1}},
      {"one short chunk", 0x80000, 100, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Payloads one byte shorter than each chunk, mode 3, go to the codec; a 1-byte chunk is stored
    // (a chunk takes at least 4 input bytes).
    Bytes input;
    for (std::size_t size : c.chunks) input = concat({input, size == 1 ? chunk(0, 1) : chunk(3, size - 1)});
    Quantum q(input, c.start, c.size);
    ASSERT_EQ(q.run(), input.size());
    std::vector<Call> expected;
    std::size_t position = c.start, at = 0;
    for (std::size_t size : c.chunks) {
      if (size > 1) expected.push_back({3, at + 3, size - 1, 0, position, size});
      position += size;
      at += size == 1 ? 4 : 3 + size - 1;
    }
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(q.context.output_position, c.start + c.size);
    EXPECT_EQ(q.output[c.start + c.size - 1], c.chunks.back() == 1 ? 0 : c.chunks.back() % 256);
    EXPECT_EQ(q.context.input_position, input.size());
  }
}

TEST(LzChunkLoop, StoredChunksAndBadHeaders) {
  const Bytes data = counting(40, 7);
  struct Case {
    const char* name;
    Bytes input;
    bool ok;
  };
  const Case cases[] = {
      {"payload as long as the chunk, mode 0: stored", StreamBuilder().chunk(0, data).bytes(), true},
      {"stored with mode 1", StreamBuilder().chunk(1, data).bytes(), false},
      {"payload longer than the chunk", concat({StreamBuilder().chunk(0, counting(41)).bytes(), Bytes(50)}), false},
      {"payload past the input", Bytes{0x80, 0x00, 0x28, 1, 2, 3}, false},
      {"three bytes left", Bytes{0x80, 0x00, 0x01}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Quantum q(c.input, 3, data.size());
    const auto consumed = q.run();
    EXPECT_EQ(consumed.has_value(), c.ok);
    EXPECT_TRUE(calls().empty());
    if (c.ok) {
      EXPECT_EQ(*consumed, c.input.size());
      EXPECT_EQ(Bytes(q.output.begin() + 3, q.output.begin() + 43), data);
      EXPECT_EQ(q.output[43], 0xCC);
    }
  }
}

TEST(LzChunkLoop, EntropyChunkKeepsItsHeaderBytes) {
  using namespace oodle_test::encoder;
  const Bytes data = counting(30, 1);
  // A long stored header (bit 7 clear): the chunk is that entropy block, header and all.
  const Bytes block = {0x00, 0x00, 30};
  Quantum whole(concat({block, data}), 0, 30);
  ASSERT_EQ(whole.run(), 33u);
  EXPECT_EQ(Bytes(whole.output.begin(), whole.output.begin() + 30), data);

  // A block of 29 bytes for a 30-byte chunk fails; so does one that does not fit the chunk.
  Quantum short_block(concat({Bytes{0x00, 0x00, 29}, counting(29), Bytes(8)}), 0, 30);
  EXPECT_FALSE(short_block.run());
  Quantum long_block(concat({Bytes{0x00, 0x00, 31}, counting(31)}), 0, 30);
  EXPECT_FALSE(long_block.run());
}

TEST(LzChunkLoop, StopsAfterTheLastChunkAndAtAnEmptyQuantum) {
  // Extra input after the last chunk is the caller's to refuse: the loop answers where it stopped.
  const Bytes input = concat({chunk(0, 20), Bytes{9, 9, 9, 9}});
  Quantum q(input, 0, 20);
  EXPECT_EQ(q.run(), 23u);
  Quantum empty(Bytes{}, 5, 0);
  EXPECT_EQ(empty.run(), 0u);
}

}  // namespace
}  // namespace oodle

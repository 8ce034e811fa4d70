// Huffman and tANS blocks against zlib inflate of the same data, timed in the same iterations: the
// "vs_inflate" counter is inflate's time over the block decode's (target >= 2).
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "bench_support.hpp"
#include "corpora.hpp"
#include "entropy.hpp"
#include "entropy_encoder.hpp"

namespace {

using namespace oodle_test::encoder;
using Clock = std::chrono::steady_clock;

// Returns an empty vector on failure. That cannot be confused with success, since a zlib stream
// has a header and checksum even for empty input.
std::vector<std::uint8_t> deflate_bytes(const std::vector<std::uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK) return {};
  // compress2 has replaced the worst-case bound in size with the real length. The trim matters
  // because run() uses this vector's size both as inflate's input length and for zlib_ratio.
  out.resize(size);
  return out;
}

// Encodes the data both ways once, then times inflate and the block decode in turn on every
// iteration. Only the decode is reported as iteration time, so the benchmark must be registered
// with manual time, as setup() does.
void run(benchmark::State& state, const std::vector<std::uint8_t>& data, const BlockSpec& spec) {
  const std::optional<Bytes> block = encode_block(data, spec);
  const std::vector<std::uint8_t> deflated = deflate_bytes(data);
  if (!block || deflated.empty()) {
    state.SkipWithError("could not encode the data");
    return;
  }
  std::vector<std::uint8_t> input = *block;
  input.resize(input.size() + 16, 0);  // the stream loads look a few bytes ahead
  std::vector<std::uint8_t> output(data.size()), inflated(data.size());
  std::vector<std::uint8_t> scratch_a(oodle::kScratchSize), scratch_b(oodle::kScratchSize);
  double decode_seconds = 0, inflate_seconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Set again on each pass because uncompress reads it as the buffer's capacity and overwrites
    // it with the length produced.
    uLongf inflated_size = static_cast<uLongf>(inflated.size());
    const int z = uncompress(inflated.data(), &inflated_size, deflated.data(), static_cast<uLong>(deflated.size()));
    benchmark::DoNotOptimize(inflated.data());
    auto t1 = Clock::now();
    // Built inside the timed span, so the context's setup counts towards the decode.
    oodle::QuantumContext context{.input = input, .output = output, .scratch_a = scratch_a, .scratch_b = scratch_b};
    // The end given is the block's own size, not input.size(), so the 16 padding bytes are never
    // taken as part of the block.
    auto result = oodle::decode_entropy_bytes(context, 0, 0, block->size(), output.size());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    // Checked after the last clock read to keep the checks out of both times. A short decode fails
    // here even if the decoder reported success.
    if (z != Z_OK || !result || result->decoded != data.size()) {
      state.SkipWithError("decode failed");
      return;
    }
    inflate_seconds += std::chrono::duration<double>(t1 - t0).count();
    decode_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  // The loop checks only lengths. The contents are compared once, outside the timing, against what
  // the last iteration left in output.
  if (output != data) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["vs_inflate"] = decode_seconds > 0 ? inflate_seconds / decode_seconds : 0;
  // Encoded size over raw size, so lower is tighter: a 150000-byte block for 250000 bytes of data
  // gives 0.6. Together with zlib_ratio it shows whether a speed difference comes with a different
  // compressed size.
  state.counters["ratio"] = static_cast<double>(block->size()) / static_cast<double>(data.size());
  state.counters["zlib_ratio"] = static_cast<double>(deflated.size()) / static_cast<double>(data.size());
}

// Just under the largest block (2^18 bytes); a small one in the smoke run.
std::size_t block_size() { return spokewright_bench::scaled(250000, 2000); }

const BlockSpec kHuffman3{.kind = Kind::Huffman3};
const BlockSpec kHuffman6{.kind = Kind::Huffman6};
// The Huffman specs set only the kind and leave the tANS fields at their defaults.
const BlockSpec kTans{.kind = Kind::Tans, .tans_bits = 11, .tans_header = TansHeader::Rice, .tans_q = 2};

// The text cases pass identical arguments to text_corpus, and the texture cases do the same with
// theirs, so within a group only the block spec differs.
void BM_Huffman3Text(benchmark::State& state) { run(state, text_corpus(block_size(), 1), kHuffman3); }
void BM_Huffman6Text(benchmark::State& state) { run(state, text_corpus(block_size(), 1), kHuffman6); }
void BM_TansText(benchmark::State& state) { run(state, text_corpus(block_size(), 1), kTans); }
void BM_Huffman3Texture(benchmark::State& state) { run(state, texture_corpus(block_size(), 2), kHuffman3); }
void BM_TansTexture(benchmark::State& state) { run(state, texture_corpus(block_size(), 2), kTans); }

void setup(benchmark::internal::Benchmark* b) {
  b->UseManualTime();
  spokewright_bench::configure(b);
}

BENCHMARK(BM_Huffman3Text)->Apply(setup);
BENCHMARK(BM_Huffman6Text)->Apply(setup);
BENCHMARK(BM_TansText)->Apply(setup);
BENCHMARK(BM_Huffman3Texture)->Apply(setup);
BENCHMARK(BM_TansTexture)->Apply(setup);

}  // namespace

BENCHMARK_MAIN();

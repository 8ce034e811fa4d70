// Mermaid decode of encoder-made streams through oodle_decompress against zlib inflate of the same
// data, timed in the same iterations: the "vs_inflate" counter is inflate's time over Mermaid's
// (target >= 4).
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench_support.hpp"
#include "corpora.hpp"
#include "mermaid_encoder.hpp"
#include "oodle/oodle.hpp"

namespace {

using namespace oodle_test::encoder;
using Clock = std::chrono::steady_clock;

// An empty result means failure. That is unambiguous because a zlib stream carries a header and a
// checksum, so even empty input compresses to some bytes.
std::vector<std::uint8_t> deflate_bytes(const std::vector<std::uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK) return {};
  // compress2 has replaced size with the real length; trimming here lets callers take
  // deflated.size() as the compressed size.
  out.resize(size);
  return out;
}

// Encodes and deflates once, then times inflate and decode back to back in each iteration, so that
// both run under similar machine conditions.
void run(benchmark::State& state, const std::vector<std::uint8_t>& data, const MermaidOptions& options) {
  MermaidStats stats;
  const Bytes stream = encode_mermaid(data, options, &stats);
  const std::vector<std::uint8_t> deflated = deflate_bytes(data);
  if (deflated.empty()) {
    state.SkipWithError("could not deflate the data");
    return;
  }
  std::vector<std::uint8_t> output(data.size()), inflated(data.size());
  double decode_seconds = 0, inflate_seconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // In: the room in the buffer. Out: the bytes written. It therefore has to be set again for
    // each call.
    uLongf inflated_size = static_cast<uLongf>(inflated.size());
    const int z = uncompress(inflated.data(), &inflated_size, deflated.data(), static_cast<uLong>(deflated.size()));
    benchmark::DoNotOptimize(inflated.data());
    auto t1 = Clock::now();
    const std::size_t produced = oodle::oodle_decompress(stream, output);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    // Inside the loop only the status and the decoded length are checked; the contents are
    // compared once, after the loop.
    if (z != Z_OK || produced != data.size()) {
      state.SkipWithError("decode failed");
      return;
    }
    inflate_seconds += std::chrono::duration<double>(t1 - t0).count();
    decode_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  // output still holds what the last iteration decoded, so this one comparison covers that
  // iteration's bytes.
  if (output != data) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  // Decimal megabytes over all iterations: 8,388,608 bytes times 10 iterations is about 83.9, and
  // 0.02 s of decoding then gives about 4194 MB/s.
  const double mb = static_cast<double>(data.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["mermaid_MBps"] = decode_seconds > 0 ? mb / decode_seconds : 0;
  state.counters["inflate_MBps"] = inflate_seconds > 0 ? mb / inflate_seconds : 0;
  state.counters["vs_inflate"] = decode_seconds > 0 ? inflate_seconds / decode_seconds : 0;
  // Comes from the encoder's statistics, filled before the loop, so it describes the stream and
  // does not grow with the iterations.
  state.counters["commands"] = static_cast<double>(stats.commands);
  state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(data.size());
  state.counters["zlib_ratio"] = static_cast<double>(deflated.size()) / static_cast<double>(data.size());
}

// Both corpora take their size from here, so the text and texture runs cover the same number of
// bytes.
std::size_t data_size() { return spokewright_bench::scaled(8u << 20, 0x30000); }

// Reads value i of the run's Args list. Both benchmarks read indexes 0 and 1, so each Args needs
// two values.
unsigned arg(const benchmark::State& state, int i) { return static_cast<unsigned>(state.range(i)); }

void BM_MermaidText(benchmark::State& state) {
  run(state, text_corpus(data_size(), 1),
      {.mode = 1, .parser = {.min_match = arg(state, 0), .min_recent_match = arg(state, 1), .chain_depth = 32}});
}
void BM_MermaidTexture(benchmark::State& state) {
  run(state, texture_corpus(data_size(), 2),
      {.mode = 0, .parser = {.min_match = arg(state, 0), .min_recent_match = arg(state, 1), .chain_depth = 32}});
}

void setup(benchmark::internal::Benchmark* b) {
  b->UseManualTime();
  b->Unit(benchmark::kMillisecond);
  spokewright_bench::configure(b);
}

// Arguments: the parser's shortest new and recent match. Short matches pack tighter; longer ones make
// fewer commands, which is what decode speed pays for.
BENCHMARK(BM_MermaidText)->Apply(setup)->Args({4, 3})->Args({8, 4});
// Each Args list is a separate run: {16, 8} sets min_match to 16 and min_recent_match to 8. The
// corpus is built again each time the function is entered, outside the manual time.
BENCHMARK(BM_MermaidTexture)->Apply(setup)->Args({4, 3})->Args({16, 8});

}  // namespace

BENCHMARK_MAIN();

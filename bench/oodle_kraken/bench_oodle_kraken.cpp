// Kraken decode of encoder-made streams through oodle_decompress against zlib inflate of the same
// data, timed in the same iterations: the "vs_inflate" counter is inflate's time over Kraken's
// (target >= 2).
#include <cstdint>
#include <vector>

#include "bench_support.hpp"
#include "corpora.hpp"
#include "decode_vs_inflate.hpp"
#include "kraken_encoder.hpp"
#include "oodle/oodle.hpp"

namespace {

using namespace oodle_test::encoder;

void run(benchmark::State& state, const std::vector<std::uint8_t>& data, const KrakenOptions& options) {
  KrakenStats stats;
  const Bytes stream = encode_kraken(data, options, &stats);
  spokewright_bench::decode_vs_inflate(state, data, stream, stats.commands, "kraken_MBps");
}

std::size_t data_size() { return spokewright_bench::scaled(8u << 20, 0x30000); }

unsigned arg(const benchmark::State& state, int i) { return static_cast<unsigned>(state.range(i)); }

void BM_KrakenText(benchmark::State& state) {
  run(state, text_corpus(data_size(), 1),
      {.mode = 1, .parser = {.min_match = arg(state, 0), .min_recent_match = arg(state, 1), .chain_depth = 32}});
}
void BM_KrakenTexture(benchmark::State& state) {
  run(state, texture_corpus(data_size(), 2),
      {.mode = 0,
       .scaling = 4,
       .parser = {.min_match = arg(state, 0), .min_recent_match = arg(state, 1), .distance_multiple = 4}});
}

void setup(benchmark::internal::Benchmark* b) {
  b->UseManualTime();
  b->Unit(benchmark::kMillisecond);
  spokewright_bench::configure(b);
}

// Arguments: the parser's shortest new and recent match. Short matches pack tighter; longer ones
// make fewer commands, which is what decode speed pays for.
BENCHMARK(BM_KrakenText)->Apply(setup)->Args({4, 3})->Args({16, 8});
BENCHMARK(BM_KrakenTexture)->Apply(setup)->Args({4, 3})->Args({16, 8});

}  // namespace

BENCHMARK_MAIN();

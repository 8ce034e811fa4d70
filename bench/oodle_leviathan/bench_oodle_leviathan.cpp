// Leviathan decode of encoder-made streams through oodle_decompress against zlib inflate of the same
// data, timed in the same iterations: the "vs_inflate" counter is inflate's time over Leviathan's
// (target >= 1.5).
#include <cstdint>
#include <vector>

#include "bench_support.hpp"
#include "corpora.hpp"
#include "decode_vs_inflate.hpp"
#include "leviathan_encoder.hpp"
#include "oodle/oodle.hpp"

namespace {

using namespace oodle_test::encoder;

void run(benchmark::State& state, const std::vector<std::uint8_t>& data, const LeviathanOptions& options) {
  LeviathanStats stats;
  const Bytes stream = encode_leviathan(data, options, &stats);
  spokewright_bench::decode_vs_inflate(state, data, stream, stats.commands, "leviathan_MBps");
}

std::size_t data_size() { return spokewright_bench::scaled(8u << 20, 0x30000); }

unsigned arg(const benchmark::State& state, int i) { return static_cast<unsigned>(state.range(i)); }

ParserOptions parser(const benchmark::State& state) {
  return {.min_match = arg(state, 1), .min_recent_match = arg(state, 2), .chain_depth = 32};
}

// Text: raw literals (mode 1) or order-1 context literals (mode 4).
void BM_LeviathanText(benchmark::State& state) {
  run(state, text_corpus(data_size(), 1), {.mode = arg(state, 0), .parser = parser(state)});
}

// Texture: RGBA pixels, delta literals split by channel (mode 3) or as one stream (mode 0), with
// offsets scaled by the pixel size.
void BM_LeviathanTexture(benchmark::State& state) {
  ParserOptions p = parser(state);
  p.distance_multiple = 4;
  run(state, texture_corpus(data_size(), 2), {.mode = arg(state, 0), .scaling = 4, .parser = p});
}

void setup(benchmark::internal::Benchmark* b) {
  b->UseManualTime();
  b->Unit(benchmark::kMillisecond);
  spokewright_bench::configure(b);
}

// Arguments: the literal mode, then the parser's shortest new and recent match. Short matches pack
// tighter; longer ones make fewer commands, which is what decode speed pays for.
BENCHMARK(BM_LeviathanText)->Apply(setup)->Args({1, 4, 3})->Args({1, 16, 8})->Args({4, 16, 8});
BENCHMARK(BM_LeviathanTexture)->Apply(setup)->Args({3, 4, 3})->Args({3, 16, 8})->Args({0, 16, 8});

}  // namespace

BENCHMARK_MAIN();

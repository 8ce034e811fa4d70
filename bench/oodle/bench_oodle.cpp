// Stored and fill quanta against memcpy of the same size, measured in the same iterations: the
// "vs_memcpy" counter is memcpy's time over the decode's (1.0 = as fast as memcpy, target >= 0.5).
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.hpp"
#include "oodle/oodle.hpp"
#include "oodle_test/stream_builder.hpp"

namespace {

using oodle_test::Bytes;
using Clock = std::chrono::steady_clock;

// Times a memcpy and a decode of the same size back to back, so both sides see the same machine
// state. The stream must decode to exactly size bytes, otherwise the benchmark stops with an
// error. The buffers are made before the loop, which keeps allocation out of both spans.
void run(benchmark::State& state, const Bytes& stream, std::size_t size) {
  Bytes output(size), copy(size);
  const Bytes source = oodle_test::counting(size);
  double decode_seconds = 0, memcpy_seconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::memcpy(copy.data(), source.data(), size);
    benchmark::DoNotOptimize(copy.data());
    // Makes the compiler treat the copied bytes as read, so it can neither drop the memcpy nor
    // leave its stores pending past the clock read.
    benchmark::ClobberMemory();
    auto t1 = Clock::now();
    const std::size_t produced = oodle::oodle_decompress(stream, output);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    if (produced != size) {
      state.SkipWithError("decode failed");
      return;
    }
    memcpy_seconds += std::chrono::duration<double>(t1 - t0).count();
    decode_seconds += std::chrono::duration<double>(t2 - t1).count();
    // Only the decode counts as the iteration's time, which is why sizes() asks for manual time.
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // With 2 ms of memcpy and 4 ms of decode in total this gives 0.5.
  state.counters["vs_memcpy"] = decode_seconds > 0 ? memcpy_seconds / decode_seconds : 0;
}

// A PAK compression block (64 KiB) and a large whole-file stream.
std::size_t size_arg(const benchmark::State& state) {
  return spokewright_bench::scaled(static_cast<std::size_t>(state.range(0)), 4096);
}

void BM_StoredKrakenBlocks(benchmark::State& state) {
  const std::size_t size = size_arg(state);
  run(state, oodle_test::stored_stream(oodle_test::counting(size)), size);
}

void BM_StoredLznaQuanta(benchmark::State& state) {
  const std::size_t size = size_arg(state);
  const Bytes data = oodle_test::counting(size);
  oodle_test::StreamBuilder builder;
  // Cuts the data into quanta of 0x4000 bytes, the last one shorter if size is not a multiple: 64
  // KiB gives four, the 4096-byte small run gives one. A block header has to come before the first
  // quantum of each kBlockBytes stretch.
  for (std::size_t at = 0; at < size; at += 0x4000) {
    if (at % oodle_test::kBlockBytes == 0) builder.block(oodle_test::kLzna);
    builder.stored(std::span(data).subspan(at, std::min<std::size_t>(0x4000, size - at)));
  }
  run(state, builder.bytes(), size);
}

void BM_FillKrakenQuanta(benchmark::State& state) {
  const std::size_t size = size_arg(state);
  oodle_test::StreamBuilder builder;
  // One fill per block, so the stream holds no literal data and the decode is mostly writing
  // output.
  for (std::size_t at = 0; at < size; at += oodle_test::kBlockBytes) builder.block(oodle_test::kKraken).fill(0x5A);
  run(state, builder.bytes(), size);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(64 << 10)->Arg(16 << 20)->UseManualTime();
  spokewright_bench::configure(b);
}

BENCHMARK(BM_StoredKrakenBlocks)->Apply(sizes);
BENCHMARK(BM_StoredLznaQuanta)->Apply(sizes);
BENCHMARK(BM_FillKrakenQuanta)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();

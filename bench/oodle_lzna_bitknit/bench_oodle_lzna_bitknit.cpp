// LZNA and BitKnit decoding against zlib inflate of the same data, measured in the same iterations:
// "vs_zlib" is inflate's time over the decode's (targets: LZNA >= 0.2, BitKnit >= 0.3).
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench_support.hpp"
#include "encoder/bitknit_encoder.hpp"
#include "encoder/lzna_encoder.hpp"
#include "lzna_bitknit_data.hpp"
#include "oodle/oodle.hpp"

namespace {

using oodle_test::Bytes;
using Clock = std::chrono::steady_clock;

Bytes sample(int kind, std::size_t size) {
  return kind == 0 ? oodle_test::text_like(size, 42) : oodle_test::records(size, 43);
}

// Shared by both codecs: lzna picks only the encoder, and the decode below goes through the same
// oodle_decompress call with no codec argument. Everything before the loop is preparation and
// stays outside the timings.
void run(benchmark::State& state, bool lzna) {
  const std::size_t size = spokewright_bench::scaled(4 << 20, 64 << 10);
  const Bytes data = sample(static_cast<int>(state.range(0)), size);
  const Bytes stream = lzna ? oodle_test::lzna_stream(data) : oodle_test::bitknit_stream(data);
  // zlib uses this variable twice: compress2 reads it as the buffer's capacity and overwrites it
  // with the compressed length. The vector is not shrunk afterwards, so later code must use
  // deflated_size, not deflated.size().
  uLongf deflated_size = compressBound(static_cast<uLong>(size));
  Bytes deflated(deflated_size);
  if (compress2(deflated.data(), &deflated_size, data.data(), static_cast<uLong>(size), 6) != Z_OK) {
    state.SkipWithError("deflate failed");
    return;
  }
  Bytes output(size), inflated(size);
  double decode_seconds = 0, zlib_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Reset on each pass because uncompress overwrites the capacity with the length it produced.
    uLongf inflated_size = static_cast<uLongf>(size);
    const int z = uncompress(inflated.data(), &inflated_size, deflated.data(), deflated_size);
    benchmark::DoNotOptimize(inflated.data());
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    const std::size_t produced = oodle::oodle_decompress(stream, output);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    // Checked after t2, so comparing the bytes adds to neither side's time.
    if (z != Z_OK || produced != size || output != data) {
      state.SkipWithError("decode failed");
      return;
    }
    zlib_seconds += std::chrono::duration<double>(t1 - t0).count();
    decode_seconds += std::chrono::duration<double>(t2 - t1).count();
    // Only the decode is reported as iteration time; inflate reaches the results through its
    // counters alone.
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MBps"] = decode_seconds > 0 ? bytes / decode_seconds / 1e6 : 0;
  state.counters["zlib_MBps"] = zlib_seconds > 0 ? bytes / zlib_seconds / 1e6 : 0;
  // Both sides produce the same bytes, so the time ratio is also the speed ratio: 10 ms of inflate
  // against 40 ms of decode gives 0.25, enough for LZNA's target but not for BitKnit's.
  state.counters["vs_zlib"] = decode_seconds > 0 ? zlib_seconds / decode_seconds : 0;
  state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(size);
  state.counters["zlib_ratio"] = static_cast<double>(deflated_size) / static_cast<double>(size);
}

void BM_Lzna(benchmark::State& state) { run(state, true); }
void BM_Bitknit(benchmark::State& state) { run(state, false); }

// 0: text-like words, 1: drifting binary records.
void inputs(benchmark::internal::Benchmark* b) {
  // UseManualTime makes the library take the time passed to SetIterationTime instead of measuring
  // the whole loop body.
  b->ArgName("data")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  spokewright_bench::configure(b);
}

BENCHMARK(BM_Lzna)->Apply(inputs);
BENCHMARK(BM_Bitknit)->Apply(inputs);

}  // namespace

BENCHMARK_MAIN();

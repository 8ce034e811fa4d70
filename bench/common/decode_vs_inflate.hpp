#pragma once
// One decoder's benchmark against zlib: the same data is inflated and decoded through oodle_decompress
// in the same iterations, and the counters report both speeds and their ratio ("vs_inflate": inflate's
// time over the decoder's), the command count and both compression ratios.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "oodle/oodle.hpp"

namespace spokewright_bench {

inline std::vector<std::uint8_t> deflate_bytes(const std::vector<std::uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK) return {};
  out.resize(size);
  return out;
}

// STREAM is DATA encoded by the decoder under test; SPEED_COUNTER names its MB/s counter.
inline void decode_vs_inflate(benchmark::State& state, const std::vector<std::uint8_t>& data,
                              const std::vector<std::uint8_t>& stream, std::size_t commands,
                              const std::string& speed_counter) {
  using Clock = std::chrono::steady_clock;
  const std::vector<std::uint8_t> deflated = deflate_bytes(data);
  if (deflated.empty()) {
    state.SkipWithError("could not deflate the data");
    return;
  }
  std::vector<std::uint8_t> output(data.size()), inflated(data.size());
  double decode_seconds = 0, inflate_seconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    uLongf inflated_size = static_cast<uLongf>(inflated.size());
    const int z = uncompress(inflated.data(), &inflated_size, deflated.data(), static_cast<uLong>(deflated.size()));
    benchmark::DoNotOptimize(inflated.data());
    auto t1 = Clock::now();
    const std::size_t produced = oodle::oodle_decompress(stream, output);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    if (z != Z_OK || produced != data.size()) {
      state.SkipWithError("decode failed");
      return;
    }
    inflate_seconds += std::chrono::duration<double>(t1 - t0).count();
    decode_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  if (output != data) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  const double mb = static_cast<double>(data.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters[speed_counter] = decode_seconds > 0 ? mb / decode_seconds : 0;
  state.counters["inflate_MBps"] = inflate_seconds > 0 ? mb / inflate_seconds : 0;
  state.counters["vs_inflate"] = decode_seconds > 0 ? inflate_seconds / decode_seconds : 0;
  state.counters["commands"] = static_cast<double>(commands);
  state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(data.size());
  state.counters["zlib_ratio"] = static_cast<double>(deflated.size()) / static_cast<double>(data.size());
}

}  // namespace spokewright_bench

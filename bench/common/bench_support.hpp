#pragma once
// Benchmarks run full-size by hand and in a smoke mode (tiny sizes, one iteration) from scripts/test,
// which sets SPOKEWRIGHT_BENCH_SMOKE=1 so every benchmark keeps building and running.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace spokewright_bench {

inline bool smoke_mode() {
  const char* value = std::getenv("SPOKEWRIGHT_BENCH_SMOKE");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

// The full size by hand, the smoke size under scripts/test.
inline std::size_t scaled(std::size_t full, std::size_t smoke) { return smoke_mode() ? smoke : full; }

// Applies the smoke rule (one iteration) to a registered benchmark.
inline benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b) {
  if (smoke_mode()) b->Iterations(1);
  return b;
}

// The process's peak resident memory so far, in MB.
inline double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

}  // namespace spokewright_bench

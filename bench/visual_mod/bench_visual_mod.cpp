// write_mod_package of a package carrying 20 uncompressed 1024x1024 BGRA textures against one zlib
// deflate (level 6, raw) of the same bytes, in the same run; also the peak memory next to the input size.
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "assets/mod_package.hpp"
#include "bench_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Texture-like bytes: smooth gradients with a little noise, so deflate has real work.
std::vector<std::uint8_t> textures(std::size_t count, std::size_t side) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count * side * side * 4);
  std::uint32_t noise = 12345;
  for (std::size_t t = 0; t < count; ++t) {
    for (std::size_t y = 0; y < side; ++y) {
      for (std::size_t x = 0; x < side; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const auto jitter = static_cast<std::uint8_t>((noise >> 28) & 3);
        bytes.push_back(static_cast<std::uint8_t>(x * 255 / side + jitter));
        bytes.push_back(static_cast<std::uint8_t>(y * 255 / side + t));
        bytes.push_back(static_cast<std::uint8_t>((x ^ y) + jitter));
        bytes.push_back(255);
      }
    }
  }
  return bytes;
}

std::size_t raw_deflate(const std::vector<std::uint8_t>& input) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[8192]);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  std::size_t total = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    stream.next_out = out.get();
    stream.avail_out = 8192;
    rc = deflate(&stream, Z_FINISH);
    total += 8192 - stream.avail_out;
  }
  deflateEnd(&stream);
  return total;
}

void BM_WriteModPackage(benchmark::State& state) {
  const std::size_t side = spokewright_bench::scaled(1024, 32);
  const std::vector<std::uint8_t> pak = textures(20, side);
  const auto dir =
      std::filesystem::temp_directory_path() / ("spokewright-bench-visual-mod-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto database = dir / "career.mrd";
  std::ofstream(database, std::ios::binary) << "database";
  spokewright::VisualModManifest manifest;
  manifest.name = "Bench";
  manifest.yrxProfile = "yrx-2026";
  manifest.databaseFile = "career.mrd";
  manifest.pakFile = "bench_P.pak";
  const double rss_before = spokewright_bench::peak_rss_mb();
  double baseline = 0, package = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(raw_deflate(pak));
    const auto t1 = Clock::now();
    auto written =
        spokewright::write_mod_package(dir / "out.tmp", database, std::nullopt, manifest.pakFile, pak, manifest);
    if (!written) state.SkipWithError(written.error().c_str());
    const auto t2 = Clock::now();
    baseline += std::chrono::duration<double>(t1 - t0).count();
    package += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  std::filesystem::remove_all(dir);
  state.counters["ratio_to_deflate6"] = baseline > 0 ? package / baseline : 0;
  state.counters["input_MB"] = static_cast<double>(pak.size()) / (1024.0 * 1024.0);
  state.counters["peak_rss_MB_before"] = rss_before;
  state.counters["peak_rss_MB"] = spokewright_bench::peak_rss_mb();
}

}  // namespace

BENCHMARK(BM_WriteModPackage)
    ->Apply([](auto* b) {
      b->Iterations(3);
      spokewright_bench::configure(b);
    }) -> UseManualTime() -> Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

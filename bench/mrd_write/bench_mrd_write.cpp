// write_database of a large generated database against zlib deflate (level 1, as the envelope uses) of the
// same tree, in the same run; also the process's peak memory.
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "mrd_gen/generator.hpp"
#include "yrx_mrd/writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const yrx_mrd::MrdDatabase& database() {
  // Full size: 8 tables x 33 columns x 200k rows, about 300 MB of tree.
  static const yrx_mrd::MrdDatabase db =
      mrd_gen::build_database(mrd_gen::generic_shape({8, 33, spokewright_bench::scaled(200000, 200)}), 1);
  return db;
}

// The baseline: one level-1 deflate of the tree into a new buffer of its bound (new each time, as the writer's).
std::size_t bare_deflate(const std::vector<std::uint8_t>& tree) {
  uLongf size = compressBound(tree.size());
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
  if (compress2(out.get(), &size, tree.data(), tree.size(), 1) != Z_OK) std::abort();
  benchmark::DoNotOptimize(out.get());
  return size;
}

void BM_WriteDatabase(benchmark::State& state) {
  const auto& db = database();
  const std::vector<std::uint8_t> tree = yrx_mrd::serialize_database(db).value();
  const double rss_before = spokewright_bench::peak_rss_mb();
  double deflate_seconds = 0, write_seconds = 0;
  std::size_t file_size = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(bare_deflate(tree));
    const auto t1 = Clock::now();
    auto file = yrx_mrd::write_database(db);
    if (!file) state.SkipWithError(file.error().c_str());
    file_size = file ? file->size() : 0;
    benchmark::DoNotOptimize(file);
    const auto t2 = Clock::now();
    const double write = std::chrono::duration<double>(t2 - t1).count();
    deflate_seconds += std::chrono::duration<double>(t1 - t0).count();
    write_seconds += write;
    state.SetIterationTime(write);
  }
  const double mb = static_cast<double>(tree.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(tree.size()) * state.iterations());
  state.counters["tree_MB"] = static_cast<double>(tree.size()) / 1e6;
  state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
  state.counters["write_MBps"] = mb / write_seconds;
  state.counters["deflate_MBps"] = mb / deflate_seconds;
  state.counters["write_vs_deflate"] = write_seconds / deflate_seconds;
  // Peak of the whole process (the model and the baseline's buffers included), before and after writing.
  state.counters["peak_rss_MB_before"] = rss_before;
  state.counters["peak_rss_MB"] = spokewright_bench::peak_rss_mb();
}

}  // namespace

BENCHMARK(BM_WriteDatabase)
    ->Apply([](auto* b) {
      b->Iterations(3);
      spokewright_bench::configure(b);
    }) -> UseManualTime() -> Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

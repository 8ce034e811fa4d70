// read_database of a large generated file against plain zlib inflate of the same envelope, in the same run.
// The figure that matters is read_vs_inflate: the whole read costs this many times the bare inflate.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "mrd_gen/generator.hpp"
#include "yrx_mrd/reader.hpp"
#include "yrx_mrd/writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
  std::vector<std::uint8_t> file;
  std::size_t tree_size = 0;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    // Full size: 8 tables x 33 columns x 200k rows, about 300 MB of tree.
    const mrd_gen::GenericScale scale{8, 33, spokewright_bench::scaled(200000, 200)};
    Fixture out;
    {
      const auto db = mrd_gen::build_database(mrd_gen::generic_shape(scale), 1);
      out.tree_size = yrx_mrd::serialize_database(db).value().size();
      out.file = yrx_mrd::write_database(db).value();
    }
    return out;
  }();
  return f;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The baseline: one inflate of the envelope's stream into a new buffer of the known size. The buffer is new each
// time, as the reader's is: on a fresh buffer the page faults cost as much as the inflate itself.
void bare_inflate(const std::vector<std::uint8_t>& file) {
  const std::uint32_t tree_size = u32_at(file, 4);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[tree_size]);
  uLongf size = tree_size;
  if (uncompress(out.get(), &size, file.data() + 12, u32_at(file, 8)) != Z_OK || size != tree_size) std::abort();
  benchmark::DoNotOptimize(out.get());
}

void BM_ReadDatabase(benchmark::State& state) {
  const Fixture& f = fixture();
  double inflate_seconds = 0, read_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bare_inflate(f.file);
    const auto t1 = Clock::now();
    auto db = yrx_mrd::read_database(f.file);
    if (!db) state.SkipWithError(db.error().c_str());
    benchmark::DoNotOptimize(db);
    const auto t2 = Clock::now();
    const double read = std::chrono::duration<double>(t2 - t1).count();
    inflate_seconds += std::chrono::duration<double>(t1 - t0).count();
    read_seconds += read;
    state.SetIterationTime(read);
  }
  const double mb = static_cast<double>(f.tree_size) * static_cast<double>(state.iterations()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(f.tree_size) * state.iterations());
  state.counters["tree_MB"] = static_cast<double>(f.tree_size) / 1e6;
  state.counters["read_MBps"] = mb / read_seconds;
  state.counters["inflate_MBps"] = mb / inflate_seconds;
  state.counters["read_vs_inflate"] = read_seconds / inflate_seconds;
}

}  // namespace

BENCHMARK(BM_ReadDatabase)
    ->Apply([](auto* b) {
      b->Iterations(3);
      spokewright_bench::configure(b);
    }) -> UseManualTime() -> Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

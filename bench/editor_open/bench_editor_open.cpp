// Opening a profile-shaped yrx-2026 database (read, parse, detect, health baseline, session swap) and
// the health scan alone, against the bare read and a plain pass that formats every cell once, all in
// the same run. Figures are seconds per million cells ("s_per_Mcell"); the ratios to the baselines
// are what matters.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <spokewright_test/seed_corpus.hpp>

#include "bench_support.hpp"
#include "editor/files.hpp"
#include "editor/health.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "platform/file_system.hpp"
#include "text/cell_value.hpp"
#include "yrx_mrd/compression.hpp"
#include "yrx_mrd/reader.hpp"
#include "yrx_mrd/writer.hpp"

namespace {

struct Fixture {
  spokewright_test::TempDir dir;
  std::filesystem::path path;
  yrx_mrd::MrdDatabase database;
  const spokewright::GameProfile* profile = nullptr;
  double cells = 0;
};

const Fixture& fixture() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  f = std::make_unique<Fixture>();
  for (const auto& profile : spokewright::game_profiles())
    if (profile.id == "yrx-2026") f->profile = &profile;
  const std::size_t cyclists = spokewright_bench::scaled(
      spokewright::fixtures::fixture_cyclists(spokewright::fixtures::FixtureScale::Large), 40);
  f->database = spokewright::fixtures::build_profile_database(*f->profile, {.cyclists = cyclists, .seed = 7});
  for (const auto& table : f->database.tables) f->cells += static_cast<double>(table.row_count * table.columns.size());
  f->path = f->dir / "career.mrd";
  const auto bytes = yrx_mrd::write_database(f->database).value();
  if (!spokewright::system_file_system().write_new_file(f->path, bytes)) std::abort();
  return *f;
}

void per_million_cells(benchmark::State& state, double cells) {
  state.counters["s_per_Mcell"] =
      benchmark::Counter(cells / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_open_database(benchmark::State& state) {
  const Fixture& f = fixture();
  spokewright::AppState app;
  for (auto _ : state) {
    auto opened = spokewright::open_database(f.path.string(), app);
    if (!opened) state.SkipWithError(opened.error().c_str());
    benchmark::DoNotOptimize(opened);
  }
  per_million_cells(state, f.cells);
}

void BM_health_scan(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto scan = spokewright::scan_database_health(f.database, f.profile);
    benchmark::DoNotOptimize(scan);
  }
  per_million_cells(state, f.cells);
}

// Baseline: the read and parse that every open pays.
void BM_read_database(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto bytes = spokewright::system_file_system().read_file(f.path, yrx_mrd::kMaxTreeSize).value();
    auto db = yrx_mrd::read_database(bytes);
    benchmark::DoNotOptimize(db);
  }
  per_million_cells(state, f.cells);
}

// Baseline: one display text per cell, the least any full scan does.
void BM_format_every_cell(benchmark::State& state) {
  const Fixture& f = fixture();
  std::string text;
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& table : f.database.tables)
      for (const auto& column : table.columns)
        for (std::size_t r = 0; r < table.row_count; ++r) {
          text.clear();
          spokewright::append_cell_value(text, column, r);
          total += text.size();
        }
    benchmark::DoNotOptimize(total);
  }
  per_million_cells(state, f.cells);
}

}  // namespace

BENCHMARK(BM_open_database)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK(BM_health_scan)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK(BM_read_database)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK(BM_format_every_cell)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK_MAIN();

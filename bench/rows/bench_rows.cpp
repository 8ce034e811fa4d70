// Deleting and restoring 100 rows of a large profile-shaped yrx-2026 database, one table at a time and
// through the batch commands, against copying the whole table list (what a batch would pay if it
// worked on a copy of the database) and copying the one table, all in the same run.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "editor/rows.hpp"
#include "fixtures/profile_fixtures.hpp"

namespace {

constexpr std::size_t kRows = 100;

struct Fixture {
  yrx_mrd::MrdDatabase database;
  const spokewright::GameProfile* profile = nullptr;
  std::size_t table = 0;  // the cyclist table, the largest one
  std::vector<std::uint64_t> positions;
};

const Fixture& fixture() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  f = std::make_unique<Fixture>();
  for (const auto& profile : spokewright::game_profiles())
    if (profile.id == "yrx-2026") f->profile = &profile;
  const std::size_t cyclists = spokewright_bench::scaled(
      spokewright::fixtures::fixture_cyclists(spokewright::fixtures::FixtureScale::kLarge), 200);
  f->database = spokewright::fixtures::build_profile_database(*f->profile, {.cyclists = cyclists, .seed = 7});
  for (std::size_t t = 0; t < f->database.tables.size(); ++t)
    if (f->database.tables[t].name == "DYN_cyclist") f->table = t;
  const std::uint64_t rows = f->database.tables[f->table].row_count;
  for (std::size_t i = 0; i < kRows; ++i) f->positions.push_back(i * rows / kRows);
  return *f;
}

void open(spokewright::AppState& app, const Fixture& f) {
  auto guard = app.editor_state.lock();
  spokewright::EditorSession session;
  session.database = f.database;
  session.profile = f.profile;
  guard->get() = std::move(session);
}

void BM_delete_restore_rows(benchmark::State& state) {
  const Fixture& f = fixture();
  spokewright::AppState app;
  open(app, f);
  for (auto _ : state) {
    auto deleted = spokewright::delete_rows(f.table, f.positions, false, app);
    if (!deleted) return state.SkipWithError(deleted.error().c_str());
    auto restored = spokewright::restore_rows(f.table, std::move(deleted->rows), app);
    if (!restored) return state.SkipWithError(restored.error().c_str());
    benchmark::DoNotOptimize(restored);
  }
}

void BM_delete_restore_batch(benchmark::State& state) {
  const Fixture& f = fixture();
  spokewright::AppState app;
  open(app, f);
  for (auto _ : state) {
    auto deleted = spokewright::delete_rows(f.table, f.positions, false, app);  // snapshots for the groups
    if (!deleted) return state.SkipWithError(deleted.error().c_str());
    std::vector<spokewright::WizardRowGroup> groups{{f.table, "DYN_cyclist", std::move(deleted->rows)}};
    auto restored = spokewright::restore_rows_batch(groups, app);
    if (!restored) return state.SkipWithError(restored.error().c_str());
    auto removed = spokewright::delete_rows_batch(groups, app);
    if (!removed) return state.SkipWithError(removed.error().c_str());
    auto back = spokewright::restore_rows_batch(std::move(groups), app);
    if (!back) return state.SkipWithError(back.error().c_str());
    benchmark::DoNotOptimize(back);
  }
}

// Baseline: the whole-database copy of the batch model.
void BM_clone_tables(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto copy = yrx_mrd::clone_tables(f.database.tables);
    benchmark::DoNotOptimize(copy);
  }
}

// Baseline: the one-table copy of the single-table model.
void BM_clone_table(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto copy = yrx_mrd::clone_columns(f.database.tables[f.table].columns);
    benchmark::DoNotOptimize(copy);
  }
}

}  // namespace

BENCHMARK(BM_delete_restore_rows)->Apply([](auto* b) {
  spokewright_bench::configure(b)->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_delete_restore_batch)->Apply([](auto* b) {
  spokewright_bench::configure(b)->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_clone_tables)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK(BM_clone_table)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK_MAIN();

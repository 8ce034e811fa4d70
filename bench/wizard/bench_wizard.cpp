// A race preview of the creation wizard on a large profile-shaped yrx-2026 database, against copying
// the whole table list once (what a preview would pay to work on a copy of every table), in the same
// run. The template is a stage race, so stages and an entry rule are created too.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "bench_support.hpp"
#include "bulk/creation_wizard.hpp"
#include "fixtures/profile_fixtures.hpp"

namespace {

struct Fixture {
  yrx_mrd::MrdDatabase database;
  const spokewright::GameProfile* profile = nullptr;
  spokewright::CreationWizardRequest request;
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
  std::size_t races = 0;
  for (std::size_t t = 0; t < f->database.tables.size(); ++t)
    if (f->database.tables[t].name == "STA_race") races = t;
  // Race row 0 of the fixtures is a stage race.
  f->request = {spokewright::CreationWizardKind::kRace,
                races,
                0,
                {{"race name", "Tour of Glass"}, {"abbreviation", "TOG"}, {"start date", "20260301"}}};
  return *f;
}

void BM_race_preview(benchmark::State& state) {
  const Fixture& f = fixture();
  spokewright::AppState app;
  {
    auto guard = app.editor_state.lock();
    spokewright::EditorSession session;
    session.database = f.database;
    session.profile = f.profile;
    guard->get() = std::move(session);
  }
  for (auto _ : state) {
    auto preview = spokewright::preview_creation_wizard(f.request, app);
    if (!preview) return state.SkipWithError(preview.error().c_str());
    benchmark::DoNotOptimize(preview);
  }
}

// Baseline: one copy of the whole table list.
void BM_clone_tables(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto copy = yrx_mrd::clone_tables(f.database.tables);
    benchmark::DoNotOptimize(copy);
  }
}

}  // namespace

BENCHMARK(BM_race_preview)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK(BM_clone_tables)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK_MAIN();

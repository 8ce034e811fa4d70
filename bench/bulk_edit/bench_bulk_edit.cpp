// Bulk edit and the ability operation against the bare cell round trip they are built on: for the
// same cells, format_cell_value of each and parse_cell_value of that text into a copy of the column,
// timed in the same run. Three pairs, each with its ratio as the figure (goal: at most 2):
//   - a "filtered" increase by 1 over every cyclist (100k) of a plain Integer column (gene_i_size);
//   - the same on the team reference fkIDteam, whose after texts are checked and labelled;
//   - "Adjust cyclist abilities" by +1 over 10k selected cyclists (14 columns, 140k cells).
// The filter (isNotEmpty on the edited column) lets every row through; the kept query is dropped
// before each call, so each pays its selection. Only the preview runs: the database stays as built.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "bulk/bulk_edit.hpp"
#include "bulk/domain_tools.hpp"
#include "editor/model_lookup.hpp"
#include "editor/table_query.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "state/app_state.hpp"
#include "text/cell_value.hpp"

namespace {

using spokewright::AppState;

constexpr std::string_view kAbilities[] = {"charac_i_plain",       "charac_i_mountain",   "charac_i_medium_mountain",
                                           "charac_i_downhilling", "charac_i_cobble",     "charac_i_timetrial",
                                           "charac_i_prologue",    "charac_i_sprint",     "charac_i_acceleration",
                                           "charac_i_endurance",   "charac_i_resistance", "charac_i_recuperation",
                                           "charac_i_hill",        "charac_i_baroudeur"};

struct Fixture {
  AppState app;
  std::size_t cyclists = 0;
  std::size_t table = 0;
  std::size_t size = 0;
  std::size_t team = 0;
  std::size_t selected = 0;
};

spokewright::EditorSession& session(Fixture& f) { return *f.app.editor_state.lock()->get(); }

Fixture& fixture() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  f = std::make_unique<Fixture>();
  const spokewright::GameProfile& profile = spokewright::game_profiles()[1];
  spokewright::fixtures::ProfileFixtureOptions options;
  options.cyclists = spokewright_bench::scaled(100000, 200);
  yrx_mrd::MrdDatabase db = spokewright::fixtures::build_profile_database(profile, options);
  const yrx_mrd::MrdTable* cyclists = spokewright::first_table(db, "DYN_cyclist", &f->table);
  spokewright::first_column(*cyclists, "gene_i_size", &f->size);
  spokewright::first_column(*cyclists, "fkIDteam", &f->team);
  f->cyclists = cyclists->row_count;
  f->selected = std::min<std::size_t>(f->cyclists, spokewright_bench::scaled(10000, 100));
  // Raising a team key by one must name a team: move the riders of the last team to the one before.
  const yrx_mrd::MrdTable* teams = spokewright::first_table(db, "DYN_team");
  auto& keys = std::get<yrx_mrd::IntegerValues>(db.tables[f->table].columns[f->team].values).values;
  const auto& team_ids = std::get<yrx_mrd::IntegerValues>(spokewright::first_column(*teams, "IDteam")->values).values;
  const std::int32_t last = *std::max_element(team_ids.begin(), team_ids.end());
  for (std::int32_t& key : keys)
    if (key == last) key = last - 1;
  auto guard = f->app.editor_state.lock();
  spokewright::EditorSession open;
  open.database = std::move(db);
  open.profile = &profile;
  guard->get() = std::move(open);
  return *f;
}

void forget_kept_query(Fixture& f) { spokewright::drop_table_query_cache(session(f), f.table); }

void bulk_increase(benchmark::State& state, std::size_t column) {
  Fixture& f = fixture();
  spokewright::BulkEditRequest request;
  request.table_index = f.table;
  request.column_index = column;
  request.scope = spokewright::BulkScope::kFiltered;
  request.filters = {{column, spokewright::FilterOperator::kIsNotEmpty, "", {}}};
  request.operation = spokewright::BulkOperation::kIncrease;
  request.value.assign(1, '1');  // assigning the literal trips a false -Wrestrict of g++ 12 at -O3
  std::size_t changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    forget_kept_query(f);
    state.ResumeTiming();
    auto preview = spokewright::preview_bulk_edit(request, f.app);
    if (!preview) {
      state.SkipWithError(preview.error().c_str());
      return;
    }
    changes = preview->changes.size();
    benchmark::DoNotOptimize(preview);
  }
  state.counters["cells"] = static_cast<double>(changes);
}

// The bare round trip over COLUMNS at ROWS rows.
void round_trip(benchmark::State& state, const std::vector<std::size_t>& columns, std::size_t rows) {
  Fixture& f = fixture();
  const yrx_mrd::MrdTable& table = session(f).database.tables[f.table];
  std::vector<yrx_mrd::MrdColumn> copies;
  for (std::size_t c : columns) copies.push_back(yrx_mrd::clone_column(table.columns[c]));
  for (auto _ : state) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const yrx_mrd::MrdColumn& column = table.columns[columns[i]];
      for (std::size_t row = 0; row < rows; ++row) {
        const std::string text = spokewright::format_cell_value(column, row);
        benchmark::DoNotOptimize(spokewright::parse_cell_value(copies[i], row, text));
      }
    }
    benchmark::ClobberMemory();
  }
  state.counters["cells"] = static_cast<double>(columns.size() * rows);
}

void BM_bulk_increase_integer(benchmark::State& state) { bulk_increase(state, fixture().size); }
void BM_round_trip_integer(benchmark::State& state) { round_trip(state, {fixture().size}, fixture().cyclists); }
void BM_bulk_increase_team(benchmark::State& state) { bulk_increase(state, fixture().team); }
void BM_round_trip_team(benchmark::State& state) { round_trip(state, {fixture().team}, fixture().cyclists); }

void BM_adjust_abilities(benchmark::State& state) {
  Fixture& f = fixture();
  spokewright::DomainBulkRequest request;
  request.table_index = f.table;
  request.row_indices.resize(f.selected);
  std::iota(request.row_indices.begin(), request.row_indices.end(), std::uint64_t{0});
  request.operation = spokewright::DomainBulkOperation::kAdjustCyclistAbilities;
  request.amount = 1;
  std::size_t changes = 0;
  for (auto _ : state) {
    auto preview = spokewright::preview_domain_bulk_edit(request, f.app);
    if (!preview) {
      state.SkipWithError(preview.error().c_str());
      return;
    }
    changes = preview->changes.size();
    benchmark::DoNotOptimize(preview);
  }
  state.counters["cells"] = static_cast<double>(changes);
}

void BM_round_trip_abilities(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<std::size_t> columns;
  const yrx_mrd::MrdTable& table = session(f).database.tables[f.table];
  for (std::string_view name : kAbilities) {
    std::size_t index = 0;
    if (spokewright::first_column(table, name, &index) != nullptr) columns.push_back(index);
  }
  round_trip(state, columns, f.selected);
}

void configure(benchmark::internal::Benchmark* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); }

}  // namespace

BENCHMARK(BM_bulk_increase_integer)->Apply(configure);
BENCHMARK(BM_round_trip_integer)->Apply(configure);
BENCHMARK(BM_bulk_increase_team)->Apply(configure);
BENCHMARK(BM_round_trip_team)->Apply(configure);
BENCHMARK(BM_adjust_abilities)->Apply(configure);
BENCHMARK(BM_round_trip_abilities)->Apply(configure);
BENCHMARK_MAIN();

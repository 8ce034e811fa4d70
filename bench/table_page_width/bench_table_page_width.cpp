// The grid's page request (90 rows, no search, filter or sort) on the wide cyclists table of an
// edition-shaped database (54 columns, 30k cyclists, reference columns labelled from other tables)
// and on a 16-column generic table of 100k rows, as mrd-gen writes them. Each has two cases:
//   - first page: every kept label map is stale (as after opening the database or after a change
//     to every table), so the page pays for the labels it shows;
//   - jump: deep pages one after another with nothing changed, as a scroll or a jump asks for them;
//   - answer: the same jumps through the command table, arguments read from JSON text and the page
//     written as the JSON text the transport sends (what the page waits for, short of the transport).
// The same-run baseline of each table is the bare text of the page's cells (format_cell_value of
// 90 rows of every column, no labels): the figure is the ratio of a jump to it, and the ratio of the
// wide table's jump to the narrow one's.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "editor/model_lookup.hpp"
#include "editor/table_page.hpp"
#include "editor/table_query.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/command_table.hpp"
#include "mrd_gen/generator.hpp"
#include "state/app_state.hpp"
#include "text/cell_value.hpp"

namespace {

using spokewright::AppState;

constexpr std::uint64_t kPageRows = 90;

struct Fixture {
  AppState app;
  std::size_t table = 0;
  std::size_t rows = 0;
  std::size_t columns = 0;
};

spokewright::EditorSession& session(Fixture& f) { return *f.app.editor_state.lock()->get(); }

void open(Fixture& f, yrx_mrd::MrdDatabase database, const spokewright::GameProfile* profile, std::string_view name) {
  const yrx_mrd::MrdTable* table = spokewright::first_table(database, name, &f.table);
  f.rows = table->row_count;
  f.columns = table->columns.size();
  auto guard = f.app.editor_state.lock();
  spokewright::EditorSession opened;
  opened.database = std::move(database);
  opened.profile = profile;
  guard->get() = std::move(opened);
}

Fixture& career() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  f = std::make_unique<Fixture>();
  const spokewright::GameProfile* profile = nullptr;
  for (const auto& candidate : spokewright::game_profiles())
    if (candidate.id == "yrx-2026") profile = &candidate;
  spokewright::fixtures::ProfileFixtureOptions options;
  options.cyclists = spokewright_bench::scaled(
      spokewright::fixtures::fixture_cyclists(spokewright::fixtures::FixtureScale::kLarge), 300);
  open(*f, spokewright::fixtures::build_profile_database(*profile, options), profile, "DYN_cyclist");
  return *f;
}

Fixture& generic() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  f = std::make_unique<Fixture>();
  const mrd_gen::GenericScale scale{1, 16, spokewright_bench::scaled(100000, 1000)};
  open(*f, mrd_gen::build_database(mrd_gen::generic_shape(scale), 1), nullptr, "GEN_table_0");
  return *f;
}

// Deep offsets far apart, so that no two pages in a row overlap.
std::vector<std::uint64_t> jump_offsets(const Fixture& f) {
  std::vector<std::uint64_t> offsets;
  const std::uint64_t last = f.rows > kPageRows ? f.rows - kPageRows : 0;
  for (std::uint64_t step : {97u, 13u, 61u, 29u, 83u, 5u, 71u, 41u, 89u, 19u}) offsets.push_back(last * step / 100);
  return offsets;
}

bool request(benchmark::State& state, Fixture& f, std::uint64_t offset) {
  auto page = spokewright::get_table_page(f.table, offset, kPageRows, std::nullopt, {}, spokewright::FilterMode::kAll,
                                          {}, f.app);
  if (!page) {
    state.SkipWithError(page.error().c_str());
    return false;
  }
  benchmark::DoNotOptimize(page);
  return true;
}

void first_page(benchmark::State& state, Fixture& f) {
  for (auto _ : state) {
    state.PauseTiming();
    spokewright::drop_all_table_query_caches(session(f));
    state.ResumeTiming();
    if (!request(state, f, 0)) return;
  }
  state.counters["columns"] = static_cast<double>(f.columns);
}

void jump(benchmark::State& state, Fixture& f) {
  const std::vector<std::uint64_t> offsets = jump_offsets(f);
  if (!request(state, f, offsets.back())) return;  // labels as the page before left them
  std::size_t next = 0;
  for (auto _ : state) {
    if (!request(state, f, offsets[next])) return;
    next = (next + 1) % offsets.size();
  }
  state.counters["columns"] = static_cast<double>(f.columns);
}

void answer(benchmark::State& state, Fixture& f) {
  spokewright::CommandTable table;
  table.set_body<spokewright::cmd::GetTablePage>(&spokewright::get_table_page);
  const spokewright::CommandTable::Adapter& adapter = *table.find("get_table_page");
  const std::vector<std::uint64_t> offsets = jump_offsets(f);
  const auto call = [&](std::uint64_t offset) {
    const std::string arguments = fmt::format(
        R"({{"tableIndex":{},"offset":{},"limit":{},"search":null,"filters":[],"filterMode":"all","sort":[]}})",
        f.table, offset, kPageRows);
    return adapter(spokewright::parse_call_arguments(arguments), f.app);
  };
  if (!call(offsets.back())) return;
  std::size_t next = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = call(offsets[next]);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      return;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text);
    next = (next + 1) % offsets.size();
  }
  state.counters["columns"] = static_cast<double>(f.columns);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void bare_cells(benchmark::State& state, Fixture& f) {
  const std::vector<std::uint64_t> offsets = jump_offsets(f);
  const yrx_mrd::MrdTable& table = session(f).database.tables[f.table];
  std::size_t next = 0;
  for (auto _ : state) {
    const std::uint64_t first = offsets[next];
    next = (next + 1) % offsets.size();
    std::vector<std::string> texts;
    texts.reserve(kPageRows * table.columns.size());
    for (std::uint64_t row = first; row < first + kPageRows && row < f.rows; ++row)
      for (const yrx_mrd::MrdColumn& column : table.columns)
        texts.push_back(spokewright::format_cell_value(column, static_cast<std::size_t>(row)));
    benchmark::DoNotOptimize(texts);
  }
  state.counters["columns"] = static_cast<double>(f.columns);
}

void BM_first_page_wide(benchmark::State& state) { first_page(state, career()); }
void BM_jump_wide(benchmark::State& state) { jump(state, career()); }
void BM_answer_wide(benchmark::State& state) { answer(state, career()); }
void BM_bare_cells_wide(benchmark::State& state) { bare_cells(state, career()); }
void BM_first_page_narrow(benchmark::State& state) { first_page(state, generic()); }
void BM_jump_narrow(benchmark::State& state) { jump(state, generic()); }
void BM_answer_narrow(benchmark::State& state) { answer(state, generic()); }
void BM_bare_cells_narrow(benchmark::State& state) { bare_cells(state, generic()); }

void configure(benchmark::internal::Benchmark* b) { spokewright_bench::configure(b)->Unit(benchmark::kMicrosecond); }

}  // namespace

BENCHMARK(BM_first_page_wide)->Apply(configure);
BENCHMARK(BM_jump_wide)->Apply(configure);
BENCHMARK(BM_answer_wide)->Apply(configure);
BENCHMARK(BM_bare_cells_wide)->Apply(configure);
BENCHMARK(BM_first_page_narrow)->Apply(configure);
BENCHMARK(BM_jump_narrow)->Apply(configure);
BENCHMARK(BM_answer_narrow)->Apply(configure);
BENCHMARK(BM_bare_cells_narrow)->Apply(configure);
BENCHMARK_MAIN();

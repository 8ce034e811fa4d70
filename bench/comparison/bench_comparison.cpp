// The comparison overview and the last row page of one table, over two generic databases of about a
// million cells (10 tables of 10 columns and 10000 rows, every data type) where 1% of the cells
// differ, against a plain loop that compares the same paired columns' values with `==` in the same
// run: over every table for the overview, over the page's table for the row page. The two ratios
// (overview / all tables, row page / one table) are the figures.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "bench_support.hpp"
#include "bulk/comparison.hpp"
#include "mrd_gen/generator.hpp"

namespace {

struct Fixture {
  spokewright::AppState app;
  yrx_mrd::MrdDatabase current;
  yrx_mrd::MrdDatabase comparison;
  std::uint64_t page_offset = 0;  // the last page of the first table
};

// One stored value made different, whatever the column's type.
void change_cell(yrx_mrd::MrdColumn& column, std::size_t row) {
  std::visit(
      [&](auto& list) {
        using Values = std::decay_t<decltype(list)>;
        auto& value = list.values[row];
        if constexpr (std::is_same_v<Values, yrx_mrd::TextValues>) {
          value += "x";
        } else if constexpr (std::is_same_v<Values, yrx_mrd::BooleanValues>) {
          value = value != 0 ? 0 : 1;
        } else if constexpr (std::is_same_v<Values, yrx_mrd::FloatListValues> ||
                             std::is_same_v<Values, yrx_mrd::IntegerListValues>) {
          value.push_back(1);
        } else if constexpr (std::is_same_v<Values, yrx_mrd::FloatValues>) {
          value ^= 1u;
        } else {
          value = static_cast<std::remove_reference_t<decltype(value)>>(value + 1);
        }
      },
      column.values);
}

Fixture& fixture() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  f = std::make_unique<Fixture>();
  const mrd_gen::GenericScale scale{static_cast<std::uint32_t>(spokewright_bench::scaled(10, 2)), 10,
                                    spokewright_bench::scaled(10000, 200)};
  f->current = mrd_gen::build_database(mrd_gen::generic_shape(scale), 11);
  f->comparison = f->current;
  // Every hundredth cell in row order.
  for (auto& table : f->comparison.tables) {
    const std::size_t cells = static_cast<std::size_t>(table.row_count) * table.columns.size();
    for (std::size_t cell = 0; cell < cells; cell += 100)
      change_cell(table.columns[cell % table.columns.size()], cell / table.columns.size());
  }
  {
    auto guard = f->app.editor_state.lock();
    spokewright::EditorSession session;
    session.path = "/bench/current.mrd";
    session.database = f->current;
    session.comparison = spokewright::ComparisonDatabase{"/bench/comparison.mrd", f->comparison};
    guard->get() = std::move(session);
  }
  auto first = spokewright::get_comparison_rows(f->current.tables[0].name, 0, 100, f->app);
  if (first) f->page_offset = first->total > 100 ? first->total - 100 : 0;
  return *f;
}

// Baseline: the unequal cells of the same column pairs, one typed loop per column.
std::uint64_t plain_compare(const yrx_mrd::MrdTable& a, const yrx_mrd::MrdTable& b) {
  std::uint64_t unequal = 0;
  for (std::size_t c = 0; c < a.columns.size(); ++c) {
    std::visit(
        [&](const auto& left) {
          const auto& right = std::get<std::decay_t<decltype(left)>>(b.columns[c].values);
          for (std::size_t r = 0; r < left.values.size(); ++r) unequal += left.values[r] == right.values[r] ? 0 : 1;
        },
        a.columns[c].values);
  }
  return unequal;
}

void BM_overview(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto overview = spokewright::get_comparison_overview(f.app);
    if (!overview) return state.SkipWithError(overview.error().c_str());
    benchmark::DoNotOptimize(overview->changed_cells);
  }
}

void BM_plain_compare_all_tables(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::uint64_t unequal = 0;
    for (std::size_t t = 0; t < f.current.tables.size(); ++t)
      unequal += plain_compare(f.current.tables[t], f.comparison.tables[t]);
    benchmark::DoNotOptimize(unequal);
  }
}

void BM_last_rows_page(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto page = spokewright::get_comparison_rows(f.current.tables[0].name, f.page_offset, 100, f.app);
    if (!page) return state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page->rows.data());
  }
}

void BM_plain_compare_one_table(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::uint64_t unequal = plain_compare(f.current.tables[0], f.comparison.tables[0]);
    benchmark::DoNotOptimize(unequal);
  }
}

}  // namespace

BENCHMARK(BM_overview)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK(BM_plain_compare_all_tables)->Apply([](auto* b) {
  spokewright_bench::configure(b)->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_last_rows_page)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK(BM_plain_compare_one_table)->Apply([](auto* b) {
  spokewright_bench::configure(b)->Unit(benchmark::kMillisecond);
});
BENCHMARK_MAIN();

// One table page with a search and a two-key sort, against the same query in an in-memory SQLite
// database holding the same synthetic table (LIKE '%needle%' over the text columns, ORDER BY two
// columns, LIMIT 200, every cell of the page read as text), timed in the same run. The table has
// 100k rows of 40 columns (10 text, 20 integer, 8 float, 2 boolean); the needle holds letters only,
// so no number can match it and both sides select the same rows. The ratio of the two is the figure.
//
// The first page drops the kept query before every call, so it pays the selection and the sort; the
// next page (offset 200) of the unchanged query is cut from the kept order, next to SQLite's
// LIMIT 200 OFFSET 200. The goal is a next page at most 0.01 times the first.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "editor/table_page.hpp"
#include "editor/table_query.hpp"
#include "state/app_state.hpp"

namespace {

// Columns are created in this order, so the position gives the type: 0 to 9 text, 10 to 29
// integer, 30 to 37 float, 38 and 39 boolean. The sort constants below and the search over c0 to
// c9 depend on it.
constexpr std::size_t kTextColumns = 10, kIntegerColumns = 20, kFloatColumns = 8, kBooleanColumns = 2;
// No single syllable of word() contains it; it arises where "ve" is followed by "lo" or "lis", as
// in "velo". That makes matches selective without planting them.
constexpr std::string_view kNeedle = "vel";
constexpr std::size_t kSortText = 1;      // second text column
constexpr std::size_t kSortInteger = 10;  // first integer column

// A linear congruential generator whose state wraps modulo 2^64. The shift returns the top 31
// bits, because the low bits of such a generator have short periods. The same seed repeats the
// same sequence.
struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

// Joins two to four syllables. About one word in four gets a capital first letter, so both the
// search and the text sort have to deal with case.
std::string word(Random& random) {
  static constexpr std::string_view kSyllables[] = {"ka", "lo", "mi", "ra", "ve",  "do", "sen", "tor", "bel",
                                                    "an", "ti", "mo", "ru", "lis", "ga", "ne",  "po",  "vi"};
  std::string out;
  const std::size_t count = 2 + random.next() % 3;
  for (std::size_t i = 0; i < count; ++i) out += kSyllables[random.next() % std::size(kSyllables)];
  // Works because each syllable starts with a lowercase ASCII letter: 'k' becomes 'K'.
  if (random.next() % 4 == 0) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// All columns draw from one generator, so changing the order of the loops or the number of draws
// changes all later values. Each column must end up with exactly row_count values, because
// load_sqlite indexes the lists by row.
yrx_mrd::MrdDatabase synthetic_database(std::size_t rows) {
  Random random{42};
  yrx_mrd::MrdTable table;
  table.name = "DYN_bench";
  table.row_count = rows;
  // Runs on across the four loops, giving each column its position in the whole table.
  std::uint32_t index = 0;
  for (std::size_t c = 0; c < kTextColumns; ++c) {
    yrx_mrd::TextValues values;
    values.values.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) values.values.push_back(word(random) + " " + word(random));
    table.columns.push_back({std::move(values), fmt::format("gene_sz_t{}", c), index++});
  }
  for (std::size_t c = 0; c < kIntegerColumns; ++c) {
    yrx_mrd::IntegerValues values;
    for (std::size_t r = 0; r < rows; ++r) values.values.push_back(static_cast<std::int32_t>(random.next() % 100000));
    table.columns.push_back({std::move(values), fmt::format("value_i{}", c), index++});
  }
  for (std::size_t c = 0; c < kFloatColumns; ++c) {
    yrx_mrd::FloatValues values;
    // Floats are stored as their bit patterns, and load_sqlite turns them back with
    // float_from_bits. A draw of 9700 becomes 100.0; most other draws leave a fraction.
    for (std::size_t r = 0; r < rows; ++r)
      values.values.push_back(yrx_mrd::float_to_bits(static_cast<float>(random.next() % 100000) / 97.0f));
    table.columns.push_back({std::move(values), fmt::format("value_f{}", c), index++});
  }
  for (std::size_t c = 0; c < kBooleanColumns; ++c) {
    yrx_mrd::BooleanValues values;
    for (std::size_t r = 0; r < rows; ++r) values.values.push_back(static_cast<std::uint8_t>(random.next() % 2));
    table.columns.push_back({std::move(values), fmt::format("flag{}", c), index++});
  }
  yrx_mrd::MrdDatabase db;
  db.tables.push_back(std::move(table));
  return db;
}

// sqlite3_close refuses to close a connection that still has unfinalized statements, so a
// Statement has to be destroyed before its Sqlite. Declaring it after the connection ensures that.
struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Sqlite = std::unique_ptr<sqlite3, SqliteCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Accepts SQLITE_ROW and SQLITE_DONE next to SQLITE_OK because sqlite3_step reports success with
// those two. Anything else prints the connection's message and aborts.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fmt::print(stderr, "sqlite: {}\n", sqlite3_errmsg(db));
    std::abort();
  }
}

Statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr), db);
  return Statement(raw);
}

// Copies the generated table into SQLite, so both sides query the same values. The SQL names the
// columns c0, c1 and so on by position, which lets sqlite_query address them by the same indexes
// as the sort constants.
Sqlite load_sqlite(const yrx_mrd::MrdTable& table) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) std::abort();
  Sqlite db(raw);
  std::string create = "CREATE TABLE t(";
  std::string insert = "INSERT INTO t VALUES(";
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    // Booleans take the last branch with the integers, as SQLite has no boolean storage class.
    const auto type = yrx_mrd::data_type_of(table.columns[c].values);
    create += fmt::format("{}c{} {}", c ? "," : "", c,
                          type == yrx_mrd::MrdDataType::Text    ? "TEXT"
                          : type == yrx_mrd::MrdDataType::Float ? "REAL"
                                                                : "INTEGER");
    insert += c ? ",?" : "?";
  }
  check(sqlite3_exec(db.get(), (create + ")").c_str(), nullptr, nullptr, nullptr), db.get());
  // One transaction around all inserts; otherwise each row would be committed on its own, which
  // slows the load.
  check(sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), db.get());
  Statement statement = prepare(db.get(), insert + ")");
  for (std::size_t r = 0; r < table.row_count; ++r) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      // SQLite numbers its parameters from 1, so column 0 goes to slot 1.
      const int slot = static_cast<int>(c + 1);
      std::visit(
          [&](const auto& list) {
            using V = std::decay_t<decltype(list)>;
            if constexpr (std::is_same_v<V, yrx_mrd::TextValues>) {
              // SQLITE_STATIC tells SQLite not to copy the text. The strings belong to table,
              // which stays unchanged until the row has been inserted.
              sqlite3_bind_text(statement.get(), slot, list.values[r].data(), static_cast<int>(list.values[r].size()),
                                SQLITE_STATIC);
            } else if constexpr (std::is_same_v<V, yrx_mrd::FloatValues>) {
              sqlite3_bind_double(statement.get(), slot, yrx_mrd::float_from_bits(list.values[r]));
            } else if constexpr (std::is_same_v<V, yrx_mrd::IntegerValues> ||
                                 std::is_same_v<V, yrx_mrd::BooleanValues>) {
              sqlite3_bind_int(statement.get(), slot, list.values[r]);
            }
          },
          table.columns[c].values);
    }
    // The statement is stepped once per row and must be reset before new values can be bound; the
    // next row then overwrites each slot.
    check(sqlite3_step(statement.get()), db.get());
    sqlite3_reset(statement.get());
  }
  check(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), db.get());
  return db;
}

constexpr std::uint64_t kPageRows = 200;

// Mirrors the page request in SQL. LIKE ignores ASCII case by default and NOCASE does so for the
// text key. The rowid is both the last sort key, making the order total, and the first result
// column, from which the row number is recovered. For the next page the text ends in "LIMIT 200
// OFFSET 200".
std::string sqlite_query(bool with_search, std::uint64_t offset = 0) {
  std::string sql = "SELECT rowid, * FROM t";
  if (with_search) {
    sql += " WHERE ";
    for (std::size_t c = 0; c < kTextColumns; ++c) sql += fmt::format("{}c{} LIKE '%{}%'", c ? " OR " : "", c, kNeedle);
  }
  return sql + fmt::format(" ORDER BY c{} COLLATE NOCASE, c{}, rowid LIMIT {} OFFSET {}", kSortText, kSortInteger,
                           kPageRows, offset);
}

struct Fixture {
  spokewright::AppState app;
  Sqlite sqlite;
  std::size_t rows = 0;
};

// Built on the first call and then shared by the benchmarks, since generating and loading the
// table is costly. They also share the session's kept query, so each one that depends on its state
// has to drop or fill it first.
Fixture& fixture() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  f = std::make_unique<Fixture>();
  f->rows = spokewright_bench::scaled(100000, 500);
  yrx_mrd::MrdDatabase db = synthetic_database(f->rows);
  // Has to come before db is moved into the session below.
  f->sqlite = load_sqlite(db.tables[0]);
  auto guard = f->app.editor_state.lock();
  spokewright::EditorSession session;
  session.database = std::move(db);
  guard->get() = std::move(session);
  return *f;
}

// The same keys as the ORDER BY of sqlite_query: column 1, then column 10, both ascending.
const std::vector<spokewright::TableSortInput> kSort = {{kSortText, spokewright::SortDirection::kAscending},
                                                        {kSortInteger, spokewright::SortDirection::kAscending}};

std::optional<std::string> search_of(bool with_search) {
  if (with_search) return std::string(kNeedle);
  return std::nullopt;
}

std::expected<spokewright::TablePage, std::string> request(Fixture& f, bool with_search, std::uint64_t offset) {
  return spokewright::get_table_page(0, offset, kPageRows, search_of(with_search), {}, spokewright::FilterMode::kAll,
                                     kSort, f.app);
}

// Drops what is kept for table 0 under the editor lock, so that the next request selects and sorts
// again.
void forget_kept_query(Fixture& f) {
  auto guard = f.app.editor_state.lock();
  spokewright::drop_table_query_cache(*guard->get(), 0);
}

void report(benchmark::State& state, const Fixture& f, std::uint64_t matches) {
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["rows"] = static_cast<double>(f.rows);
}

// Dropping the kept query is left out of the time by pausing, so an iteration pays for a full
// request and not for the clean-up.
void first_page(benchmark::State& state, bool with_search) {
  Fixture& f = fixture();
  std::uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    forget_kept_query(f);
    state.ResumeTiming();
    auto page = request(f, with_search, 0);
    if (!page) {
      state.SkipWithError(page.error().c_str());
      return;
    }
    total = page->total_rows;
    benchmark::DoNotOptimize(page);
  }
  report(state, f, total);
}

// The first request, made before the loop, selects and sorts. The loop then changes only the
// offset, so it measures cutting a page from the order already kept.
void next_page(benchmark::State& state, bool with_search) {
  Fixture& f = fixture();
  forget_kept_query(f);
  auto first = request(f, with_search, 0);
  if (!first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto page = request(f, with_search, kPageRows);
    benchmark::DoNotOptimize(page);
  }
  report(state, f, first->total_rows);
}

// The statement is prepared once, so SQL parsing and planning are not timed. Each iteration steps
// through the full query again.
void sqlite_page(benchmark::State& state, bool with_search, std::uint64_t offset) {
  Fixture& f = fixture();
  Statement statement = prepare(f.sqlite.get(), sqlite_query(with_search, offset));
  const int columns = sqlite3_column_count(statement.get());
  std::size_t bytes = 0;
  for (auto _ : state) {
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        // Forces the conversion to text, as the page also delivers text. It must come before
        // sqlite3_column_bytes, which then gives the length of that text.
        sqlite3_column_text(statement.get(), c);
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), c));
      }
    }
    // Rewinds the statement; the next step runs the search and the sort anew, as SQLite keeps no
    // sorted result between runs.
    sqlite3_reset(statement.get());
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["rows"] = static_cast<double>(f.rows);
}

void BM_table_page_search_sort(benchmark::State& state) { first_page(state, true); }
void BM_table_page_search_sort_next(benchmark::State& state) { next_page(state, true); }
void BM_sqlite_search_sort(benchmark::State& state) { sqlite_page(state, true, 0); }
void BM_sqlite_search_sort_next(benchmark::State& state) { sqlite_page(state, true, kPageRows); }
void BM_table_page_sort(benchmark::State& state) { first_page(state, false); }
void BM_sqlite_sort(benchmark::State& state) { sqlite_page(state, false, 0); }

// Same selection and the same next page on both sides, checked once before anything is timed.
void BM_check_same_matches(benchmark::State& state) {
  Fixture& f = fixture();
  std::string count_sql = sqlite_query(true);
  // Cutting at " ORDER BY" also removes the LIMIT, so the count covers all matches and is not
  // capped at 200.
  count_sql = "SELECT count(*) FROM (" + count_sql.substr(0, count_sql.find(" ORDER BY")) + ")";
  Statement count = prepare(f.sqlite.get(), count_sql);
  check(sqlite3_step(count.get()), f.sqlite.get());
  const auto expected = static_cast<std::uint64_t>(sqlite3_column_int64(count.get(), 0));
  forget_kept_query(f);
  auto page = request(f, true, 0);
  if (!page || page->total_rows != expected) {
    state.SkipWithError("the two sides select different rows");
    return;
  }
  // Ties of both keys fall back to the row order on one side and to the rowid (row + 1) on the other.
  auto next = request(f, true, kPageRows);
  Statement rows = prepare(f.sqlite.get(), sqlite_query(true, kPageRows));
  std::vector<std::uint64_t> sqlite_rows;
  while (sqlite3_step(rows.get()) == SQLITE_ROW)
    sqlite_rows.push_back(static_cast<std::uint64_t>(sqlite3_column_int64(rows.get(), 0)) - 1);
  std::vector<std::uint64_t> our_rows;
  // A failed request leaves our_rows empty, which the comparison reports as a difference if SQLite
  // returned any rows.
  if (next) {
    for (const auto& row : next->rows) our_rows.push_back(row.row_index);
  }
  if (our_rows != sqlite_rows) {
    state.SkipWithError("the two sides order the next page differently");
    return;
  }
  // The checks are done by now; the loop is only there because the library expects a benchmark to
  // run its iterations.
  for (auto _ : state) benchmark::DoNotOptimize(expected);
  state.counters["matches"] = static_cast<double>(expected);
}

}  // namespace

// Registered first so that it runs before the timed cases, and once is enough. A mismatch marks
// only this benchmark as failed; the others still run.
BENCHMARK(BM_check_same_matches)->Iterations(1);
BENCHMARK(BM_table_page_search_sort)->Apply([](auto* b) {
  spokewright_bench::configure(b)->Unit(benchmark::kMillisecond);
});
// Reported in microseconds, unlike the SQLite next page in milliseconds, so convert before
// comparing the two.
BENCHMARK(BM_table_page_search_sort_next)->Apply([](auto* b) {
  spokewright_bench::configure(b)->Unit(benchmark::kMicrosecond);
});
BENCHMARK(BM_sqlite_search_sort)->Apply([](auto* b) {
  spokewright_bench::configure(b)->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_sqlite_search_sort_next)->Apply([](auto* b) {
  spokewright_bench::configure(b)->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_table_page_sort)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK(BM_sqlite_sort)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK_MAIN();

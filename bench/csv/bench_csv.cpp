// The CSV export and import of one table of 100k rows and 40 columns (an ID, then integers, floats,
// texts, some with commas and quotes, booleans, shorts and bytes), each against a bare loop over the
// same cells timed in the same run:
//   - export (scope "all", sorted by two keys, written to a file) against format_cell_value of every
//     cell in table order plus one write(2) of the export's bytes; goal: ratio at most 1.5;
//   - the preview of an import of that file (no changes) against a memchr scan of the bytes for the
//     separators plus parse_cell_value of every field into a copy of its column at the record's place;
//     goal: ratio at most 2.
// The kept query is dropped before each export, so each pays its selection and sort. Times are the
// thread's CPU time; the page faults of each side are counted too, since fresh memory (the export's
// buffer, the file read for the import) costs the commands and never the baselines.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "bulk/csv_transfer.hpp"
#include "editor/table_query.hpp"
#include "platform/file_system.hpp"
#include "state/app_state.hpp"
#include "text/cell_value.hpp"
#include "text/csv.hpp"

namespace {

using spokewright_bench::scaled;

// The thread's CPU time (its system time included), so that other work on a busy machine does not
// tilt one side of a ratio.
struct Clock {
  static double now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};

double seconds_since(double start) { return Clock::now() - start; }

// Page faults of the thread so far: fresh memory (the export's buffer, the file read for the import) is
// a large share of both commands on hosts where a fault is slow, and none of the baselines'.
double faults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return x;
}

yrx_mrd::MrdTable build_table(std::size_t rows) {
  using namespace yrx_mrd;
  std::vector<MrdColumn> columns;
  IntegerValues ids;
  for (std::size_t r = 0; r < rows; ++r) ids.values.push_back(static_cast<std::int32_t>(r + 1));
  columns.push_back({std::move(ids), "IDrow", 0});
  std::uint64_t seed = 1;
  const auto next = [&] { return mix(++seed); };
  for (int c = 0; c < 12; ++c) {
    IntegerValues values;
    const std::uint64_t range = c == 0 ? 20 : 1'000'000;  // column 1: few values, the first sort key
    for (std::size_t r = 0; r < rows; ++r) values.values.push_back(static_cast<std::int32_t>(next() % range));
    columns.push_back({std::move(values), fmt::format("int_{}", c), 0});
  }
  for (int c = 0; c < 8; ++c) {
    FloatValues values;
    for (std::size_t r = 0; r < rows; ++r)
      values.values.push_back(float_to_bits(static_cast<float>(next() % 100000) / 128.0f));
    columns.push_back({std::move(values), fmt::format("float_{}", c), 0});
  }
  static constexpr std::string_view kWords[] = {"Alpine", "Brevet", "Cobble", "Domestique", "Echelon", "Flamme"};
  for (int c = 0; c < 8; ++c) {
    TextValues values;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::uint64_t n = next();
      std::string text = fmt::format("{} {}", kWords[n % 6], n % 1000);
      if (n % 50 == 0) text += ", jr.";
      if (n % 97 == 0) text += " \"the\" one";
      values.values.push_back(std::move(text));
    }
    columns.push_back({std::move(values), fmt::format("text_{}", c), 0});
  }
  for (int c = 0; c < 5; ++c) {
    BooleanValues values;
    for (std::size_t r = 0; r < rows; ++r) values.values.push_back(static_cast<std::uint8_t>(next() & 1));
    columns.push_back({std::move(values), fmt::format("bool_{}", c), 0});
  }
  for (int c = 0; c < 3; ++c) {
    ShortValues values;
    for (std::size_t r = 0; r < rows; ++r) values.values.push_back(static_cast<std::int16_t>(next() % 30000));
    columns.push_back({std::move(values), fmt::format("short_{}", c), 0});
  }
  for (int c = 0; c < 3; ++c) {
    ByteValues values;
    for (std::size_t r = 0; r < rows; ++r) values.values.push_back(static_cast<std::int8_t>(next() % 100));
    columns.push_back({std::move(values), fmt::format("byte_{}", c), 0});
  }
  return {"DYN_bench", std::move(columns), rows, 0, 0};
}

struct Fixture {
  spokewright::AppState app;
  std::filesystem::path dir;
  std::string export_path;
  std::string baseline_path;
  spokewright::CsvExportRequest request;
  ~Fixture() { std::filesystem::remove_all(dir); }
};

spokewright::EditorSession& session(Fixture& f) { return *f.app.editor_state.lock()->get(); }

Fixture& fixture() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  f = std::make_unique<Fixture>();
  f->dir = std::filesystem::temp_directory_path() / fmt::format("spokewright-bench-csv-{}", ::getpid());
  std::filesystem::create_directories(f->dir);
  f->export_path = (f->dir / "export.csv").string();
  f->baseline_path = (f->dir / "baseline.csv").string();
  {
    auto guard = f->app.editor_state.lock();
    spokewright::EditorSession open;
    open.database.tables.push_back(build_table(scaled(100000, 300)));
    guard->get() = std::move(open);
  }
  f->request.table_index = 0;
  f->request.scope = spokewright::CsvExportScope::kAll;
  f->request.sort = {{1, spokewright::SortDirection::kAscending}, {13, spokewright::SortDirection::kDescending}};
  f->request.path = f->export_path;
  return *f;
}

double export_once(Fixture& f) {
  spokewright::drop_table_query_cache(session(f), 0);
  const auto start = Clock::now();
  auto result = spokewright::export_table_csv(f.request, f.app);
  const double seconds = seconds_since(start);
  if (!result) {
    fmt::print(stderr, "{}\n", result.error());
    std::abort();
  }
  return seconds;
}

std::string read_file(const std::string& path) {
  auto bytes = spokewright::system_file_system().read_file(path, spokewright::kMaxCsvFileBytes);
  if (!bytes) std::abort();
  return {bytes->begin(), bytes->end()};
}

// Every cell's display text, then one write of BYTES into a file created or truncated for it.
double export_baseline(Fixture& f, const std::string& bytes) {
  const yrx_mrd::MrdTable& table = session(f).database.tables[0];
  const auto start = Clock::now();
  std::size_t size = 0;
  for (std::size_t row = 0; row < table.row_count; ++row) {
    for (const yrx_mrd::MrdColumn& column : table.columns) size += spokewright::format_cell_value(column, row).size();
  }
  benchmark::DoNotOptimize(size);
  const int fd = ::open(f.baseline_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
  return seconds_since(start);
}

void BM_export(benchmark::State& state) {
  Fixture& f = fixture();
  export_once(f);
  const std::string bytes = read_file(f.export_path);
  double ours = 0;
  double bare = 0;
  double our_faults = 0;
  double bare_faults = 0;
  for (auto _ : state) {
    const double before = faults();
    ours += export_once(f);
    const double between = faults();
    bare += export_baseline(f, bytes);
    our_faults += between - before;
    bare_faults += faults() - between;
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["export_faults"] = benchmark::Counter(our_faults, benchmark::Counter::kAvgIterations);
  state.counters["baseline_faults"] = benchmark::Counter(bare_faults, benchmark::Counter::kAvgIterations);
  state.counters["export_ms"] = benchmark::Counter(ours * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["baseline_ms"] = benchmark::Counter(bare * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}

double import_once(Fixture& f) {
  const auto start = Clock::now();
  auto preview = spokewright::preview_csv_import({0, f.export_path, std::nullopt}, f.app);
  const double seconds = seconds_since(start);
  if (!preview || !preview->changes.empty()) {
    fmt::print(stderr, "{}\n", preview ? "the import changed cells" : preview.error());
    std::abort();
  }
  return seconds;
}

// The fields of the file, split once outside the timing, and the columns they are parsed into.
struct ImportBaseline {
  std::string arena;                     // every field's text, one after the other
  std::vector<std::string_view> fields;  // row-major into the arena, the header left out
  std::vector<yrx_mrd::MrdColumn> copies;
};

void split_fields(Fixture& f, const std::string& bytes, ImportBaseline& out) {
  const yrx_mrd::MrdTable& table = session(f).database.tables[0];
  for (const yrx_mrd::MrdColumn& column : table.columns) out.copies.push_back(yrx_mrd::clone_column(column));
  std::vector<std::size_t> ends;
  spokewright::CsvReader reader(bytes);
  (void)reader.next();
  while (reader.next().value()) {
    for (std::string_view field : reader.fields()) {
      out.arena.append(field);
      ends.push_back(out.arena.size());
    }
  }
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    out.fields.emplace_back(out.arena.data() + begin, end - begin);
    begin = end;
  }
}

double import_baseline(const std::string& bytes, ImportBaseline& baseline) {
  const auto start = Clock::now();
  std::size_t separators = 0;
  const char* at = bytes.data();
  const char* end = bytes.data() + bytes.size();
  for (char separator : {',', '\n'}) {
    for (const char* p = at; (p = static_cast<const char*>(std::memchr(p, separator, end - p))) != nullptr; ++p)
      ++separators;
  }
  benchmark::DoNotOptimize(separators);
  const std::size_t columns = baseline.copies.size();
  for (std::size_t i = 0; i < baseline.fields.size(); ++i) {
    auto& copy = baseline.copies[i % columns];
    benchmark::DoNotOptimize(spokewright::parse_cell_value(copy, i / columns, baseline.fields[i]));
  }
  return seconds_since(start);
}

void BM_import(benchmark::State& state) {
  Fixture& f = fixture();
  export_once(f);
  const std::string bytes = read_file(f.export_path);
  ImportBaseline baseline;
  split_fields(f, bytes, baseline);
  double ours = 0;
  double bare = 0;
  double our_faults = 0;
  double bare_faults = 0;
  for (auto _ : state) {
    const double before = faults();
    ours += import_once(f);
    const double between = faults();
    bare += import_baseline(bytes, baseline);
    our_faults += between - before;
    bare_faults += faults() - between;
  }
  state.counters["import_faults"] = benchmark::Counter(our_faults, benchmark::Counter::kAvgIterations);
  state.counters["baseline_faults"] = benchmark::Counter(bare_faults, benchmark::Counter::kAvgIterations);
  state.counters["fields"] = static_cast<double>(baseline.fields.size());
  state.counters["import_ms"] = benchmark::Counter(ours * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["baseline_ms"] = benchmark::Counter(bare * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}

void configure(benchmark::internal::Benchmark* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); }

}  // namespace

BENCHMARK(BM_export)->Apply(configure);
BENCHMARK(BM_import)->Apply(configure);
BENCHMARK_MAIN();

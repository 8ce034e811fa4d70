// Opening a profile-shaped yrx-2026 database (read, parse, detect, health baseline, session swap) and
// the health scan alone, against the bare inflate of the same file, the read, and a plain pass that
// formats every cell once, all in the same run. The ratios are what matters: scan_vs_read and
// open_vs_read.
//
// SPOKEWRIGHT_BENCH_MRD=PATH opens that file (for example one written by mrd-gen) instead of the
// generated fixture.
//
// The allocator keeps every freed page (see keep_freed_pages), so after an untimed first round no step pays
// for fresh pages that another step happened to give back: the figures are the work itself, as in every
// open after the first one of a session.
#include <malloc.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

using Clock = std::chrono::steady_clock;

struct Fixture {
  spokewright_test::TempDir dir;
  std::filesystem::path path;
  std::vector<std::uint8_t> file;  // the file's bytes, for the bare inflate
  yrx_mrd::MrdDatabase database;
  const spokewright::GameProfile* profile = nullptr;
  double cells = 0;
};

void keep_freed_pages() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
}

const Fixture& fixture() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  keep_freed_pages();
  f = std::make_unique<Fixture>();
  if (const char* given = std::getenv("SPOKEWRIGHT_BENCH_MRD"); given != nullptr && *given != '\0') {
    f->path = given;
    f->file = spokewright::system_file_system().read_file(f->path, yrx_mrd::kMaxTreeSize).value();
    f->database = yrx_mrd::read_database(f->file).value();
    f->profile = spokewright::detect_profile(f->database);
  } else {
    for (const auto& profile : spokewright::game_profiles())
      if (profile.id == "yrx-2026") f->profile = &profile;
    const std::size_t cyclists = spokewright_bench::scaled(
        spokewright::fixtures::fixture_cyclists(spokewright::fixtures::FixtureScale::kLarge), 40);
    f->database = spokewright::fixtures::build_profile_database(*f->profile, {.cyclists = cyclists, .seed = 7});
    f->path = f->dir / "career.mrd";
    f->file = yrx_mrd::write_database(f->database).value();
    if (!spokewright::system_file_system().write_new_file(f->path, f->file)) std::abort();
  }
  for (const auto& table : f->database.tables) f->cells += static_cast<double>(table.row_count * table.columns.size());
  return *f;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The least a read of a compressed file does: one inflate of its stream into a buffer of the known size.
bool bare_inflate(const std::vector<std::uint8_t>& file) {
  if (file.size() < yrx_mrd::kEnvelopeHeaderSize || u32_at(file, 0) != yrx_mrd::kEnvelopeMarker) return false;
  const std::uint32_t tree_size = u32_at(file, 4);
  const std::uint32_t stream_size = u32_at(file, 8);
  if (stream_size > file.size() - yrx_mrd::kEnvelopeHeaderSize) return false;
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[tree_size]);
  uLongf size = tree_size;
  const bool ok = uncompress(out.get(), &size, file.data() + yrx_mrd::kEnvelopeHeaderSize, stream_size) == Z_OK;
  benchmark::DoNotOptimize(out.get());
  return ok && size == tree_size;
}

template <typename F>
double seconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Each iteration times every step once, one after the other, so the ratios compare runs made under the
// same load of the machine. The iteration time is the open's.
void BM_open_database(benchmark::State& state) {
  const Fixture& f = fixture();
  spokewright::AppState app;
  struct Times {
    double inflate = 0, read = 0, scan = 0, open = 0;
  };
  auto round = [&](Times& sum) {
    sum.inflate += seconds([&] {
      if (!bare_inflate(f.file)) state.SkipWithError("the file is not a compressed MRD file");
    });
    sum.read += seconds([&] {
      auto bytes = spokewright::system_file_system().read_file(f.path, yrx_mrd::kMaxTreeSize).value();
      auto db = yrx_mrd::read_database(bytes);
      if (!db) state.SkipWithError(db.error().c_str());
      benchmark::DoNotOptimize(db);
    });
    sum.scan += seconds([&] {
      auto result = spokewright::scan_database_health(f.database, f.profile);
      benchmark::DoNotOptimize(result);
    });
    sum.open += seconds([&] {
      auto opened = spokewright::open_database(f.path.string(), app);
      if (!opened) state.SkipWithError(opened.error().c_str());
      benchmark::DoNotOptimize(opened);
    });
  };
  Times warm_up;
  round(warm_up);  // the allocator's pages and the session that each later open replaces
  Times sum;
  for (auto _ : state) {
    const double before = sum.open;
    round(sum);
    state.SetIterationTime(sum.open - before);
  }
  const auto [inflate, read, scan, open] = sum;
  const auto n = static_cast<double>(state.iterations());
  state.counters["Mcells"] = f.cells / 1e6;
  state.counters["inflate_ms"] = inflate / n * 1e3;
  state.counters["read_ms"] = read / n * 1e3;
  state.counters["scan_ms"] = scan / n * 1e3;
  state.counters["open_ms"] = open / n * 1e3;
  state.counters["read_vs_inflate"] = read / inflate;
  state.counters["scan_vs_read"] = scan / read;
  state.counters["open_vs_read"] = open / read;
}

// The scan alone on a given number of threads, over profile databases of growing size: the size from
// which several threads beat one is where kParallelScanCells lies ("scan_cells" is what the scan
// compares with it).
void BM_health_scan_threads(benchmark::State& state) {
  const auto cyclists = static_cast<std::size_t>(state.range(0));
  const auto threads = static_cast<std::size_t>(state.range(1));
  static std::map<std::size_t, yrx_mrd::MrdDatabase> databases;
  const spokewright::GameProfile* profile = nullptr;
  for (const auto& candidate : spokewright::game_profiles())
    if (candidate.id == "yrx-2026") profile = &candidate;
  auto [it, inserted] = databases.try_emplace(cyclists);
  if (inserted) it->second = spokewright::fixtures::build_profile_database(*profile, {.cyclists = cyclists, .seed = 7});
  for (auto _ : state) {
    auto scan = spokewright::scan_database_health(it->second, profile, threads);
    benchmark::DoNotOptimize(scan);
  }
  state.counters["scan_cells"] = static_cast<double>(spokewright::health_scan_cells(it->second, profile));
}

// One display text per cell, the least a scan that formats every cell does.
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
  state.counters["s_per_Mcell"] =
      benchmark::Counter(f.cells / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_open_database)->Apply([](auto* b) {
  spokewright_bench::configure(b)->UseManualTime()->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_health_scan_threads)->Apply([](auto* b) {
  b->ArgNames({"cyclists", "threads"});
  const std::vector<std::int64_t> sizes = spokewright_bench::smoke_mode()
                                              ? std::vector<std::int64_t>{10}
                                              : std::vector<std::int64_t>{2000, 4000, 6000, 8000, 30000};
  for (std::int64_t cyclists : sizes)
    for (std::int64_t threads : {1, 2, 4, 8}) b->Args({cyclists, threads});
  spokewright_bench::configure(b)->Unit(benchmark::kMicrosecond);
});
BENCHMARK(BM_format_every_cell)->Apply([](auto* b) { spokewright_bench::configure(b)->Unit(benchmark::kMillisecond); });
BENCHMARK_MAIN();

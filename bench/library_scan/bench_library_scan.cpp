// The library scan over a tree of 120 databases and 500 backups in four added folders, against a plain
// scan of the same tree (walk it and read every file whole) in the same iterations: "vs_plain_scan" is
// the plain scan's time over the library scan's (above 1.0: the library scan is the faster, since it
// cuts the backups to the newest 240 by their names before reading any).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <spokewright_test/seed_corpus.hpp>

#include "bench_support.hpp"
#include "library/library_scan.hpp"
#include "platform/file_system.hpp"
#include "yrx_mrd/compression.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kMarker = "BENCH-MRD\n";

// Stands in for the database reader: checks the marker and touches every byte, as a parse does.
std::expected<yrx_mrd::MrdDatabase, std::string> bench_read_database(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMarker.size() ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()), kMarker.size()) != kMarker) {
    return std::unexpected("at byte 0: not a database");
  }
  yrx_mrd::MrdDatabase database;
  database.tables.push_back(yrx_mrd::MrdTable{});
  database.tables.back().row_count = std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0});
  return database;
}

void write_file(const std::filesystem::path& path, std::size_t size, std::int64_t seconds) {
  std::string bytes(kMarker);
  bytes.resize(size, 'r');
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

struct Tree {
  spokewright_test::TempDir temp;
  spokewright::LibraryScanRequest request;
  std::size_t files = 0;
  std::size_t database_count = 0;

  Tree(std::size_t databases, std::size_t backups, std::size_t file_size) {
    constexpr std::size_t kRoots = 4;
    for (std::size_t r = 0; r < kRoots; ++r) {
      const std::filesystem::path root = temp / fmt::format("Saves{}", r);
      std::filesystem::create_directories(root / "Career");
      request.roots.push_back(root.native());
    }
    for (std::size_t i = 0; i < databases; ++i) {
      const std::filesystem::path folder = std::filesystem::path(request.roots[i % kRoots]) / "Career";
      write_file(folder / fmt::format("career{}.mrd", i), file_size, static_cast<std::int64_t>(i));
      if (i % 12 == 0) request.recent_paths.push_back((folder / fmt::format("career{}.mrd", i)).native());
    }
    for (std::size_t i = 0; i < backups; ++i) {
      const std::size_t db = i % databases;
      const std::filesystem::path folder = std::filesystem::path(request.roots[db % kRoots]) / "Career";
      write_file(folder / fmt::format("career{}.mrd.{}.bak", db, 1'700'000'000'000 + i), file_size, 0);
    }
    files = databases + backups;
    database_count = databases;
  }
};

std::uint64_t plain_scan(const Tree& tree) {
  std::uint64_t sum = 0;
  for (const std::string& root : tree.request.roots) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
      if (!item.is_regular_file()) continue;
      auto bytes = spokewright::system_file_system().read_file(item.path(), yrx_mrd::kMaxTreeSize);
      if (bytes) sum += std::accumulate(bytes->begin(), bytes->end(), std::uint64_t{0});
    }
  }
  return sum;
}

void BM_LibraryScan(benchmark::State& state) {
  const Tree tree(spokewright_bench::scaled(120, 12), spokewright_bench::scaled(500, 50),
                  spokewright_bench::scaled(256 << 10, 4 << 10));
  spokewright::LibraryScanDeps deps = spokewright::system_library_scan_deps(bench_read_database, nullptr);
  deps.environment = {};  // only the tree: no store client, no per-user folders of this machine
  double scan_seconds = 0, plain_seconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(plain_scan(tree));
    auto t1 = Clock::now();
    spokewright::LibraryScanResult result = spokewright::scan_database_library(tree.request, deps);
    benchmark::DoNotOptimize(result.entries.data());
    auto t2 = Clock::now();
    if (result.entries.size() != std::min<std::size_t>(120, tree.database_count) || result.backups.empty()) {
      state.SkipWithError("unexpected scan result");
      return;
    }
    plain_seconds += std::chrono::duration<double>(t1 - t0).count();
    scan_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["files"] = static_cast<double>(tree.files);
  state.counters["vs_plain_scan"] = scan_seconds > 0 ? plain_seconds / scan_seconds : 0;
}
BENCHMARK(BM_LibraryScan)->Apply([](auto* b) { spokewright_bench::configure(b); }) -> Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

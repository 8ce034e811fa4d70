// Opening and listing a large V11 archive (ns per entry, against building a plain map of the same
// paths), and reading a big stored entry (against reading a plain file of the same size).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "pak/pak.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Spreads the files over 250 folders; the running number keeps each path unique. For i = 251 the
// folder is Set1 and the file T_Rider_251.uexp, since odd numbers get .uexp and even ones .uasset.
std::vector<std::string> make_paths(std::size_t count) {
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    paths.push_back("Velmora/Content/Riders/Set" + std::to_string(i % 250) + "/T_Rider_" + std::to_string(i) +
                    (i % 2 ? ".uexp" : ".uasset"));
  return paths;
}

// Each entry holds the same 24 bytes, so the archive's cost lies mostly in its many paths and
// entries rather than in file data. The sink is declared before the writer and so outlives it; its
// bytes are taken only after finish_pak_archive has succeeded. A failure in this preparation
// aborts the program.
std::vector<std::uint8_t> make_archive(const std::vector<std::string>& paths) {
  pak::MemorySink sink;
  pak::PakArchiveWriter writer(pak::new_pak_archive(pak::PakVersion::V11, "../../../", 0x5EED), sink);
  const std::vector<std::uint8_t> data(24, 0x5A);
  for (const auto& path : paths) {
    if (!pak::add_pak_file(writer, path, data)) std::abort();
  }
  if (!pak::finish_pak_archive(std::move(writer))) std::abort();
  return sink.take_bytes();
}

void BM_OpenAndListV11(benchmark::State& state) {
  const std::size_t count = spokewright_bench::scaled(100000, 200);
  const auto paths = make_paths(count);
  const auto bytes = make_archive(paths);
  double open_seconds = 0;
  double baseline_seconds = 0;
  std::size_t rounds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    pak::MemoryStream stream(bytes);
    auto archive = pak::open_pak_archive(stream);
    if (!archive) {
      state.SkipWithError(archive.error().text().c_str());
      return;
    }
    auto listed = pak::list_pak_files(*archive);
    benchmark::DoNotOptimize(listed.data());
    // The clock stops before listed and archive are destroyed at the end of the iteration, so
    // freeing them is not counted. The same holds for the baseline map.
    open_seconds += seconds_since(start);

    // Baseline: a sorted map of the same paths to entries, built from strings already in memory.
    start = Clock::now();
    std::map<std::string, pak::PakEntry> plain;
    // The end hint saves a search only when a path sorts after those already inserted. Others,
    // such as Set10 following Set9, still land in the right place through a normal lookup.
    for (const auto& path : paths) plain.emplace_hint(plain.end(), path, pak::PakEntry{});
    benchmark::DoNotOptimize(plain.size());
    baseline_seconds += seconds_since(start);
    ++rounds;
  }
  // Nanoseconds per entry for each second measured: 100000 entries over 5 rounds give a factor of
  // 2000, so 0.25 s of opening comes to 500 ns per entry.
  const double per = 1e9 / static_cast<double>(count * rounds);
  state.counters["entries"] = static_cast<double>(count);
  state.counters["ns_per_entry"] = open_seconds * per;
  state.counters["baseline_map_ns_per_entry"] = baseline_seconds * per;
  state.counters["ratio"] = open_seconds / baseline_seconds;
}

void BM_ReadStoredEntry(benchmark::State& state) {
  const std::size_t size = spokewright_bench::scaled(16u << 20, 64u << 10);
  // The process id keeps two benchmark processes running at once from sharing, and deleting, each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("spokewright-bench-pak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto pak_path = dir / "big.pak";
  const auto plain_path = dir / "big.bin";
  std::vector<std::uint8_t> data(size);
  // Multiplication binds tighter than the shift, so this keeps bits 24 to 31 of the product: i = 1
  // gives 0x9E and i = 2 gives 0x3C. The data is repeatable without being one constant byte.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  {
    // The enclosing block destroys the sink and the writer before the archive is opened for
    // reading below.
    auto sink = pak::FileSink::create(pak_path);
    if (!sink) std::abort();
    pak::PakArchiveWriter writer(pak::new_pak_archive(pak::PakVersion::V11, "../../../", 0), *sink);
    if (!pak::add_pak_file(writer, "Game/T_Big.ubulk", data) || !pak::finish_pak_archive(std::move(writer)))
      std::abort();
    std::FILE* plain = std::fopen(plain_path.c_str(), "wb");
    if (plain == nullptr || std::fwrite(data.data(), 1, size, plain) != size) std::abort();
    std::fclose(plain);
  }
  // The stream and the archive are opened once, before the loop, so pak_ms covers read_pak_file
  // and the result check, not parsing the index.
  auto stream = pak::FileStream::open(pak_path);
  if (!stream) std::abort();
  auto archive = pak::open_pak_archive(*stream);
  if (!archive) std::abort();

  double pak_seconds = 0;
  double plain_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto bytes = pak::read_pak_file(*archive, *stream, "Game/T_Big.ubulk");
    if (!bytes || bytes->size() != size) {
      state.SkipWithError("read failed");
      // Leaves the loop instead of returning, so that the temporary directory is still removed at
      // the end.
      break;
    }
    benchmark::DoNotOptimize(bytes->data());
    pak_seconds += seconds_since(start);

    // Baseline: the same number of bytes from a plain file into a fresh buffer.
    start = Clock::now();
    std::FILE* file = std::fopen(plain_path.c_str(), "rb");
    std::vector<std::uint8_t> plain(size);
    const std::size_t got = std::fread(plain.data(), 1, size, file);
    std::fclose(file);
    if (got != size) {
      state.SkipWithError("plain read failed");
      break;
    }
    benchmark::DoNotOptimize(plain.data());
    plain_seconds += seconds_since(start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // kAvgIterations divides the total by the iteration count: 0.04 s over 8 iterations is reported
  // as 5 ms.
  state.counters["pak_ms"] = benchmark::Counter(pak_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["plain_read_ms"] = benchmark::Counter(plain_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = plain_seconds > 0 ? pak_seconds / plain_seconds : 0;
  std::error_code ec;
  // The error_code overload reports a failed removal through ec rather than by throwing, and the
  // result is ignored.
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

// Without manual time, the library's own time column spans the whole loop body, baseline included.
// The separate figures are in the counters.
BENCHMARK(BM_OpenAndListV11)
    ->Apply([](benchmark::internal::Benchmark* b) { spokewright_bench::configure(b); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStoredEntry)
    ->Apply([](benchmark::internal::Benchmark* b) { spokewright_bench::configure(b); })
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

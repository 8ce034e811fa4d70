// The probe of 20 writer-made PAK files of 50,000 paths each, against opening and listing the same
// files plainly ("ratio": probe time over plain time; goal at most 1.3), and the listing of 50,000
// assets against a std::stable_sort of the same records by the same keys (goal at most 2).
//
// The probe keeps the indexed assets and their entries, the plain open drops everything. The first
// probe of a process therefore pays for fresh memory ("first_ratio"), a probe that replaces an index
// reuses what the old one freed: the timed rounds follow one such untimed round.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <spokewright_test/seed_corpus.hpp>

#include "assets/asset_index.hpp"
#include "assets/asset_listing.hpp"
#include "assets/asset_paths.hpp"
#include "bench_support.hpp"
#include "pak/pak.hpp"
#include "text/case.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using spokewright_bench::scaled;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A game's mix: per package a .uasset, a .uexp and every third a .ubulk; one package in ten is
// artwork (the four kinds in turn), the others maps, meshes, materials and sounds.
std::vector<std::string> pak_paths(std::size_t pak, std::size_t count, std::size_t artwork_every = 10) {
  static constexpr const char* kArtwork[] = {"YRX/Content/GUI/Single/CyclistPhoto/", "YRX/Content/GUI/MiniJersey/Team/",
                                             "YRX/Content/3D/Cyclist/Cloth/Team/", "YRX/Content/GUI/Logos/Team/"};
  static constexpr const char* kOther[] = {"YRX/Content/Maps/Stage/", "YRX/Content/3D/Bikes/Meshes/",
                                           "YRX/Content/Materials/Road/", "YRX/Content/Audio/Crowd/"};
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; paths.size() < count; ++i) {
    const bool artwork = i % artwork_every == 0;
    const std::size_t kind = (i / artwork_every) % 4;
    const std::string stem = fmt::format("{}Set{}/T_{}_{}{}", artwork ? kArtwork[kind] : kOther[i % 4], i % 40, pak, i,
                                         artwork && kind == 2 ? "_maillot" : "");
    paths.push_back(stem + ".uasset");
    if (paths.size() < count) paths.push_back(stem + ".uexp");
    if (i % 3 == 0 && paths.size() < count) paths.push_back(stem + ".ubulk");
  }
  return paths;
}

class PakFolder {
 public:
  PakFolder(std::size_t paks, std::size_t paths_per_pak) {
    const std::vector<std::uint8_t> data(4, 0x5A);
    for (std::size_t p = 0; p < paks; ++p) {
      const auto path = dir_ / "Paks" / fmt::format("pakchunk{:02}-Windows.pak", p);
      std::filesystem::create_directories(path.parent_path());
      auto sink = pak::FileSink::create(path);
      if (!sink) std::abort();
      pak::PakArchiveWriter writer(pak::new_pak_archive(pak::PakVersion::V11, "../../../", p + 1), *sink);
      for (const auto& entry : pak_paths(p, paths_per_pak))
        if (!pak::add_pak_file(writer, entry, data)) std::abort();
      if (!pak::finish_pak_archive(std::move(writer))) std::abort();
      files_.push_back(path);
    }
  }
  std::filesystem::path paks() const { return dir_ / "Paks"; }
  const std::vector<std::filesystem::path>& files() const { return files_; }

 private:
  spokewright_test::TempDir dir_;
  std::vector<std::filesystem::path> files_;
};

// Baseline: open every file, read its index and list its paths; nothing is kept.
double open_and_list(const PakFolder& folder) {
  const auto start = Clock::now();
  std::size_t listed = 0;
  for (const auto& path : folder.files()) {
    auto stream = pak::FileStream::open(path);
    if (!stream) std::abort();
    auto archive = pak::open_pak_archive(*stream);
    if (!archive) std::abort();
    listed += pak::list_pak_files(*archive).size();
  }
  benchmark::DoNotOptimize(listed);
  return seconds_since(start);
}

// The probe into INDEX (emptied first, as every probe does).
double probe(const PakFolder& folder, spokewright::UnrealAssetIndex& index, std::size_t& assets) {
  const auto start = Clock::now();
  const auto report = spokewright::build_asset_index(index, folder.paks().string());
  const double seconds = seconds_since(start);
  if (report.readable_paks != folder.files().size()) std::abort();
  assets = 0;
  for (const auto& [key, list] : index.assets_by_key) assets += list.size();
  return seconds;
}

void BM_ProbeAgainstOpenAndList(benchmark::State& state) {
  const std::size_t paks = scaled(20, 2);
  const std::size_t per_pak = scaled(50'000, 300);
  const PakFolder folder(paks, per_pak);
  spokewright::UnrealAssetIndex index;
  std::size_t assets = 0;
  const double first_plain = open_and_list(folder);
  const double first_probe = probe(folder, index, assets);

  double probe_seconds = 0;
  double plain_seconds = 0;
  for (auto _ : state) {
    probe_seconds += probe(folder, index, assets);
    plain_seconds += open_and_list(folder);
  }
  state.counters["paths"] = static_cast<double>(paks * per_pak);
  state.counters["assets"] = static_cast<double>(assets);
  state.counters["probe_ms"] = benchmark::Counter(probe_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["open_list_ms"] = benchmark::Counter(plain_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = plain_seconds > 0 ? probe_seconds / plain_seconds : 0;
  state.counters["first_ratio"] = first_plain > 0 ? first_probe / first_plain : 0;
}

// The records of the listing, with the lowered name it sorts by.
struct SortRecord {
  spokewright::UnrealAsset asset;
  std::string lower_name;
};

void BM_ListingAgainstStableSort(benchmark::State& state) {
  const std::size_t count = scaled(50'000, 500);
  spokewright::UnrealAssetIndex index;
  for (std::size_t p = 0; p < 2; ++p)
    index.paks.push_back({pak::PakArchive{}, fmt::format("/game/Paks/pakchunk{}-Windows.pak", p)});
  std::size_t added = 0;
  for (const auto& path : pak_paths(0, count * 3, 1)) {
    if (!path.ends_with(".uasset")) continue;
    if (added++ == count) break;
    const std::string stem = path.substr(0, path.size() - 7);
    spokewright::IndexedAsset asset{path, stem + ".uexp", spokewright::normalize_asset_path(stem), std::nullopt,
                                    added % 2};
    index.assets_by_key[spokewright::asset_key(stem)].push_back(std::move(asset));
  }
  std::vector<SortRecord> records;
  for (const auto& [key, list] : index.assets_by_key)
    for (const auto& asset : list) {
      auto record = spokewright::describe_asset(index.paks, asset);
      records.push_back({*record, spokewright::ascii_lowercase(record->name)});
    }

  double list_seconds = 0;
  double sort_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto page = spokewright::list_assets(index, "", "", 0, 500);
    list_seconds += seconds_since(start);
    if (page.total != records.size()) {
      state.SkipWithError("the listing lost assets");
      return;
    }
    benchmark::DoNotOptimize(page.items.data());

    std::vector<SortRecord> copy = records;  // copied outside the timing
    start = Clock::now();
    std::stable_sort(copy.begin(), copy.end(), [](const SortRecord& a, const SortRecord& b) {
      if (a.asset.category != b.asset.category) return a.asset.category < b.asset.category;
      if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name;
      return a.asset.virtual_path < b.asset.virtual_path;
    });
    sort_seconds += seconds_since(start);
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["assets"] = static_cast<double>(records.size());
  state.counters["list_ms"] = benchmark::Counter(list_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["stable_sort_ms"] = benchmark::Counter(sort_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = sort_seconds > 0 ? list_seconds / sort_seconds : 0;
}

}  // namespace

BENCHMARK(BM_ProbeAgainstOpenAndList)
    ->Apply([](benchmark::internal::Benchmark* b) { spokewright_bench::configure(b); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingAgainstStableSort)
    ->Apply([](benchmark::internal::Benchmark* b) { spokewright_bench::configure(b); })
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

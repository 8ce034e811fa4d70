// Artwork against baselines measured in the same run:
//  - indexing a folder tree of 20,000 image files against a plain recursive listing of the same tree
//    (std::filesystem::recursive_directory_iterator collecting every file's path): "vs_listing" is the
//    index's time over the listing's (goal at most 1.5);
//  - a team's three artwork items found in the PAKs, from the artwork cache, against the same call cold
//    (the cache emptied first, so each texture is extracted, decoded and encoded as a PNG): "vs_cold"
//    is the cached call's time over the cold one's (goal at most 0.01).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <spokewright_test/seed_corpus.hpp>

#include "assets/artwork.hpp"
#include "assets/asset_index.hpp"
#include "assets/workspace_artwork.hpp"
#include "bench_support.hpp"
#include "fixtures/cooked_texture_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "pak/pak.hpp"
#include "profiles/profile.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// FILES empty image files in folders of 200, two levels deep, as an exported asset tree lies.
struct ArtTree {
  // Must stay declared before root, whose initialiser uses it.
  spokewright_test::TempDir temp;
  fs::path root = temp / "Exported";
  std::size_t files;

  explicit ArtTree(std::size_t count) : files(count) {
    for (std::size_t i = 0; i < count; ++i) {
      // File 4321 goes to GUI2/Team001 as T_Logo_04321.png: 4321 / 2000 is 2, and 4321 / 200 is
      // 21, whose remainder by 10 is 1.
      const fs::path folder = root / fmt::format("GUI{}", i / 2000) / fmt::format("Team{:03}", i / 200 % 10);
      // The files of one folder have consecutive numbers, so the folder is made once, at the first
      // of its 200 files.
      if (i % 200 == 0) fs::create_directories(folder);
      // The unnamed stream creates the empty file and closes it at once. A failure goes unnoticed
      // here but shows up in the benchmark's file count.
      std::ofstream(folder / fmt::format("T_Logo_{:05}.png", i));
    }
  }
};

std::size_t plain_listing(const fs::path& root, std::vector<fs::path>& out) {
  // clear() keeps the capacity, so later passes do not pay again for growing the vector.
  out.clear();
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file()) out.push_back(item.path());
  return out.size();
}

void BM_IndexArtworkFolder(benchmark::State& state) {
  const ArtTree tree(spokewright_bench::scaled(20000, 400));
  // Two of the three sources have an empty root, so the whole expected count has to come from
  // "base".
  const std::vector<spokewright::ArtworkSourceInput> sources = {{"overrides", "User overrides", ""},
                                                                {"mod", "Active mod", ""},
                                                                {"base", "Exported game assets", tree.root.native()}};
  spokewright::ArtworkIndex index;
  std::vector<fs::path> listed;
  double index_seconds = 0, listing_seconds = 0;
  for (auto _ : state) {
    // t1 both ends the listing and starts the indexing, so nothing else is timed between them.
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(plain_listing(tree.root, listed));
    const auto t1 = Clock::now();
    const spokewright::ArtworkIndexSummary summary = spokewright::index_artwork_sources(index, sources);
    const auto t2 = Clock::now();
    // A ratio between walks that saw different files would mean nothing, so the run stops with an
    // error.
    if (summary.total_files != tree.files || listed.size() != tree.files) {
      state.SkipWithError("unexpected file count");
      return;
    }
    listing_seconds += seconds_between(t0, t1);
    index_seconds += seconds_between(t1, t2);
  }
  state.counters["files"] = static_cast<double>(tree.files);
  // Divides the sums over all passes, not an average of ratios: 3 seconds of indexing over 2
  // seconds of listing gives 1.5. The test for zero avoids a division by zero.
  state.counters["vs_listing"] = listing_seconds > 0 ? index_seconds / listing_seconds : 0;
}
BENCHMARK(BM_IndexArtworkFolder)
    ->Apply([](auto* b) { spokewright_bench::configure(b); }) -> Unit(benchmark::kMillisecond);

// A team of the yrx-2026 fixture whose logo and jerseys lie in one writer-made PAK.
struct TeamInPak {
  spokewright_test::TempDir temp;
  spokewright::AppState state;

  explicit TeamInPak(std::uint32_t edge) {
    const spokewright::GameProfile& profile = spokewright::game_profiles()[1];
    auto database = spokewright::fixtures::build_profile_database(profile, {.cyclists = 8, .seed = 2});
    const std::string team = spokewright::fixtures::fixture_team_abbreviation(0);
    std::string lower = team;
    // std::tolower is undefined for negative values, so the character goes through unsigned char
    // first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    {
      // The inner block releases this lock before the asset index is locked further down, so the
      // constructor never holds both.
      auto guard = state.editor_state.lock();
      spokewright::EditorSession session;
      session.path = temp / "db.mrd";
      session.database = std::move(database);
      session.profile = &profile;
      guard->get() = std::move(session);
    }
    const fs::path pak = temp / "Paks" / "pakchunk0-Windows.pak";
    fs::create_directories(pak.parent_path());
    auto sink = pak::FileSink::create(pak);
    // A constructor has no result to return, and a half-built fixture would give useless timings,
    // so each failure ends the program.
    if (!sink) std::abort();
    pak::PakArchiveWriter writer(pak::new_pak_archive(pak::PakVersion::V11, "../../../", 5), *sink);
    // These paths must be the ones get_workspace_artwork() looks for; otherwise all_found()
    // returns false and the benchmark reports an error.
    const std::string stems[] = {"YRX/Content/GUI/Logos/Team/logo_" + lower,
                                 "YRX/Content/3D/Cyclist/Cloth/Team/" + lower + "_maillot",
                                 "YRX/Content/GUI/MiniJersey/Team/" + lower + "_minimaillot"};
    std::uint64_t seed = 1;
    for (const std::string& stem : stems) {
      spokewright::fixtures::CookedTextureSpec spec;
      spec.pixel_format = "PF_DXT5";
      spec.width = edge;
      spec.height = edge;
      // The three textures get the seeds 1, 2 and 3.
      spec.seed = seed++;
      const auto files = spokewright::fixtures::build_cooked_texture(spec);
      if (!pak::add_pak_file(writer, stem + ".uasset", files.uasset) ||
          !pak::add_pak_file(writer, stem + ".uexp", files.uexp))
        std::abort();
    }
    // The archive must be finished before the folder is indexed below, because the index reads it
    // from disk.
    if (!pak::finish_pak_archive(std::move(writer))) std::abort();
    auto guard = state.asset_index.lock();
    spokewright::build_asset_index(guard->get(), pak.parent_path().native());
    if (guard->get().paks.size() != 1) std::abort();
  }
  bool all_found() {
    auto answer = spokewright::get_workspace_artwork("teams", 0, state);
    // Three items are expected, one for each stem written to the PAK, and each must be available,
    // so a partial answer is not timed as a success.
    if (!answer || answer->items.size() != 3) return false;
    for (const auto& item : answer->items)
      if (!item.available) return false;
    return true;
  }
  void empty_cache() {
    auto guard = state.asset_index.lock();
    // Only the finished artwork is dropped. The PAK index stays, so a cold call does not include
    // building it.
    guard->get().artwork_cache.clear();
  }
};

void BM_TeamArtworkFromPaks(benchmark::State& state) {
  TeamInPak team(static_cast<std::uint32_t>(spokewright_bench::scaled(512, 16)));
  double cold_seconds = 0, cached_seconds = 0;
  for (auto _ : state) {
    // Emptied before the clock starts, so the clearing is not part of the cold time.
    team.empty_cache();
    const auto t0 = Clock::now();
    const bool cold = team.all_found();
    const auto t1 = Clock::now();
    // The same call again, now with the cache that the cold call filled.
    const bool cached = team.all_found();
    const auto t2 = Clock::now();
    if (!cold || !cached) {
      state.SkipWithError("artwork not found");
      return;
    }
    cold_seconds += seconds_between(t0, t1);
    cached_seconds += seconds_between(t1, t2);
  }
  // For example, 2 ms cached over 400 ms cold gives 0.005, which is within the goal.
  state.counters["vs_cold"] = cold_seconds > 0 ? cached_seconds / cold_seconds : 0;
}
BENCHMARK(BM_TeamArtworkFromPaks)
    ->Apply([](auto* b) { spokewright_bench::configure(b); }) -> Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The probe over fake installations: finding the Paks folder, which files count, what each summary
// says, and which assets the index keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <spokewright_test/seed_corpus.hpp>

#include "asset_gen/generator.hpp"
#include "asset_test_support.hpp"
#include "assets/asset_index.hpp"
#include "assets/asset_listing.hpp"
// GCC 12 warns falsely on the raw builders' vector appends once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#include "raw_pak.hpp"
#pragma GCC diagnostic pop

namespace spokewright {
namespace {

using spokewright_test::TempDir;
using testing::ScriptedFileSystem;
using testing::write_pak;

// The pointers lead into the index itself, so they hold only while it is neither rebuilt nor
// destroyed.
std::vector<const IndexedAsset*> all_assets(const UnrealAssetIndex& index) {
  std::vector<const IndexedAsset*> out;
  for (const auto& [key, assets] : index.assets_by_key)
    for (const auto& asset : assets) out.push_back(&asset);
  return out;
}

// The pak number is part of the match because two pak files may hold the same path. The path is
// compared exactly, case included; no match gives a null pointer.
const IndexedAsset* find_path(const UnrealAssetIndex& index, std::string_view path, std::size_t pak) {
  for (const IndexedAsset* asset : all_assets(index))
    if (asset->asset_path == path && asset->pak_index == pak) return asset;
  return nullptr;
}

// Each test gets its own folder, filled from a fixed seed, and game_ describes what was written
// there, so the expectations can be taken from it.
class GeneratedGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto written = asset_gen::write_fake_installation(dir_.path(), {.seed = 5, .assets = 24});
    // A fatal failure here makes the framework skip the test body, so no test runs on an empty
    // game_, and the result is not dereferenced when it holds an error.
    ASSERT_TRUE(written) << written.error();
    game_ = std::move(*written);
  }
  TempDir dir_;
  asset_gen::GeneratedGame game_;
};

TEST_F(GeneratedGameTest, ReportsEveryPakFileAndIndexesTheReadableOnes) {
  UnrealAssetIndex index;
  // A leftover entry from an earlier index, planted to show that a rebuild also clears the artwork
  // cache.
  index.artwork_cache["0:old"] = {"data:", "old", "old", "old"};
  // The white space around the path must be trimmed before use; the report then gives the trimmed
  // path.
  const auto report = build_asset_index(index, "  " + game_.install.string() + "\t");

  EXPECT_EQ(report.game_install_path, game_.install.string());
  EXPECT_EQ(report.paks_directory, game_.paks.string());
  EXPECT_TRUE(report.game_available);
  // dir.pak is a folder; UPPER.PAK counts; broken.pak is listed with its error.
  EXPECT_EQ(report.total_paks, 4u);
  EXPECT_EQ(report.readable_paks, 3u);
  ASSERT_EQ(report.paks.size(), 4u);
  std::vector<std::string> names;
  for (const auto& summary : report.paks) names.push_back(summary.file_name);
  // Summaries come in byte order of the file names, so the upper-case 'U' precedes 'b' and 'p'.
  // The checks by position below rely on this order.
  EXPECT_EQ(names,
            (std::vector<std::string>{"UPPER.PAK", "broken.pak", "pakchunk0-Windows.pak", "pakchunk1-Windows.pak"}));
  const PakSummary& broken = report.paks[1];
  EXPECT_FALSE(broken.version);
  EXPECT_FALSE(broken.mount_point);
  EXPECT_EQ(broken.total_files, 0u);
  EXPECT_TRUE(broken.example_assets.empty());
  ASSERT_TRUE(broken.error);
  EXPECT_TRUE(broken.error->starts_with("Could not read PAK index: ")) << *broken.error;

  const PakSummary& base = report.paks[2];
  EXPECT_EQ(base.version, "V11");
  EXPECT_EQ(base.mount_point, "../../../");
  EXPECT_FALSE(base.error);
  // 24 textures (a third of them with a .ubulk), 18 of the pixel formats (half with a .ubulk), the
  // mixed-case one, the orphan .uasset; the helmet, map and font are not relevant.
  EXPECT_EQ(base.relevant_assets, 24u * 2 + 8 + 18 * 2 + 9 + 2 + 1);
  // The sum above is 48 + 8 + 36 + 9 + 2 + 1 = 104 relevant files; the helmet, map and font bring
  // the total to 107.
  EXPECT_EQ(base.total_files, base.relevant_assets + 3);
  EXPECT_EQ(base.example_assets.size(), kProbeExampleAssets);
  EXPECT_TRUE(std::is_sorted(base.example_assets.begin(), base.example_assets.end()));
  EXPECT_EQ(base.compression_methods, (std::vector<std::string>{"Zlib", "Zstd", "LZ4"}));  // in slot order
  EXPECT_EQ(report.paks[0].compression_methods, std::vector<std::string>{"Gzip"});
  EXPECT_EQ(report.paks[3].version, "V8B");

  // The merged list is sorted by name, while each summary keeps its slot order: "LZ4" is last for
  // the base file but comes before "Zlib" here.
  EXPECT_EQ(report.compression_methods, (std::vector<std::string>{"Gzip", "LZ4", "Zlib", "Zstd"}));
  // The broken file is left out of this sum, so it must add nothing to the total.
  EXPECT_EQ(report.relevant_assets,
            report.paks[0].relevant_assets + base.relevant_assets + report.paks[3].relevant_assets);
  EXPECT_EQ(report.example_assets.size(), kProbeExampleAssets);
  EXPECT_EQ(report.example_assets.front(), report.paks[0].example_assets.front());
  EXPECT_TRUE(report.oodle.available);
  EXPECT_EQ(report.oodle.status, "ready");

  // The unreadable second file gets no pak index: the third file's assets carry 1.
  ASSERT_EQ(index.paks.size(), 3u);
  // Positions in the report and in the index differ after an unreadable file: the base file is
  // report.paks[2] but index.paks[1].
  EXPECT_EQ(index.paks[1].path, game_.paks / asset_gen::kBasePak);
  EXPECT_TRUE(index.artwork_cache.empty());
  std::size_t indexed = 0;
  for (const auto& generated : game_.assets) {
    const std::size_t pak = generated.pak_file == asset_gen::kUpperPak  ? 0
                            : generated.pak_file == asset_gen::kBasePak ? 1
                                                                        : 2;
    const IndexedAsset* asset = find_path(index, generated.virtual_path, pak);
    ASSERT_NE(asset, nullptr) << generated.virtual_path << " in " << generated.pak_file;
    EXPECT_EQ(asset->bulk_path.has_value(), generated.has_bulk) << generated.virtual_path;
    ++indexed;
  }
  // The loop has found each generated asset; equal counts then rule out extra entries, such as the
  // helmet or the map.
  EXPECT_EQ(all_assets(index).size(), indexed);
  const IndexedAsset* mixed = find_path(index, game_.mixed_case_asset, 1);
  ASSERT_NE(mixed, nullptr);
  // Paths to read from keep the spelling stored in the pak file. Only normalized_path is folded,
  // and it has no extension, which lets the differently spelled .uasset and .UEXP meet.
  EXPECT_EQ(mixed->uexp_path, "YRX/Content/GUI/MiniJersey/Team/mixedcase_MINIMAILLOT.UEXP");
  EXPECT_EQ(mixed->normalized_path, "yrx/content/gui/minijersey/team/mixedcase_minimaillot");
  // A .uasset without its .uexp counts as relevant in the report (the final 1 in the sum above)
  // but gets no index entry.
  EXPECT_EQ(find_path(index, game_.orphan_asset, 1), nullptr);
  EXPECT_EQ(index.assets_by_key.at("mixedcase_minimaillot").size(), 1u);
}

TEST_F(GeneratedGameTest, AWrongPathAfterAGoodOneEmptiesTheIndex) {
  UnrealAssetIndex index;
  build_asset_index(index, game_.install.string());
  // Without this check the emptiness tests below would also pass on an index that had never been
  // filled.
  ASSERT_FALSE(index.paks.empty());
  const auto report = build_asset_index(index, (dir_ / "nowhere").string());
  EXPECT_FALSE(report.game_available);
  EXPECT_FALSE(report.paks_directory);
  EXPECT_EQ(report.total_paks, 0u);
  EXPECT_TRUE(report.paks.empty());
  // The decoder's state does not depend on whether a game was found.
  EXPECT_TRUE(report.oodle.available);
  EXPECT_TRUE(index.paks.empty());
  EXPECT_TRUE(index.assets_by_key.empty());
}

TEST(AssetProbe, FindsThePaksFolderAmongItsCandidates) {
  TempDir dir;
  const std::vector<std::string> logo = {"YRX/Content/GUI/Logos/logo_a.uasset", "YRX/Content/GUI/Logos/logo_a.uexp"};
  // Each Paks folder holds exactly one file, so a count of one below shows that a single candidate
  // was read and that two were not merged.
  write_pak(dir / "game/YRX/Content/Paks/a.pak", logo);
  write_pak(dir / "game/Content/Paks/b.pak", logo);
  write_pak(dir / "flat/Content/Paks/c.pak", logo);
  write_pak(dir / "PAKS/d.pak", logo);
  write_pak(dir / "Paks2/e.pak", logo);
  std::filesystem::create_symlink(dir / "PAKS", dir / "linked");
  struct Case {
    std::string install;
    std::optional<std::filesystem::path> folder;
  };
  // A folder is also accepted directly when its own name is "Paks" in any case, but "Paks2" is not
  // enough. The reported folder keeps the given spelling, trailing slash included. A pak file
  // given as the install path is refused.
  const std::vector<Case> cases = {
      {"game", dir / "game/YRX/Content/Paks"},  // preferred over game/Content/Paks
      {"flat", dir / "flat/Content/Paks"},
      {"PAKS", dir / "PAKS"},
      {"PAKS/", dir / "PAKS/"},
      {"Paks2", std::nullopt},
      {"linked", std::nullopt},  // the link's own name is not Paks
      {"game/YRX/Content/Paks/a.pak", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    UnrealAssetIndex index;
    // Joining an empty name would give the temporary folder itself, so the empty case passes
    // blanks, which trim to nothing.
    const std::string install = c.install.empty() ? std::string("   ") : (dir / c.install).string();
    const auto report = build_asset_index(index, install);
    EXPECT_EQ(report.game_available, c.folder.has_value()) << c.install;
    if (c.folder) {
      EXPECT_EQ(report.paks_directory, c.folder->string()) << c.install;
      EXPECT_EQ(report.readable_paks, 1u) << c.install;
    }
  }
}

TEST(AssetProbe, AnEmptyOrUnlistablePaksFolderIsNoFailure) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Paks");
  ScriptedFileSystem fs;
  UnrealAssetIndex index;
  auto report = build_asset_index(index, (dir / "Paks").string(), fs);
  EXPECT_TRUE(report.game_available);
  EXPECT_EQ(report.total_paks, 0u);

  // With a real file in the folder, a count of zero can come only from the failed listing and not
  // from an empty folder.
  write_pak(dir / "Paks/a.pak", {"x"});
  fs.unlistable.insert(dir / "Paks");
  report = build_asset_index(index, (dir / "Paks").string(), fs);
  EXPECT_TRUE(report.game_available);
  EXPECT_EQ(report.paks_directory, (dir / "Paks").string());
  EXPECT_EQ(report.total_paks, 0u);
  EXPECT_TRUE(report.paks.empty());
  EXPECT_TRUE(index.paks.empty());
}

TEST(AssetProbe, EntriesThatCannotBeReadOrOpenedAndLinks) {
  TempDir dir;
  const auto paks = dir / "Paks";
  write_pak(paks / "a.pak", {"x"});
  write_pak(paks / "hidden.pak", {"x"});
  write_pak(dir / "elsewhere.bin", {"x"});
  std::filesystem::create_symlink(dir / "elsewhere.bin", paks / "linked.pak");
  std::filesystem::create_symlink(dir / "missing", paks / "dangling.pak");
  std::filesystem::create_directory(paks / "folder.pak");
  write_pak(paks / ".pak", {"x"});  // no extension
  write_pak(paks / "a.paks", {"x"});
  // Opening a pipe for reading normally blocks until a writer appears, so the entry's type must be
  // checked before it is opened.
  ASSERT_EQ(::mkfifo((paks / "x.pak").c_str(), 0600), 0);  // never counted, never waited on

  ScriptedFileSystem fs;
  // Two kinds of failure are set apart: hidden.pak is listed but gives no metadata and is dropped,
  // while ghost.pak below has metadata but no file behind it and is reported with an error.
  fs.no_metadata.insert(paks / "hidden.pak");
  auto listing = system_library_file_system().list_directory(paks);
  ASSERT_TRUE(listing);
  // Added at the end of the listing, yet expected before linked.pak, so the names must be sorted
  // after they are read.
  listing->push_back({"ghost.pak", EntryKind::kRegular, false});
  fs.listings[paks] = *listing;
  fs.metadata_of[paks / "ghost.pak"] = FileMetadata{EntryKind::kRegular, 10, 0, 0};

  UnrealAssetIndex index;
  const auto report = build_asset_index(index, paks.string(), fs);
  std::vector<std::string> names;
  for (const auto& summary : report.paks) names.push_back(summary.file_name);
  // A link counts by what it leads to: linked.pak reaches a regular file and stays, while
  // dangling.pak leads nowhere and goes, as does the folder with a pak name.
  EXPECT_EQ(names, (std::vector<std::string>{"a.pak", "ghost.pak", "linked.pak"}));
  EXPECT_EQ(report.total_paks, 3u);
  EXPECT_EQ(report.readable_paks, 2u);
  ASSERT_TRUE(report.paks[1].error);
  EXPECT_EQ(*report.paks[1].error, "Could not open PAK: No such file or directory (os error 2)");
  // The index keeps the link's path, not that of its target.
  EXPECT_EQ(index.paks.back().path, paks / "linked.pak");
}

TEST(AssetProbe, CountsRelevantPathsAndKeepsTwelveExamples) {
  TempDir dir;
  std::vector<std::string> paths;
  // Numbers from 100 to 129 all have three digits, so byte order equals number order and logo_100
  // must be the first example.
  for (int i = 0; i < 30; ++i) paths.push_back("YRX/Content/GUI/Logos/logo_" + std::to_string(100 + i) + ".uasset");
  paths.push_back("YRX/Content/Maps/Level.umap");
  write_pak(dir / "Paks/a.pak", paths);
  write_pak(dir / "Paks/b.pak", paths, pak::PakVersion::V8B);
  UnrealAssetIndex index;
  const auto report = build_asset_index(index, (dir / "Paks").string());
  ASSERT_EQ(report.paks.size(), 2u);
  EXPECT_EQ(report.paks[0].relevant_assets, 30u);
  EXPECT_EQ(report.paks[0].total_files, 31u);
  EXPECT_EQ(report.paks[0].example_assets.size(), 12u);
  EXPECT_EQ(report.paks[0].example_assets.front(), "YRX/Content/GUI/Logos/logo_100.uasset");
  // The same path in two pak files counts twice: 30 + 30.
  EXPECT_EQ(report.relevant_assets, 60u);
  // The first file's twelve examples already fill the overall limit, so the second file adds none.
  EXPECT_EQ(report.example_assets, report.paks[0].example_assets);
  EXPECT_TRUE(index.assets_by_key.empty());  // no .uexp anywhere
  EXPECT_EQ(index.paks.size(), 2u);          // probed all the same
}

TEST(AssetProbe, SiblingsMatchOnNormalizedPathsTheLaterWinning) {
  TempDir dir;
  // Byte order decides which .uexp is later: 'T' is 0x54 and 't' is 0x74. The T_B pair differs in
  // both case and separators and still has to match.
  write_pak(dir / "Paks/a.pak", {"G/GUI/Logo/T_A.uasset", "G/GUI/Logo/T_A.uexp", "G/GUI/Logo/t_a.UEXP",
                                 "G/GUI/Logo/T_A.ubulk", "G\\GUI\\Logo\\T_B.uasset", "g/gui/logo/t_b.uexp"});
  UnrealAssetIndex index;
  build_asset_index(index, (dir / "Paks").string());
  ASSERT_EQ(index.assets_by_key.size(), 2u);
  const IndexedAsset& a = index.assets_by_key.at("t_a").front();
  EXPECT_EQ(a.uexp_path, "G/GUI/Logo/t_a.UEXP");  // sorts after "T_A.uexp", so it replaced it
  EXPECT_EQ(a.bulk_path, "G/GUI/Logo/T_A.ubulk");
  const IndexedAsset& b = index.assets_by_key.at("t_b").front();
  EXPECT_EQ(b.uexp_path, "g/gui/logo/t_b.uexp");
  EXPECT_EQ(b.normalized_path, "g/gui/logo/t_b");
}

// Method names come from the footer's slots, Oodle included, although the writer never writes it.
TEST(AssetProbe, CompressionNamesInByteOrder) {
  TempDir dir;
  pak_test::RawFile file;
  file.path = "G/GUI/Logo/x.uasset";
  file.stored = pak_test::to_bytes("abcd");
  file.record.compressed_size = 4;
  file.record.uncompressed_size = 8;
  // The record counts methods from one, so 2 selects names[1], "Oodle".
  file.record.compression = 2;  // slot 1
  file.block_lengths = {4};
  pak_test::FooterOptions footer;
  footer.names = {"Zlib", "Oodle"};
  const auto raw = pak_test::build_pre_v10(pak::PakVersion::V8B, {file}, "../../../", footer);
  std::filesystem::create_directories(dir / "Paks");
  {
    auto sink = pak::FileSink::create(dir / "Paks/oodle.pak");
    // The write and flush are checked before the probe runs, and the enclosing block ends the
    // sink's life before the file is opened for reading.
    ASSERT_TRUE(sink && sink->write(raw.bytes) && sink->flush());
  }
  write_pak(dir / "Paks/zstd.pak", {"a"}, pak::PakVersion::V11);  // stored: no method
  UnrealAssetIndex index;
  const auto report = build_asset_index(index, (dir / "Paks").string());
  ASSERT_EQ(report.readable_paks, 2u);
  // "Zlib" has a slot in the footer too, but no file uses it, so it is not listed. The four stored
  // bytes are no real compressed data; the probe reports the method without unpacking them.
  EXPECT_EQ(report.paks[0].compression_methods, std::vector<std::string>{"Oodle"});
  EXPECT_TRUE(report.paks[1].compression_methods.empty());
  EXPECT_EQ(report.compression_methods, std::vector<std::string>{"Oodle"});
}

TEST(AssetProbe, APoisonedLockRefusesAndStaysPoisoned) {
  AppState state;
  try {
    // The exception destroys the guard while the stack unwinds, and that marks the lock as
    // poisoned.
    auto guard = state.asset_index.lock();
    throw std::runtime_error("probe failed");
  } catch (const std::runtime_error&) {
  }
  // On a healthy lock a wrong path is no error but a report with no game available, so this text
  // can come only from the lock.
  EXPECT_EQ(probe_unreal_assets("/nowhere", state).error(), "Unreal asset index is unavailable");
  // A second refusal, through the listing, shows that the first one did not clear the poison.
  EXPECT_EQ(list_unreal_assets("", "", 0, 10, state).error(), "Unreal asset index is unavailable");
}

}  // namespace
}  // namespace spokewright

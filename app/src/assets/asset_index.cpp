#include "assets/asset_index.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/asset_paths.hpp"
#include "pak/pak.hpp"
#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

constexpr std::string_view kUasset = ".uasset";

bool is_directory(LibraryFileSystem& file_system, const std::filesystem::path& path) {
  auto metadata = file_system.metadata(path, true);
  return metadata && metadata->kind == EntryKind::directory;
}

// The user may pick the Paks folder itself, the game folder, or the folder that holds Content.
std::optional<std::filesystem::path> find_paks_folder(LibraryFileSystem& file_system,
                                                      const std::filesystem::path& root) {
  if (!is_directory(file_system, root)) return std::nullopt;
  for (const auto& candidate : {root, root / "YRX" / "Content" / "Paks", root / "Content" / "Paks"}) {
    const auto name = last_path_component(candidate.native(), PathSeparators::Host);
    if (name && ascii_iequals(*name, "paks") && is_directory(file_system, candidate)) return candidate;
  }
  return std::nullopt;
}

struct PakFile {
  std::string name;
  std::filesystem::path path;
};

// The .pak files of FOLDER (links followed), by the bytes of their names; none when it cannot be listed.
std::optional<std::vector<PakFile>> list_pak_files_in(LibraryFileSystem& file_system,
                                                      const std::filesystem::path& folder) {
  auto entries = file_system.list_directory(folder);
  if (!entries) return std::nullopt;
  std::vector<PakFile> files;
  for (auto& entry : *entries) {
    const auto extension = path_extension(entry.name, PathSeparators::Host);
    if (!extension || !ascii_iequals(*extension, "pak")) continue;
    std::filesystem::path path = folder / entry.name;
    auto metadata = file_system.metadata(path, true);
    if (!metadata || metadata->kind != EntryKind::regular) continue;
    files.push_back({std::move(entry.name), std::move(path)});
  }
  std::sort(files.begin(), files.end(), [](const PakFile& a, const PakFile& b) { return a.name < b.name; });
  return files;
}

std::string open_failure_text(const pak::PakError& error) {
  const int code = error.os_error_code();
  return code != 0 ? os_error_text(code) : error.text();
}

// Counts the relevant paths of ARCHIVE into SUMMARY and indexes its assets under PAK_INDEX. An asset
// is a relevant .uasset with a .uexp in the same PAK; siblings are matched on normalized paths, the
// later of two paths that normalize alike winning.
void index_pak(const pak::PakArchive& archive, std::size_t pak_index, UnrealAssetIndex& index, PakSummary& summary) {
  std::vector<std::string> normalized;
  normalized.reserve(archive.entries.size());
  std::unordered_map<std::string_view, const std::string*> siblings;
  for (const auto& [path, entry] : archive.entries) {
    normalized.push_back(normalize_asset_path(path));
    const std::string& n = normalized.back();
    if (n.ends_with(".uexp") || n.ends_with(".ubulk")) siblings.insert_or_assign(n, &path);
  }

  std::string lookup;
  std::size_t at = 0;
  for (const auto& [path, entry] : archive.entries) {
    const std::string& n = normalized[at++];
    if (!is_relevant_normalized_path(n)) continue;
    ++summary.relevant_assets;
    if (summary.example_assets.size() < kProbeExampleAssets) summary.example_assets.push_back(path);
    if (!n.ends_with(kUasset)) continue;

    const std::string_view stem_normalized = std::string_view(n).substr(0, n.size() - kUasset.size());
    lookup.assign(stem_normalized).append(".uexp");
    const auto uexp = siblings.find(lookup);
    if (uexp == siblings.end()) continue;
    IndexedAsset asset;
    asset.asset_path = path;
    asset.uexp_path = *uexp->second;
    asset.normalized_path = std::string(stem_normalized);
    lookup.assign(stem_normalized).append(".ubulk");
    if (auto bulk = siblings.find(lookup); bulk != siblings.end()) asset.bulk_path = *bulk->second;
    asset.pak_index = pak_index;
    const std::string_view stem = std::string_view(path).substr(0, path.size() - kUasset.size());
    index.assets_by_key[asset_key(stem)].push_back(std::move(asset));
  }
}

}  // namespace

OodleStatus oodle_status() {
  return {true, "ready", "The built-in Oodle decoder is ready; no external DLL is required."};
}

UnrealProbeResult build_asset_index(UnrealAssetIndex& index, std::string_view game_install_path,
                                    LibraryFileSystem& file_system) {
  index.paks.clear();
  index.assets_by_key.clear();
  index.artwork_cache.clear();

  const std::string_view root_text = trim_white_space(game_install_path);
  const std::filesystem::path root{std::string(root_text)};
  UnrealProbeResult report;
  report.game_install_path = lossy_utf8(root_text);
  report.oodle = oodle_status();

  const auto folder = find_paks_folder(file_system, root);
  if (!folder) return report;
  report.game_available = true;
  report.paks_directory = lossy_path_text(*folder);
  const auto files = list_pak_files_in(file_system, *folder);
  if (!files) return report;
  report.total_paks = files->size();

  std::set<std::string> methods;
  for (const PakFile& file : *files) {
    PakSummary& summary = report.paks.emplace_back();
    summary.file_name = file_name_or_whole_path(file.path);
    std::optional<pak::PakArchive> archive;
    {
      auto stream = pak::FileStream::open(file.path);
      if (!stream) {
        summary.error = "Could not open PAK: " + open_failure_text(stream.error());
        continue;
      }
      auto opened = pak::open_pak_archive(*stream);
      if (!opened) {
        summary.error = "Could not read PAK index: " + opened.error().text();
        continue;
      }
      archive = std::move(*opened);
    }  // the file is closed as soon as its index is in memory
    summary.version = std::string(pak::format_pak_version(archive->version));
    summary.mount_point = archive->mount_point;
    summary.total_files = archive->entries.size();
    for (pak::CompressionMethod method : pak::used_compression_methods(*archive))
      summary.compression_methods.emplace_back(pak::compression_method_name(method));

    index_pak(*archive, index.paks.size(), index, summary);
    index.paks.push_back({std::move(*archive), file.path});
    ++report.readable_paks;

    report.relevant_assets += summary.relevant_assets;
    methods.insert(summary.compression_methods.begin(), summary.compression_methods.end());
    for (const std::string& example : summary.example_assets) {
      if (report.example_assets.size() >= kProbeExampleAssets) break;
      report.example_assets.push_back(example);
    }
  }
  report.compression_methods.assign(methods.begin(), methods.end());
  return report;
}

std::expected<UnrealProbeResult, std::string> probe_unreal_assets(std::string game_install_path, AppState& state) {
  auto guard = state.asset_index.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return build_asset_index(guard->get(), game_install_path);
}

}  // namespace spokewright

#include "assets/asset_index.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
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
  return metadata && metadata->kind == EntryKind::kDirectory;
}

// The user may pick the Paks folder itself, the game folder, or the folder that holds Content.
std::optional<std::filesystem::path> find_paks_folder(LibraryFileSystem& file_system,
                                                      const std::filesystem::path& root) {
  if (!is_directory(file_system, root)) return std::nullopt;
  for (const auto& candidate : {root, root / "YRX" / "Content" / "Paks", root / "Content" / "Paks"}) {
    const auto name = last_path_component(candidate.native(), PathSeparators::kHost);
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
    const auto extension = path_extension(entry.name, PathSeparators::kHost);
    if (!extension || !ascii_iequals(*extension, "pak")) continue;
    std::filesystem::path path = folder / entry.name;
    auto metadata = file_system.metadata(path, true);
    if (!metadata || metadata->kind != EntryKind::kRegular) continue;
    files.push_back({std::move(entry.name), std::move(path)});
  }
  std::sort(files.begin(), files.end(), [](const PakFile& a, const PakFile& b) { return a.name < b.name; });
  return files;
}

std::string open_failure_text(const pak::PakError& error) {
  const int code = error.os_error_code();
  return code != 0 ? os_error_text(code) : error.text();
}

// Working memory of one probe, kept from one PAK to the next so that indexing allocates only what
// the index keeps.
struct ProbeScratch {
  std::string normalized;                          // the relevant paths normalized, one after another
  std::vector<std::size_t> ends;                   // where each one ends in `normalized`
  std::vector<pak::PakEntryMap::iterator> stored;  // and its entry in the PAK's index
  std::vector<std::uint32_t> uassets;              // the positions of the .uasset paths among them
  std::vector<std::uint32_t> table;                // open addressing: 1 + position of a .uexp or .ubulk, 0 free
  std::vector<std::uint32_t> kept;                 // the positions of the indexed assets' entries
  std::string lookup;

  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::string_view normalized_at(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(normalized).substr(begin, ends[i] - begin);
  }
  const std::string& path_at(std::uint32_t position) const { return stored[position]->first; }
  std::size_t slot_of(std::string_view key) const { return std::hash<std::string_view>{}(key) & (table.size() - 1); }

  // The later of two paths that normalize alike takes the slot.
  void insert_sibling(std::uint32_t position) {
    const std::string_view key = normalized_at(position);
    for (std::size_t slot = slot_of(key);; slot = (slot + 1) & (table.size() - 1)) {
      if (table[slot] == 0 || normalized_at(table[slot] - 1) == key) {
        table[slot] = position + 1;
        return;
      }
    }
  }
  std::uint32_t find_sibling(std::string_view key) const {
    for (std::size_t slot = slot_of(key);; slot = (slot + 1) & (table.size() - 1)) {
      if (table[slot] == 0) return kNone;
      if (normalized_at(table[slot] - 1) == key) return table[slot] - 1;
    }
  }
};

// Counts the relevant paths and the compression methods of ARCHIVE into SUMMARY and indexes its
// assets under PAK_INDEX. An asset is a relevant .uasset with a .uexp in the same PAK, found through
// a hash table of normalized paths, so indexing stays linear in the number of paths. Siblings of a
// relevant .uasset are relevant themselves (the rules never look into the extension), so only
// relevant paths are kept for the lookups.
//
// Afterwards ARCHIVE keeps only the entries of its indexed assets: those are the only ones read
// later (by the paths the assets hold), and a game's full indexes would hold far more.
void index_pak(pak::PakArchive& archive, std::size_t pak_index, UnrealAssetIndex& index, PakSummary& summary,
               ProbeScratch& scratch) {
  scratch.normalized.clear();
  scratch.ends.clear();
  scratch.stored.clear();
  scratch.uassets.clear();
  scratch.kept.clear();
  std::size_t capacity = 16;
  while (capacity < 2 * archive.entries.size()) capacity *= 2;
  scratch.table.assign(capacity, 0);
  // The methods of used_compression_methods, counted in the one walk over the entries.
  std::vector<std::size_t> slot_uses(archive.compression_slots.size(), 0);

  for (auto it = archive.entries.begin(); it != archive.entries.end(); ++it) {
    const auto& [path, entry] = *it;
    if (entry.compression_slot && *entry.compression_slot < slot_uses.size()) ++slot_uses[*entry.compression_slot];
    if (!may_be_relevant_asset_path(path)) continue;
    const std::size_t begin = scratch.normalized.size();
    append_normalized_asset_path(scratch.normalized, path);
    const std::string_view n = std::string_view(scratch.normalized).substr(begin);
    if (!is_relevant_normalized_path(n)) {
      scratch.normalized.resize(begin);
      continue;
    }
    ++summary.relevant_assets;
    if (summary.example_assets.size() < kProbeExampleAssets) summary.example_assets.push_back(path);
    const auto position = static_cast<std::uint32_t>(scratch.ends.size());
    scratch.ends.push_back(scratch.normalized.size());
    scratch.stored.push_back(it);
    if (n.ends_with(kUasset)) {
      scratch.uassets.push_back(position);
    } else {
      scratch.insert_sibling(position);  // a .uexp or .ubulk
    }
  }
  for (std::size_t slot = 0; slot < slot_uses.size(); ++slot)
    if (slot_uses[slot] > 0 && archive.compression_slots[slot])
      summary.compression_methods.emplace_back(pak::compression_method_name(*archive.compression_slots[slot]));

  for (std::uint32_t position : scratch.uassets) {
    const std::string_view n = scratch.normalized_at(position);
    const std::string& path = scratch.path_at(position);
    const std::string_view stem_normalized = n.substr(0, n.size() - kUasset.size());
    scratch.lookup.assign(stem_normalized).append(".uexp");
    const std::uint32_t uexp = scratch.find_sibling(scratch.lookup);
    if (uexp == ProbeScratch::kNone) continue;
    IndexedAsset asset;
    asset.asset_path = path;
    asset.uexp_path = scratch.path_at(uexp);
    asset.normalized_path = std::string(stem_normalized);
    scratch.kept.push_back(position);
    scratch.kept.push_back(uexp);
    scratch.lookup.assign(stem_normalized).append(".ubulk");
    if (const std::uint32_t bulk = scratch.find_sibling(scratch.lookup); bulk != ProbeScratch::kNone) {
      asset.bulk_path = scratch.path_at(bulk);
      scratch.kept.push_back(bulk);
    }
    asset.pak_index = pak_index;
    const std::string_view stem = std::string_view(path).substr(0, path.size() - kUasset.size());
    index.assets_by_key[asset_key(stem)].push_back(std::move(asset));
  }

  // Positions follow the index's order, so the kept nodes go in at the end without a search.
  std::sort(scratch.kept.begin(), scratch.kept.end());
  scratch.kept.erase(std::unique(scratch.kept.begin(), scratch.kept.end()), scratch.kept.end());
  pak::PakEntryMap kept;
  for (std::uint32_t position : scratch.kept)
    kept.insert(kept.end(), archive.entries.extract(scratch.stored[position]));
  archive.entries = std::move(kept);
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
  ProbeScratch scratch;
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

    index_pak(*archive, index.paks.size(), index, summary, scratch);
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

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

constexpr std::uint32_t kNone = UINT32_MAX;
constexpr std::size_t kNoEntry = SIZE_MAX;

// What the probe keeps of one PAK until every PAK is read: its indexed assets and those assets'
// entries, the only entries ever read later (by the paths the assets hold). The index's own strings
// and maps are made once every PAK is read: made beside a PAK's full index, they would stay behind in
// the holes its freed nodes leave and scatter the next PAK's index over them. Each PAK's part takes
// a few blocks of its exact size.
struct StagedPak {
  struct Entry {
    std::size_t path_begin, path_end;  // in `text`
    pak::PakEntry entry;
  };
  struct Asset {
    std::size_t asset, uexp, bulk;                 // in `entries`; bulk kNoEntry when absent
    std::size_t normalized_begin, normalized_end;  // in `text`
  };
  pak::PakArchive archive;  // without its entries until the end
  std::filesystem::path path;
  std::string text;
  std::vector<Entry> entries;  // in the index's order
  std::vector<Asset> assets;   // in discovery order

  std::string_view text_at(std::size_t begin, std::size_t end) const {
    return std::string_view(text).substr(begin, end - begin);
  }
  std::string path_of(std::size_t entry) const {
    return std::string(text_at(entries[entry].path_begin, entries[entry].path_end));
  }
};

// Working memory of one probe, kept from one PAK to the next so that indexing allocates only what
// the index keeps.
struct ProbeScratch {
  std::string normalized;                          // the relevant paths normalized, one after another
  std::vector<std::size_t> ends;                   // where each one ends in `normalized`
  std::vector<pak::PakEntryMap::iterator> stored;  // and its entry in the PAK's index
  std::vector<std::uint32_t> uassets;              // the positions of the .uasset paths among them
  std::vector<std::uint32_t> table;                // open addressing: 1 + position of a .uexp or .ubulk, 0 free
  std::vector<std::uint32_t> found;                // per asset found: its .uasset, .uexp and .ubulk (or kNone)
  std::vector<std::uint32_t> kept;                 // the positions of their entries, sorted
  std::string lookup;

  std::string_view normalized_at(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(normalized).substr(begin, ends[i] - begin);
  }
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

// Counts the relevant paths and the compression methods of ARCHIVE into SUMMARY and stages its
// assets and their entries; ARCHIVE's entries are gone afterwards. An asset is a relevant .uasset
// with a .uexp in the same PAK, found through a hash table of normalized paths, so indexing stays
// linear in the number of paths. Siblings of a relevant .uasset are relevant themselves (the rules
// never look into the extension), so only relevant paths are kept for the lookups.
void index_pak(pak::PakArchive archive, std::filesystem::path path, PakSummary& summary, ProbeScratch& scratch,
               std::vector<StagedPak>& stage) {
  scratch.normalized.clear();
  scratch.ends.clear();
  scratch.stored.clear();
  scratch.uassets.clear();
  scratch.found.clear();
  scratch.kept.clear();
  std::size_t capacity = 16;
  while (capacity < 2 * archive.entries.size()) capacity *= 2;
  scratch.table.assign(capacity, 0);
  // The methods of used_compression_methods, counted in the one walk over the entries.
  std::vector<std::size_t> slot_uses(archive.compression_slots.size(), 0);

  for (auto it = archive.entries.begin(); it != archive.entries.end(); ++it) {
    const auto& [stored, entry] = *it;
    if (entry.compression_slot && *entry.compression_slot < slot_uses.size()) ++slot_uses[*entry.compression_slot];
    if (!may_be_relevant_asset_path(stored)) continue;
    const std::size_t begin = scratch.normalized.size();
    append_normalized_asset_path(scratch.normalized, stored);
    const std::string_view n = std::string_view(scratch.normalized).substr(begin);
    if (!is_relevant_normalized_path(n)) {
      scratch.normalized.resize(begin);
      continue;
    }
    ++summary.relevant_assets;
    if (summary.example_assets.size() < kProbeExampleAssets) summary.example_assets.push_back(stored);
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
    const std::string_view stem_normalized = n.substr(0, n.size() - kUasset.size());
    scratch.lookup.assign(stem_normalized).append(".uexp");
    const std::uint32_t uexp = scratch.find_sibling(scratch.lookup);
    if (uexp == kNone) continue;
    scratch.lookup.assign(stem_normalized).append(".ubulk");
    const std::uint32_t bulk = scratch.find_sibling(scratch.lookup);
    scratch.found.insert(scratch.found.end(), {position, uexp, bulk});
    scratch.kept.insert(scratch.kept.end(), {position, uexp});
    if (bulk != kNone) scratch.kept.push_back(bulk);
  }

  // Entries in the index's order (two assets may share a sibling), then the assets pointing at them.
  std::sort(scratch.kept.begin(), scratch.kept.end());
  scratch.kept.erase(std::unique(scratch.kept.begin(), scratch.kept.end()), scratch.kept.end());
  StagedPak& staged = stage.emplace_back();
  std::size_t text_size = 0;
  for (std::uint32_t position : scratch.kept) text_size += scratch.stored[position]->first.size();
  for (std::size_t i = 0; i < scratch.found.size(); i += 3)
    text_size += scratch.normalized_at(scratch.found[i]).size() - kUasset.size();
  staged.text.reserve(text_size);
  staged.entries.reserve(scratch.kept.size());
  staged.assets.reserve(scratch.found.size() / 3);
  for (std::uint32_t position : scratch.kept) {
    auto& [stored, entry] = *scratch.stored[position];
    const std::size_t begin = staged.text.size();
    staged.text.append(stored);
    staged.entries.push_back({begin, staged.text.size(), std::move(entry)});
  }
  const auto entry_of = [&](std::uint32_t position) {
    if (position == kNone) return kNoEntry;
    return static_cast<std::size_t>(std::lower_bound(scratch.kept.begin(), scratch.kept.end(), position) -
                                    scratch.kept.begin());
  };
  for (std::size_t i = 0; i < scratch.found.size(); i += 3) {
    const std::string_view n = scratch.normalized_at(scratch.found[i]);
    const std::size_t begin = staged.text.size();
    staged.text.append(n.substr(0, n.size() - kUasset.size()));
    staged.assets.push_back({entry_of(scratch.found[i]), entry_of(scratch.found[i + 1]), entry_of(scratch.found[i + 2]),
                             begin, staged.text.size()});
  }
  archive.entries.clear();
  staged.archive = std::move(archive);
  staged.path = std::move(path);
}

// Makes the index from STAGE: the PAKs with their kept entries, then the assets in discovery order.
void fill_index(UnrealAssetIndex& index, std::vector<StagedPak>& stage) {
  index.paks.reserve(stage.size());
  for (StagedPak& pak : stage) {
    for (std::size_t entry = 0; entry < pak.entries.size(); ++entry)
      pak.archive.entries.emplace_hint(pak.archive.entries.end(), pak.path_of(entry),
                                       std::move(pak.entries[entry].entry));
    index.paks.push_back({std::move(pak.archive), std::move(pak.path)});
  }
  for (std::size_t pak_index = 0; pak_index < stage.size(); ++pak_index) {
    const StagedPak& pak = stage[pak_index];
    for (const StagedPak::Asset& staged : pak.assets) {
      IndexedAsset asset;
      asset.asset_path = pak.path_of(staged.asset);
      asset.uexp_path = pak.path_of(staged.uexp);
      asset.normalized_path = std::string(pak.text_at(staged.normalized_begin, staged.normalized_end));
      if (staged.bulk != kNoEntry) asset.bulk_path = pak.path_of(staged.bulk);
      asset.pak_index = pak_index;
      const std::string_view stem =
          std::string_view(asset.asset_path).substr(0, asset.asset_path.size() - kUasset.size());
      index.assets_by_key[asset_key(stem)].push_back(std::move(asset));
    }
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
  ProbeScratch scratch;
  std::vector<StagedPak> stage;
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

    index_pak(std::move(*archive), file.path, summary, scratch, stage);
    ++report.readable_paks;

    report.relevant_assets += summary.relevant_assets;
    methods.insert(summary.compression_methods.begin(), summary.compression_methods.end());
    for (const std::string& example : summary.example_assets) {
      if (report.example_assets.size() >= kProbeExampleAssets) break;
      report.example_assets.push_back(example);
    }
  }
  fill_index(index, stage);
  report.compression_methods.assign(methods.begin(), methods.end());
  return report;
}

std::expected<UnrealProbeResult, std::string> probe_unreal_assets(std::string game_install_path, AppState& state) {
  auto guard = state.asset_index.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return build_asset_index(guard->get(), game_install_path);
}

}  // namespace spokewright

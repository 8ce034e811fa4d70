/*
 * Builds the artwork answer for one record in three passes. The slots' keys are read from the open
 * session first, then a loose folder image is sought for each slot, and last a PAK texture for
 * each slot that has a key but no image yet. The passes share one list of items in slot order, and
 * position i in that list matches position i in the list of keys. A failed lock, workspace or row
 * lookup ends the whole call, while a failure for a single slot becomes that item's message and
 * leaves the others alone.
 */
#include "assets/workspace_artwork.hpp"

#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets/artwork.hpp"
#include "assets/asset_paths.hpp"
#include "assets/data_url.hpp"
#include "assets/texture_preview.hpp"
#include "editor/editor_state.hpp"
#include "editor/workspaces.hpp"
#include "text/cell_value.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

// Slots are the profile's static data, so they outlive the editor lock.
struct SlotKey {
  const ArtworkSlotDescriptor* slot;
  // Stays empty when the table has no column of the slot's name.
  std::string key;
};

// Returns one entry per slot of the workspace, in descriptor order, so callers can pair by
// position. The cell is copied out as text, so nothing in the result refers to the table once the
// session is released on return.
std::expected<std::vector<SlotKey>, std::string> read_slot_keys(AppState& state, std::string_view workspace_id,
                                                                std::uint64_t row_index) {
  auto session = lock_open_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  auto workspace = find_workspace(**session, workspace_id);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  const yrx_mrd::MrdTable& table = *workspace->table;
  // The row number comes from the caller and must be checked before it indexes a column: with 5
  // rows, 0 to 4 pass and 5 is refused.
  if (row_index >= table.row_count) return std::unexpected(row_missing(row_index, table));
  std::vector<SlotKey> keys;
  for (const ArtworkSlotDescriptor& slot : workspace->descriptor->artwork) {
    SlotKey key{&slot, {}};
    for (const yrx_mrd::MrdColumn& column : table.columns) {
      if (column.name != slot.column) continue;
      key.key = format_cell_value(column, static_cast<std::size_t>(row_index));
      break;
    }
    // Added even when no column matched, because leaving a slot out would shift the ones after it.
    keys.push_back(std::move(key));
  }
  return keys;
}

// A key of white space alone counts as not set.
bool blank(std::string_view key) { return trim_white_space(key).empty(); }

}  // namespace

// Changes the index by adding to its artwork cache, so the caller must hold the asset-index lock,
// as workspace_artwork does.
std::expected<std::optional<CachedRecordImage>, std::string> find_workspace_artwork(UnrealAssetIndex& index,
                                                                                    const ArtworkSlotDescriptor& slot,
                                                                                    std::string_view key) {
  const std::string base = asset_key(key);
  if (base.empty()) return std::optional<CachedRecordImage>();
  const std::vector<std::string> kinds = lowered_kinds(slot);
  const IndexedAsset* best = nullptr;
  ArtworkRank best_rank;
  // Every pattern is tried without stopping at the first hit, because the PAK position outranks
  // the pattern: a match of pattern 1 in PAK 5 beats one of pattern 0 in PAK 2.
  for (std::size_t pattern = 0; pattern < slot.key_patterns.size(); ++pattern) {
    const auto found = index.assets_by_key.find(artwork_candidate_key(slot.key_patterns[pattern], base));
    if (found == index.assets_by_key.end()) continue;
    for (const IndexedAsset& asset : found->second) {
      const std::size_t matches = count_kind_matches(kinds, asset.normalized_path);
      if (matches == 0 && slot.require_kind) continue;
      // A later PAK (a patch) wins, so its position is turned around for a "smaller first" rank.
      const ArtworkRank rank{std::numeric_limits<std::size_t>::max() - asset.pak_index, matches, pattern,
                             asset.normalized_path.size()};
      // The null test comes first since best_rank means nothing until a candidate has been taken.
      if (best == nullptr || ranks_before(rank, best_rank)) {
        best = &asset;
        best_rank = rank;
      }
    }
  }
  if (best == nullptr) return std::optional<CachedRecordImage>();

  // The PAK index is part of the key because two PAKs can hold the same path with different
  // content. Slots that resolve to the same asset share one entry.
  std::string cache_key = fmt::format("{}:{}", best->pak_index, best->asset_path);
  if (auto cached = index.artwork_cache.find(cache_key); cached != index.artwork_cache.end())
    return std::optional<CachedRecordImage>(cached->second);
  auto decoded = decode_indexed_texture(index.paks, *best);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  CachedRecordImage image{data_url("image/png", decoded->png), std::move(decoded->source_label),
                          std::move(decoded->path), std::move(decoded->message)};
  // The cache takes its copy before the image is moved into the result; the other way round it
  // would keep an emptied one.
  index.artwork_cache.emplace(std::move(cache_key), image);
  return std::optional<CachedRecordImage>(std::move(image));
}

std::expected<WorkspaceArtwork, std::string> workspace_artwork(AppState& state, std::string_view workspace_id,
                                                               std::uint64_t row_index,
                                                               LibraryFileSystem& file_system) {
  auto keys = read_slot_keys(state, workspace_id, row_index);  // the editor lock is held inside only
  if (!keys) return std::unexpected(std::move(keys.error()));
  WorkspaceArtwork answer{std::string(workspace_id), row_index, {}};
  answer.items.reserve(keys->size());
  for (const SlotKey& key : *keys)
    answer.items.push_back(ArtworkItem{std::string(key.slot->id), std::string(key.slot->label), key.key, false,
                                       std::nullopt, std::nullopt, std::nullopt, std::string()});

  {
    // The enclosing braces end this lock's life before the asset index is locked below.
    auto guard = state.artwork_index.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    const ArtworkIndex& index = guard->get();
    for (std::size_t i = 0; i < answer.items.size(); ++i) {
      ArtworkItem& item = answer.items[i];
      // This message is final, since the PAK pass skips blank keys too.
      if (blank(item.key)) {
        item.message = kNoArtworkKey;
        continue;
      }
      // Three outcomes: an error, an image, or neither. Only an image marks the item available, so
      // after the other two the PAK pass still tries this slot.
      auto image = load_artwork_data_url(index, *(*keys)[i].slot, item.key, file_system);
      if (!image) {
        item.message = std::move(image.error());
      } else if (*image) {
        item.available = true;
        item.data_url = std::move((*image)->data_url);
        item.source_label = std::move((*image)->source_label);
        item.path = std::move((*image)->path);
        item.message = kArtworkFound;
      } else {
        item.message = index.available_sources > 0 ? kNoFolderMatch : kConfigureArtworkFolder;
      }
    }
  }

  {
    auto guard = state.asset_index.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    UnrealAssetIndex& index = guard->get();
    for (std::size_t i = 0; i < answer.items.size(); ++i) {
      ArtworkItem& item = answer.items[i];
      if (item.available || blank(item.key)) continue;
      auto image = find_workspace_artwork(index, *(*keys)[i].slot, item.key);
      if (!image) {
        item.message = std::move(image.error());
      } else if (*image) {
        item.available = true;
        item.data_url = std::move((*image)->data_url);
        item.source_label = std::move((*image)->source_label);
        item.path = std::move((*image)->path);
        item.message = std::move((*image)->message);
      } else if (!index.paks.empty()) {
        // With no PAK indexed, the folder pass's message stays, as it tells the user more about
        // what to set up.
        item.message = kNoMatchAnywhere;
      }
    }
  }
  return answer;
}

std::expected<WorkspaceArtwork, std::string> get_workspace_artwork(std::string workspace_id, std::uint64_t row_index,
                                                                   AppState& state) {
  return workspace_artwork(state, workspace_id, row_index, system_library_file_system());
}

}  // namespace spokewright

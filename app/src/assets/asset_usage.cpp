/*
 * Scans the open database for rows whose artwork cells lead to a given asset, then sorts the
 * matches and cuts the list to a maximum. The profile's workspaces name the tables and their
 * artwork slots name the columns. Each cell is reduced to a key, expanded through the slot's
 * patterns and compared with the asset's key. The cut comes last, so the total also counts matches
 * that are not returned.
 */
#include "assets/asset_usage.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "assets/asset_paths.hpp"
#include "editor/editor_state.hpp"
#include "editor/workspaces.hpp"
#include "text/case.hpp"
#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdTable;

const MrdTable* find_table(const yrx_mrd::MrdDatabase& database, std::string_view name) {
  for (const MrdTable& table : database.tables)
    if (table.name == name) return &table;
  return nullptr;
}

const yrx_mrd::MrdColumn* find_column(const MrdTable& table, std::string_view name) {
  for (const auto& column : table.columns)
    if (column.name == name) return &column;
  return nullptr;
}

// A slot restricted to its kinds applies only to a path that holds one of them.
bool slot_applies(const ArtworkSlotDescriptor& slot, std::string_view path) {
  if (!slot.require_kind) return true;
  // The path is already normalized, so the kinds are lowered to meet it. A slot that requires a
  // kind but lists none applies to no path.
  return std::any_of(slot.kinds.begin(), slot.kinds.end(),
                     [&](std::string_view kind) { return path.find(ascii_lowercase(kind)) != std::string_view::npos; });
}

// Whether one of the slot's candidates for the cell key K has the asset's KEY; K is not empty.
bool matches_key(const ArtworkSlotDescriptor& slot, const std::string& k, std::string_view key) {
  std::string candidate;
  for (const ArtworkKeyPattern& pattern : slot.key_patterns) {
    switch (pattern.kind) {
      case ArtworkKeyPatternKind::kExact:
        candidate = k;
        break;
      case ArtworkKeyPatternKind::kPrefix:
        candidate = std::string(pattern.text) + k;
        break;
      case ArtworkKeyPatternKind::kSuffix:
        candidate = k + std::string(pattern.text);
        break;
    }
    // The candidate is reduced again because the pattern's text may hold capitals, a folder or an
    // extension: prefix "T_Logo_" with "abc" compares as "t_logo_abc".
    if (asset_key(candidate) == key) return true;
  }
  return false;
}

}  // namespace

std::expected<AssetUsageResult, std::string> get_unreal_asset_usage(std::string asset_key_text,
                                                                    std::string virtual_path, AppState& state) {
  auto guard = lock_editor_state(state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  AssetUsageResult result;
  // The guard lives until the function returns, so the tables are read under the editor lock
  // throughout.
  const std::optional<EditorSession>& session = guard->get();
  if (!session || session->profile == nullptr) return result;

  const std::string path = normalize_asset_path(virtual_path);
  const std::string key = asset_key(asset_key_text);
  std::vector<AssetUsageItem> items;
  std::string text;
  for (const WorkspaceDescriptor& workspace : session->profile->workspaces) {
    const MrdTable* table = find_table(session->database, workspace.table);
    // A table or column that the database does not have is passed over, and the other slots still
    // count.
    if (table == nullptr) continue;
    for (const ArtworkSlotDescriptor& slot : workspace.artwork) {
      if (!slot_applies(slot, path)) continue;
      const yrx_mrd::MrdColumn* column = find_column(*table, slot.column);
      if (column == nullptr) continue;
      const auto rows = static_cast<std::size_t>(table->row_count);
      for (std::size_t row = 0; row < rows; ++row) {
        text.clear();
        append_cell_value(text, *column, row);
        const std::string k = asset_key(text);
        // An empty key must be dropped first: a prefix pattern would turn it into the bare prefix,
        // which could match an asset by itself.
        if (k.empty() || !matches_key(slot, k, key)) continue;
        // The item carries the cell's text as it was read, not its key. A row is added at most
        // once per slot, but can appear again through another slot or workspace.
        items.push_back({std::string(workspace.id), std::string(workspace.display_name), row,
                         workspace_row_title(*table, workspace, row), text});
      }
    }
  }

  // Found in workspace, slot and row order; the stable sort keeps that order among equals.
  std::vector<std::string> lower_titles;
  // Positions are sorted instead of the items, so each title is lowered once and stays aligned
  // with its item.
  std::vector<std::size_t> order(items.size());
  lower_titles.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    order[i] = i;
    lower_titles.push_back(ascii_lowercase(items[i].title));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // Workspace names compare with case, titles without: "Alpha" comes before "beta" and "Beta"
    // ties with "beta".
    if (items[a].workspace_name != items[b].workspace_name) return items[a].workspace_name < items[b].workspace_name;
    return lower_titles[a] < lower_titles[b];
  });
  // With 130 matches the total is 130 while 100 items are returned.
  result.total = items.size();
  for (std::size_t i = 0; i < order.size() && i < kAssetUsageMaxItems; ++i)
    result.items.push_back(std::move(items[order[i]]));
  return result;
}

}  // namespace spokewright

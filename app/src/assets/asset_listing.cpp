/*
 * Turns the asset index into filtered, sorted pages of records and finds a single asset again by
 * the id such a record carries. A listing first settles which PAK's copy of each normalized path
 * counts, then filters, sorts and builds records for the requested page alone. An id joins a PAK's
 * position in the index with a stored path, so it is meant for the index it came from. The command
 * holds the index lock while the page is made.
 */
#include "assets/asset_listing.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets/asset_paths.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// An asset that passed the filter, with what it sorts by; the record is built only for the page.
struct Listed {
  const IndexedAsset* asset;
  std::string_view category;
  const std::string* lower_name;
};

}  // namespace

// Splits at the first bar, so further bars belong to the path. "+3|a" reads as 3; "|a", "+|a" and
// "-1|a" are refused, while "3|" passes with an empty path.
std::optional<AssetId> parse_asset_id(std::string_view id) {
  const std::size_t bar = id.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view number = id.substr(0, bar);
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, since an overflow would wrap unnoticed. If the maximum were 255,
    // the value 25 would accept the digit 5, as 250 / 10 is 25, and refuse 6, as 249 / 10 is 24.
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return AssetId{value, id.substr(bar + 1)};
}

std::string format_asset_id(const IndexedAsset& asset) {
  return fmt::format("{}|{}", asset.pak_index, asset.asset_path);
}

// Goes through the index asset by asset, because the id holds the stored path and not the key of
// the map. The path must match byte for byte, case included. The pointer leads into the index and
// does not outlast its next rebuild.
std::expected<const IndexedAsset*, std::string> find_indexed_asset(const UnrealAssetIndex& index, std::string_view id) {
  const auto parsed = parse_asset_id(id);
  if (!parsed) return std::unexpected(std::string(kAssetIdInvalid));
  for (const auto& [key, assets] : index.assets_by_key)
    for (const IndexedAsset& asset : assets)
      if (asset.pak_index == parsed->pak_index && asset.asset_path == parsed->asset_path) return &asset;
  return std::unexpected(std::string(kAssetNotIndexed));
}

// The markers begin with a slash, so a path that starts directly with "gui/" falls through to
// "logo", as does everything else unmatched.
std::string_view asset_category(std::string_view normalized_path) {
  if (contains(normalized_path, "/3d/cyclist/cloth/team/")) return "race_jersey";
  if (contains(normalized_path, "/gui/minijersey/team/")) return "mini_jersey";
  if (contains(normalized_path, "/gui/single/cyclistphoto/")) return "photo";
  return "logo";
}

std::optional<UnrealAsset> describe_asset(std::span<const IndexedPak> paks, const IndexedAsset& asset) {
  if (asset.pak_index >= paks.size()) return std::nullopt;
  const auto name = path_file_stem(asset.asset_path, PathSeparators::kAsset);
  if (!name) return std::nullopt;
  UnrealAsset record;
  record.id = format_asset_id(asset);
  record.name = lossy_utf8(*name);
  record.asset_key = asset_key(record.name);
  record.category = std::string(asset_category(asset.normalized_path));
  record.virtual_path = asset.asset_path;
  record.pak_name = file_name_or_whole_path(paks[asset.pak_index].path);
  return record;
}

AssetListPage list_assets(const UnrealAssetIndex& index, std::string_view search, std::string_view category,
                          std::uint64_t offset, std::uint64_t limit) {
  const std::string needle = ascii_lowercase(trim_white_space(search));
  const std::string wanted = ascii_lowercase(trim_white_space(category));
  const bool any_category = wanted.empty() || wanted == "all";

  // One asset per path: the first met, replaced only by one of a strictly later PAK. Assets that
  // normalize alike share a key, so the duplicates of an asset are all in its key's list (within one
  // PAK the first in discovery order stays), and most lists hold one asset.
  std::vector<const IndexedAsset*> latest;
  std::unordered_map<std::string_view, std::size_t> seen;  // for long lists only
  for (const auto& [key, assets] : index.assets_by_key) {
    const std::size_t first = latest.size();
    seen.clear();
    for (const IndexedAsset& asset : assets) {
      std::optional<std::size_t> at;
      if (assets.size() <= 8) {
        for (std::size_t i = first; i < latest.size() && !at; ++i)
          if (latest[i]->normalized_path == asset.normalized_path) at = i;
      } else if (auto it = seen.find(asset.normalized_path); it != seen.end()) {
        at = it->second;
      }
      if (!at) {
        // Stores a position, not a pointer, so the entry stays right when the asset there is
        // replaced below.
        if (assets.size() > 8) seen.emplace(asset.normalized_path, latest.size());
        latest.push_back(&asset);
      } else if (asset.pak_index > latest[*at]->pak_index) {
        // For PAKs 1, 3, 3, 2 met in that order, the first asset of PAK 3 stays.
        latest[*at] = &asset;
      }
    }
  }

  std::vector<std::string> lower_names;
  lower_names.reserve(latest.size());  // never grows past this, so pointers into it stay valid
  std::vector<Listed> listed;
  listed.reserve(latest.size());
  std::string scratch;
  for (const IndexedAsset* asset : latest) {
    // The filters see only the winners, so a replaced copy can't come back through a search that
    // its successor fails.
    if (asset->pak_index >= index.paks.size()) continue;
    const auto name = path_file_stem(asset->asset_path, PathSeparators::kAsset);
    if (!name) continue;
    const std::string_view asset_category_text = asset_category(asset->normalized_path);
    if (!any_category && wanted != asset_category_text) continue;
    std::string lower_name = ascii_lowercase(*name);
    if (!needle.empty() && !contains(lower_name, needle) && !contains(asset_key(*name), needle)) {
      scratch.clear();
      append_ascii_lower(scratch, asset->asset_path);
      if (!contains(scratch, needle)) continue;
    }
    lower_names.push_back(std::move(lower_name));
    listed.push_back({asset, asset_category_text, &lower_names.back()});
  }
  // Categories sort by their text: logo, mini_jersey, photo, race_jersey. The path settles equal
  // names, so pages taken at different offsets are cut from one order.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.category != b.category) return a.category < b.category;
    if (*a.lower_name != *b.lower_name) return *a.lower_name < *b.lower_name;
    return a.asset->asset_path < b.asset->asset_path;
  });

  AssetListPage page;
  page.total = listed.size();
  page.offset = offset;
  const std::uint64_t count = std::clamp<std::uint64_t>(limit, 1, kAssetListMaxLimit);
  // With 30 matches, offset 25 and a count of 10, the end is 30 and five records follow. An offset
  // at or past the end leaves the page without items but with its total.
  if (offset < listed.size()) {
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(listed.size(), offset + count));
    for (auto i = static_cast<std::size_t>(offset); i < end; ++i)
      if (auto record = describe_asset(index.paks, *listed[i].asset)) page.items.push_back(std::move(*record));
  }
  return page;
}

std::expected<AssetListPage, std::string> list_unreal_assets(std::string search, std::string category,
                                                             std::uint64_t offset, std::uint64_t limit,
                                                             AppState& state) {
  auto guard = state.asset_index.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  const UnrealAssetIndex& index = guard->get();
  // No PAK is held before the first probe or after one that could read none; the error tells both
  // apart from a search without matches.
  if (index.paks.empty()) return std::unexpected(std::string(kProbeFirst));
  return list_assets(index, search, category, offset, limit);
}

}  // namespace spokewright

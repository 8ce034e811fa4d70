#pragma once
// What the page sees of the asset index: asset ids ("{pak index}|{asset path}", valid until the next
// probe), categories, the UnrealAsset record, and the searchable, paged asset library.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/records.hpp"
#include "state/app_state.hpp"

namespace spokewright {

inline constexpr std::string_view kAssetIdInvalid = "The asset identifier is invalid";
inline constexpr std::string_view kAssetNotIndexed = "The asset is no longer present in the current game index";
inline constexpr std::string_view kProbeFirst = "Probe the YRX installation before opening the asset library";
inline constexpr std::uint64_t kAssetListMaxLimit = 500;

struct AssetId {
  std::size_t pak_index = 0;
  std::string_view asset_path;  // everything after the first "|", which may hold more of them
};

// One or more ASCII digits, optionally after a single "+", before the first "|"; nothing else and no
// overflow. None otherwise.
std::optional<AssetId> parse_asset_id(std::string_view id);
std::string format_asset_id(const IndexedAsset& asset);

// The asset of that pak index whose path is byte for byte the id's (borrowed from INDEX).
std::expected<const IndexedAsset*, std::string> find_indexed_asset(const UnrealAssetIndex& index, std::string_view id);

// "race_jersey", "mini_jersey", "photo" or "logo", from the asset's normalized path.
std::string_view asset_category(std::string_view normalized_path);

// None when the asset's pak index names no indexed PAK or its path has no file stem.
std::optional<UnrealAsset> describe_asset(std::span<const IndexedPak> paks, const IndexedAsset& asset);

// One asset per normalized path (the highest pak index wins), filtered by category ("" and "all" admit
// all) and search (in the name, key or path, ASCII case folded), sorted by category, name and path.
AssetListPage list_assets(const UnrealAssetIndex& index, std::string_view search, std::string_view category,
                          std::uint64_t offset, std::uint64_t limit);

// Command body: the listing under the asset-index lock, refused before a probe found a PAK.
std::expected<AssetListPage, std::string> list_unreal_assets(std::string search, std::string category,
                                                             std::uint64_t offset, std::uint64_t limit,
                                                             AppState& state);

}  // namespace spokewright

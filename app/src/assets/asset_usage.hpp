#pragma once
// Which records of the open database show an asset: every row whose artwork-key cell, through one of
// its slot's candidate patterns, gives the asset's key. Needs the editor state only, never the index.
#include <cstddef>
#include <expected>
#include <string>

#include "lib/records.hpp"
#include "state/app_state.hpp"

namespace spokewright {

inline constexpr std::size_t kAssetUsageMaxItems = 100;

// Command body. No database or no profile: no usages, not an error.
std::expected<AssetUsageResult, std::string> get_unreal_asset_usage(std::string asset_key_text,
                                                                    std::string virtual_path, AppState& state);

}  // namespace spokewright

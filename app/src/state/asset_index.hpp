#pragma once
// The Unreal asset index: the game's readable PAK files of the last probe and their texture assets.
// Data only: the asset room builds and reads it under the asset-index lock.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pak/types.hpp"

namespace spokewright {

// A PAK file whose index was read. No handle is kept: readers reopen it by path. The archive keeps
// the entries of its indexed assets only, which are all that is ever read from it.
struct IndexedPak {
  pak::PakArchive archive;
  std::filesystem::path path;
};

// One texture asset: its .uasset with the .uexp (and maybe the .ubulk) of the same PAK.
struct IndexedAsset {
  std::string asset_path;                // as stored in the PAK index
  std::string uexp_path;                 // as stored
  std::string normalized_path;           // the asset path without ".uasset", ASCII lower case, "/" separators
  std::optional<std::string> bulk_path;  // as stored
  std::size_t pak_index = 0;             // position of its PAK in `paks`
};

// A decoded record image kept for the workspace artwork, keyed by "{pak index}:{asset path}".
struct CachedRecordImage {
  std::string data_url;
  std::string source_label;
  std::string path;
  std::string message;
};

// Empty at start; probed once `paks` holds a PAK.
struct UnrealAssetIndex {
  std::vector<IndexedPak> paks;  // in file-name order; the position is the assets' pak index
  // Asset key to every asset with that key, in discovery order (PAK order, then index order).
  std::unordered_map<std::string, std::vector<IndexedAsset>> assets_by_key;
  std::unordered_map<std::string, CachedRecordImage> artwork_cache;
};

}  // namespace spokewright

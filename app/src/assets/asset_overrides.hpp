#pragma once
// Overrides: a user's replacement PNG for a game texture, of exactly the texture's size, kept under a
// user-chosen overrides folder by category and asset key. Overrides live on disk only; nothing is
// cached. An import replaces the file in one rename and never writes through a link below the
// overrides folder, and first clears the temporaries that killed imports left beside it. The import
// holds the asset-index lock while it finds the asset and decodes its texture for its size; the lookup
// only while it finds the asset and copies what reading its texture needs, and reads the texture's
// platform data (only when an override file is there) without it. Both do their file work without the
// lock; the removal takes no lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "assets/png_size.hpp"
#include "lib/records.hpp"
#include "state/app_state.hpp"

namespace spokewright {

inline constexpr std::string_view kChooseOverridesFolder = "Choose a user overrides folder first";
inline constexpr std::string_view kOnlyOverridePngs =
    "Only PNG files inside the configured overrides folder can be removed";

// ROOT / category folder / KEY + ".png": "CyclistPhoto" for "photo", "RaceJersey/Team" for
// "race_jersey", "MiniJersey/Team" for "mini_jersey", "TeamLogo" for any other category (compared
// exactly). Asset keys hold no separator, so the file always lies in its category folder.
std::filesystem::path override_path(const std::filesystem::path& root, std::string_view category, std::string_view key);

// The most bytes a PNG of SIZE can need, whatever its colour type, sample depth, interlacing and
// compression (stored blocks included), with room for other chunks. SIZE is the texture's: a larger file
// is refused at import and not read back, before any of it is read as a PNG ("Replacement PNG is too
// large: …").
std::uint64_t override_size_cap(ImageSize size);

// The decoded size of the texture of ASSET_ID; the errors of finding and decoding it as they are.
std::expected<ImageSize, std::string> check_override_dimensions(const UnrealAssetIndex& index,
                                                                std::string_view asset_id);

// Command bodies.
std::expected<AssetOverride, std::string> import_asset_override(std::string asset_id, std::string source_path,
                                                                std::string override_root, AppState& state);
std::expected<std::optional<AssetOverride>, std::string> get_asset_override(std::string asset_id,
                                                                            std::string override_root, AppState& state);

// What reading an asset's texture needs, copied out of the asset index so that it is read off the
// lock: the asset's PAK with only the asset's own entries, and the asset pointing at it (pak index 0).
struct TextureSource {
  IndexedPak pak;
  IndexedAsset asset;
};
// The size of a texture as its platform data give it; the lookup bounds an override by it. When it
// cannot be read, the override is still served, bounded by the largest texture the cooked-texture scan
// takes (4096 × 4096) and, below that, by the size its own header claims: the lookup answers none of
// the texture's errors.
using TextureSizeReader = std::function<std::expected<ImageSize, std::string>(const TextureSource&)>;
// get_asset_override with the texture's size read through READ_TEXTURE_SIZE.
std::expected<std::optional<AssetOverride>, std::string> get_asset_override_through(
    std::string asset_id, std::string override_root, AppState& state, const TextureSizeReader& read_texture_size);

// Deletes PATH when, both resolved to their canonical form, it lies inside OVERRIDE_ROOT where an
// override lies (a category folder and a name that override_path makes for some asset key); the
// deletion follows nothing that was swapped in after that check.
std::expected<std::monostate, std::string> remove_asset_override(std::string path, std::string override_root);

}  // namespace spokewright

#pragma once
// Installed asset mods: one asset's patch PAK beside the game PAK that holds it, built from a user's
// PNG, checked and moved into place; its status read back; its removal. Installing and removing are
// refused while the game runs (the check comes before any lock); each body then holds the
// asset-index lock for its whole file work. Game PAKs are only ever opened for reading, and only the
// patch PAK's own names (…_P.pak, its …tmp-<pid> and …previous-<pid>) are ever renamed or deleted.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "assets/cooked_texture.hpp"
#include "assets/patch_pak.hpp"
#include "lib/records.hpp"
#include "pak/types.hpp"
#include "platform/file_system.hpp"
#include "saving/safe_write.hpp"
#include "saving/save_safety.hpp"
#include "state/app_state.hpp"

namespace spokewright {

inline constexpr std::string_view kCloseGameBeforeInstall = "Close Velmora before installing a game-ready asset mod";
inline constexpr std::string_view kCloseGameBeforeRemove = "Close Velmora before removing a game-ready asset mod";

// The record of a patch PAK at PATH carrying ASSET, with TEXTURE's size and pixel format.
InstalledAssetMod describe_replaced_mod(const std::filesystem::path& path, const UnrealAsset& asset,
                                        const CookedTexture& texture, bool replaced);

// BULK_PATH when ARCHIVE lists exactly that path, otherwise none.
std::optional<std::string> keep_listed_bulk_path(const std::optional<std::string>& bulk_path,
                                                 const pak::PakArchive& archive);

// The cores, run under the asset-index lock. CONTEXT gives the file system (status, renames,
// deletions), the process id of the temporary and backup names and which processes still run (for
// the names killed installs left, cleared before the install or removal); the PNG and the PAK files
// are opened from the disk.
std::expected<InstalledAssetMod, std::string> install_patch_mod(
    const UnrealAssetIndex& index, std::string_view asset_id, const std::filesystem::path& replacement,
    const SafeWriteContext& context, const PatchSinkFactory& create_sink = create_patch_file_sink);
// None when no patch PAK is installed for the asset.
std::expected<std::optional<InstalledAssetMod>, std::string> installed_mod_status(const UnrealAssetIndex& index,
                                                                                  std::string_view asset_id,
                                                                                  FileSystem& file_system);
// Answers the patch PAK's path, also when there was nothing to delete.
std::expected<std::string, std::string> remove_patch_mod(const UnrealAssetIndex& index, std::string_view asset_id,
                                                         const SafeWriteContext& context);

// Command bodies, on the host's process list, file system and process id, and on given ones.
std::expected<InstalledAssetMod, std::string> install_asset_mod(std::string asset_id, std::string source_path,
                                                                AppState& state);
std::expected<InstalledAssetMod, std::string> install_asset_mod(std::string asset_id, std::string source_path,
                                                                AppState& state,
                                                                const SaveSafetyEnvironment& environment,
                                                                const SafeWriteContext& context);
std::expected<std::optional<InstalledAssetMod>, std::string> get_asset_mod_status(std::string asset_id,
                                                                                  AppState& state);
std::expected<std::optional<InstalledAssetMod>, std::string> get_asset_mod_status(std::string asset_id, AppState& state,
                                                                                  FileSystem& file_system);
std::expected<std::string, std::string> remove_asset_mod(std::string asset_id, AppState& state);
std::expected<std::string, std::string> remove_asset_mod(std::string asset_id, AppState& state,
                                                         const SaveSafetyEnvironment& environment,
                                                         const SafeWriteContext& context);

}  // namespace spokewright

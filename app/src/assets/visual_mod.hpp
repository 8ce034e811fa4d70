#pragma once
// The visual-mod package build: the saved database with replacement textures for several game assets,
// all packed into one combined PAK, zipped with a manifest and installation notes, written to a
// temporary file, read back and only then moved onto the destination. The body holds the editor lock
// only to copy the profile id, then the asset-index lock for the whole build.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "pak/types.hpp"
#include "saving/safe_write.hpp"
#include "state/app_state.hpp"
#include "state/asset_index.hpp"

namespace spokewright {

inline constexpr std::string_view kVisualModDatabaseNameInvalid = "The saved database filename is invalid";
inline constexpr std::string_view kVisualModExtension = "spokewright-mod";

// One replacement ready to be packed: the asset's files as extracted, with the new pixels written into
// the top mip, and the pixels the packed texture must decode to.
struct PreparedVisualAsset {
  IndexedAsset asset;
  pak::PakVersion pak_version = pak::PakVersion::V11;
  std::string mount_point;
  std::optional<std::uint64_t> path_hash_seed;
  std::vector<std::uint8_t> uasset_bytes;
  std::vector<std::uint8_t> uexp_bytes;
  std::optional<std::vector<std::uint8_t>> bulk_bytes;
  std::vector<std::uint8_t> expected_pixels;  // 8-bit RGBA, rows top to bottom
};

// The indexed asset whose asset path (".uasset" and all, "\" as "/", ASCII lower case) equals
// NORMALIZED_PATH, from the PAK of the highest index when several hold it; none when no asset does.
const IndexedAsset* find_asset_by_path(const UnrealAssetIndex& index, std::string_view normalized_path);

// The destination as the package is written to: its extension set to "spokewright-mod" unless it has
// that one in any letter case (another last extension replaced, a missing one added). None when the
// path names no file.
std::optional<std::filesystem::path> visual_mod_destination(std::string_view trimmed);

// Whether FILE_NAME, stored as "Database/" + FILE_NAME with "\" turned into "/", stays one file inside
// that folder: no segment of it may be empty, "." or "..", or an unpacker would write elsewhere.
bool is_safe_package_file_name(std::string_view file_name);

// Every asset's files stored (no compression) in a PAK of the given format, built in memory. Errors:
// "Could not add {entry} to visual mod: {PAK error}", "Could not finish combined visual mod PAK: …".
std::expected<std::vector<std::uint8_t>, std::string> write_combined_pak(pak::PakVersion version,
                                                                         const std::string& mount_point,
                                                                         std::optional<std::uint64_t> path_hash_seed,
                                                                         std::span<const PreparedVisualAsset> assets);

// Reads PAK back as a game PAK is read and checks that every asset's texture decodes to its expected
// pixels. The .uasset entries are not read.
std::expected<void, std::string> verify_combined_pak(std::span<const std::uint8_t> pak,
                                                     std::span<const PreparedVisualAsset> assets);

// The core, run under the asset-index lock: prepares every asset, packs and checks them, writes and
// checks the package at the destination's temporary name and installs it. CONTEXT gives the file
// system, the clock, the process id of the temporary and backup names and which processes still run.
// Before the install nothing touches DESTINATION but the first step, which clears what killed builds
// left beside it and puts back an old package that only such a build's backup name still held.
std::expected<VisualModPackageResult, std::string> assemble_visual_mod(
    const UnrealAssetIndex& index, std::string_view mod_name, std::string_view profile_id,
    const std::filesystem::path& database_path, const std::filesystem::path& destination,
    std::span<const VisualModAssetInput> assets, const SafeWriteContext& context);

// The command body, on the host's file system, clock and process id, and on given ones.
std::expected<VisualModPackageResult, std::string> build_visual_mod_package(std::string mod_name,
                                                                            std::string database_path,
                                                                            std::string destination,
                                                                            std::vector<VisualModAssetInput> assets,
                                                                            AppState& state);
std::expected<VisualModPackageResult, std::string> build_visual_mod_package(
    std::string mod_name, std::string database_path, std::string destination, std::vector<VisualModAssetInput> assets,
    AppState& state, const SafeWriteContext& context);

}  // namespace spokewright

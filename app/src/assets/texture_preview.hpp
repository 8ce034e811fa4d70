#pragma once
// An indexed texture asset as a PNG: its files read out of its PAK, the top mip found and decoded, and
// the labels the page shows; the preview and PNG export commands on top. Each decode reopens the PAK
// by path and reads the asset's entries whole; nothing is cached and the index is never changed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "state/app_state.hpp"

namespace spokewright {

inline constexpr std::string_view kIndexedPakGone = "The indexed PAK is no longer available";

// The entries of one asset, unpacked.
struct TextureFiles {
  std::vector<std::uint8_t> uasset;
  std::vector<std::uint8_t> uexp;
  std::optional<std::vector<std::uint8_t>> ubulk;  // when the asset has a .ubulk
};

struct DecodedTexture {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixel_format;
  std::string source_label;  // "YRX PAK · " + the pixel format
  std::string path;          // the PAK's path, "!", the asset path
  std::string message;       // "Decoded {w}×{h} {format} from {PAK file name}"
};

// Reopens the asset's PAK and unpacks its .uasset, .uexp and .ubulk. Errors: kIndexedPakGone,
// "Could not reopen {pak}: {system error}", "Could not extract {entry}: {cause}", "{asset path} is empty".
std::expected<TextureFiles, std::string> extract_texture_files(std::span<const IndexedPak> paks,
                                                               const IndexedAsset& asset);

// extract_texture_files, then find_cooked_texture, decode_to_rgba and encode_png; their errors as
// they are.
std::expected<DecodedTexture, std::string> decode_indexed_texture(std::span<const IndexedPak> paks,
                                                                  const IndexedAsset& asset);

// The asset of ASSET_ID decoded for the page, its PNG as a data URL.
std::expected<AssetPreview, std::string> render_asset_preview(const UnrealAssetIndex& index, std::string_view asset_id);

// Writes the asset's PNG to DESTINATION, creating the file or replacing its contents; no folders are
// made. Its own error: "Could not write {destination}: {system error}".
std::expected<void, std::string> export_asset_png(const UnrealAssetIndex& index, std::string_view asset_id,
                                                  const std::filesystem::path& destination);

// Command bodies; each holds the asset-index lock for the whole call. The export checks the
// destination's extension before it locks anything and answers the trimmed destination.
std::expected<AssetPreview, std::string> get_unreal_asset_preview(std::string asset_id, AppState& state);
std::expected<std::string, std::string> export_unreal_asset_png(std::string asset_id, std::string destination,
                                                                AppState& state);

}  // namespace spokewright

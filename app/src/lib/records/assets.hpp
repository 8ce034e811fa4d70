/*
 * Carries artwork, asset, override and package data between the commands and the page as plain
 * structs with no logic beyond naming their own fields. A record's static json_fields() pairs
 * camelCase keys with pointers to members, and the codec reads or writes the object from that
 * tuple. Records nest, as UnrealProbeResult does with PakSummary and OodleStatus, so the outer
 * list leads into the inner ones. ArtworkSourceInput and VisualModAssetInput come in from the
 * caller. Counts and flags are ordinary members: whoever fills a record sets them, and nothing
 * here derives one from another.
 */
#pragma once
// Records of artwork, the asset index and previews, overrides, mods and packages.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json_codec.hpp"

namespace spokewright {

// ---- Artwork commands ----
// One artwork source folder sent by the page.
struct ArtworkSourceInput {
  // The id, label and path keys are spelled the same in ArtworkSourceStatus, so a source can be
  // matched between what was sent and what is answered.
  std::string id;
  std::string label;
  std::string path;

  // The return type is deduced, so the body has to stay in the header: a caller cannot use the
  // function before its definition has been seen.
  static auto json_fields() {
    using S = ArtworkSourceInput;
    // Only the folder location carries the path() mark. In this header the mark is put on file
    // locations that come in from the caller, while locations in answers are listed plain; a new
    // incoming location needs it to be handled like this one.
    return std::tuple{json::field("id", &S::id), json::field("label", &S::label), json::field("path", &S::path).path()};
  }
};

// One configured artwork source.
struct ArtworkSourceStatus {
  std::string id;
  std::string label;
  std::string path;
  // Starts as false, so a status that leaves it unset reports the source as unavailable.
  bool available = false;
  // The initialiser matters: without it a default-initialised record would hold an indeterminate
  // number, and that number would be written out.
  std::uint64_t indexed_files = 0;

  static auto json_fields() {
    using S = ArtworkSourceStatus;
    return std::tuple{json::field("id", &S::id), json::field("label", &S::label), json::field("path", &S::path),
                      json::field("available", &S::available), json::field("indexedFiles", &S::indexed_files)};
  }
};

// The answer of configure_artwork_sources.
struct ArtworkIndexSummary {
  // Set on its own; it is not summed here from the indexed_files of the listed sources.
  std::uint64_t total_files = 0;
  std::vector<ArtworkSourceStatus> sources;

  static auto json_fields() {
    using S = ArtworkIndexSummary;
    return std::tuple{json::field("totalFiles", &S::total_files), json::field("sources", &S::sources)};
  }
};

// One artwork slot of a record.
struct ArtworkItem {
  // The struct has no constructors, so it is an aggregate. Positional and designated initialisers
  // depend on the declaration order, and most members are texts, so swapping two of them can still
  // compile and put values under the wrong keys.
  std::string id;
  std::string display_name;
  std::string key;
  bool available = false;
  // The three optional members can be null, which an empty text could not express: a slot without
  // an image still travels with its id, key and message.
  std::optional<std::string> data_url;
  std::optional<std::string> source_label;
  std::optional<std::string> path;
  std::string message;

  static auto json_fields() {
    using S = ArtworkItem;
    // A member left out of this list still compiles but is neither read nor written, so a new
    // member needs its entry here as well.
    return std::tuple{json::field("id", &S::id),
                      json::field("displayName", &S::display_name),
                      json::field("key", &S::key),
                      json::field("available", &S::available),
                      json::field("dataUrl", &S::data_url),
                      json::field("sourceLabel", &S::source_label),
                      json::field("path", &S::path),
                      json::field("message", &S::message)};
  }
};

// The answer of get_workspace_artwork.
struct WorkspaceArtwork {
  // Workspace id and row index together name the record; AssetUsageItem uses the same pair of keys
  // for the records it lists.
  std::string workspace_id;
  std::uint64_t row_index = 0;
  std::vector<ArtworkItem> items;

  static auto json_fields() {
    using S = WorkspaceArtwork;
    return std::tuple{json::field("workspaceId", &S::workspace_id), json::field("rowIndex", &S::row_index),
                      json::field("items", &S::items)};
  }
};

// ---- Asset index and preview commands ----
// One texture asset of the asset index, as the page sees it.
struct UnrealAsset {
  std::string id;
  std::string name;
  std::string asset_key;
  std::string category;
  std::string virtual_path;
  std::string pak_name;

  static auto json_fields() {
    using S = UnrealAsset;
    return std::tuple{json::field("id", &S::id),
                      json::field("name", &S::name),
                      json::field("assetKey", &S::asset_key),
                      json::field("category", &S::category),
                      json::field("virtualPath", &S::virtual_path),
                      json::field("pakName", &S::pak_name)};
  }
};

// One PAK file of a probe.
struct PakSummary {
  std::string file_name;
  // Null when there is nothing to report, as are mount_point and error, so a PAK can be listed by
  // its file name alone with the reason in error.
  std::optional<std::string> version;
  std::optional<std::string> mount_point;
  // Stays 0 if it is not filled in, so a PAK that failed and one that is empty can look alike
  // here; error is what can tell them apart.
  std::uint64_t total_files = 0;
  std::uint64_t relevant_assets = 0;
  std::vector<std::string> compression_methods;
  std::vector<std::string> example_assets;
  std::optional<std::string> error;

  static auto json_fields() {
    using S = PakSummary;
    return std::tuple{json::field("fileName", &S::file_name),
                      json::field("version", &S::version),
                      json::field("mountPoint", &S::mount_point),
                      json::field("totalFiles", &S::total_files),
                      json::field("relevantAssets", &S::relevant_assets),
                      json::field("compressionMethods", &S::compression_methods),
                      json::field("exampleAssets", &S::example_assets),
                      json::field("error", &S::error)};
  }
};

// State of the built-in Oodle decoder.
struct OodleStatus {
  bool available = false;
  // A free text, not one of the enumerations with enum_names, so the type does not limit it to a
  // fixed set of words.
  std::string status;
  std::string message;

  static auto json_fields() {
    using S = OodleStatus;
    return std::tuple{json::field("available", &S::available), json::field("status", &S::status),
                      json::field("message", &S::message)};
  }
};

// The answer of probe_unreal_assets.
struct UnrealProbeResult {
  std::string game_install_path;
  std::optional<std::string> paks_directory;
  bool game_available = false;
  std::uint64_t total_paks = 0;
  std::uint64_t readable_paks = 0;
  std::uint64_t relevant_assets = 0;
  std::vector<std::string> compression_methods;
  std::vector<std::string> example_assets;
  std::vector<PakSummary> paks;
  // The braces give a complete nested record: available is false and both texts are empty until
  // the probe fills them.
  OodleStatus oodle{};

  static auto json_fields() {
    using S = UnrealProbeResult;
    // The keys relevantAssets, compressionMethods and exampleAssets also occur inside the entries
    // of paks, so a reader has to take them from the level it means.
    return std::tuple{json::field("gameInstallPath", &S::game_install_path),
                      json::field("paksDirectory", &S::paks_directory),
                      json::field("gameAvailable", &S::game_available),
                      json::field("totalPaks", &S::total_paks),
                      json::field("readablePaks", &S::readable_paks),
                      json::field("relevantAssets", &S::relevant_assets),
                      json::field("compressionMethods", &S::compression_methods),
                      json::field("exampleAssets", &S::example_assets),
                      json::field("paks", &S::paks),
                      json::field("oodle", &S::oodle)};
  }
};

// The answer of list_unreal_assets.
struct AssetListPage {
  // Kept apart from items because a page may hold only a part of the list; items.size() cannot
  // stand in for it.
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::vector<UnrealAsset> items;

  static auto json_fields() {
    using S = AssetListPage;
    return std::tuple{json::field("total", &S::total), json::field("offset", &S::offset),
                      json::field("items", &S::items)};
  }
};

// The answer of get_unreal_asset_preview.
struct AssetPreview {
  // Nested under its own key rather than flattened, so the page finds the name at asset.name.
  UnrealAsset asset{};
  // A plain text here, like source_label and path, whereas ArtworkItem makes the same three
  // optional; this record therefore has no null to say that an image is absent.
  std::string data_url;
  // Both sizes are 32-bit, so a pixel count must be computed in a wider type: 65536 by 65536 is
  // 4294967296, which wraps to 0 in std::uint32_t.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixel_format;
  std::string source_label;
  std::string path;
  std::string message;

  static auto json_fields() {
    using S = AssetPreview;
    return std::tuple{json::field("asset", &S::asset),
                      json::field("dataUrl", &S::data_url),
                      json::field("width", &S::width),
                      json::field("height", &S::height),
                      json::field("pixelFormat", &S::pixel_format),
                      json::field("sourceLabel", &S::source_label),
                      json::field("path", &S::path),
                      json::field("message", &S::message)};
  }
};

// One record that uses an asset.
struct AssetUsageItem {
  std::string workspace_id;
  std::string workspace_name;
  std::uint64_t row_index = 0;
  std::string title;
  std::string key;

  static auto json_fields() {
    using S = AssetUsageItem;
    return std::tuple{json::field("workspaceId", &S::workspace_id), json::field("workspaceName", &S::workspace_name),
                      json::field("rowIndex", &S::row_index), json::field("title", &S::title),
                      json::field("key", &S::key)};
  }
};

// The answer of get_unreal_asset_usage.
struct AssetUsageResult {
  std::uint64_t total = 0;
  std::vector<AssetUsageItem> items;

  static auto json_fields() {
    using S = AssetUsageResult;
    return std::tuple{json::field("total", &S::total), json::field("items", &S::items)};
  }
};

// ---- Asset override, mod and package commands ----
// One staged replacement of build_visual_mod_package.
struct VisualModAssetInput {
  // Listed without the path() mark that source_path gets: this one names a place inside the game's
  // assets, not a file location given by the caller.
  std::string virtual_path;
  std::string source_path;

  static auto json_fields() {
    using S = VisualModAssetInput;
    return std::tuple{json::field("virtualPath", &S::virtual_path), json::field("sourcePath", &S::source_path).path()};
  }
};

// A replacement image of one asset.
struct AssetOverride {
  std::string path;
  std::string data_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool replaced = false;

  static auto json_fields() {
    using S = AssetOverride;
    return std::tuple{json::field("path", &S::path), json::field("dataUrl", &S::data_url),
                      json::field("width", &S::width), json::field("height", &S::height),
                      json::field("replaced", &S::replaced)};
  }
};

// The patch PAK installed for one asset.
struct InstalledAssetMod {
  std::string path;
  std::string file_name;
  // Travels as assetPath beside path. Both are plain texts, so the compiler does not notice if
  // they are exchanged.
  std::string asset_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixel_format;
  bool replaced = false;

  static auto json_fields() {
    using S = InstalledAssetMod;
    return std::tuple{json::field("path", &S::path),
                      json::field("fileName", &S::file_name),
                      json::field("assetPath", &S::asset_path),
                      json::field("width", &S::width),
                      json::field("height", &S::height),
                      json::field("pixelFormat", &S::pixel_format),
                      json::field("replaced", &S::replaced)};
  }
};

// The answer of build_visual_mod_package.
struct VisualModPackageResult {
  std::string path;
  std::string file_name;
  std::string mod_name;
  std::string database_file;
  std::string pak_file;
  std::uint64_t asset_count = 0;
  // A reader that keeps JSON numbers as doubles gets this exactly only up to 2^53, that is
  // 9007199254740992.
  std::uint64_t size = 0;
  bool replaced = false;

  static auto json_fields() {
    using S = VisualModPackageResult;
    return std::tuple{json::field("path", &S::path),        json::field("fileName", &S::file_name),
                      json::field("modName", &S::mod_name), json::field("databaseFile", &S::database_file),
                      json::field("pakFile", &S::pak_file), json::field("assetCount", &S::asset_count),
                      json::field("size", &S::size),        json::field("replaced", &S::replaced)};
  }
};

}  // namespace spokewright

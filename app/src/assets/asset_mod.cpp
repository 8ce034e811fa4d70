#include "assets/asset_mod.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets/asset_listing.hpp"
#include "assets/asset_paths.hpp"
#include "assets/cooked_texture.hpp"
#include "assets/pak_error_text.hpp"
#include "assets/png.hpp"
#include "assets/replacement_png.hpp"
#include "assets/texture_preview.hpp"
#include "pak/pak.hpp"
#include "saving/database_paths.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

bool is_existing_file(FileSystem& file_system, const std::filesystem::path& path) {
  auto status = file_system.status(path, /*follow_links=*/true);
  return status && status->kind == EntryKind::kRegular;
}

// The asset, its record and its patch PAK's name, as every command starts.
struct PatchTarget {
  const IndexedAsset* asset = nullptr;
  UnrealAsset record;
  std::filesystem::path path;
};

std::expected<PatchTarget, std::string> find_patch_target(const UnrealAssetIndex& index, std::string_view asset_id) {
  auto asset = find_indexed_asset(index, asset_id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  auto record = describe_asset(index.paks, **asset);
  if (!record) return std::unexpected(std::string(kIndexedPakGone));
  auto path = patch_pak_path(index.paks, (*asset)->pak_index, *record);
  if (!path) return std::unexpected(std::move(path.error()));
  return PatchTarget{*asset, std::move(*record), std::move(*path)};
}

// The guard before any rename or deletion: only a name that patch_pak_path builds, in the folder of
// the asset's source PAK. It cannot fail for a name built here; it keeps a future change from ever
// turning a deletion onto another file of the game folder.
std::expected<void, std::string> check_own_name(const std::filesystem::path& target, const IndexedPak& source) {
  if (is_patch_pak_target(target, source.path.parent_path())) return {};
  return std::unexpected(fmt::format("Refusing to change {}: it is not a Spokewright patch PAK beside {}",
                                     lossy_path_text(target), lossy_path_text(source.path)));
}

// Whether any file of the asset is stored encrypted in its PAK: the patch copies them out, and
// encrypted ones cannot be read.
bool has_encrypted_file(const pak::PakArchive& archive, const IndexedAsset& asset) {
  const auto encrypted = [&](const std::string& path) {
    const auto found = archive.entries.find(path);
    return found != archive.entries.end() && found->second.encrypted();
  };
  return encrypted(asset.asset_path) || encrypted(asset.uexp_path) || (asset.bulk_path && encrypted(*asset.bulk_path));
}

std::expected<std::vector<std::uint8_t>, std::string> extract(const pak::PakArchive& archive, pak::PakStream& stream,
                                                              const std::string& path) {
  auto bytes = pak::read_pak_file(archive, stream, path);
  if (!bytes) return std::unexpected(fmt::format("Could not extract {}: {}", path, bytes.error().text()));
  return std::move(*bytes);
}

}  // namespace

InstalledAssetMod describe_replaced_mod(const std::filesystem::path& path, const UnrealAsset& asset,
                                        const CookedTexture& texture, bool replaced) {
  InstalledAssetMod mod;
  mod.path = lossy_path_text(path);
  const auto name = last_path_component(path.native(), PathSeparators::kHost);
  mod.file_name = name ? lossy_utf8(*name) : std::string();
  mod.asset_path = asset.virtual_path;
  mod.width = texture.width;
  mod.height = texture.height;
  mod.pixel_format = texture.pixel_format;
  mod.replaced = replaced;
  return mod;
}

std::optional<std::string> keep_listed_bulk_path(const std::optional<std::string>& bulk_path,
                                                 const pak::PakArchive& archive) {
  if (!bulk_path || !archive.entries.contains(*bulk_path)) return std::nullopt;
  return bulk_path;
}

std::expected<InstalledAssetMod, std::string> install_patch_mod(const UnrealAssetIndex& index,
                                                                std::string_view asset_id,
                                                                const std::filesystem::path& replacement,
                                                                const SafeWriteContext& context,
                                                                const PatchSinkFactory& create_sink) {
  FileSystem& fs = *context.file_system;
  auto asset = find_indexed_asset(index, asset_id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  const IndexedAsset& indexed = **asset;
  auto record = describe_asset(index.paks, indexed);
  if (!record) return std::unexpected(std::string(kIndexedPakGone));
  const IndexedPak& source = index.paks[indexed.pak_index];
  if (has_encrypted_file(source.archive, indexed))
    return std::unexpected(std::string("Spokewright cannot create a patch from an encrypted PAK"));
  // Killed installs' names go first, so that a failure below still finds a whole file at the target.
  if (auto early = patch_pak_path(index.paks, indexed.pak_index, *record); early && check_own_name(*early, source))
    clear_stale_install_names(*early, fs, context.process_id, context.process_running);

  auto image = load_replacement_png(replacement);
  if (!image) return std::unexpected(std::move(image.error()));

  // The game PAK is only read; its file is closed before anything is written.
  TextureFiles files;
  {
    auto stream = pak::FileStream::open(source.path);
    if (!stream)
      return std::unexpected(
          fmt::format("Could not reopen {}: {}", lossy_path_text(source.path), system_error_text(stream.error())));
    auto uasset = extract(source.archive, *stream, indexed.asset_path);
    if (!uasset) return std::unexpected(std::move(uasset.error()));
    files.uasset = std::move(*uasset);
    auto uexp = extract(source.archive, *stream, indexed.uexp_path);
    if (!uexp) return std::unexpected(std::move(uexp.error()));
    files.uexp = std::move(*uexp);
    if (indexed.bulk_path) {
      auto ubulk = extract(source.archive, *stream, *indexed.bulk_path);
      if (!ubulk) return std::unexpected(std::move(ubulk.error()));
      files.ubulk = std::move(*ubulk);
    }
  }

  auto texture = find_cooked_texture(files.uexp, bulk_view(files.ubulk));
  if (!texture) return std::unexpected(std::move(texture.error()));
  if (image->width != texture->width || image->height != texture->height)
    return std::unexpected(
        fmt::format("Replacement is {}\u00D7{}, but the Unreal texture is {}\u00D7{}. Use identical dimensions.",
                    image->width, image->height, texture->width, texture->height));
  std::optional<std::span<std::uint8_t>> bulk_bytes;
  if (files.ubulk) bulk_bytes = *files.ubulk;
  if (auto prepared = prepare_replacement_payload(files.uexp, bulk_bytes, *texture, image->rgba); !prepared)
    return std::unexpected(std::move(prepared.error()));
  texture->payload = {};  // only its size and format are answered

  auto target = patch_pak_path(index.paks, indexed.pak_index, *record);
  if (!target) return std::unexpected(std::move(target.error()));
  const bool replaced = is_existing_file(fs, *target);
  const auto temporary = temporary_path_for(*target, context.process_id);
  if (!temporary) return std::unexpected(std::string(kGamePakDirectoryUnavailable));
  if (auto own = check_own_name(*target, source); !own) return std::unexpected(std::move(own.error()));
  if (!is_temporary_of(*temporary, *target, context.process_id))
    return std::unexpected(fmt::format("Refusing to change {}: it is not the temporary name of {}",
                                       lossy_path_text(*temporary), lossy_path_text(*target)));

  // Anything at the temporary name, a dangling link included, is a leftover of ours: unlinked, never
  // followed. A folder there cannot be unlinked and stops the install.
  if (fs.status(*temporary, /*follow_links=*/false)) {
    if (auto cleared = fs.remove_file(*temporary); !cleared)
      return std::unexpected(
          fmt::format("Could not clear {}: {}", lossy_path_text(*temporary), os_error_text(cleared.error())));
  }
  const PatchPakFormat format{source.archive.version, source.archive.mount_point, source.archive.path_hash_seed};
  PatchPakFiles patch{files.uasset, files.uexp, std::nullopt};
  if (files.ubulk) patch.ubulk = *files.ubulk;
  if (auto written = write_patch_pak(*temporary, format, indexed, patch, create_sink); !written) {
    (void)fs.remove_file(*temporary);
    return std::unexpected(std::move(written.error()));
  }
  files = TextureFiles{};
  if (auto verified = verify_patch_pak(*temporary, indexed, image->rgba); !verified) {
    (void)fs.remove_file(*temporary);
    return std::unexpected(std::move(verified.error()));
  }
  // On the disk before its name is: a crash never leaves an empty file under the patch's name.
  sync_file(*temporary);
  if (auto installed = install_replacing(*temporary, *target, fs, context.process_id); !installed)
    return std::unexpected(std::move(installed.error()));  // the temporary file stays for inspection
  fs.sync_directory(target->parent_path());
  return describe_replaced_mod(*target, *record, *texture, replaced);
}

std::expected<std::optional<InstalledAssetMod>, std::string> installed_mod_status(const UnrealAssetIndex& index,
                                                                                  std::string_view asset_id,
                                                                                  FileSystem& file_system) {
  auto found = find_patch_target(index, asset_id);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::filesystem::path& target = found->path;
  if (!is_existing_file(file_system, target)) return std::nullopt;
  auto stream = pak::FileStream::open(target);
  if (!stream)
    return std::unexpected(
        fmt::format("Could not open {}: {}", lossy_path_text(target), system_error_text(stream.error())));
  auto archive = pak::open_pak_archive(*stream);
  if (!archive)
    return std::unexpected(fmt::format("Could not read installed Spokewright mod: {}", archive.error().text()));
  const IndexedAsset& asset = *found->asset;
  if (!archive->entries.contains(asset.asset_path) || !archive->entries.contains(asset.uexp_path))
    return std::unexpected(fmt::format("{} is not a valid mod for this asset", lossy_path_text(target)));
  auto uexp = pak::read_pak_file(*archive, *stream, asset.uexp_path);
  if (!uexp) return std::unexpected(fmt::format("Could not verify installed texture: {}", uexp.error().text()));
  std::optional<std::vector<std::uint8_t>> ubulk;
  if (const auto bulk_path = keep_listed_bulk_path(asset.bulk_path, *archive)) {
    auto bulk = pak::read_pak_file(*archive, *stream, *bulk_path);
    if (!bulk) return std::unexpected(fmt::format("Could not verify installed texture data: {}", bulk.error().text()));
    ubulk = std::move(*bulk);
  }
  auto texture = find_cooked_texture(*uexp, bulk_view(ubulk));
  if (!texture) return std::unexpected(std::move(texture.error()));
  return describe_replaced_mod(target, found->record, *texture, false);
}

std::expected<std::string, std::string> remove_patch_mod(const UnrealAssetIndex& index, std::string_view asset_id,
                                                         const SafeWriteContext& context) {
  FileSystem& file_system = *context.file_system;
  auto found = find_patch_target(index, asset_id);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::filesystem::path& target = found->path;
  // A killed install's old file is put back or dropped first, so that the removal removes it too.
  if (check_own_name(target, index.paks[found->asset->pak_index]))
    clear_stale_install_names(target, file_system, context.process_id, context.process_running);
  if (is_existing_file(file_system, target)) {
    if (auto own = check_own_name(target, index.paks[found->asset->pak_index]); !own)
      return std::unexpected(std::move(own.error()));
    // Unlinks the name: a link there goes, never the file it points to.
    if (auto removed = file_system.remove_file(target); !removed)
      return std::unexpected(
          fmt::format("Could not remove {}: {}", lossy_path_text(target), os_error_text(removed.error())));
    file_system.sync_directory(target.parent_path());
  }
  return lossy_path_text(target);
}

std::expected<InstalledAssetMod, std::string> install_asset_mod(std::string asset_id, std::string source_path,
                                                                AppState& state) {
  return install_asset_mod(std::move(asset_id), std::move(source_path), state, system_save_safety_environment(),
                           system_safe_write_context());
}

std::expected<InstalledAssetMod, std::string> install_asset_mod(std::string asset_id, std::string source_path,
                                                                AppState& state,
                                                                const SaveSafetyEnvironment& environment,
                                                                const SafeWriteContext& context) {
  if (detect_running_processes(environment).game_running) return std::unexpected(std::string(kCloseGameBeforeInstall));
  auto path = require_png_path(source_path);
  if (!path) return std::unexpected(std::move(path.error()));
  if (!is_existing_file(*context.file_system, *path))
    return std::unexpected(fmt::format("Replacement PNG does not exist: {}", lossy_path_text(*path)));
  auto guard = state.asset_index.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return install_patch_mod(guard->get(), asset_id, *path, context);
}

std::expected<std::optional<InstalledAssetMod>, std::string> get_asset_mod_status(std::string asset_id,
                                                                                  AppState& state) {
  return get_asset_mod_status(std::move(asset_id), state, system_file_system());
}

std::expected<std::optional<InstalledAssetMod>, std::string> get_asset_mod_status(std::string asset_id, AppState& state,
                                                                                  FileSystem& file_system) {
  auto guard = state.asset_index.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return installed_mod_status(guard->get(), asset_id, file_system);
}

std::expected<std::string, std::string> remove_asset_mod(std::string asset_id, AppState& state) {
  return remove_asset_mod(std::move(asset_id), state, system_save_safety_environment(), system_safe_write_context());
}

std::expected<std::string, std::string> remove_asset_mod(std::string asset_id, AppState& state,
                                                         const SaveSafetyEnvironment& environment,
                                                         const SafeWriteContext& context) {
  if (detect_running_processes(environment).game_running) return std::unexpected(std::string(kCloseGameBeforeRemove));
  auto guard = state.asset_index.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return remove_patch_mod(guard->get(), asset_id, context);
}

}  // namespace spokewright

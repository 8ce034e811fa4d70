#include "assets/asset_overrides.hpp"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets/asset_listing.hpp"
#include "assets/asset_paths.hpp"
#include "assets/data_url.hpp"
#include "assets/png.hpp"
#include "assets/texture_preview.hpp"
#include "editor/editor_state.hpp"
#include "platform/contained_removal.hpp"
#include "platform/file_system.hpp"
#include "platform/library_file_system.hpp"
#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"
#include "yrx_mrd/compression.hpp"

namespace spokewright {
namespace {

// What the import and the lookup learn about the asset under the lock.
struct OverrideTarget {
  std::string category;
  std::string asset_key;
  ImageSize size;  // the import's decoded texture size
};

std::expected<OverrideTarget, std::string> find_override_asset(AppState& state, std::string_view asset_id,
                                                               bool decode) {
  auto guard = state.asset_index.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  const UnrealAssetIndex& index = guard->get();
  auto asset = find_indexed_asset(index, asset_id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  auto record = describe_asset(index.paks, **asset);
  if (!record) return std::unexpected(std::string(kIndexedPakGone));
  OverrideTarget target{std::move(record->category), std::move(record->asset_key), {}};
  if (decode) {
    auto size = check_override_dimensions(index, asset_id);
    if (!size) return std::unexpected(std::move(size.error()));
    target.size = *size;
  }
  return target;
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The whole override file as a data URL; "Could not read {}: {}" as the editor words a failed read.
std::expected<std::string, std::string> override_data_url(const std::filesystem::path& path) {
  auto bytes = system_file_system().read_file(path, yrx_mrd::kMaxTreeSize);
  if (!bytes) return std::unexpected(read_error(path, bytes.error()));
  return data_url("image/png", *bytes);
}

bool has_png_extension(const std::filesystem::path& path) {
  const auto extension = path_extension(path.native(), PathSeparators::kHost);
  return extension && is_valid_utf8(*extension) && ascii_iequals(*extension, "png");
}

// The components of FILE after those of ROOT, when ROOT's are a proper prefix of FILE's; none otherwise.
std::optional<std::vector<std::string>> components_inside(const std::filesystem::path& root,
                                                          const std::filesystem::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f)
    if (f == file.end() || *r != *f) return std::nullopt;
  std::vector<std::string> rest;
  for (; f != file.end(); ++f) rest.push_back(f->native());
  if (rest.empty()) return std::nullopt;
  return rest;
}

// TEXT trimmed and resolved to its canonical absolute path, which must exist. An empty text names
// nothing (ENOENT, as realpath(3) answers; std::filesystem says EINVAL).
std::expected<std::filesystem::path, int> canonical_path(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(ENOENT);
  std::error_code ec;
  std::filesystem::path path = std::filesystem::canonical(std::filesystem::path(std::string(trimmed)), ec);
  if (ec) return std::unexpected(ec.value());
  return path;
}

}  // namespace

std::filesystem::path override_path(const std::filesystem::path& root, std::string_view category,
                                    std::string_view key) {
  std::filesystem::path path = root;
  if (category == "photo") {
    path /= "CyclistPhoto";
  } else if (category == "race_jersey") {
    path /= "RaceJersey";
    path /= "Team";
  } else if (category == "mini_jersey") {
    path /= "MiniJersey";
    path /= "Team";
  } else {
    path /= "TeamLogo";
  }
  path /= std::string(key) + ".png";
  return path;
}

std::expected<ImageSize, std::string> check_override_dimensions(const UnrealAssetIndex& index,
                                                                std::string_view asset_id) {
  auto asset = find_indexed_asset(index, asset_id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  auto decoded = decode_indexed_texture(index.paks, **asset);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return ImageSize{decoded->width, decoded->height};
}

std::expected<AssetOverride, std::string> import_asset_override(std::string asset_id, std::string source_path,
                                                                std::string override_root, AppState& state) {
  auto source = require_png_path(source_path);
  if (!source) return std::unexpected(std::move(source.error()));
  if (!is_existing_file(*source))
    return std::unexpected(fmt::format("Replacement PNG does not exist: {}", lossy_path_text(*source)));
  const std::string_view root = trim_white_space(override_root);
  if (root.empty()) return std::unexpected(std::string(kChooseOverridesFolder));

  // The lock is held inside this call only; everything after it touches files alone.
  auto asset = find_override_asset(state, asset_id, true);
  if (!asset) return std::unexpected(std::move(asset.error()));

  auto replacement = read_png_size(*source);
  if (!replacement) return std::unexpected(std::move(replacement.error()));
  const ImageSize texture = asset->size;
  if (*replacement != texture)
    return std::unexpected(
        fmt::format("Replacement is {}\u00D7{}, but the original asset is {}\u00D7{}. Use identical dimensions.",
                    replacement->width, replacement->height, texture.width, texture.height));

  const std::filesystem::path target =
      override_path(std::filesystem::path(std::string(root)), asset->category, asset->asset_key);
  const std::filesystem::path parent = target.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec)
    return std::unexpected(
        fmt::format("Could not create override folder {}: {}", lossy_path_text(parent), os_error_text(ec.value())));
  const bool replaced = is_existing_file(target);
  // Copying a file onto itself (the same path, or a link to it) would empty it; copy_file_over sees
  // that on the open files and leaves the file alone.
  if (auto copied = copy_file_over(*source, target); !copied)
    return std::unexpected(
        fmt::format("Could not copy replacement to {}: {}", lossy_path_text(target), os_error_text(copied.error())));
  auto url = override_data_url(target);
  if (!url) return std::unexpected(std::move(url.error()));
  return AssetOverride{lossy_path_text(target), std::move(*url), texture.width, texture.height, replaced};
}

std::expected<std::optional<AssetOverride>, std::string> get_asset_override(std::string asset_id,
                                                                            std::string override_root,
                                                                            AppState& state) {
  const std::string_view root = trim_white_space(override_root);
  if (root.empty()) return std::optional<AssetOverride>();
  auto asset = find_override_asset(state, asset_id, false);
  if (!asset) return std::unexpected(std::move(asset.error()));
  const std::filesystem::path target =
      override_path(std::filesystem::path(std::string(root)), asset->category, asset->asset_key);
  if (!is_existing_file(target)) return std::optional<AssetOverride>();
  auto size = read_png_size(target);
  if (!size) return std::unexpected(std::move(size.error()));
  auto url = override_data_url(target);
  if (!url) return std::unexpected(std::move(url.error()));
  return std::optional<AssetOverride>(
      AssetOverride{lossy_path_text(target), std::move(*url), size->width, size->height, false});
}

std::expected<std::monostate, std::string> remove_asset_override(std::string path, std::string override_root) {
  const auto resolved_root = canonical_path(override_root);
  if (!resolved_root)
    return std::unexpected(
        fmt::format("Could not access the overrides folder: {}", os_error_text(resolved_root.error())));
  const auto resolved_file = canonical_path(path);
  if (!resolved_file)
    return std::unexpected(fmt::format("Could not access the override: {}", os_error_text(resolved_file.error())));
  const std::filesystem::path& root = *resolved_root;
  const std::filesystem::path& file = *resolved_file;
  const auto inside = components_inside(root, file);
  if (!inside || !has_png_extension(file)) return std::unexpected(std::string(kOnlyOverridePngs));

  // What was checked: the folder and the file the canonical paths name now.
  LibraryFileSystem& files = system_library_file_system();
  auto root_status = files.metadata(root, false);
  if (!root_status)
    return std::unexpected(
        fmt::format("Could not access the overrides folder: {}", os_error_text(root_status.error())));
  auto file_status = files.metadata(file, false);
  if (!file_status)
    return std::unexpected(fmt::format("Could not access the override: {}", os_error_text(file_status.error())));

  // The deletion walks down from the folder's own descriptor and follows no link on the way.
  auto folder = open_folder_no_follow(root);
  if (!folder) {
    if (folder.error().code == ELOOP || folder.error().code == ENOTDIR)
      return std::unexpected(std::string(kOnlyOverridePngs));
    return std::unexpected(fmt::format("Could not access the overrides folder: {}", os_error_text(folder.error())));
  }
  auto opened = folder_identity(folder->get());
  if (!opened)
    return std::unexpected(fmt::format("Could not access the overrides folder: {}", os_error_text(opened.error())));
  if (opened->device != root_status->device || opened->inode != root_status->inode)
    return std::unexpected(std::string(kOnlyOverridePngs));
  auto removed = remove_contained_file(folder->get(), *inside, {file_status->device, file_status->inode});
  if (!removed) {
    if (removed.error().outside) return std::unexpected(std::string(kOnlyOverridePngs));
    return std::unexpected(
        fmt::format("Could not remove {}: {}", lossy_path_text(file), os_error_text(removed.error().error)));
  }
  return std::monostate{};
}

}  // namespace spokewright

#include "assets/asset_overrides.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets/asset_listing.hpp"
#include "assets/asset_paths.hpp"
#include "assets/cooked_texture.hpp"
#include "assets/data_url.hpp"
#include "assets/patch_pak.hpp"
#include "assets/png.hpp"
#include "assets/texture_preview.hpp"
#include "editor/editor_state.hpp"
#include "platform/contained_removal.hpp"
#include "platform/file_system.hpp"
#include "platform/library_file_system.hpp"
#include "platform/process_list.hpp"
#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/saturating.hpp"
#include "text/utf8.hpp"
#include "yrx_mrd/compression.hpp"

namespace spokewright {
namespace {

// What the import and the lookup learn about the asset under the lock.
struct OverrideTarget {
  const IndexedAsset* asset = nullptr;  // only while the lock is held
  std::string category;
  std::string asset_key;
};

std::expected<OverrideTarget, std::string> find_override_asset(const UnrealAssetIndex& index,
                                                               std::string_view asset_id) {
  auto asset = find_indexed_asset(index, asset_id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  auto record = describe_asset(index.paks, **asset);
  if (!record) return std::unexpected(std::string(kIndexedPakGone));
  return OverrideTarget{*asset, std::move(record->category), std::move(record->asset_key)};
}

// ASSET's PAK as the index holds it, but with ASSET's entries alone: the index's may be thousands.
TextureSource texture_source(const IndexedPak& pak, const IndexedAsset& asset) {
  TextureSource source;
  source.pak.path = pak.path;
  pak::PakArchive& archive = source.pak.archive;
  archive.version = pak.archive.version;
  archive.mount_point = pak.archive.mount_point;
  archive.path_hash_seed = pak.archive.path_hash_seed;
  archive.compression_slots = pak.archive.compression_slots;
  const auto copy = [&](const std::string& path) {
    if (auto entry = pak.archive.entries.find(path); entry != pak.archive.entries.end()) archive.entries.insert(*entry);
  };
  copy(asset.asset_path);
  copy(asset.uexp_path);
  if (asset.bulk_path) copy(*asset.bulk_path);
  source.asset = asset;
  source.asset.pak_index = 0;
  return source;
}

// The texture's size as its platform data give it, without decoding it: what bounds a stored override.
std::expected<ImageSize, std::string> located_texture_size(const TextureSource& source) {
  auto files = extract_texture_files(std::span(&source.pak, 1), source.asset);
  if (!files) return std::unexpected(std::move(files.error()));
  auto texture = locate_cooked_texture(files->uexp, bulk_view(files->ubulk));
  if (!texture) return std::unexpected(std::move(texture.error()));
  return ImageSize{texture->width, texture->height};
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The largest texture the cooked-texture scan takes: no override stands for a larger one.
constexpr ImageSize kLargestTexture{4096, 4096};
static_assert(std::uint64_t{kLargestTexture.width} * kLargestTexture.height == kMaxTexturePixels);

std::string too_large(const std::filesystem::path& path, ImageSize size) {
  return fmt::format("Replacement PNG is too large: {} holds more than a {}\u00D7{} PNG needs", lossy_path_text(path),
                     size.width, size.height);
}

// A file longer than a PNG of SIZE can be is refused before any of it is read as a PNG: its chunks may
// claim, and hold, anything. A file whose length cannot be learnt is left to the reader, which says why.
std::expected<void, std::string> check_override_file_size(const std::filesystem::path& path, ImageSize size) {
  std::error_code ec;
  const std::uintmax_t length = std::filesystem::file_size(path, ec);
  if (!ec && length > override_size_cap(size)) return std::unexpected(too_large(path, size));
  return {};
}

// The category folders of an override target below its root, and its file name.
struct OverrideLayout {
  std::vector<std::string> folders;
  std::string name;
};

OverrideLayout override_layout(std::string_view category, std::string_view key) {
  OverrideLayout layout;
  const std::filesystem::path below = override_path({}, category, key);
  for (const auto& part : below.parent_path()) layout.folders.push_back(part.native());
  layout.name = below.filename().native();
  return layout;
}

// Override files are written one at a time in this process, so that two imports never share the
// temporary name.
std::mutex& override_write_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Puts the replacement at its override path under ROOT: every folder below ROOT is made and entered
// without following links, and the file is replaced in one rename, never written through a link or
// into another name of its file. Answers the bytes the override now holds and whether one was there.
struct WrittenOverride {
  std::vector<std::uint8_t> bytes;
  bool replaced = false;
};

std::expected<WrittenOverride, std::string> write_override(const std::filesystem::path& source,
                                                           const std::filesystem::path& root,
                                                           const std::filesystem::path& target,
                                                           const OverrideLayout& layout, ImageSize size) {
  const std::filesystem::path parent = target.parent_path();
  const auto copy_error = [&](const OsError& error) {
    return fmt::format("Could not copy replacement to {}: {}", lossy_path_text(target), os_error_text(error));
  };
  auto opened = open_regular_file(source);
  if (!opened) return std::unexpected(copy_error(opened.error()));
  struct stat source_status {};
  if (::fstat(opened->get(), &source_status) != 0) return std::unexpected(copy_error(OsError{errno}));
  auto bytes = read_file_capped(*opened, override_size_cap(size));
  if (!bytes) return std::unexpected(copy_error(bytes.error()));
  if (bytes->size() > override_size_cap(size)) return std::unexpected(too_large(source, size));

  // The overrides folder itself is the user's choice and taken as it is named, links and all.
  const auto folder_error = [&](int code) {
    return fmt::format("Could not create override folder {}: {}", lossy_path_text(parent), os_error_text(code));
  };
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(folder_error(ec.value()));
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) return std::unexpected(folder_error(errno));
  auto folder = open_folders_below(root_fd.get(), layout.folders);
  if (!folder) return std::unexpected(folder_error(folder.error().code));

  // A killed import's temporary, a whole copy of its replacement, goes as a killed install's does.
  const std::string temporary_prefix = layout.name + ".tmp-";
  const auto process_id = static_cast<std::uint64_t>(::getpid());
  if (auto names = list_folder_names(folder->get()))
    for (const std::string& name : *names)
      if (is_ended_process_name(name, temporary_prefix, process_id, &is_process_running))
        (void)remove_name_below(folder->get(), name);

  std::lock_guard lock(override_write_mutex());
  auto entry = entry_below(folder->get(), layout.name);
  if (!entry) return std::unexpected(copy_error(entry.error()));
  WrittenOverride written{std::move(*bytes), entry->has_value()};
  if (*entry) {
    if ((*entry)->link) return std::unexpected(copy_error(OsError{ELOOP}));
    if ((*entry)->folder) return std::unexpected(copy_error(OsError{EISDIR}));
    if (!(*entry)->regular) return std::unexpected(copy_error(OsError{EINVAL}));
    // The source is the override itself (its path, a link to it, another name of it): nothing to copy.
    if ((*entry)->identity.device == static_cast<std::uint64_t>(source_status.st_dev) &&
        (*entry)->identity.inode == static_cast<std::uint64_t>(source_status.st_ino))
      return written;
  }
  const std::string temporary = fmt::format("{}{}", temporary_prefix, process_id);
  if (auto replaced = replace_file_below(folder->get(), layout.name, temporary, written.bytes); !replaced)
    return std::unexpected(copy_error(replaced.error()));
  return written;
}

// The whole override file as a data URL, with the cap of a PNG of SIZE: a longer file is refused by the
// length of what was opened before any of it is read, and one that grows meanwhile by what was read.
// "Could not read {}: {}" as the editor words a failed read.
std::expected<std::string, std::string> override_data_url(const std::filesystem::path& path, ImageSize size) {
  const std::uint64_t cap = std::min<std::uint64_t>(override_size_cap(size), yrx_mrd::kMaxTreeSize);
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(read_error(path, opened.error()));
  struct stat status {};
  if (::fstat(opened->get(), &status) != 0) return std::unexpected(read_error(path, OsError{errno}));
  if (static_cast<std::uint64_t>(status.st_size) > cap) return std::unexpected(too_large(path, size));
  auto bytes = read_file_capped(*opened, cap);
  if (!bytes) return std::unexpected(read_error(path, bytes.error()));
  if (bytes->size() > cap) return std::unexpected(too_large(path, size));
  return data_url("image/png", *bytes);
}

// Whether COMPONENTS, below an overrides folder, are a category folder and a file name that
// override_path makes for some asset key: only such files are overrides.
bool is_override_layout(const std::vector<std::string>& components) {
  if (components.size() < 2 || components.size() > 3) return false;
  const std::string& name = components.back();
  if (!is_valid_utf8(name) || asset_key(name) + ".png" != name) return false;
  const std::vector<std::string> folders(components.begin(), components.end() - 1);
  for (const std::string_view category : {"photo", "race_jersey", "mini_jersey", "logo"}) {
    std::vector<std::string> expected;
    for (const auto& part : override_path({}, category, "").parent_path()) expected.push_back(part.native());
    if (folders == expected) return true;
  }
  return false;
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

std::uint64_t override_size_cap(ImageSize size) {
  // Saturated rather than wrapped: no real texture comes near, but a header may claim anything.
  // 16-bit RGBA and two filter bytes per row (interlaced images filter each pass's rows), an eighth
  // more for deflate's and the chunks' framing, and 1 MiB of other chunks.
  const std::uint64_t pixels =
      saturating_add(saturating_mul(saturating_mul(size.width, size.height), 8), saturating_mul(size.height, 2));
  return saturating_add(saturating_add(pixels, pixels / 8), std::uint64_t{1} << 20);
}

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

  OverrideTarget asset;
  ImageSize texture;
  {
    // Everything after this block touches files alone.
    auto guard = state.asset_index.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto found = find_override_asset(guard->get(), asset_id);
    if (!found) return std::unexpected(std::move(found.error()));
    auto size = check_override_dimensions(guard->get(), asset_id);
    if (!size) return std::unexpected(std::move(size.error()));
    asset = std::move(*found);
    asset.asset = nullptr;
    texture = *size;
  }

  if (auto length = check_override_file_size(*source, texture); !length)
    return std::unexpected(std::move(length.error()));
  auto replacement = read_png_size(*source);
  if (!replacement) return std::unexpected(std::move(replacement.error()));
  if (*replacement != texture)
    return std::unexpected(
        fmt::format("Replacement is {}\u00D7{}, but the original asset is {}\u00D7{}. Use identical dimensions.",
                    replacement->width, replacement->height, texture.width, texture.height));

  const std::filesystem::path root_path{std::string(root)};
  const std::filesystem::path target = override_path(root_path, asset.category, asset.asset_key);
  auto written = write_override(*source, root_path, target, override_layout(asset.category, asset.asset_key), texture);
  if (!written) return std::unexpected(std::move(written.error()));
  return AssetOverride{lossy_path_text(target), data_url("image/png", written->bytes), texture.width, texture.height,
                       written->replaced};
}

std::expected<std::optional<AssetOverride>, std::string> get_asset_override(std::string asset_id,
                                                                            std::string override_root,
                                                                            AppState& state) {
  return get_asset_override_through(std::move(asset_id), std::move(override_root), state, &located_texture_size);
}

std::expected<std::optional<AssetOverride>, std::string> get_asset_override_through(
    std::string asset_id, std::string override_root, AppState& state, const TextureSizeReader& read_texture_size) {
  const std::string_view root = trim_white_space(override_root);
  if (root.empty()) return std::optional<AssetOverride>();
  OverrideTarget asset;
  TextureSource source;
  {
    auto guard = state.asset_index.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto found = find_override_asset(guard->get(), asset_id);
    if (!found) return std::unexpected(std::move(found.error()));
    source = texture_source(guard->get().paks[found->asset->pak_index], *found->asset);
    asset = std::move(*found);
    asset.asset = nullptr;
  }
  const std::filesystem::path target =
      override_path(std::filesystem::path(std::string(root)), asset.category, asset.asset_key);
  if (!is_existing_file(target)) return std::optional<AssetOverride>();
  // Only an override that is there costs a look at the texture, which bounds it as the import does. A
  // texture that cannot be read (encrypted, its layout unknown) leaves the override served all the same,
  // bounded by the largest texture it can stand for and, below that, by the size its own header claims.
  const auto texture = read_texture_size(source);
  if (auto length = check_override_file_size(target, texture ? *texture : kLargestTexture); !length)
    return std::unexpected(std::move(length.error()));
  auto size = read_png_size(target);
  if (!size) return std::unexpected(std::move(size.error()));
  ImageSize bound = texture ? *texture : kLargestTexture;
  if (!texture && override_size_cap(*size) < override_size_cap(bound)) bound = *size;
  auto url = override_data_url(target, bound);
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
  if (!inside || !is_override_layout(*inside)) return std::unexpected(std::string(kOnlyOverridePngs));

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

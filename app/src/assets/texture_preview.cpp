/*
 * Carries one indexed texture from its PAK to a PNG, for the page or for a file on disk. Both
 * commands take the index lock and meet in decode_indexed_texture, which extracts the entries,
 * finds the top mip, decodes it and encodes the PNG. Each stage hands back either its result or an
 * error text, and the first failure ends the chain with that text.
 */
#include "assets/texture_preview.hpp"

#include <utility>

#include <fmt/format.h>

#include "assets/asset_listing.hpp"
#include "assets/asset_paths.hpp"
#include "assets/cooked_texture.hpp"
#include "assets/data_url.hpp"
#include "assets/pak_error_text.hpp"
#include "assets/png.hpp"
#include "assets/texture_decode.hpp"
#include "pak/pak.hpp"
#include "platform/file_system.hpp"
#include "saving/database_paths.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

// The entry path goes into the error, so a failure shows which of the asset's entries could not be
// read.
std::expected<std::vector<std::uint8_t>, std::string> extract(const pak::PakArchive& archive, pak::PakStream& stream,
                                                              const std::string& path) {
  auto bytes = pak::read_pak_file(archive, stream, path);
  if (!bytes) return std::unexpected(fmt::format("Could not extract {}: {}", path, bytes.error().text()));
  return std::move(*bytes);
}

}  // namespace

std::expected<TextureFiles, std::string> extract_texture_files(std::span<const IndexedPak> paks,
                                                               const IndexedAsset& asset) {
  // The asset refers to its PAK by position in the list, so the position is checked before it is
  // used as an index.
  if (asset.pak_index >= paks.size()) return std::unexpected(std::string(kIndexedPakGone));
  const IndexedPak& pak = paks[asset.pak_index];
  auto stream = pak::FileStream::open(pak.path);
  if (!stream)
    return std::unexpected(
        fmt::format("Could not reopen {}: {}", lossy_path_text(pak.path), system_error_text(stream.error())));
  TextureFiles files;
  auto uasset = extract(pak.archive, *stream, asset.asset_path);
  if (!uasset) return std::unexpected(std::move(uasset.error()));
  // Only the .uasset is refused when empty. Its bytes are not looked at by the decoding here, so
  // no later step would notice.
  if (uasset->empty()) return std::unexpected(fmt::format("{} is empty", asset.asset_path));
  files.uasset = std::move(*uasset);
  auto uexp = extract(pak.archive, *stream, asset.uexp_path);
  if (!uexp) return std::unexpected(std::move(uexp.error()));
  files.uexp = std::move(*uexp);
  // An asset without a bulk path leaves ubulk unset, which is different from a bulk entry that was
  // read and has no bytes. Once a path is indexed, failing to read it fails the whole extraction.
  if (asset.bulk_path) {
    auto ubulk = extract(pak.archive, *stream, *asset.bulk_path);
    if (!ubulk) return std::unexpected(std::move(ubulk.error()));
    files.ubulk = std::move(*ubulk);
  }
  return files;
}

std::expected<DecodedTexture, std::string> decode_indexed_texture(std::span<const IndexedPak> paks,
                                                                  const IndexedAsset& asset) {
  auto files = extract_texture_files(paks, asset);
  if (!files) return std::unexpected(std::move(files.error()));
  // The texture data may lie in the .uexp or in the bulk file, so the search gets both.
  auto texture = find_cooked_texture(files->uexp, bulk_view(files->ubulk));
  if (!texture) return std::unexpected(std::move(texture.error()));
  *files = TextureFiles{};  // the top mip is copied out; the files are not needed any more
  auto rgba = decode_to_rgba(*texture);
  if (!rgba) return std::unexpected(std::move(rgba.error()));
  auto png = encode_png(texture->width, texture->height, *rgba);
  if (!png) return std::unexpected(std::move(png.error()));

  // The position needs no second check: extract_texture_files has already refused one outside the
  // list.
  const std::filesystem::path& pak_path = paks[asset.pak_index].path;
  const auto pak_name = last_path_component(pak_path.native(), PathSeparators::kHost);
  DecodedTexture decoded;
  decoded.png = std::move(*png);
  decoded.width = texture->width;
  decoded.height = texture->height;
  decoded.source_label = "YRX PAK \u00B7 " + texture->pixel_format;
  decoded.path = lossy_path_text(pak_path) + "!" + asset.asset_path;
  // A PAK path without a last component gives an empty name here instead of an error, since the
  // name only serves the message.
  decoded.message = fmt::format("Decoded {}\u00D7{} {} from {}", texture->width, texture->height, texture->pixel_format,
                                pak_name ? lossy_utf8(*pak_name) : std::string());
  // Moved last because the label and the message above still read the format name.
  decoded.pixel_format = std::move(texture->pixel_format);
  return decoded;
}

std::expected<AssetPreview, std::string> render_asset_preview(const UnrealAssetIndex& index,
                                                              std::string_view asset_id) {
  auto asset = find_indexed_asset(index, asset_id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  // The record is made before the decode, so an asset whose PAK is missing from the list fails
  // before any PAK is reopened.
  auto record = describe_asset(index.paks, **asset);
  if (!record) return std::unexpected(std::string(kIndexedPakGone));
  auto decoded = decode_indexed_texture(index.paks, **asset);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // The decoded parts are moved out one by one, while the PNG is only read to build the data URL.
  AssetPreview preview;
  preview.asset = std::move(*record);
  preview.data_url = data_url("image/png", decoded->png);
  preview.width = decoded->width;
  preview.height = decoded->height;
  preview.pixel_format = std::move(decoded->pixel_format);
  preview.source_label = std::move(decoded->source_label);
  preview.path = std::move(decoded->path);
  preview.message = std::move(decoded->message);
  return preview;
}

std::expected<void, std::string> export_asset_png(const UnrealAssetIndex& index, std::string_view asset_id,
                                                  const std::filesystem::path& destination) {
  auto asset = find_indexed_asset(index, asset_id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  auto decoded = decode_indexed_texture(index.paks, **asset);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Reached only once the whole PNG is in memory, so an asset that fails to decode leaves an
  // existing destination file as it was.
  if (auto written = write_whole_file(destination, decoded->png); !written)
    return std::unexpected(
        fmt::format("Could not write {}: {}", lossy_path_text(destination), os_error_text(written.error())));
  return {};
}

std::expected<AssetPreview, std::string> get_unreal_asset_preview(std::string asset_id, AppState& state) {
  // The guard has to outlive the render call, which works on the index by reference.
  auto guard = state.asset_index.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return render_asset_preview(guard->get(), asset_id);
}

std::expected<std::string, std::string> export_unreal_asset_png(std::string asset_id, std::string destination,
                                                                AppState& state) {
  auto path = require_png_path(destination);
  if (!path) return std::unexpected(std::move(path.error()));
  auto guard = state.asset_index.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (auto exported = export_asset_png(guard->get(), asset_id, *path); !exported)
    return std::unexpected(std::move(exported.error()));
  // The answer is cut from the text the caller gave, not from the parsed path, so it keeps the
  // caller's spelling.
  return std::string(trim_white_space(destination));
}

}  // namespace spokewright

#pragma once
// Builders shared by the asset tests: small writer-made PAK files, hand-made indexes, and a file
// system whose listings and metadata can be scripted over the real one.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "asset_gen/generator.hpp"
#include "assets/asset_paths.hpp"
#include "assets/cooked_texture.hpp"
#include "assets/texture_decode.hpp"
#include "fixtures/cooked_texture_fixtures.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "pak/pak.hpp"
#include "platform/library_file_system.hpp"
#include "state/app_state.hpp"
#include "state/asset_index.hpp"

namespace spokewright::testing {

// What a shell command prints on its standard output (the tests' outside checks: zipinfo, unzip).
inline std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The base PAK's last uncompressed-colour asset of GAME and its id in STATE's index, once probed
// (no asset when the game has none).
struct ProbedAsset {
  const asset_gen::GeneratedAsset* asset = nullptr;
  std::string id;
};
inline ProbedAsset base_pak_bgra_asset(AppState& state, const asset_gen::GeneratedGame& game) {
  ProbedAsset found;
  for (const auto& a : game.assets)
    if (a.pak_file == asset_gen::kBasePak && a.pixel_format == "PF_B8G8R8A8") found.asset = &a;
  if (found.asset == nullptr) return found;
  std::size_t pak = 0;
  {
    auto guard = state.asset_index.lock();
    const auto& paks = guard->get().paks;
    while (pak < paks.size() && paks[pak].path.filename() != asset_gen::kBasePak) ++pak;
  }
  found.id = std::to_string(pak) + "|" + found.asset->virtual_path;
  return found;
}

// Seeded RGBA pixels with every alpha value in use.
inline std::vector<std::uint8_t> seeded_rgba(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 13 + seed * 31 + i / 7);
  return rgba;
}

// The texture of ASSET in the patch PAK at PATCH, decoded to RGBA; empty when it cannot be read.
inline std::vector<std::uint8_t> patch_pixels(const std::filesystem::path& patch,
                                              const asset_gen::GeneratedAsset& asset, bool bulk) {
  auto stream = pak::FileStream::open(patch);
  if (!stream) return {};
  auto archive = pak::open_pak_archive(*stream);
  if (!archive || archive->entries.size() != (bulk ? 3u : 2u)) return {};
  const std::string stem = asset.virtual_path.substr(0, asset.virtual_path.size() - 7);
  auto uexp = pak::read_pak_file(*archive, *stream, stem + ".uexp");
  if (!uexp) return {};
  std::optional<std::vector<std::uint8_t>> ubulk;
  if (bulk) {
    auto read = pak::read_pak_file(*archive, *stream, stem + ".ubulk");
    if (!read) return {};
    ubulk = std::move(*read);
  }
  std::optional<std::span<const std::uint8_t>> view;
  if (ubulk) view = *ubulk;
  auto texture = find_cooked_texture(*uexp, view);
  if (!texture) return {};
  auto rgba = decode_to_rgba(*texture);
  return rgba ? std::move(*rgba) : std::vector<std::uint8_t>{};
}

// A PAK at PATH holding a few bytes under each of PATHS.
inline void write_pak(const std::filesystem::path& path, const std::vector<std::string>& paths,
                      pak::PakVersion version = pak::PakVersion::V11) {
  std::filesystem::create_directories(path.parent_path());
  auto sink = pak::FileSink::create(path);
  if (!sink) throw std::runtime_error(sink.error().text());
  const std::optional<std::uint64_t> seed =
      pak::at_least(version, pak::PakVersion::V10) ? std::optional<std::uint64_t>(7) : std::nullopt;
  pak::PakArchiveWriter writer(pak::new_pak_archive(version, "../../../", seed), *sink);
  const std::vector<std::uint8_t> data = {1, 2, 3, 4};
  for (const auto& p : paths)
    if (auto ok = pak::add_pak_file(writer, p, data); !ok) throw std::runtime_error(ok.error().text());
  if (auto ok = pak::finish_pak_archive(std::move(writer)); !ok) throw std::runtime_error(ok.error().text());
}

// One texture of a PAK: its files go under STEM + ".uasset", ".uexp" and (when built) ".ubulk".
struct PakTexture {
  std::string stem;
  fixtures::CookedTextureSpec spec;
};

// A writer-made PAK at PATH holding TEXTURES, each entry compressed with METHODS (none: stored);
// answers the files of each texture as built.
inline std::vector<fixtures::CookedTextureFiles> write_texture_pak(const std::filesystem::path& path,
                                                                   const std::vector<PakTexture>& textures,
                                                                   std::vector<pak::CompressionMethod> methods = {},
                                                                   pak::PakVersion version = pak::PakVersion::V11) {
  std::filesystem::create_directories(path.parent_path());
  auto sink = pak::FileSink::create(path);
  if (!sink) throw std::runtime_error(sink.error().text());
  const std::optional<std::uint64_t> seed =
      pak::at_least(version, pak::PakVersion::V10) ? std::optional<std::uint64_t>(11) : std::nullopt;
  pak::PakArchiveWriter writer(pak::new_pak_archive(version, "../../../", seed), *sink, methods);
  std::vector<fixtures::CookedTextureFiles> built;
  const auto add = [&](const std::string& entry, const std::vector<std::uint8_t>& data) {
    auto ok =
        methods.empty() ? pak::add_pak_file(writer, entry, data) : pak::add_pak_file(writer, entry, data, methods);
    if (!ok) throw std::runtime_error(ok.error().text());
  };
  for (const PakTexture& texture : textures) {
    auto files = fixtures::build_cooked_texture(texture.spec);
    add(texture.stem + ".uasset", files.uasset);
    add(texture.stem + ".uexp", files.uexp);
    if (files.ubulk) add(texture.stem + ".ubulk", *files.ubulk);
    built.push_back(std::move(files));
  }
  if (auto ok = pak::finish_pak_archive(std::move(writer)); !ok) throw std::runtime_error(ok.error().text());
  return built;
}

// An index built by hand: PAK files named after their positions, assets added as a probe adds them.
struct HandIndex {
  UnrealAssetIndex index;

  explicit HandIndex(std::size_t paks) {
    for (std::size_t i = 0; i < paks; ++i)
      index.paks.push_back({pak::PakArchive{}, "/game/Paks/pakchunk" + std::to_string(i) + ".pak"});
  }
  // ASSET_PATH ends in ".uasset".
  HandIndex& add(std::size_t pak_index, const std::string& asset_path) {
    const std::string stem = asset_path.substr(0, asset_path.size() - 7);
    IndexedAsset asset{asset_path, stem + ".uexp", normalize_asset_path(stem), std::nullopt, pak_index};
    index.assets_by_key[asset_key(stem)].push_back(std::move(asset));
    return *this;
  }
};

// The real file system, except for the folders, entries and paths the test scripts.
class ScriptedFileSystem final : public LibraryFileSystem {
 public:
  std::set<std::filesystem::path> unlistable;                             // listing fails with EACCES
  std::set<std::filesystem::path> no_metadata;                            // metadata fails with EACCES
  std::map<std::filesystem::path, std::vector<DirectoryEntry>> listings;  // replaces the real listing
  std::map<std::filesystem::path, FileMetadata> metadata_of;              // replaces the real metadata

  std::expected<std::vector<DirectoryEntry>, OsError> list_directory(const std::filesystem::path& folder) override {
    if (unlistable.count(folder)) return std::unexpected(OsError{EACCES});
    if (auto it = listings.find(folder); it != listings.end()) return it->second;
    return system_library_file_system().list_directory(folder);
  }
  std::expected<FileMetadata, OsError> metadata(const std::filesystem::path& path, bool follow_links) override {
    if (no_metadata.count(path)) return std::unexpected(OsError{EACCES});
    if (auto it = metadata_of.find(path); it != metadata_of.end()) return it->second;
    return system_library_file_system().metadata(path, follow_links);
  }
  std::expected<std::vector<std::uint8_t>, OsError> read_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) override {
    return system_library_file_system().read_file(path, max_bytes);
  }
};

}  // namespace spokewright::testing

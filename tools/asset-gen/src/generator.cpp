/*
 * Writes a small game folder whose content follows from the options alone: names, sizes, formats
 * and pixel seeds are computed from a texture's index and the seed. write_fake_installation
 * creates the folders and then fills the archives one after another, passing the same
 * GeneratedGame along. Each archive function opens a PakFile, adds textures built by the fixtures,
 * records every complete texture in game.assets and finishes the archive. The first error ends the
 * run as a message, and files written up to then stay on disk.
 */
#include "asset_gen/generator.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "fixtures/cooked_texture_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "pak/pak.hpp"

namespace asset_gen {
namespace {

using pak::CompressionMethod;
using pak::PakVersion;
using spokewright::fixtures::CookedTextureSpec;
using spokewright::fixtures::TexturePlacement;

// Handed to every archive as its mount point. The entry paths do not contain it; they begin at
// "YRX/".
constexpr std::string_view kMount = "../../../";
// Abbreviations repeat after 26 * 26 teams; later ones go into folders of their own.
constexpr std::size_t kTeamsPerFolder = 26 * 26;

// The position in this list also picks the compression method and the seed of the textures under
// Formats/, so reordering it changes the generated files.
constexpr std::array<std::string_view, 9> kAllFormats = {"PF_DXT1", "PF_DXT3", "PF_DXT5",     "PF_BC4",     "PF_BC5",
                                                         "PF_BC7",  "PF_G8",   "PF_B8G8R8A8", "PF_R8G8B8A8"};

// Seven entries share no factor with the 4 categories and 3 placements that also cycle with the
// index, so every combination of the three turns up within 4 * 3 * 7 = 84 textures. PF_DXT3,
// PF_BC4 and PF_BC7 are left to the Formats/ folder.
constexpr std::array<std::string_view, 7> kFormats = {"PF_B8G8R8A8", "PF_DXT1",     "PF_B8G8R8A8", "PF_DXT5",
                                                      "PF_G8",       "PF_R8G8B8A8", "PF_BC5"};

// Changes ASCII letters only and does not depend on the locale; other bytes pass through as they
// are.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// BASE must end in a slash. Teams 0 to 675 stay directly in it; team 676, whose abbreviation is
// that of team 0 again, goes into "Set1/", which keeps the two paths apart.
std::string team_folder(std::string_view base, std::size_t team) {
  if (team < kTeamsPerFolder) return std::string(base);
  return fmt::format("{}Set{}/", base, team / kTeamsPerFolder);
}

// The stem (path without ".uasset") and category of texture I.
std::pair<std::string, std::string> texture_name(std::size_t i) {
  // Four textures in a row share one j: indexes 4 to 7 are the photo, mini jersey, race jersey and
  // logo for j = 1. The photo path has no Set folder and relies on the fixture key alone to
  // differ.
  const std::size_t j = i / 4;
  const std::string team = lower(spokewright::fixtures::fixture_team_abbreviation(j));
  switch (i % 4) {
    case 0:
      return {"YRX/Content/GUI/Single/CyclistPhoto/" + spokewright::fixtures::fixture_cyclist_photo_key(j), "photo"};
    case 1:
      return {team_folder("YRX/Content/GUI/MiniJersey/Team/", j) + team + "_minimaillot", "mini_jersey"};
    case 2:
      return {team_folder("YRX/Content/3D/Cyclist/Cloth/Team/", j) + team + "_maillot", "race_jersey"};
    default:
      return {team_folder("YRX/Content/GUI/Logos/Team/", j) + "logo_" + team, "logo"};
  }
}

// One archive being written, from create through any number of add and add_texture calls to a
// single finish. It owns both the output file and the writer that refers to it, and it turns
// library errors into messages that name the path.
class PakFile {
 public:
  // SEED is the path-hash seed and is given only for the V11 archive. METHODS is the list the
  // writer starts with; it may be empty.
  static std::expected<PakFile, std::string> create(const std::filesystem::path& path, PakVersion version,
                                                    std::optional<std::uint64_t> seed,
                                                    std::vector<CompressionMethod> methods = {}) {
    auto sink = pak::FileSink::create(path);
    if (!sink) return std::unexpected(fmt::format("could not create {}: {}", path.string(), sink.error().text()));
    return PakFile(path, std::make_unique<pak::FileSink>(std::move(*sink)), version, seed, std::move(methods));
  }

  // No METHODS and an empty list are different things: without one the writer's own list from
  // create applies, while an empty span is passed on as an explicit choice for this entry.
  std::expected<void, std::string> add(std::string_view path, std::span<const std::uint8_t> data,
                                       std::optional<std::span<const CompressionMethod>> methods = std::nullopt) {
    auto added = methods ? pak::add_pak_file(writer_, path, data, *methods) : pak::add_pak_file(writer_, path, data);
    if (!added) return std::unexpected(fmt::format("could not add {}: {}", path, added.error().text()));
    return {};
  }

  // Adds the texture's files under STEM + ".uasset", ".uexp" (UEXP_NAME when given) and ".ubulk";
  // answers its top mip.
  std::expected<std::vector<std::uint8_t>, std::string> add_texture(
      const std::string& stem, const CookedTextureSpec& spec, std::optional<std::span<const CompressionMethod>> methods,
      std::optional<std::string> uexp_name = std::nullopt) {
    // The order is .uasset, .uexp, then .ubulk if the fixture produced one. A failure partway
    // leaves the earlier entries in the archive, so the caller has to give up the whole file.
    auto files = spokewright::fixtures::build_cooked_texture(spec);
    if (auto ok = add(stem + ".uasset", files.uasset, methods); !ok) return std::unexpected(std::move(ok).error());
    // UEXP_NAME replaces the whole entry path, folders and extension included, not just the stem.
    if (auto ok = add(uexp_name.value_or(stem + ".uexp"), files.uexp, methods); !ok)
      return std::unexpected(std::move(ok).error());
    if (files.ubulk)
      if (auto ok = add(stem + ".ubulk", *files.ubulk, methods); !ok) return std::unexpected(std::move(ok).error());
    return std::move(files.payload);
  }

  // Callable only on an rvalue, as in std::move(*file).finish(), because it moves the writer out
  // and the object cannot take further entries afterwards.
  std::expected<void, std::string> finish() && {
    auto done = pak::finish_pak_archive(std::move(writer_));
    if (!done) return std::unexpected(fmt::format("could not finish {}: {}", path_.string(), done.error().text()));
    return {};
  }

 private:
  PakFile(std::filesystem::path path, std::unique_ptr<pak::FileSink> sink, PakVersion version,
          std::optional<std::uint64_t> seed, std::vector<CompressionMethod> methods)
      : path_(std::move(path)),
        sink_(std::move(sink)),
        writer_(pak::new_pak_archive(version, std::string(kMount), seed), *sink_, std::move(methods)) {}

  // The order of the members matters: writer_ is constructed from *sink_, so sink_ has to be
  // declared before it, and it is destroyed after the writer. Moving a PakFile moves only the
  // pointer, and the sink's address stays the same.
  std::filesystem::path path_;
  std::unique_ptr<pak::FileSink> sink_;  // the writer keeps a reference, so it must not move
  pak::PakArchiveWriter writer_;
};

// Leaves the enclosing function with the error of EXPR, so it fits only functions whose own result
// can hold that error. The do/while makes it one statement that needs a semicolon.
#define ASSET_GEN_TRY(expr)                                                      \
  do {                                                                           \
    if (auto ok_ = (expr); !ok_) return std::unexpected(std::move(ok_).error()); \
  } while (false)

CookedTextureSpec texture_spec(std::size_t i, std::uint64_t seed) {
  CookedTextureSpec spec;
  spec.pixel_format = std::string(kFormats[i % kFormats.size()]);
  // Indexes divisible by 4 are the photos in texture_name, so photos are upright, 24 × 32, and the
  // other categories square.
  spec.width = i % 4 == 0 ? 24 : 32;
  spec.height = 32;
  // The cast relies on the placements being numbered 0 to 2.
  spec.placement = static_cast<TexturePlacement>(i % 3);
  // The factor keeps the ranges of neighbouring seeds apart: with seed 1, texture 5 gets 1000008,
  // and seed 2 starts at 2000006.
  spec.seed = seed * 1000003 + i;
  spec.decoys = i % 2 == 0;
  return spec;
}

std::string_view placement_name(TexturePlacement placement) {
  switch (placement) {
    case TexturePlacement::kInline:
      return "inline";
    case TexturePlacement::kBulk:
      return "bulk";
    case TexturePlacement::kFallback:
      return "fallback";
  }
  // Reached only for a value that the switch does not name.
  return "";
}

// The values are listed by position and must follow the field order of GeneratedAsset. has_bulk is
// true for kBulk alone, so a fallback texture counts as having none.
GeneratedAsset describe(std::string pak_file, std::string virtual_path, std::string category,
                        const CookedTextureSpec& spec, std::vector<std::uint8_t> payload) {
  return {std::move(pak_file),
          std::move(virtual_path),
          std::move(category),
          spec.pixel_format,
          spec.width,
          spec.height,
          spec.placement == TexturePlacement::kBulk,
          std::string(placement_name(spec.placement)),
          std::move(payload)};
}

std::expected<void, std::string> write_upper_pak(GeneratedGame& game, std::uint64_t seed) {
  auto file = PakFile::create(game.paks / kUpperPak, PakVersion::V3, std::nullopt, {CompressionMethod::Gzip});
  if (!file) return std::unexpected(std::move(file).error());
  // The shifted seed gives this logo other pixels than texture 3 of the base archive. The other
  // special textures use shifts of their own for the same reason.
  CookedTextureSpec spec = texture_spec(3, seed + 7);
  const std::string stem = "YRX/Content/GUI/Logos/Team/logo_upper";
  auto payload = file->add_texture(stem, spec, std::nullopt);
  if (!payload) return std::unexpected(std::move(payload).error());
  game.assets.push_back(describe(kUpperPak, stem + ".uasset", "logo", spec, std::move(*payload)));
  return std::move(*file).finish();
}

std::expected<void, std::string> write_base_pak(GeneratedGame& game, const Options& options) {
  // No method list is given, so the entries below that name no method fall back on an empty one.
  // Adding 1 turns seed 0 into 1.
  auto file = PakFile::create(game.paks / kBasePak, PakVersion::V11, options.seed * 0x9E3779B9u + 1);
  if (!file) return std::unexpected(std::move(file).error());
  // The first, empty list stands for stored entries. Being static, the lists outlive the spans
  // that add_texture takes of them.
  static const std::array<std::vector<CompressionMethod>, 4> kMethods = {
      std::vector<CompressionMethod>{}, {CompressionMethod::Zlib}, {CompressionMethod::Zstd}, {CompressionMethod::LZ4}};
  for (std::size_t i = 0; i < options.assets; ++i) {
    auto [stem, category] = texture_name(i);
    const CookedTextureSpec spec = texture_spec(i, options.seed);
    // Adding i / 4 shifts the method by one every four textures: the photos 0, 4, 8 and 12 get
    // methods 0, 1, 2 and 3. With i alone, every photo would be stored.
    auto payload =
        file->add_texture(stem, spec, kMethods[(i + i / 4) % kMethods.size()]);  // every method in every category
    if (!payload) return std::unexpected(std::move(payload).error());
    game.assets.push_back(describe(kBasePak, stem + ".uasset", std::move(category), spec, std::move(*payload)));
  }
  // Every known pixel format, inline and in a .ubulk, at a size that crops the edge blocks.
  for (std::size_t f = 0; f < kAllFormats.size(); ++f) {
    for (const auto placement : {TexturePlacement::kInline, TexturePlacement::kBulk}) {
      CookedTextureSpec spec;
      spec.pixel_format = std::string(kAllFormats[f]);
      // In 4 × 4 blocks, 18 × 10 takes 5 × 3 blocks, and the last column and the last row each
      // hold only 2 pixels of the image.
      spec.width = 18;
      spec.height = 10;
      spec.placement = placement;
      // The offset keeps these 18 seeds, 500000 to 500017 above the base, clear of the numbered
      // textures as long as there are no more than 500000 of those.
      spec.seed = options.seed * 1000003 + 500000 + f * 2 + (placement == TexturePlacement::kBulk);
      const std::string stem =
          fmt::format("YRX/Content/GUI/Logos/Formats/logo_{}_{}", lower(spec.pixel_format), placement_name(placement));
      auto payload = file->add_texture(stem, spec, kMethods[f % kMethods.size()]);
      if (!payload) return std::unexpected(std::move(payload).error());
      game.assets.push_back(describe(kBasePak, stem + ".uasset", "logo", spec, std::move(*payload)));
    }
  }
  // A texture whose .uexp is stored in other letters: still one asset.
  const std::string mixed = "YRX/Content/GUI/MiniJersey/Team/MixedCase_minimaillot";
  const CookedTextureSpec mixed_spec = texture_spec(5, options.seed + 11);  // no .ubulk
  auto mixed_payload =
      file->add_texture(mixed, mixed_spec, std::nullopt, "YRX/Content/GUI/MiniJersey/Team/mixedcase_MINIMAILLOT.UEXP");
  if (!mixed_payload) return std::unexpected(std::move(mixed_payload).error());
  game.mixed_case_asset = mixed + ".uasset";
  game.assets.push_back(
      describe(kBasePak, game.mixed_case_asset, "mini_jersey", mixed_spec, std::move(*mixed_payload)));
  // A package without its export: relevant, but no asset.
  game.orphan_asset = "YRX/Content/GUI/Logos/Team/logo_orphan.uasset";
  // The package is built in full, but only its .uasset goes in. It is noted in orphan_asset and
  // not in game.assets.
  const auto orphan = spokewright::fixtures::build_cooked_texture(texture_spec(3, options.seed + 13));
  ASSET_GEN_TRY(file->add(game.orphan_asset, orphan.uasset));
  // Files of the game that are no artwork.
  const std::vector<std::uint8_t> other(64, 0x2A);
  ASSET_GEN_TRY(file->add("YRX/Content/Maps/Velmora.umap", other));
  ASSET_GEN_TRY(file->add("YRX/Content/GUI/Fonts/Body.ufont", other));
  // This one lies in the race jersey folder and has the right extension; only its name, without
  // "_maillot", sets it apart.
  ASSET_GEN_TRY(file->add("YRX/Content/3D/Cyclist/Cloth/Team/aak_helmet.uasset", other));
  return std::move(*file).finish();
}

// Repeats the path of texture 0 with a different seed, so game.assets holds that virtual path
// twice, with different pak_file values. With no assets asked for, the archive is still written,
// without entries.
std::expected<void, std::string> write_patch_pak(GeneratedGame& game, const Options& options) {
  auto file = PakFile::create(game.paks / kPatchPak, PakVersion::V8B, std::nullopt, {CompressionMethod::Zlib});
  if (!file) return std::unexpected(std::move(file).error());
  if (options.assets > 0) {
    auto [stem, category] = texture_name(0);
    const CookedTextureSpec spec = texture_spec(0, options.seed + 17);
    auto payload = file->add_texture(stem, spec, std::nullopt);
    if (!payload) return std::unexpected(std::move(payload).error());
    game.assets.push_back(describe(kPatchPak, stem + ".uasset", std::move(category), spec, std::move(*payload)));
  }
  return std::move(*file).finish();
}

}  // namespace

// The order of the calls is the order of game.assets: with the default options 1 from UPPER.PAK,
// 120 + 18 + 1 from the base archive and 1 from the patch, 141 in all.
std::expected<GeneratedGame, std::string> write_fake_installation(const std::filesystem::path& out,
                                                                  const Options& options) {
  GeneratedGame game;
  game.install = out / "Velmora";
  game.paks = game.install / "YRX" / "Content" / "Paks";
  std::error_code ec;
  // Creating the innermost folder creates all those above it too. Folders that already exist are
  // no error.
  std::filesystem::create_directories(game.paks / "dir.pak", ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", game.paks.string(), ec.message()));

  ASSET_GEN_TRY(write_upper_pak(game, options.seed));
  {
    auto sink = pak::FileSink::create(game.paks / kBrokenPak);
    if (!sink) return std::unexpected(fmt::format("could not create {}: {}", kBrokenPak, sink.error().text()));
    const std::string_view junk = "This is not a PAK archive, only a file with the extension.";
    // The flush is checked as well, since a buffered write may fail only then.
    if (!sink->write({reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()}) || !sink->flush())
      return std::unexpected(fmt::format("could not write {}", kBrokenPak));
  }
  ASSET_GEN_TRY(write_base_pak(game, options));
  ASSET_GEN_TRY(write_patch_pak(game, options));
  return game;
}

}  // namespace asset_gen

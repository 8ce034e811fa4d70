// PNG chunks whose length claims more than the file holds, or that hold more before the image data than
// any image needs: refused by both readers, and by the commands that use them, before libpng reserves
// anything for them; honest chunks still pass.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "asset_gen/generator.hpp"
#include "asset_test_support.hpp"
#include "assets/png_chunks.hpp"
#include "assets/png_size.hpp"
#include "assets/replacement_png.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/file_fixtures.hpp"
#include "fixtures/png_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "profiles/profile.hpp"
#include "program/command_bodies.hpp"

namespace spokewright {
namespace {

using Bytes = std::vector<std::uint8_t>;
using spokewright_test::TempDir;
using testing::names_in;
using testing::seeded_rgba;
using testing::write_bytes;

// The signature and the IHDR of a 32 × 32 RGBA image, then the header of a TYPE chunk claiming LENGTH
// bytes, then zeros up to 141 bytes in all (100 after that header).
Bytes lying_png(std::string_view type, std::uint32_t length) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  fixtures::append_be32(ihdr, 32);
  fixtures::append_be32(ihdr, 32);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  fixtures::append_png_chunk(png, "IHDR", ihdr);
  fixtures::append_be32(png, length);
  png.insert(png.end(), type.begin(), type.end());
  png.resize(141, 0);
  return png;
}

// The PNG with a chunk put right after its IHDR.
Bytes with_chunk_after_header(Bytes png, std::string_view type, const Bytes& data) {
  Bytes chunk;
  fixtures::append_png_chunk(chunk, type, data);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(PngChunkLengths, AChunkLongerThanTheFileIsRefusedByBothReaders) {
  TempDir dir;
  const long peak_before = peak_rss_kib();
  struct Case {
    std::string_view type;
    std::uint32_t length;
  };
  // Text and palette chunks are the ones libpng reserves for whole; the others it would skip or
  // refuse by themselves, and are refused the same way here.
  const Case cases[] = {{"tEXt", 0x7FFFFFFF}, {"zTXt", 0x7FFFFFFF}, {"iTXt", 0x7FFFFFFF},
                        {"sPLT", 0x7FFFFFFF}, {"iCCP", 0x7FFFFFFF}, {"eXIf", 0x7FFFFFFF},
                        {"PLTE", 0x7FFFFFFF}, {"abCd", 0x7FFFFFFF}, {"tEXt", 101}};
  for (const auto& c : cases) {
    const Bytes png = lying_png(c.type, c.length);
    const std::string reason = "the " + std::string(c.type) + " chunk claims " + std::to_string(c.length) +
                               " bytes, but the file holds only 100 more";
    SCOPED_TRACE(reason);
    const auto path = dir.path() / "lying.png";
    write_bytes(path, png);
    EXPECT_EQ(read_png_size(path).error(), "Could not read PNG metadata: " + reason);
    EXPECT_EQ(read_png_size(png).error(), "Could not read PNG metadata: " + reason);
    EXPECT_EQ(load_replacement_png(path).error(), "Could not decode replacement PNG: " + reason);
    EXPECT_EQ(decode_replacement_png(png).error(), "Could not decode replacement PNG: " + reason);
  }
  spokewright_test::write_seed("png_replacement", "text-chunk-claims-2gib", lying_png("tEXt", 0x7FFFFFFF));
  // libpng zeroes what it reserves, so the claim would have shown here as 2 GiB a file.
  EXPECT_LT(peak_rss_kib() - peak_before, 64 * 1024);
}

TEST(PngChunkLengths, HonestChunksAndWhatLibpngJudgesPassTheWalk) {
  const Bytes plain = fixtures::write_rgba_png(3, 2, seeded_rgba(3, 2, 4));
  Bytes with_trailer = plain;
  with_trailer.resize(plain.size() + 5000, 0);  // bytes after IEND are never walked
  const Bytes cases[] = {
      plain,
      with_chunk_after_header(plain, "tEXt", Bytes(5000, 'a')),  // more than one read window
      with_trailer,
  };
  for (const auto& png : cases) {
    EXPECT_TRUE(check_png_chunk_lengths(png));
    const auto image = decode_replacement_png(png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->rgba, seeded_rgba(3, 2, 4));
    EXPECT_EQ(read_png_size(png).value(), (ImageSize{3, 2}));
  }
  spokewright_test::write_seed("png_replacement", "text-chunk-5000", cases[1]);

  // Left to libpng and its own words: another signature, a bad chunk name, an image data chunk that
  // claims too much (it is read in pieces), a file that ends inside a chunk header.
  Bytes not_png = plain;
  not_png[1] = 'Q';
  Bytes bad_name = lying_png("t3Xt", 0x7FFFFFFF);
  Bytes long_image_data = lying_png("IDAT", 0x7FFFFFFF);
  Bytes cut = Bytes(plain.begin(), plain.begin() + 37);
  for (const auto& png : {not_png, bad_name, long_image_data, cut}) EXPECT_TRUE(check_png_chunk_lengths(png));
  EXPECT_EQ(decode_replacement_png(not_png).error(), "Could not decode replacement PNG: Not a PNG file");
}

// Chunks that are really there but hold more before the image data than any image needs: libpng would
// reserve and keep each of them whole (a few KB of sparse file could cost gigabytes). The chunk that
// takes them past the bound is named; the header's 13 bytes do not count; at the bound they pass.
TEST(PngChunkLengths, TheChunksBeforeTheImageDataAreBoundedInAll) {
  TempDir dir;
  const Bytes plain = fixtures::write_rgba_png(3, 2, seeded_rgba(3, 2, 5));
  const std::uint64_t bound = kLargestChunksBeforeImage;
  const auto with = [&](std::vector<std::pair<std::string_view, std::uint64_t>> chunks) {
    Bytes png = plain;
    // Each goes right after the header, so they stand in the file in the reverse order of the list.
    for (const auto& [type, length] : chunks) png = with_chunk_after_header(png, type, Bytes(length, 'k'));
    return png;
  };
  struct Case {
    std::string what;
    Bytes png;
    std::string reason;  // empty: passes
  };
  const Case cases[] = {
      {"one chunk at the bound", with({{"tEXt", bound}}), ""},
      {"chunks that reach the bound", with({{"iCCP", bound / 2}, {"tEXt", bound / 2}}), ""},
      {"one chunk past it", with({{"tEXt", bound + 1}}),
       "the tEXt chunk brings the chunks before the image data to 8388609 bytes, more than the 8388608 they may "
       "hold"},
      {"the second chunk past it", with({{"zTXt", bound / 2 + 1}, {"iTXt", bound / 2}}),
       "the zTXt chunk brings the chunks before the image data to 8388609 bytes, more than the 8388608 they may "
       "hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.path() / "chunks.png";
    write_bytes(path, c.png);
    if (c.reason.empty()) {
      EXPECT_TRUE(check_png_chunk_lengths(c.png));
      EXPECT_EQ(read_png_size(path).value(), (ImageSize{3, 2}));
      EXPECT_EQ(load_replacement_png(path).value().rgba, seeded_rgba(3, 2, 5));
      continue;
    }
    EXPECT_EQ(read_png_size(path).error(), "Could not read PNG metadata: " + c.reason);
    EXPECT_EQ(read_png_size(c.png).error(), "Could not read PNG metadata: " + c.reason);
    EXPECT_EQ(load_replacement_png(path).error(), "Could not decode replacement PNG: " + c.reason);
    EXPECT_EQ(decode_replacement_png(c.png).error(), "Could not decode replacement PNG: " + c.reason);
  }
}

// A fake installation probed through the command table, and the base PAK's last uncompressed-colour
// asset: where the commands that read a user's PNG are called.
class PngChunkCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto generated = asset_gen::write_fake_installation(dir.path() / "game", {.seed = 3, .assets = 6});
    ASSERT_TRUE(generated) << generated.error();
    game = std::move(*generated);
    ASSERT_TRUE(
        dispatcher.call("probe_unreal_assets", nlohmann::json{{"gameInstallPath", game.install.string()}}.dump()));
    const auto probed = testing::base_pak_bgra_asset(state, game);
    ASSERT_NE(probed.asset, nullptr);
    asset = probed.asset;
    id = probed.id;
  }

  TempDir dir;
  asset_gen::GeneratedGame game;
  AppState state;
  Dispatcher dispatcher{make_command_table(), state, 4};
  const asset_gen::GeneratedAsset* asset = nullptr;
  std::string id;
};

// The commands that read a user's PNG answer in their readers' words, and write nothing.
TEST_F(PngChunkCommands, RefuseTheLyingPng) {
  const auto png = dir.path() / "lying.png";
  write_bytes(png, lying_png("tEXt", 0x7FFFFFFF));
  const std::string reason = "the tEXt chunk claims 2147483647 bytes, but the file holds only 100 more";
  const auto game_files = names_in(game.paks);
  const auto overrides = dir.path() / "overrides";

  EXPECT_EQ(
      dispatcher
          .call("import_asset_override",
                nlohmann::json{{"assetId", id}, {"sourcePath", png.string()}, {"overrideRoot", overrides.string()}}
                    .dump())
          .error(),
      "Could not read PNG metadata: " + reason);
  EXPECT_FALSE(std::filesystem::exists(overrides));
  EXPECT_EQ(dispatcher.call("install_asset_mod", nlohmann::json{{"assetId", id}, {"sourcePath", png.string()}}.dump())
                .error(),
            "Could not decode replacement PNG: " + reason);
  EXPECT_EQ(names_in(game.paks), game_files);
}

// A PNG of the texture's size that really holds a 2 GiB text chunk before its image data (a sparse file
// of a few KB on disk). The override commands refuse it by the texture's cap before reading it as a PNG;
// the install and the package build by the walk's bound, naming the chunk; nothing is reserved for it.
TEST_F(PngChunkCommands, RefuseAPngThatHoldsAHugeChunk) {
  const auto& profile = *std::find_if(game_profiles().begin(), game_profiles().end(),
                                      [](const GameProfile& p) { return p.id == "yrx-2026"; });
  const auto database = dir.path() / "Career.mrd";
  write_bytes(database, testing::database_bytes(fixtures::build_profile_database(profile, {.cyclists = 4})));
  testing::open_session(state, fixtures::build_profile_database(profile, {.cyclists = 4}), &profile, database);
  const auto overrides = dir.path() / "overrides";
  const auto call = [&](std::string_view command, const nlohmann::json& arguments) {
    return dispatcher.call(command, arguments.dump());
  };
  // The lookup's file: an override as an import of the right size leaves it, then grown in place.
  const auto good = dir.path() / "good.png";
  const Bytes png = fixtures::write_rgba_png(asset->width, asset->height, seeded_rgba(asset->width, asset->height, 1));
  write_bytes(good, png);
  auto imported = call("import_asset_override",
                       {{"assetId", id}, {"sourcePath", good.string()}, {"overrideRoot", overrides.string()}});
  ASSERT_TRUE(imported) << imported.error();
  const std::string stored = nlohmann::json::parse(*imported)["path"];

  const auto huge = dir.path() / "huge-text.png";
  fixtures::write_png_with_zero_chunk(huge, png, "tEXt", 0x7FFFFFFF);
  fixtures::write_png_with_zero_chunk(stored, png, "tEXt", 0x7FFFFFFF);
  ASSERT_EQ(std::filesystem::file_size(huge), png.size() + 12 + 0x7FFFFFFF);
  const std::string cap = fmt::format(" holds more than a {}\u00D7{} PNG needs", asset->width, asset->height);
  const std::string chunk =
      "the tEXt chunk brings the chunks before the image data to 2147483647 bytes, more than the 8388608 they may "
      "hold";
  const auto game_files = names_in(game.paks);
  const auto override_files = names_in(std::filesystem::path(stored).parent_path());
  const long peak_before = peak_rss_kib();

  EXPECT_EQ(call("import_asset_override",
                 {{"assetId", id}, {"sourcePath", huge.string()}, {"overrideRoot", overrides.string()}})
                .error(),
            "Replacement PNG is too large: " + huge.native() + cap);
  EXPECT_EQ(call("get_asset_override", {{"assetId", id}, {"overrideRoot", overrides.string()}}).error(),
            "Replacement PNG is too large: " + stored + cap);
  EXPECT_EQ(call("install_asset_mod", {{"assetId", id}, {"sourcePath", huge.string()}}).error(),
            "Could not decode replacement PNG: " + chunk);
  EXPECT_EQ(
      call("build_visual_mod_package",
           {{"modName", "Kits"},
            {"databasePath", database.string()},
            {"destination", (dir.path() / "kits").string()},
            {"assets", nlohmann::json::array({{{"virtualPath", asset->virtual_path}, {"sourcePath", huge.string()}}})}})
          .error(),
      "Could not decode replacement PNG: " + chunk);
  // libpng zeroes and keeps a text chunk it reads, so reading this one would have shown as 2 GiB.
  EXPECT_LT(peak_rss_kib() - peak_before, 64 * 1024);
  EXPECT_EQ(names_in(game.paks), game_files);
  EXPECT_EQ(names_in(std::filesystem::path(stored).parent_path()), override_files);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kits.spokewright-mod"));
}

}  // namespace
}  // namespace spokewright

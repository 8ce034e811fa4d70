// PNG chunks whose length claims more than the file holds: refused by both readers, and by the commands
// that use them, before libpng reserves anything for the claim; honest chunks still pass.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "asset_gen/generator.hpp"
#include "asset_test_support.hpp"
#include "assets/png_chunks.hpp"
#include "assets/png_size.hpp"
#include "assets/replacement_png.hpp"
#include "fixtures/file_fixtures.hpp"
#include "fixtures/png_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"

namespace spokewright {
namespace {

using Bytes = std::vector<std::uint8_t>;
using spokewright_test::TempDir;
using testing::names_in;
using testing::seeded_rgba;
using testing::write_bytes;

void put_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<std::uint32_t>(::crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The signature and the IHDR of a 32 × 32 RGBA image, then the header of a TYPE chunk claiming LENGTH
// bytes, then zeros up to 141 bytes in all (100 after that header).
Bytes lying_png(std::string_view type, std::uint32_t length) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put_be32(ihdr, 32);
  put_be32(ihdr, 32);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  put_chunk(png, "IHDR", ihdr);
  put_be32(png, length);
  png.insert(png.end(), type.begin(), type.end());
  png.resize(141, 0);
  return png;
}

// The PNG with a chunk put right after its IHDR.
Bytes with_chunk_after_header(Bytes png, std::string_view type, const Bytes& data) {
  Bytes chunk;
  put_chunk(chunk, type, data);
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

// The commands that read a user's PNG answer in their readers' words, and write nothing.
TEST(PngChunkLengths, CommandsRefuseTheLyingPng) {
  TempDir dir;
  auto game = asset_gen::write_fake_installation(dir.path() / "game", {.seed = 3, .assets = 6});
  ASSERT_TRUE(game) << game.error();
  AppState state;
  Dispatcher dispatcher(make_command_table(), state, 4);
  ASSERT_TRUE(
      dispatcher.call("probe_unreal_assets", nlohmann::json{{"gameInstallPath", game->install.string()}}.dump()));
  const auto [asset, id] = testing::base_pak_bgra_asset(state, *game);
  ASSERT_NE(asset, nullptr);
  const auto png = dir.path() / "lying.png";
  write_bytes(png, lying_png("tEXt", 0x7FFFFFFF));
  const std::string reason = "the tEXt chunk claims 2147483647 bytes, but the file holds only 100 more";
  const auto game_files = names_in(game->paks);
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
  EXPECT_EQ(names_in(game->paks), game_files);
}

}  // namespace
}  // namespace spokewright

// PNG chunks whose length claims more than the file holds, or that hold more before the image data than
// any image needs: refused by both readers, and by the commands that use them, before libpng reserves
// anything for them; honest chunks still pass.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spokewright_test/deflate_bomb.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "asset_gen/generator.hpp"
#include "asset_test_support.hpp"
#include "assets/asset_overrides.hpp"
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

// An 8-bit RGBA PNG of these pixels whose one zlib stream goes on with TAIL zeros (rounded down to
// whole 258-byte matches) after the image's rows: a 1032th of the tail in the file.
Bytes png_with_tail(std::uint32_t width, std::uint32_t height, const Bytes& rgba, std::uint64_t tail) {
  return fixtures::rgba_png_of_stream(
      width, height, spokewright_test::zlib_dense_zero_run(tail / 258, fixtures::raw_rgba_rows(width, height, rgba)));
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

// The pixels' reader walks through the image data too: it learns where they end, and refuses image
// data far longer than any encoder writes for the image before reading them; the header's reader
// still stops at the first image data.
TEST(PngChunkLengths, TheImageDataAreBoundedByTheImage) {
  TempDir dir;
  const Bytes pixels = seeded_rgba(3, 2, 6);
  const Bytes plain = fixtures::write_rgba_png(3, 2, pixels);
  const auto through = check_png_chunk_lengths(plain, PngWalk::kThroughImageData);
  ASSERT_TRUE(through);
  EXPECT_EQ(through->end, plain.size() - 12);  // where the IEND begins
  EXPECT_FALSE(check_png_chunk_lengths(plain).value().end);

  // Two rows of 3 RGBA pixels behind their filter bytes are 26 bytes: twice that and 1 MiB may follow.
  const std::uint64_t bound = 2 * 26 + (std::uint64_t{1} << 20);
  ASSERT_EQ(largest_png_image_data(3, 2, 8, 6, false), bound);
  const auto with_image_data = [&](std::uint64_t extra) {
    Bytes png(plain.begin(), plain.end() - 12);
    const std::uint64_t held = png.size() - 33 - 12;  // the data of the IDAT chunks the writer made
    fixtures::append_png_chunk(png, "IDAT", Bytes(extra - held, 0));
    fixtures::append_png_chunk(png, "IEND", {});
    return png;
  };
  const std::string reason =
      fmt::format("the IDAT chunks hold {} bytes, more than the {} a 3\u00D72 image's data can take", bound + 1, bound);
  // At the bound the walk lets the image data through; what they hold past the stream's whole end is
  // passed over by the decoder, each chunk's CRC checked.
  const auto at_bound = with_image_data(bound);
  ASSERT_TRUE(check_png_chunk_lengths(at_bound, PngWalk::kThroughImageData));
  EXPECT_EQ(decode_replacement_png(at_bound).value().rgba, pixels);
  Bytes at_bound_bad_crc = at_bound;
  at_bound_bad_crc[at_bound_bad_crc.size() - 12 - 1] ^= 0x01;
  EXPECT_EQ(decode_replacement_png(at_bound_bad_crc).error(),
            "Could not decode replacement PNG pixels: IDAT: CRC error");
  const auto past_bound = with_image_data(bound + 1);
  write_bytes(dir.path() / "past.png", past_bound);
  EXPECT_EQ(check_png_chunk_lengths(past_bound, PngWalk::kThroughImageData).error().reason, reason);
  EXPECT_TRUE(check_png_chunk_lengths(past_bound, PngWalk::kThroughImageData).error().in_image_data);
  EXPECT_EQ(decode_replacement_png(past_bound).error(), "Could not decode replacement PNG pixels: " + reason);
  EXPECT_EQ(load_replacement_png(dir.path() / "past.png").error(),
            "Could not decode replacement PNG pixels: " + reason);
  EXPECT_EQ(read_png_size(past_bound).value(), (ImageSize{3, 2}));

  // 2 GiB of image data that are really there (a hole in the file): refused before any is read.
  const auto sparse = dir.path() / "sparse.png";
  fixtures::write_png_with_zero_chunk(sparse, plain, "IDAT", 0x7FFFFFFF);
  EXPECT_EQ(load_replacement_png(sparse).error(),
            fmt::format("Could not decode replacement PNG pixels: the IDAT chunks hold 2147483647 bytes, more than "
                        "the {} a "
                        "3\u00D72 image's data can take",
                        bound));
  EXPECT_EQ(read_png_size(sparse).value(), (ImageSize{3, 2}));

  // A stream that goes on for 4 MiB after the image, in 4 KB: refused at the first row past the image.
  const Bytes tail = png_with_tail(3, 2, pixels, std::uint64_t{4} << 20);
  ASSERT_LT(tail.size(), 5000u);
  EXPECT_EQ(decode_replacement_png(tail).error(),
            "Could not decode replacement PNG pixels: Extra compressed data in IDAT");
  spokewright_test::write_seed("png_replacement", "image-data-tail-4mib", tail);
}

// The walk reads what the reader does not: the header past a chunk long enough for that to pay on its
// own, a run of short chunks through one window. Its ends are where the reader stops.
TEST(PngChunkLengths, TheWalkReadsTheHeadersAndLittleElse) {
  const std::uint32_t side = 256;
  Bytes noise(std::size_t{side} * side * 4);
  std::uint32_t state = 99;
  for (auto& byte : noise) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  const Bytes noisy = fixtures::write_rgba_png(side, side, noise);
  ASSERT_GT(noisy.size(), 200'000u);  // libpng's own 8 KiB image data chunks
  const auto in_chunks = [](std::uint32_t width, std::uint32_t height, std::size_t length) {
    std::vector<Bytes> pieces;
    const Bytes stream = fixtures::zlib_stored(fixtures::raw_rgba_rows(width, height, seeded_rgba(width, height, 1)));
    for (std::size_t at = 0; at < stream.size(); at += length)
      pieces.emplace_back(stream.begin() + at, stream.begin() + std::min(at + length, stream.size()));
    return fixtures::png_of_image_data(width, height, 8, 6, pieces);
  };
  const struct {
    const char* what;
    Bytes png;
    std::size_t chunk;  // the length of its image data chunks
  } cases[] = {
      {"libpng's 8 KiB chunks", noisy, 8192},
      {"4 MB in 4096-byte chunks", in_chunks(1024, 1024, 4096), 4096},
      {"4 MB in 1000-byte chunks", in_chunks(1024, 1024, 1000), 1000},
      {"4 MB in 100-byte chunks", in_chunks(1024, 1024, 100), 100},
      {"350 bytes in 10-byte chunks", in_chunks(8, 8, 10), 10},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes& png = c.png;
    std::uint64_t read = 0, reads = 0;
    const PngReadAt counting = [&](std::uint64_t offset,
                                   std::span<std::uint8_t> out) -> std::expected<std::size_t, std::string> {
      const std::size_t take = offset < png.size() ? std::min<std::uint64_t>(out.size(), png.size() - offset) : 0;
      std::copy_n(png.begin() + static_cast<std::ptrdiff_t>(offset), take, out.begin());
      read += take;
      ++reads;
      return take;
    };
    const auto walked = check_png_chunk_lengths(counting, png.size(), PngWalk::kThroughImageData);
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->start, 33u);
    EXPECT_EQ(walked->end, png.size() - 12);
    EXPECT_TRUE(walked->header_after);
    const std::uint64_t chunks = (png.size() - 33) / (12 + c.chunk) + 2;
    if (c.chunk >= 1000) {
      // One window at the start (it holds the header), then 8 bytes a chunk.
      EXPECT_LE(read, 8192 + 13 + 8 * chunks) << reads << " reads";
    } else {
      // Windows over the short chunks, each read once.
      EXPECT_LE(read, png.size() + 13) << reads << " reads";
      EXPECT_LE(reads, png.size() / 8192 + 3);
    }
    // The reader takes what the walk found, from a file too.
    write_bytes(dir.path() / "chunks.png", png);
    EXPECT_TRUE(load_replacement_png(dir.path() / "chunks.png"));
  }
}

// What an encoder could write for an image: twice its rows' bytes and 1 MiB, summed over the passes
// of an interlaced image (some empty in a narrow one), every bit depth packed.
TEST(PngChunkLengths, TheLargestImageDataOfEachHeader) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const struct {
    std::uint32_t width, height;
    int bit_depth, color_type;
    bool interlaced;
    std::optional<std::uint64_t> largest;
  } cases[] = {
      {1, 1, 8, 6, false, 2 * 5 + kMiB},
      {9, 1, 1, 0, false, 2 * 3 + kMiB},  // nine 1-bit samples in two bytes
      {8, 8, 8, 6, true, 2 * (5 + 5 + 9 + 18 + 34 + 68 + 132) + kMiB},
      {3, 3, 16, 2, true, 2 * (7 + 7 + 13 + 14 + 19) + kMiB},  // passes 2 and 3 hold nothing
      {0xFFFFFFFF, 0xFFFFFFFF, 16, 6, false, UINT64_MAX},
      {4, 4, 8, 5, false, std::nullopt},
      {4, 4, 3, 0, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(largest_png_image_data(c.width, c.height, c.bit_depth, c.color_type, c.interlaced), c.largest)
        << c.width << "x" << c.height << " depth " << c.bit_depth << " colour " << c.color_type;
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

  // A database of the newer edition, written and open, as the package build needs it.
  std::filesystem::path open_database() {
    const auto& profile = *std::find_if(game_profiles().begin(), game_profiles().end(),
                                        [](const GameProfile& p) { return p.id == "yrx-2026"; });
    const auto database = dir.path() / "Career.mrd";
    write_bytes(database, testing::database_bytes(fixtures::build_profile_database(profile, {.cyclists = 4})));
    testing::open_session(state, fixtures::build_profile_database(profile, {.cyclists = 4}), &profile, database);
    return database;
  }
  std::expected<std::string, std::string> call(std::string_view command, const nlohmann::json& arguments) {
    return dispatcher.call(command, arguments.dump());
  }
  // A visual-mod package of the asset replaced by PNG, built beside the database as "kits".
  std::expected<std::string, std::string> package(const std::filesystem::path& database,
                                                  const std::filesystem::path& png) {
    return call(
        "build_visual_mod_package",
        {{"modName", "Kits"},
         {"databasePath", database.string()},
         {"destination", (dir.path() / "kits").string()},
         {"assets", nlohmann::json::array({{{"virtualPath", asset->virtual_path}, {"sourcePath", png.string()}}})}});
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
  const auto database = open_database();
  const auto overrides = dir.path() / "overrides";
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
  EXPECT_EQ(package(database, huge).error(), "Could not decode replacement PNG: " + chunk);
  // libpng zeroes and keeps a text chunk it reads, so reading this one would have shown as 2 GiB.
  EXPECT_LT(peak_rss_kib() - peak_before, 64 * 1024);
  EXPECT_EQ(names_in(game.paks), game_files);
  EXPECT_EQ(names_in(std::filesystem::path(stored).parent_path()), override_files);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kits.spokewright-mod"));
}

// Image data whose stream goes on far past the image: inflated one row past the image's last and
// refused there, so a file under the texture's cap that would inflate to gigabytes costs what its
// image does; one past the cap is refused by it, or by the image data's bound. Image data damaged
// where a checksum read after the last row finds it are refused by the install and the package
// build alike; the same files whole, and honest files plain and interlaced, install their pixels.
TEST_F(PngChunkCommands, ImageDataThatGoOnPastTheImage) {
  const auto database = open_database();
  const auto overrides = dir.path() / "overrides";
  const std::uint32_t width = asset->width, height = asset->height;
  const Bytes pixels = seeded_rgba(width, height, 7);

  // 1 GiB after the image, in about 1 MB: under the cap, so taken and served as it is, and refused
  // where its pixels are read.
  const auto gib = dir.path() / "tail-1gib.png";
  write_bytes(gib, png_with_tail(width, height, pixels, std::uint64_t{1} << 30));
  ASSERT_LT(std::filesystem::file_size(gib), override_size_cap({width, height}));
  auto imported = call("import_asset_override",
                       {{"assetId", id}, {"sourcePath", gib.string()}, {"overrideRoot", overrides.string()}});
  ASSERT_TRUE(imported) << imported.error();
  auto served = call("get_asset_override", {{"assetId", id}, {"overrideRoot", overrides.string()}});
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(nlohmann::json::parse(*served)["dataUrl"], nlohmann::json::parse(*imported)["dataUrl"]);
  const std::string extra = "Could not decode replacement PNG pixels: Extra compressed data in IDAT";
  EXPECT_EQ(call("install_asset_mod", {{"assetId", id}, {"sourcePath", gib.string()}}).error(), extra);
  EXPECT_EQ(package(database, gib).error(), extra);

  // 4 GiB after it, in about 4 MB: past the cap and the bound.
  const auto four = dir.path() / "tail-4gib.png";
  write_bytes(four, png_with_tail(width, height, pixels, std::uint64_t{4} << 30));
  const std::uint64_t held = std::filesystem::file_size(four) - 33 - 12 - 12;
  const std::string bound = fmt::format(
      "Could not decode replacement PNG pixels: the IDAT chunks hold {} bytes, more than the {} a {}\u00D7{} "
      "image's data can take",
      held, largest_png_image_data(width, height, 8, 6, false).value(), width, height);
  EXPECT_EQ(call("import_asset_override",
                 {{"assetId", id}, {"sourcePath", four.string()}, {"overrideRoot", overrides.string()}})
                .error(),
            fmt::format("Replacement PNG is too large: {} holds more than a {}\u00D7{} PNG needs", four.string(), width,
                        height));
  EXPECT_EQ(call("install_asset_mod", {{"assetId", id}, {"sourcePath", four.string()}}).error(), bound);
  EXPECT_EQ(package(database, four).error(), bound);

  // A pixel changed under recomputed CRCs, its stream's checksum in an IDAT of its own or split
  // after every row's flush: the checksum, read after the last row, refuses it.
  const Bytes raw = fixtures::raw_rgba_rows(width, height, pixels);
  const Bytes stored = fixtures::zlib_stored(raw);
  const std::vector<Bytes> own_checksum = {Bytes(stored.begin(), stored.end() - 4),
                                           Bytes(stored.end() - 4, stored.end())};
  const std::vector<Bytes> per_row = fixtures::zlib_flushed_pieces(raw, 1 + width * 4, 0);
  for (const auto& [what, idats] : {std::pair{"checksum on its own", own_checksum}, std::pair{"per row", per_row}}) {
    SCOPED_TRACE(what);
    const auto png = dir.path() / "split.png";
    write_bytes(png, fixtures::png_of_image_data(width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, idats));
    auto whole = call("install_asset_mod", {{"assetId", id}, {"sourcePath", png.string()}});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(testing::patch_pixels(std::string(nlohmann::json::parse(*whole)["path"]), *asset, asset->has_bulk),
              pixels);
    ASSERT_TRUE(package(database, png));
    std::vector<Bytes> damaged = idats;
    damaged.front()[2 + 5 + 9] ^= 0x40;
    write_bytes(png, fixtures::png_of_image_data(width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, damaged));
    const std::string check = "Could not decode replacement PNG pixels: IDAT: incorrect data check";
    EXPECT_EQ(call("install_asset_mod", {{"assetId", id}, {"sourcePath", png.string()}}).error(), check);
    EXPECT_EQ(package(database, png).error(), check);
  }

  // Honest files, plain and interlaced, install their pixels.
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    const Bytes honest_pixels = seeded_rgba(width, height, interlaced ? 8 : 9);
    const auto honest = dir.path() / "honest.png";
    write_bytes(honest, fixtures::write_rgba_png(width, height, honest_pixels, interlaced));
    auto again = call("install_asset_mod", {{"assetId", id}, {"sourcePath", honest.string()}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(testing::patch_pixels(std::string(nlohmann::json::parse(*again)["path"]), *asset, asset->has_bulk),
              honest_pixels);
  }
}

// The double fault at the end of a piece of the reader's input: the texture's pixels in one stored
// stream whose rows end just where a piece does, a pixel changed under the IDAT's old CRC, then an
// IDAT header that claims 2 GiB. The run ends at that header, so its CRC is still read: the install
// and the package build refuse the file in libpng's word and write nothing; whole, it installs exactly.
TEST_F(PngChunkCommands, ADamagedLastIdatBeforeAnOverlongHeader) {
  const auto database = open_database();
  const std::uint32_t width = asset->width, height = asset->height;
  const Bytes pixels = seeded_rgba(width, height, 12);
  const Bytes stream = fixtures::zlib_stored(fixtures::raw_rgba_rows(width, height, pixels));
  Bytes png = fixtures::png_of_image_data(width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, {stream});
  png.resize(png.size() - 12);  // IEND
  // A private chunk before the image data puts the rows' end at a multiple of the reader's 8 KiB.
  const std::size_t rows_end = 8 + 25 + 12 + 8 + stream.size() - 4;
  png = with_chunk_after_header(png, "prVt", Bytes((8192 - rows_end % 8192) % 8192, 0));
  ASSERT_EQ((png.size() - 4 - 4) % 8192, 0u);  // the checksum and the CRC begin a piece
  fixtures::append_be32(png, 0x80000000);
  png.insert(png.end(), {'I', 'D', 'A', 'T'});
  Bytes damaged = png;
  ASSERT_GT(width * 4, 10u);
  damaged[damaged.size() - 8 - 4 - 4 - 10] ^= 0x01;  // a pixel of the last row, before the checksum

  const auto path = dir.path() / "double.png";
  write_bytes(path, damaged);
  const auto game_files = names_in(game.paks);
  const std::string crc = "Could not decode replacement PNG pixels: IDAT: CRC error";
  EXPECT_EQ(call("install_asset_mod", {{"assetId", id}, {"sourcePath", path.string()}}).error(), crc);
  EXPECT_EQ(package(database, path).error(), crc);
  EXPECT_EQ(names_in(game.paks), game_files);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kits.spokewright-mod"));

  write_bytes(path, png);
  auto installed = call("install_asset_mod", {{"assetId", id}, {"sourcePath", path.string()}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing::patch_pixels(std::string(nlohmann::json::parse(*installed)["path"]), *asset, asset->has_bulk),
            pixels);
  auto built = package(database, path);
  ASSERT_TRUE(built) << built.error();
}

// A palette image of the texture's size with an index past its palette in the last column of its
// last row: refused by the install and the package build; with that index inside, installed exactly.
TEST_F(PngChunkCommands, APaletteIndexPastThePaletteInARowsLastPixel) {
  const auto database = open_database();
  const std::uint32_t width = asset->width, height = asset->height;
  const Bytes palette = {10, 20, 30, 40, 50, 60};
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x) raw.push_back(static_cast<std::uint8_t>((x + y) % 2));
  }
  const auto path = dir.path() / "palette.png";
  const auto write_with_last = [&](std::uint8_t index) {
    Bytes rows = raw;
    rows.back() = index;
    write_bytes(path, fixtures::png_of_image_data(width, height, 8, PNG_COLOR_TYPE_PALETTE,
                                                  {fixtures::zlib_stored(rows)}, palette));
  };
  write_with_last(2);
  const auto game_files = names_in(game.paks);
  const std::string refused = "Could not decode replacement PNG pixels: Read palette index exceeding num_palette";
  EXPECT_EQ(call("install_asset_mod", {{"assetId", id}, {"sourcePath", path.string()}}).error(), refused);
  EXPECT_EQ(package(database, path).error(), refused);
  EXPECT_EQ(names_in(game.paks), game_files);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kits.spokewright-mod"));

  write_with_last((width - 1 + height - 1) % 2);
  auto installed = call("install_asset_mod", {{"assetId", id}, {"sourcePath", path.string()}});
  ASSERT_TRUE(installed) << installed.error();
  Bytes expected;
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (i % (1 + width) != 0)
      expected.insert(expected.end(), {palette[raw[i] * 3], palette[raw[i] * 3 + 1], palette[raw[i] * 3 + 2], 255});
  EXPECT_EQ(testing::patch_pixels(std::string(nlohmann::json::parse(*installed)["path"]), *asset, asset->has_bulk),
            expected);
}

}  // namespace
}  // namespace spokewright

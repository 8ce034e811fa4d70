// Installed asset mods end to end on a generated game installation: install, status and removal of
// patch PAKs, what a failure leaves behind, the game check and the command table's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "asset_gen/generator.hpp"
#include "asset_test_support.hpp"
#include "assets/asset_index.hpp"
#include "assets/asset_listing.hpp"
#include "assets/asset_mod.hpp"
#include "assets/texture_decode.hpp"
#include "assets/texture_preview.hpp"
#include "fixtures/cooked_texture_fixtures.hpp"
#include "fixtures/file_fixtures.hpp"
#include "fixtures/png_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "pak/pak.hpp"
#include "program/command_bodies.hpp"
// GCC 12 warns falsely on the raw builders' vector appends once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#include "raw_pak.hpp"
#pragma GCC diagnostic pop

namespace spokewright {
namespace {

using spokewright_test::TempDir;
using testing::Crash;
using testing::FaultyFileSystem;
using testing::FsOp;
using testing::names_in;
using testing::patch_pixels;
using testing::read_text;
using testing::write_text;
using Bytes = std::vector<std::uint8_t>;
using testing::read_bytes;
using testing::seeded_rgba;
using testing::write_bytes;

// The process number that goes into the names of temporary and backup files. Being fixed, it lets
// the tests work out those names beforehand.
constexpr std::uint64_t kPid = 4242;

// Every file of a folder tree with its bytes.
std::map<std::string, Bytes> tree_bytes(const std::filesystem::path& root) {
  // Keys are relative to the root, so two snapshots are equal only if the same files exist with
  // the same bytes. Folders get no entry of their own, so an empty folder left behind would not
  // show.
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), root).string()] = read_bytes(entry.path());
  return files;
}

// A sink that passes the patch through to the real temporary file and fails or damages it on the way.
class DamagingSink final : public pak::PakSink {
 public:
  // kFailPastMip refuses the write that would take the file beyond the size of the mip.
  // kFlipPayloadByte changes one bit in the first write that is at least as large as the mip and
  // reports success.
  enum class Mode { kFailPastMip, kFlipPayloadByte };
  DamagingSink(pak::FileSink file, Mode mode, std::size_t mip) : file_(std::move(file)), mode_(mode), mip_(mip) {}
  pak::PakResult<void> write(std::span<const std::uint8_t> bytes) override {
    // Shorter writes cannot hold the whole mip and pass unchanged. The flag limits the damage to
    // one write per sink.
    if (mode_ == Mode::kFlipPayloadByte && bytes.size() >= mip_ && !flipped_) {
      // The caller's bytes are read-only and must stay intact, so the damage goes into a copy.
      Bytes copy(bytes.begin(), bytes.end());
      // The length stays the same and no error is returned, so the caller can notice this only by
      // reading the patch back.
      copy[copy.size() / 2] ^= 0x01;
      flipped_ = true;
      return file_.write(copy);
    }
    // Checked before anything is written: with a mip of 64 bytes and 50 in the file, a write of 20
    // is refused whole and the file stays at 50. ENOSPC is the error of a full disk.
    if (mode_ == Mode::kFailPastMip && file_.position() + bytes.size() > mip_)
      return std::unexpected(pak::PakError::os(ENOSPC));
    return file_.write(bytes);
  }
  // Position and flush come from the real file, so the writer sees the same offsets as without the
  // damage.
  std::uint64_t position() const override { return file_.position(); }
  pak::PakResult<void> flush() override { return file_.flush(); }

 private:
  pak::FileSink file_;
  Mode mode_;
  std::size_t mip_;
  bool flipped_ = false;
};

// MIP: the size of the texture's top mip, which the damage goes into.
PatchSinkFactory damaging(DamagingSink::Mode mode, std::size_t mip) {
  // Mode and size are captured by value because the factory is called after this function has
  // returned. A failure to create the file is handed on unchanged, so only the writes are tampered
  // with.
  return [mode, mip](const std::filesystem::path& path) -> pak::PakResult<std::unique_ptr<pak::PakSink>> {
    auto file = pak::FileSink::create(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return std::make_unique<DamagingSink>(std::move(*file), mode, mip);
  };
}

// Each test gets its own generated game in a temporary folder, already probed into state_. Tests
// steer the surroundings through two members: processes_ is the list of running programs, and
// fs_.fail decides which file operations fail.
class AssetModTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed fixes the game that is generated. The tests search it for certain formats and
    // placements, so another seed or a smaller count can leave first() without a match.
    auto game = asset_gen::write_fake_installation(dir_.path(), {.seed = 5, .assets = 60});
    ASSERT_TRUE(game) << game.error();
    game_ = std::move(*game);
    // The probe reads the PAK files from disk, so it can only run once the game has been written.
    probe();
    // The list is read at each call, not copied here, so a test can start or stop the game by
    // assigning processes_.
    environment_.process_names = [this] { return processes_; };
    environment_.file_system = &fs_;
  }

  // Rebuilds the index from what is on disk now. PAK numbers can shift when a PAK was added, so
  // ids made before a probe should be made again after it.
  void probe() {
    auto guard = state_.asset_index.lock();
    build_asset_index(guard->get(), game_.install.string());
  }

  // The guard is a temporary that ends with the return statement, so a test can take the lock
  // again itself after calling this.
  UnrealAssetIndex& index() { return state_.asset_index.lock().value().get(); }

  // The probe decides the order of the PAKs, so tests find the number by file name. A name that is
  // not indexed marks the test as failed and gives 0, which lets the test run on to its end.
  std::size_t pak_index_of(const std::string& file_name) {
    const auto& paks = index().paks;
    for (std::size_t i = 0; i < paks.size(); ++i)
      if (paks[i].path.filename() == file_name) return i;
    ADD_FAILURE() << file_name << " is not indexed";
    return 0;
  }

  // Builds the "number|path" form that find_indexed_asset parses, from the PAK's present position
  // in the index.
  std::string id_of(const asset_gen::GeneratedAsset& asset) {
    return std::to_string(pak_index_of(asset.pak_file)) + "|" + asset.virtual_path;
  }

  // Looks only in the base PAK; an empty placement accepts any. Without a match the test is marked
  // as failed, and the first asset is returned only because a reference must refer to something.
  const asset_gen::GeneratedAsset& first(const std::string& format, const std::string& placement = "") {
    for (const auto& asset : game_.assets)
      if (asset.pak_file == asset_gen::kBasePak && asset.pixel_format == format &&
          (placement.empty() || asset.placement == placement))
        return asset;
    ADD_FAILURE() << "no " << format << " " << placement;
    return game_.assets.front();
  }

  // The asset's own PNG of its size, written under the temporary folder.
  std::filesystem::path png_for(const asset_gen::GeneratedAsset& asset, std::uint32_t seed = 1) {
    // The name depends on the seed alone, so a call with the same seed overwrites the earlier PNG,
    // while different seeds can exist side by side.
    const auto path = dir_.path() / ("replacement-" + std::to_string(seed) + ".png");
    write_bytes(path,
                fixtures::write_rgba_png(asset.width, asset.height, seeded_rgba(asset.width, asset.height, seed)));
    return path;
  }

  // Gets the path from the index and the asset's record, without looking for the file, so tests
  // can ask for it before anything is installed.
  std::filesystem::path patch_path_of(const asset_gen::GeneratedAsset& asset) {
    auto& idx = index();
    auto found = find_indexed_asset(idx, id_of(asset));
    EXPECT_TRUE(found) << found.error();
    const auto record = describe_asset(idx.paks, **found);
    return patch_pak_path(idx.paks, (*found)->pak_index, *record).value();
  }

  // Goes the way of the command, with the check for a running game; install_core below has no
  // process list and takes the sink that writes the patch, which is where damage and kills are put
  // in.
  std::expected<InstalledAssetMod, std::string> install(const std::string& id, const std::filesystem::path& png) {
    return install_asset_mod(id, png.string(), state_, environment_, context());
  }
  std::expected<InstalledAssetMod, std::string> install_core(const std::string& id, const std::filesystem::path& png,
                                                             const PatchSinkFactory& sink = create_patch_file_sink) {
    return install_patch_mod(index(), id, png, context(), sink);
  }
  // Takes no environment, so a running game cannot keep the status from being read.
  std::expected<std::optional<InstalledAssetMod>, std::string> status(const std::string& id) {
    return get_asset_mod_status(id, state_, fs_);
  }
  std::expected<std::string, std::string> remove(const std::string& id) {
    return remove_asset_mod(id, state_, environment_, context());
  }
  // The context is built anew for each call but with the same process number, so repeated installs
  // use the same temporary and backup names.
  SafeWriteContext context() { return testing::fixed_context(fs_, 0, kPid); }

  // Declared first and therefore destroyed last: the folder outlives every member that refers to
  // files in it.
  TempDir dir_;
  asset_gen::GeneratedGame game_;
  AppState state_;
  // Its fail hook gets the operation and its paths and returns an errno value; 0 lets the
  // operation go ahead.
  FaultyFileSystem fs_;
  std::vector<std::string> processes_;
  SaveSafetyEnvironment environment_;
};

TEST_F(AssetModTest, EveryWritableTextureInstallsAndReadsBack) {
  // Taken before the first install, since both the check for untouched game files and the one for
  // a full clean-up compare with this state.
  const auto game_paks = tree_bytes(game_.paks);
  const auto game_names = names_in(game_.paks);
  std::set<std::string> covered;  // placement and compression of the .uexp
  // Raised for each asset, so every PNG has its own pixels and a patch left over from another
  // asset could not pass for this one.
  std::uint32_t seed = 10;
  for (const auto& asset : game_.assets) {
    // These are the two formats an install can write; the others are refused because of their
    // format.
    if (asset.pixel_format != "PF_B8G8R8A8" && asset.pixel_format != "PF_R8G8B8A8") continue;
    if (asset.virtual_path == game_.mixed_case_asset) continue;  // not indexed under this .uexp name
    SCOPED_TRACE(asset.pak_file + " " + asset.virtual_path + " " + asset.placement);
    const std::string id = id_of(asset);
    const auto png = png_for(asset, ++seed);
    const auto target = patch_path_of(asset);
    // The patch PAK repeats an asset of the base PAK: the second install replaces the first's patch.
    const bool existed = std::filesystem::exists(target);
    const auto installed = install(id, png);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(target.parent_path(), game_.paks);
    EXPECT_EQ(installed->path, target.string());
    EXPECT_EQ(installed->file_name, target.filename().string());
    EXPECT_TRUE(installed->file_name.starts_with("pakchunk99-Spokewright-"));
    EXPECT_EQ(installed->asset_path, asset.virtual_path);
    EXPECT_EQ(installed->width, asset.width);
    EXPECT_EQ(installed->height, asset.height);
    EXPECT_EQ(installed->pixel_format, asset.pixel_format);
    EXPECT_EQ(installed->replaced, existed);
    // Reads the pixels out of the installed PAK itself, so the check does not rely on what the
    // install reported.
    EXPECT_EQ(patch_pixels(target, asset, asset.has_bulk), seeded_rgba(asset.width, asset.height, seed));

    const auto shown = status(id);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(*shown);
    EXPECT_EQ((*shown)->path, installed->path);
    EXPECT_EQ((*shown)->file_name, installed->file_name);
    EXPECT_EQ((*shown)->asset_path, installed->asset_path);
    EXPECT_EQ((*shown)->width, installed->width);
    EXPECT_EQ((*shown)->height, installed->height);
    EXPECT_EQ((*shown)->pixel_format, installed->pixel_format);
    // Tells what an install did, not what a patch is, so the status answers false even where the
    // install above replaced a patch.
    EXPECT_FALSE((*shown)->replaced);

    auto& idx = index();
    const auto& entries = idx.paks[pak_index_of(asset.pak_file)].archive.entries;
    // The 7 is the length of ".uasset": "a/b.uasset" becomes "a/b" and then "a/b.uexp".
    const auto& uexp = entries.at(asset.virtual_path.substr(0, asset.virtual_path.size() - 7) + ".uexp");
    const auto& slots = idx.paks[pak_index_of(asset.pak_file)].archive.compression_slots;
    std::string method = "stored";
    // No slot, a slot number past the table and an empty slot all leave the label at "stored".
    if (uexp.compression_slot && *uexp.compression_slot < slots.size() && slots[*uexp.compression_slot])
      method = std::string(pak::compression_method_name(*slots[*uexp.compression_slot]));
    covered.insert(asset.placement + " " + method);
    // The placement is also kept without a method, because "fallback" below is wanted whatever its
    // compression.
    covered.insert(asset.placement);
  }
  // Without this the loop could pass on a generated game that lacks one of these cases.
  for (const char* wanted : {"inline Zlib", "bulk Zlib", "inline stored", "bulk LZ4", "fallback"})
    EXPECT_TRUE(covered.count(wanted)) << wanted;
  // The game's own PAK files are as they were; nothing but patches and the PNGs was added.
  for (const auto& [name, bytes] : game_paks) EXPECT_EQ(read_bytes(game_.paks / name), bytes) << name;
  for (const auto& name : names_in(game_.paks))
    EXPECT_TRUE(std::count(game_names.begin(), game_names.end(), name) ||
                (name.starts_with("pakchunk99-Spokewright-") && name.ends_with("_P.pak")))
        << name;

  // Removing every patch leaves the folder as the game had it.
  for (const auto& asset : game_.assets) {
    if (asset.pixel_format != "PF_B8G8R8A8" && asset.pixel_format != "PF_R8G8B8A8") continue;
    if (asset.virtual_path == game_.mixed_case_asset) continue;
    // Where two PAKs carry the same asset they share one patch, so the second removal finds
    // nothing. It still succeeds and names the same path.
    const auto removed = remove(id_of(asset));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, patch_path_of(asset).string());
  }
  EXPECT_EQ(tree_bytes(game_.paks), game_paks);
}

TEST_F(AssetModTest, InstallingAgainReplacesTheOnePatchAlsoFromItself) {
  const auto& asset = first("PF_B8G8R8A8", "bulk");
  const std::string id = id_of(asset);
  const auto target = patch_path_of(asset);
  // The seeds tell the installs apart: the patch must hold the pixels of seed 2 after the second
  // install and of seed 3 after the third.
  ASSERT_TRUE(install(id, png_for(asset, 1)));
  const auto again = install(id, png_for(asset, 2));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->replaced);
  EXPECT_EQ(patch_pixels(target, asset, true), seeded_rgba(asset.width, asset.height, 2));
  // Backup and temporary names must both be gone once an install has succeeded.
  for (const auto& name : names_in(game_.paks)) EXPECT_FALSE(name.find(".previous-") != std::string::npos) << name;
  for (const auto& name : names_in(game_.paks)) EXPECT_FALSE(name.find(".tmp-") != std::string::npos) << name;

  // After a probe the asset is listed from our patch, which is then both source and target.
  probe();
  const auto page = list_assets(index(), "", "", 0, 500);
  std::string patched_id;
  // If the asset is not listed the id stays empty and the assertion below fails, instead of a
  // wrong id being used.
  for (const auto& item : page.items)
    if (item.virtual_path == asset.virtual_path) patched_id = item.id;
  ASSERT_EQ(patched_id, std::to_string(pak_index_of(target.filename().string())) + "|" + asset.virtual_path);
  // The number in this id is that of the patch PAK, so the install takes the cooked files from the
  // very file it is about to replace.
  const auto third = install(patched_id, png_for(asset, 3));
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->replaced);
  EXPECT_EQ(third->path, target.string());
  EXPECT_EQ(patch_pixels(target, asset, true), seeded_rgba(asset.width, asset.height, 3));
  // No probe was made since the third install, so the preview has to read the replaced file
  // through the index made before it.
  const auto preview = render_asset_preview(index(), patched_id);
  ASSERT_TRUE(preview) << preview.error();
  const auto names = names_in(game_.paks);
  // A patch built from a patch must keep its name; a name derived anew from the patch would leave
  // a second file here.
  EXPECT_EQ(
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("pakchunk99-"); }), 1);
}

TEST_F(AssetModTest, RefusalsAndTheirOrder) {
  const auto& asset = first("PF_B8G8R8A8", "inline");
  const std::string id = id_of(asset);
  const auto png = png_for(asset);
  const auto before = names_in(game_.paks);

  processes_ = {"yrx-win64-shipping.exe"};
  // Both arguments are bad as well, so this answer shows that the running game is checked before
  // either of them is looked at.
  EXPECT_EQ(install("no bar", "not a png").error(), "Close Velmora before installing a game-ready asset mod");
  EXPECT_EQ(remove("no bar").error(), "Close Velmora before removing a game-ready asset mod");
  const auto while_running = status(id);  // the status still answers
  ASSERT_TRUE(while_running) << while_running.error();
  EXPECT_FALSE(*while_running);
  processes_ = {"steam"};  // the store client alone is no reason to refuse

  // This file does not exist either, so the extension is judged first.
  EXPECT_EQ(install(id, "picture.jpg").error(), "Choose a PNG file");
  EXPECT_EQ(install(id, (dir_.path() / "missing.png").string()).error(),
            "Replacement PNG does not exist: " + (dir_.path() / "missing.png").string());
  // The name ends in .png, but only a regular file is accepted, so a folder gets the same answer
  // as a missing file.
  std::filesystem::create_directory(dir_.path() / "folder.png");
  EXPECT_EQ(install(id, (dir_.path() / "folder.png").string()).error(),
            "Replacement PNG does not exist: " + (dir_.path() / "folder.png").string());
  // From here the PNG is good, which leaves the identifier as the only reason to refuse.
  EXPECT_EQ(install("no bar", png).error(), "The asset identifier is invalid");
  EXPECT_EQ(install("0|YRX/nothing.uasset", png).error(), "The asset is no longer present in the current game index");
  EXPECT_EQ(status("no bar").error(), "The asset identifier is invalid");
  EXPECT_EQ(remove("no bar").error(), "The asset identifier is invalid");

  // Another size: the message names both, and nothing is written.
  const auto wrong = dir_.path() / "wrong.png";
  write_bytes(wrong, fixtures::write_rgba_png(5, 3, seeded_rgba(5, 3, 1)));
  EXPECT_EQ(install(id, wrong).error(), "Replacement is 5\u00D73, but the Unreal texture is " +
                                            std::to_string(asset.width) + "\u00D7" + std::to_string(asset.height) +
                                            ". Use identical dimensions.");
  // The PNG has the texture's own dimensions, so the refusal can only come from the pixel format.
  const auto& dxt5 = first("PF_DXT5");
  EXPECT_EQ(install(id_of(dxt5), png_for(dxt5)).error(),
            "Game-ready replacement is not yet supported for PF_DXT5. Supported YRX jerseys, logos and cyclist "
            "photos normally use PF_B8G8R8A8.");
  // The extension is right and the file exists, so this one gets as far as the decoder.
  write_text(dir_.path() / "broken.png", "not a png");
  EXPECT_EQ(install(id, dir_.path() / "broken.png").error(), "Could not decode replacement PNG: Not a PNG file");
  // None of the refusals above may leave a patch, a temporary file or a backup in the game's
  // folder.
  EXPECT_EQ(names_in(game_.paks), before);

  // A PAK gone since the probe.
  std::filesystem::rename(game_.paks / asset.pak_file, dir_.path() / "moved.pak");
  // The index still lists the PAK, but an install opens it again by its path, so the missing file
  // shows up here.
  EXPECT_EQ(install(id, png).error(),
            "Could not reopen " + (game_.paks / asset.pak_file).string() + ": No such file or directory (os error 2)");
  std::filesystem::rename(dir_.path() / "moved.pak", game_.paks / asset.pak_file);
  EXPECT_EQ(names_in(game_.paks), before);
}

TEST_F(AssetModTest, AnAssetStoredEncryptedIsRefusedBeforeItsSizeIsChecked) {
  // Laid out by hand: the writer never encrypts. One of the asset's files is stored encrypted.
  fixtures::CookedTextureSpec spec;
  spec.width = spec.height = 4;
  const auto files = fixtures::build_cooked_texture(spec);
  const auto png = dir_.path() / "locked.png";
  write_bytes(png, fixtures::write_rgba_png(4, 4, seeded_rgba(4, 4, 1)));
  const auto wrong_size = dir_.path() / "locked-5x3.png";
  write_bytes(wrong_size, fixtures::write_rgba_png(5, 3, seeded_rgba(5, 3, 1)));
  // Each round encrypts one of the two files and leaves the other plain, so one encrypted file
  // must be enough for the refusal.
  for (const std::string encrypted : {".uasset", ".uexp"}) {
    SCOPED_TRACE(encrypted);
    // substr(1) drops the dot, giving names such as "logo_locked_uexp". Each round has its own
    // asset and PAK, so the second cannot be answered by the first one's files.
    const std::string stem = "YRX/Content/GUI/Logos/Team/logo_locked_" + encrypted.substr(1);
    const std::string pak_name = "pakchunk5-Locked" + encrypted.substr(1) + ".pak";
    write_bytes(game_.paks / pak_name,
                pak_test::build_pre_v10(pak::PakVersion::V7,
                                        {pak_test::stored_file(stem + ".uasset", files.uasset, encrypted == ".uasset"),
                                         pak_test::stored_file(stem + ".uexp", files.uexp, encrypted == ".uexp")})
                    .bytes);
    // Puts the new PAK into the index; the id is built only afterwards because it needs the PAK's
    // number.
    probe();
    const std::string id = std::to_string(pak_index_of(pak_name)) + "|" + stem + ".uasset";
    const auto before = names_in(game_.paks);
    // The 5 by 3 PNG would also fail the size check, so getting the same answer for both shows
    // that encryption is checked first.
    for (const auto& replacement : {png, wrong_size})
      EXPECT_EQ(install(id, replacement).error(), "Spokewright cannot create a patch from an encrypted PAK");
    EXPECT_EQ(names_in(game_.paks), before);
  }
}

TEST_F(AssetModTest, WhatAFailureLeavesBehind) {
  const auto& asset = first("PF_B8G8R8A8", "inline");
  const std::string id = id_of(asset);
  const auto png = png_for(asset);
  const auto target = patch_path_of(asset);
  // Built with the same process number that context() passes on. With another number the folder,
  // the links and the failing moves below would concern names the install does not use.
  const auto temporary = *temporary_path_for(target, kPid);
  const auto backup = *backup_path_for(target, kPid);
  const auto game_paks = tree_bytes(game_.paks);

  // A folder at the temporary name cannot be cleared.
  std::filesystem::create_directory(temporary);
  EXPECT_EQ(install(id, png).error(), "Could not clear " + temporary.string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(target));
  // The folder has to go, or the following installs would stop at it as well.
  std::filesystem::remove(temporary);

  // A write or a verification that fails takes its temporary file with it.
  EXPECT_EQ(install_core(id, png, damaging(DamagingSink::Mode::kFailPastMip, asset.payload.size())).error(),
            "Could not add " + asset.virtual_path.substr(0, asset.virtual_path.size() - 7) +
                ".uexp to patch PAK: " + pak::PakError::os(ENOSPC).text());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  // The damaged write reported success, so this error comes from comparing the pixels read back
  // from the temporary file with those of the PNG, before anything is moved to the patch name.
  EXPECT_EQ(install_core(id, png, damaging(DamagingSink::Mode::kFlipPayloadByte, asset.payload.size())).error(),
            "Generated patch did not preserve the replacement PNG pixels");
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(tree_bytes(game_.paks), game_paks);

  // A failed last move with nothing at the target: the temporary file stays, nothing else appears.
  fs_.fail = [&](FsOp op, const std::filesystem::path& from, const std::filesystem::path&) {
    // Only the move that starts at the temporary file fails, so an earlier patch can still be set
    // aside and put back. EXDEV is the error for a rename between file systems.
    return op == FsOp::kRenameReplace && from == temporary ? EXDEV : 0;
  };
  EXPECT_EQ(install(id, png).error(),
            "Could not install " + target.string() + ": Invalid cross-device link (os error 18)");
  // The finished file is left here on purpose, unlike after a failed write or check; the next
  // install has to cope with it.
  EXPECT_TRUE(std::filesystem::is_regular_file(temporary));
  EXPECT_FALSE(std::filesystem::exists(target));

  // With an earlier patch there: it is back under its name; the new temporary file replaced the old.
  fs_.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };
  ASSERT_TRUE(install(id, png));
  // The whole file is kept, since the failed replacement below must give back exactly these bytes.
  const Bytes installed = read_bytes(target);
  fs_.fail = [&](FsOp op, const std::filesystem::path& from, const std::filesystem::path&) {
    return op == FsOp::kRenameReplace && from == temporary ? EXDEV : 0;
  };
  // The message says "replace" where the one above says "install", because an earlier patch was
  // there this time.
  EXPECT_EQ(install(id, png_for(asset, 9)).error(),
            "Could not replace " + target.string() + ": Invalid cross-device link (os error 18)");
  EXPECT_EQ(read_bytes(target), installed);
  // The new patch was complete when the move failed: the temporary file holds the pixels of seed
  // 9, not those of the earlier attempt.
  EXPECT_EQ(patch_pixels(temporary, asset, false), seeded_rgba(asset.width, asset.height, 9));
  EXPECT_FALSE(std::filesystem::exists(backup));
  fs_.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };

  // A dangling link at the temporary name and a stale backup are ours: unlinked, never followed.
  std::filesystem::remove(temporary);
  // The link's target does not exist, so a write that followed the link would create "nowhere",
  // which is looked for below.
  std::filesystem::create_symlink(dir_.path() / "nowhere", temporary);
  write_text(backup, "stale");
  const auto replaced = install(id, png_for(asset, 4));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_TRUE(replaced->replaced);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nowhere"));
  // symlink_status looks at the link itself. A plain exists follows it and would answer false even
  // if the dangling link were still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
  EXPECT_FALSE(std::filesystem::exists(backup));

  // A folder at the target is kept under the backup name; it was no patch, so nothing was replaced.
  std::filesystem::remove(target);
  std::filesystem::create_directory(target);
  // The file inside shows that the folder was moved aside as a whole and not emptied or made anew.
  write_text(target / "inside", "kept");
  const auto over_folder = install(id, png_for(asset, 5));
  ASSERT_TRUE(over_folder) << over_folder.error();
  EXPECT_FALSE(over_folder->replaced);
  EXPECT_EQ(read_text(backup / "inside"), "kept");
  EXPECT_EQ(patch_pixels(target, asset, false), seeded_rgba(asset.width, asset.height, 5));

  // Nothing of the game was touched or deleted on the way.
  for (const auto& [name, bytes] : game_paks) EXPECT_EQ(read_bytes(game_.paks / name), bytes) << name;
}

// An install over an earlier patch killed before each of its file steps in turn (writing the
// temporary file counts as one), with hard links and on a file system without them: the patch's name
// holds the earlier patch or the new one, whole, or, without links, the earlier one is left under the
// backup name. The next install or removal by another process, even one that fails, first puts the
// earlier patch back or drops the extra names, so that the patch name alone is left.
TEST_F(AssetModTest, AKillAtAnyStepLeavesAWholePatchOrOneTheNextRunPutsBack) {
  // The bulk placement keeps the top mip in the .ubulk, which is why patch_pixels gets true in
  // this test.
  const auto& asset = first("PF_B8G8R8A8", "bulk");
  const std::string id = id_of(asset);
  const auto target = patch_path_of(asset);
  const auto old_pixels = seeded_rgba(asset.width, asset.height, 1);
  const auto new_pixels = seeded_rgba(asset.width, asset.height, 2);
  // A 1 by 1 PNG makes the next install fail at its size check, so the clean-up can be seen apart
  // from a successful install.
  const auto wrong_size = dir_.path() / "wrong.png";
  write_bytes(wrong_size, fixtures::write_rgba_png(1, 1, seeded_rgba(1, 1, 1)));
  const auto is_extra = [](const std::string& name) {
    return name.find(".tmp-") != std::string::npos || name.find(".previous-") != std::string::npos;
  };
  // Stands for the next process: it has another number, and it is told that kPid no longer runs
  // while every other process does. The leftovers therefore belong to a process that is gone.
  SafeWriteContext later = testing::fixed_context(fs_, 0, kPid + 1);
  later.process_running = [](std::uint64_t pid) { return pid != kPid; };
  for (bool links : {true, false}) {
    for (bool removal_next : {false, true}) {
      // There is no upper bound, since the number of steps is not fixed: each round kills one step
      // later, until a round gets through without a kill and breaks out.
      for (int crash_at = 0;; ++crash_at) {
        SCOPED_TRACE(fmt::format("links {}, removal next {}, killed before step {}", links, removal_next, crash_at));
        // Each round starts from an earlier patch with the pixels of seed 1, whatever the round
        // before left behind.
        std::filesystem::remove(target);
        ASSERT_TRUE(install(id, png_for(asset, 1)));
        // Shared by the file system hook and the sink, so writing the patch and the file
        // operations are counted in one sequence.
        int steps = 0;
        bool crashed = false;
        fs_.fail = testing::crash_before_step(crash_at, links, steps, crashed);
        const PatchSinkFactory sink = [&](const std::filesystem::path& path) {
          // The count goes up whether or not the kill happens here. With crash_at 2 and two file
          // steps before it, steps is 2 on arrival and the write is the one that is killed.
          if (steps++ == crash_at) {
            crashed = true;
            // Leaves an incomplete file under the temporary name, which must never appear under
            // the patch name.
            write_text(path, "torn");  // killed half-way through the write
            throw Crash{};
          }
          return create_patch_file_sink(path);
        };
        // Holds an empty record until the install returns. After a kill it keeps that value and is
        // not looked at.
        std::expected<InstalledAssetMod, std::string> result;
        try {
          result = install_core(id, png_for(asset, 2), sink);
        } catch (const Crash&) {
        }
        // Taken off before the checks, because the next process has to do its own file steps
        // without being killed.
        fs_.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };
        // crash_at lies beyond the last step, so the install ran to its end and must have left the
        // new patch alone in its place.
        if (!crashed) {
          ASSERT_TRUE(result) << result.error();
          EXPECT_EQ(patch_pixels(target, asset, true), new_pixels);
          for (const auto& name : names_in(game_.paks)) EXPECT_FALSE(is_extra(name)) << name;
          break;
        }
        // A patch counts as whole only if all its pixels are those of the old or of the new PNG; a
        // mixture of both fails.
        const auto whole = [&] {
          const Bytes pixels = patch_pixels(target, asset, true);
          return pixels == old_pixels || pixels == new_pixels;
        };
        if (std::filesystem::exists(target)) {
          EXPECT_TRUE(whole());
        } else {
          // With hard links the patch name must be taken at every moment, so a missing patch is
          // accepted only in the rounds without them.
          EXPECT_FALSE(links);
        }
        if (removal_next) {
          auto guard = state_.asset_index.lock();
          // Called directly, not through remove(), because that would pass the context of the
          // killed process instead of the later one.
          ASSERT_TRUE(remove_patch_mod(guard->get(), id, later));
          EXPECT_FALSE(std::filesystem::exists(target));
        } else {
          auto guard = state_.asset_index.lock();
          // The install is refused because of the size, yet it must already have put the earlier
          // patch back and cleared the extra names by then.
          EXPECT_TRUE(install_patch_mod(guard->get(), id, wrong_size, later).error().starts_with("Replacement is 1"));
          ASSERT_TRUE(std::filesystem::exists(target));
          // The refused install may not leave a torn patch either; the old or the new pixels must
          // still be complete.
          EXPECT_TRUE(whole());
        }
        for (const auto& name : names_in(game_.paks)) EXPECT_FALSE(is_extra(name)) << name;
      }
    }
  }
}

TEST_F(AssetModTest, StatusOfWhatIsAtThePatchName) {
  const auto& asset = first("PF_B8G8R8A8", "bulk");
  const std::string id = id_of(asset);
  const auto target = patch_path_of(asset);
  const std::string stem = asset.virtual_path.substr(0, asset.virtual_path.size() - 7);
  // No patch is an empty answer, not an error: value() succeeds here and the optional inside it is
  // empty.
  EXPECT_FALSE(status(id).value());
  std::filesystem::create_directory(target);  // no file: no mod
  EXPECT_FALSE(status(id).value());
  std::filesystem::remove(target);

  write_text(target, "not a PAK, only text in its place, long enough for the footers to be tried");
  // Only the start is compared, since the rest comes from the PAK reader. A file that cannot be
  // read is an error, unlike the folder above, which counts as no mod.
  EXPECT_TRUE(status(id).error().starts_with("Could not read installed Spokewright mod: ")) << status(id).error();

  // The old file is removed first, so each PAK holds only the names of its own call.
  const auto patch_with = [&](const std::vector<std::string>& names) {
    std::filesystem::remove(target);
    testing::write_pak(target, names);
  };
  // Lacks the .uexp, and the next one lacks the .uasset: each of the two is required, and a .ubulk
  // cannot stand in for either.
  patch_with({stem + ".uasset", stem + ".ubulk"});
  EXPECT_EQ(status(id).error(), target.string() + " is not a valid mod for this asset");
  patch_with({stem + ".uexp", stem + ".ubulk"});
  EXPECT_EQ(status(id).error(), target.string() + " is not a valid mod for this asset");
  // Without its .ubulk the .uexp alone is scanned: the scan's own answer.
  patch_with({stem + ".uasset", stem + ".uexp"});
  EXPECT_EQ(status(id).error(), "The cooked Texture2D platform data layout was not recognized");

  // A real install answers the texture it carries.
  std::filesystem::remove(target);
  ASSERT_TRUE(install(id, png_for(asset)));
  const auto shown = status(id).value();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, asset.width);
  EXPECT_FALSE(shown->replaced);
}

TEST_F(AssetModTest, RemovalDeletesOnlyThePatchFile) {
  const auto& asset = first("PF_R8G8B8A8");
  const std::string id = id_of(asset);
  const auto target = patch_path_of(asset);
  const auto before = tree_bytes(game_.paks);
  EXPECT_EQ(remove(id).value(), target.string());  // nothing there: the would-be path
  EXPECT_EQ(tree_bytes(game_.paks), before);

  std::filesystem::create_directory(target);
  // A folder is not deleted, and the answer is the same path as when nothing is there, so success
  // does not mean that something was removed.
  EXPECT_EQ(remove(id).value(), target.string());
  EXPECT_TRUE(std::filesystem::is_directory(target));
  std::filesystem::remove(target);

  // A link at the patch name goes; the file it points to stays.
  write_text(dir_.path() / "elsewhere", "not ours");
  std::filesystem::create_symlink(dir_.path() / "elsewhere", target);
  EXPECT_EQ(remove(id).value(), target.string());
  // Asks about the link itself, so it also notices a link that was left in place.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
  EXPECT_EQ(read_text(dir_.path() / "elsewhere"), "not ours");

  ASSERT_TRUE(install(id, png_for(asset)));
  // Only deletions fail, so the error comes from removing the patch itself. The file stays where
  // it was, and the same call succeeds once the hook is taken off.
  fs_.fail = [](FsOp op, const std::filesystem::path&, const std::filesystem::path&) {
    return op == FsOp::kRemove ? EBUSY : 0;
  };
  EXPECT_EQ(remove(id).error(), "Could not remove " + target.string() + ": Device or resource busy (os error 16)");
  fs_.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };
  EXPECT_EQ(remove(id).value(), target.string());
  // The same snapshot holds again after an install, a failed removal and a successful one, so no
  // temporary or backup file is left either.
  EXPECT_EQ(tree_bytes(game_.paks), before);
}

TEST(AssetModCommands, ThroughTheCommandTable) {
  TempDir dir;
  auto game = asset_gen::write_fake_installation(dir.path(), {.seed = 2, .assets = 8});
  ASSERT_TRUE(game) << game.error();
  AppState state;
  Dispatcher dispatcher(make_command_table(), state, 4);
  ASSERT_TRUE(
      dispatcher.call("probe_unreal_assets", nlohmann::json{{"gameInstallPath", game->install.string()}}.dump()));
  const auto [asset, id] = testing::base_pak_bgra_asset(state, *game);
  // The helper hands back a null pointer if it has no asset to offer, so this has to stop the test
  // before the size is read through it.
  ASSERT_NE(asset, nullptr);
  const auto png = dir.path() / "new.png";
  write_bytes(png, fixtures::write_rgba_png(asset->width, asset->height, seeded_rgba(asset->width, asset->height, 3)));

  // No installed mod is sent as JSON null in a successful answer, not as an error.
  EXPECT_EQ(*dispatcher.call("get_asset_mod_status", nlohmann::json{{"assetId", id}}.dump()), "null");
  const auto installed =
      dispatcher.call("install_asset_mod", nlohmann::json{{"assetId", id}, {"sourcePath", png.string()}}.dump());
  ASSERT_TRUE(installed) << installed.error();
  // ordered_json keeps the keys in the order they were sent; the plain json type would sort them
  // and hide a change of order.
  const auto record = nlohmann::ordered_json::parse(*installed);
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"path", "fileName", "assetPath", "width", "height", "pixelFormat", "replaced"}));
  EXPECT_EQ(record["replaced"], false);
  EXPECT_EQ(record["pixelFormat"], "PF_B8G8R8A8");
  const auto shown =
      nlohmann::ordered_json::parse(*dispatcher.call("get_asset_mod_status", nlohmann::json{{"assetId", id}}.dump()));
  // Equal in every field, "replaced" included, only because this was a first install, for which
  // the install also answers false.
  EXPECT_EQ(shown, record);
  const auto removed = dispatcher.call("remove_asset_mod", nlohmann::json{{"assetId", id}}.dump());
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(nlohmann::json::parse(*removed), record["path"]);
  EXPECT_FALSE(std::filesystem::exists(std::string(record["path"])));
  // Removing twice is no error: the second call finds no patch and gives the same path.
  EXPECT_EQ(*dispatcher.call("remove_asset_mod", nlohmann::json{{"assetId", id}}.dump()), *removed);
}

}  // namespace
}  // namespace spokewright

// The visual-mod package build on a generated game installation with PAKs of our own beside it: the
// package as our reader and the zip tools see it, the destination rules, the order of the checks, what
// each failure leaves behind, and the command table's answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "asset_gen/generator.hpp"
#include "asset_test_support.hpp"
#include "assets/asset_index.hpp"
#include "assets/texture_decode.hpp"
#include "assets/visual_mod.hpp"
#include "assets/zip_archive.hpp"
#include "fixtures/cooked_texture_fixtures.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/file_fixtures.hpp"
#include "fixtures/png_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "pak/pak.hpp"
#include "program/command_bodies.hpp"

namespace spokewright {
namespace {

using spokewright_test::TempDir;
using testing::command_output;
using testing::Crash;
using testing::FaultyFileSystem;
using testing::FsOp;
using testing::names_in;
using testing::read_text;
using testing::write_text;
using Bytes = std::vector<std::uint8_t>;
using testing::read_bytes;
using testing::seeded_rgba;
using testing::write_bytes;

// The process id ends up in the names of the temporary and backup files. Tests spell these out as
// Kits.tmp-4242 and Kits.previous-4242, so a change here must be made there too.
constexpr std::uint64_t kPid = 4242;
// Expected unchanged as createdUnixMs in the manifest, which makes the manifest's whole text
// predictable.
constexpr std::int64_t kBuildMs = 1'700'000'000'123;

// Our textures, beside the generated ones. SHARED is in two PAKs; OTHER's PAK has another mount point.
const std::string kLogo = "YRX/Content/GUI/Logos/Vis/T_Logo_Vis";
// SetUp stores this texture's top mip in a .ubulk, so it adds three files to a PAK where the
// inline ones add two.
const std::string kPhoto = "YRX/Content/GUI/Single/CyclistPhoto/T_Photo_Vis";
const std::string kShared = "YRX/Content/GUI/Logos/Vis/T_Logo_Shared";
const std::string kOther = "YRX/Content/GUI/Logos/Vis/T_Logo_Other";

// Leaves the pixel format at the spec's default. Bulk moves the top mip from the .uexp to a
// .ubulk.
fixtures::CookedTextureSpec bgra(std::uint32_t width, std::uint32_t height, bool bulk = false) {
  fixtures::CookedTextureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.placement = bulk ? fixtures::TexturePlacement::kBulk : fixtures::TexturePlacement::kInline;
  return spec;
}

// A stored V11 PAK with seed 11 under MOUNT.
void write_pak(const std::filesystem::path& path, const std::string& mount,
               const std::vector<testing::PakTexture>& textures) {
  auto sink = pak::FileSink::create(path);
  // ASSERT leaves only this helper, so a failure is recorded while SetUp carries on.
  ASSERT_TRUE(sink) << sink.error().text();
  // The version, the mount point and the seed are all expected again in the combined PAK of a
  // finished package.
  pak::PakArchiveWriter writer(pak::new_pak_archive(pak::PakVersion::V11, mount, 11), *sink);
  for (const auto& texture : textures) {
    auto files = fixtures::build_cooked_texture(texture.spec);
    ASSERT_TRUE(pak::add_pak_file(writer, texture.stem + ".uasset", files.uasset));
    ASSERT_TRUE(pak::add_pak_file(writer, texture.stem + ".uexp", files.uexp));
    // Present only for bulk placement, so a texture adds either two or three entries.
    if (files.ubulk) {
      ASSERT_TRUE(pak::add_pak_file(writer, texture.stem + ".ubulk", *files.ubulk));
    }
  }
  ASSERT_TRUE(pak::finish_pak_archive(std::move(writer)));
}

// Entry names and bytes of a zip file, through our reader.
std::vector<std::pair<std::string, Bytes>> zip_entries(const std::filesystem::path& path) {
  const Bytes bytes = read_bytes(path);
  MemoryZipSource source(bytes);
  auto zip = ZipReader::open(source);
  EXPECT_TRUE(zip) << zip.error();
  std::vector<std::pair<std::string, Bytes>> entries;
  // EXPECT does not stop the function, so the reader must not be used after a failed open.
  if (!zip) return entries;
  for (const auto& entry : zip->entries()) {
    auto data = zip->open_entry(entry);
    EXPECT_TRUE(data) << data.error();
    auto content = zip->read_entry(*data, 1u << 30);
    EXPECT_TRUE(content) << content.error();
    // An entry that cannot be read keeps its place with empty content, so that the positions of
    // the others still hold.
    entries.emplace_back(entry.name, content ? *content : Bytes{});
  }
  return entries;
}

// Sets up all that a build needs: a probed game, an open session with its saved database,
// replacement PNGs and a file system that can be told to fail. Packages go to out_, which starts
// empty, so a test can list it to see every file a build left behind.
class VisualModTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto game = asset_gen::write_fake_installation(dir_ / "game", {.seed = 5, .assets = 12});
    ASSERT_TRUE(game) << game.error();
    game_ = std::move(*game);
    // The shared texture is 4×4 here and 8×8 in the next PAK, so the size a build demands tells
    // which copy it chose.
    write_pak(game_.paks / "pakchunk2-Windows.pak", "../../../",
              {{kLogo, bgra(8, 4)}, {kPhoto, bgra(4, 4, true)}, {kShared, bgra(4, 4)}});
    write_pak(game_.paks / "pakchunk3-Windows.pak", "../../../", {{kShared, bgra(8, 8)}});
    // The different mount point is what makes this texture impossible to combine with the others.
    write_pak(game_.paks / "pakchunk4-Windows.pak", "../../Other/", {{kOther, bgra(4, 4)}});
    // Only now, since the index must cover the three PAKs written above.
    probe();

    std::filesystem::create_directories(save_);
    std::filesystem::create_directories(out_);
    // The profile with this id must exist, as the search result is followed without a check. It is
    // bound by reference because the session is given its address.
    const auto& profile = *std::find_if(game_profiles().begin(), game_profiles().end(),
                                        [](const GameProfile& p) { return p.id == "yrx-2026"; });
    // The same database is built twice, once as the file on disk and once for the open session.
    // The bytes are kept so that the package's copy can be compared with the file.
    database_bytes_ = testing::database_bytes(fixtures::build_profile_database(profile, {.cyclists = 4}));
    write_bytes(database_, database_bytes_);
    // The companion shares the database's folder and stem and differs only in its extension.
    write_text(save_ / "Career.mrq", "companion bytes");
    testing::open_session(state_, fixtures::build_profile_database(profile, {.cyclists = 4}), &profile, database_);
  }

  // The guard is released on return, so a build can take the lock afterwards.
  void probe() {
    auto guard = state_.asset_index.lock();
    build_asset_index(guard->get(), game_.install.string());
  }

  // The pixels follow from size and seed, so a test gets the expected image by calling seeded_rgba
  // with the same numbers. The file goes beside out_, not into it, to keep the listings of that
  // folder clear.
  std::filesystem::path png(const std::string& name, std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    const auto path = dir_ / name;
    write_bytes(path, fixtures::write_rgba_png(width, height, seeded_rgba(width, height, seed)));
    return path;
  }

  // Fixes the clock and the process id and routes file steps through fs_, where a test can make
  // them fail.
  SafeWriteContext context(std::int64_t ms = kBuildMs) { return testing::fixed_context(fs_, ms, kPid); }

  std::expected<VisualModPackageResult, std::string> build(const std::string& name, const std::string& destination,
                                                           std::vector<VisualModAssetInput> assets) {
    return build_visual_mod_package(name, database_.string(), destination, std::move(assets), state_, context());
  }

  // Two good inputs: the inline logo and the photo whose top mip lives in its .ubulk.
  std::vector<VisualModAssetInput> good_inputs() {
    return {{kLogo + ".uasset", png("logo.png", 8, 4, 1).string()},
            {kPhoto + ".uasset", png("photo.png", 4, 4, 2).string()}};
  }

  TempDir dir_;
  asset_gen::GeneratedGame game_;
  AppState state_;
  FaultyFileSystem fs_;
  // Members are initialised in the order they are declared, so dir_ has to stand before this line,
  // and save_ before database_.
  std::filesystem::path save_ = dir_ / "save";
  std::filesystem::path database_ = save_ / "Career.mrd";
  std::filesystem::path out_ = dir_ / "out";
  Bytes database_bytes_;
};

TEST_F(VisualModTest, BuildsAPackageThatOurReaderAndTheZipToolsAccept) {
  // The spaces around the name and the .zip extension are deliberate: the name must come back
  // trimmed and the extension replaced.
  const auto built = build("  Team Kits  ", (out_ / "Kits.zip").string(), good_inputs());
  ASSERT_TRUE(built) << built.error();
  const auto package = out_ / "Kits.spokewright-mod";
  EXPECT_EQ(built->path, package.string());
  EXPECT_EQ(built->file_name, "Kits.spokewright-mod");
  EXPECT_EQ(built->mod_name, "Team Kits");
  EXPECT_EQ(built->database_file, "Career.mrd");
  // The space becomes an underscore in the PAK's file name, while the mod's own name keeps it.
  EXPECT_EQ(built->pak_file, "pakchunk99-Spokewright-Team_Kits_P.pak");
  EXPECT_EQ(built->asset_count, 2u);
  EXPECT_EQ(built->size, std::filesystem::file_size(package));
  EXPECT_FALSE(built->replaced);
  // The listing also proves that no temporary file is left after success.
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"Kits.spokewright-mod"});
  // Hands the finished package to the zip_read seeds as an example of a real archive.
  spokewright_test::write_seed("zip_read", "visual-mod.zip", read_bytes(package));

  const auto entries = zip_entries(package);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].first, "manifest.json");
  EXPECT_EQ(entries[1].first, "Database/Career.mrd");
  EXPECT_EQ(entries[2].first, "Database/Career.mrq");
  EXPECT_EQ(entries[3].first, "Paks/pakchunk99-Spokewright-Team_Kits_P.pak");
  EXPECT_EQ(entries[4].first, "README.txt");
  const std::string manifest(entries[0].second.begin(), entries[0].second.end());
  // Compares the whole text, so the order of the keys and the indentation by two count as well.
  // The assets stand in the order they were given.
  EXPECT_EQ(manifest, nlohmann::ordered_json({{"formatVersion", 1},
                                              {"createdUnixMs", kBuildMs},
                                              {"name", "Team Kits"},
                                              {"yrxProfile", "yrx-2026"},
                                              {"databaseFile", "Career.mrd"},
                                              {"companionFile", "Career.mrq"},
                                              {"pakFile", "pakchunk99-Spokewright-Team_Kits_P.pak"},
                                              {"assets", {kLogo + ".uasset", kPhoto + ".uasset"}}})
                          .dump(2));
  // The package carries the saved file byte for byte.
  EXPECT_EQ(entries[1].second, database_bytes_);
  EXPECT_EQ(entries[2].second, testing::bytes_of("companion bytes"));
  const std::string readme(entries[4].second.begin(), entries[4].second.end());
  // The lines of the README end in CR LF.
  EXPECT_TRUE(readme.starts_with("Team Kits\r\n\r\nCreated by Spokewright 0.3.0 for YRX 2026.\r\n")) << readme;

  // The combined PAK: the source PAKs' format, every file stored, the new pixels in place.
  const Bytes& pak_bytes = entries[3].second;
  pak::MemoryStream stream(pak_bytes);
  auto archive = pak::open_pak_archive(stream);
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(archive->version, pak::PakVersion::V11);
  EXPECT_EQ(archive->mount_point, "../../../");
  EXPECT_EQ(archive->path_hash_seed, std::optional<std::uint64_t>(11));
  // Two files for the inline logo and three for the photo with its .ubulk.
  EXPECT_EQ(archive->entries.size(), 5u);
  // Reads a texture back out of the combined PAK and decodes it. Any failed step throws from
  // value() and so fails the test.
  const auto decoded = [&](const std::string& stem, bool bulk) {
    const Bytes uexp = pak::read_pak_file(*archive, stream, stem + ".uexp").value();
    std::optional<Bytes> ubulk;
    if (bulk) ubulk = pak::read_pak_file(*archive, stream, stem + ".ubulk").value();
    std::optional<std::span<const std::uint8_t>> view;
    // The view points into ubulk, which therefore has to stay alive until the decoding is done.
    if (ubulk) view = *ubulk;
    return decode_to_rgba(find_cooked_texture(uexp, view).value()).value();
  };
  // The pixels are stored uncompressed, so they must come back exactly. With a block-compressed
  // format an equal comparison would not do.
  EXPECT_EQ(decoded(kLogo, false), seeded_rgba(8, 4, 1));
  EXPECT_EQ(decoded(kPhoto, true), seeded_rgba(4, 4, 2));

  // Error output is merged in, so the failure text below shows it if the tool is missing or
  // complains.
  const std::string listing = command_output("zipinfo " + package.string() + " 2>&1");
  std::istringstream lines(listing);
  std::vector<std::string> listed;
  for (std::string line; std::getline(lines, line);) {
    // zipinfo starts the line of a regular file with "-", as ls does. The heading and the totals
    // start differently and are skipped.
    if (!line.starts_with("-")) continue;
    listed.push_back(line);
    EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
    // defN is zipinfo's mark for normal deflate.
    EXPECT_NE(line.find(" defN "), std::string::npos) << line;
    // The earliest date that a zip's DOS time field can hold. Entries carry it instead of the
    // build time.
    EXPECT_NE(line.find(" 80-Jan-01 00:00 "), std::string::npos) << line;
  }
  // Has to stop the test when lines are missing, because the next checks index into the list.
  ASSERT_EQ(listed.size(), 5u) << listing;
  EXPECT_TRUE(listed[0].ends_with(" manifest.json")) << listed[0];
  EXPECT_TRUE(listed[3].ends_with(" Paks/pakchunk99-Spokewright-Team_Kits_P.pak")) << listed[3];
  // Unpacks each entry and compares its checksum, so another program confirms what our reader
  // accepted.
  const std::string tested = command_output("unzip -t " + package.string() + " 2>&1");
  EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
}

TEST_F(VisualModTest, DestinationExtensionIsForcedUnlessItIsAlreadyThere) {
  // Only the last extension is replaced, so pack.tar.gz becomes pack.tar.spokewright-mod. A
  // leading dot does not start an extension, and a trailing slash is dropped. An extension that
  // already fits in any letter case is kept as typed, and "/" has no file name to work with.
  const struct {
    std::string given;
    std::string written;  // empty: none
  } cases[] = {
      {"/x/pack.zip", "/x/pack.spokewright-mod"},   {"/x/pack.SPOKEWRIGHT-MOD", "/x/pack.SPOKEWRIGHT-MOD"},
      {"/x/pack", "/x/pack.spokewright-mod"},       {"/x/pack.tar.gz", "/x/pack.tar.spokewright-mod"},
      {"/x/.hidden", "/x/.hidden.spokewright-mod"}, {"pack", "pack.spokewright-mod"},
      {"/x/pack/", "/x/pack.spokewright-mod"},      {"/", ""},
  };
  for (const auto& c : cases) {
    const auto written = visual_mod_destination(c.given);
    if (c.written.empty()) {
      EXPECT_FALSE(written) << c.given;
    } else {
      // Stops before the path of a failed result would be read.
      ASSERT_TRUE(written) << c.given;
      EXPECT_EQ(written->string(), c.written) << c.given;
    }
  }
}

TEST_F(VisualModTest, RelativeDestinationIsWrittenInTheWorkingDirectory) {
  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, not just to this test.
  std::filesystem::current_path(out_);
  const auto built = build("Kits", "pack", good_inputs());
  // Put back before the first assertion, because a failing ASSERT would return and leave later
  // tests in a temporary folder.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(built) << built.error();
  // The answer keeps the relative form and is not made absolute.
  EXPECT_EQ(built->path, "pack.spokewright-mod");
  EXPECT_EQ(built->file_name, "pack.spokewright-mod");
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"pack.spokewright-mod"});
}

TEST_F(VisualModTest, ChecksRunInOrderAndLeaveTheDestinationAsItWas) {
  const auto destination = out_ / "Kits.spokewright-mod";
  // Each case below must leave this text and this one file untouched.
  write_text(destination, "earlier package");
  const auto good_png = png("logo.png", 8, 4, 1).string();
  const auto small_png = png("small.png", 4, 4, 3).string();
  const VisualModAssetInput logo{kLogo + ".uasset", good_png};
  const VisualModAssetInput missing{"YRX/Content/GUI/Logos/T_Nothing.uasset", good_png};
  const VisualModAssetInput other{kOther + ".uasset", small_png};
  // A Linux file name that a Windows unpacker would read as two folders up.
  const auto climbing = save_ / "..\\..\\x.mrd";
  // The file really exists, so a refusal can only be due to its name.
  write_bytes(climbing, database_bytes_);

  // Most rows break several rules at once, and the expected message shows which check runs first.
  // The first row has a relative database path, a blank destination and no assets, yet only the
  // path is reported. The name in the row on names uses U+3000, a wide space, which has to count
  // as blank too.
  const struct Case {
    std::string name;
    std::string mod_name;
    std::string database;
    std::string destination;
    std::vector<VisualModAssetInput> assets;
    std::string error;
  } cases[] = {
      {"database path first", "Kits", "relative.mrd", "   ", {}, "Choose an absolute database path"},
      {"destination empty", "", database_.string(), " \t ", {}, "Choose where to save the visual mod package"},
      {"destination folder",
       "",
       database_.string(),
       (out_ / "missing" / "pack").string(),
       {},
       "Destination folder does not exist: " + (out_ / "missing").string()},
      {"destination folder is a file",
       "",
       database_.string(),
       (destination / "pack").string(),
       {},
       "Destination folder does not exist: " + destination.string()},
      {"name before assets",
       " \u3000 ",
       database_.string(),
       destination.string(),
       {missing},
       "Enter a name for the visual mod"},
      {"no assets",
       "Kits",
       database_.string(),
       destination.string(),
       {},
       "Stage at least one jersey, logo or cyclist photo first"},
      {"unsafe database name before any asset",
       "Kits",
       climbing.string(),
       destination.string(),
       {missing},
       "The saved database filename is invalid"},
      {"same asset twice",
       "Kits",
       database_.string(),
       destination.string(),
       {logo, {"yrx\\content\\gui\\logos\\vis\\t_logo_VIS.UASSET", good_png}, missing},
       "The visual mod contains the same asset twice: yrx\\content\\gui\\logos\\vis\\t_logo_VIS.UASSET"},
      {"the first failing input decides, however the later ones fail",
       "Kits",
       database_.string(),
       destination.string(),
       {{kLogo + ".uasset", (dir_ / "logo.Jpg").string()}, missing, logo, logo},
       "Visual replacement must be a PNG: " + (dir_ / "logo.Jpg").string()},
      {"a failing input before a repeat",
       "Kits",
       database_.string(),
       destination.string(),
       {logo, missing, logo},
       "The game asset is no longer indexed: YRX/Content/GUI/Logos/T_Nothing.uasset"},
      {"not indexed",
       "Kits",
       database_.string(),
       destination.string(),
       {logo, missing},
       "The game asset is no longer indexed: YRX/Content/GUI/Logos/T_Nothing.uasset"},
      {"not a PNG",
       "Kits",
       database_.string(),
       destination.string(),
       {{kLogo + ".uasset", (dir_ / "logo.Jpg").string()}},
       "Visual replacement must be a PNG: " + (dir_ / "logo.Jpg").string()},
      {"size, reported before the incompatible mount point",
       "Kits",
       database_.string(),
       destination.string(),
       {other, {kLogo + ".uasset", small_png}},
       small_png + " is 4\u00D74, but " + kLogo + ".uasset requires 8\u00D74"},
      {"incompatible formats, only after every input",
       "Kits",
       database_.string(),
       destination.string(),
       {logo, other},
       "The staged assets use incompatible Unreal PAK formats"},
  };
  // Together the rows fix this order: database path, destination, mod name, then the inputs one by
  // one as given, and last whether their PAK formats fit together. An unsafe database name is also
  // reported before any input is looked at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = build_visual_mod_package(c.mod_name, c.database, c.destination, c.assets, state_, context());
    // Leaves the whole test, since a successful result has no error to read.
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), c.error);
    EXPECT_EQ(read_text(destination), "earlier package");
    // Also catches a temporary file left in the folder.
    EXPECT_EQ(names_in(out_), std::vector<std::string>{"Kits.spokewright-mod"});
  }
}

TEST_F(VisualModTest, EditorAndIndexRefusalsComeBeforeTheDestination) {
  AppState closed;
  // The destination is empty as well, so the message shows that the session is checked first.
  EXPECT_EQ(build_visual_mod_package("Kits", database_.string(), "", {}, closed, context()).error(),
            "Build Visual Mod requires a recognized Velmora database");
  AppState unprofiled;
  // A session is open but has no profile, and that is refused with the same words as no session at
  // all.
  testing::open_session(unprofiled, {}, nullptr, database_);
  EXPECT_EQ(build_visual_mod_package("Kits", database_.string(), "", {}, unprofiled, context()).error(),
            "Build Visual Mod requires a recognized Velmora database");
  AppState poisoned;
  testing::poison_editor_state(poisoned);
  EXPECT_EQ(build_visual_mod_package("Kits", database_.string(), "", {}, poisoned, context()).error(),
            "Editor state is unavailable");

  // An index without PAKs (no probe yet): the first asset is not indexed.
  AppState unprobed;
  // This session has a profile, so the build gets past the editor checks and as far as the asset
  // index.
  testing::open_session(unprobed, {}, &game_profiles()[0], database_);
  EXPECT_EQ(
      build_visual_mod_package("Kits", database_.string(), (out_ / "p").string(), good_inputs(), unprobed, context())
          .error(),
      "The game asset is no longer indexed: " + kLogo + ".uasset");
  try {
    auto guard = unprobed.asset_index.lock();
    // Throwing while the guard is alive poisons the index's lock for the call that follows.
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
  // The name is empty and there are no assets, yet the lock is reported, so the index is taken
  // before either is checked.
  EXPECT_EQ(build_visual_mod_package("", database_.string(), (out_ / "p").string(), {}, unprobed, context()).error(),
            "Unreal asset index is unavailable");
}

TEST_F(VisualModTest, PakAndFileFailuresLeaveTheDestinationAsItWas) {
  const auto destination = out_ / "Kits.spokewright-mod";
  write_text(destination, "earlier package");
  // Runs a build that has to fail and checks what is left in the folder. Only the start of the
  // error is compared, because the rest is the reason given by the failed step.
  const auto expect_left = [&](const std::string& error_start, const std::vector<std::string>& names) {
    const auto built = build("Kits", destination.string(), good_inputs());
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().starts_with(error_start)) << built.error();
    EXPECT_EQ(read_text(destination), "earlier package");
    EXPECT_EQ(names_in(out_), names);
  };
  const std::vector<std::string> only_package = {"Kits.spokewright-mod"};

  {
    SCOPED_TRACE("the PNG cannot be read");
    // The name ends in .png, so the input passes the extension rule and fails only on opening.
    auto built = build_visual_mod_package("Kits", database_.string(), destination.string(),
                                          {{kLogo + ".uasset", (dir_ / "gone.png").string()}}, state_, context());
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().starts_with("Could not open replacement PNG ")) << built.error();
  }
  {
    SCOPED_TRACE("the database cannot be read while the package is written");
    fs_.fail = [&](FsOp op, const std::filesystem::path& path, const std::filesystem::path&) {
      // The hook returns an errno value, and 0 lets the step go ahead. Only reads of the database
      // fail, so the build gets as far as writing the package.
      return op == FsOp::kRead && path == database_ ? EIO : 0;
    };
    expect_left("Could not read " + database_.string() + ": ", only_package);  // the temporary file is gone
    // The hook stays set until it is replaced, and the blocks below need working files.
    fs_.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };
  }
  {
    SCOPED_TRACE("a folder at the temporary name cannot be cleared");
    // The temporary name is the package's stem, ".tmp-" and the process id.
    std::filesystem::create_directory(out_ / "Kits.tmp-4242");
    // The folder is still listed afterwards: the build gives up and does not delete it.
    expect_left("Could not clear " + (out_ / "Kits.tmp-4242").string() + ": ",
                {"Kits.spokewright-mod", "Kits.tmp-4242"});
    std::filesystem::remove(out_ / "Kits.tmp-4242");
  }
  {
    SCOPED_TRACE("the clock is before the epoch");
    // The clock is set five milliseconds before the epoch.
    auto built =
        build_visual_mod_package("Kits", database_.string(), destination.string(), good_inputs(), state_, context(-5));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "System clock is before the Unix epoch");
    EXPECT_EQ(read_text(destination), "earlier package");
  }
  {
    SCOPED_TRACE("the PAK file was cut short after the probe");
    const auto source = game_.paks / "pakchunk2-Windows.pak";
    const Bytes whole = read_bytes(source);
    // The index in memory still lists the entries and the file can still be opened, so the failure
    // only comes when the first entry is extracted.
    write_bytes(source, Bytes(whole.begin(), whole.begin() + 16));
    expect_left("Could not extract " + kLogo + ".uasset: ", only_package);
    // With the file gone altogether, the build already fails on opening it and gives another
    // message.
    std::filesystem::remove(source);
    expect_left("Could not reopen " + source.string() + ": ", only_package);
    // Restored so that the next block fails only for its own reason.
    write_bytes(source, whole);
  }
  {
    SCOPED_TRACE("the PAK left the index");
    // The guard is gone at the end of this statement, as it must be for the build to take the
    // lock. Using the reference afterwards is sound because no other thread is running.
    auto& paks = state_.asset_index.lock().value().get().paks;
    const auto gone = std::find_if(paks.begin(), paks.end(),
                                   [](const IndexedPak& p) { return p.path.filename() == "pakchunk2-Windows.pak"; });
    ASSERT_NE(gone, paks.end());
    // Removes this PAK and all behind it. Removing it alone could move another PAK into its place,
    // and the asset's number would then point at the wrong file instead of past the end.
    paks.erase(gone, paks.end());
    expect_left("The indexed PAK is no longer available", only_package);
  }
}

TEST_F(VisualModTest, AFailedInstallKeepsTheEarlierPackageAndTheTemporaryFile) {
  const auto destination = out_ / "Kits.spokewright-mod";
  write_text(destination, "earlier package");
  // Fails just the rename that moves the finished temporary file onto the destination; all other
  // steps go through.
  fs_.fail = [&](FsOp op, const std::filesystem::path& from, const std::filesystem::path& to) {
    return op == FsOp::kRenameReplace && to == destination && from.filename() == "Kits.tmp-4242" ? EIO : 0;
  };
  const auto built = build("Kits", destination.string(), good_inputs());
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().starts_with("Could not replace " + destination.string() + ": ")) << built.error();
  EXPECT_EQ(read_text(destination), "earlier package");
  // Unlike after a failed read, the temporary file stays, as the package in it was already
  // complete.
  EXPECT_EQ(names_in(out_), (std::vector<std::string>{"Kits.spokewright-mod", "Kits.tmp-4242"}));
}

TEST_F(VisualModTest, ReplacesAnEarlierPackageAndClearsAStaleTemporaryFile) {
  const auto destination = out_ / "Kits.spokewright-mod";
  write_text(destination, "earlier package");
  // Uses the same process id as the build, so it blocks the very name that the build wants.
  write_text(out_ / "Kits.tmp-4242", "left by an earlier run");
  const auto built = build("Kits", destination.string(), good_inputs());
  ASSERT_TRUE(built) << built.error();
  // Set because a file was already at the destination; a first build reports false.
  EXPECT_TRUE(built->replaced);
  EXPECT_EQ(built->size, std::filesystem::file_size(destination));
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"Kits.spokewright-mod"});
  EXPECT_EQ(zip_entries(destination).size(), 5u);
}

// A build over an earlier package killed before each of its file steps in turn, with hard links and
// without: the package's name holds the earlier package or the new one, whole, or, without links, the
// earlier one is under the backup name; the next build by another process (here one that fails at
// once) first puts it back or drops the extra names.
TEST_F(VisualModTest, AKillAtAnyStepLeavesAWholePackageOrOneTheNextBuildPutsBack) {
  const auto destination = out_ / "Kits.spokewright-mod";
  // Stands for the next process: another id, but the same file system and clock.
  SafeWriteContext later = testing::fixed_context(fs_, kBuildMs, kPid + 1);
  // Reports the killed process as gone and any other as running. That lets the next build treat
  // files marked 4242 as abandoned.
  later.process_running = [](std::uint64_t pid) { return pid != kPid; };
  for (bool links : {true, false}) {
    // Has no upper bound. The step number grows until a build finishes before reaching it, and the
    // break below then ends this round.
    for (int crash_at = 0;; ++crash_at) {
      SCOPED_TRACE(fmt::format("links {}, killed before step {}", links, crash_at));
      // Each round starts from the same folder, whatever the kill before it left.
      for (const auto& name : names_in(out_)) std::filesystem::remove_all(out_ / name);
      write_text(destination, "earlier package");
      write_text(out_ / "Kits.tmp-4242", "left by an earlier run");
      // The hook works on steps and crashed, which belong to this round, so it has to be replaced
      // before the round ends.
      int steps = 0;
      bool crashed = false;
      fs_.fail = testing::crash_before_step(crash_at, links, steps, crashed);
      // The core on the index, so that the kill does not poison the index's lock on its way out.
      const auto inputs = good_inputs();
      UnrealAssetIndex& index = state_.asset_index.lock().value().get();
      // Starts out as a default result, which a kill leaves untouched. It is therefore read only
      // when the build was not killed.
      std::expected<VisualModPackageResult, std::string> built;
      try {
        built = assemble_visual_mod(index, "Kits", "yrx-2026", database_, destination, inputs, context());
      } catch (const Crash&) {
      }
      // Takes the kill away before the checks and the next build touch the files.
      fs_.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };
      // The build ran through all its steps, so this setting of links is done after one last look
      // at the result.
      if (!crashed) {
        ASSERT_TRUE(built) << built.error();
        EXPECT_EQ(names_in(out_), std::vector<std::string>{"Kits.spokewright-mod"});
        EXPECT_EQ(zip_entries(destination).size(), 5u);
        break;
      }
      // Whole means the earlier text unchanged or a zip that opens with all five entries. A
      // half-written file is neither.
      const auto whole = [&] {
        return read_text(destination) == "earlier package" || zip_entries(destination).size() == 5u;
      };
      if (std::filesystem::exists(destination)) {
        EXPECT_TRUE(whole());
      } else {
        // With hard links the destination's name must never be missing, not even for a moment.
        // Without them there may be a gap, and then the backup has to hold the earlier package.
        EXPECT_FALSE(links);
        EXPECT_EQ(read_text(out_ / "Kits.previous-4242"), "earlier package");
      }
      // With no inputs this build fails at once, so whatever is repaired in the folder was
      // repaired before the inputs were checked.
      EXPECT_EQ(assemble_visual_mod(index, "Kits", "yrx-2026", database_, destination, {}, later).error(),
                "Stage at least one jersey, logo or cyclist photo first");
      EXPECT_TRUE(whole());
      // The temporary and backup names must be gone too, whichever step the kill came before.
      EXPECT_EQ(names_in(out_), std::vector<std::string>{"Kits.spokewright-mod"});
    }
  }
}

TEST_F(VisualModTest, WithoutACompanionThePackageHasFourEntries) {
  std::filesystem::remove(save_ / "Career.mrq");
  const auto built = build("Kits", (out_ / "Kits").string(), good_inputs());
  ASSERT_TRUE(built) << built.error();
  const auto entries = zip_entries(out_ / "Kits.spokewright-mod");
  // Without the companion the PAK moves up from position 3 to 2, so the checks below use other
  // indices than the first test.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].first, "Database/Career.mrd");
  EXPECT_EQ(entries[2].first, "Paks/pakchunk99-Spokewright-Kits_P.pak");
  const auto manifest = nlohmann::json::parse(entries[0].second);
  // The key stays in the manifest with the value null and is not left out.
  EXPECT_TRUE(manifest.at("companionFile").is_null());
}

TEST_F(VisualModTest, AnAssetInSeveralPaksComesFromTheLastOne) {
  // Another letter case and "\" for "/": the same asset, found in pakchunk3 (8×8), not pakchunk2 (4×4).
  std::string virtual_path = kShared + ".UASSET";
  std::replace(virtual_path.begin(), virtual_path.end(), '/', '\\');
  {
    // The guard has to end with this block, because the builds below take the same lock.
    auto index = state_.asset_index.lock();
    const IndexedAsset* found = find_asset_by_path(index->get(), normalize_asset_path(virtual_path));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(index->get().paks[found->pak_index].path.filename(), "pakchunk3-Windows.pak");
    // The index gives back its own spelling, not the one that was asked for.
    EXPECT_EQ(found->asset_path, kShared + ".uasset");
    EXPECT_EQ(find_asset_by_path(index->get(), normalize_asset_path(kShared)), nullptr);  // the extension counts
  }

  // This image would fit the 4×4 copy in pakchunk2, so the refusal proves that the 8×8 copy was
  // chosen.
  const auto small = png("small.png", 4, 4, 5).string();
  const auto built = build("Kits", (out_ / "Kits").string(), {{virtual_path, small}});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), small + " is 4\u00D74, but " + kShared + ".uasset requires 8\u00D78");
  const auto fits = build("Kits", (out_ / "Kits").string(), {{virtual_path, png("big.png", 8, 8, 6).string()}});
  ASSERT_TRUE(fits) << fits.error();
  const auto manifest = nlohmann::json::parse(zip_entries(out_ / "Kits.spokewright-mod")[0].second);
  // The manifest names the asset as the index spells it, so the caller's backslashes and capitals
  // do not get into the package.
  EXPECT_EQ(manifest.at("assets"), nlohmann::json::array({kShared + ".uasset"}));
}

TEST_F(VisualModTest, TheCoreChecksTheSavedDatabaseItself) {
  const auto missing = save_ / "Gone.mrd";
  // The core is handed the index and takes no lock, so the test can hold the guard during the
  // call.
  auto index = state_.asset_index.lock();
  const auto built = assemble_visual_mod(index->get(), "Kits", "yrx-2026", missing, out_ / "Kits.spokewright-mod",
                                         good_inputs(), context());
  ASSERT_FALSE(built);
  // The file is checked by the core as well, so a caller that skips the command's own checks still
  // gets a clear message.
  EXPECT_EQ(built.error(), "Saved database does not exist: " + missing.string());
}

TEST(VisualModNames, UnsafeSegmentsAreRefused) {
  // A backslash splits the name into segments, and an empty one, "." or ".." makes it unsafe. So
  // "a\b.mrd" passes, while a doubled or trailing backslash leaves an empty segment and fails.
  // Dots alone do no harm: "..." and "..mrd" are ordinary names.
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"Career.mrd", true},     {"a\\b.mrd", true},    {"..mrd", true},     {"...", true},
      {"..\\..\\x.mrd", false}, {"a\\\\b.mrd", false}, {".\\x.mrd", false}, {"x.mrd\\", false},
      {"\\x.mrd", false},       {"..", false},         {"", false},         {"a\\..\\b.mrd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_package_file_name(c.name), c.safe) << c.name;
}

TEST(CombinedPak, VerificationCatchesWhatTheWriterDidNotKeep) {
  fixtures::CookedTextureSpec spec;
  spec.width = 4;
  spec.height = 4;
  // Bulk placement, so that the verification has a .ubulk to read as well.
  spec.placement = fixtures::TexturePlacement::kBulk;
  auto files = fixtures::build_cooked_texture(spec);
  PreparedVisualAsset prepared;
  prepared.asset = {"A/T_X.uasset", "A/T_X.uexp", "a/t_x", "A/T_X.ubulk", 0};
  prepared.uasset_bytes = files.uasset;
  prepared.uexp_bytes = files.uexp;
  prepared.bulk_bytes = files.ubulk;
  auto texture = find_cooked_texture(files.uexp, std::span<const std::uint8_t>(*files.ubulk)).value();
  // Taken from the same files that go into the PAK, so the unchanged asset must pass. Each case
  // below then spoils one thing in a copy.
  prepared.expected_pixels = decode_to_rgba(texture).value();
  std::vector<PreparedVisualAsset> assets = {prepared};

  // This PAK is written without a path hash seed, unlike the V11 PAKs of the other tests.
  auto pak_bytes = write_combined_pak(pak::PakVersion::V8B, "../../../", std::nullopt, assets);
  ASSERT_TRUE(pak_bytes) << pak_bytes.error();
  EXPECT_TRUE(verify_combined_pak(*pak_bytes, assets));

  auto changed = assets;
  // Flips one bit in byte 5, the green value of the second pixel, since a pixel takes four bytes.
  // The smallest possible change has to be noticed.
  changed[0].expected_pixels[5] ^= 1;
  EXPECT_EQ(verify_combined_pak(*pak_bytes, changed).error(),
            "Combined visual mod did not preserve the pixels for A/T_X.uasset");
  auto renamed = assets;
  // The PAK is left alone and only the expectation is renamed, which looks the same as an entry
  // the writer dropped.
  renamed[0].asset.uexp_path = "A/T_Y.uexp";
  EXPECT_TRUE(
      verify_combined_pak(*pak_bytes, renamed).error().starts_with("Combined visual mod is missing A/T_Y.uexp: "));
  // Starts again from the good assets, or the wrong .uexp path would be reported first.
  renamed = assets;
  renamed[0].asset.bulk_path = "A/T_Y.ubulk";
  // A missing .ubulk is worded as invalid bulk data, not as a missing file.
  EXPECT_TRUE(
      verify_combined_pak(*pak_bytes, renamed).error().starts_with("Combined visual mod has invalid bulk data: "));
  EXPECT_TRUE(verify_combined_pak(Bytes(64, 0), assets).error().starts_with("Combined visual mod PAK is invalid: "));
}

TEST_F(VisualModTest, CommandTableAnswersTheRecord) {
  Dispatcher dispatcher(make_command_table(), state_, 4);
  nlohmann::json assets = nlohmann::json::array();
  // Each asset crosses as an array of two strings, the game path and then the PNG. As assets is
  // already an array, push_back adds the pair as one element.
  for (const auto& input : good_inputs()) assets.push_back({input.virtual_path, input.source_path});
  const auto answer =
      dispatcher.call("build_visual_mod_package", nlohmann::json{{"modName", "Kits"},
                                                                 {"databasePath", database_.string()},
                                                                 {"destination", (out_ / "Kits").string()},
                                                                 {"assets", assets}}
                                                      .dump());
  ASSERT_TRUE(answer) << answer.error();
  // Keeps the keys in the order they were sent, which the next check depends on.
  const auto record = nlohmann::ordered_json::parse(*answer);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "fileName", "modName", "databaseFile", "pakFile", "assetCount",
                                            "size", "replaced"}));
  EXPECT_EQ(record.at("assetCount"), 2);
  EXPECT_EQ(record.at("size"), std::filesystem::file_size(out_ / "Kits.spokewright-mod"));
}

}  // namespace
}  // namespace spokewright

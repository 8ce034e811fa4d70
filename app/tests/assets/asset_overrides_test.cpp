// Overrides: the folder layout, the PNG header read, the import with its order of checks and its
// self-copy, the lookup, and the removal with every refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spokewright_test/peak_memory.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "asset_test_support.hpp"
#include "assets/asset_index.hpp"
#include "assets/asset_overrides.hpp"
#include "assets/cooked_texture.hpp"
#include "assets/data_url.hpp"
#include "assets/png.hpp"
#include "assets/png_size.hpp"
#include "assets/texture_preview.hpp"
#include "fixtures/file_fixtures.hpp"
#include "fixtures/png_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"
// GCC 12 warns falsely on the raw builders' vector appends once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#include "raw_pak.hpp"
#pragma GCC diagnostic pop

namespace spokewright {
namespace {

using spokewright_test::TempDir;
using testing::PakTexture;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::read_bytes;

void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  testing::write_bytes(path, bytes);
}

Bytes png_of(std::uint32_t width, std::uint32_t height, std::uint8_t shade = 7) {
  auto png = encode_png(width, height, Bytes(std::size_t{width} * height * 4, shade));
  EXPECT_TRUE(png);
  return png ? *png : Bytes{};
}

void poison(Poisonable<UnrealAssetIndex>& part) {
  try {
    auto guard = part.lock();
    throw 1;
  } catch (int) {
  }
}

fixtures::CookedTextureSpec bgra(std::uint32_t width, std::uint32_t height) {
  fixtures::CookedTextureSpec spec;
  spec.width = width;
  spec.height = height;
  return spec;
}

fixtures::CookedTextureSpec bulk_bgra(std::uint32_t width, std::uint32_t height) {
  fixtures::CookedTextureSpec spec = bgra(width, height);
  spec.placement = fixtures::TexturePlacement::kBulk;
  return spec;
}

// The index of the probed PAK named NAME.
std::size_t pak_index_of(AppState& state, const std::string& name) {
  auto guard = state.asset_index.lock();
  const auto& paks = guard->get().paks;
  std::size_t index = 0;
  while (index < paks.size() && paks[index].path.filename() != name) ++index;
  EXPECT_LT(index, paks.size()) << name;
  return index;
}

// One PAK of textures, one per category and a small logo kept in a .ubulk, probed into the state.
struct Game {
  TempDir dir;
  AppState state;
  fs::path overrides = dir / "overrides";
  static constexpr const char* kLogo = "YRX/Content/GUI/Logos/Team/logo_abc.uasset";
  static constexpr const char* kPhoto = "YRX/Content/GUI/Single/CyclistPhoto/cyclist_00001.uasset";
  static constexpr const char* kMini = "YRX/Content/GUI/MiniJersey/Team/abc_minimaillot.uasset";
  static constexpr const char* kRace = "YRX/Content/3D/Cyclist/Cloth/Team/abc_maillot.uasset";
  static constexpr const char* kSmallLogo = "YRX/Content/GUI/Logos/Team/logo_small.uasset";

  Game() {
    testing::write_texture_pak(dir / "Paks" / "pakchunk0-Windows.pak",
                               {PakTexture{"YRX/Content/GUI/Logos/Team/logo_abc", bgra(256, 256)},
                                PakTexture{"YRX/Content/GUI/Single/CyclistPhoto/cyclist_00001", bgra(4, 6)},
                                PakTexture{"YRX/Content/GUI/MiniJersey/Team/abc_minimaillot", bgra(8, 4)},
                                PakTexture{"YRX/Content/3D/Cyclist/Cloth/Team/abc_maillot", bgra(2, 2)},
                                PakTexture{"YRX/Content/GUI/Logos/Team/logo_small", bulk_bgra(32, 32)}});
    auto guard = state.asset_index.lock();
    build_asset_index(guard->get(), (dir / "Paks").native());
    EXPECT_EQ(guard->get().paks.size(), 1u);
  }
  static std::string id(const char* path) { return std::string("0|") + path; }
  fs::path png(const std::string& name, std::uint32_t width, std::uint32_t height, std::uint8_t shade = 7) {
    const fs::path path = dir / "pngs" / name;
    write_bytes(path, png_of(width, height, shade));
    return path;
  }
};

TEST(OverridePath, CategoryFoldersAndKeysThatCannotLeaveThem) {
  const fs::path root = "/o";
  EXPECT_EQ(override_path(root, "photo", "abc"), "/o/CyclistPhoto/abc.png");
  EXPECT_EQ(override_path(root, "race_jersey", "abc"), "/o/RaceJersey/Team/abc.png");
  EXPECT_EQ(override_path(root, "mini_jersey", "abc"), "/o/MiniJersey/Team/abc.png");
  EXPECT_EQ(override_path(root, "logo", "abc"), "/o/TeamLogo/abc.png");
  EXPECT_EQ(override_path(root, "Photo", "abc"), "/o/TeamLogo/abc.png");  // compared exactly
  EXPECT_EQ(override_path(root, "", "abc"), "/o/TeamLogo/abc.png");
  // Keys come from PAK paths through asset_key, which keeps one component: none leaves its folder.
  for (const std::string stem : {".", "..", "...", "a/..", "../..", "..\\x", "x/../../y", ""}) {
    const fs::path path = override_path(root, "photo", asset_key(stem));
    EXPECT_EQ(path.parent_path(), "/o/CyclistPhoto") << stem;
    EXPECT_EQ(path.lexically_normal().parent_path(), "/o/CyclistPhoto") << stem;
  }
}

TEST(PngSize, HeaderOnly) {
  TempDir dir;
  const Bytes png = png_of(255, 3);
  write_bytes(dir / "a.png", png);
  EXPECT_EQ(read_png_size(dir / "a.png"), (ImageSize{255, 3}));
  EXPECT_EQ(read_png_size(png), (ImageSize{255, 3}));
  spokewright_test::write_seed("png_replacement", "header-rgba-255x3", png);
  // The header is enough: the image data may be cut off.
  const Bytes header(png.begin(), png.begin() + 41);
  EXPECT_EQ(read_png_size(header), (ImageSize{255, 3}));

  const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  write_bytes(dir / "text.png", text);
  EXPECT_EQ(read_png_size(dir / "text.png").error(), "Could not read PNG metadata: Not a PNG file");
  const Bytes cut(png.begin(), png.begin() + 20);
  write_bytes(dir / "cut.png", cut);
  EXPECT_EQ(read_png_size(dir / "cut.png").error(), "Could not read PNG metadata: unexpected end of file");
  EXPECT_EQ(read_png_size(cut).error(), "Could not read PNG metadata: unexpected end of file");
  Bytes bad_crc = png;
  bad_crc[29] ^= 1;  // inside IHDR's CRC
  EXPECT_TRUE(read_png_size(bad_crc).error().starts_with("Could not read PNG metadata: IHDR: CRC error"));
  spokewright_test::write_seed("png_replacement", "header-bad-crc", bad_crc);

  EXPECT_EQ(read_png_size(dir / "missing.png").error(),
            "Could not open " + (dir / "missing.png").native() + ": No such file or directory (os error 2)");
  EXPECT_EQ(read_png_size(dir.path()).error(),
            "Could not open " + dir.path().native() + ": Is a directory (os error 21)");
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  EXPECT_EQ(read_png_size(dir / "fifo.png").error(),
            "Could not open " + (dir / "fifo.png").native() + ": Invalid argument (os error 22)");
}

TEST(ImportOverride, SourceChecksComeFirst) {
  Game game;
  poison(game.state.asset_index);  // none of these reach the lock
  const fs::path missing = game.dir / "missing.png";
  struct Case {
    std::string source, root, error;
  };
  const std::vector<Case> cases = {
      {"", "/o", "Choose a PNG file"},
      {"/x/a.pngx", "/o", "Choose a PNG file"},
      {"/x/a.jpg", "/o", "Choose a PNG file"},
      {"  " + missing.native() + " ", "", "Replacement PNG does not exist: " + missing.native()},
      {(game.dir / "pngs").native() + "/folder.png", "/o",
       "Replacement PNG does not exist: " + (game.dir / "pngs").native() + "/folder.png"},
  };
  fs::create_directories(game.dir / "pngs" / "folder.png");
  for (const Case& c : cases)
    EXPECT_EQ(import_asset_override(Game::id(Game::kLogo), c.source, c.root, game.state).error(), c.error) << c.source;
  const fs::path source = game.png("A.PNG", 256, 256);
  for (const std::string root : {"", " \t "})
    EXPECT_EQ(import_asset_override(Game::id(Game::kLogo), " " + source.native() + " ", root, game.state).error(),
              "Choose a user overrides folder first");
  EXPECT_EQ(import_asset_override(Game::id(Game::kLogo), source.native(), "/o", game.state).error(),
            "Unreal asset index is unavailable");
}

TEST(ImportOverride, AssetAndSizeChecks) {
  Game game;
  const fs::path small = game.png("small.png", 255, 255);
  const std::string root = game.overrides.native();
  EXPECT_EQ(import_asset_override("nonsense", small.native(), root, game.state).error(),
            "The asset identifier is invalid");
  EXPECT_EQ(import_asset_override("0|YRX/none.uasset", small.native(), root, game.state).error(),
            "The asset is no longer present in the current game index");
  EXPECT_EQ(import_asset_override(Game::id(Game::kLogo), small.native(), root, game.state).error(),
            "Replacement is 255\u00D7255, but the original asset is 256\u00D7256. Use identical dimensions.");
  const fs::path wide = game.png("wide.png", 512, 256);
  EXPECT_EQ(import_asset_override(Game::id(Game::kLogo), wide.native(), root, game.state).error(),
            "Replacement is 512\u00D7256, but the original asset is 256\u00D7256. Use identical dimensions.");
  write_bytes(game.dir / "pngs" / "junk.png", {1, 2, 3});
  EXPECT_EQ(
      import_asset_override(Game::id(Game::kLogo), (game.dir / "pngs" / "junk.png").native(), root, game.state).error(),
      "Could not read PNG metadata: unexpected end of file");
  EXPECT_FALSE(fs::exists(game.overrides));  // nothing was created
  // The texture decodes anew for its size: a PAK gone since the probe fails the import.
  fs::remove(game.dir / "Paks" / "pakchunk0-Windows.pak");
  EXPECT_TRUE(import_asset_override(Game::id(Game::kLogo), small.native(), root, game.state)
                  .error()
                  .starts_with("Could not reopen "));
}

TEST(ImportOverride, ImportTwiceThenLookUp) {
  Game game;
  const std::string root = "  " + game.overrides.native() + " ";
  const fs::path first = game.png("first.png", 8, 4, 1);
  const fs::path second = game.png("second.png", 8, 4, 2);
  const fs::path target = game.overrides / "MiniJersey" / "Team" / "abc_minimaillot.png";

  auto imported = import_asset_override(Game::id(Game::kMini), first.native(), root, game.state);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->path, target.native());
  EXPECT_EQ(imported->width, 8u);
  EXPECT_EQ(imported->height, 4u);
  EXPECT_FALSE(imported->replaced);
  EXPECT_EQ(read_bytes(target), read_bytes(first));
  EXPECT_EQ(imported->data_url, data_url("image/png", read_bytes(first)));

  imported = import_asset_override(Game::id(Game::kMini), second.native(), root, game.state);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(imported->replaced);
  EXPECT_EQ(read_bytes(target), read_bytes(second));

  auto found = get_asset_override(Game::id(Game::kMini), root, game.state);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->path, target.native());
  EXPECT_FALSE((*found)->replaced);
  EXPECT_EQ((*found)->width, 8u);
  EXPECT_EQ((*found)->data_url, data_url("image/png", read_bytes(second)));

  // Each category in its folder.
  ASSERT_TRUE(import_asset_override(Game::id(Game::kPhoto), game.png("p.png", 4, 6).native(), root, game.state));
  ASSERT_TRUE(import_asset_override(Game::id(Game::kRace), game.png("r.png", 2, 2).native(), root, game.state));
  EXPECT_TRUE(fs::is_regular_file(game.overrides / "CyclistPhoto" / "cyclist_00001.png"));
  EXPECT_TRUE(fs::is_regular_file(game.overrides / "RaceJersey" / "Team" / "abc_maillot.png"));
}

// Comparing the two paths misses a link to the override, and copying a file onto itself empties it.
TEST(ImportOverride, OntoItselfCopiesNothing) {
  Game game;
  const std::string root = game.overrides.native();
  ASSERT_TRUE(import_asset_override(Game::id(Game::kMini), game.png("m.png", 8, 4, 9).native(), root, game.state));
  const fs::path target = game.overrides / "MiniJersey" / "Team" / "abc_minimaillot.png";
  const Bytes kept = read_bytes(target);
  fs::create_symlink(target, game.dir / "pngs" / "link.png");
  for (const fs::path& source :
       {target, game.dir / "pngs" / "link.png",
        game.overrides / "MiniJersey" / ".." / "MiniJersey" / "Team" / "abc_minimaillot.png"}) {
    auto imported = import_asset_override(Game::id(Game::kMini), source.native(), root, game.state);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_TRUE(imported->replaced);
    EXPECT_EQ(read_bytes(target), kept) << source;
    EXPECT_EQ(imported->data_url, data_url("image/png", kept));
  }
}

TEST(ImportOverride, FileSystemFailures) {
  Game game;
  const fs::path source = game.png("m.png", 8, 4);
  // A file where the category folder must go.
  write_bytes(game.overrides / "MiniJersey", {1});
  EXPECT_EQ(import_asset_override(Game::id(Game::kMini), source.native(), game.overrides.native(), game.state).error(),
            "Could not create override folder " + (game.overrides / "MiniJersey" / "Team").native() +
                ": Not a directory (os error 20)");
  // A folder in the override file's place.
  fs::create_directories(game.overrides / "TeamLogo" / "logo_abc.png");
  const fs::path logo = game.png("l.png", 256, 256);
  EXPECT_EQ(import_asset_override(Game::id(Game::kLogo), logo.native(), game.overrides.native(), game.state).error(),
            "Could not copy replacement to " + (game.overrides / "TeamLogo" / "logo_abc.png").native() +
                ": Is a directory (os error 21)");
  // A FIFO there is refused at once, never waited on.
  fs::create_directories(game.overrides / "CyclistPhoto");
  ASSERT_EQ(::mkfifo((game.overrides / "CyclistPhoto" / "cyclist_00001.png").c_str(), 0600), 0);
  EXPECT_EQ(import_asset_override(Game::id(Game::kPhoto), game.png("p.png", 4, 6).native(), game.overrides.native(),
                                  game.state)
                .error(),
            "Could not copy replacement to " + (game.overrides / "CyclistPhoto" / "cyclist_00001.png").native() +
                ": Invalid argument (os error 22)");
}

// A killed import leaves its temporary, a whole copy of the replacement, beside the override: the next
// import clears those of ended processes as an install does, and keeps the rest.
TEST(ImportOverride, ClearsTheTemporariesOfKilledImports) {
  Game game;
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const fs::path folder = game.overrides / "MiniJersey" / "Team";
  const std::string stale = fmt::format("abc_minimaillot.png.tmp-{}", ended);
  const std::vector<std::string> kept = {
      fmt::format("abc_minimaillot.png.tmp-{}", ::getppid()),  // a running process's
      fmt::format("abc_minimaillot.png.tmp-0{}", ended),       // not a name of ours
      fmt::format("other.png.tmp-{}", ended),                  // another override's
  };
  write_bytes(folder / stale, {1});
  for (const std::string& name : kept) write_bytes(folder / name, {2});
  ASSERT_TRUE(import_asset_override(Game::id(Game::kMini), game.png("m.png", 8, 4).native(), game.overrides.native(),
                                    game.state));
  std::vector<std::string> expected = kept;
  expected.push_back("abc_minimaillot.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::names_in(folder), expected);
}

// Links planted below the overrides folder, at a category folder or at the override file, and a hard
// link at the file: the import never writes through them, and what it does write is renamed into place
// whole, leaving no temporary name behind.
TEST(ImportOverride, NeverWritesThroughAPlantedLink) {
  struct Case {
    std::string what;
    std::function<void(const fs::path& overrides, const fs::path& victim, const fs::path& elsewhere)> plant;
    std::string error;  // empty: imported, onto a file of its own
  };
  const std::string link_error = ": Too many levels of symbolic links (os error 40)";
  const std::string folder_link_error = ": Not a directory (os error 20)";  // what opening a link as a folder says
  const std::vector<Case> cases = {
      {"a link at the file",
       [](const fs::path& o, const fs::path& victim, const fs::path&) {
         fs::create_directories(o / "RaceJersey" / "Team");
         fs::create_symlink(victim, o / "RaceJersey" / "Team" / "abc_maillot.png");
       },
       "Could not copy replacement to {}" + link_error},
      {"a dangling link at the file",
       [](const fs::path& o, const fs::path&, const fs::path& elsewhere) {
         fs::create_directories(o / "RaceJersey" / "Team");
         fs::create_symlink(elsewhere / "new.png", o / "RaceJersey" / "Team" / "abc_maillot.png");
       },
       "Could not copy replacement to {}" + link_error},
      {"a link at the inner folder",
       [](const fs::path& o, const fs::path&, const fs::path& elsewhere) {
         fs::create_directories(o / "RaceJersey");
         fs::create_directory_symlink(elsewhere, o / "RaceJersey" / "Team");
       },
       "Could not create override folder {}" + folder_link_error},
      {"a link at the category folder",
       [](const fs::path& o, const fs::path&, const fs::path& elsewhere) {
         fs::create_directories(o);
         fs::create_directories(elsewhere / "Team");
         fs::create_directory_symlink(elsewhere, o / "RaceJersey");
       },
       "Could not create override folder {}" + folder_link_error},
      {"a hard link at the file",
       [](const fs::path& o, const fs::path& victim, const fs::path&) {
         fs::create_directories(o / "RaceJersey" / "Team");
         fs::create_hard_link(victim, o / "RaceJersey" / "Team" / "abc_maillot.png");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game game;
    const fs::path victim = game.dir / "victim.txt";
    const fs::path elsewhere = game.dir / "elsewhere";
    fs::create_directories(elsewhere);
    write_bytes(victim, {'m', 'i', 'n', 'e'});
    c.plant(game.overrides, victim, elsewhere);
    const fs::path target = game.overrides / "RaceJersey" / "Team" / "abc_maillot.png";
    const fs::path source = game.png("r.png", 2, 2);
    auto imported = import_asset_override(Game::id(Game::kRace), source.native(), game.overrides.native(), game.state);
    if (c.error.empty()) {
      ASSERT_TRUE(imported) << imported.error();
      EXPECT_TRUE(imported->replaced);
      EXPECT_EQ(read_bytes(target), read_bytes(source));
      EXPECT_EQ(fs::hard_link_count(target), 1u);
    } else {
      std::string error = c.error;
      error.replace(error.find("{}"), 2,
                    c.error.starts_with("Could not copy") ? target.native() : target.parent_path().native());
      EXPECT_EQ(imported.error(), error);
    }
    EXPECT_EQ(read_bytes(victim), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(testing::names_in(elsewhere).empty() ||
                testing::names_in(elsewhere) == std::vector<std::string>{"Team"});
    if (fs::is_directory(elsewhere / "Team")) {
      EXPECT_TRUE(testing::names_in(elsewhere / "Team").empty());
    }
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(target.parent_path(), ec))) {
      for (const std::string& name : testing::names_in(target.parent_path())) EXPECT_EQ(name, "abc_maillot.png");
    }
  }
}

// A PNG whose header is right but which is padded far past what its pixels can need is refused before
// it is read whole, at the import and when an override file grown that way is looked up.
TEST(Overrides, APaddedPngIsRefusedAtItsCap) {
  Game game;
  const Bytes png = png_of(8, 4);
  const std::uint64_t cap = override_size_cap({8, 4});
  EXPECT_EQ(cap, 8u * 4 * 8 + 2 * 4 + (8u * 4 * 8 + 2 * 4) / 8 + (1u << 20));
  EXPECT_EQ(override_size_cap({0xFFFFFFFF, 0xFFFFFFFF}), UINT64_MAX);
  const std::string root = game.overrides.native();
  const fs::path target = game.overrides / "MiniJersey" / "Team" / "abc_minimaillot.png";
  for (const std::uint64_t size : {cap, cap + 1, cap + 4096}) {
    SCOPED_TRACE(size);
    Bytes padded = png;
    padded.resize(size);
    const fs::path source = game.dir / "pngs" / "padded.png";
    write_bytes(source, padded);
    auto imported = import_asset_override(Game::id(Game::kMini), source.native(), root, game.state);
    write_bytes(target, padded);  // as if it had grown there since
    auto found = get_asset_override(Game::id(Game::kMini), root, game.state);
    if (size <= cap) {
      ASSERT_TRUE(imported) << imported.error();
      ASSERT_TRUE(found && *found);
      EXPECT_EQ((*found)->data_url, data_url("image/png", padded));
    } else {
      EXPECT_EQ(imported.error(),
                "Replacement PNG is too large: " + source.native() + " holds more than a 8\u00D74 PNG needs");
      EXPECT_EQ(found.error(),
                "Replacement PNG is too large: " + target.native() + " holds more than a 8\u00D74 PNG needs");
    }
    fs::remove_all(game.overrides);
  }
}

// An override file whose header claims 8192 × 8192, padded to 60 MiB, for a 32 × 32 texture: the lookup
// bounds it by the texture's size, as the import does, never by what the file says of itself, and
// neither reads it as a PNG.
TEST(Overrides, AFileAboveTheTexturesCapIsRefusedWhateverItsHeaderClaims) {
  Game game;
  const std::string root = game.overrides.native();
  const fs::path target = game.overrides / "TeamLogo" / "logo_small.png";
  const fs::path source = game.dir / "pngs" / "claims-8192.png";
  for (const fs::path& path : {target, source}) {
    write_bytes(path, fixtures::huge_png_header(8192, 8192));
    fs::resize_file(path, std::uint64_t{60} << 20);  // a hole: cheap to write
  }
  const std::string cap = " holds more than a 32\u00D732 PNG needs";
  EXPECT_EQ(get_asset_override(Game::id(Game::kSmallLogo), root, game.state).error(),
            "Replacement PNG is too large: " + target.native() + cap);
  EXPECT_EQ(import_asset_override(Game::id(Game::kSmallLogo), source.native(), root, game.state).error(),
            "Replacement PNG is too large: " + source.native() + cap);
  EXPECT_EQ(fs::file_size(target), std::uint64_t{60} << 20);
  // The texture is looked at only for a file that is there.
  fs::remove(target);
  fs::remove(game.dir / "Paks" / "pakchunk0-Windows.pak");
  auto none = get_asset_override(Game::id(Game::kSmallLogo), root, game.state);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
}

TEST(GetOverride, NullCasesAndErrors) {
  Game game;
  poison(game.state.asset_index);
  for (const std::string root : {"", "  "}) {
    auto none = get_asset_override("nonsense", root, game.state);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
  }
  EXPECT_EQ(get_asset_override("nonsense", "/o", game.state).error(), "Unreal asset index is unavailable");

  Game fresh;
  const std::string root = fresh.overrides.native();
  EXPECT_EQ(get_asset_override("nonsense", root, fresh.state).error(), "The asset identifier is invalid");
  auto none = get_asset_override(Game::id(Game::kLogo), root, fresh.state);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  fs::create_directories(fresh.overrides / "TeamLogo" / "logo_abc.png");  // a folder is no override
  none = get_asset_override(Game::id(Game::kLogo), root, fresh.state);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  write_bytes(fresh.overrides / "CyclistPhoto" / "cyclist_00001.png", Bytes(16, 'x'));
  EXPECT_EQ(get_asset_override(Game::id(Game::kPhoto), root, fresh.state).error(),
            "Could not read PNG metadata: Not a PNG file");
  // The lookup takes the header's size, whatever the texture's is.
  write_bytes(fresh.overrides / "RaceJersey" / "Team" / "abc_maillot.png", png_of(3, 5));
  auto found = get_asset_override(Game::id(Game::kRace), root, fresh.state);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->width, 3u);
  EXPECT_EQ((*found)->height, 5u);
}

// Overrides placed by hand for textures that cannot be read out of the game's PAK: each is served with
// its own header's size, never with the texture's error, and bounded by what that header claims and,
// above that, by the largest texture there is. A file past the bound is refused before it is read.
TEST(GetOverride, AnOverrideOfATextureThatCannotBeReadIsServed) {
  Game game;
  const std::string root = game.overrides.native();
  // Laid out by hand: the writer never encrypts.
  const auto cooked = fixtures::build_cooked_texture(bgra(4, 4));
  const std::string folder = "YRX/Content/GUI/Logos/Team/";
  const std::string locked = "enable the encryption feature to read encrypted paks";
  const struct {
    std::string name;
    Bytes uasset;
    Bytes uexp;
    std::string encrypted;      // the file stored encrypted, if any
    std::string texture_error;  // what a preview of the texture answers
  } textures[] = {
      {"logo_locked_asset", cooked.uasset, cooked.uexp, ".uasset",
       "Could not extract " + folder + "logo_locked_asset.uasset: " + locked},
      {"logo_locked_exp", cooked.uasset, cooked.uexp, ".uexp",
       "Could not extract " + folder + "logo_locked_exp.uexp: " + locked},
      {"logo_empty", {}, cooked.uexp, "", folder + "logo_empty.uasset is empty"},
      {"logo_unknown", cooked.uasset, Bytes(64, 0), "", std::string(kTextureLayoutUnrecognized)},
  };
  std::vector<pak_test::RawFile> files;
  for (const auto& t : textures) {
    files.push_back(pak_test::stored_file(folder + t.name + ".uasset", t.uasset, t.encrypted == ".uasset"));
    files.push_back(pak_test::stored_file(folder + t.name + ".uexp", t.uexp, t.encrypted == ".uexp"));
  }
  write_bytes(game.dir / "Paks" / "pakchunk5-Unreadable.pak",
              pak_test::build_pre_v10(pak::PakVersion::V7, std::move(files)).bytes);
  {
    auto guard = game.state.asset_index.lock();
    build_asset_index(guard->get(), (game.dir / "Paks").native());
  }
  const std::uint64_t largest = override_size_cap({4096, 4096});
  const struct {
    std::string what;
    Bytes png;
    std::uint64_t length;  // padded to this with a hole; 0: as it is
    ImageSize served;      // the header's size; none when refused
    std::string bound;     // what a refusal names
  } overrides[] = {
      {"a plain PNG", png_of(5, 3), 0, {5, 3}, ""},
      {"padded to its header's cap", png_of(5, 3), override_size_cap({5, 3}), {5, 3}, ""},
      {"padded past its header's cap", png_of(5, 3), override_size_cap({5, 3}) + 1, {}, "5\u00D73"},
      {"padded to 2 MiB", png_of(5, 3), std::uint64_t{2} << 20, {}, "5\u00D73"},
      {"of the largest texture", fixtures::huge_png_header(4096, 4096), 0, {4096, 4096}, ""},
      {"claiming more than the largest texture", fixtures::huge_png_header(65535, 65535), 0, {65535, 65535}, ""},
      {"past the largest texture's cap", fixtures::huge_png_header(65535, 65535), largest + 1, {}, "4096\u00D74096"},
      {"of 300 MB", fixtures::huge_png_header(65535, 65535), std::uint64_t{300} << 20, {}, "4096\u00D74096"},
  };
  const std::string pak = std::to_string(pak_index_of(game.state, "pakchunk5-Unreadable.pak")) + "|";
  for (const auto& t : textures) {
    SCOPED_TRACE(t.name);
    const std::string id = pak + folder + t.name + ".uasset";
    EXPECT_EQ(get_unreal_asset_preview(id, game.state).error(), t.texture_error);
    const fs::path target = game.overrides / "TeamLogo" / (t.name + ".png");
    for (const auto& o : overrides) {
      SCOPED_TRACE(o.what);
      write_bytes(target, o.png);
      if (o.length != 0) fs::resize_file(target, o.length);
      spokewright_test::reset_peak_memory();
      const long before = spokewright_test::peak_memory_kib();
      auto found = get_asset_override(id, root, game.state);
      if (o.bound.empty()) {
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(*found);
        EXPECT_EQ((*found)->path, target.native());
        EXPECT_EQ((*found)->data_url, data_url("image/png", read_bytes(target)));
        EXPECT_EQ((*found)->width, o.served.width);
        EXPECT_EQ((*found)->height, o.served.height);
        EXPECT_FALSE((*found)->replaced);
      } else {
        EXPECT_EQ(found.error(),
                  "Replacement PNG is too large: " + target.native() + " holds more than a " + o.bound + " PNG needs");
        EXPECT_LT(spokewright_test::peak_memory_kib() - before, 16 * 1024) << "a refused file was read";
      }
    }
    fs::remove(target);  // each asset's lookup finds its own override or none
  }
}

// The lookup reads its texture with the asset-index lock free: another asset command is answered
// while the read goes on. The read is given the asset's own entries, not its PAK's whole index.
TEST(GetOverride, AnotherAssetCommandIsAnsweredWhileTheTextureIsRead) {
  Game game;
  const Bytes png = png_of(256, 256);
  write_bytes(game.overrides / "TeamLogo" / "logo_abc.png", png);
  std::future<std::expected<AssetPreview, std::string>> preview;
  bool answered = false;
  const auto held_read = [&](const TextureSource& source) -> std::expected<ImageSize, std::string> {
    EXPECT_EQ(source.asset.asset_path, Game::kLogo);
    EXPECT_EQ(source.asset.pak_index, 0u);
    EXPECT_EQ(source.pak.archive.entries.size(), 2u);  // the .uasset and the .uexp
    preview =
        std::async(std::launch::async, [&] { return get_unreal_asset_preview(Game::id(Game::kPhoto), game.state); });
    // Generous: a preview held back by the lock would wait for this read to end, which comes only after.
    answered = preview.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    return ImageSize{256, 256};
  };
  auto found = get_asset_override_through(Game::id(Game::kLogo), game.overrides.native(), game.state, held_read);
  EXPECT_TRUE(answered) << "the preview waited for the lookup's read";
  auto previewed = preview.get();
  ASSERT_TRUE(previewed) << previewed.error();
  EXPECT_EQ(previewed->width, 4u);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->data_url, data_url("image/png", png));
}

struct Removal {
  TempDir dir;
  fs::path root = dir / "o";
  Removal() {
    write_bytes(root / "TeamLogo" / "a.png", {1});
    write_bytes(root / "TeamLogo" / "b.txt", {1});
    write_bytes(dir / "outside" / "x.png", {1});
    write_bytes(dir / "ob" / "x.png", {1});  // the prefix trap: "/o" is a string prefix of "/ob"
  }
  std::string remove(const fs::path& path, const fs::path& folder) {
    auto removed = remove_asset_override(" " + path.native() + " ", " " + folder.native() + " ");
    return removed ? "" : removed.error();
  }
};

TEST(RemoveOverride, RemovesAPngInsideTheFolder) {
  Removal r;
  EXPECT_EQ(r.remove(r.root / "TeamLogo" / "a.png", r.root), "");
  EXPECT_FALSE(fs::exists(r.root / "TeamLogo" / "a.png"));
  EXPECT_TRUE(fs::is_directory(r.root / "TeamLogo"));  // the folders stay
  // A root given through a link or with ".." parts is resolved first.
  write_bytes(r.root / "TeamLogo" / "c.png", {1});
  fs::create_directory_symlink(r.root, r.dir / "rootlink");
  EXPECT_EQ(r.remove(r.dir / "outside" / ".." / "o" / "TeamLogo" / "c.png", r.dir / "rootlink"), "");
  EXPECT_FALSE(fs::exists(r.root / "TeamLogo" / "c.png"));
  // Every category folder's layout.
  for (const fs::path& below :
       {fs::path("CyclistPhoto") / "cyclist_00001.png", fs::path("RaceJersey") / "Team" / "k.png",
        fs::path("MiniJersey") / "Team" / "k.b.png", fs::path("TeamLogo") / ".png"}) {
    write_bytes(r.root / below, {1});
    EXPECT_EQ(r.remove(r.root / below, r.root), "") << below;
    EXPECT_FALSE(fs::exists(r.root / below)) << below;
  }
}

TEST(RemoveOverride, Refusals) {
  Removal r;
  const std::string only = std::string(kOnlyOverridePngs);
  fs::create_symlink(r.dir / "outside" / "x.png", r.root / "TeamLogo" / "out.png");    // a link out
  fs::create_directory_symlink(r.dir / "outside", r.root / "Linked");                  // a folder link out
  fs::create_symlink(r.root / "TeamLogo" / "b.txt", r.root / "TeamLogo" / "txt.png");  // a link to a non-PNG
  struct Case {
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {r.root / ".." / "outside" / "x.png", only},
      {r.root / "TeamLogo" / "out.png", only},
      {r.root / "Linked" / "x.png", only},
      {r.dir / "ob" / "x.png", only},
      {r.root, only},
      {r.root / "TeamLogo" / "b.txt", only},
      {r.root / "TeamLogo" / "txt.png", only},
      {r.root / "TeamLogo" / "none.png", "Could not access the override: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.remove(c.path, r.root), c.error) << c.path;
  EXPECT_EQ(r.remove(r.root / "TeamLogo" / "a.png", r.dir / "none"),
            "Could not access the overrides folder: No such file or directory (os error 2)");
  EXPECT_EQ(remove_asset_override((r.root / "TeamLogo" / "a.png").native(), " ").error(),
            "Could not access the overrides folder: No such file or directory (os error 2)");
  for (const fs::path& kept : {r.dir / "outside" / "x.png", r.dir / "ob" / "x.png", r.root / "TeamLogo" / "b.txt",
                               r.root / "TeamLogo" / "a.png"})
    EXPECT_TRUE(fs::exists(kept)) << kept;

  fs::create_directories(r.root / "TeamLogo" / "d.png");
  EXPECT_EQ(r.remove(r.root / "TeamLogo" / "d.png", r.root),
            "Could not remove " + (r.root / "TeamLogo" / "d.png").native() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(r.root / "TeamLogo" / "d.png"));
}

// Inside the folder but not where an override lies: a root of "/" or of any folder removes nothing
// but the files override_path would make.
TEST(RemoveOverride, OnlyTheOverrideLayoutBelowTheFolder) {
  Removal r;
  const std::vector<fs::path> outside_layout = {
      fs::path("a.png"),                            // no category folder
      fs::path("TeamLogo") / "A.png",               // no asset key has an upper-case letter
      fs::path("TeamLogo") / "a.PNG",               // override_path writes ".png"
      fs::path("TeamLogo") / " a.png",              // keys are trimmed
      fs::path("TeamLogo") / "x" / "a.png",         // one folder too many
      fs::path("RaceJersey") / "a.png",             // jerseys lie in "Team"
      fs::path("MiniJersey") / "Other" / "a.png",   //
      fs::path("teamlogo") / "a.png",               // folders compared exactly
      fs::path("Photos") / "a.png",                 //
      fs::path("CyclistPhoto") / "Team" / "a.png",  //
  };
  for (const fs::path& below : outside_layout) {
    write_bytes(r.root / below, {1});
    EXPECT_EQ(r.remove(r.root / below, r.root), kOnlyOverridePngs) << below;
    EXPECT_TRUE(fs::exists(r.root / below)) << below;
  }
  // The whole disk as the folder: a PNG of the user's elsewhere stays.
  EXPECT_EQ(r.remove(r.dir / "outside" / "x.png", "/"), kOnlyOverridePngs);
  EXPECT_TRUE(fs::exists(r.dir / "outside" / "x.png"));
}

TEST(OverrideCommands, ThroughTheTable) {
  Game game;
  Dispatcher dispatcher(make_command_table(), game.state, 4);
  const fs::path source = game.png("m.png", 8, 4);
  auto imported = dispatcher.call("import_asset_override", nlohmann::json{{"assetId", Game::id(Game::kMini)},
                                                                          {"sourcePath", source.native()},
                                                                          {"overrideRoot", game.overrides.native()}}
                                                               .dump());
  ASSERT_TRUE(imported) << imported.error();
  std::vector<std::string> keys;
  const auto record = nlohmann::ordered_json::parse(*imported);
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "dataUrl", "width", "height", "replaced"}));
  auto none = dispatcher.call("get_asset_override", R"({"assetId": "bad", "overrideRoot": " "})");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, "null");
  const std::string path = nlohmann::json::parse(*imported)["path"];
  auto removed = dispatcher.call("remove_asset_override",
                                 nlohmann::json{{"path", path}, {"overrideRoot", game.overrides.native()}}.dump());
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, "null");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace spokewright

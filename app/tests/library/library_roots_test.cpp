// The folders the scan searches and the installations it reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include "fixtures/library_fixtures.hpp"
#include "library/library_installations.hpp"
#include "library/library_roots.hpp"

namespace spokewright {
namespace {

using spokewright::testing::make_folder;
using spokewright::testing::test_deps;
using spokewright::testing::write_text;

// Runs the two steps the scan uses, first the per-user folders from the environment and then the
// list of roots. Tests can so vary the environment, the installations and the added folders
// separately.
std::vector<ScanRoot> roots_for(testing::Environment environment, std::span<const GameInstallation> installations,
                                std::vector<std::string> added) {
  LibraryScanDeps deps = test_deps(std::move(environment));
  FolderListings listings(*deps.file_system);
  auto users = library_user_folders(deps, {}, listings);
  return build_library_roots(installations, added, users, *deps.file_system);
}

// The 2026 edition comes first, and within an edition the order is cloud, Mod, documents,
// OneDrive. These folders are listed without checking that they exist. A variable that is not set
// removes just the roots built from it.
TEST(LibraryRoots, PerUserFoldersOfBothEditionsInOrder) {
  const std::vector<ScanRoot> expected = {
      {"YRX 2026 cloud saves", "/ad/Velmora 2026/Cloud"},
      {"YRX 2026 databases", "/ad/Velmora 2026/Mod"},
      {"YRX 2026 documents", "/up/Documents/Velmora 2026"},
      {"YRX 2026 OneDrive documents", "/od/Documents/Velmora 2026"},
      {"YRX 2025 cloud saves", "/ad/Velmora 2025/Cloud"},
      {"YRX 2025 databases", "/ad/Velmora 2025/Mod"},
      {"YRX 2025 documents", "/up/Documents/Velmora 2025"},
      {"YRX 2025 OneDrive documents", "/od/Documents/Velmora 2025"},
  };
  EXPECT_EQ(roots_for({{"APPDATA", "/ad"}, {"USERPROFILE", "/up"}, {"OneDrive", "/od"}}, {}, {}), expected);

  std::vector<ScanRoot> without_one_drive;
  for (const ScanRoot& root : expected) {
    if (!root.label.ends_with("OneDrive documents")) without_one_drive.push_back(root);
  }
  EXPECT_EQ(roots_for({{"APPDATA", "/ad"}, {"USERPROFILE", "/up"}}, {}, {}), without_one_drive);
  EXPECT_TRUE(roots_for({}, {}, {}).empty());
}

// Repeats are found by path key, so other capitals or backslashes do not make a new root, and the
// first one keeps its label and spelling. The first two added folders repeat the APPDATA roots and
// drop out. A path without a usable last name, such as "/" or "/x/..", gets the plain label.
TEST(LibraryRoots, AddedFoldersLabelledAndRepeatsDropped) {
  const std::vector<ScanRoot> roots = roots_for(
      {{"APPDATA", "/ad"}}, {},
      {"/AD/VELMORA 2026/CLOUD", "\\ad\\Velmora 2026\\Mod", "/", "/saves/Career/", "/saves/Career/", "/x/.."});
  const std::vector<ScanRoot> expected = {
      {"YRX 2026 cloud saves", "/ad/Velmora 2026/Cloud"},
      {"YRX 2026 databases", "/ad/Velmora 2026/Mod"},
      {"YRX 2025 cloud saves", "/ad/Velmora 2025/Cloud"},
      {"YRX 2025 databases", "/ad/Velmora 2025/Mod"},
      {"Added folder", "/"},
      {"Added folder \u00b7 Career", "/saves/Career/"},
      {"Added folder", "/x/.."},
  };
  EXPECT_EQ(roots, expected);
}

// Unlike the per-user folders, database folders must exist as folders: the file named Databases is
// passed over. The second installation is marked unavailable, so its Database folder is not
// searched although it is there. The order is fixed by the code and not by how the folders were
// made.
TEST(LibraryRoots, DatabaseFoldersOfAvailableInstallations) {
  spokewright_test::TempDir temp;
  const std::filesystem::path game = temp / "Velmora 2026";
  make_folder(game / "YRX" / "Content" / "Database");
  make_folder(game / "Database");
  make_folder(game / "YRX" / "Database");
  write_text(game / "Databases", "a file, not a folder");
  const std::filesystem::path other = make_folder(temp / "other" / "Database").parent_path();
  const std::vector<GameInstallation> installations = {
      {"yrx-2026", "YRX 2026", game.native(), "Steam library", true},
      {"custom", "Velmora", other.native(), "Configured location", false},
  };
  const std::vector<ScanRoot> expected = {
      {"YRX 2026 installation database", game / "Database"},
      {"YRX 2026 installation database", game / "YRX" / "Database"},
      {"YRX 2026 installation database", game / "YRX" / "Content" / "Database"},
  };
  EXPECT_EQ(roots_for({}, installations, {}), expected);
}

// The id is compared as it stands, so other capitals or a trailing space give the general name
// "Velmora". The id itself is passed on unchanged.
TEST(ConfiguredInstallationEntry, VersionOnlyForExactIds) {
  const std::pair<std::string, std::string> cases[] = {
      {"yrx-2026", "YRX 2026"}, {"yrx-2025", "YRX 2025"}, {"YRX-2026", "Velmora"},
      {"yrx-2026 ", "Velmora"}, {"custom", "Velmora"},    {"", "Velmora"},
  };
  for (const auto& [id, version] : cases) {
    InstallationCandidate candidate = configured_installation_entry({"/games/v", id});
    EXPECT_EQ(candidate.version, version) << id;
    EXPECT_EQ(candidate.profile_id, id);
    EXPECT_EQ(candidate.source, "Configured location");
  }
}

// A Content folder alone is not enough; there must be a Paks folder below it, with or without YRX
// above. The given folder may also be the Paks folder itself, in any case. A file of that name
// does not count, and a link to an installation does.
TEST(IsGameInstallDir, PackedContentOrAPaksFolder) {
  spokewright_test::TempDir temp;
  make_folder(temp / "full" / "YRX" / "Content" / "Paks");
  make_folder(temp / "flat" / "Content" / "Paks");
  make_folder(temp / "content-only" / "Content");
  make_folder(temp / "PAKS");
  write_text(temp / "file" / "Paks", "not a folder");
  std::filesystem::create_directory_symlink(temp / "full", temp / "linked");
  const std::pair<std::filesystem::path, bool> cases[] = {
      {temp / "full", true},           {temp / "flat", true},     {temp / "content-only", false}, {temp / "PAKS", true},
      {temp / "file" / "Paks", false}, {temp / "missing", false}, {temp / "linked", true},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(is_game_install_dir(system_library_file_system(), path), expected) << path;
  }
}

// The first candidate of each path key decides, so the same game found twice keeps "Configured
// location". The missing Steam folder is left out but still uses up its key, which is why the
// configured MISSING, equal in lower case, is left out too. The configured "nowhere" has a key of
// its own and is reported as unavailable. Five candidates give two installations.
TEST(CollectInstallations, EachKeyOnceEvenWhenTheFirstFails) {
  spokewright_test::TempDir temp;
  const std::filesystem::path game =
      make_folder(temp / "Velmora 2026" / "Content" / "Paks").parent_path().parent_path();
  const std::string upper_missing = (temp / "MISSING").native();
  const std::vector<InstallationCandidate> candidates = {
      {"yrx-2026", "YRX 2026", game, "Configured location"},
      {"yrx-2026", "YRX 2026", game, "Steam library"},
      {"yrx-2025", "YRX 2025", temp / "missing", "Steam library"},
      {"custom", "Velmora", upper_missing, "Configured location"},
      {"yrx-2025", "YRX 2025", temp / "nowhere", "Configured location"},
  };
  const std::vector<GameInstallation> expected = {
      {"yrx-2026", "YRX 2026", game.native(), "Configured location", true},
      {"yrx-2025", "YRX 2025", (temp / "nowhere").native(), "Configured location", false},
  };
  EXPECT_EQ(collect_installations(system_library_file_system(), candidates), expected);
}

TEST(StoreClientLibraries, ListedFoldersThatAreAbsoluteAndReadable) {
  spokewright_test::TempDir temp;
  // The canonical form removes links in the temporary folder's own path, so the expected paths
  // below are built from the real location.
  const std::filesystem::path home = std::filesystem::canonical(temp.path());
  const std::filesystem::path steam = home / ".local" / "share" / "Steam";
  // Of the three lines only /srv/games is taken: the second path is relative, and "D:\\Games" is
  // not an absolute path on a POSIX host.
  write_text(steam / "steamapps" / "libraryfolders.vdf",
             "\"path\" \"/srv/games\"\n\"path\" \"relative/games\"\n\"1\" \"D:\\\\Games\"\n");
  const std::filesystem::path flatpak =
      home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam";
  // The byte 0xff is not valid UTF-8, so this list adds no folder, yet the client's own folder is
  // still reported.
  write_text(flatpak / "steamapps" / "libraryfolders.vdf", "\"path\" \"/bad\xff\"\n");
  const auto libraries = store_client_libraries(test_deps({{"HOME", home.native()}}));
  // The client's usual folders come first, in a fixed order, and the listed ones after them. The
  // .steam folder is returned although the test does not create it.
  EXPECT_THAT(libraries, ::testing::ElementsAre(home / ".steam" / "steam", steam, flatpak, "/srv/games"));
}

}  // namespace
}  // namespace spokewright

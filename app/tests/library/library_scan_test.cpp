// The library scan over fake machines: a whole tree with a store client, two editions, a compatibility
// prefix, added folders, recent files and backups, asserted field by field; then the walk's limits.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include "fixtures/library_fixtures.hpp"
#include "library/library_paths.hpp"
#include "library/library_scan.hpp"

namespace spokewright {
namespace {

using spokewright::testing::edition_2025_database;
using spokewright::testing::edition_2026_database;
using spokewright::testing::make_folder;
using spokewright::testing::test_database;
using spokewright::testing::test_deps;
using spokewright::testing::write_text;

// Base time in seconds for the files' modification dates. The tests that check order add small
// offsets to it, so the expected newest-first order can be read straight from the numbers.
constexpr std::int64_t kBase = 1'700'000'000;
const std::string kSteamSync(kSteamSyncWarning);

// Changes only the bytes a to z, so UTF-8 text beyond ASCII passes through unchanged. The request
// uses it to spell two paths in the wrong case. On a case-sensitive file system such a path names
// no file, so a match shows that the scan compares paths without regard to case.
std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Throws when the path is missing or is a pipe, so callers pass regular files only.
std::uint64_t size_of(const std::filesystem::path& path) { return std::filesystem::file_size(path); }

// The initialisers run in declaration order and each path is built from members above it, so temp
// has to stay first and no path may move above the one it uses.
struct Machine {
  spokewright_test::TempDir temp;
  std::filesystem::path home = temp / "home";
  std::filesystem::path steam = home / ".local" / "share" / "Steam";
  std::filesystem::path second_library = temp / "games" / "SteamLibrary";
  std::filesystem::path install_2025 = steam / "steamapps" / "common" / "Velmora 2025";
  std::filesystem::path install_2026 = second_library / "steamapps" / "common" / "Velmora 2026";
  // The prefix lies in the first library although the 2026 game is installed in the second, so the
  // saves cannot be found by looking only beside the installation.
  std::filesystem::path steamuser =
      steam / "steamapps" / "compatdata" / "2999990" / "pfx" / "drive_c" / "users" / "steamuser";
  std::filesystem::path edition_folder = steamuser / "AppData" / "Roaming" / "Velmora 2026";
  std::filesystem::path cloud = edition_folder / "Cloud";
  std::filesystem::path mod = edition_folder / "Mod";
  std::filesystem::path saves = temp / "saves";

  Machine() {
    // ~/.steam/steam is the usual link to the client's real folder.
    make_folder(steam / "steamapps");
    std::filesystem::create_directories(home / ".steam");
    // The client's folder can now be reached by two paths. The expected lists hold only the
    // .local/share/Steam spelling, once, so a scan that took both paths as separate places would
    // fail on duplicates.
    std::filesystem::create_directory_symlink(steam, home / ".steam" / "steam");
    // Entry "1" is the only thing that leads the scan to the second library, because the request
    // does not mention it. Without it the 2026 installation and its database root would be absent
    // from the result.
    write_text(steam / "steamapps" / "libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.native() +
                   "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"4417323476812349054\"\n"
                   "\t\t\"totalsize\"\t\t\"0\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1024\"\n"
                   "\t\t\t\"2999990\"\t\t\"2048\"\n\t\t}\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                   second_library.native() +
                   "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"2999991\"\t\t\"4096\"\n\t\t}\n\t}\n}\n");
    // 2025 below the client's own library (YRX level), 2026 in a second library (no YRX level); a
    // 2026 folder without packed content in the first library is no installation.
    make_folder(install_2025 / "YRX" / "Content" / "Paks");
    write_text(install_2025 / "YRX" / "Database" / "base.mrd", edition_2025_database(), kBase + 70);
    make_folder(steam / "steamapps" / "common" / "Velmora 2026" / "Database");
    make_folder(install_2026 / "Content" / "Paks");
    write_text(install_2026 / "Database" / "start.mrd", edition_2026_database(), kBase + 60);

    // The game's prefix, and another game's prefix that holds no Velmora folder.
    write_text(cloud / "career.mrd", edition_2026_database(), kBase + 100);
    // Same stem with the extension mrq: this file is what makes companion_present true for
    // career.mrd. It gets no entry of its own.
    write_text(cloud / "career.mrq", "companion");
    // A backup's name is the target's full name, a stamp in milliseconds and ".bak". The
    // companion's backup on the next line carries the same stamp, which is how the two are paired
    // into one BackupEntry.
    write_text(cloud / "career.mrd.1700000000000.bak", edition_2026_database());
    write_text(cloud / "career.mrq.1700000000000.bak", "companion backup");
    // The stamp may carry a counter, here ".2". The content is not a database, yet the backup is
    // still listed with an error and still counts towards career's two backups.
    write_text(cloud / "career.mrd.1700000500000.2.bak", "torn");
    // This path is not in edited_paths, yet "Edited copy" is expected. The renamed.mrd file below
    // covers the other way to that kind, through the request.
    write_text(cloud / "career_edited.mrd", edition_2026_database(), kBase + 90);
    // One table with three rows fits neither edition, so the entry is valid with counts 1 and 3
    // but has no profile.
    write_text(mod / "mod_league.mrd", test_database({{"league", 3}}), kBase + 80);
    make_folder(steam / "steamapps" / "compatdata" / "228980" / "pfx" / "drive_c" / "users" / "steamuser" /
                "Documents");

    write_text(saves / "broken.mrd", "not a database", kBase + 50);
    std::filesystem::path deep = saves;
    // Builds saves/d1/d2/d3/d4/d5/d6. The file in d6 must be found and the one in d7 must not,
    // which fixes the depth limit at six folders below the root. Since seven.mrd is dated +45,
    // between broken.mrd and six.mrd, finding it would shift the expected list.
    for (int level = 1; level <= 6; ++level) deep /= "d" + std::to_string(level);
    write_text(deep / "six.mrd", edition_2025_database(), kBase + 40);
    write_text(deep / "d7" / "seven.mrd", edition_2025_database(), kBase + 45);
    write_text(saves / "renamed.mrd", edition_2025_database(), kBase + 30);
    // A pipe with a database's name. Opening one for reading normally waits until a writer
    // appears, so a scan that did not check the file type first could hang here instead of
    // reporting an error.
    EXPECT_EQ(::mkfifo((saves / "pipe.mrd").c_str(), 0644), 0);
    spokewright::testing::set_modified(saves / "pipe.mrd", kBase + 20);
    // A backup whose target does not exist anywhere. It must appear among the backups but must not
    // produce a library entry.
    write_text(saves / "stash" / "old.mrd.1600000000000.bak", "garbage");
    // Dated +200, newer than everything else, so it would become the first entry if the walk
    // followed the folder link made below.
    write_text(temp / "elsewhere" / "linked.mrd", edition_2025_database(), kBase + 200);
    std::filesystem::create_directory_symlink(temp / "elsewhere", saves / "link");
    // A link to a file that the walk finds anyway. It must add neither an entry nor a count: saves
    // reports four files, namely broken, six, renamed and pipe.
    std::filesystem::create_symlink(saves / "renamed.mrd", saves / "alias.mrd");

    // This folder lies under no root, so the file and its backup are reachable only through
    // recent_paths.
    write_text(temp / "recent" / "outside.mrd", edition_2026_database(), kBase + 10);
    write_text(temp / "recent" / "outside.mrd.1700000900000.bak", edition_2026_database());
    write_text(temp / "recent" / "notes.txt", "not a database");
    // The database itself is never written. Its name in recent_paths has to be enough for the scan
    // to look in that folder and find the backups left behind.
    write_text(temp / "gone" / "missing.mrd.1700000800000.bak", edition_2025_database());
    write_text(temp / "gone" / "missing.mrq.1700000800000.bak", "companion backup");
  }

  // The inputs overlap on purpose. The upper-case cloud path names a root already found through
  // the prefix, so it adds none. The edition folder contains both cloud and mod, so it is its own
  // root with three files, but those files keep the labels of the first roots that found them. The
  // missing folder stays in the list, marked as absent.
  LibraryScanRequest request() const {
    // Among the recent paths, career.mrd is already known and must not be listed twice, and
    // notes.txt lacks the database extension and must yield no entry. The 2025 installation is
    // both configured and in the Steam library, and it is expected once, as configured. The custom
    // one does not exist on disk but is still reported.
    return LibraryScanRequest{
        .roots = {saves.native(), upper_ascii(cloud.native()), edition_folder.native(), (temp / "missing").native()},
        .recent_paths = {(temp / "recent" / "outside.mrd").native(), (temp / "gone" / "missing.mrd").native(),
                         (cloud / "career.mrd").native(), (temp / "recent" / "notes.txt").native()},
        .edited_paths = {upper_ascii((saves / "renamed.mrd").native())},
        .configured_installations = {{install_2025.native(), "yrx-2025"},
                                     {(temp / "configured" / "Velmora X").native(), "custom"}},
    };
  }
};

// Builds the part that readable and unreadable files share. The fields not set here keep their
// defaults, so a comparison also checks that the scan left them alone.
LibraryEntry entry(const std::filesystem::path& path, std::string kind, std::string label, std::int64_t modified) {
  LibraryEntry e;
  e.path = path.native();
  e.file_name = path.filename().native();
  e.kind = std::move(kind);
  e.source_label = std::move(label);
  // The pipe has no size to ask for, and file_size would throw on it, so anything but a regular
  // file expects 0.
  e.size = std::filesystem::is_regular_file(path) ? size_of(path) : 0;
  // The offsets are in seconds and the result is in milliseconds: kBase + 100 becomes
  // 1700000100000.
  e.modified_ms = static_cast<std::uint64_t>(modified) * 1000;
  return e;
}

// Works on its own copy of the entry and returns it, so it can wrap entry() directly. Passing
// nullopt describes a file that reads well but matches no known profile, which leaves the profile
// fields empty.
LibraryEntry valid(LibraryEntry e, std::optional<ProfileInfo> profile, std::uint64_t tables, std::uint64_t rows) {
  e.valid = true;
  e.table_count = tables;
  e.row_count = rows;
  if (profile) {
    e.profile_id = profile->id;
    e.profile_name = profile->name;
    e.yrx_version = profile->version;
  }
  return e;
}

const ProfileInfo k2025{"yrx-2025", "Velmora 2025", "YRX 2025"};
const ProfileInfo k2026{"yrx-2026", "Velmora 2026", "YRX 2026"};

// Runs one scan over the whole tree and compares installations, roots, entries, backups and
// activity in turn. The expected values are written out in full, order included, so a change to
// the Machine tree usually needs changes in several of these lists.
TEST(LibraryScan, WholeMachine) {
  Machine m;
  // A fixed clock, later than every modification date in the tree, keeps the result independent of
  // when the test runs.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(kBase + 5000));
  // The environment holds just HOME, pointing into the fake tree, and the only running process is
  // "steam", so the real machine's home folder and processes do not enter the result.
  LibraryScanResult result = scan_database_library(m.request(), test_deps({{"HOME", m.home.native()}}, {"steam"}, now));

  // Configured locations come first in the order of the request, then the one found in the Steam
  // library. The last field tells whether the folder exists.
  const std::vector<GameInstallation> installations = {
      {"yrx-2025", "YRX 2025", m.install_2025.native(), "Configured location", true},
      {"custom", "Velmora", (m.temp / "configured" / "Velmora X").native(), "Configured location", false},
      {"yrx-2026", "YRX 2026", m.install_2026.native(), "Steam library", true},
  };
  EXPECT_EQ(result.installations, installations);

  // The order is prefix folders, installation databases, then added folders as requested. The last
  // two fields are whether the folder exists and how many database files were found below it. The
  // edition folder's 3 is cloud's 2 plus mod's 1, so a file counts for each root that contains it,
  // although it is listed once.
  const std::vector<LibraryRoot> roots = {
      {m.cloud.native(), "YRX 2026 cloud saves", true, 2},
      {m.mod.native(), "YRX 2026 databases", true, 1},
      {(m.steamuser / "Documents" / "Velmora 2026").native(), "YRX 2026 documents", false, 0},
      {(m.install_2025 / "YRX" / "Database").native(), "YRX 2025 installation database", true, 1},
      {(m.install_2026 / "Database").native(), "YRX 2026 installation database", true, 1},
      {m.saves.native(), "Added folder \u00b7 saves", true, 4},
      {m.edition_folder.native(), "Added folder \u00b7 Velmora 2026", true, 3},
      {(m.temp / "missing").native(), "Added folder \u00b7 missing", false, 0},
  };
  EXPECT_EQ(result.roots, roots);

  LibraryEntry career =
      valid(entry(m.cloud / "career.mrd", "Career save", "YRX 2026 cloud saves", kBase + 100), k2026, 3, 37);
  career.companion_present = true;
  // The readable backup and the torn one both count, but the backup of the companion does not.
  career.backup_count = 2;
  career.warnings = {kSteamSync};
  LibraryEntry edited =
      valid(entry(m.cloud / "career_edited.mrd", "Edited copy", "YRX 2026 cloud saves", kBase + 90), k2026, 3, 37);
  edited.warnings = {kSteamSync};
  LibraryEntry league =
      valid(entry(m.mod / "mod_league.mrd", "Original database", "YRX 2026 databases", kBase + 80), std::nullopt, 1, 3);
  league.yrx_version = "YRX 2026";  // from the folder name: no profile fits
  LibraryEntry broken = entry(m.saves / "broken.mrd", "MRD file", "Added folder \u00b7 saves", kBase + 50);
  // A file that cannot be parsed stays in the list with the parser's message and without the valid
  // flag.
  broken.error = "at byte 0: not a test database";
  LibraryEntry pipe = entry(m.saves / "pipe.mrd", "MRD file", "Added folder \u00b7 saves", kBase + 20);
  pipe.error = "The file is not a regular file";
  LibraryEntry outside_entry =
      valid(entry(m.temp / "recent" / "outside.mrd", "MRD file", "Recent file", kBase + 10), k2026, 3, 37);
  outside_entry.backup_count = 1;
  // Newest first, whatever root a file came from: the offsets run from +100 for career.mrd down to
  // +10 for outside.mrd.
  const std::vector<LibraryEntry> entries = {
      career,
      edited,
      league,
      valid(entry(m.install_2025 / "YRX" / "Database" / "base.mrd", "Original database",
                  "YRX 2025 installation database", kBase + 70),
            k2025, 4, 52),
      valid(entry(m.install_2026 / "Database" / "start.mrd", "Original database", "YRX 2026 installation database",
                  kBase + 60),
            k2026, 3, 37),
      broken,
      valid(entry(m.saves / "d1/d2/d3/d4/d5/d6/six.mrd", "MRD file", "Added folder \u00b7 saves", kBase + 40), k2025, 4,
            52),
      valid(entry(m.saves / "renamed.mrd", "Edited copy", "Added folder \u00b7 saves", kBase + 30), k2025, 4, 52),
      pipe,
      outside_entry,
  };
  // The count has to stop the test when it differs, because the loop below indexes both lists with
  // the same number.
  ASSERT_EQ(result.entries.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(result.entries[i], entries[i]) << "entry " << i;

  // Fills the fields that follow from the names and the file. Whether the backup is valid, its
  // error, profile and companion are set afterwards for each case.
  auto backup = [&](const std::filesystem::path& target, std::string stamp, std::uint64_t created,
                    const std::filesystem::path& file) {
    BackupEntry b;
    // The identifier keeps the whole stamp with its counter, while created_ms holds only the
    // number. For the torn backup that is "1700000500000.2" against 1700000500000, so two backups
    // of the same millisecond still differ.
    b.id = spokewright::path_key(target) + "::" + stamp;
    b.target_path = target.native();
    b.backup_path = file.native();
    b.file_name = target.filename().native();
    b.created_ms = created;
    b.size = size_of(file);
    return b;
  };
  BackupEntry outside = backup(m.temp / "recent" / "outside.mrd", "1700000900000", 1700000900000,
                               m.temp / "recent" / "outside.mrd.1700000900000.bak");
  outside.valid = true;
  outside.profile_name = "Velmora 2026";
  outside.yrx_version = "YRX 2026";
  BackupEntry missing = backup(m.temp / "gone" / "missing.mrd", "1700000800000", 1700000800000,
                               m.temp / "gone" / "missing.mrd.1700000800000.bak");
  missing.companion_backup_path = (m.temp / "gone" / "missing.mrq.1700000800000.bak").native();
  missing.valid = true;
  missing.profile_name = "Velmora 2025";
  missing.yrx_version = "YRX 2025";
  BackupEntry torn =
      backup(m.cloud / "career.mrd", "1700000500000.2", 1700000500000, m.cloud / "career.mrd.1700000500000.2.bak");
  torn.error = "at byte 0: not a test database";
  // The content cannot be read, yet a version is expected, while old.mrd's unreadable backup in
  // the stash folder has none. Only the torn one lies below a folder named for an edition.
  torn.yrx_version = "YRX 2026";
  BackupEntry earlier =
      backup(m.cloud / "career.mrd", "1700000000000", 1700000000000, m.cloud / "career.mrd.1700000000000.bak");
  earlier.companion_backup_path = (m.cloud / "career.mrq.1700000000000.bak").native();
  earlier.valid = true;
  earlier.profile_name = "Velmora 2026";
  earlier.yrx_version = "YRX 2026";
  BackupEntry old = backup(m.saves / "stash" / "old.mrd", "1600000000000", 1600000000000,
                           m.saves / "stash" / "old.mrd.1600000000000.bak");
  old.error = "at byte 0: not a test database";
  // Ordered by stamp, newest first, across all folders. Backups of one database are therefore not
  // necessarily next to each other.
  const std::vector<BackupEntry> backups = {outside, missing, torn, earlier, old};
  ASSERT_EQ(result.backups.size(), backups.size());
  for (std::size_t i = 0; i < backups.size(); ++i) EXPECT_EQ(result.backups[i], backups[i]) << "backup " << i;

  EXPECT_FALSE(result.activity.game_running);
  EXPECT_TRUE(result.activity.steam_running);
  EXPECT_FALSE(result.truncated);
}

// With an empty request and a home folder that does not exist, the scan must return empty lists
// rather than fail, and must still look at the processes: yrx.exe alone sets game_running.
TEST(LibraryScan, EmptyMachineStillAnswersActivity) {
  spokewright_test::TempDir temp;
  LibraryScanResult result =
      scan_database_library(LibraryScanRequest{}, test_deps({{"HOME", (temp / "nobody").native()}}, {"yrx.exe"}));
  EXPECT_TRUE(result.roots.empty());
  EXPECT_TRUE(result.entries.empty());
  EXPECT_TRUE(result.installations.empty());
  EXPECT_TRUE(result.backups.empty());
  EXPECT_TRUE(result.activity.game_running);
  EXPECT_FALSE(result.truncated);
}

// The host's listings, with chosen folders reported as mounted from another file system.
class MountingFileSystem final : public LibraryFileSystem {
 public:
  std::string mounted_name;
  // Takes the real listing and overwrites the mount flag of each entry, so just the chosen name
  // looks mounted and no real mount is needed. A failed listing is passed on as it is.
  std::expected<std::vector<DirectoryEntry>, OsError> list_directory(const std::filesystem::path& folder) override {
    auto listed = system_library_file_system().list_directory(folder);
    if (listed) {
      for (DirectoryEntry& entry : *listed) entry.mount_point = entry.name == mounted_name;
    }
    return listed;
  }
  std::expected<FileMetadata, OsError> metadata(const std::filesystem::path& path, bool follow_links) override {
    return system_library_file_system().metadata(path, follow_links);
  }
  std::expected<std::vector<std::uint8_t>, OsError> read_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) override {
    return system_library_file_system().read_file(path, max_bytes);
  }
};

// The root itself may be a link, but inside it a linked folder, a linked file and a mounted folder
// are all left out. Of the five .mrd names that could be reached, two remain.
TEST(WalkLibraryRoot, LinkedRootIsWalkedButLinksAndMountsInsideAreNot) {
  spokewright_test::TempDir temp;
  write_text(temp / "real" / "top.mrd", "x");
  write_text(temp / "real" / "mnt" / "mounted.mrd", "x");
  write_text(temp / "real" / "sub" / "inner.mrd", "x");
  write_text(temp / "real" / "sub" / "inner.mrd.1700000000000.bak", "x");
  write_text(temp / "outside" / "far.mrd", "x");
  std::filesystem::create_directory_symlink(temp / "outside", temp / "real" / "sub" / "away");
  std::filesystem::create_symlink(temp / "outside" / "far.mrd", temp / "real" / "near.mrd");
  std::filesystem::create_directory_symlink(temp / "real", temp / "root-link");

  MountingFileSystem fs;
  fs.mounted_name = "mnt";
  FolderListings listings(fs);
  RootWalk walk = walk_library_root(temp / "root-link", listings);
  std::vector<std::string> databases;
  // Paths come back below the link's own name, not below the folder it points to.
  // lexically_relative works on the text alone, so it would expose a walk that had resolved the
  // root.
  for (const auto& path : walk.databases) databases.push_back(path.lexically_relative(temp / "root-link").native());
  std::sort(databases.begin(), databases.end());
  EXPECT_EQ(databases, (std::vector<std::string>{"sub/inner.mrd", "top.mrd"}));
  EXPECT_EQ(walk.backups,
            (std::vector<std::filesystem::path>{temp / "root-link" / "sub" / "inner.mrd.1700000000000.bak"}));
  EXPECT_FALSE(walk.stopped);
}

// Each kind describes the name itself, so the link to a folder is reported as a link and not as a
// directory. Collecting into a map removes any dependence on the order of the listing.
TEST(SystemLibraryFileSystem, ListingDescribesEachEntryItself) {
  spokewright_test::TempDir temp;
  write_text(temp / "file.mrd", "x");
  make_folder(temp / "folder");
  std::filesystem::create_directory_symlink(temp / "folder", temp / "link");
  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0644), 0);
  auto listed = system_library_file_system().list_directory(temp.path());
  ASSERT_TRUE(listed);
  std::map<std::string, EntryKind> kinds;
  for (const DirectoryEntry& entry : *listed) {
    kinds[entry.name] = entry.kind;
    EXPECT_FALSE(entry.mount_point) << entry.name;
  }
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"file.mrd", EntryKind::kRegular},
                                                     {"folder", EntryKind::kDirectory},
                                                     {"link", EntryKind::kSymlink},
                                                     {"pipe", EntryKind::kOther}}));
  EXPECT_FALSE(system_library_file_system().list_directory(temp / "file.mrd"));
  // Must fail at once: opening the pipe in the ordinary way would wait for a writer that never
  // comes.
  EXPECT_FALSE(system_library_file_system().list_directory(temp / "pipe"));

  // The kernel's process folder is mounted on the root folder.
  auto root = system_library_file_system().list_directory("/");
  ASSERT_TRUE(root);
  auto proc = std::find_if(root->begin(), root->end(), [](const DirectoryEntry& e) { return e.name == "proc"; });
  ASSERT_NE(proc, root->end());
  EXPECT_TRUE(proc->mount_point);
}

// Database files and backups spread over added folders; every database file is one second newer than
// the one written before it, and root R's backups carry the stamps R*1000000 + i.
struct LimitCase {
  const char* name;
  std::vector<std::size_t> databases_per_root;
  // Read with the same index as databases_per_root, so both lists need the same length.
  std::vector<std::size_t> backups_per_root;
  // Files counted per root before the overall cut, so the sum can exceed entries: 60 and 61 give
  // 121, of which 120 are kept.
  std::vector<std::uint64_t> discovered;
  std::size_t entries;
  std::size_t backups;
  std::uint64_t oldest_backup_ms;  // the last kept backup's stamp; 0 when none is kept
  bool truncated;
};

class LibraryScanLimits : public ::testing::TestWithParam<LimitCase> {};

// Fills the roots, scans once, then checks the counts, the flag and which files survived the cut.
TEST_P(LibraryScanLimits, CutsAndFlags) {
  const LimitCase& c = GetParam();
  spokewright_test::TempDir temp;
  LibraryScanRequest request;
  std::int64_t time = kBase;
  for (std::size_t r = 0; r < c.databases_per_root.size(); ++r) {
    const std::filesystem::path root = make_folder(temp / ("root" + std::to_string(r)));
    request.roots.push_back(root.native());
    for (std::size_t i = 0; i < c.databases_per_root[r]; ++i) {
      // The time rises across roots too, so no two files share a date and the newest one is in the
      // last root that has any.
      write_text(root / ("db" + std::to_string(i) + ".mrd"), "x", ++time);
    }
    for (std::size_t i = 0; i < c.backups_per_root[r]; ++i) {
      write_text(root / fmt::format("db0.mrd.{}.bak", 1'000'000 * (r + 1) + i), "x");
    }
  }
  // No environment is passed, so the added folders are the only roots and the discovered counts
  // can be compared as one list.
  LibraryScanResult result = scan_database_library(request, test_deps({}));
  std::vector<std::uint64_t> discovered;
  for (const LibraryRoot& root : result.roots) discovered.push_back(root.discovered_files);
  EXPECT_EQ(discovered, c.discovered);
  ASSERT_EQ(result.entries.size(), c.entries);
  ASSERT_EQ(result.backups.size(), c.backups);
  EXPECT_EQ(result.truncated, c.truncated);
  // Newest first, and the cut keeps the newest.
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    // After 121 files time is kBase + 121. Entries 0 to 119 must then carry kBase + 121 down to
    // kBase + 2, and the first file written, at kBase + 1, is the one dropped.
    EXPECT_EQ(result.entries[i].modified_ms, static_cast<std::uint64_t>(time - static_cast<std::int64_t>(i)) * 1000);
  }
  for (std::size_t i = 1; i < result.backups.size(); ++i) {
    EXPECT_GT(result.backups[i - 1].created_ms, result.backups[i].created_ms);
  }
  if (!result.backups.empty()) {
    // Checking the last kept stamp shows that the cut removed the oldest backups and not just the
    // right number of them.
    EXPECT_EQ(result.backups.back().created_ms, c.oldest_backup_ms);
  }
}

// Reaching 120 databases in one root sets the flag even though nothing is missing, and 119 does
// not. With 241 backups over two roots, 240 are kept: stamp 1000000 is dropped, 1000001 is the
// oldest left, and the flag stays false because neither root reached 240 alone. One root with 240
// loses nothing but stops its walk and sets the flag.
INSTANTIATE_TEST_SUITE_P(
    Walks, LibraryScanLimits,
    ::testing::Values(LimitCase{"exactly120InOneRoot", {120}, {0}, {120}, 120, 0, 0, true},
                      LimitCase{"119InOneRoot", {119}, {0}, {119}, 119, 0, 0, false},
                      LimitCase{"121OverTwoRoots", {60, 61}, {0, 0}, {60, 61}, 120, 0, 0, true},
                      LimitCase{"241BackupsOverTwoRoots", {1, 1}, {120, 121}, {1, 1}, 2, 240, 1'000'001, false},
                      LimitCase{"240BackupsStopTheWalk", {0}, {240}, {0}, 0, 240, 1'000'000, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace spokewright

// Library and backup entries: kinds, path keys, edition labels, backup counts, times, and what an
// unreadable file or an unlistable folder gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <map>
#include <new>
#include <set>

#include <spokewright_test/deflate_bomb.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "fixtures/library_fixtures.hpp"
#include "library/library_entries.hpp"
#include "library/library_paths.hpp"
#include "library/library_scan.hpp"
#include "yrx_mrd/reader.hpp"

namespace spokewright {
namespace {

using spokewright::testing::edition_2025_database;
using spokewright::testing::make_folder;
using spokewright::testing::test_deps;
using spokewright::testing::write_text;

// The name becomes the last part of the gtest test name, so it must be unique and hold only
// letters, digits or underscores.
struct KindCase {
  const char* name;
  std::string path;
  std::string label;
  std::vector<std::string> edited;
  std::string kind;
};

class LibraryEntryKind : public ::testing::TestWithParam<KindCase> {};

// The edited paths go through path_key just as the scan's keys do, so a case may spell them with
// other capitals or slashes and still match.
TEST_P(LibraryEntryKind, FirstRuleThatHoldsDecides) {
  const KindCase& c = GetParam();
  EditedKeys keys;
  for (const auto& text : c.edited) keys.insert(path_key(std::filesystem::path(text)));
  const std::filesystem::path path(c.path);
  EXPECT_EQ(library_entry_kind(path, library_file_name(path), c.label, keys), c.kind);
}

// The order of the rules matters: the first case lies in a Cloud folder with a cloud label, yet
// its _edited name makes it an edited copy. Folder names match in any case, while the label
// "Installation" does not count as an installation database. Paths with backslashes are one single
// component to std::filesystem on POSIX, so the folder rules cannot rely on walking the path's
// components.
INSTANTIATE_TEST_SUITE_P(
    Rules, LibraryEntryKind,
    ::testing::Values(
        KindCase{"editedNameInCloudFolder",
                 "/p/Velmora 2026/Cloud/career_edited.mrd",
                 "YRX 2026 cloud saves",
                 {},
                 "Edited copy"},
        KindCase{"editedKeyInOtherCaseAndSlashes",
                 "/p/Saves/copy.mrd",
                 "Added folder",
                 {"\\P\\SAVES\\COPY.MRD"},
                 "Edited copy"},
        KindCase{"dashEditedInCapitals", "/p/Saves/league-EDITED.mrd", "", {}, "Edited copy"},
        KindCase{"editedFolder", "/p/Edited/league.mrd", "", {}, "Edited copy"},
        KindCase{"editedFolderWithBackslashes", "C:\\p\\EDITED\\league.mrd", "", {}, "Edited copy"},
        KindCase{"cloudFolder", "/p/Velmora 2026/CLOUD/career.mrd", "Recent file", {}, "Career save"},
        KindCase{
            "installationLabel", "/games/v/Data/start.mrd", "YRX 2025 installation database", {}, "Original database"},
        KindCase{"installationInOtherCaseIsNotTheLabelRule", "/games/v/start.mrd", "Installation", {}, "MRD file"},
        KindCase{"databaseInName", "/p/mydatabase.mrd", "", {}, "Original database"},
        KindCase{"modFolder", "/p/Mod/league.mrd", "", {}, "Original database"},
        KindCase{"modFolderWithBackslashes", "D:\\Saves\\MOD\\league.mrd", "", {}, "Original database"},
        KindCase{"plainFolder", "/p/Saves/league.mrd", "Added folder \u00b7 Saves", {}, "MRD file"},
        KindCase{"unrelatedEditedKey", "/p/Saves/league.mrd", "", {"/p/Saves/other.mrd"}, "MRD file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The key makes different spellings of one path equal. Lower-casing covers all of Unicode and can
// lengthen the text: U+0130 becomes an i followed by U+0307. A byte that is not UTF-8 becomes
// U+FFFD, so a key can be made for any file name.
TEST(PathKey, BackslashesAndFullLowerCase) {
  EXPECT_EQ(path_key("/Saves/Career.MRD"), "\\saves\\career.mrd");
  EXPECT_EQ(path_key("C:\\Users\\\u00c9MILE\\\u01c4.mrd"), "c:\\users\\\u00e9mile\\\u01c6.mrd");
  EXPECT_EQ(path_key("/\u0130"), "\\i\u0307");
  EXPECT_EQ(path_key("/\u039f\u03a3"), "\\\u03bf\u03c2");  // a final sigma
  EXPECT_EQ(path_key(std::filesystem::path(std::string("/A\xff"))), "\\a\xef\xbf\xbd");
}

struct LabelCase {
  std::string path;
  std::optional<std::string> label;
};

// The folder name must hold "Velmora", one space and four digits, in that exact case; what follows
// the digits is ignored, so "Velmora 2025x" gives YRX 2025. The year is copied, not looked up, as
// 2031 shows. When two folders match, the one nearest the root wins.
TEST(EditionLabelFromPath, FirstVelmoraFolderWithFourDigits) {
  const LabelCase cases[] = {
      {"/games/Velmora 2026 Beta/db.mrd", "YRX 2026"},
      {"/games/Velmora 26/db.mrd", std::nullopt},
      {"/games/velmora 2025/db.mrd", std::nullopt},
      {"/games/Velmora  2025/db.mrd", std::nullopt},
      {"C:\\Games\\Velmora 2025\\db.mrd", "YRX 2025"},
      {"/a/Velmora 2026/b/Velmora 2025/db.mrd", "YRX 2026"},
      {"/a/Velmora 2025x/db.mrd", "YRX 2025"},
      {"/a/Velmora 202/db.mrd", std::nullopt},
      {"Velmora 2031", "YRX 2031"},
  };
  for (const LabelCase& c : cases) EXPECT_EQ(edition_label_from_path(c.path), c.label) << c.path;
}

// A trailing slash or "/." still names the folder before it. A path that ends in ".." is not
// resolved to its parent; like the root, "." and a name that is not UTF-8, it gives the default.
TEST(LibraryFileName, LastComponentOrTheDefault) {
  EXPECT_EQ(library_file_name("/saves/career.mrd"), "career.mrd");
  EXPECT_EQ(library_file_name("/saves/Career/"), "Career");
  EXPECT_EQ(library_file_name("/saves/Career/."), "Career");
  EXPECT_EQ(library_file_name("career.mrd"), "career.mrd");
  EXPECT_EQ(library_file_name("/"), "database.mrd");
  EXPECT_EQ(library_file_name("."), "database.mrd");
  EXPECT_EQ(library_file_name("/saves/.."), "database.mrd");
  EXPECT_EQ(library_file_name(std::filesystem::path(std::string("/saves/\xff.mrd"))), "database.mrd");
}

// Nanoseconds are cut down, not rounded: 1 s and 1500000 ns give 1000 + 1 = 1001. Times before
// 1970 become 0, and a time whose milliseconds do not fit 64 bits stops at the largest value
// instead of wrapping round.
TEST(ModifiedMilliseconds, WholeMillisecondsSince1970) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMaxSeconds = std::numeric_limits<std::int64_t>::max();
  const std::tuple<std::int64_t, std::uint32_t, std::uint64_t> cases[] = {
      {-1, 500'000'000, 0},   {0, 999'999, 0}, {1, 1'500'000, 1001}, {1'700'000'000, 999'999'999, 1'700'000'000'999},
      {kMaxSeconds, 0, kMax},
  };
  for (const auto& [seconds, nanos, expected] : cases) {
    FileMetadata metadata;
    metadata.modified_seconds = seconds;
    metadata.modified_nanoseconds = nanos;
    EXPECT_EQ(modified_milliseconds(metadata), expected) << seconds;
  }
}

// A backup's name is the full database name, a dot, more text and ".bak", matched by exact case.
// The two stamped files and the folder count, which makes 3; the capitals, the .mrq companion and
// the ".bak.old" name do not. A folder that cannot be listed, or a path with no file name, gives
// 0.
TEST(CountDatabaseBackups, ExactPrefixAndEnding) {
  spokewright_test::TempDir temp;
  const std::filesystem::path career = write_text(temp / "career.mrd", "x");
  write_text(temp / "career.mrd.1700000000000.bak", "x");
  write_text(temp / "career.mrd.1700000000000.2.bak", "x");
  make_folder(temp / "career.mrd.1700000000001.bak");  // entries of any type count
  write_text(temp / "CAREER.MRD.1700000000000.BAK", "x");
  write_text(temp / "career.mrq.1700000000000.bak", "x");
  write_text(temp / "career.mrd.1700000000000.bak.old", "x");
  FolderListings listings(system_library_file_system());
  EXPECT_EQ(count_database_backups(career, listings), 3u);
  EXPECT_EQ(count_database_backups(temp / "missing" / "career.mrd", listings), 0u);
  EXPECT_EQ(count_database_backups("/", listings), 0u);
}

// The backup's name is split into the database name and the stamp. The id joins the database's
// path key and the whole stamp "1700000000000.2", so two backups from the same millisecond stay
// apart, while created_ms takes just the number before the dot. The companion is the .mrq backup
// with the same stamp.
TEST(BuildBackupEntry, CompanionBackupAndStamp) {
  spokewright_test::TempDir temp;
  write_text(temp / "career.mrd.1700000000000.2.bak", edition_2025_database());
  write_text(temp / "career.mrq.1700000000000.2.bak", "companion");
  write_text(temp / "lonely.mrq.1700000000000.bak", "companion");
  const LibraryScanDeps deps = test_deps({});

  auto entry = build_backup_entry(temp / "career.mrd.1700000000000.2.bak", deps);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, path_key(temp / "career.mrd") + "::1700000000000.2");
  EXPECT_EQ(entry->created_ms, 1700000000000u);
  EXPECT_EQ(entry->file_name, "career.mrd");
  EXPECT_EQ(entry->companion_backup_path, (temp / "career.mrq.1700000000000.2.bak").native());
  EXPECT_TRUE(entry->valid);
  EXPECT_EQ(entry->profile_name, "Velmora 2025");

  // Companion backups get no entry of their own, with or without a matching .mrd backup, and
  // neither does a name without a stamp.
  EXPECT_FALSE(build_backup_entry(temp / "career.mrq.1700000000000.2.bak", deps));
  EXPECT_FALSE(build_backup_entry(temp / "lonely.mrq.1700000000000.bak", deps));
  EXPECT_FALSE(build_backup_entry(temp / "career.mrd", deps));
  // A name that parses but names no file: an entry that says why it cannot be read.
  auto gone = build_backup_entry(temp / "Velmora 2026" / "gone.mrd.5.bak", deps);
  // The version still comes from the folder name "Velmora 2026" although nothing could be read.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->valid);
  EXPECT_EQ(gone->error, os_error_text(ENOENT));
  EXPECT_EQ(gone->size, 0u);
  EXPECT_EQ(gone->yrx_version, "YRX 2026");
  EXPECT_EQ(gone->companion_backup_path, std::nullopt);
}

// The host's file system with chosen metadata failures, counting the listings it makes.
class CountingFileSystem final : public LibraryFileSystem {
 public:
  // Keyed by the path text as passed in, so one folder asked for under two spellings would show up
  // as two keys.
  std::map<std::string, int> listings;
  std::set<std::string> failing_metadata;

  // Counted before the call is passed on, so a listing that fails is counted too.
  std::expected<std::vector<DirectoryEntry>, OsError> list_directory(const std::filesystem::path& folder) override {
    ++listings[folder.native()];
    return system_library_file_system().list_directory(folder);
  }
  std::expected<FileMetadata, OsError> metadata(const std::filesystem::path& path, bool follow_links) override {
    // Only metadata fails for the chosen paths; read_file below passes them on, which lets a test
    // tell the two apart.
    if (failing_metadata.contains(path.native())) return std::unexpected(OsError{EIO});
    return system_library_file_system().metadata(path, follow_links);
  }
  std::expected<std::vector<std::uint8_t>, OsError> read_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) override {
    return system_library_file_system().read_file(path, max_bytes);
  }
};

// hidden.mrd has the newest real time, but its metadata fails, so its time is 0 and it sorts last,
// after old.mrd at 1000 s. The folder inner is a root and also lies inside another root, and two
// files are recent paths as well; each file must still appear once.
TEST(LibraryScanFiles, UnreadableTimeSortsAs1970AndEachFolderIsListedOnce) {
  spokewright_test::TempDir temp;
  const std::filesystem::path saves = make_folder(temp / "saves");
  write_text(saves / "old.mrd", edition_2025_database(), 1'000);
  write_text(saves / "hidden.mrd", edition_2025_database(), 1'700'000'000);
  write_text(saves / "inner" / "new.mrd", edition_2025_database(), 1'600'000'000);
  write_text(saves / "inner" / "new.mrd.1600000000000.bak", edition_2025_database());
  CountingFileSystem fs;
  fs.failing_metadata.insert((saves / "hidden.mrd").native());
  LibraryScanDeps deps = test_deps({});
  // deps keeps only a pointer, so fs must live until the scan is done.
  deps.file_system = &fs;
  LibraryScanRequest request;
  request.roots = {saves.native(), (saves / "inner").native()};
  request.recent_paths = {(saves / "inner" / "new.mrd").native(), (saves / "old.mrd").native()};

  LibraryScanResult result = scan_database_library(request, deps);
  ASSERT_EQ(result.entries.size(), 3u);
  EXPECT_EQ(result.entries[0].file_name, "new.mrd");
  EXPECT_EQ(result.entries[0].backup_count, 1u);
  EXPECT_EQ(result.entries[1].file_name, "old.mrd");
  EXPECT_EQ(result.entries[2].file_name, "hidden.mrd");
  EXPECT_EQ(result.entries[2].size, 0u);
  EXPECT_EQ(result.entries[2].modified_ms, 0u);
  EXPECT_TRUE(result.entries[2].valid);  // reading does not need the metadata
  EXPECT_EQ(result.backups.size(), 1u);
  // Searching the roots and counting the backups have to share their listings: the two folders,
  // saves and inner, are each read once.
  for (const auto& [folder, count] : fs.listings) EXPECT_EQ(count, 1) << folder;
  EXPECT_EQ(fs.listings.size(), 2u);
}

// Hostile files make their own entries invalid; the rest of the scan answers as usual.
TEST(LibraryScanFiles, HostileFilesAreInvalidEntries) {
  // Five files, of which four cannot be opened as databases, each for a different reason: file
  // size, declared payload size, memory running out in the reader, and file type.
  spokewright_test::TempDir temp;
  const std::filesystem::path saves = make_folder(temp / "saves");
  write_text(saves / "good.mrd", edition_2025_database(), 1'600'000'000);
  write_text(saves / "huge.mrd", "", 1'600'000'100);
  std::filesystem::resize_file(saves / "huge.mrd", std::uint64_t{100} << 30);  // sparse: takes no disk
  // The header declares 0xFFFFFFFF bytes, the 4294967295 that the expected error quotes. The file
  // itself is small enough to be read, so the refusal has to come from the MRD reader.
  const std::vector<std::uint8_t> bomb =
      spokewright_test::mrd_envelope(0xFFFFFFFFu, spokewright_test::zlib_zero_run((std::uint64_t{1} << 32) / 258));
  write_text(saves / "bomb.mrd", std::string_view(reinterpret_cast<const char*>(bomb.data()), bomb.size()),
             1'600'000'200);
  write_text(saves / "greedy.mrd", "greedy", 1'600'000'300);
  // Opening a pipe for reading normally waits until someone opens it for writing, so a scan that
  // did not check the file type first could hang here.
  ASSERT_EQ(::mkfifo((saves / "pipe.mrd").c_str(), 0600), 0);

  LibraryScanDeps deps = test_deps({});
  // Six bytes select the reader that throws, which shows that the scan turns the exception into an
  // entry. Other content goes to the fake reader first and then to the real one, which bomb.mrd
  // needs to get its real error.
  deps.read_database = [](std::span<const std::uint8_t> bytes) -> std::expected<yrx_mrd::MrdDatabase, std::string> {
    if (bytes.size() == 6) throw std::bad_alloc();  // "greedy": a reader that runs out of memory
    if (auto fake = spokewright::testing::fake_read_database(bytes)) return fake;
    return yrx_mrd::read_database(bytes);
  };
  LibraryScanRequest request;
  request.roots = {saves.native()};
  const LibraryScanResult result = scan_database_library(request, deps);

  std::map<std::string, const LibraryEntry*> by_name;
  // The map holds pointers into result.entries, so result must stay alive and unchanged while it
  // is used.
  for (const LibraryEntry& entry : result.entries) by_name[entry.file_name] = &entry;
  ASSERT_EQ(by_name.size(), 5u);
  EXPECT_TRUE(by_name["good.mrd"]->valid);
  const struct {
    const char* name;
    std::string error;
  } invalid[] = {
      {"huge.mrd", "The file is too large: the editor opens files of up to 1 GiB"},
      {"bomb.mrd", "MRD payload is larger than 1 GiB: header says 4294967295"},
      {"greedy.mrd", "Not enough memory to read the file"},
      {"pipe.mrd", "The file is not a regular file"},
  };
  for (const auto& c : invalid) {
    const LibraryEntry& entry = *by_name.at(c.name);
    EXPECT_FALSE(entry.valid) << c.name;
    EXPECT_EQ(entry.error, c.error) << c.name;
  }
  // A refused file still reports its size, since that comes from the metadata and not from the
  // content.
  EXPECT_EQ(by_name["huge.mrd"]->size, std::uint64_t{100} << 30);
}

}  // namespace
}  // namespace spokewright

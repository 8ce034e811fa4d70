/*
 * Checks how backup file names are read and how a chosen backup is put back over its database. The
 * name tests feed path text to the parser and to the companion name builder and compare target,
 * stamp and time. The restore tests lay out real files in a temporary folder and go through a
 * FaultyFileSystem with a fixed clock, so the names of the safety backups are known beforehand and
 * a chosen operation can be made to fail. They then compare the result with what is left on disk.
 */
#include "saving/backups.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include <fmt/format.h>

#include <spokewright_test/seed_corpus.hpp>

#include "fixtures/file_fixtures.hpp"

namespace spokewright {
namespace {

using spokewright_test::TempDir;
using ::testing::ElementsAre;
using testing::FaultyFileSystem;
using testing::fixed_context;
using testing::FsOp;
using ::testing::IsEmpty;
using testing::names_in;
using testing::read_text;
using testing::write_text;

// The stamp is the text between the database extension and the closing .bak: a millisecond number,
// optionally followed by a dot and an attempt number. It is kept as text, so "+5" and "007" come
// back unchanged while their times are 5 and 7. Extensions match in any letter case, and the
// target keeps the spelling it had.
TEST(BackupNames, Grammar) {
  struct Case {
    const char* path;
    const char* target;  // nullptr: not a backup name
    const char* stamp;
    // Read from the first part of the stamp alone: 1700.3 gives 1700.
    std::uint64_t ms;
  };
  // The largest accepted numbers are the limits of unsigned 64 bits for the time and unsigned 32
  // bits for the attempt; one more in either place is refused, not wrapped. In a.mrd.b.mrq.5.bak
  // the text after ".mrd." is "b.mrq.5", which does not start with a number, so the name is
  // refused even though ".mrq.5.bak" would parse.
  const Case cases[] = {
      {"/data/db.mrd.1700.bak", "/data/db.mrd", "1700", 1700},
      {"/data/DB.MRD.1700.3.BAK", "/data/DB.MRD", "1700.3", 1700},
      {"save.mrd.copy.mrd.17.bak", "save.mrd.copy.mrd", "17", 17},
      {"/d/db.mrq.1700.bak", "/d/db.mrq", "1700", 1700},
      {"/d/db.Mrq.1700000000123.99.bAk", "/d/db.Mrq", "1700000000123.99", 1700000000123},
      {"/d/db.mrd.+5.bak", "/d/db.mrd", "+5", 5},
      {"/d/db.mrd.5.1.2.bak", "/d/db.mrd", "5.1.2", 5},
      {"/d/db.mrd.007.bak", "/d/db.mrd", "007", 7},
      {"/d/db.mrd.18446744073709551615.4294967295.bak", "/d/db.mrd", "18446744073709551615.4294967295",
       18446744073709551615ull},
      // A ".mrd." anywhere wins over a later ".mrq.".
      {"/d/a.mrd.b.mrq.5.bak", nullptr, nullptr, 0},
      {"/d/a.mrq.b.mrd.5.bak", "/d/a.mrq.b.mrd", "5", 5},
      {"/d/caf\xc3\xa9.mrd.5.bak", "/d/caf\xc3\xa9.mrd", "5", 5},
      {"/d/db.mrd.bak", nullptr, nullptr, 0},
      {"/d/db.mrd..bak", nullptr, nullptr, 0},
      {"/d/db.mrd.x.bak", nullptr, nullptr, 0},
      {"/d/db.mrd.-5.bak", nullptr, nullptr, 0},
      {"/d/db.mrd.+.bak", nullptr, nullptr, 0},
      {"/d/db.mrd.++5.bak", nullptr, nullptr, 0},
      {"/d/db.mrd.5..bak", nullptr, nullptr, 0},
      {"/d/db.mrd.5.+.bak", nullptr, nullptr, 0},
      {"/d/db.mrd. 5.bak", nullptr, nullptr, 0},
      {"/d/db.mrd.18446744073709551616.bak", nullptr, nullptr, 0},
      {"/d/db.mrd.5.4294967296.bak", nullptr, nullptr, 0},
      {"/d/db.mrd.5.bak.old", nullptr, nullptr, 0},
      {"/d/db.mrd.5", nullptr, nullptr, 0},
      {"/d/db.mrx.5.bak", nullptr, nullptr, 0},
      {"/d/.bak", nullptr, nullptr, 0},
      {"/d/\xff.mrd.5.bak", nullptr, nullptr, 0},
      {"/d/db.mrd.5.bak/", nullptr, nullptr, 0},
      {"/", nullptr, nullptr, 0},
      {"", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    const std::string_view text = c.path;
    // Each path is also written out as a seed named by its index in the table, so the first
    // becomes grammar-0. The index is a pointer difference, so c has to stay a reference into the
    // array; with a copy the subtraction would mean nothing.
    spokewright_test::write_seed("backup_name", fmt::format("grammar-{}", &c - cases),
                                 {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    auto parsed = parse_backup_file_name(c.path);
    if (c.target == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.path;
    EXPECT_EQ(parsed->target_path, c.target) << c.path;
    EXPECT_EQ(parsed->stamp, c.stamp) << c.path;
    EXPECT_EQ(parsed->created_ms, c.ms) << c.path;
  }
}

// The companion always gets a lower-case mrq, whatever the case of the database extension, while
// the stamp is copied as it is. A path without a file name has no companion and gives nullopt.
TEST(BackupNames, CompanionBackupCarriesTheSameStamp) {
  EXPECT_EQ(companion_backup_path("/data/db.mrd", "1700"), std::filesystem::path("/data/db.mrq.1700.bak"));
  EXPECT_EQ(companion_backup_path("/data/DB.MRD", "1700.2"), std::filesystem::path("/data/DB.mrq.1700.2.bak"));
  EXPECT_EQ(companion_backup_path("db.mrd", "5"), std::filesystem::path("db.mrq.5.bak"));
  EXPECT_EQ(companion_backup_path("/", "5"), std::nullopt);
  // What the safe write names its backups is what the parser reads back.
  auto parsed = parse_backup_file_name("/data/db.mrd.1700000000123.4.bak");
  ASSERT_TRUE(parsed.has_value());
  // Runs the parser's output through the name builder and parses that again. The attempt number 4
  // has to survive the trip, because a companion is looked up by the whole stamp and not by the
  // time alone.
  auto companion = companion_backup_path(parsed->target_path, parsed->stamp);
  ASSERT_TRUE(companion.has_value());
  auto reparsed = parse_backup_file_name(*companion);
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(reparsed->target_path, "/data/db.mrq");
  EXPECT_EQ(reparsed->stamp, "1700000000123.4");
}

// A stand-in for the MRD reader: files whose content begins "MRD" parse.
std::expected<void, std::string> fake_validate(std::span<const std::uint8_t> bytes) {
  // The length is tested first, so content shorter than three bytes is refused without reading
  // past its end. The error text turns up again at the end of the restore messages expected below.
  if (bytes.size() >= 3 && bytes[0] == 'M' && bytes[1] == 'R' && bytes[2] == 'D') return {};
  return std::unexpected("at byte 0: not an MRD file");
}

// Far from the stamps of the backups being restored, such as 1700, so a safety backup cannot take
// the name of the file it is restored from.
constexpr std::int64_t kNow = 1800000000000;

class RestoreTest : public ::testing::Test {
 protected:
  std::filesystem::path db() const { return dir / "db.mrd"; }
  std::filesystem::path mrq() const { return dir / "db.mrq"; }
  // The name expected for the copy of a current file, without an attempt number because nothing
  // else has taken it: safety("db.mrd") ends in db.mrd.1800000000000.bak.
  std::string safety(const char* name) const { return (dir / fmt::format("{}.{}.bak", name, kNow)).string(); }
  // The same validator serves the database backup and its companion.
  std::expected<RestoreBackupResult, std::string> restore(const std::filesystem::path& backup) {
    return restore_database_backup(backup.string(), fake_validate, fixed_context(fs, kNow));
  }

  TempDir dir;
  FaultyFileSystem fs;
};

// Only the database backup is passed in; the companion is found beside it by the shared stamp
// 1700. The current files are kept as safety backups, listed with the database first.
TEST_F(RestoreTest, DatabaseAndCompanionComeBackTogether) {
  write_text(db(), "MRD current");
  write_text(mrq(), "MRD current companion");
  write_text(dir / "db.mrd.1700.bak", "MRD old");
  write_text(dir / "db.mrq.1700.bak", "MRD old companion");
  auto result = restore(dir / "db.mrd.1700.bak");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->path, db().string());
  EXPECT_EQ(result->companion_path, mrq().string());
  EXPECT_THAT(result->safety_backup_paths, ElementsAre(safety("db.mrd"), safety("db.mrq")));
  EXPECT_EQ(read_text(db()), "MRD old");
  EXPECT_EQ(read_text(mrq()), "MRD old companion");
  EXPECT_EQ(read_text(safety("db.mrd")), "MRD current");
  EXPECT_EQ(read_text(safety("db.mrq")), "MRD current companion");
  // The restored backups stay where they were.
  EXPECT_EQ(read_text(dir / "db.mrd.1700.bak"), "MRD old");
  EXPECT_EQ(read_text(dir / "db.mrq.1700.bak"), "MRD old companion");
}

TEST_F(RestoreTest, CompanionFromAnotherMillisecondIsNotRestored) {
  write_text(db(), "MRD current");
  write_text(mrq(), "MRD current companion");
  write_text(dir / "db.mrd.1700.bak", "MRD old");
  write_text(dir / "db.mrq.1701.bak", "MRD other companion");
  std::filesystem::create_directory(dir / "db.mrq.1700.bak");  // not a regular file: ignored
  auto result = restore(dir / "db.mrd.1700.bak");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->companion_path, std::nullopt);
  EXPECT_THAT(result->safety_backup_paths, ElementsAre(safety("db.mrd")));
  EXPECT_EQ(read_text(mrq()), "MRD current companion");
}

// The target's spelling comes from the backup name with the stamp 1700.2 cut off, so DB.MRD stays
// in upper case.
TEST_F(RestoreTest, MissingTargetIsWrittenWithoutSafetyBackup) {
  write_text(dir / "DB.MRD.1700.2.bak", "MRD old");
  auto result = restore(dir / "DB.MRD.1700.2.bak");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->path, (dir / "DB.MRD").string());
  EXPECT_THAT(result->safety_backup_paths, IsEmpty());
  EXPECT_EQ(read_text(dir / "DB.MRD"), "MRD old");
}

// The last case gets furthest: both backups are readable and valid, and the failure comes only
// when the current companion is being backed up. Anything the save has made by then must be gone
// again.
TEST_F(RestoreTest, RefusalsLeaveEveryFileAsItWas) {
  struct Case {
    const char* name;
    const char* backup;
    // With nullptr the backup file is not created, which gives the "backup missing" case.
    const char* backup_content;
    const char* companion_content;  // nullptr: no companion backup
    FsOp fail_op;
    const char* fail_name;  // the file whose operation fails, nullptr for none
    int code;
    std::string message;
  };
  // Ends in a slash so that a file name can be appended directly when the expected messages are
  // put together.
  const std::string d = dir.path().string() + "/";
  const Case cases[] = {
      {"not a backup name", "db.mrd.old", "MRD", nullptr, FsOp::kRead, nullptr, 0, "Choose a Spokewright .mrd backup"},
      {"companion backup alone", "db.mrq.1700.bak", "MRD", nullptr, FsOp::kRead, nullptr, 0,
       "Choose a Velmora .mrd file"},
      {"backup missing", "gone.mrd.1700.bak", nullptr, nullptr, FsOp::kRead, nullptr, 0,
       "Could not read " + d + "gone.mrd.1700.bak: No such file or directory (os error 2)"},
      {"backup unreadable", "db.mrd.1700.bak", "MRD", nullptr, FsOp::kRead, "db.mrd.1700.bak", EACCES,
       "Could not read " + d + "db.mrd.1700.bak: Permission denied (os error 13)"},
      {"backup invalid", "db.mrd.1700.bak", "junk", nullptr, FsOp::kRead, nullptr, 0,
       "Backup validation failed for " + d + "db.mrd.1700.bak: at byte 0: not an MRD file"},
      {"companion unreadable", "db.mrd.1700.bak", "MRD", "MRD", FsOp::kRead, "db.mrq.1700.bak", EIO,
       "Could not read " + d + "db.mrq.1700.bak: Input/output error (os error 5)"},
      {"companion invalid", "db.mrd.1700.bak", "MRD", "junk", FsOp::kRead, nullptr, 0,
       "Companion backup validation failed for " + d + "db.mrq.1700.bak: at byte 0: not an MRD file"},
      {"companion cannot be backed up", "db.mrd.1700.bak", "MRD", "MRD", FsOp::kLink, "db.mrq", EACCES,
       "Could not back up " + d + "db.mrq: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder; a companion backup left by one would be picked up by the next.
    for (const auto& name : names_in(dir.path())) std::filesystem::remove_all(dir / name);
    write_text(db(), "MRD current");
    write_text(mrq(), "MRD current companion");
    if (c.backup_content) write_text(dir / c.backup, c.backup_content);
    if (c.companion_content) write_text(dir / "db.mrq.1700.bak", c.companion_content);
    const auto before = names_in(dir.path());
    // Fails one operation on one exact path; returning 0 lets every other operation run for real.
    fs.fail = [&](FsOp op, const std::filesystem::path& path, const std::filesystem::path&) {
      return c.fail_name && op == c.fail_op && path == dir / c.fail_name ? c.code : 0;
    };
    auto result = restore(dir / c.backup);
    // The hook above refers to variables of this iteration, so it is replaced before they go out
    // of scope.
    fs.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
    // The earlier listing includes the planted backups, so equality also rules out a leftover
    // safety backup or temporary file.
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(read_text(db()), "MRD current");
    EXPECT_EQ(read_text(mrq()), "MRD current companion");
  }
}

}  // namespace
}  // namespace spokewright

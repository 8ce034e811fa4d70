/*
 * Exercises saving on real temporary folders, with a settable clock and a hook that can watch,
 * fail or interrupt file operations. New content passes through dot-named temporary files that are
 * renamed over their targets, while old content is kept under a timestamped backup name. An error
 * returned part-way must undo the work on all files of the save, whereas a crash leaves only what
 * is on disk, which must still be whole. The last tests cover the layer above: destination checks,
 * the health message, and serializing a database before it is written with its companion.
 */
#include "saving/safe_write.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include <spokewright_test/seed_corpus.hpp>

#include "fixtures/file_fixtures.hpp"
#include "saving/backups.hpp"
#include "saving/database_paths.hpp"

namespace spokewright {
namespace {

using spokewright_test::TempDir;
using testing::bytes_of;
using testing::changes_files;
using testing::Crash;
using ::testing::ElementsAre;
using testing::FaultyFileSystem;
using testing::fixed_context;
using testing::FsOp;
using ::testing::IsEmpty;
using testing::names_in;
using testing::read_text;
using testing::write_text;

// One frozen millisecond makes backup names predictable and forces repeated saves to compete for
// the same name.
constexpr std::int64_t kMs = 1700000000123;

class SafeWriteTest : public ::testing::Test {
 protected:
  std::filesystem::path db() const { return dir / "db.mrd"; }
  std::filesystem::path mrq() const { return dir / "db.mrq"; }
  // Database first, companion second. The tests rely on this order when they compare the list of
  // backups or fail the second file after the first has been dealt with.
  std::vector<PendingFile> both() const { return {{db(), bytes_of("new-db")}, {mrq(), bytes_of("new-mrq")}}; }
  // Attempt 0 leaves the number out: bak("db.mrd") is db.mrd.1700000000123.bak, and bak("db.mrd",
  // 1) is db.mrd.1700000000123.1.bak.
  std::string bak(const std::string& name, int attempt = 0) const {
    return attempt == 0 ? fmt::format("{}.{}.bak", name, kMs) : fmt::format("{}.{}.{}.bak", name, kMs, attempt);
  }

  TempDir dir;
  FaultyFileSystem fs;
  // Declared after fs because members are initialised in order of declaration and this one is
  // built from fs.
  SafeWriteContext context = fixed_context(fs, kMs);
};

TEST_F(SafeWriteTest, NewTargetsAreWrittenWithoutBackupsOrLeftovers) {
  auto backups = safe_write_files(both(), context);
  ASSERT_TRUE(backups.has_value()) << backups.error();
  EXPECT_THAT(*backups, IsEmpty());
  EXPECT_EQ(read_text(db()), "new-db");
  EXPECT_EQ(read_text(mrq()), "new-mrq");
  // The exact listing also shows that both temporary files are gone.
  EXPECT_THAT(names_in(dir.path()), ElementsAre("db.mrd", "db.mrq"));
}

TEST_F(SafeWriteTest, ReplacedTargetsKeepTheirOldContentAsTimestampedBackups) {
  write_text(db(), "old-db");
  write_text(mrq(), "old-mrq");
  auto backups = safe_write_files(both(), context);
  ASSERT_TRUE(backups.has_value()) << backups.error();
  EXPECT_THAT(*backups, ElementsAre(dir / bak("db.mrd"), dir / bak("db.mrq")));
  EXPECT_EQ(read_text(dir / bak("db.mrd")), "old-db");
  EXPECT_EQ(read_text(dir / bak("db.mrq")), "old-mrq");
  EXPECT_EQ(read_text(db()), "new-db");
  EXPECT_EQ(read_text(mrq()), "new-mrq");
  EXPECT_EQ(names_in(dir.path()).size(), 4u);
}

// Saving v1 backs up v0 without a number, v2 backs up v1 as attempt 1, and v3 backs up v2 as
// attempt 2. Reading all three afterwards shows that no later save replaced an earlier backup.
TEST_F(SafeWriteTest, BackupsInOneMillisecondTakeTheNextAttemptNumber) {
  write_text(db(), "v0");
  for (int version = 1; version <= 3; ++version) {
    std::vector<PendingFile> files = {{db(), bytes_of(fmt::format("v{}", version))}};
    auto backups = safe_write_files(files, context);
    ASSERT_TRUE(backups.has_value()) << backups.error();
    EXPECT_THAT(*backups, ElementsAre(dir / bak("db.mrd", version - 1)));
  }
  EXPECT_EQ(read_text(dir / bak("db.mrd", 0)), "v0");
  EXPECT_EQ(read_text(dir / bak("db.mrd", 1)), "v1");
  EXPECT_EQ(read_text(dir / bak("db.mrd", 2)), "v2");
  EXPECT_EQ(read_text(db()), "v3");
}

TEST_F(SafeWriteTest, ABackupNameTakenDuringTheRenameIsNeverReplaced) {
  // Another writer takes the first name between any look-up and the link: the link refuses it and the
  // next attempt number is used.
  write_text(db(), "old");
  // The hook runs before the operation it is told about, so writing the file here plants a rival
  // at the last moment. The return value 0 then lets the real link go ahead and find the name
  // taken. The second attempt has another destination, so nothing is planted there.
  fs.fail = [&](FsOp op, const std::filesystem::path&, const std::filesystem::path& to) {
    if (op == FsOp::kLink && to == dir / bak("db.mrd")) {
      write_text(to, "theirs");
      return 0;
    }
    return 0;
  };
  std::vector<PendingFile> files = {{db(), bytes_of("new")}};
  auto backups = safe_write_files(files, context);
  ASSERT_TRUE(backups.has_value()) << backups.error();
  EXPECT_THAT(*backups, ElementsAre(dir / bak("db.mrd", 1)));
  EXPECT_EQ(read_text(dir / bak("db.mrd")), "theirs");
  EXPECT_EQ(read_text(dir / bak("db.mrd", 1)), "old");
}

// A temporary name is a dot, the target's name, the process number and a counter. Counter 0 is
// taken here, and that file stays because it carries the number of the saving process itself, so
// the write moves on to counter 1.
TEST_F(SafeWriteTest, LeftoverTemporaryFileMakesTheWriteUseTheNextName) {
  write_text(dir / ".db.mrd.4812.0.tmp", "leftover");
  std::vector<std::filesystem::path> created;
  // Only records: it sees each attempted creation, including the one refused because the file
  // exists, and returns 0 so that the real operation runs.
  fs.fail = [&](FsOp op, const std::filesystem::path& path, const std::filesystem::path&) {
    if (op == FsOp::kCreate) created.push_back(path);
    return 0;
  };
  std::vector<PendingFile> files = {{db(), bytes_of("new")}};
  ASSERT_TRUE(safe_write_files(files, context).has_value());
  EXPECT_THAT(created, ElementsAre(dir / ".db.mrd.4812.0.tmp", dir / ".db.mrd.4812.1.tmp"));
  EXPECT_EQ(read_text(dir / ".db.mrd.4812.0.tmp"), "leftover");
  EXPECT_THAT(names_in(dir.path()), ElementsAre(".db.mrd.4812.0.tmp", "db.mrd"));
}

TEST_F(SafeWriteTest, RunsOutOfNames) {
  write_text(db(), "old");
  write_text(mrq(), "old-mrq");
  // Takes all hundred counters, 0 to 99, for the companion alone, so the database's temporary file
  // can still be made before the save fails. With the two targets the folder then holds 102 names.
  for (int n = 0; n < 100; ++n) write_text(dir / fmt::format(".db.mrq.4812.{}.tmp", n), "");
  auto temps = safe_write_files(both(), context);
  ASSERT_FALSE(temps.has_value());
  EXPECT_EQ(temps.error(), "Could not create a temporary file for " + mrq().string());
  EXPECT_EQ(names_in(dir.path()).size(), 102u);  // the database's temporary file is gone again

  for (int n = 0; n < 100; ++n) std::filesystem::remove(dir / fmt::format(".db.mrq.4812.{}.tmp", n));
  // EEXIST reads as "name taken", so the save keeps trying further attempt numbers until it gives
  // up, with a different message from that of a link that fails outright. The database's backup,
  // made before the companion's, has to be gone at the end.
  fs.fail = [&](FsOp op, const std::filesystem::path& from, const std::filesystem::path&) {
    return op == FsOp::kLink && from == mrq() ? EEXIST : 0;
  };
  auto backups = safe_write_files(both(), context);
  ASSERT_FALSE(backups.has_value());
  EXPECT_EQ(backups.error(), "Could not choose a backup name for " + mrq().string() + ".");
  EXPECT_EQ(read_text(db()), "old");
  EXPECT_EQ(read_text(mrq()), "old-mrq");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("db.mrd", "db.mrq"));
}

// Every step that can fail, with the database (and the companion where it matters) present before, with
// hard links and on a file system without them. After each failure every target holds its old content,
// and nothing else is left in the folder.
TEST_F(SafeWriteTest, FailureAtAnyStepRestoresEveryTarget) {
  struct Case {
    const char* name;
    // Every link is then refused with EPERM, and the save falls back to renaming the target to its
    // backup name, in a way that does not replace an existing file.
    bool no_hard_links;
    // When false, undoing means removing the new database, as there is no old content to put back.
    bool db_existed;
    FsOp op;
    int code;
    // The file whose step fails: 0 the database, 1 the companion; renames match their source.
    int file;
    // It is true for the create and write steps as well, since the path they act on is the
    // temporary file.
    bool on_temp;  // a rename that fails when moving the temporary file (not the target)
    // The name in braces marks where the target's full path goes.
    const char* message;
  };
  // A failure while replacing the companion asks the most of the undo: the new database is already
  // in place, so its old content must come back from the backup, or the file must go if there was
  // none before.
  const Case cases[] = {
      {"create temp of companion", false, true, FsOp::kCreate, EACCES, 1, true,
       "Could not prepare {mrq}: Permission denied (os error 13)"},
      {"write temp of database", false, true, FsOp::kWriteBytes, ENOSPC, 0, true,
       "Could not prepare {db}: No space left on device (os error 28)"},
      {"write temp of companion", false, true, FsOp::kWriteBytes, EIO, 1, true,
       "Could not prepare {mrq}: Input/output error (os error 5)"},
      {"read companion metadata", false, true, FsOp::kStatus, EACCES, 1, false,
       "Could not back up {mrq}: Permission denied (os error 13)"},
      {"back up companion", false, true, FsOp::kLink, ENOSPC, 1, false,
       "Could not back up {mrq}: No space left on device (os error 28)"},
      {"back up database", false, true, FsOp::kLink, EIO, 0, false,
       "Could not back up {db}: Input/output error (os error 5)"},
      {"replace database", false, true, FsOp::kRenameReplace, EBUSY, 0, true,
       "Could not save {db}: Device or resource busy (os error 16)"},
      {"replace companion", false, true, FsOp::kRenameReplace, EIO, 1, true,
       "Could not save {mrq}: Input/output error (os error 5)"},
      {"replace companion after a new database", false, false, FsOp::kRenameReplace, EIO, 1, true,
       "Could not save {mrq}: Input/output error (os error 5)"},
      {"move companion aside without links", true, true, FsOp::kRenameNoReplace, EXDEV, 1, false,
       "Could not back up {mrq}: Invalid cross-device link (os error 18)"},
      {"replace database without links", true, true, FsOp::kRenameReplace, EBUSY, 0, true,
       "Could not save {db}: Device or resource busy (os error 16)"},
      {"replace companion without links", true, true, FsOp::kRenameReplace, EIO, 1, true,
       "Could not save {mrq}: Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const auto db_path = folder / "db.mrd";
    const auto mrq_path = folder / "db.mrq";
    if (c.db_existed) write_text(db_path, "old-db");
    write_text(mrq_path, "old-mrq");
    const auto target = c.file == 0 ? db_path : mrq_path;
    fs.fail = [&](FsOp op, const std::filesystem::path& path, const std::filesystem::path&) {
      // Tested before the chosen operation, so a case without hard links loses them for both
      // files, while its own failure still hits only one.
      if (op == FsOp::kLink && c.no_hard_links) return EPERM;
      if (op != c.op) return 0;
      // Temporary names start with a dot and the targets do not. A temporary file is matched by
      // prefix, since its counter may vary: .db.mrq.4812.0.tmp belongs to db.mrq. A target has to
      // match as a whole path, so a rename that starts from a backup name passes and the undo is
      // not failed as well.
      bool temp = path.filename().native().starts_with(".");
      bool ours = temp ? path.filename().native().starts_with("." + target.filename().native()) : path == target;
      return ours && temp == c.on_temp ? c.code : 0;
    };
    std::vector<PendingFile> files = {{db_path, bytes_of("new-db")}, {mrq_path, bytes_of("new-mrq")}};
    auto result = safe_write_files(files, fixed_context(fs, kMs));
    ASSERT_FALSE(result.has_value());
    std::string message = c.message;
    // The folder's path is known only at run time. The length counts both braces, so "{mrq}" is
    // replaced as five characters.
    message.replace(message.find('{'), message.find('}') - message.find('{') + 1, target.string());
    EXPECT_EQ(result.error(), message);
    // The hook refers to locals of this iteration and must not outlive them.
    fs.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };

    EXPECT_EQ(read_text(mrq_path), "old-mrq");
    if (c.db_existed) {
      EXPECT_EQ(read_text(db_path), "old-db");
      // No backup may remain either: after a failed save the folder looks as it did before.
      EXPECT_THAT(names_in(folder.path()), ElementsAre("db.mrd", "db.mrq"));
    } else {
      EXPECT_THAT(names_in(folder.path()), ElementsAre("db.mrq"));
    }
  }
}

// A database and companion save killed before each of its steps in turn, with hard links and on a file
// system without them, over a companion that existed and one that did not. With links, each target holds
// its old or its new content, whole, whatever the step; without them the old content is under the target's
// name or in its backup. Every backup holds exactly what it backed up, and a later save by another process
// removes the killed one's temporary files.
TEST_F(SafeWriteTest, ACrashAtAnyStepLeavesEveryTargetWholeAndEveryBackupIntact) {
  // Also the process number given to the save that is killed, so its temporary files can be told
  // from those of the later save.
  constexpr std::uint64_t kKilled = 4812;
  for (bool links : {true, false}) {
    for (bool companion_existed : {true, false}) {
      // There is no upper bound on purpose. The crash point moves on by one step per round until a
      // run finishes without reaching it, and the break below then ends the loop. A change in the
      // number of steps therefore needs no change here.
      for (int crash_at = 0;; ++crash_at) {
        SCOPED_TRACE(fmt::format("links {}, companion {}, crash before step {}", links, companion_existed, crash_at));
        TempDir folder;
        const auto db_path = folder / "db.mrd";
        const auto mrq_path = folder / "db.mrq";
        write_text(db_path, "old-db");
        if (companion_existed) write_text(mrq_path, "old-mrq");
        // A backup from an earlier save, which has to come through every crash and must not be
        // mistaken for a fresh one.
        write_text(folder / "db.mrd.1600000000000.bak", "older-db");

        int steps = 0;
        bool crashed = false;
        fs.fail = [&](FsOp op, const std::filesystem::path& path, const std::filesystem::path&) {
          // Refused links return before the counter is touched, so they are not crash points.
          if (op == FsOp::kLink && !links) return EPERM;
          // Only operations that change files are counted, as the left side is tested first. The
          // counter is compared before it goes up, so crash_at 0 stops at the very first change.
          if (!changes_files(op) || steps++ != crash_at) return 0;
          crashed = true;
          // The torn content would show up in the checks below if a half-written file ever reached
          // a target or a backup name.
          if (op == FsOp::kWriteBytes) write_text(path, "torn");  // killed half-way through the write
          throw Crash{};
        };
        std::vector<PendingFile> files = {{db_path, bytes_of("new-db")}, {mrq_path, bytes_of("new-mrq")}};
        std::expected<std::vector<std::filesystem::path>, std::string> result;
        // Crash plays the end of the process: it leaves the save from the middle of a step, and
        // catching it here without any clean-up keeps the folder for inspection. The flag crashed,
        // not the result, tells whether the run was cut short.
        try {
          result = safe_write_files(files, fixed_context(fs, kMs, kKilled));
        } catch (const Crash&) {
        }
        fs.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };
        // The run had fewer than crash_at + 1 steps, so each of them has been tried and this save
        // must have succeeded in full.
        if (!crashed) {
          ASSERT_TRUE(result.has_value()) << result.error();
          EXPECT_EQ(read_text(db_path), "new-db");
          EXPECT_EQ(read_text(mrq_path), "new-mrq");
          break;
        }

        std::map<std::string, std::vector<std::string>> backups;  // target name: contents of its backups
        for (const std::string& name : names_in(folder.path())) {
          // Targets and temporary files do not parse as backup names, so only backups are
          // collected, under the name of the file they belong to.
          if (auto parsed = parse_backup_file_name(folder / name)) {
            backups[parsed->target_path.filename()].push_back(read_text(folder / name));
          }
        }
        const std::string older = "older-db";
        for (const auto& [target, contents] : backups) {
          for (const std::string& content : contents) {
            // Only complete old content is allowed. New or torn content under a backup name would
            // mean that the wrong file was backed up.
            EXPECT_TRUE(content == (target == "db.mrd" ? "old-db" : "old-mrq") ||
                        (target == "db.mrd" && content == older))
                << target << ": " << content;
          }
        }
        EXPECT_EQ(read_text(folder / "db.mrd.1600000000000.bak"), older);
        auto backed_up = [&](const std::string& name, const std::string& old) {
          // Indexing the map adds an empty list for a target without backups, so the search simply
          // finds nothing.
          const auto& contents = backups[name];
          return std::find(contents.begin(), contents.end(), old) != contents.end();
        };
        for (const auto& [path, old, existed] : {std::tuple{db_path, std::string("old-db"), true},
                                                 std::tuple{mrq_path, std::string("old-mrq"), companion_existed}}) {
          const std::string name = path.filename();
          const std::string fresh = name == "db.mrd" ? "new-db" : "new-mrq";
          if (!std::filesystem::exists(path)) {
            // Only a companion that is still to be created, or a target moved aside on a file system
            // without links, may be missing; the old content is then in its backup.
            EXPECT_TRUE(!existed || (!links && backed_up(name, old))) << name;
            continue;
          }
          const std::string content = read_text(path);
          // Old content counts only for a target that existed before; a companion that did not
          // exist can hold nothing but the complete new content.
          EXPECT_TRUE(content == fresh || (existed && content == old)) << name << ": " << content;
        }

        // Another process's save, knowing the killed one ended: its temporary files go.
        SafeWriteContext later = fixed_context(system_file_system(), kMs + 1, 5000);
        // Reports only the killed process as ended. The clock is one millisecond further on and
        // the process number is 5000, so this save's names differ from those left behind.
        later.process_running = [&](std::uint64_t pid) { return pid != kKilled; };
        std::vector<PendingFile> again = {{db_path, bytes_of("later-db")}, {mrq_path, bytes_of("later-mrq")}};
        ASSERT_TRUE(safe_write_files(again, later).has_value());
        for (const std::string& name : names_in(folder.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
        // Whatever state the crash left behind, including a missing target, the next save has to
        // work from it.
        EXPECT_EQ(read_text(db_path), "later-db");
      }
    }
  }
}

// A file is cleared away only if its whole name fits: a target of this save, a process number
// without leading zeros, a counter from 0 to 99, and a process that has ended. Anything else in
// the folder may belong to someone and stays.
TEST_F(SafeWriteTest, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
  const std::vector<std::string> removed = {".db.mrd.999999.0.tmp", ".db.mrd.999999.99.tmp", ".db.mrq.123456.7.tmp"};
  const std::vector<std::string> kept = {
      ".db.mrd.4812.0.tmp",       // this process's own
      ".db.mrd.777.3.tmp",        // a process that runs
      ".other.mrd.999999.0.tmp",  // another target's
      ".db.mrd.999999.100.tmp",   // not a name this writer makes
      ".db.mrd.0999.0.tmp",      ".db.mrd.999999.tmp", "db.mrd.999999.0.tmp", ".db.mrd.x.0.tmp",
  };
  for (const auto& name : removed) write_text(dir / name, "stale");
  for (const auto& name : kept) write_text(dir / name, "kept");
  // It answers false for 4812 too, yet that file is kept, so the saving process has to recognise
  // its own number without asking.
  context.process_running = [](std::uint64_t pid) { return pid == 777; };
  ASSERT_TRUE(safe_write_files(both(), context).has_value());
  for (const auto& name : removed) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(read_text(dir / name), "kept") << name;

  // A folder that cannot be listed only means nothing is removed.
  write_text(dir / removed[0], "stale");
  // Clearing leftovers is a side task, so its failure must not turn a good save into an error.
  fs.fail = [](FsOp op, const std::filesystem::path&, const std::filesystem::path&) {
    return op == FsOp::kList ? EACCES : 0;
  };
  ASSERT_TRUE(safe_write_files(both(), context).has_value());
  EXPECT_TRUE(std::filesystem::exists(dir / removed[0]));
}

TEST_F(SafeWriteTest, ClockBefore1970RestoresTheBackupsAlreadyMade) {
  write_text(db(), "old-db");
  write_text(mrq(), "old-mrq");
  int reads = 0;
  // The clock is read per file: the database's backup is made, the companion's read is before 1970.
  context.now = [&] { return testing::at_ms(reads++ == 0 ? kMs : -1); };
  auto result = safe_write_files(both(), context);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "System clock is before 1970");
  EXPECT_EQ(read_text(db()), "old-db");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("db.mrd", "db.mrq"));
}

TEST_F(SafeWriteTest, RefusesTargetsThatCannotBeNamed) {
  // The bad path comes second, behind a good one. The folder must still end up empty, so one
  // target that cannot be named stops the whole save.
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {"/", "The destination has no parent directory"},
      {"", "The destination has no parent directory"},
      {dir / "\xff\xfe.mrd", "Invalid destination name"},
      {dir / "..", "Invalid destination name"},
  };
  for (const auto& [path, message] : cases) {
    std::vector<PendingFile> files = {{db(), bytes_of("a")}, {path, bytes_of("b")}};
    auto result = safe_write_files(files, context);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error(), message);
    EXPECT_THAT(names_in(dir.path()), IsEmpty());
  }
}

// A rename, the fallback when links are refused, would carry off a folder with everything in it.
// The folder therefore has to be refused as such, with the error for a directory.
TEST_F(SafeWriteTest, AFolderInPlaceOfTheTargetIsNotMovedAside) {
  std::filesystem::create_directory(db());
  write_text(db() / "inside", "kept");
  std::vector<PendingFile> files = {{db(), bytes_of("new")}};
  auto result = safe_write_files(files, context);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Could not back up " + db().string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_text(db() / "inside"), "kept");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("db.mrd"));
}

// Nothing exists where the link points, so a check that follows links would take the target for
// absent and replace it without a backup. The entry itself counts: the link moves to the backup
// name, and a regular file takes its place.
TEST_F(SafeWriteTest, ADanglingLinkAtTheTargetIsKeptAsTheBackup) {
  std::filesystem::create_symlink(dir / "elsewhere.mrd", db());
  std::vector<PendingFile> files = {{db(), bytes_of("new")}};
  auto backups = safe_write_files(files, context);
  ASSERT_TRUE(backups.has_value()) << backups.error();
  ASSERT_THAT(*backups, ElementsAre(dir / bak("db.mrd")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / bak("db.mrd")));
  EXPECT_EQ(read_text(db()), "new");
}

// All threads share one frozen millisecond and one folder, so they compete for the same backup
// names. Each save may displace whichever version is current, but that version must survive as a
// backup.
TEST_F(SafeWriteTest, ConcurrentWritesOfOneFileLoseNoVersion) {
  write_text(db(), "v-initial");
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  // One slot per thread, all created before the threads start, so each can write its own without a
  // lock. They are read only after the joins.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        std::vector<PendingFile> files = {{db(), bytes_of(fmt::format("v-{}-{}", t, r))}};
        auto result = safe_write_files(files, fixed_context(system_file_system(), kMs));
        if (!result) failures[t] = result.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  std::map<std::string, int> versions;
  // Keyed by content, so a version that was overwritten is missing from the count. 4 × 10 saved
  // versions and the initial one make 41.
  for (const auto& name : names_in(dir.path())) ++versions[read_text(dir / name)];
  EXPECT_EQ(versions.size(), static_cast<std::size_t>(kThreads * kRounds + 1));
  EXPECT_EQ(versions.count("v-initial"), 1u);
}

// The first failing check decides the message: "db" is neither a .mrd name nor absolute, and the
// extension is reported. The parent must be an existing directory, so plain.txt as a parent counts
// as missing. The file itself need not exist.
TEST(SaveDestination, ChecksInOrder) {
  TempDir dir;
  write_text(dir / "plain.txt", "");
  const std::pair<std::string, std::string> cases[] = {
      {"db", "Choose a Velmora .mrd file"},
      {"relative/db.mrd", "Choose an absolute destination path"},
      {(dir / "db.txt").string(), "Choose a Velmora .mrd file"},
      {(dir / "missing" / "db.mrd").string(), "Destination directory does not exist: " + (dir / "missing").string()},
      {(dir / "plain.txt" / "db.mrd").string(),
       "Destination directory does not exist: " + (dir / "plain.txt").string()},
      {(dir / "db.MRD").string(), ""},
      {"/db.mrd", ""},
  };
  for (const auto& [text, message] : cases) {
    auto checked = check_save_destination(text, system_file_system());
    // An empty message marks a destination that must be accepted, with its text unchanged.
    if (message.empty()) {
      ASSERT_TRUE(checked.has_value()) << text << ": " << checked.error();
      EXPECT_EQ(checked->string(), text);
    } else {
      ASSERT_FALSE(checked.has_value()) << text;
      EXPECT_EQ(checked.error(), message);
    }
  }
}

// Each count picks its own noun form, and only 1 is singular; 0 takes the plural.
TEST(SaveDestination, HealthGateMessageCounts) {
  EXPECT_EQ(health_gate_message(1, 4), "Health check blocked saving: 1 new error and 4 total errors");
  EXPECT_EQ(health_gate_message(1, 1), "Health check blocked saving: 1 new error and 1 total error");
  EXPECT_EQ(health_gate_message(0, 2), "Health check blocked saving: 0 new errors and 2 total errors");
  EXPECT_EQ(health_gate_message(0, 0), "Health check blocked saving: 0 new errors and 0 total errors");
}

TEST(WriteDatabaseFiles, SerializesThenWritesDatabaseAndCompanion) {
  TempDir dir;
  FaultyFileSystem fs;
  const auto db = dir / "db.mrd";
  write_text(db, "old");
  const std::vector<std::uint8_t> companion = bytes_of("companion-as-read");
  // The database arrives as a callback that produces its bytes or an error, the companion as a
  // pointer to finished bytes that are written unchanged. There was no companion before, so only
  // the database gets a backup.
  auto result = write_database_files(
      db, [] { return std::expected<std::vector<std::uint8_t>, std::string>(bytes_of("serialized")); }, &companion,
      fixed_context(fs, kMs));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->path, db.string());
  EXPECT_EQ(result->companion_path, (dir / "db.mrq").string());
  EXPECT_THAT(result->backup_paths, ElementsAre(fmt::format("{}.{}.bak", db.string(), kMs)));
  EXPECT_EQ(read_text(db), "serialized");
  EXPECT_EQ(read_text(dir / "db.mrq"), "companion-as-read");

  // A null companion pointer means that no companion is written or reported.
  auto plain = write_database_files(
      dir / "other.MRD", [] { return std::expected<std::vector<std::uint8_t>, std::string>(bytes_of("x")); }, nullptr,
      fixed_context(fs, kMs));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->companion_path, std::nullopt);
  EXPECT_THAT(plain->backup_paths, IsEmpty());
}

TEST(WriteDatabaseFiles, FailuresTouchNoFile) {
  TempDir dir;
  FaultyFileSystem fs;
  const auto db = dir / "db.mrd";
  write_text(db, "old");
  // The serializer's error ends the save before the old database is touched, and its text is
  // passed on behind a fixed prefix.
  auto unserializable = write_database_files(
      db, [] { return std::expected<std::vector<std::uint8_t>, std::string>(std::unexpected("text too long")); },
      nullptr, fixed_context(fs, kMs));
  ASSERT_FALSE(unserializable.has_value());
  EXPECT_EQ(unserializable.error(), "Could not serialize the database: text too long");

  // Every creation fails, so the save stops at its first temporary file, and the message names the
  // database and not the companion.
  fs.fail = [](FsOp op, const std::filesystem::path&, const std::filesystem::path&) {
    return op == FsOp::kCreate ? EROFS : 0;
  };
  const std::vector<std::uint8_t> companion = bytes_of("c");
  auto unwritable = write_database_files(
      db, [] { return std::expected<std::vector<std::uint8_t>, std::string>(bytes_of("new")); }, &companion,
      fixed_context(fs, kMs));
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error(), "Could not prepare " + db.string() + ": Read-only file system (os error 30)");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("db.mrd"));
  EXPECT_EQ(read_text(db), "old");
}

}  // namespace
}  // namespace spokewright

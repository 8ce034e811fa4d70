// Saving, restoring and the save-safety check through their command bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "editor/files.hpp"
#include "editor/health.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/file_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"
#include "saving/backups.hpp"
#include "yrx_mrd/reader.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using spokewright_test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using yrx_mrd::MrdDatabase;

constexpr std::string_view kName[] = {"name"};
// Each fkIDteam value must match an IDteam in DYN_team. The tests break this rule by storing 9, an
// id that no team has.
constexpr ReferenceDescriptor kRefs[] = {{"fkIDteam", "DYN_team", "IDteam", kName, " ", false}};
constexpr TableDescriptor kTables[] = {{"DYN_cyclist", "Cyclists", {}, kRefs}};
// Sessions keep using this profile by address, and it refers to the tables above, so all of them
// live at namespace scope for the whole run.
constexpr GameProfile kProfile{"test", "Test", "T1", {}, kTables, {}};

// Cyclist 1 is in team 1 and cyclist 2 in team 2, so the database starts without a broken
// reference. Keep the order of tables and columns: the tests reach fkIDteam as
// tables[1].columns[1].
MrdDatabase teams_database() {
  MrdDatabase db;
  db.tables.push_back(make_table("DYN_team", {int_column("IDteam", {1, 2}), text_column("name", {"A", "B"})}));
  db.tables.push_back(make_table("DYN_cyclist", {int_column("IDcyclist", {1, 2}), int_column("fkIDteam", {1, 2})}));
  return db;
}

// Gives direct access to the fkIDteam values of the open session. The lock ends when this returns,
// so use the reference at once and fetch it again after a save or restore. Writing through it does
// not set the dirty flag.
std::vector<std::int32_t>& team_refs(AppState& state) {
  auto guard = state.editor_state.lock();
  return std::get<yrx_mrd::IntegerValues>(guard->get()->database.tables[1].columns[1].values).values;
}

MrdDatabase read_back(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // value() throws when the bytes are not a readable database, so a damaged file fails the test
  // before any comparison.
  return yrx_mrd::read_database(bytes).value();
}

// An open session whose file lies in DIR, with a companion.
void open_with_companion(AppState& state, const TempDir& dir) {
  // The session only names its files. Nothing is written to DIR, and a later test relies on that
  // when it expects the folder to be empty.
  open_session(state, teams_database(), &kProfile, dir / "db.mrd");
  auto guard = state.editor_state.lock();
  // The companion holds an empty database, which is what a saved .mrq must read back as.
  guard->get()->companion = CompanionFile{dir / "db.mrq", database_bytes(MrdDatabase{}), 0};
  // Set so that a test can see a successful save clear the flag and a failed one leave it.
  guard->get()->dirty = true;
}

TEST(SaveDatabaseAs, WritesDatabaseAndCompanionAndMovesTheSession) {
  TempDir dir;
  AppState state;
  open_with_companion(state, dir);
  // Makes the session differ from teams_database(), so the file read back must hold the edit. Team
  // 2 exists, so the health check has nothing to object to.
  team_refs(state)[0] = 2;

  auto saved = save_database_as((dir / "copy.MRD").string(), state, fixed_context(system_file_system(), 1700));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, (dir / "copy.MRD").string());
  // The companion takes the new file's stem, but its extension is a lower-case .mrq even beside an
  // upper-case .MRD.
  EXPECT_EQ(saved->companion_path, (dir / "copy.mrq").string());
  // Neither target existed, so there was nothing to back up.
  EXPECT_THAT(saved->backup_paths, IsEmpty());
  MrdDatabase expected = teams_database();
  std::get<yrx_mrd::IntegerValues>(expected.tables[1].columns[1].values).values[0] = 2;
  EXPECT_EQ(read_back(dir / "copy.MRD"), expected);
  EXPECT_EQ(read_back(dir / "copy.mrq"), MrdDatabase{});
  {
    // The inner block releases the session lock before the next save works on the same state.
    auto guard = state.editor_state.lock();
    EXPECT_EQ(guard->get()->path, dir / "copy.MRD");
    EXPECT_EQ(guard->get()->companion->path, dir / "copy.mrq");
    EXPECT_FALSE(guard->get()->dirty);
  }

  // Over the open file itself: one backup of each file replaced.
  auto again = save_database_as((dir / "copy.MRD").string(), state, fixed_context(system_file_system(), 1800));
  ASSERT_TRUE(again) << again.error();
  // A backup's name is the full file name plus the context's stamp and .bak, so copy.MRD saved at
  // 1800 gives copy.MRD.1800.bak.
  EXPECT_THAT(again->backup_paths,
              ElementsAre((dir / "copy.MRD.1800.bak").string(), (dir / "copy.mrq.1800.bak").string()));
}

TEST(SaveDatabaseAs, RefusalsChangeNothing) {
  TempDir dir;
  AppState state;
  // Must run before a session is opened. The path itself is acceptable, so the missing session is
  // the only reason to refuse.
  EXPECT_EQ(save_database_as((dir / "x.mrd").string(), state).error(), "Open a database first");
  open_with_companion(state, dir);
  const std::string d = dir.path().string();
  // Each row breaks one rule only: a wrong extension, a relative path, then a folder that does not
  // exist.
  const std::pair<std::string, std::string> cases[] = {
      {d + "/x.txt", "Choose a Velmora .mrd file"},
      {"x.mrd", "Choose an absolute destination path"},
      {d + "/none/x.mrd", "Destination directory does not exist: " + d + "/none"},
  };
  for (const auto& [path, error] : cases) EXPECT_EQ(save_database_as(path, state).error(), error);

  // The gate: one new broken reference and nothing else.
  team_refs(state)[1] = 9;
  EXPECT_EQ(save_database_as(d + "/x.mrd", state).error(),
            "Health check blocked saving: 1 new error and 1 total error");

  // A safe write that fails keeps the session where it was.
  team_refs(state)[1] = 2;
  // The reference is repaired first, or the health check would refuse the save before the faulty
  // file system is used.
  FaultyFileSystem faulty;
  faulty.fail = [](FsOp op, const std::filesystem::path&, const std::filesystem::path&) {
    return op == FsOp::kCreate ? EACCES : 0;
  };
  auto failed = save_database_as(d + "/x.mrd", state, fixed_context(faulty, 1700));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not prepare " + d + "/x.mrd: ")) << failed.error();
  // Shows that the failed write left neither a target nor a temporary file behind.
  EXPECT_THAT(names_in(dir.path()), IsEmpty());
  auto guard = state.editor_state.lock();
  EXPECT_EQ(guard->get()->path, dir / "db.mrd");
  EXPECT_EQ(guard->get()->companion->path, dir / "db.mrq");
  EXPECT_TRUE(guard->get()->dirty);
}

TEST(SaveDatabaseAs, TakesANewBaseline) {
  TempDir dir;
  AppState state;
  open_session(state, teams_database(), &kProfile, dir / "db.mrd");
  team_refs(state)[1] = 9;
  {
    auto guard = state.editor_state.lock();  // the fault was there at open
    // The baseline lists the errors already known, so the broken reference to team 9 does not
    // count as new from here on.
    guard->get()->baseline = build_health_baseline(scan_database_health(guard->get()->database, &kProfile).issues);
  }
  team_refs(state)[1] = 2;  // repaired, then saved: the baseline forgets the fault
  ASSERT_TRUE(save_database_as((dir / "db.mrd").string(), state));
  team_refs(state)[1] = 9;  // broken again: now it is new
  auto report = get_health_report(state);
  ASSERT_TRUE(report);
  // With the baseline from before the save, the same fault would still be known and the count
  // would be 0. It is 1 because the save took a new baseline while the reference was sound.
  EXPECT_EQ(report->new_error_count, 1u);
  EXPECT_FALSE(report->can_save);
}

TEST(RestoreDatabaseBackup, ThroughTheDispatcher) {
  TempDir dir;
  AppState state;
  open_with_companion(state, dir);
  const std::string d = dir.path().string();
  // The first save finds no files to replace, so no backup stamped 1700 appears. The second one
  // moves this unedited state into the 1800 backups.
  ASSERT_TRUE(save_database_as(d + "/db.mrd", state, fixed_context(system_file_system(), 1700)));
  team_refs(state)[0] = 2;
  ASSERT_TRUE(save_database_as(d + "/db.mrd", state, fixed_context(system_file_system(), 1800)));
  EXPECT_THAT(names_in(dir.path()), ElementsAre("db.mrd", "db.mrd.1800.bak", "db.mrq", "db.mrq.1800.bak"));

  Dispatcher dispatcher(make_command_table(), state, 2);
  // Arguments and results cross the dispatcher as JSON text, so this also checks the camelCase key
  // names. The target is found from the backup's name: db.mrd.1800.bak goes back to db.mrd.
  auto restored =
      dispatcher.call("restore_database_backup", nlohmann::json{{"backupPath", d + "/db.mrd.1800.bak"}}.dump());
  ASSERT_TRUE(restored) << restored.error();
  auto value = nlohmann::json::parse(*restored);
  EXPECT_EQ(value["path"], d + "/db.mrd");
  EXPECT_EQ(value["companionPath"], d + "/db.mrq");
  // Restoring replaces both db.mrd and db.mrq, and each current file gets a safety backup first.
  EXPECT_EQ(value["safetyBackupPaths"].size(), 2u);
  // Cyclist 1 is back in team 1, although the file held team 2 just before the restore.
  EXPECT_EQ(read_back(dir / "db.mrd"), teams_database());

  // The name has the form of a backup, so the refusal comes from the content. The path in the last
  // call lacks the stamp and .bak and is refused by its name.
  write_text(dir / "bad.mrd.5.bak", "not a database");
  auto bad = dispatcher.call("restore_database_backup", nlohmann::json{{"backupPath", d + "/bad.mrd.5.bak"}}.dump());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Backup validation failed for " + d + "/bad.mrd.5.bak: ")) << bad.error();
  EXPECT_EQ(dispatcher.call("restore_database_backup", R"({"backupPath": "/d/db.mrd"})").error(),
            "Choose a Spokewright .mrd backup");

  // The save through JSON too, and the safety check that never fails.
  auto saved = dispatcher.call("save_database_as", nlohmann::json{{"path", d + "/new.mrd"}}.dump());
  ASSERT_TRUE(saved) << saved.error();
  // With nothing to back up, the key must still be there and hold an empty list, not null.
  EXPECT_EQ(nlohmann::json::parse(*saved)["backupPaths"], nlohmann::json::array());
  auto safety = dispatcher.call("check_save_safety", nlohmann::json{{"path", d + "/absent.mrd"}}.dump());
  ASSERT_TRUE(safety) << safety.error();
  // ordered_json keeps the keys as they stand in the text. Plain json would sort them, giving
  // gameRunning, steamRunning, warnings, and hide the order being checked.
  auto report = nlohmann::ordered_json::parse(*safety);
  std::vector<std::string> keys;
  for (const auto& [key, _] : report.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("warnings", "gameRunning", "steamRunning"));
}

}  // namespace
}  // namespace spokewright

/*
 * Checks which process names count as the game or Steam, which paths count as cloud saves, and
 * which warnings a path earns before it is written. The fixture puts one small save in a Cloud
 * folder, gives it a fixed modification time, and builds an environment whose process list, file
 * system and clock come from the test. A test sets the file's age by moving that clock and makes a
 * file operation fail through the hook on the shared faulty file system. The two process flags are
 * either passed in directly or derived from names by check_save_safety.
 */
#include "saving/save_safety.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include <spokewright_test/seed_corpus.hpp>

#include "fixtures/file_fixtures.hpp"

namespace spokewright {
namespace {

using spokewright_test::TempDir;
using ::testing::ElementsAre;
using testing::FaultyFileSystem;
using testing::FsOp;
using ::testing::IsEmpty;
using testing::write_text;
using namespace std::chrono_literals;

TEST(GameActivity, ProcessNames) {
  struct Case {
    std::vector<std::string> names;
    bool game;
    bool steam;
  };
  // The steamwebhelper and steam.sh row shows that starting with "steam" is not enough to count as
  // Steam. The last row shows that one list can set both flags.
  const Case cases[] = {
      {{}, false, false},
      {{"bash", "systemd", "spokewright"}, false, false},
      {{"yrx.exe"}, true, false},
      {{"yrx-win64-shipping.exe"}, true, false},
      {{"velmoragame.exe"}, true, false},
      {{"velmora 2026"}, true, false},
      {{"steam"}, false, true},
      {{"steam.exe"}, false, true},
      {{"steamwebhelper", "steam.sh"}, false, false},
      {{"wine64-preloader", "yrx.exe", "steam.exe"}, true, true},
  };
  for (const Case& c : cases) {
    GameActivity activity = game_activity_from_process_names(c.names);
    EXPECT_EQ(activity.game_running, c.game) << ::testing::PrintToString(c.names);
    EXPECT_EQ(activity.steam_running, c.steam) << ::testing::PrintToString(c.names);
  }
  SaveSafetyEnvironment nothing;  // no process list at all counts as nothing running
  EXPECT_FALSE(detect_running_processes(nothing).game_running);
}

TEST(CloudSavePath, NeedsAFolderNamedCloud) {
  // A whole folder name must equal "cloud", in any letter case and with either kind of slash. In
  // /home/a/cloud that word is the last part, so it is taken as the file's name and does not
  // count. The \xff row holds a byte that is not valid UTF-8 and must still match.
  const std::pair<const char*, bool> cases[] = {
      {"C:/Users/a/AppData/Roaming/Velmora 2025/Cloud/career.mrd", true},
      {"C:\\Users\\a\\CLOUD\\career.mrd", true},
      {"/home/a/.local/share/Velmora/cloud/career.mrd", true},
      {"/home/a/cloud\\career.mrd", true},
      {"/home/a/saves/cloud.mrd", false},
      {"/home/a/cloudy/career.mrd", false},
      {"/home/a/mycloud/career.mrd", false},
      {"/home/a/cloud", false},
      {"/home/\xff/cloud/x.mrd", true},
  };
  for (const auto& [path, cloud] : cases) EXPECT_EQ(is_cloud_save_path(path), cloud) << path;
}

class SaveSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "Cloud");
    write_text(save, "MRD");
    std::filesystem::last_write_time(save, std::chrono::file_clock::from_sys(modified));
  }
  // The clock reads AGE after the save's modification time, so a negative age puts the change in
  // the future. The result points at fs and captures this, so it must not outlive the fixture; the
  // names are copied into it.
  SaveSafetyEnvironment environment(std::chrono::system_clock::duration age, std::vector<std::string> names = {}) {
    return SaveSafetyEnvironment{
        .process_names = [names] { return names; },
        .file_system = &fs,
        .now = [this, age] { return modified + age; },
    };
  }

  // Must stay above save, whose initializer uses it: members are initialized in the order they are
  // declared.
  TempDir dir;
  FaultyFileSystem fs;
  std::filesystem::path save = dir / "Cloud" / "career.mrd";
  std::chrono::system_clock::time_point modified = testing::at_ms(1700000000000);
};

TEST_F(SaveSafetyTest, RecentCloudChangeWindow) {
  // The window is half open: 119.999 s still warns and 120 s does not. A change dated even 1 ms
  // after the clock gives no warning either.
  const std::pair<std::chrono::system_clock::duration, bool> cases[] = {
      {0s, true}, {119s, true}, {119s + 999ms, true}, {120s, false}, {3600s, false}, {-5s, false}, {-1ms, false},
  };
  for (const auto& [age, warned] : cases) {
    auto warnings = save_safety_warnings(save, false, false, environment(age));
    if (warned) {
      EXPECT_THAT(warnings, ElementsAre(kRecentCloudChangeWarning)) << age.count();
    } else {
      EXPECT_THAT(warnings, IsEmpty()) << age.count();
    }
  }
  // The same file outside a cloud folder never gets the warning.
  const auto local = dir / "career.mrd";
  std::filesystem::copy_file(save, local);
  // The copy is stamped again because copying does not promise to keep the time. Dated now, it
  // would lie after the test's clock, and the warning would be absent because of the time and not
  // the folder.
  std::filesystem::last_write_time(local, std::chrono::file_clock::from_sys(modified));
  EXPECT_THAT(save_safety_warnings(local, false, false, environment(1s)), IsEmpty());
}

TEST_F(SaveSafetyTest, AllFourWarningsInOrder) {
  // The hook returns an errno to make an operation fail and 0 to let it go on. Only the probe of
  // the save itself reports EBUSY.
  fs.fail = [&](FsOp op, const std::filesystem::path& path, const std::filesystem::path&) {
    return op == FsOp::kProbe && path == save ? EBUSY : 0;
  };
  auto report = check_save_safety(save.string(), environment(10s, {"yrx-win64-shipping.exe", "steam"}));
  EXPECT_TRUE(report.game_running);
  EXPECT_TRUE(report.steam_running);
  // The age of 10 s lies inside the 120 s window, so the cloud warning is due as well. ElementsAre
  // fixes both the order and the number of warnings.
  EXPECT_THAT(report.warnings,
              ElementsAre(kGameRunningWarning, kSteamSyncWarning, kFileBusyWarning, kRecentCloudChangeWarning));
}

TEST_F(SaveSafetyTest, PathsThatCannotBeInspected) {
  // A missing file gets only the process warnings.
  auto missing = check_save_safety((dir / "Cloud" / "new.mrd").string(), environment(1s, {"yrx.exe", "steam.exe"}));
  EXPECT_THAT(missing.warnings, ElementsAre(kGameRunningWarning, kSteamSyncWarning));

  // A folder is never "busy", but a recently changed cloud folder still warns about the sync.
  const auto slot = dir / "Cloud" / "slot1";
  std::filesystem::create_directory(slot);
  // Creating the folder dated it now, so it is set back to put the clock 1 s after the change.
  std::filesystem::last_write_time(slot, std::chrono::file_clock::from_sys(modified));
  fs.fail = [](FsOp op, const std::filesystem::path&, const std::filesystem::path&) {
    return op == FsOp::kProbe ? EACCES : 0;
  };
  auto folder = save_safety_warnings(slot, false, false, environment(1s));
  EXPECT_THAT(folder, ElementsAre(kRecentCloudChangeWarning));

  // Metadata that cannot be read adds neither file warning.
  fs.fail = [](FsOp op, const std::filesystem::path&, const std::filesystem::path&) {
    return op == FsOp::kStatus ? EACCES : 0;
  };
  // The Steam flag is on to show that a warning which does not depend on the file survives the
  // failed status call.
  EXPECT_THAT(save_safety_warnings(save, false, true, environment(1s)), ElementsAre(kSteamSyncWarning));
}

TEST_F(SaveSafetyTest, AFileOpenForWritingGetsNoBusyWarning) {
  // The host's own probe on a plain file this process can write.
  SaveSafetyEnvironment host = environment(1h);
  host.file_system = &system_file_system();
  EXPECT_THAT(save_safety_warnings(save, false, false, host), IsEmpty());
}

}  // namespace
}  // namespace spokewright

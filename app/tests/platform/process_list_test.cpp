/*
 * Checks how process names are taken from raw command lines, how a process folder tree is scanned,
 * and how running processes are told from ended ones. The scan tests build a small imitation of
 * the proc file system in a temporary folder, so they don't depend on what the host is running.
 * The last two tests use real processes: the test itself and a child it forks.
 */
#include "platform/process_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <spokewright_test/seed_corpus.hpp>

namespace spokewright {
namespace {

using spokewright_test::TempDir;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(ProcessNames, ProgramNameOfACommandLine) {
  // Arguments are split by zero bytes, so those literals need an explicit length; without it the
  // string would end at the first zero. Both slash kinds separate folders and the result is in
  // lower case: C:/x\y/YRX.EXE gives yrx.exe.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("/usr/bin/Steam\0-silent\0", 23), "steam"},
      {std::string("Z:\\Games\\Velmora 2026\\YRX-Win64-Shipping.exe\0", 46), "yrx-win64-shipping.exe"},
      {std::string("C:/x\\y/YRX.EXE"), "yrx.exe"},
      {std::string("bash\0-c\0/usr/bin/velmora", 24), "bash"},  // arguments never count
      {std::string("/usr/bin/"), ""},
      {std::string(), ""},
  };
  for (const auto& [cmdline, name] : cases) EXPECT_EQ(process_name_from_cmdline(cmdline), name) << cmdline;
}

void write_cmdline(const std::filesystem::path& folder, const std::string& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "cmdline", std::ios::binary) << bytes;
}

TEST(ProcessNames, ScanOfAProcessTree) {
  TempDir proc;
  write_cmdline(proc / "1", std::string("/sbin/init\0splash\0", 18));
  write_cmdline(proc / "812", std::string("/home/a/.steam/ubuntu12_32/steam\0-silent\0", 42));
  write_cmdline(proc / "4400", std::string("Z:\\g\\YRX-Win64-Shipping.exe\0", 28));
  write_cmdline(proc / "77", "");                                       // kernel thread: no command line
  std::filesystem::create_directories(proc / "78");                     // vanished: no cmdline file
  write_cmdline(proc / "self", std::string("/usr/bin/velmora\0", 17));  // not a process id folder
  write_cmdline(proc / "12a", std::string("/usr/bin/velmora\0", 17));
  // A command line longer than any path is cut, never read whole.
  write_cmdline(proc / "90", "/usr/bin/" + std::string(100000, 'x'));

  auto names = running_process_names(proc.path());
  auto cut = std::find_if(names.begin(), names.end(), [](const std::string& name) { return name.starts_with("xxx"); });
  ASSERT_NE(cut, names.end());
  // The first 4096 bytes include the 9 of "/usr/bin/", which leaves a name of 4087 letters.
  EXPECT_EQ(cut->size(), 4096u - std::string("/usr/bin/").size());
  names.erase(cut);
  EXPECT_THAT(names, UnorderedElementsAre("init", "steam", "yrx-win64-shipping.exe"));
  EXPECT_THAT(running_process_names(proc / "missing"), IsEmpty());
}

TEST(ProcessRunning, OnlyAnEndedProcessCountsAsNotRunning) {
  EXPECT_TRUE(is_process_running(static_cast<std::uint64_t>(::getpid())));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Until the parent has waited for it, an ended child stays in the process table and its id still
  // exists.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(is_process_running(static_cast<std::uint64_t>(child)));
  // Ids that name no single process are never taken for ended ones.
  EXPECT_TRUE(is_process_running(0));
  // The low 32 bits of this id are all zero, so narrowing it to a 32-bit pid would turn it into 0.
  EXPECT_TRUE(is_process_running(std::uint64_t{1} << 40));
}

TEST(ProcessNames, TheHostListsThisProcess) {
  auto names = running_process_names();
  // At 26 characters the name is longer than the 15 that Linux keeps as a task's short name, so it
  // has to come from the command line. Renaming the test program breaks this check.
  EXPECT_NE(std::find(names.begin(), names.end(), "spokewright_platform_tests"), names.end());
}

}  // namespace
}  // namespace spokewright

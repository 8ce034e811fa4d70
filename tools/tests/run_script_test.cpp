// scripts/run starts a program that reads nothing from its command line: it refuses arguments at
// once, naming them, before its setup. It runs here from a copy whose setup only leaves a mark, so
// that a script that went on would neither install nor build anything.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "spokewright_test/seed_corpus.hpp"

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RunScript, RefusesArgumentsByNameBeforeItsSetup) {
  spokewright_test::TempDir dir;
  const auto scripts = dir / "scripts";
  std::filesystem::create_directory(scripts);
  std::filesystem::copy_file(RUN_SCRIPT_PATH, scripts / "run");
  std::filesystem::permissions(scripts / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  std::ofstream(scripts / "setup") << "#!/usr/bin/env bash\ntouch \"$(dirname \"$0\")/../setup-ran\"\nexit 1\n";
  std::filesystem::permissions(scripts / "setup", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);

  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"career.mrd"},
      {"--verbose", "saves/career.mrd"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    std::string command = "'" + (scripts / "run").string() + "'";
    for (const auto& arg : args) command += " '" + arg + "'";
    command += " < /dev/null > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "setup-ran"));
    EXPECT_EQ(read_text(dir / "out"), "");
    const std::string err = read_text(dir / "err");
    for (const auto& arg : args) EXPECT_NE(err.find(arg), std::string::npos) << arg << " in " << err;
    std::filesystem::remove(dir / "setup-ran");
  }
}

}  // namespace

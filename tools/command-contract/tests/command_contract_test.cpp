// Runs the built command-contract with each kind of command line, in a folder of its own, and checks
// its exit status, what it prints and which files it leaves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "spokewright_test/seed_corpus.hpp"

namespace {

constexpr std::string_view kUsage = "usage: command-contract OUTPUT.json\n";

struct ToolRun {
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> files;  // what the folder it ran in holds afterwards, but its own outputs
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ToolRun run_tool(const spokewright_test::TempDir& dir, const std::string& args) {
  const auto work = dir.path() / "work";
  std::filesystem::create_directories(work);
  const std::string command = "cd '" + work.string() + "' && '" + COMMAND_CONTRACT_PATH + "' " + args + " > '" +
                              (dir.path() / "out").string() + "' 2> '" + (dir.path() / "err").string() + "'";
  const int raw = std::system(command.c_str());
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(dir.path() / "out"), read_text(dir.path() / "err"), {}};
  for (const auto& entry : std::filesystem::directory_iterator(work)) run.files.push_back(entry.path().filename());
  return run;
}

// A refusal says what is wrong with the command line (naming the option or argument it cannot take),
// then gives the usage line.
TEST(CommandContractTool, HelpIsAnsweredAndNoOptionNamesTheOutput) {
  const struct {
    std::string args;
    std::string refusal;  // empty: the help is answered
  } cases[] = {
      {"--help", ""},
      {"-h", ""},
      {"", "no OUTPUT.json given"},
      {"--out", "unknown option: --out"},
      {"-x", "unknown option: -x"},
      {"--", "unknown option: --"},
      {"a.json -x", "unknown option: -x"},
      {"a.json b.json", "unexpected argument: b.json"},
      {"--help a.json", "unexpected argument: a.json"},
      {"a.json --help", "unexpected argument: --help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    spokewright_test::TempDir dir;
    const ToolRun run = run_tool(dir, c.args);
    EXPECT_TRUE(run.files.empty());
    if (c.refusal.empty()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(run.out.starts_with(kUsage)) << run.out;
      EXPECT_GT(run.out.size(), kUsage.size()) << "the help says what the tool does";
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "command-contract: " + c.refusal + "\n" + std::string(kUsage));
    }
  }
}

TEST(CommandContractTool, WritesTheContractToItsOneArgument) {
  spokewright_test::TempDir dir;
  const ToolRun run = run_tool(dir, "contract.json");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  ASSERT_EQ(run.files, std::vector<std::string>{"contract.json"});
  const auto contract = nlohmann::json::parse(read_text(dir.path() / "work" / "contract.json"));
  EXPECT_FALSE(contract.at("commands").empty());
}

}  // namespace

// Runs every built tool with --help and with an option no tool has: each answers --help on standard
// output with status 0, a usage line and then what the tool does, in lines that fit a terminal of 80
// columns; each refuses the unknown option with a non-zero status and names it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "spokewright_test/seed_corpus.hpp"

namespace {

struct Tool {
  std::string_view name;
  std::string_view path;
};

// The build's tools, found by tools/tests/CMakeLists.txt.
constexpr Tool kTools[] = {
#include "tool_programs.inc"
};

struct ToolRun {
  int status = -1;  // -1: ended by a signal
  std::string out;
  std::string err;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the tool in a folder of its own, standard input at its end, so that a tool that took the
// argument for work neither waits on its input nor writes beside the tests.
ToolRun run_tool(std::string_view path, std::string_view argument) {
  spokewright_test::TempDir dir;
  const auto work = dir / "work";
  std::filesystem::create_directory(work);
  const std::string command = "cd '" + work.string() + "' && '" + std::string(path) + "' " + std::string(argument) +
                              " < /dev/null > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(dir / "out"), read_text(dir / "err")};
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// One column per character: every byte that does not continue a UTF-8 sequence.
std::size_t columns(std::string_view line) {
  std::size_t count = 0;
  for (const char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool is_usage_line(std::string_view line) {
  std::string head(line.substr(0, 6));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head == "usage:";
}

// The list comes from the build's folders: it must hold at least the tools that are known to be there.
TEST(ToolHelp, EveryKnownToolIsFound) {
  for (const std::string_view name : {"asset-gen", "command-contract", "mrd-gen", "oodle-cat", "pak-tool",
                                      "spokewright-harness", "spokewright-webview"}) {
    bool found = false;
    for (const Tool& tool : kTools) found = found || tool.name == name;
    EXPECT_TRUE(found) << name;
  }
}

TEST(ToolHelp, EveryToolAnswersHelpInLinesOfAtMost80Columns) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    const ToolRun run = run_tool(tool.path, "--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.out.empty());
    std::size_t number = 0;
    for (const std::string_view line : lines_of(run.out)) {
      ++number;
      EXPECT_LE(columns(line), 80u) << "line " << number << ": " << line;
    }
  }
}

// The first line shows how to call the tool; the second starts saying what it does, as a sentence.
TEST(ToolHelp, EveryToolsHelpSaysInItsSecondLineWhatTheToolDoes) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    const ToolRun run = run_tool(tool.path, "--help");
    const std::vector<std::string_view> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(is_usage_line(lines[0])) << lines[0];
    EXPECT_NE(lines[0].find(tool.name), std::string_view::npos) << lines[0];
    EXPECT_FALSE(is_usage_line(lines[1])) << lines[1];
    EXPECT_TRUE(!lines[1].empty() && std::isupper(static_cast<unsigned char>(lines[1][0]))) << lines[1];
  }
}

// The message names what it refused (more than a usage line), on standard error alone.
TEST(ToolHelp, EveryToolRefusesAnUnknownOptionByName) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    const ToolRun run = run_tool(tool.path, "--no-such-option");
    EXPECT_GT(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--no-such-option"), std::string::npos) << run.err;
  }
}

}  // namespace

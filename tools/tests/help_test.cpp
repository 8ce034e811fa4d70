// Runs every built tool with --help: each answers on standard output with status 0, in lines that
// fit a terminal of 80 columns.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

struct Tool {
  std::string_view name;
  std::string_view path;
};

// The build's tools, found by tools/tests/CMakeLists.txt.
constexpr Tool kTools[] = {
#include "tool_programs.inc"
};

struct HelpRun {
  int status = -1;
  std::string out;
};

HelpRun run_help(std::string_view path) {
  // Standard input at its end, so that a tool that took --help for work does not wait on it.
  const std::string command = "'" + std::string(path) + "' --help < /dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  HelpRun run;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, got);
  const int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// One column per character: every byte that does not continue a UTF-8 sequence.
std::size_t columns(std::string_view line) {
  std::size_t count = 0;
  for (const char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The list comes from the build's folders: it must hold at least the tools that are known to be there.
TEST(ToolHelp, EveryKnownToolIsFound) {
  for (const std::string_view name :
       {"asset-gen", "command-contract", "mrd-gen", "oodle-cat", "pak-tool", "spokewright-harness"}) {
    bool found = false;
    for (const Tool& tool : kTools) found = found || tool.name == name;
    EXPECT_TRUE(found) << name;
  }
}

TEST(ToolHelp, EveryToolAnswersHelpInLinesOfAtMost80Columns) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    const HelpRun run = run_help(tool.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.out.empty());
    std::size_t number = 0;
    for (std::size_t at = 0; at < run.out.size();) {
      const std::size_t end = std::min(run.out.find('\n', at), run.out.size());
      const std::string_view line = std::string_view(run.out).substr(at, end - at);
      ++number;
      EXPECT_LE(columns(line), 80u) << "line " << number << ": " << line;
      at = end + 1;
    }
  }
}

}  // namespace

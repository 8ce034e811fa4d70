// Runs the built oodle-cat on files and checks what it writes and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oodle_test/stream_builder.hpp"
#include "spokewright_test/seed_corpus.hpp"

namespace {

using oodle_test::Bytes;

// What one run left behind; STATUS is -1 when the command did not exit normally.
struct ToolRun {
  int status;
  Bytes out;
  std::string err;
};

// A file that cannot be opened gives an empty result, not an error.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Passes all three streams through files in a fresh folder, and reads the results before that
// folder's object goes out of scope.
ToolRun run_tool(const std::string& args, const Bytes& stdin_bytes) {
  spokewright_test::TempDir dir;
  {
    // The inner block closes the stream, so all bytes are in the file before the tool starts.
    std::ofstream in(dir / "in", std::ios::binary);
    in.write(reinterpret_cast<const char*>(stdin_bytes.data()), static_cast<std::streamsize>(stdin_bytes.size()));
  }
  // ARGS stays unquoted so the shell splits it into separate arguments; the paths are quoted to
  // stay whole.
  const std::string command = std::string("'") + OODLE_CAT_PATH + "' " + args + " < '" + (dir / "in").string() +
                              "' > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  const int raw = std::system(command.c_str());
  const Bytes err = read_file(dir / "err");
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "out"), std::string(err.begin(), err.end())};
}

TEST(OodleCat, DecodesToExactlyTheSize) {
  const Bytes data = oodle_test::counting(1000);
  const ToolRun r = run_tool("--size 1000", oodle_test::stored_stream(data));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, data);
  EXPECT_EQ(r.err, "");
}

TEST(OodleCat, FailuresExitOneWithOneLine) {
  const Bytes stream = oodle_test::stored_stream(oodle_test::counting(1000));
  // Sizes that are 0, malformed, negative, above 1073741824 or absent are refused before any input
  // is read. The other cases have a valid size and fail at decoding.
  const std::pair<std::string, Bytes> cases[] = {
      {"--size 1001", stream},  // the stream holds fewer bytes
      {"--size 0", stream},
      {"--size 12x", stream},
      {"--size -5", stream},
      {"--size 99999999999", stream},
      {"", stream},
      {"--size 10", {0x0C, 0x07}},
      {"--size 10", {}},
  };
  for (const auto& [args, input] : cases) {
    const ToolRun r = run_tool(args, input);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_TRUE(r.out.empty()) << args;
    ASSERT_FALSE(r.err.empty()) << args;
    // The first newline is also the last character, so the message is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("oodle-cat: ", 0), 0u) << r.err;
  }
}

// A command line it cannot take says what is wrong, naming the option or value, before the usage.
TEST(OodleCat, CommandLineRefusalsSayWhatIsWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {"--verbose", "unknown option: --verbose"},
      {"--size 10 --verbose", "unknown option: --verbose"},
      {"--size", "--size needs a value"},
      {"--size 12x", "invalid value for --size: 12x"},
      {"--size 10 --size 10", "--size given twice"},
      {"--size 10 extra", "unexpected argument: extra"},
      {"", "--size is required"},
  };
  for (const auto& [args, refusal] : cases) {
    // The input is a good stream of 10 bytes, so the refusal must come from the arguments.
    const ToolRun r = run_tool(args, oodle_test::stored_stream(oodle_test::counting(10)));
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_TRUE(r.out.empty()) << args;
    // Compares the full text, so a change to the usage line or its limit must be repeated here.
    EXPECT_EQ(r.err,
              "oodle-cat: " + refusal + "; usage: oodle-cat --size N (N from 1 to 1073741824) < stream > output\n");
  }
}

}  // namespace

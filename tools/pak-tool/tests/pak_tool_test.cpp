/*
 * Drives pak_tool::run in process with string streams, so status, output and errors can be
 * compared exactly. Each test gets a new temporary folder holding a small archive that SetUp
 * writes through the pak library, and the folder goes when the fixture does.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <spokewright_test/seed_corpus.hpp>
#include <sstream>

#include "pak/pak.hpp"
#include "pak_tool.hpp"

namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun run_tool(std::vector<std::string> args) {
  // The views point into args, which outlives the call.
  std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status = pak_tool::run(views, out, err);
  return {status, out.str(), err.str()};
}

class PakToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sink = pak::FileSink::create(path_);
    ASSERT_TRUE(sink);
    pak::PakArchiveWriter writer(pak::new_pak_archive(pak::PakVersion::V8B, "../../../", std::nullopt), *sink,
                                 {pak::CompressionMethod::Zlib});
    // Added before a.uasset, yet the listing test expects a.uasset first: output does not follow
    // the order of adding.
    ASSERT_TRUE(pak::add_pak_file(writer, "Game/b.uexp", bytes_));
    // An empty entry is expected to list as "stored", although the writer is given Zlib.
    ASSERT_TRUE(pak::add_pak_file(writer, "Game/a.uasset", {}));
    ASSERT_TRUE(pak::finish_pak_archive(std::move(writer)));
  }
  // Must precede path_, whose initializer uses it.
  spokewright_test::TempDir dir_;
  std::string path_ = (dir_ / "test.pak").string();
  // The NUL, 0xFF and newline show that cat neither stops at nor translates a byte.
  std::vector<std::uint8_t> bytes_ = {'b', 0, 'i', 'n', 0xFF, '\n', 'x'};
};

TEST_F(PakToolTest, ListsVersionMountPointAndEntries) {
  const ToolRun r = run_tool({"list", path_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "version: V8B\nmount point: ../../../\nGame/a.uasset\t0\tstored\nGame/b.uexp\t7\tZlib\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(PakToolTest, CatWritesTheEntryBytes) {
  const ToolRun r = run_tool({"cat", path_, "Game/b.uexp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(bytes_.begin(), bytes_.end()));
}

TEST_F(PakToolTest, ErrorsAreOneLineWithStatusOne) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool opens it.
  std::ofstream(dir_ / "text.pak") << std::string(300, 'x');
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {{"cat", path_, "Game/missing"}, "No entry found at Game/missing"},
      {{"list", (dir_ / "absent.pak").string()}, "io error: No such file or directory (os error 2)"},
      {{"list", (dir_ / "text.pak").string()}, "trying version V11 failed: "},
      {{"list"}, "usage: pak-tool list FILE | pak-tool cat FILE PATH"},
      {{"remove", path_}, "usage: "},
      // An option is named, not opened as the archive or looked up as an entry.
      {{"--verbose"}, "unknown option: --verbose; usage: pak-tool list FILE | pak-tool cat FILE PATH"},
      {{"list", "--verbose"}, "unknown option: --verbose; usage: "},
      {{"cat", path_, "-x"}, "unknown option: -x; usage: "},
  };
  for (const auto& c : cases) {
    const ToolRun r = run_tool(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.prefix, 0), 0u) << r.err;
    // Needed before the next check: for an empty string, size() - 1 wraps to npos, which is also
    // what find returns, so silence would pass as one line.
    ASSERT_FALSE(r.err.empty());
    // The first newline must be the last character, which means exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace

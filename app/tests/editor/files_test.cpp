/*
 * Covers opening database files from the path check, through reading and parsing, to the session
 * kept in AppState and the health report drawn from it. The tests write files into a TempDir and
 * then call either the functions directly or the same work by command name, with JSON arguments,
 * through a Dispatcher. Error texts are part of what is pinned, so a change of wording in the
 * editor shows up here. A successful open replaces the whole session, while a refused one must
 * leave it as it was; tests that look inside the session take the editor_state lock, and do so
 * after the calls they examine.
 */
#include "editor/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spokewright_test/deflate_bomb.hpp>
#include <spokewright_test/peak_memory.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "editor/editor_state.hpp"
#include "editor/health.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "profiles/display_names.hpp"
#include "program/command_bodies.hpp"
#include "yrx_mrd/compression.hpp"
#include "yrx_mrd/writer.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using spokewright_test::TempDir;
using yrx_mrd::MrdDatabase;

// Returns a reference to the entry itself, not a copy, because EachProfile later compares its
// address with the profile pointer the session holds. An unknown id throws, so a renamed profile
// fails the test instead of quietly testing another one.
const GameProfile& profile_named(std::string_view id) {
  for (const auto& profile : game_profiles())
    if (profile.id == id) return profile;
  throw std::runtime_error("no such profile");
}

// The row counts 3 and 1 differ and add up to the total_rows of 4 expected further down. No
// profile matches these tables, and the flags are nonzero so that losing them on the way through a
// file would be noticed.
MrdDatabase plain_database() {
  MrdDatabase db;
  db.database_flags = 0x1234;
  db.tables.push_back(
      make_table("Foo_things", {int_column("IDthing", {1, 2, 3}), text_column("name", {"a", "b", "c"})}));
  db.tables.push_back(make_table("Bar", {int_column("x", {7})}));
  return db;
}

// Hands the path back so that a test can write the file and name it in one statement.
std::filesystem::path write_database_file(const std::filesystem::path& path, const MrdDatabase& db) {
  write_bytes(path, database_bytes(db));
  return path;
}

// Some cases break more than one rule, and the message they get shows which check runs first:
// extension, then absoluteness, then existence.
TEST(DatabasePaths, CheckedInOrder) {
  TempDir dir;
  // A folder with the right extension and an absolute path gets past the first two checks, so only
  // the last one can refuse it.
  std::filesystem::create_directory(dir / "x.mrd");
  // A single byte is no database, yet this path is accepted: the path check does not judge the
  // content. The upper-case extension shows that case is ignored.
  write_bytes(dir / "db.MRD", {1});
  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  };
  // Only the last extension counts, so db.mrd.bak is refused. A name that is nothing but .mrd is
  // refused too; std::filesystem likewise treats such a name as a stem without an extension.
  const Case cases[] = {
      {(dir / "db.MRD").string(), ""},
      {(dir / "db.mrd.bak").string(), "Choose a Velmora .mrd file"},
      {(dir / "db").string(), "Choose a Velmora .mrd file"},
      {(dir / ".mrd").string(), "Choose a Velmora .mrd file"},
      {(dir / "db.mrdx").string(), "Choose a Velmora .mrd file"},
      {"relative.mrd", "Choose an absolute database path"},
      {"C:\\games\\db.mrd", "Choose an absolute database path"},  // absolute only on another system
      {"nope.txt", "Choose a Velmora .mrd file"},                 // extension before absoluteness
      {(dir / "missing.mrd").string(), "Database does not exist: " + (dir / "missing.mrd").string()},
      {(dir / "x.mrd").string(), "Database does not exist: " + (dir / "x.mrd").string()},
      {(dir / "db.MRD" / "x.mrd").string(), "Database does not exist: " + (dir / "db.MRD" / "x.mrd").string()},
  };
  for (const Case& c : cases) {
    auto got = resolve_database_path(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      // An accepted path comes back spelled as it was given, upper-case extension included.
      EXPECT_EQ(got->string(), c.path);
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // Error 2 is ENOENT and gets the system's text plus its number. EINVAL is the exception: it is
  // worded as a file that is not regular, without any system text.
  EXPECT_EQ(read_error("/a/b.mrd", OsError{2}), "Could not read /a/b.mrd: No such file or directory (os error 2)");
  EXPECT_EQ(read_error("/a/b.mrd", OsError{EINVAL}), "/a/b.mrd is not a regular file");
}

// Every command that takes a database path answers the same for what is no database file: a folder (also
// behind a link) does not exist as a database; a pipe, socket or device is named for what it is.
TEST(DatabasePaths, EachCommandThatOpensADatabase) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.mrd");
  std::filesystem::create_directory_symlink(dir / "folder.mrd", dir / "folder_link.mrd");
  // Opening a FIFO for reading normally blocks until a writer appears, so a command that just
  // opened this path would hang here instead of answering.
  ASSERT_EQ(::mkfifo((dir / "pipe.mrd").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "pipe.mrd", dir / "pipe_link.mrd");
  std::filesystem::create_symlink("/dev/null", dir / "device.mrd");
  // The target is never created, so the link exists but leads nowhere and must be answered like a
  // missing file.
  std::filesystem::create_symlink(dir / "gone.mrd", dir / "dangling.mrd");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket.mrd").string();
  // sun_path is a fixed array and copy() adds no terminator. Requiring strictly less than its size
  // leaves room for the zero byte that the value-initialised address already holds.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  // Binding is what creates the socket's entry in the folder. The entry outlives the descriptor,
  // so the socket can be closed before the path is tried.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(sock);

  const std::string d = dir.path().string();
  const std::pair<std::string, std::string> cases[] = {
      {d + "/folder.mrd", "Database does not exist: " + d + "/folder.mrd"},
      {d + "/folder_link.mrd", "Database does not exist: " + d + "/folder_link.mrd"},
      {d + "/missing.mrd", "Database does not exist: " + d + "/missing.mrd"},
      {d + "/dangling.mrd", "Database does not exist: " + d + "/dangling.mrd"},
      {d + "/pipe.mrd", d + "/pipe.mrd is not a regular file"},
      {d + "/pipe_link.mrd", d + "/pipe_link.mrd is not a regular file"},
      {d + "/socket.mrd", d + "/socket.mrd is not a regular file"},
      {d + "/device.mrd", d + "/device.mrd is not a regular file"},
  };
  AppState state;
  Dispatcher dispatcher(make_command_table(), state, 2);
  for (const auto& [path, error] : cases) {
    // The package command gets an existing destination folder and an empty asset list, which
    // leaves the database path as the thing to refuse. The names sit in the same json array as the
    // arguments, hence the get<std::string>() when calling.
    const nlohmann::json calls[][2] = {
        {"open_database", {{"path", path}}},
        {"open_comparison_database", {{"path", path}}},
        {"build_visual_mod_package",
         {{"modName", "Mod"}, {"databasePath", path}, {"destination", d}, {"assets", nlohmann::json::array()}}},
    };
    for (const auto& [name, args] : calls) {
      auto got = dispatcher.call(name.get<std::string>(), args.dump());
      ASSERT_FALSE(got) << name << " " << path;
      EXPECT_EQ(got.error(), error) << name;
    }
  }
}

// Takes a generated database of each listed profile through file, open and health report, then
// checks the session left behind.
TEST(OpenDatabase, EachProfile) {
  for (std::string_view id : {"yrx-2025", "yrx-2026"}) {
    const GameProfile& profile = profile_named(id);
    TempDir dir;
    const MrdDatabase db = fixtures::build_profile_database(profile, {.cyclists = 12, .seed = 3});
    const auto path = write_database_file(dir / "Career.mrd", db);
    AppState state;
    auto opened = open_database(path.string(), state);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(opened->profile.has_value());
    EXPECT_EQ(opened->profile->id, id);
    EXPECT_EQ(opened->profile->version, profile.version);
    EXPECT_EQ(opened->path, path.string());
    EXPECT_EQ(opened->file_name, "Career.mrd");
    EXPECT_EQ(opened->suggested_save_path, (dir / "Career_edited.mrd").string());
    EXPECT_EQ(opened->tables.size(), db.tables.size());
    // Summed from the generated database rather than written as a constant, so a change to the
    // fixture's sizes does not break the test.
    std::uint64_t rows = 0;
    for (const auto& t : db.tables) rows += t.row_count;
    EXPECT_EQ(opened->total_rows, rows);
    ASSERT_EQ(opened->workspaces.size(), 3u);
    EXPECT_EQ(opened->workspaces[0].id, "cyclists");
    for (const auto& info : opened->tables) {
      EXPECT_TRUE(info.profiled);
      EXPECT_EQ(info.display_name, table_display_name(profile, info.name));
    }
    EXPECT_FALSE(opened->companion.has_value());

    auto report = get_health_report(state);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->can_save);
    EXPECT_EQ(report->total_issues, 0u) << (report->issues.empty() ? "" : report->issues[0].id);
    // Zero issues would also come out if no reference had been looked at, so the report must show
    // that some were checked.
    EXPECT_GT(report->checked_references, 0u);
    EXPECT_FALSE(report->companion_present);

    // Taken only after get_health_report has returned, because that call works on the same locked
    // state.
    auto guard = state.editor_state.lock();
    // Compares addresses: the session points at the entry in game_profiles(), it does not hold a
    // profile of its own.
    EXPECT_EQ(guard->get()->profile, &profile);
    EXPECT_EQ(guard->get()->database, db);
    EXPECT_FALSE(guard->get()->dirty);
  }
}

// A problem already in the file when it is opened belongs to the baseline. It is still reported,
// but with introduced false, and it does not stop the user from saving.
TEST(OpenDatabase, BaselineTakenAtOpen) {
  TempDir dir;
  // Exactly one fault is requested, which is why the report below must hold exactly one issue.
  fixtures::ProfileFixtureOptions options{.cyclists = 8, .seed = 1, .faults = {.broken_reference = true}};
  const auto path =
      write_database_file(dir / "db.mrd", fixtures::build_profile_database(profile_named("yrx-2026"), options));
  AppState state;
  ASSERT_TRUE(open_database(path.string(), state));
  auto report = get_health_report(state);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->total_issues, 1u);
  EXPECT_EQ(report->issues[0].code, "broken_reference");
  EXPECT_FALSE(report->issues[0].introduced);
  EXPECT_TRUE(report->can_save);
}

// The name a.b.MRD has two dots and an upper-case extension. Only the last extension is cut off,
// so the suggestion is a.b_edited.mrd, in lower case, and the companion is looked for as a.b.mrq.
TEST(OpenDatabase, WithoutProfileAndWithCompanion) {
  TempDir dir;
  const auto path = write_database_file(dir / "a.b.MRD", plain_database());
  MrdDatabase companion;
  // Two tables without columns are enough to tell the companion's table count and bytes from those
  // of the main file.
  companion.tables.push_back(make_table("Q1", {}));
  companion.tables.push_back(make_table("Q2", {}));
  const auto companion_bytes = database_bytes(companion);
  write_bytes(dir / "a.b.mrq", companion_bytes);

  AppState state;
  auto opened = open_database(path.string(), state);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->file_name, "a.b.MRD");
  EXPECT_EQ(opened->suggested_save_path, (dir / "a.b_edited.mrd").string());
  EXPECT_EQ(opened->database_flags, 0x1234u);
  EXPECT_EQ(opened->total_rows, 4u);
  EXPECT_FALSE(opened->profile.has_value());
  EXPECT_TRUE(opened->workspaces.empty());
  ASSERT_EQ(opened->tables.size(), 2u);
  EXPECT_EQ(opened->tables[0].display_name, "Foo_things");
  EXPECT_FALSE(opened->tables[0].profiled);
  EXPECT_EQ(opened->tables[0].column_count, 2u);
  ASSERT_TRUE(opened->companion.has_value());
  EXPECT_EQ(opened->companion->path, (dir / "a.b.mrq").string());
  EXPECT_EQ(opened->companion->table_count, 2u);

  auto report = get_health_report(state);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->companion_present);
  // References are declared by a profile, so without one there is nothing to check and the count
  // stays at zero.
  EXPECT_EQ(report->checked_references, 0u);
  auto guard = state.editor_state.lock();
  ASSERT_TRUE(guard->get()->companion.has_value());
  EXPECT_EQ(guard->get()->companion->bytes, companion_bytes);  // kept exactly as read
}

// A file with no tables at all is still a valid database and opens with zero rows rather than an
// error.
TEST(OpenDatabase, EmptyDatabase) {
  TempDir dir;
  const auto path = write_database_file(dir / "empty.mrd", MrdDatabase{});
  AppState state;
  auto opened = open_database(path.string(), state);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->total_rows, 0u);
  EXPECT_TRUE(opened->tables.empty());
}

// Tries many kinds of unusable file against a session that is already open, and after each one
// checks that the session's path, flag, comparison and database are unchanged.
TEST(OpenDatabase, RefusalsLeaveTheOpenDatabaseUntouched) {
  TempDir dir;
  const auto good = write_database_file(dir / "good.mrd", plain_database());
  const auto bytes = database_bytes(plain_database());
  write_bytes(dir / "text.mrd", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'});
  // The first half of a real database, so the reader finds a proper beginning and then runs out of
  // bytes.
  write_bytes(dir / "cut.mrd", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  // The content is a good database, so the extension alone is the reason for the refusal.
  write_database_file(dir / "other.txt", plain_database());
  std::filesystem::create_directory(dir / "folder.mrd");
  ASSERT_EQ(::mkfifo((dir / "pipe.mrd").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", dir / "device.mrd");
  // Here the main file is good and only its companion is unreadable. The open fails as a whole,
  // and the message names the .mrq file.
  write_database_file(dir / "paired.mrd", plain_database());
  write_bytes(dir / "paired.mrq", {'n', 'o', 't', ' ', 'm', 'r', 'd'});
  // 100 GiB that take no disk, and 4 GiB of zeros in 27 MB: both refused without holding them.
  write_bytes(dir / "huge.mrd", {});
  std::filesystem::resize_file(dir / "huge.mrd", std::uint64_t{100} << 30);
  // A deflate match copies at most 258 bytes, so 2^32 / 258 = 16647159 matches inflate to just
  // under 4 GiB. The header's 0xFFFFFFFF is the 4294967295 quoted in the expected message.
  write_bytes(dir / "bomb.mrd", spokewright_test::mrd_envelope(
                                    0xFFFFFFFFu, spokewright_test::zlib_zero_run((std::uint64_t{1} << 32) / 258)));
  // 124 zeros behind a compression header: its sizes answer first, then the tree as it would stored plain.
  auto zeros = yrx_mrd::compress_payload(std::vector<std::uint8_t>(124, 0)).value();
  write_bytes(dir / "zeros.mrd", zeros);
  // The size was 124, which fits in this lowest byte, so changing it alone makes the header say
  // 10. zeros.mrd has to be written before this line, since both files come from the same buffer.
  zeros[4] = 10;  // the tree size, little-endian
  write_bytes(dir / "short_zeros.mrd", zeros);
  write_database_file(dir / "big_pair.mrd", plain_database());
  write_bytes(dir / "big_pair.mrq", {});
  // One byte over 1 GiB, the smallest size that is refused, beside a main file that is fine.
  std::filesystem::resize_file(dir / "big_pair.mrq", (std::uint64_t{1} << 30) + 1);

  struct Case {
    std::filesystem::path path;
    std::string prefix;
  };
  const std::string d = dir.path().string();
  // Prefixes ending in a colon and a space are followed by the reader's own words, which are only
  // required to be present. The relative good.mrd is refused for its form, although a file of that
  // name lies in the folder.
  const Case cases[] = {
      {dir / "missing.mrd", "Database does not exist: " + d + "/missing.mrd"},
      {dir / "folder.mrd", "Database does not exist: " + d + "/folder.mrd"},
      {dir / "pipe.mrd", d + "/pipe.mrd is not a regular file"},
      {dir / "device.mrd", d + "/device.mrd is not a regular file"},
      {dir / "huge.mrd", d + "/huge.mrd is too large: the editor opens files of up to 1 GiB"},
      {dir / "bomb.mrd",
       "Could not parse " + d + "/bomb.mrd: MRD payload is larger than 1 GiB: header says 4294967295"},
      {dir / "short_zeros.mrd",
       "Could not parse " + d + "/short_zeros.mrd: decompressed size mismatch: header says 10, got 124"},
      {dir / "zeros.mrd", "Could not parse " + d +
                              "/zeros.mrd: at byte 0: invalid chunk-begin marker: expected 0xaaaaaaaa, got 0x00000000"},
      {dir / "big_pair.mrd", d + "/big_pair.mrq is too large: the editor opens files of up to 1 GiB"},
      {dir / "text.mrd", "Could not parse " + d + "/text.mrd: "},
      {dir / "cut.mrd", "Could not parse " + d + "/cut.mrd: "},
      {dir / "other.txt", "Choose a Velmora .mrd file"},
      {"good.mrd", "Choose an absolute database path"},
      {dir / "paired.mrd", "Could not parse " + d + "/paired.mrq: "},
  };
  AppState state;
  ASSERT_TRUE(open_database(good.string(), state));
  {
    // Sets a flag and a comparison that a fresh open would clear, so a session that was replaced
    // by mistake cannot pass for the old one. The block releases the lock before open_database is
    // called.
    auto guard = state.editor_state.lock();
    guard->get()->dirty = true;
    guard->get()->comparison = ComparisonDatabase{"/c.mrd", {}};
  }
  for (const Case& c : cases) {
    auto got = open_database(c.path.string(), state);
    ASSERT_FALSE(got) << c.path;
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
    if (c.prefix.ends_with(": ")) {
      EXPECT_GT(got.error().size(), c.prefix.size()) << "the reader's message";
    }
    // Lives for one pass of the loop only, so the lock is free again before the next open.
    auto guard = state.editor_state.lock();
    EXPECT_EQ(guard->get()->path, good);
    EXPECT_TRUE(guard->get()->dirty);
    EXPECT_TRUE(guard->get()->comparison.has_value());
    EXPECT_EQ(guard->get()->database, plain_database());
  }
  // A later good open replaces everything.
  ASSERT_TRUE(open_database(good.string(), state));
  auto guard = state.editor_state.lock();
  EXPECT_FALSE(guard->get()->dirty);
  EXPECT_FALSE(guard->get()->comparison.has_value());
}

using spokewright_test::peak_memory_kib;
using spokewright_test::reset_peak_memory;

// A compressed file that can only be refused keeps no more of what it inflates to than its answer rests on:
// every command that reads it answers within 100 MB what the same tree answers stored plain, or the size its
// stream really holds. A header that claims more than its stream can fill keeps nothing, even when what it
// inflates to begins with a root chunk that claims the whole tree; a root chunk that claims less than the tree
// keeps what the reader reads before it refuses it.
TEST(OpenDatabase, AFileThatCanOnlyBeRefusedKeepsNoMoreThanItsAnswerNeeds) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string error;  // the end of each command's message
  };
  std::vector<Case> cases;
  {
    // Exactly 1 GiB does not exceed the size limit, so the refusal has to come from what the
    // stream really holds.
    constexpr std::uint32_t kClaimed = 1u << 30;
    // Four marker bytes, then the size in little-endian order: 00 00 00 40 is 0x40000000, or
    // 1073741824, the same as the header claims.
    const std::vector<std::uint8_t> root = {0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0x00, 0x40};  // 1 GiB
    // 200 MiB of zeros behind the root chunk's header, in a stream of 200 KB.
    const std::uint64_t matches = (std::uint64_t{200} << 20) / 258;
    const auto stream = spokewright_test::zlib_dense_zero_run(matches, root);
    // Precondition of the case: even at deflate's highest ratio a stream of this length could not
    // fill the claimed size. Should that stop being true, the case would no longer test what its
    // name says.
    ASSERT_GT(std::uint64_t{kClaimed}, stream.size() * yrx_mrd::kDeflateMaxRatio);
    // With 812849 matches the stream holds 8 + 1 + 258 * 812849 = 209715051 bytes, against
    // 1073741824 claimed.
    cases.push_back(
        {"a header claiming more than its stream can fill", spokewright_test::mrd_envelope(kClaimed, stream),
         fmt::format("decompressed size mismatch: header says {}, got {}", kClaimed, root.size() + 1 + 258 * matches)});
  }
  {
    // A root chunk of 100 bytes, then zeros to 1 GiB (261 + 1 + 258 * 4161789 bytes), in a stream of 1 MB.
    std::vector<std::uint8_t> root(261, 0);
    // The marker and the size of 100 are the only nonzero bytes. The reader therefore accepts the
    // start of the root chunk and stops at byte 20, where it expects a separator marker and finds
    // zeros.
    for (int i = 0; i < 4; ++i) root[i] = 0xAA;
    root[4] = 100;
    cases.push_back({"a root chunk of 100 bytes in a tree of 1 GiB",
                     spokewright_test::mrd_envelope(1u << 30, spokewright_test::zlib_dense_zero_run(4161789, root)),
                     "at byte 20: invalid chunk-separator marker: expected 0xbbbbbbbb, got 0x00000000"});
  }
  {
    // A database of 1.6 MB, more than the inflate keeps before its first look, then zeros to 256 MiB: refused
    // once the reader has read the whole database.
    MrdDatabase db;
    db.tables.push_back({"t", {{yrx_mrd::IntegerValues{std::vector<std::int32_t>(400'000)}, "c", 0}}, 400'000, 0, 0});
    const auto tree = yrx_mrd::serialize_database(db).value();
    // The division rounds down, and the size below is then computed from the real number of
    // matches. The header thus tells the truth, and the bytes after the root chunk are all there
    // is to refuse.
    const std::uint64_t matches = ((std::uint64_t{256} << 20) - tree.size()) / 258;
    const auto size = static_cast<std::uint32_t>(tree.size() + 1 + 258 * matches);
    cases.push_back({"a database followed by 256 MiB of zeros",
                     spokewright_test::mrd_envelope(size, spokewright_test::zlib_dense_zero_run(matches, tree)),
                     fmt::format("at byte {}: trailing bytes after root chunk", tree.size())});
  }

  AppState state;
  Dispatcher dispatcher(make_command_table(), state, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "refused.mrd";
    write_bytes(path, c.file);
    // The scan looks at this test's folder alone, with the other lists empty, so its result must
    // hold exactly one entry.
    const nlohmann::json scan{{"request",
                               {{"roots", {dir.path().string()}},
                                {"recentPaths", nlohmann::json::array()},
                                {"editedPaths", nlohmann::json::array()},
                                {"configuredInstallations", nlohmann::json::array()}}}};
    const std::pair<std::string, nlohmann::json> calls[] = {
        {"open_database", {{"path", path.string()}}},
        {"open_comparison_database", {{"path", path.string()}}},
        {"scan_database_library", scan},
    };
    for (const auto& [name, args] : calls) {
      SCOPED_TRACE(name);
      // The peak only ever grows, so it is reset right before each call; otherwise an earlier,
      // larger call would hide what this one uses.
      reset_peak_memory();
      const long before = peak_memory_kib();
      auto got = dispatcher.call(name, args.dump());
      std::string error;
      if (name == "scan_database_library") {
        ASSERT_TRUE(got) << got.error();
        // The scan succeeds as a command even when a file is unusable, and carries the refusal
        // inside that file's entry. The two open commands fail outright.
        const auto entries = nlohmann::json::parse(*got)["entries"];
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]["valid"], false);
        error = entries[0]["error"];
      } else {
        ASSERT_FALSE(got);
        error = got.error();
      }
      // Only the end is compared, because the commands may put different words in front of the
      // reader's message.
      EXPECT_TRUE(error.ends_with(c.error)) << error;
      // The peak is in KiB, so this is 100 MiB, well below the 200 MiB, 1 GiB and 256 MiB that the
      // three streams inflate to.
      EXPECT_LT(peak_memory_kib() - before, 100 * 1024);
    }
  }
}

// The file is good, so only the unusable lock can make the open fail, and it must answer with an
// error rather than report a session it could not store.
TEST(OpenDatabase, PoisonedLockDropsTheNewSession) {
  TempDir dir;
  const auto path = write_database_file(dir / "db.mrd", plain_database());
  AppState state;
  poison_editor_state(state);
  EXPECT_EQ(open_database(path.string(), state).error(), "Editor state is unavailable");
}

// Follows one session by command name and JSON alone: a report before any open, the open, the
// report, the reference picker and the refusals.
TEST(OpenDatabase, ThroughTheDispatcher) {
  TempDir dir;
  const MrdDatabase db = fixtures::build_profile_database(profile_named("yrx-2025"), {.cyclists = 60, .seed = 2});
  const auto path = write_database_file(dir / "db.mrd", db);
  AppState state;
  Dispatcher dispatcher(make_command_table(), state, 2);

  auto none = dispatcher.call("get_health_report", "{}");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Open a database first");

  nlohmann::json args{{"path", path.string()}};
  auto opened = dispatcher.call("open_database", args.dump());
  ASSERT_TRUE(opened) << opened.error();
  // ordered_json keeps the keys in the order they were written. Plain json would sort them, and
  // the order check below would then say nothing about the output.
  auto value = nlohmann::ordered_json::parse(*opened);
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("path", "fileName", "suggestedSavePath", "databaseFlags", "totalRows",
                                           "tables", "workspaces", "profile", "companion"));
  EXPECT_EQ(value["profile"]["id"], "yrx-2025");
  EXPECT_TRUE(value["companion"].is_null());

  // An empty argument string is accepted here, just as {} was above.
  auto report = nlohmann::json::parse(dispatcher.call("get_health_report", "").value());
  EXPECT_EQ(report["canSave"], true);
  EXPECT_EQ(report["issues"], nlohmann::json::array());

  // The cyclist table's team column through the picker and the jump.
  std::size_t cyclists = 0, team_column = 0;
  // The commands take table and column indices, not names, so both are looked up in the generated
  // database instead of being fixed.
  for (std::size_t t = 0; t < db.tables.size(); ++t)
    if (db.tables[t].name == "DYN_cyclist") cyclists = t;
  for (std::size_t c = 0; c < db.tables[cyclists].columns.size(); ++c)
    if (db.tables[cyclists].columns[c].name == "fkIDteam") team_column = c;
  auto options = nlohmann::json::parse(
      dispatcher
          .call("get_reference_options",
                nlohmann::json{{"tableIndex", cyclists}, {"columnIndex", team_column}, {"search", ""}, {"limit", 0}}
                    .dump())
          .value());
  std::uint64_t teams = 0;
  for (const auto& t : db.tables)
    if (t.name == "DYN_team") teams = t.row_count;
  EXPECT_EQ(options["total"].get<std::uint64_t>(), teams + 1);  // every team and "None"
  // A limit of 0 does not give an empty list: up to ten options come back, while total still
  // counts all of them. With 4 teams that would be 5 options, with 30 teams 10.
  EXPECT_EQ(options["options"].size(), std::min<std::uint64_t>(teams + 1, 10));
  EXPECT_TRUE(options["options"][0].contains("value"));

  // Column 0 is not declared as a relationship, so there is no record to jump to and the message
  // names the raw column.
  auto refused = dispatcher.call("get_reference_target",
                                 nlohmann::json{{"tableIndex", cyclists}, {"rowIndex", 0}, {"columnIndex", 0}}.dump());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), db.tables[cyclists].columns[0].name + " is not a profiled relationship");

  // A path of the wrong JSON type must come back as an error; its wording is left open.
  auto bad = dispatcher.call("open_database", R"({"path": 5})");
  ASSERT_FALSE(bad);
  auto missing = dispatcher.call("open_database", R"({"path": "/nowhere/x.mrd"})");
  EXPECT_EQ(missing.error(), "Database does not exist: /nowhere/x.mrd");
}

}  // namespace
}  // namespace spokewright

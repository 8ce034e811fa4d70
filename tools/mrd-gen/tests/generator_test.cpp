/*
 * Checks the generator in memory and through the built tool. Databases made from a shape and a
 * seed are compared by value with what the writer and reader give back, and the schema edits with
 * the unedited original. The command line tests run the program at MRD_GEN_PATH through the shell,
 * each in a temporary folder of its own, and look at its exit status, messages and files. For a
 * successful edit run, the expected database is built in memory with the same shape, seed and
 * edits, so the tool's defaults are checked along with its output.
 */
#include "mrd_gen/generator.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "fixtures/profile_fixtures.hpp"
#include "spokewright_test/seed_corpus.hpp"
#include "yrx_mrd/reader.hpp"
#include "yrx_mrd/writer.hpp"

namespace mrd_gen {
namespace {

using yrx_mrd::MrdDataType;

TEST(GenericShape, EveryTableHasEveryDataType) {
  const auto db = build_database(generic_shape(*scale_preset("small")), 7);
  ASSERT_EQ(db.tables.size(), 3u);
  for (const auto& table : db.tables) {
    // A set folds repeats: the small scale has nine columns, but "id" shares the Integer type with
    // one of the other eight, so eight types remain.
    std::set<MrdDataType> types;
    for (const auto& column : table.columns) {
      types.insert(yrx_mrd::data_type_of(column.values));
      // Columns are stored separately, so each must hold one value per row for the rows to line
      // up.
      EXPECT_EQ(yrx_mrd::value_count(column.values), table.row_count) << table.name << "." << column.name;
    }
    EXPECT_EQ(types.size(), 8u) << table.name;
    EXPECT_EQ(table.columns.at(0).name, "id");
  }
}

TEST(BuildDatabase, SameSeedSameDatabase) {
  const auto shape = generic_shape(*scale_preset("small"));
  EXPECT_EQ(build_database(shape, 42), build_database(shape, 42));
  // Without this a generator that ignored its seed would pass the line above.
  EXPECT_NE(build_database(shape, 42), build_database(shape, 43));
}

// read(write(db)) == db and write(read(write(db))) == write(db), over seeds and edge shapes.
TEST(RoundTrip, GeneratedDatabasesSurviveWriteAndRead) {
  // Each entry is tables, columns, rows. The 17 columns are "id" plus two full rounds of the eight
  // data types. Six shapes with three seeds make 18 round trips.
  const GenericScale scales[] = {
      {3, 9, 50},             // every type, with NaN payloads, -0, non-ASCII and empty texts, empty lists
      {2, 17, 1}, {1, 9, 0},  // zero rows
      {0, 0, 0},              // no tables
      {2, 0, 5},              // tables without columns keep their row count
      {1, 9, 9},              // booleans across a byte boundary
  };
  for (const auto& scale : scales) {
    for (std::uint64_t seed : {1u, 2u, 99u}) {
      const auto db = build_database(generic_shape(scale), seed);
      auto file = yrx_mrd::write_database(db);
      // ASSERT leaves the test on failure, so the result is not dereferenced when it holds an
      // error.
      ASSERT_TRUE(file.has_value()) << file.error();
      auto back = yrx_mrd::read_database(*file);
      ASSERT_TRUE(back.has_value()) << back.error();
      EXPECT_EQ(*back, db) << scale.tables << "x" << scale.columns << "x" << scale.rows << " seed " << seed;
      EXPECT_EQ(yrx_mrd::serialize_database(*back).value(), yrx_mrd::serialize_database(db).value());
      // Stricter than comparing values: two files could read back alike and still differ in their
      // bytes.
      EXPECT_EQ(yrx_mrd::write_database(*back).value(), *file);
    }
  }
  // Passes one small database to write_seed in both byte forms. Shape and seed are fixed, so the
  // bytes change only when the generator or writer does.
  const auto small = build_database(generic_shape({2, 9, 6}), 5);
  spokewright_test::write_seed("mrd_read", "generated_small", yrx_mrd::write_database(small).value());
  spokewright_test::write_seed("mrd_read", "generated_small_plain", yrx_mrd::serialize_database(small).value());
}

TEST(BuildCompanion, ListsTheTables) {
  // Tables, columns and rows are all different numbers, so a mix-up shows: the companion must have
  // 2 rows, one per table, and each must give 4 as the row count.
  const auto db = build_database(generic_shape({2, 3, 4}), 1);
  const auto companion = build_companion(db);
  ASSERT_EQ(companion.tables.size(), 1u);
  const auto& table = companion.tables[0];
  EXPECT_EQ(table.row_count, 2u);
  // std::get throws on another alternative, so this checks the column's type as well as the names
  // and their order.
  EXPECT_EQ(std::get<yrx_mrd::TextValues>(table.columns.at(0).values).values,
            (std::vector<std::string>{"GEN_table_0", "GEN_table_1"}));
  EXPECT_EQ(std::get<yrx_mrd::IntegerValues>(table.columns.at(1).values).values, (std::vector<std::int32_t>{4, 4}));
  EXPECT_EQ(yrx_mrd::read_database(yrx_mrd::write_database(companion).value()).value(), companion);
}

// Keeps stored order and duplicates, so comparing two results also catches tables that moved.
std::vector<std::string> table_names(const yrx_mrd::MrdDatabase& db) {
  std::vector<std::string> names;
  for (const auto& table : db.tables) names.push_back(table.name);
  return names;
}

// The two edits on the generic shape and on a profile shape, each checked against the unedited database.
TEST(SchemaEdits, DropTableAndAddColumn) {
  const spokewright::GameProfile* profile = nullptr;
  for (const auto& candidate : spokewright::game_profiles())
    if (candidate.id == "yrx-2026") profile = &candidate;
  ASSERT_NE(profile, nullptr);
  // DB stays unedited and serves as the reference; the loop edits a copy. DROPPED and WIDENED must
  // name different tables, because the widened one is looked up after the drop.
  struct Case {
    const char* label;
    yrx_mrd::MrdDatabase db;
    std::string dropped, widened;
  };
  const Case cases[] = {
      {"generic", build_database(generic_shape({3, 9, 7}), 1), "GEN_table_1", "GEN_table_2"},
      {"profile", spokewright::fixtures::build_profile_database(*profile, {.cyclists = 12}), "STA_division",
       "DYN_cyclist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto db = c.db;
    EXPECT_FALSE(drop_table(db, "no_such_table"));
    EXPECT_FALSE(add_column(db, "no_such_table", "extra"));
    EXPECT_EQ(db, c.db) << "a refused edit changes nothing";

    ASSERT_TRUE(drop_table(db, c.dropped));
    auto expected_names = table_names(c.db);
    // std::erase takes out every match, whereas the tool's help speaks of the first table so
    // named. The comparison therefore needs DROPPED to be unique in its database.
    std::erase(expected_names, c.dropped);
    EXPECT_EQ(table_names(db), expected_names);

    ASSERT_TRUE(add_column(db, c.widened, "extra"));
    // Both searches find their table: add_column has just found the name in db, and db began as a
    // copy of c.db. The iterators can be used without an end check.
    const auto before =
        std::find_if(c.db.tables.begin(), c.db.tables.end(), [&](const auto& t) { return t.name == c.widened; });
    const auto after =
        std::find_if(db.tables.begin(), db.tables.end(), [&](const auto& t) { return t.name == c.widened; });
    // Has to be an ASSERT before the next line, since std::equal reads as many columns from AFTER
    // as BEFORE has.
    ASSERT_EQ(after->columns.size(), before->columns.size() + 1);
    EXPECT_TRUE(std::equal(before->columns.begin(), before->columns.end(), after->columns.begin()));
    const yrx_mrd::MrdColumn& added = after->columns.back();
    EXPECT_EQ(added.name, "extra");
    // Indexes count from 0, so the old column count is the next free one: the generic case has
    // columns 0 to 8 and the new one gets 9.
    EXPECT_EQ(added.mrd_index, before->columns.size());
    // The parentheses make row_count zeros, seven in the generic case; braces would make a list of
    // two numbers.
    EXPECT_EQ(std::get<yrx_mrd::IntegerValues>(added.values).values,
              std::vector<std::int32_t>(static_cast<std::size_t>(after->row_count), 0));
    EXPECT_EQ(yrx_mrd::read_database(yrx_mrd::write_database(db).value()).value(), db);
  }
}

// The tool's two flags: the written file holds the edits; an unknown table or a malformed column is a
// usage error (exit 2) that writes nothing.
TEST(SchemaEdits, CommandLine) {
  spokewright_test::TempDir dir;
  const auto out = dir / "edited.mrd";
  // Throws away both output streams and gives the exit status, or -1 if the shell did not exit
  // normally. std::system returns a wait status, which has to be unpacked first.
  auto run = [&](const std::string& options) {
    const std::string command =
        std::string(MRD_GEN_PATH) + " --output " + out.string() + " " + options + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Reads the file anew at each call, as a later run replaces it. A file the reader refuses makes
  // value() throw, which fails the test.
  auto read_back = [&] {
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return yrx_mrd::read_database(bytes).value();
  };

  ASSERT_EQ(run("--drop-table GEN_table_0 --add-column GEN_table_2.added --add-column GEN_table_2.more"), 0);
  // The command names neither scale nor seed, so "small" and 1 here must match the tool's
  // defaults.
  auto expected = build_database(generic_shape(*scale_preset("small")), 1);
  ASSERT_TRUE(drop_table(expected, "GEN_table_0"));
  ASSERT_TRUE(add_column(expected, "GEN_table_2", "added"));
  ASSERT_TRUE(add_column(expected, "GEN_table_2", "more"));
  EXPECT_EQ(read_back(), expected);

  ASSERT_EQ(run("--profile yrx-2026 --cyclists 12 --drop-table STA_division --add-column DYN_team.extra"), 0);
  const spokewright::GameProfile* profile = nullptr;
  for (const auto& candidate : spokewright::game_profiles())
    if (candidate.id == "yrx-2026") profile = &candidate;
  ASSERT_NE(profile, nullptr);
  // The seed is spelled out because the tool passes its own default of 1, whatever the default of
  // the options struct is.
  auto profiled = spokewright::fixtures::build_profile_database(*profile, {.cyclists = 12, .seed = 1});
  ASSERT_TRUE(drop_table(profiled, "STA_division"));
  ASSERT_TRUE(add_column(profiled, "DYN_team", "extra"));
  EXPECT_EQ(read_back(), profiled);

  // The earlier runs left this file; it must go, or the checks below could not show that a refused
  // run writes nothing.
  std::filesystem::remove(out);
  // In turn: two unknown tables, no dot, an empty table name, an empty column name, and a table
  // dropped twice. In the last one the first edit succeeds and the second still stops the run
  // before anything is written.
  for (const char* refused :
       {"--drop-table GEN_table_9", "--add-column GEN_table_9.x", "--add-column GEN_table_0", "--add-column .x",
        "--add-column GEN_table_0.", "--drop-table GEN_table_0 --drop-table GEN_table_0"}) {
    EXPECT_EQ(run(refused), 2) << refused;
    EXPECT_FALSE(std::filesystem::exists(out)) << refused;
  }
}

// --output into folders that are not there creates them; a write that still fails names the file
// asked for (not its temporary file) with the system's reason, and leaves no temporary file behind.
TEST(CommandLine, OutputFoldersAreCreatedAndAFailedWriteSaysWhy) {
  spokewright_test::TempDir dir;
  std::ofstream(dir / "plain") << "not a folder";
  std::filesystem::create_directory(dir / "taken.mrd");
  // The two failures come at different steps. Under "plain", a regular file, the folders cannot be
  // created, so no temporary file is opened. For "taken.mrd", a folder, the temporary file is
  // written in full and the rename fails, which tests its removal.
  const struct {
    std::filesystem::path output;
    std::string reason;  // empty: written
  } cases[] = {
      {dir / "new" / "deeper" / "db.mrd", ""},
      {dir / "plain" / "db.mrd", "Not a directory (os error 20)"},
      {dir / "taken.mrd", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.string());
    const auto err_path = dir / "err";
    const std::string command = std::string("'") + MRD_GEN_PATH + "' --output '" + c.output.string() +
                                "' >/dev/null 2>'" + err_path.string() + "'";
    const int raw = std::system(command.c_str());
    std::ifstream in(err_path);
    const std::string err{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (c.reason.empty()) {
      EXPECT_EQ(raw, 0) << err;
      EXPECT_EQ(err, "");
      EXPECT_TRUE(std::filesystem::is_regular_file(c.output));
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(c.output).replace_extension(".mrq")));
    } else {
      // A failed write exits with 1, unlike the 2 of a usage error.
      EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
      EXPECT_EQ(err, "mrd-gen: could not write " + c.output.string() + ": " + c.reason + "\n");
    }
    // The parent of "plain/db.mrd" is a regular file and cannot be listed, so that case skips the
    // search. A leftover such as "db.mrd.123.tmp" has the extension ".tmp".
    if (const auto folder = c.output.parent_path(); std::filesystem::is_directory(folder)) {
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

// Every seed writes: a first name that starts with a letter of two bytes ("\xC3\x89lie") comes out
// whole in the short name, which the writer would refuse if it were cut inside the letter.
TEST(ProfileDatabases, EverySeedWritesAndShortNamesKeepTheWholeInitial) {
  // The return type is written out so that the caller gets a reference into the table, not a copy;
  // the database must outlive it.
  const auto texts = [](const yrx_mrd::MrdTable& table, std::string_view name) -> const std::vector<std::string>& {
    for (const auto& column : table.columns)
      if (column.name == name) return std::get<yrx_mrd::TextValues>(column.values).values;
    throw std::runtime_error("no column " + std::string(name));
  };
  for (const auto& profile : spokewright::game_profiles()) {
    // Starts afresh for each profile, so one profile cannot vouch for another.
    bool saw_long_initial = false;
    for (std::uint64_t seed = 1; seed <= 14; ++seed) {
      const auto db = spokewright::fixtures::build_profile_database(profile, {.seed = seed});
      ASSERT_TRUE(yrx_mrd::write_database(db).has_value()) << profile.id << " seed " << seed;
      const auto& cyclists = *std::find_if(db.tables.begin(), db.tables.end(),
                                           [](const auto& table) { return table.name == "DYN_cyclist"; });
      const auto& first = texts(cyclists, "gene_sz_firstname");
      const auto& short_names = texts(cyclists, "gene_sz_firstlastname");
      for (std::size_t row = 0; row < first.size(); ++row) {
        // The top three bits tell a two-byte UTF-8 letter: 0xC3 & 0xE0 is 0xC0, giving 2, while
        // "A" is 0x41 and gives 0x40, so 1.
        const std::size_t letter = (static_cast<unsigned char>(first[row][0]) & 0xE0) == 0xC0 ? 2 : 1;
        saw_long_initial |= letter == 2;
        // For "\xC3\x89lie" the letter takes 2 bytes, so the first 4 bytes of the short name must
        // be that letter, a dot and a space.
        EXPECT_EQ(short_names[row].substr(0, letter + 2), first[row].substr(0, letter) + ". ")
            << profile.id << " seed " << seed << " row " << row;
      }
    }
    // If no seed gave a two-byte initial, the loop would have passed without testing the case it
    // is there for.
    EXPECT_TRUE(saw_long_initial) << profile.id;
  }
}

}  // namespace
}  // namespace mrd_gen

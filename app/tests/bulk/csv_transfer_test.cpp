/*
 * Runs the CSV export and import of a single table against small in-memory databases and compares
 * bytes, counts and refusal texts in full. The export cases open a database in an application
 * state, write to a temporary folder and read the result back. The import rules are mostly checked
 * on compute_csv_import alone, without a file or a state, while preview and apply are run through
 * both. The FIFO cases and the held read put a second thread beside the call, to show what happens
 * while a write or a read is still going on. The last case sends the three commands through the
 * dispatcher as JSON.
 */
#include "bulk/csv_transfer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "editor/model_lookup.hpp"
#include "editor/table_page.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/file_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "lib/json_codec.hpp"
#include "program/command_bodies.hpp"
#include "spokewright_test/seed_corpus.hpp"
#include "text/cell_value.hpp"
#include "text/csv.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using yrx_mrd::MrdDatabase;

// Taken by position: a change in the order of game_profiles() would change the profile that these
// tests run on.
const GameProfile& yrx_2026() { return game_profiles()[1]; }

// An application state with one open database, and a temporary folder for the files of the test
// that owns it.
struct Editor {
  AppState state;
  spokewright_test::TempDir dir;
  // Takes the database by value, so a test that moves its own in has to read it through session()
  // from then on. A null profile opens the database without one.
  explicit Editor(MrdDatabase database, const GameProfile* profile = nullptr) {
    open_session(state, std::move(database), profile);
  }
  // The reference outlives the lock() expression it comes from, so the tests use it only while no
  // other thread works on the state.
  EditorSession& session() { return *state.editor_state.lock()->get(); }
  std::string path(std::string_view name) const { return (dir.path() / name).string(); }
};

// Leaves the row list, search, filters and sort at their defaults. With those, an export of all
// rows comes out in table order; a test sets the other fields itself.
CsvExportRequest export_request(std::uint64_t table, CsvExportScope scope, std::string path) {
  CsvExportRequest request;
  request.table_index = table;
  request.scope = scope;
  request.path = std::move(path);
  return request;
}

// Without a hash an apply takes the file as it finds it. A preview pays no attention to the hash,
// given or not.
CsvImportRequest import_request(std::uint64_t table, std::string path, std::optional<std::string> hash = std::nullopt) {
  return {table, std::move(path), std::move(hash)};
}

// The fields of one column of every data record of a CSV text.
std::vector<std::string> column_of(const std::string& bytes, std::size_t column = 0) {
  // value() throws when next() holds no value, so an export that cannot be read back stops the
  // test instead of giving a short list.
  CsvReader reader(bytes);
  std::vector<std::string> values;
  if (!reader.next().value()) return values;  // the header
  while (reader.next().value()) values.emplace_back(reader.fields()[column]);
  // Each field is copied into a string of its own before the reader moves on to the next record.
  return values;
}

// Table row indices in the order in which the page lists them, so that a sort shows as a
// reordering.
std::vector<std::uint64_t> page_rows(const TablePage& page) {
  std::vector<std::uint64_t> rows;
  for (const TableRow& row : page.rows) rows.push_back(row.row_index);
  return rows;
}

// ---- Export ----

TEST(CsvExport, BytesOfEveryKindOfCell) {
  MrdDatabase db;
  // The cells cover the reasons for quoting: a comma, a quote (doubled inside the field) and a
  // line break. The list (1, 2) is quoted because of its comma, while () and (7) stay bare. An
  // empty last cell leaves the record ending in a comma.
  db.tables.push_back(make_table("T", {int_column("IDt", {1, 2, 3}),
                                       text_column("name, full", {"a,b", "say \"hi\"", " two\nlines "}),
                                       float_column("f", {1.0f, 0.25f, -3.5f}),
                                       {yrx_mrd::BooleanValues{{1, 0, 1}}, "flag", 0},
                                       {yrx_mrd::IntegerListValues{{{1, 2}, {}, {7}}}, "list", 0},
                                       text_column("empty", {"", "", "x"})}));
  // In a table of one column an empty cell is written as a pair of quotes; left bare, the record
  // would be a blank line, which a CSV reader skips.
  db.tables.push_back(make_table("One", {text_column("only", {"", "v"})}));
  // With two columns the comma alone shows that the record is there, so empty cells need no
  // quotes.
  db.tables.push_back(make_table("Two", {text_column("a", {""}), text_column("b", {""})}));
  db.tables.push_back(make_table("None", {}));
  // Without columns there is nothing to count rows from, so the count is set by hand. The file
  // then has three records, the header and two rows, each a single pair of quotes.
  db.tables.back().row_count = 2;
  Editor editor(std::move(db));
  const struct {
    std::uint64_t table;
    // Where the header starts with the letter a, the byte order mark stands in a literal of its
    // own: a is a hex digit, and \xBFa would be read as one longer escape.
    std::string_view bytes;
  } cases[] = {
      {0,
       "\xEF\xBB\xBFIDt,\"name, full\",f,flag,list,empty\r\n"
       "1,\"a,b\",1,true,\"(1, 2)\",\r\n"
       "2,\"say \"\"hi\"\"\",0.25,false,(),\r\n"
       "3,\" two\nlines \",-3.5,true,(7),x\r\n"},
      {1, "\xEF\xBB\xBFonly\r\n\"\"\r\nv\r\n"},
      {2,
       "\xEF\xBB\xBF"
       "a,b\r\n,\r\n"},
      {3, "\xEF\xBB\xBF\"\"\r\n\"\"\r\n\"\"\r\n"},
  };
  for (const auto& c : cases) {
    const std::string path = editor.path(fmt::format("t{}.csv", c.table));
    auto result = export_table_csv(export_request(c.table, CsvExportScope::kAll, path), editor.state);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_text(path), c.bytes);
    EXPECT_EQ(result->path, path);
  }
  // The reported row count leaves out the header record, so table 0 gives three rows beside its
  // six columns.
  auto result = export_table_csv(export_request(0, CsvExportScope::kAll, editor.path("t.csv")), editor.state);
  EXPECT_EQ(result->rows, 3u);
  EXPECT_EQ(result->columns, 6u);
  // An export only reads the session, so it must not leave the database marked as changed.
  EXPECT_FALSE(editor.session().dirty);
}

MrdDatabase scope_database() {
  MrdDatabase db;
  // Names and scores repeat on purpose, to show the order among equal rows: the score 5 stands at
  // keys 1, 3 and 6, and a sort by score has to keep them in that order.
  db.tables.push_back(make_table(
      "T", {int_column("IDt", {1, 2, 3, 4, 5, 6, 7, 8}), text_column("name", {"b", "a", "c", "a", "d", "b", "e", "a"}),
            int_column("score", {5, 3, 5, 1, 2, 5, 4, 3})}));
  return db;
}

// Keys are the row index + 1, so each case names the written rows by key.
TEST(CsvExport, RowsByScope) {
  Editor editor(scope_database());
  // Sorts and filters name columns by index: 1 is name and 2 is score. Descending by score gives 5
  // for keys 1, 3, 6, then 4 for key 7, 3 for keys 2 and 8, 2 for key 5 and 1 for key 4.
  const std::vector<TableSortInput> by_score_down = {{2, SortDirection::kDescending}};
  // The second entry decides only among equal names. The name a stands at keys 2, 4 and 8 with
  // scores 3, 1 and 3, so the order is 2, 8, 4.
  const std::vector<TableSortInput> by_name_then_score = {{1, SortDirection::kAscending},
                                                          {2, SortDirection::kDescending}};
  // The comparison is strict: key 5, with a score of exactly 2, drops out along with key 4, and
  // six rows are left.
  const std::vector<TableFilterInput> score_over_2 = {{2, FilterOperator::kGreaterThan, "2", {}}};
  const struct {
    std::string_view name;
    CsvExportScope scope;
    // Selected rows may be sent in any order and more than once. {5, 2, 5} is written as two rows
    // in table order, keys 3 and 6. The rows run from 0 to 7, so 8 is the first index that is
    // refused.
    std::vector<std::uint64_t> rows;
    // The search text is trimmed and compared without regard to case: " A " finds the name a, and
    // a text of blanks alone counts as no search.
    std::optional<std::string> search;
    // Filters are checked even under the scopes that do not apply them, and before the selected
    // rows are: row 8 and filter column 4 are both missing in one case, and the filter is the one
    // reported.
    std::vector<TableFilterInput> filters;
    std::vector<TableSortInput> sort;
    std::vector<std::string> keys;  // or, with one entry starting "!", the refusal
  } cases[] = {
      {"all ignores search and filters",
       CsvExportScope::kAll,
       {},
       "zzz",
       score_over_2,
       by_score_down,
       {"1", "3", "6", "7", "2", "8", "5", "4"}},
      {"all in table order", CsvExportScope::kAll, {}, std::nullopt, {}, {}, {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"all checks an unapplied filter",
       CsvExportScope::kAll,
       {},
       std::nullopt,
       {{9, FilterOperator::kIsEmpty, "", {}}},
       {},
       {"!Filter column 9 does not exist"}},
      {"all checks an unapplied operand",
       CsvExportScope::kAll,
       {},
       std::nullopt,
       {{2, FilterOperator::kLessThan, "many", {}}},
       {},
       {"!many is not a valid number"}},
      {"all checks the sort",
       CsvExportScope::kAll,
       {},
       std::nullopt,
       {},
       {{3, SortDirection::kAscending}},
       {"!Sort column 3 does not exist"}},
      {"selected in table order", CsvExportScope::kSelected, {5, 2, 5}, std::nullopt, {}, {}, {"3", "6"}},
      {"selected in sort order",
       CsvExportScope::kSelected,
       {5, 2, 5, 1},
       std::nullopt,
       {},
       by_name_then_score,
       {"2", "6", "3"}},
      {"selected ignores filters", CsvExportScope::kSelected, {3}, std::nullopt, score_over_2, {}, {"4"}},
      {"selected none", CsvExportScope::kSelected, {}, std::nullopt, {}, {}, {}},
      {"selected past the end",
       CsvExportScope::kSelected,
       {1, 8},
       std::nullopt,
       {},
       {},
       {"!Row 8 does not exist in T"}},
      {"selected checks the filters first",
       CsvExportScope::kSelected,
       {8},
       std::nullopt,
       {{4, FilterOperator::kIsEmpty, "", {}}},
       {},
       {"!Filter column 4 does not exist"}},
      {"filtered by a blank search and a filter",
       CsvExportScope::kFiltered,
       {},
       " \t ",
       score_over_2,
       by_score_down,
       {"1", "3", "6", "7", "2", "8"}},
      {"filtered by a search", CsvExportScope::kFiltered, {}, " A ", {}, by_name_then_score, {"2", "8", "4"}},
      {"filtered to nothing", CsvExportScope::kFiltered, {}, "zzz", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const std::string path = editor.path("scope.csv");
    // The cases share one path. A file left by the case before would make a refusal look as if it
    // had written something.
    std::filesystem::remove(path);
    CsvExportRequest request = export_request(0, c.scope, path);
    request.row_indices = c.rows;
    request.search = c.search;
    request.filters = c.filters;
    request.sort = c.sort;
    auto result = export_table_csv(request, editor.state);
    // An empty key list is not a refusal: the export succeeds and reports zero rows.
    if (c.keys.size() == 1 && c.keys[0].starts_with('!')) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.keys[0].substr(1)) << c.name;
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->rows, c.keys.size()) << c.name;
    EXPECT_EQ(column_of(read_text(path)), c.keys) << c.name;
  }
}

// The "filtered" export writes the rows the grid shows, also where the search and a filter match
// reference labels (team names) rather than key texts.
TEST(CsvExport, FilteredRowsAreTheGridRows) {
  Editor editor(fixtures::build_profile_database(yrx_2026()), &yrx_2026());
  std::size_t cyclists = 0;
  std::size_t team = 0;
  std::size_t size = 0;
  // The lookups hand back the index through their last argument; the requests, sorts and filters
  // below work with indices, not pointers.
  const yrx_mrd::MrdTable* table = first_table(editor.session().database, "DYN_cyclist", &cyclists);
  first_column(*table, "fkIDteam", &team);
  first_column(*table, "gene_i_size", &size);
  // The name of the second team, taken from the fixture. The cyclist table itself holds team
  // numbers, so a row can match this text only through its reference label.
  const std::string team_name =
      std::get<yrx_mrd::TextValues>(
          first_column(*first_table(editor.session().database, "DYN_team"), "gene_sz_name")->values)
          .values[1];
  const std::vector<TableSortInput> sort = {{team, SortDirection::kAscending}, {size, SortDirection::kDescending}};
  const struct {
    std::optional<std::string> search;
    std::vector<TableFilterInput> filters;
  } cases[] = {
      {team_name, {}},
      {std::nullopt, {{team, FilterOperator::kContains, team_name.substr(1, 4), {}}}},
      {std::string(" "), {{size, FilterOperator::kLessThan, "180", {}}}},
  };
  for (const auto& c : cases) {
    // An export has no paging, so the page starts at row 0 and its limit has to be at least the
    // number of matching rows, or the two lists would differ in length.
    auto page = get_table_page(cyclists, 0, 1000, c.search, c.filters, FilterMode::kAll, sort, editor.state);
    ASSERT_TRUE(page) << page.error();
    CsvExportRequest request = export_request(cyclists, CsvExportScope::kFiltered, editor.path("grid.csv"));
    request.search = c.search;
    request.filters = c.filters;
    request.sort = sort;
    auto result = export_table_csv(request, editor.state);
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> keys;
    for (const TableRow& row : page->rows) keys.push_back(row.cells[0].value);
    // Two empty lists would be equal as well, so each case has to match at least one row to prove
    // anything.
    EXPECT_FALSE(keys.empty());
    EXPECT_EQ(column_of(read_text(editor.path("grid.csv"))), keys);
  }
}

TEST(CsvExport, RefusalsLeaveTheFileAlone) {
  AppState empty;
  auto none = export_table_csv(export_request(0, CsvExportScope::kAll, "/tmp/x.csv"), empty);
  EXPECT_EQ(none.error(), "Open a database first");

  Editor editor(scope_database());
  const std::string path = editor.path("kept.csv");
  // Opening a file for writing would truncate it, so the old text survives only if the table and
  // the rows are checked before the file is opened.
  write_text(path, "old content");
  EXPECT_EQ(export_table_csv(export_request(1, CsvExportScope::kAll, path), editor.state).error(),
            "Table index 1 does not exist");
  CsvExportRequest request = export_request(0, CsvExportScope::kSelected, path);
  request.row_indices = {99};
  EXPECT_EQ(export_table_csv(request, editor.state).error(), "Row 99 does not exist in T");
  EXPECT_EQ(read_text(path), "old content");

  // Comes last because the exports above need a state whose lock still works.
  poison_editor_state(editor.state);
  EXPECT_EQ(export_table_csv(export_request(0, CsvExportScope::kAll, path), editor.state).error(),
            "Editor state is unavailable");
}

// ---- The write ----

TEST(CsvExport, WritesInPlace) {
  MrdDatabase db = scope_database();
  Editor editor(std::move(db));
  const std::string path = editor.path("out.csv");
  write_text(path, std::string(10000, 'x'));  // longer than the export: truncated, not overlaid
  ASSERT_TRUE(export_table_csv(export_request(0, CsvExportScope::kAll, path), editor.state));
  const std::string first = read_text(path);
  EXPECT_TRUE(first.starts_with("\xEF\xBB\xBFIDt,name,score\r\n1,b,5\r\n"));
  EXPECT_TRUE(first.ends_with("8,a,3\r\n"));
  // Neither the header nor a cell of this table contains an x, so one found here would be left
  // over from the longer file.
  EXPECT_EQ(first.find('x'), std::string::npos);

  // The export does not create missing folders; the reason given by the system goes into the
  // refusal together with the path as sent.
  const std::string missing = editor.path("no/such/folder/out.csv");
  EXPECT_EQ(export_table_csv(export_request(0, CsvExportScope::kAll, missing), editor.state).error(),
            fmt::format("Could not write {}: No such file or directory (os error 2)", missing));
  EXPECT_EQ(export_table_csv(export_request(0, CsvExportScope::kAll, editor.dir.path().string()), editor.state).error(),
            fmt::format("Could not write {}: Is a directory (os error 21)", editor.dir.path().string()));
  // A relative path is the working folder's, used as sent.
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(editor.dir.path());
  auto relative = export_table_csv(export_request(0, CsvExportScope::kAll, "rel.csv"), editor.state);
  // The working folder belongs to the whole process, so it is set back before the checks: a failed
  // ASSERT returns at once and would leave later tests in a folder that has been removed.
  std::filesystem::current_path(here);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->path, "rel.csv");
  EXPECT_EQ(read_text(editor.dir.path() / "rel.csv"), first);
}

// A table whose export is well past a pipe's buffer, so that the writer must wait for the reader.
MrdDatabase big_database() {
  std::vector<std::int32_t> ids;
  std::vector<std::string> texts;
  // A record takes at least 104 bytes: one to four digits, a comma, 100 letters and a CR LF. 4000
  // of them come to more than 416000 bytes, against the 65536 that a Linux pipe holds by default.
  for (std::int32_t i = 0; i < 4000; ++i) {
    ids.push_back(i);
    texts.push_back(std::string(100, static_cast<char>('a' + i % 26)));
  }
  MrdDatabase db;
  db.tables.push_back(make_table("Big", {int_column("IDbig", std::move(ids)), text_column("t", std::move(texts))}));
  return db;
}

TEST(CsvExport, IntoAFifo) {
  Editor editor(big_database());
  // The same table goes to a plain file first, and those bytes are the measure for what arrives
  // through the pipe.
  const std::string file = editor.path("file.csv");
  ASSERT_TRUE(export_table_csv(export_request(0, CsvExportScope::kAll, file), editor.state));
  const std::string expected = read_text(file);
  // Guards the test itself: should the table shrink, the whole export could fit into the pipe's
  // buffer and the writer would never have to wait.
  ASSERT_GT(expected.size(), 300000u);

  const std::string fifo = editor.path("fifo.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No reader: refused at once instead of waiting under the editor lock.
  EXPECT_EQ(export_table_csv(export_request(0, CsvExportScope::kAll, fifo), editor.state).error(),
            fmt::format("Could not write {}: No such device or address (os error 6)", fifo));

  // A reader: every byte arrives.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // The reading end is opened before the export starts, because the export's open is refused
  // without one. O_NONBLOCK lets this open return at once although there is no writer yet.
  ASSERT_GE(reader, 0);
  std::string received;
  std::thread drain([&] {
    // Until a writer has opened the pipe, a read returns 0, which the loop would take for the end
    // of the data. Hence the wait for the first bytes; after it the descriptor is set back to
    // blocking, so that later reads wait for more.
    pollfd p{reader, POLLIN, 0};
    ::poll(&p, 1, 10000);  // the writer is there once bytes are
    ::fcntl(reader, F_SETFL, 0);
    char buffer[65536];
    // A read of 0 now means that the export has closed its end, so the loop collects everything
    // written before that. An error gives -1 and ends the loop too.
    ssize_t n = 0;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
  });
  auto written = export_table_csv(export_request(0, CsvExportScope::kAll, fifo), editor.state);
  // The received text belongs to the other thread until this join. The join also stands before the
  // first ASSERT, since returning with a thread still joinable would end the program.
  drain.join();
  ::close(reader);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(received, expected);

  // A reader that leaves part-way: the write fails, the program lives on.
  const int leaving = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(leaving, 0);
  std::thread leave([&] {
    pollfd p{leaving, POLLIN, 0};
    ::poll(&p, 1, 10000);
    // Sixteen bytes out of more than 400000: the pipe cannot hold the rest, so the export still
    // has bytes to write when its only reader closes.
    char buffer[16];
    (void)::read(leaving, buffer, sizeof buffer);
    ::close(leaving);
  });
  auto broken = export_table_csv(export_request(0, CsvExportScope::kAll, fifo), editor.state);
  leave.join();
  // Writing to a pipe without readers raises SIGPIPE, whose default action ends the process.
  // Reaching this line at all is therefore part of the check; the rest is that the failure comes
  // back as an ordinary refusal.
  EXPECT_EQ(broken.error(), fmt::format("Could not write {}: Broken pipe (os error 32)", fifo));
}

// ---- Import ----

MrdDatabase import_database() {
  // The keys 42, 7 and 9 are neither sorted nor equal to their row indices 0, 1 and 2, so a mix-up
  // of key and row shows up in the results.
  MrdDatabase db;
  db.tables.push_back(make_table("T", {int_column("IDt", {42, 7, 9}), text_column("name", {"a", "b", "c"}),
                                       float_column("f", {1.5f, 0.0f, 2.0f}), int_column("n", {1, 2, 3})}));
  return db;
}

std::vector<std::uint8_t> bytes_of_text(std::string_view text) { return {text.begin(), text.end()}; }

// Calls the computation directly on a database, with no file and no editor state between. Without
// a profile, references are neither checked nor labelled.
std::expected<CsvImportOutcome, std::string> compute(const MrdDatabase& db, std::string_view csv,
                                                     const GameProfile* profile = nullptr, std::uint64_t table = 0) {
  // Each text that passes through here is also handed to write_seed under csv_read. The name is
  // made from the hash of the text, so the same text gets the same name however many tests use it.
  spokewright_test::write_seed("csv_read", fmt::format("import-{:016x}", std::hash<std::string_view>{}(csv)),
                               bytes_of_text(csv));
  return compute_csv_import(db, profile, table, bytes_of_text(csv));
}

TEST(CsvImport, Refusals) {
  MrdDatabase db = import_database();
  db.tables.push_back(make_table("Lower", {int_column("Idx", {1}), int_column("v", {1})}));
  // The table's own keys are checked too. With 17 in two rows a record could not tell which one it
  // means, so the import is refused even though the file holds no record.
  db.tables.push_back(make_table("Dup", {int_column("IDd", {17, 17}), int_column("v", {1, 2})}));
  db.tables.push_back(make_table("Empty", {}));
  db.tables.push_back(make_table("I", {int_column("I", {1})}));
  const struct {
    std::uint64_t table;
    // Header names have to equal the column names exactly. Name differs in case and "n " by a
    // blank, so a header with only those two beside the key has nothing to import.
    std::string_view csv;
    std::string_view error;
  } cases[] = {
      {9, "IDt,name\r\n", "Table index 9 does not exist"},
      {1, "Idx,v\r\n", "Lower cannot be imported safely because its first column is not a stable ID"},
      {3, "IDx\r\n", "Empty cannot be imported safely because its first column is not a stable ID"},
      {4, "I\r\n", "I cannot be imported safely because its first column is not a stable ID"},
      {2, "IDd,v\r\n", "Dup cannot be imported safely because IDd contains duplicate values"},
      {0, "", "The CSV file has no columns"},
      {0, "\xEF\xBB\xBF\r\n", "The CSV file has no columns"},
      {0, "IDt,name,name\r\n", "The CSV header contains name more than once"},
      {0, "name,f\r\n", "The CSV must contain the stable ID column IDt"},
      {0, "IDt\r\n", "The CSV contains no editable columns from this table"},
      {0, "IDt,Name,n \r\n", "The CSV contains no editable columns from this table"},
      {0, "IDt,\"na\xFFme\"\r\n",
       "Could not read the CSV header: CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: invalid "
       "UTF-8 in field 1 near byte index 2"},
      {0, "IDt,name\r\n42,\"x\ny\"\r\n7\r\n",
       "Could not read CSV row 3: CSV error: record 2 (line: 4, byte: 20): found record with 1 fields, but the "
       "previous record has 2 fields"},
      {0, "IDt,name\r\n \t,x\r\n", "CSV row 2 has an empty IDt value"},
      {0, "IDt,name\r\n5,x\r\n 5 ,y\r\n", "The CSV contains IDt 5 more than once"},
      {0, "IDt,name\r\n42,x\r\n42,y\r\n", "The CSV contains IDt 42 more than once"},
      {0, "IDt,n\r\n7,seven\r\n", "CSV row 2, column n: Invalid value for n (Integer)"},
      {0, "IDt,f\r\n7,NaN\r\n", "CSV row 2, column f: Float values must be finite"},
      {0, "IDt,n\r\n7,9999999999\r\n", "CSV row 2, column n: Invalid value for n (Integer)"},
      // The first refusal in record order, whichever step finds it.
      {0, "IDt,n\r\n7,seven\r\n7,1\r\n", "CSV row 2, column n: Invalid value for n (Integer)"},
      {0, "IDt,n\r\n7,seven\r\n9\r\n", "CSV row 2, column n: Invalid value for n (Integer)"},
      {0, "IDt,n\r\n7,1\r\n7,seven\r\n", "The CSV contains IDt 7 more than once"},
  };
  for (const auto& c : cases) {
    auto outcome = compute(db, c.csv, nullptr, c.table);
    ASSERT_FALSE(outcome) << c.csv;
    // The texts are compared whole, so a case also fixes which refusal wins when a file has more
    // than one reason for it.
    EXPECT_EQ(outcome.error(), c.error) << c.csv;
  }
}

TEST(CsvImport, CountsChangesAndIgnoredColumns) {
  const MrdDatabase db = import_database();
  // The unmatched 042 record carries a field no Integer reads: fields of unmatched records are never
  // parsed. 1.50 is the stored 1.5; -0 differs from 0.
  auto outcome = compute(db,
                         "name,IDt, f ,Name,f,n,other\r\n"
                         "z,042,1,1,1.50,1,x\r\n"
                         "A, 42 ,1,1,1.50,01,x\r\n"
                         "b,7,1,1,-0,2,x\r\n"
                         "c,9,1,1,2,3,x\r\n"
                         "q,1234,?,?,?,nope,?\r\n");
  ASSERT_TRUE(outcome) << outcome.error();
  // Five records: 042 and 1234 match no key text and are unknown, while 42, 7 and 9 match. Of
  // those three, 42 changes its name and 7 its f, and 9 stays as it is, so matched is changed plus
  // unchanged.
  const CsvImportPreview& p = outcome->preview;
  EXPECT_EQ(p.table_name, "T");
  EXPECT_EQ(p.key_column, "IDt");
  EXPECT_EQ(p.csv_rows, 5u);
  EXPECT_EQ(p.matched_rows, 3u);
  EXPECT_EQ(p.changed_rows, 2u);
  EXPECT_EQ(p.unchanged_rows, 1u);
  EXPECT_EQ(p.unknown_rows, 2u);
  EXPECT_THAT(p.unknown_keys, ElementsAre("042", "1234"));
  // Ignored headers are listed as they stand in the file, blanks included. " f " and f are two
  // different names, so they do not count as a repeated header either.
  EXPECT_THAT(p.ignored_columns, ElementsAre(" f ", "Name", "other"));
  ASSERT_EQ(p.changes.size(), 2u);
  // The changes come in record order, one for each cell that differs. The labels are null because
  // there is no profile to resolve references with.
  EXPECT_EQ(json::write(p.changes).dump(),
            R"([{"tableIndex":0,"rowIndex":0,"columnIndex":1,"beforeValue":"a","afterValue":"A",)"
            R"("beforeLabel":null,"afterLabel":null},)"
            R"({"tableIndex":0,"rowIndex":1,"columnIndex":2,"beforeValue":"0","afterValue":"-0",)"
            R"("beforeLabel":null,"afterLabel":null}])");
  // Copies of the columns that differ, the database untouched.
  ASSERT_EQ(outcome->columns.size(), 2u);
  // Each entry pairs a column index with a full copy of that column. Column 3 was read as well,
  // but 01, 2 and 3 equal the stored values, so no copy of it comes back.
  EXPECT_EQ(outcome->columns[0].first, 1u);
  EXPECT_THAT(std::get<yrx_mrd::TextValues>(outcome->columns[0].second.values).values, ElementsAre("A", "b", "c"));
  EXPECT_EQ(outcome->columns[1].first, 2u);
  // Compared as text, because -0.0f == 0.0f is true and a comparison of numbers would miss the
  // change.
  EXPECT_EQ(format_cell_value(outcome->columns[1].second, 1), "-0");
  EXPECT_EQ(std::get<yrx_mrd::TextValues>(db.tables[0].columns[1].values).values[0], "a");
}

// More records than are looked at together: changes in record order, the refusal of the first bad
// record wherever it falls.
TEST(CsvImport, ManyRecords) {
  std::vector<std::int32_t> ids;
  std::vector<std::int32_t> values;
  for (std::int32_t i = 0; i < 1500; ++i) {
    // Row i has the key 1500 - i, so a key's row is 1500 minus the key: key 3 is in row 1497 and
    // key 1400 in row 100.
    ids.push_back(1500 - i);  // the file below comes in another order than the rows
    values.push_back(i);
  }
  MrdDatabase db;
  db.tables.push_back(make_table("T", {int_column("IDt", ids), int_column("v", values)}));
  // The keys start at 1, so 0 for any of the three arguments means that no record is changed or
  // bad.
  const auto csv = [&](std::int32_t changed_a, std::int32_t changed_b, std::int32_t bad) {
    std::string text = "IDt,v\r\n";
    for (std::int32_t key = 1; key <= 1500; ++key) {
      const std::int32_t row = 1500 - key;
      if (key == bad) {
        text += fmt::format("{},x\r\n", key);
      } else {
        // A stored value equals its row index. A changed record adds 10000 to it, which no stored
        // value reaches: key 1400 in row 100 becomes 10100.
        text += fmt::format("{},{}\r\n", key, key == changed_a || key == changed_b ? row + 10000 : row);
      }
    }
    return text;
  };
  auto changed = compute(db, csv(1400, 3, 0));
  ASSERT_TRUE(changed) << changed.error();
  ASSERT_EQ(changed->preview.changes.size(), 2u);
  // Record order and row order run against each other here, so a list sorted by row would put row
  // 100 first and fail.
  EXPECT_EQ(changed->preview.changes[0].row_index, 1497u);  // key 3, record 3
  EXPECT_EQ(changed->preview.changes[1].row_index, 100u);   // key 1400
  EXPECT_EQ(changed->preview.changes[1].after_value, "10100");
  EXPECT_EQ(changed->preview.matched_rows, 1500u);
  EXPECT_EQ(changed->preview.changed_rows, 2u);
  // The file lists the keys from 1 up, so key 1200 is record 1200 and, with the header counted,
  // CSV row 1201. The change already found at key 3 is not returned: a refusal takes the place of
  // the whole outcome.
  EXPECT_EQ(compute(db, csv(1400, 3, 1200)).error(), "CSV row 1201, column v: Invalid value for v (Integer)");
  EXPECT_EQ(compute(db, csv(0, 0, 700)).error(), "CSV row 701, column v: Invalid value for v (Integer)");
}

// Keys of every integer type are found by value, keys of other types by text; either way a record's
// key matches a row only when it is the row's key text, once trimmed.
TEST(CsvImport, KeysOfEveryType) {
  MrdDatabase db;
  db.tables.push_back(make_table("Ints", {int_column("IDi", {42, -7, 0}), int_column("v", {1, 2, 3})}));
  // The lowest and the highest key lie 4000000000 apart, more than a signed 32-bit number can
  // hold, so a lookup that works with the difference of keys needs a wider type.
  db.tables.push_back(
      make_table("Sparse", {int_column("IDs", {2000000000, -2000000000, 5}), int_column("v", {1, 2, 3})}));
  // The two ends of the type's range are valid keys, and the next numbers beyond them must come
  // out as unknown instead of wrapping round: 32768 must not find -32768.
  db.tables.push_back(make_table("Shorts", {short_column("IDh", {-32768, 32767, 0}), int_column("v", {1, 2, 3})}));
  db.tables.push_back(make_table("Bytes", {byte_column("IDb", {-128, 127, 0}), int_column("v", {1, 2, 3})}));
  // As texts, 042 and 42 are two keys. Reading them as numbers would give the record 42 the row of
  // 042.
  db.tables.push_back(make_table("Texts", {text_column("IDx", {"042", "a b", "0"}), int_column("v", {1, 2, 3})}));
  // -0 and 0 are equal as numbers but have different texts, so they are no duplicates here and
  // each finds its own row.
  db.tables.push_back(make_table("Floats", {float_column("IDf", {1.5f, -0.0f, 0.0f}), int_column("v", {1, 2, 3})}));
  db.tables.push_back(make_table("DupShorts", {short_column("IDh", {3, 3}), int_column("v", {1, 2})}));
  db.tables.push_back(
      make_table("DupSparse", {int_column("IDs", {-2000000000, 2000000000, -2000000000}), int_column("v", {1, 2, 3})}));
  db.tables.push_back(make_table("DupTexts", {text_column("IDx", {"a", "a"}), int_column("v", {1, 2})}));
  db.tables.push_back(make_table("DupFloats", {float_column("IDf", {0.5f, 0.5f}), int_column("v", {1, 2})}));
  db.tables.push_back(make_table("Short", {int_column("IDi", {1, 2, 3}), int_column("v", {1, 2, 3})}));
  // Leaves the key column with two values for three rows. The loop at the end expects the refusal
  // for duplicate keys here as well, although 1 and 2 differ: a row without a key of its own
  // cannot be matched either.
  std::get<yrx_mrd::IntegerValues>(db.tables.back().columns[0].values).values.pop_back();
  const struct {
    std::uint64_t table;
    std::vector<std::string_view> keys;  // one record each, changing v to 9
    std::vector<std::uint64_t> rows;
    // 042, +42 and -0 read as the numbers 42 and 0 but are not the text of those keys, so they are
    // reported as unknown. A number too large for any integer type is unknown as well and does not
    // refuse the file.
    std::vector<std::string> unknown;
  } cases[] = {
      {0, {"42", "-7", "0"}, {0, 1, 2}, {}},
      {0, {" 42 ", "\t-7"}, {0, 1}, {}},
      {0,
       {"042", "-0", "+42", "43", "-8", "9999999999999999999999"},
       {},
       {"042", "-0", "+42", "43", "-8", "9999999999999999999999"}},
      {1, {"2000000000", "-2000000000", "5", "6"}, {0, 1, 2}, {"6"}},
      {2, {"-32768", "32767", "0", "32768", "-32769"}, {0, 1, 2}, {"32768", "-32769"}},
      {3, {"-128", "127", "0", "128"}, {0, 1, 2}, {"128"}},
      {4, {"042", "a b", "0", "42"}, {0, 1, 2}, {"42"}},
      {5, {"1.5", "-0", "0", "1.50"}, {0, 1, 2}, {"1.50"}},
  };
  for (const auto& c : cases) {
    std::string csv = fmt::format("{},v\r\n", db.tables[c.table].columns[0].name);
    for (std::string_view key : c.keys) csv += fmt::format("{},9\r\n", key);
    auto outcome = compute(db, csv, nullptr, c.table);
    ASSERT_TRUE(outcome) << outcome.error() << " " << csv;
    std::vector<std::uint64_t> rows;
    // No stored v is 9, so each matched record gives exactly one change, and the rows of the
    // changes are the rows that the keys found.
    for (const BulkChange& change : outcome->preview.changes) rows.push_back(change.row_index);
    EXPECT_EQ(rows, c.rows) << csv;
    EXPECT_EQ(outcome->preview.unknown_keys, c.unknown) << csv;
  }
  // Tables 6 to 10 are the five with unusable keys, added last above. A table inserted before them
  // would shift these numbers and those in the cases.
  for (std::uint64_t table = 6; table < 11; ++table) {
    const std::string& key = db.tables[table].columns[0].name;
    EXPECT_EQ(
        compute(db, fmt::format("{},v\r\n", key), nullptr, table).error(),
        fmt::format("{} cannot be imported safely because {} contains duplicate values", db.tables[table].name, key));
  }
}

// An unchanged field is known without parsing only when its text is the stored value's own; every
// other spelling of the same value is parsed and compared as before.
TEST(CsvImport, UnchangedFieldsOfEveryType) {
  MrdDatabase db;
  yrx_mrd::BooleanValues flags{{1, 0, 2}};
  db.tables.push_back(make_table("T", {int_column("IDt", {1, 2, 3}),
                                       short_column("s", {5, -5, 0}),
                                       byte_column("b", {-1, 0, 1}),
                                       text_column("x", {"a", "", " b "}),
                                       {std::move(flags), "flag", 0}}));
  // Gives each change as row:before>after, so that a whole outcome can be compared as a short list
  // of texts.
  const auto changes = [&](std::string_view csv) {
    auto outcome = compute(db, csv);
    // An ASSERT cannot be used in a lambda that returns a value, so a refusal is reported here and
    // the empty list is returned further down before the outcome is read.
    EXPECT_TRUE(outcome) << outcome.error();
    std::vector<std::string> texts;
    if (!outcome) return texts;
    for (const BulkChange& change : outcome->preview.changes)
      texts.push_back(fmt::format("{}:{}>{}", change.row_index, change.before_value, change.after_value));
    return texts;
  };
  // The stored texts: nothing changes; the third flag (a stored 2) shows "true" but reads back as 1,
  // a new value that shows no change.
  EXPECT_THAT(changes("IDt,s,b,x,flag\r\n1,5,-1,a,true\r\n2,-5,0,,false\r\n3,0,1, b ,true\r\n"), IsEmpty());
  auto kept = compute(db, "IDt,flag\r\n3,true\r\n");
  ASSERT_TRUE(kept) << kept.error();
  // A column copy can come back while the list of changes is empty: the copy is made when the
  // stored value differs, but a change is listed only when the shown text does.
  ASSERT_EQ(kept->columns.size(), 1u);
  EXPECT_EQ(std::get<yrx_mrd::BooleanValues>(kept->columns[0].second.values).values[2], 1);
  // Other spellings of the stored values: parsed, equal, no change.
  EXPECT_THAT(changes("IDt,s,b,flag\r\n1,+5,-01,TRUE\r\n2, -5 ,-0,0\r\n3,00,1,yes\r\n"), IsEmpty());
  // Texts are compared byte for byte.
  EXPECT_THAT(changes("IDt,x\r\n1,a \r\n2,\"\"\r\n3,b\r\n"), ElementsAre("0:a>a ", "2: b >b"));
  // Each record sets two fields, but only the one that differs is listed: s in row 0 and b in row
  // 1.
  EXPECT_THAT(changes("IDt,s,b\r\n1,6,-1\r\n2,-5,127\r\n"), ElementsAre("0:5>6", "1:0>127"));
  // Byte is signed: 127 is accepted above, and 128 is refused instead of being stored as -128.
  EXPECT_EQ(compute(db, "IDt,b\r\n1,128\r\n").error(), "CSV row 2, column b: Invalid value for b (Byte)");
}

TEST(CsvImport, UnknownKeysKeepTheFirstTwenty) {
  std::string csv = "IDt,name\r\n";
  std::vector<std::string> first;
  for (int i = 0; i < 25; ++i) {
    csv += fmt::format("{},x\r\n", 1000 + i);
    if (i < 20) first.push_back(std::to_string(1000 + i));
  }
  auto outcome = compute(import_database(), csv);
  ASSERT_TRUE(outcome) << outcome.error();
  // The counts go on after the list of keys is full: all 25 unknown records are counted while only
  // 20 keys are kept.
  EXPECT_EQ(outcome->preview.unknown_rows, 25u);
  EXPECT_EQ(outcome->preview.csv_rows, 25u);
  EXPECT_EQ(outcome->preview.unknown_keys, first);
  EXPECT_THAT(outcome->preview.changes, IsEmpty());
}

TEST(CsvImport, AByteOrderMarkChangesOnlyTheHash) {
  const MrdDatabase db = import_database();
  // The first name is quoted on purpose. A quote opens a field only at its very start, so the mark
  // has to be gone before the parser sees the text.
  const std::string plain = "\"IDt\",name\r\n7,B\r\n";
  auto without = compute(db, plain);
  auto with = compute(db, "\xEF\xBB\xBF" + plain);
  auto twice = compute(db, "\xEF\xBB\xBF\xEF\xBB\xBFIDt,name\r\n7,B\r\n");  // a second mark, stripped from the name
  ASSERT_TRUE(without && with && twice);
  EXPECT_NE(without->preview.source_hash, with->preview.source_hash);
  // The hash covers the bytes of the file, the mark included, so the three differ in it. Setting
  // it to the same value lets the rest of the previews be compared as a whole.
  with->preview.source_hash = without->preview.source_hash;
  twice->preview.source_hash = without->preview.source_hash;
  EXPECT_EQ(json::write(with->preview), json::write(without->preview));
  EXPECT_EQ(json::write(twice->preview), json::write(without->preview));
  EXPECT_EQ(without->preview.changes.size(), 1u);
}

TEST(CsvImport, RowNumbersCountRecords) {
  auto outcome = compute(import_database(), "IDt,name\r\n\r\n42,\"two\r\nlines\"\r\n\r\n7,\"\"\r\n9,\r\n\r\n8,x,y\r\n");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "Could not read CSV row 5: CSV error: record 4 (line: 9, byte: 43): found record with 3 fields, but the "
            "previous record has 2 fields");
  // The first n is a 1 followed by a line break, which is trimmed before it is read as 1. The bad
  // field is in the next record, so the message says row 3, although it stands on the fourth line
  // of the text.
  auto second = compute(import_database(), "IDt,n\r\n42,\"1\r\n\"\r\n7,x\r\n");
  EXPECT_EQ(second.error(), "CSV row 3, column n: Invalid value for n (Integer)");
}

// A later column named like the key column never receives the key texts.
TEST(CsvImport, TheKeyHeaderIsNeverMapped) {
  MrdDatabase db;
  // The third column bears the key's name again. If the header IDt were matched to it by name, the
  // key texts 1 and 2 would be written over 50 and 60.
  db.tables.push_back(
      make_table("T", {int_column("IDt", {1, 2}), text_column("v", {"a", "b"}), int_column("IDt", {50, 60})}));
  Editor editor(std::move(db));
  write_text(editor.path("k.csv"), "IDt,v\r\n1,x\r\n2,b\r\n");
  auto applied = apply_csv_import(import_request(0, editor.path("k.csv")), editor.state);
  ASSERT_TRUE(applied) << applied.error();
  ASSERT_EQ(applied->changes.size(), 1u);
  EXPECT_EQ(applied->changes[0].column_index, 1u);
  EXPECT_THAT(applied->ignored_columns, IsEmpty());
  const auto& columns = editor.session().database.tables[0].columns;
  EXPECT_THAT(std::get<yrx_mrd::IntegerValues>(columns[2].values).values, ElementsAre(50, 60));
  EXPECT_THAT(std::get<yrx_mrd::TextValues>(columns[1].values).values, ElementsAre("x", "b"));

  const CsvColumnNameMap names = csv_column_name_map(editor.session().database.tables[0]);
  // The first number is the position in the header and the second the position of the key. When
  // they are equal no column is given, although the table has two named IDt; a name that the table
  // lacks gives none either.
  EXPECT_EQ(map_csv_header_column(names, 0, 0, "IDt"), std::nullopt);
  EXPECT_EQ(map_csv_header_column(names, 1, 0, "v"), 1u);
  EXPECT_EQ(map_csv_header_column(names, 1, 0, "w"), std::nullopt);
}

TEST(CsvImport, ReferencesAreCheckedAndLabelled) {
  fixtures::ProfileFixtureOptions options;
  options.faults.broken_reference = true;
  MrdDatabase db = fixtures::build_profile_database(yrx_2026(), options);
  std::size_t cyclists = 0;
  std::size_t sponsors = 0;
  const yrx_mrd::MrdTable& cyclist = *first_table(db, "DYN_cyclist", &cyclists);
  first_table(db, "DYN_team_sponsor", &sponsors);
  std::size_t team = 0;
  first_column(cyclist, "fkIDteam", &team);
  const yrx_mrd::MrdTable& teams = *first_table(db, "DYN_team");
  const auto& team_ids = std::get<yrx_mrd::IntegerValues>(first_column(teams, "IDteam")->values).values;
  const auto& team_names = std::get<yrx_mrd::TextValues>(first_column(teams, "gene_sz_name")->values).values;
  const std::int32_t current = std::get<yrx_mrd::IntegerValues>(cyclist.columns[team].values).values[0];
  // Picks a team that the first cyclist is not in, since moving him to his own team would be no
  // change at all.
  const std::size_t other = team_ids[0] == current ? 1 : 0;
  // This and the values below are copies. The references above point into db, which is moved into
  // the editor further down.
  const std::int32_t other_id = team_ids[other];
  const std::string other_name = team_names[other];
  const std::string key_name = cyclist.columns[0].name;
  const std::string key = format_cell_value(cyclist.columns[0], 0);
  Editor editor(std::move(db), &yrx_2026());

  // A move to another team: both labels are the teams' names.
  write_text(editor.path("move.csv"), fmt::format("{},fkIDteam\r\n{},{}\r\n", key_name, key, other_id));
  auto moved = preview_csv_import(import_request(cyclists, editor.path("move.csv")), editor.state);
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_EQ(moved->changes.size(), 1u);
  // The file holds only the team's number; the name has to be looked up through the profile's
  // reference.
  EXPECT_EQ(moved->changes[0].after_label, other_name);
  EXPECT_TRUE(moved->changes[0].before_label.has_value());

  write_text(editor.path("bad.csv"), fmt::format("{},fkIDteam\r\n{},999999\r\n", key_name, key));
  EXPECT_EQ(preview_csv_import(import_request(cyclists, editor.path("bad.csv")), editor.state).error(),
            "CSV row 2, column fkIDteam: 999999 is not a valid DYN_team reference");

  // The sponsor table holds a broken reference: its own export, imported unchanged, stops on it.
  ASSERT_TRUE(export_table_csv(export_request(sponsors, CsvExportScope::kAll, editor.path("s.csv")), editor.state));
  auto again = preview_csv_import(import_request(sponsors, editor.path("s.csv")), editor.state);
  ASSERT_FALSE(again);
  // The number and the table name come from the fixture, so the pattern leaves them open. The
  // field equals what is stored, which shows that a reference is checked even where nothing would
  // change.
  EXPECT_THAT(again.error(), ::testing::MatchesRegex("CSV row 2, column fkIDsponsor: [0-9]+ is not a valid "
                                                     "[A-Za-z_]+ reference"));
}

// Every table of the fixture that can be imported comes back from its own export with no change.
TEST(CsvImport, ExportThenImportChangesNothing) {
  Editor editor(fixtures::build_profile_database(yrx_2026()), &yrx_2026());
  const std::size_t tables = editor.session().database.tables.size();
  std::size_t imported = 0;
  for (std::size_t t = 0; t < tables; ++t) {
    const std::string path = editor.path(fmt::format("{}.csv", t));
    auto exported = export_table_csv(export_request(t, CsvExportScope::kAll, path), editor.state);
    ASSERT_TRUE(exported) << exported.error();
    // The apply is used and not the preview, so that the check of the dirty mark after the loop
    // also covers the step that writes.
    auto applied = apply_csv_import(import_request(t, path), editor.state);
    if (!applied) {
      // Tables without a usable key, or with nothing but the key, are refused as such.
      EXPECT_THAT(applied.error(),
                  ::testing::AnyOf(::testing::HasSubstr("cannot be imported safely"),
                                   ::testing::Eq("The CSV contains no editable columns from this table")))
          << editor.session().database.tables[t].name;
      continue;
    }
    ++imported;
    EXPECT_EQ(applied->csv_rows, exported->rows) << applied->table_name;
    EXPECT_EQ(applied->matched_rows, exported->rows) << applied->table_name;
    EXPECT_EQ(applied->unchanged_rows, exported->rows) << applied->table_name;
    EXPECT_THAT(applied->changes, IsEmpty()) << applied->table_name;
    EXPECT_THAT(applied->ignored_columns, IsEmpty()) << applied->table_name;
  }
  // Without this the test would pass even if every table were refused.
  EXPECT_GT(imported, 10u);
  EXPECT_FALSE(editor.session().dirty);
}

TEST(CsvImport, SourceHash) {
  auto hash = [](std::string_view text) { return csv_source_hash(bytes_of_text(text)); };
  // Fixed results, so that a different way of computing the hash shows up here even while previews
  // and applies still agree with each other.
  EXPECT_EQ(hash(""), "cbf29ce484222325");
  EXPECT_EQ(hash("a"), "af63dc4c8601ec8c");
  // A hash below 2^60 keeps its leading zero.
  for (int i = 0;; ++i) {
    const std::string text = std::to_string(i);
    const std::string h = hash(text);
    ASSERT_EQ(h.size(), 16u);
    // About one hash in sixteen begins with a zero digit, so the loop ends soon. Without padding
    // such a hash would be shorter than 16 digits and fail the size check just before.
    if (h[0] == '0') break;
  }
}

// ---- The two import bodies ----

TEST(CsvImport, ApplyWritesOnlyAMatchingFileWithChanges) {
  Editor editor(import_database());
  const std::string path = editor.path("in.csv");
  write_text(path, "IDt,name,n\r\n7,b,20\r\n9,c,3\r\n");
  // Of the four fields only the n of key 7 differs, 20 against a stored 2. The text given as hash
  // matches nothing, and the preview answers all the same.
  auto preview = preview_csv_import(import_request(0, path, "ignored by the preview"), editor.state);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->changes.size(), 1u);

  // The same changes from another file are still refused.
  write_text(path, "IDt,name,n\r\n7,b,20\r\n9,c,3\r\n\r\n");
  // The added blank line makes no record, so the changes would be the same. The hash is taken over
  // the bytes, however, and no longer matches the one from the preview.
  EXPECT_EQ(apply_csv_import(import_request(0, path, preview->source_hash), editor.state).error(),
            "The CSV file changed after the preview. Preview it again before applying.");
  // The refusal comes before anything is written, so both the mark and the stored values are as
  // they were.
  EXPECT_FALSE(editor.session().dirty);
  EXPECT_THAT(std::get<yrx_mrd::IntegerValues>(editor.session().database.tables[0].columns[3].values).values,
              ElementsAre(1, 2, 3));

  // Without a hash the file is applied as it is.
  auto applied = apply_csv_import(import_request(0, path), editor.state);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(editor.session().dirty);
  EXPECT_THAT(std::get<yrx_mrd::IntegerValues>(editor.session().database.tables[0].columns[3].values).values,
              ElementsAre(1, 20, 3));

  // An apply of a file that changes nothing leaves the mark and the kept queries alone.
  editor.session().dirty = false;
  const auto changes = editor.session().table_changes;
  // The file has not been written since the apply above, so its hash still matches. Its values are
  // the stored ones by now, which leaves nothing to change.
  auto nothing = apply_csv_import(import_request(0, path, applied->source_hash), editor.state);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_THAT(nothing->changes, IsEmpty());
  EXPECT_EQ(nothing->changed_rows, 0u);
  EXPECT_FALSE(editor.session().dirty);
  EXPECT_EQ(editor.session().table_changes, changes);
}

// Without a database the preview refuses before it looks at the file; the apply reads first. A FIFO is
// refused at once: the read never waits on a writer.
TEST(CsvImport, ReadFailures) {
  spokewright_test::TempDir dir;
  const auto at = [&](std::string_view name) { return (dir.path() / name).string(); };
  write_text(at("fine.csv"), "IDt,n\r\n42,1\r\n");
  // Nothing opens this FIFO for writing, so a read that waited for a writer would hang the test.
  ASSERT_EQ(::mkfifo(at("fifo.csv").c_str(), 0600), 0);
  const std::string folder = dir.path().string();
  const auto unreadable = [](const std::string& path, std::string_view why) {
    return fmt::format("Could not read {}: {}", path, why);
  };
  const std::string missing = unreadable(at("missing.csv"), "No such file or directory (os error 2)");
  const std::string a_folder = unreadable(folder, "Is a directory (os error 21)");
  const std::string a_fifo = unreadable(at("fifo.csv"), "Invalid argument (os error 22)");
  const std::string none = "Open a database first";
  const struct {
    bool open;
    std::string path;
    std::string preview;  // empty: a preview is answered
    std::string apply;
  } cases[] = {
      // No database.
      {false, at("missing.csv"), none, missing},
      {false, folder, none, a_folder},
      {false, at("fifo.csv"), none, a_fifo},
      {false, at("fine.csv"), none, none},
      // A database open.
      {true, at("missing.csv"), missing, missing},
      {true, folder, a_folder, a_folder},
      {true, at("fifo.csv"), a_fifo, a_fifo},
      {true, at("fine.csv"), "", ""},
  };
  // Turns a success into an empty text, so that one comparison covers both an expected refusal and
  // an expected answer.
  const auto answer = [](const std::expected<CsvImportPreview, std::string>& result) {
    return result ? std::string() : result.error();
  };
  for (const auto& c : cases) {
    AppState state;
    if (c.open) open_session(state, import_database(), nullptr);
    // The preview runs before the apply on the same state, which is safe for the expected texts
    // because fine.csv holds the stored value and the apply changes nothing.
    EXPECT_EQ(answer(preview_csv_import(import_request(0, c.path), state)), c.preview) << c.open << " " << c.path;
    EXPECT_EQ(answer(apply_csv_import(import_request(0, c.path), state)), c.apply) << c.open << " " << c.path;
  }
}

// A preview whose read of its file, once begun, waits for release().
struct HeldRead {
  std::promise<void> reading;
  std::promise<void> releasing;
  // Declared after the promise it is taken from, since members are initialised in the order of
  // their declaration.
  std::shared_future<void> released = releasing.get_future().share();
  FaultyFileSystem files;
  HeldRead() {
    // Runs on the thread that reads. It holds a pointer to this object, which therefore has to
    // stay where it was built. The answer 0 means no failure, and the file operation goes ahead.
    files.fail = [this](FsOp op, const std::filesystem::path&, const std::filesystem::path&) {
      if (op == FsOp::kRead) {
        // A promise can be set only once and throws the second time, so one HeldRead serves a
        // single read.
        reading.set_value();
        released.wait();  // a large file, still being read
      }
      return 0;
    };
  }
  // Runs WORK on another thread once the read has begun, then lets the read end; false when WORK was
  // held back until then. Generous: work held back by the lock would wait for the release, which comes
  // only after this.
  template <class Work>
  bool beside(Work work) {
    reading.get_future().wait();
    // launch::async forces a thread of its own. A deferred task would start only at get(), and
    // wait_for would report it as not ready straight away.
    auto done = std::async(std::launch::async, std::move(work));
    const bool beside = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The release has to come before get(): work that is waiting for a lock held during the read
    // could not finish until the read does, and the two would wait for each other.
    releasing.set_value();
    done.get();
    return beside;
  }
};

// The preview reads its file outside the editor lock: a page request is answered while the read is
// still going on.
TEST(CsvImport, APageIsAnsweredWhileThePreviewReads) {
  Editor editor(import_database());
  write_text(editor.path("slow.csv"), "IDt,n\r\n42,30\r\n");
  HeldRead read;
  // Declared after the editor and the held read, so it is destroyed before them. The destructor of
  // such a future waits for its thread, so the preview never outlives what it refers to.
  auto preview = std::async(std::launch::async, [&] {
    return preview_csv_import_through(import_request(0, editor.path("slow.csv")), editor.state, read.files);
  });
  // Filled on the other thread. beside returns only after that work has ended, so reading the page
  // afterwards needs no lock.
  std::optional<std::expected<TablePage, std::string>> page;
  const bool answered =
      read.beside([&] { page = get_table_page(0, 0, 10, std::nullopt, {}, FilterMode::kAll, {}, editor.state); });
  EXPECT_TRUE(answered) << "the page waited for the preview's read";
  ASSERT_TRUE(*page) << page->error();
  EXPECT_THAT(page_rows(**page), ElementsAre(0, 1, 2));
  auto previewed = preview.get();
  ASSERT_TRUE(previewed) << previewed.error();
  EXPECT_EQ(previewed->changes.size(), 1u);
}

// The preview computes under a second hold of the lock, on what the editor state holds once the read
// is done.
TEST(CsvImport, WhatHappensToTheEditorWhileThePreviewReads) {
  const struct {
    // The request names table 0, which the newly opened empty database does not have. The answer
    // shows that the preview works on the database open after the read, not on the one from its
    // start.
    std::string_view what;
    void (*meanwhile)(AppState&);
    std::string_view answer;
  } cases[] = {
      {"another database opened", [](AppState& state) { open_session(state, MrdDatabase{}, nullptr); },
       "Table index 0 does not exist"},
      {"the lock made unusable", &poison_editor_state, "Editor state is unavailable"},
  };
  for (const auto& c : cases) {
    Editor editor(import_database());
    write_text(editor.path("slow.csv"), "IDt,n\r\n42,30\r\n");
    HeldRead read;
    auto preview = std::async(std::launch::async, [&] {
      return preview_csv_import_through(import_request(0, editor.path("slow.csv")), editor.state, read.files);
    });
    // True means that the change was finished before the read was let go. Only then is the preview
    // sure to meet the changed state.
    EXPECT_TRUE(read.beside([&] { c.meanwhile(editor.state); })) << c.what;
    auto previewed = preview.get();
    ASSERT_FALSE(previewed) << c.what;
    EXPECT_EQ(previewed.error(), c.answer) << c.what;
  }
}

// A writer-built model may hold a column shorter than its table: every matched row is checked against
// it, not only the first one that changes (a later row past the copy's end must not be written).
TEST(CsvImport, AColumnShorterThanTheTable) {
  MrdDatabase db;
  db.tables.push_back(make_table("T", {int_column("IDt", {1, 2, 3}), int_column("n", {10, 20})}));
  ASSERT_EQ(db.tables[0].row_count, 3u);
  const struct {
    // Two kinds of row meet in these messages. In the first case CSV row 3 is the second record,
    // counted with the header, while Row 2 is the table's row index for key 3, one past the two
    // values of n.
    std::string_view csv;
    std::string_view error;
  } cases[] = {
      {"IDt,n\r\n1,11\r\n3,33\r\n", "CSV row 3, column n: Row 2 does not exist in n"},
      {"IDt,n\r\n3,33\r\n", "CSV row 2, column n: Row 2 does not exist in n"},
      {"IDt,n\r\n1,10\r\n2,20\r\n3,30\r\n", "CSV row 4, column n: Row 2 does not exist in n"},
      // The row is checked before the field is parsed.
      {"IDt,n\r\n3,seven\r\n", "CSV row 2, column n: Row 2 does not exist in n"},
  };
  for (const auto& c : cases) {
    auto outcome = compute(db, c.csv);
    ASSERT_FALSE(outcome) << c.csv;
    EXPECT_EQ(outcome.error(), c.error) << c.csv;
  }
}

// The table page's kept answer for a query sorted on an imported column is dropped by the apply.
TEST(CsvImport, ApplyRefreshesTheTablePage) {
  Editor editor(import_database());
  const std::vector<TableSortInput> sort = {{3, SortDirection::kAscending}};
  const auto page = [&] { return get_table_page(0, 0, 100, std::nullopt, {}, FilterMode::kAll, sort, editor.state); };
  // This first request matters: it leaves an answer behind that would be out of date once the
  // import has changed the sorted column.
  ASSERT_THAT(page_rows(*page()), ElementsAre(0, 1, 2));
  write_text(editor.path("order.csv"), "IDt,n\r\n42,30\r\n7,20\r\n9,10\r\n");
  ASSERT_TRUE(apply_csv_import(import_request(0, editor.path("order.csv")), editor.state));
  // n is now 30, 20 and 10 in rows 0, 1 and 2, so ascending order turns the rows around.
  EXPECT_THAT(page_rows(*page()), ElementsAre(2, 1, 0));
}

// The three commands are wired in.
TEST(CsvTransfer, ThroughTheDispatcher) {
  Editor editor(import_database());
  Dispatcher dispatcher(make_command_table(), editor.state, 2);
  const std::string out = editor.path("d.csv");
  // The path goes in through a JSON dump, which adds the quotes and escapes what needs it. The
  // doubled braces are fmt's way of writing a single one.
  auto exported = dispatcher.call(
      "export_table_csv",
      fmt::format(R"({{"request":{{"tableIndex":0,"scope":"selected","rowIndices":[2,0],"filters":[],"sort":[],)"
                  R"("path":{}}}}})",
                  nlohmann::json(out).dump()));
  ASSERT_TRUE(exported) << exported.error();
  // ordered_json keeps the fields in the order in which they were sent, so the comparison also
  // fixes that order; the plain json type would sort them by name.
  EXPECT_EQ(nlohmann::ordered_json::parse(*exported).dump(),
            fmt::format(R"({{"path":{},"rows":2,"columns":4}})", nlohmann::json(out).dump()));
  // Writes over the file that was just exported, so the import reads a text whose hash the test
  // can compute for itself.
  write_text(out, "IDt,name\r\n7,B\r\n");
  const std::string args =
      fmt::format(R"({{"request":{{"tableIndex":0,"path":{},"sourceHash":null}}}})", nlohmann::json(out).dump());
  auto preview = dispatcher.call("preview_csv_import", args);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(nlohmann::ordered_json::parse(*preview).dump(),
            fmt::format(R"({{"tableIndex":0,"tableName":"T","keyColumn":"IDt","sourceHash":"{}","csvRows":1,)"
                        R"("matchedRows":1,"changedRows":1,"unchangedRows":0,"unknownRows":0,"unknownKeys":[],)"
                        R"("ignoredColumns":[],"changes":[{{"tableIndex":0,"rowIndex":1,"columnIndex":1,)"
                        R"("beforeValue":"b","afterValue":"B","beforeLabel":null,"afterLabel":null}}]}})",
                        csv_source_hash(bytes_of_text("IDt,name\r\n7,B\r\n"))));
  auto applied = dispatcher.call("apply_csv_import", args);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(editor.session().dirty);
}

}  // namespace
}  // namespace spokewright

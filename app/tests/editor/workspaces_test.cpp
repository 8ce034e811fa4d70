/*
 * Tests the three workspace queries: the searchable row list, the grouped record of one row, and
 * the paged collections that belong to that row. Most tests build a synthetic database, change
 * cells or remove columns and tables by name, then hand it to OpenWorkspace, which gives one copy
 * to an editor session and keeps another. Expected values are mostly read from the kept copy with
 * cell(), so the checks follow whatever the fixture generated. Changes have to be made before the
 * session opens, since later edits to a local database do not reach it. The closing tests cover
 * refusals and the same queries as JSON commands through the dispatcher.
 */
#include "editor/workspaces.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fixtures/editor_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"
#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using ::testing::ElementsAre;
using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

// The fixture database is built from this profile and sessions open with it by default, so the
// table and column names used in the tests depend on the first entry of game_profiles().
const GameProfile& profile_2025() { return game_profiles()[0]; }

// Finds a table by exact name and returns its position in db.tables, the number the queries report
// as table_index. Erasing a table shifts the ones behind it, so the position has to be taken from
// the database as it was opened.
std::size_t table_at(const MrdDatabase& db, std::string_view name) {
  for (std::size_t t = 0; t < db.tables.size(); ++t)
    if (db.tables[t].name == name) return t;
  // Throwing makes a misspelt or removed table fail the test at once instead of handing back an
  // index that would read some other table.
  throw std::runtime_error("no table " + std::string(name));
}

// The reference points into db.tables, so it must not be kept across a change that adds or erases
// tables.
MrdTable& table_named(MrdDatabase& db, std::string_view name) { return db.tables[table_at(db, name)]; }

// Returns a mutable reference so that set_cell can write through it. A name the table lacks
// throws, which keeps a typo in a test from passing as an absent column.
MrdColumn& column_named(MrdTable& table, std::string_view name) {
  for (auto& column : table.columns)
    if (column.name == name) return column;
  throw std::runtime_error("no column " + std::string(name));
}

// Values names the storage type of the column and is given by the caller, while T is deduced from
// the value.
template <typename Values, typename T>
void set_cell(MrdDatabase& db, std::string_view table, std::string_view column, std::size_t row, T value) {
  // Two mistakes surface as exceptions here: std::get throws when the column holds another storage
  // type, and at() throws when the row is past the end. No row is added by setting a cell.
  std::get<Values>(column_named(table_named(db, table), column).values).values.at(row) = value;
}

// The text is stored byte for byte, so non-ASCII test names are passed as UTF-8.
void set_text(MrdDatabase& db, std::string_view table, std::string_view column, std::size_t row, std::string value) {
  set_cell<yrx_mrd::TextValues>(db, table, column, row, std::move(value));
}

// Keys and references in the tests are set through this 32-bit form, even when the number names no
// row of the target table; nothing here checks references.
void set_int(MrdDatabase& db, std::string_view table, std::string_view column, std::size_t row, std::int32_t value) {
  set_cell<yrx_mrd::IntegerValues>(db, table, column, row, value);
}

// Reads a cell as display text through format_cell_value. Going through text lets one helper serve
// names, numbers and keys: a key of 1 is compared as "1".
std::string cell(const MrdDatabase& db, std::string_view table, std::string_view column, std::size_t row) {
  for (const auto& c : db.tables[table_at(db, table)].columns)
    if (c.name == column) return format_cell_value(c, row);
  throw std::runtime_error("no column " + std::string(column));
}

// Removes the column along with its values. A name that is not there is silently ignored, and
// columns behind the removed one move down a position.
void drop_column(MrdDatabase& db, std::string_view table, std::string_view column) {
  auto& columns = table_named(db, table).columns;
  std::erase_if(columns, [&](const MrdColumn& c) { return c.name == column; });
}

// The name of the team whose key the cyclist row holds, as the team picker labels it.
std::string team_name_of(const MrdDatabase& db, std::size_t cyclist) {
  // The key is compared as text against IDteam of the team rows in order, so the first match gives
  // the name.
  const std::string key = cell(db, "DYN_cyclist", "fkIDteam", cyclist);
  const MrdTable& teams = db.tables[table_at(db, "DYN_team")];
  for (std::size_t row = 0; row < teams.row_count; ++row)
    if (cell(db, "DYN_team", "IDteam", row) == key) return cell(db, "DYN_team", "gene_sz_name", row);
  // A key with no matching team yields an empty string. Cyclist 6, whose key is set to 777777,
  // takes this path when the search test collects the riders of a team.
  return {};
}

// Keeps the order of the page, so comparing the result checks both which rows were returned and
// how they were ordered.
std::vector<std::uint64_t> row_indices(const WorkspaceRowsPage& page) {
  std::vector<std::uint64_t> rows;
  for (const auto& row : page.rows) rows.push_back(row.row_index);
  return rows;
}

// Collects the summary labels in display order; a summary column that was skipped shows up as a
// shorter list.
std::vector<std::string> labels(const WorkspaceRowSummary& summary) {
  std::vector<std::string> out;
  for (const auto& value : summary.values) out.push_back(value.label);
  return out;
}

// A small profile-shaped database with a few hand-set cells the tests look for.
MrdDatabase workspace_database(std::size_t cyclists = 60) {
  // The fixed seed keeps the generated data the same from run to run. The default of 60 cyclists
  // is more than the 20 rows of a default page, so the total and the page size can be told apart.
  MrdDatabase db = fixtures::build_profile_database(profile_2025(), {.cyclists = cyclists, .seed = 3});
  set_text(db, "DYN_cyclist", "gene_sz_firstname", 3, "Zo\xC3\xAB");  // Zoë
  set_text(db, "DYN_cyclist", "gene_sz_lastname", 3, "Quartermain");
  // Row 4 has both name parts empty, to reach the fallback title.
  set_text(db, "DYN_cyclist", "gene_sz_firstname", 4, "");
  set_text(db, "DYN_cyclist", "gene_sz_lastname", 4, "");
  // Row 5 differs from row 4 by two blanks in the first name. The pair shows that a title is
  // judged by being empty and not by being blank.
  set_text(db, "DYN_cyclist", "gene_sz_firstname", 5, "  ");
  set_text(db, "DYN_cyclist", "gene_sz_lastname", 5, "");
  set_int(db, "DYN_cyclist", "fkIDteam", 6, 777777);  // names no team
  set_int(db, "DYN_cyclist", "fkIDregion", 7, 0);     // the allowed empty reference
  return db;
}

// Holds an editor session together with a copy of its database to compare against. The member
// initializer copies the argument into db before the constructor body moves it into the session,
// so the order matters: a copy made after the move could be empty. Passing nullptr as the profile
// opens a session without an active one.
struct OpenWorkspace {
  AppState state;
  MrdDatabase db;
  explicit OpenWorkspace(MrdDatabase database, const GameProfile* profile = &profile_2025()) : db(database) {
    open_session(state, std::move(database), profile);
  }
};

// Checks a default page: its totals, how a title is put together, and how summary values show
// references.
TEST(WorkspaceRows, TitlesAndSummaries) {
  OpenWorkspace open(workspace_database());
  // A limit of 0 asks for the default page size, which the row count below shows to be 20, while
  // total still counts the 60 matches.
  auto page = get_workspace_rows("cyclists", "", 0, 0, open.state);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->workspace_id, "cyclists");
  EXPECT_EQ(page->total, 60u);
  EXPECT_EQ(page->offset, 0u);
  ASSERT_EQ(page->rows.size(), 20u);

  const auto& first = page->rows[0];
  EXPECT_EQ(first.row_index, 0u);
  // The title of a cyclist joins the two name columns with one space.
  EXPECT_EQ(first.title, cell(open.db, "DYN_cyclist", "gene_sz_firstname", 0) + " " +
                             cell(open.db, "DYN_cyclist", "gene_sz_lastname", 0));
  EXPECT_THAT(labels(first), ElementsAre("Team", "Home region", "Overall ability", "Rider type"));
  // The summary shows the name of the referenced team and not the stored key; the ability two
  // lines below has no such lookup and appears as the formatted number.
  EXPECT_EQ(first.values[0].value, team_name_of(open.db, 0));
  EXPECT_EQ(first.values[2].value, cell(open.db, "DYN_cyclist", "value_f_current_ability", 0));

  EXPECT_EQ(page->rows[3].title, "Zo\xC3\xAB Quartermain");
  // Row numbers in titles count from one while row_index counts from zero, so index 4 reads as row
  // 5.
  EXPECT_EQ(page->rows[4].title, "DYN_cyclist row 5");  // no title text: table name and row number
  EXPECT_EQ(page->rows[5].title, "  ");                 // blanks are a title text, kept untrimmed
  EXPECT_EQ(page->rows[6].values[0].value, "777777");   // a key naming no team shows itself
  EXPECT_EQ(page->rows[7].values[1].value, "None");
}

// Checks what a search text matches and how it is normalised first. The rows are compared as a
// list, so matches must also come in ascending row order.
TEST(WorkspaceRows, Search) {
  const MrdDatabase db = workspace_database();
  OpenWorkspace open(db);
  const std::string team = team_name_of(db, 0);
  std::vector<std::uint64_t> of_team;
  // The expected rows are collected by team name and not by key, because the search works on the
  // shown name: riders of two teams with the same name would both match.
  for (std::size_t row = 0; row < 60; ++row)
    if (team_name_of(db, row) == team) of_team.push_back(row);
  // An empty list would let the team case below succeed without finding anything.
  ASSERT_FALSE(of_team.empty());

  std::vector<std::uint64_t> all(60);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;

  // The search text doubles as the trace label, so a failure tells which case broke.
  struct Case {
    std::string search;
    std::vector<std::uint64_t> rows;
  };
  const Case cases[] = {
      {"", all},
      {" \t\xE3\x80\x80 ", all},  // only white space (with an ideographic space)
      {"quartermain", {3}},
      {"  QUARTERMAIN\n", {3}},         // trimmed and lower-cased
      {"ZO\xC3\x8B", {3}},              // full Unicode lower case: Ë to ë
      {"zo\xC3\xAB quartermain", {3}},  // spans the two title texts
      {"oe", {}},                       // no folding of accents
      {team, of_team},                  // by the label of the team reference
      {"777777", {6}},                  // by a key text that names no team
      {"no such rider", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    // A limit of 200 is above the 60 rows, so a page holds the complete result and its size can be
    // compared with total.
    auto page = get_workspace_rows("cyclists", c.search, 0, 200, open.state);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->total, c.rows.size());
    EXPECT_EQ(row_indices(*page), c.rows);
  }
}

// Checks that the search is confined to the columns a list entry displays, and that losing one of
// them does not make the query fail.
TEST(WorkspaceRows, SearchSeesOnlyTitleAndSummaryTexts) {
  MrdDatabase db = workspace_database();
  // A column outside the title and summary lists takes no part.
  set_text(db, "DYN_cyclist", "gene_sz_photo", 8, "findme");
  // A summary column the table lacks is skipped in summaries and searches alike.
  drop_column(db, "DYN_cyclist", "fkIDregion");
  OpenWorkspace open(db);
  // The text was written into the photo column of row 8, so a total of 0 shows that the column was
  // not searched.
  auto photo = get_workspace_rows("cyclists", "findme", 0, 0, open.state);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->total, 0u);

  auto page = get_workspace_rows("cyclists", "", 0, 0, open.state);
  ASSERT_TRUE(page);
  // Without fkIDregion the "Home region" entry drops out and the other three close up in their
  // usual order, with no empty placeholder in between.
  EXPECT_THAT(labels(page->rows[0]), ElementsAre("Team", "Overall ability", "Rider type"));
  auto region = get_workspace_rows("cyclists", "Alps_", 0, 0, open.state);
  EXPECT_EQ(region->total, 0u);
}

// Checks the page bounds on 250 rows: limit 0 becomes 20, a limit from 1 to 200 is taken as given,
// and anything larger is cut to 200.
TEST(WorkspaceRows, PagingClampsTheLimit) {
  OpenWorkspace open(workspace_database(250));
  // The largest 64-bit value tests the arithmetic: adding such an offset and limit would wrap
  // around to a small number and could select rows by mistake.
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t offset, limit;
    std::size_t rows;
    std::uint64_t first;
  };
  // The columns are offset, limit, expected row count and first row index. With offset 240 and
  // limit 50, 10 of the 250 rows remain, so the page has 10 rows starting at 240. Offset 249 gives
  // the last row, and 250 gives an empty page without an error.
  const Case cases[] = {
      {0, 0, 20, 0},      {0, 20, 20, 0},     {0, 21, 21, 0},   {0, 50, 50, 0},  {0, 1000, 200, 0},
      {0, kHuge, 200, 0}, {240, 50, 10, 240}, {249, 0, 1, 249}, {250, 50, 0, 0}, {kHuge, kHuge, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("offset {} limit {}", c.offset, c.limit));
    auto page = get_workspace_rows("cyclists", "", c.offset, c.limit, open.state);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 250u);
    // The offset is echoed as it was asked for, even when it lies past the end.
    EXPECT_EQ(page->offset, c.offset);
    ASSERT_EQ(page->rows.size(), c.rows);
    // Calling front() on an empty vector is undefined, so the first row is checked only when one
    // is expected.
    if (c.rows > 0) {
      EXPECT_EQ(page->rows.front().row_index, c.first);
    }
  }
}

// Covers the team and race workspaces, which map to other tables and title columns; the cyclist
// workspace is exercised by the tests above.
TEST(WorkspaceRows, TheThreeWorkspaces) {
  OpenWorkspace open(workspace_database());
  struct Case {
    std::string id, table, title_column;
  };
  const Case cases[] = {
      {"teams", "DYN_team", "gene_sz_name"},
      {"races", "STA_race", "gene_sz_race_name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto page = get_workspace_rows(c.id, "", 0, 0, open.state);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->total, open.db.tables[table_at(open.db, c.table)].row_count);
    // These titles come from a single column, so they equal the cell text with nothing joined to
    // it.
    EXPECT_EQ(page->rows[1].title, cell(open.db, c.table, c.title_column, 1));
  }
  auto teams = get_workspace_rows("teams", "", 0, 0, open.state);
  EXPECT_THAT(labels(teams->rows[0]), ElementsAre("Country", "Division", "Current evaluation", "Budget"));
}

// Gives the group headings in record order, which lets a test fix the order as well as the set.
std::vector<std::string> group_names(const WorkspaceRecord& record) {
  std::vector<std::string> out;
  for (const auto& group : record.groups) out.push_back(group.display_name);
  return out;
}

// Returns a pointer into the record, valid while that record lives, or nullptr when no group has
// the heading. Tests rely on nullptr to prove that a group was left out.
const WorkspaceGroup* group_named(const WorkspaceRecord& record, std::string_view name) {
  for (const auto& group : record.groups)
    if (group.display_name == name) return &group;
  return nullptr;
}

// Looks a field up by its database column name, not by its display name, and gives nullptr when
// the group lacks it.
const WorkspaceField* field_named(const WorkspaceGroup& group, std::string_view column) {
  for (const auto& field : group.fields)
    if (field.column.name == column) return &field;
  return nullptr;
}

std::vector<std::string> field_columns(const WorkspaceGroup& group) {
  std::vector<std::string> out;
  for (const auto& field : group.fields) out.push_back(field.column.name);
  return out;
}

// Returns the matching rows in ascending order, comparing formatted cell text. It serves as an
// independent statement of which rows a link or a collection should find; front() of the result is
// the lowest match.
std::vector<std::uint64_t> rows_where(const MrdDatabase& db, std::string_view table, std::string_view column,
                                      const std::string& text) {
  std::vector<std::uint64_t> rows;
  for (std::size_t row = 0; row < db.tables[table_at(db, table)].row_count; ++row)
    if (cell(db, table, column, row) == text) rows.push_back(row);
  return rows;
}

// Overload for collection pages, whose rows carry the index in the child table and not their
// position in the collection.
std::vector<std::uint64_t> row_indices(const CollectionPage& page) {
  std::vector<std::uint64_t> rows;
  for (const auto& row : page.rows) rows.push_back(row.row_index);
  return rows;
}

// Checks the layout of a team record: its groups in order, where each tested group takes its row
// from, and the two collections with their sizes.
TEST(WorkspaceRecord, TeamGroupsLinksAndCollections) {
  OpenWorkspace open(workspace_database());
  auto record = get_workspace_record("teams", 0, open.state);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->workspace_id, "teams");
  EXPECT_EQ(record->table_index, table_at(open.db, "DYN_team"));
  EXPECT_EQ(record->table_display_name, "Teams");
  EXPECT_EQ(record->row_index, 0u);
  EXPECT_EQ(record->title, cell(open.db, "DYN_team", "gene_sz_name", 0));
  // The positions fixed here are used below: index 4 is the Palmarès group and index 5 the
  // division settings.
  EXPECT_THAT(group_names(*record),
              ElementsAre("Identity & branding", "Competition", "Evaluation", "Finance & strategy",
                          "Palmar\u00e8s identity", "Division settings", "Rider strategy"));
  // The first group shows the record's own row, so it repeats the table and row of the record and
  // is not marked as shared.
  const WorkspaceGroup& own = record->groups[0];
  EXPECT_EQ(own.table_index, record->table_index);
  EXPECT_EQ(own.row_index, 0u);
  EXPECT_FALSE(own.shared);

  // A linked group names the linked table and row, so an edit goes there and not to the team.
  const std::string division = cell(open.db, "DYN_team", "fkIDdivision", 0);
  const WorkspaceGroup& settings = record->groups[5];
  EXPECT_EQ(settings.table_index, table_at(open.db, "STA_division"));
  EXPECT_EQ(settings.table_display_name, "Divisions");
  // The division row is found by comparing the team's fkIDdivision with IDdivision, taking the
  // first match as the query does.
  EXPECT_EQ(settings.row_index, rows_where(open.db, "STA_division", "IDdivision", division).front());
  EXPECT_TRUE(settings.shared);
  EXPECT_THAT(field_columns(settings), ElementsAre("CONSTANT", "value_f_ratioRaceWanted"));
  EXPECT_FALSE(record->groups[4].shared);

  const std::string key = cell(open.db, "DYN_team", "IDteam", 0);
  // The list size is asserted before the elements are indexed, so a short list ends the test
  // instead of reading past its end.
  ASSERT_EQ(record->collections.size(), 2u);
  EXPECT_EQ(record->collections[0].id, "roster");
  EXPECT_EQ(record->collections[0].display_name, "Roster");
  EXPECT_EQ(record->collections[0].table_index, table_at(open.db, "DYN_cyclist"));
  EXPECT_EQ(record->collections[0].table_display_name, "Cyclists");
  // The total counts the cyclists whose fkIDteam equals this team's key, whatever the size of a
  // page.
  EXPECT_EQ(record->collections[0].total, rows_where(open.db, "DYN_cyclist", "fkIDteam", key).size());
  EXPECT_EQ(record->collections[1].id, "sponsors");
  EXPECT_EQ(record->collections[1].total, 2u);
}

// Checks the reference state of single cells first, then the full column description of one
// reference field.
TEST(WorkspaceRecord, FieldsDescribeTheirColumnAndReference) {
  OpenWorkspace open(workspace_database());
  // Label and validity together tell the states apart. A plain column has neither, a resolved key
  // has a label and true, a key naming nothing has no label and false, and a permitted empty key
  // has the label "None" and true.
  struct Case {
    std::size_t row;
    std::string column;
    std::optional<std::string> label;
    std::optional<bool> valid;
  };
  const Case cases[] = {
      {0, "fkIDteam", team_name_of(open.db, 0), true},
      {6, "fkIDteam", std::nullopt, false},            // names no team
      {7, "fkIDregion", "None", true},                 // the allowed empty reference
      {0, "gene_i_size", std::nullopt, std::nullopt},  // no reference
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    auto record = get_workspace_record("cyclists", c.row, open.state);
    ASSERT_TRUE(record) << record.error();
    const WorkspaceField* field = nullptr;
    // The first group containing the column wins, so the test need not know under which heading a
    // field is shown.
    for (const auto& group : record->groups)
      if (!field) field = field_named(group, c.column);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->cell.value, cell(open.db, "DYN_cyclist", c.column, c.row));
    EXPECT_EQ(field->cell.reference_label, c.label);
    EXPECT_EQ(field->cell.reference_valid, c.valid);
  }
  auto record = get_workspace_record("cyclists", 0, open.state);
  const WorkspaceField& team = *field_named(*group_named(*record, "Team, contract & status"), "fkIDteam");
  const MrdTable& cyclists = open.db.tables[table_at(open.db, "DYN_cyclist")];
  // Two numbers describe a column: position is its place in the table's column list, counted here,
  // while index is the mrd_index stored in the column. They are checked separately because they
  // need not agree.
  std::size_t position = 0;
  while (cyclists.columns[position].name != "fkIDteam") ++position;
  EXPECT_EQ(team.column.position, position);
  EXPECT_EQ(team.column.index, cyclists.columns[position].mrd_index);
  EXPECT_EQ(team.column.display_name, "Team");
  EXPECT_EQ(team.column.description, "Team the cyclist rides for");
  EXPECT_EQ(team.column.data_type, "Integer");
  ASSERT_TRUE(team.column.reference.has_value());
  EXPECT_EQ(team.column.reference->target_table, "DYN_team");
  EXPECT_EQ(team.column.reference->target_display_name, "Teams");
  // This flag explains the "None" label: a reference column that allows empty accepts a key of 0
  // as a valid choice.
  EXPECT_TRUE(team.column.reference->allow_empty);
}

// Checks how a record finds a linked row: by comparing the text of the local key with the target's
// key column, and leaving the group out when nothing matches or when a table or column needed for
// the comparison is gone.
TEST(WorkspaceRecord, LinkedRowsByKeyText) {
  // Cyclist 2's contract key and the contract table are changed per case; nothing else.
  struct Case {
    std::string name;
    std::function<void(MrdDatabase&)> change;
    std::optional<std::uint64_t> contract_row;  // none: the group is absent
  };
  // The first case is the baseline: in the built fixture cyclist 2 links to contract row 2. The
  // others differ from it by the change in their function.
  const Case cases[] = {
      {"as built", [](MrdDatabase&) {}, 2},
      {"key names no contract", [](MrdDatabase& db) { set_int(db, "DYN_cyclist", "fkIDcontract", 2, 0); },
       std::nullopt},
      {"a contract keyed 0 matches 0",
       [](MrdDatabase& db) {
         // Zero has no special meaning for a link. The previous case finds no contract keyed 0 and
         // drops the group; here row 9 is given key 0 and is found.
         set_int(db, "DYN_cyclist", "fkIDcontract", 2, 0);
         set_int(db, "DYN_contract_cyclist", "IDcontract_cyclist", 9, 0);
       },
       9},
      {"the lowest of two matches",
       [](MrdDatabase& db) {
         // The key is read from the cyclist, then row 2 is rekeyed to -5 so that it stops
         // matching. Rows 7 and 12 both receive the key, and row 7 must be chosen as the lower
         // one.
         const std::int32_t key =
             std::get<yrx_mrd::IntegerValues>(column_named(table_named(db, "DYN_cyclist"), "fkIDcontract").values)
                 .values[2];
         set_int(db, "DYN_contract_cyclist", "IDcontract_cyclist", 2, -5);
         set_int(db, "DYN_contract_cyclist", "IDcontract_cyclist", 7, key);
         set_int(db, "DYN_contract_cyclist", "IDcontract_cyclist", 12, key);
       },
       7},
      {"linked table missing",
       [](MrdDatabase& db) {
         std::erase_if(db.tables, [](const MrdTable& t) { return t.name == "DYN_contract_cyclist"; });
       },
       std::nullopt},
      {"target column missing", [](MrdDatabase& db) { drop_column(db, "DYN_contract_cyclist", "IDcontract_cyclist"); },
       std::nullopt},
      {"local column missing", [](MrdDatabase& db) { drop_column(db, "DYN_cyclist", "fkIDcontract"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a freshly built database, so a dropped table or changed key does not
    // carry over to the next.
    MrdDatabase db = workspace_database();
    c.change(db);
    OpenWorkspace open(db);
    auto record = get_workspace_record("cyclists", 2, open.state);
    ASSERT_TRUE(record) << record.error();
    const WorkspaceGroup* contract = group_named(*record, "Current contract");
    // Checks presence and absence in one comparison, and ends the test on a mismatch, so the
    // optional is dereferenced below only when it holds a row.
    ASSERT_EQ(contract != nullptr, c.contract_row.has_value());
    if (contract != nullptr) {
      // The table lookup belongs inside this branch, because table_at throws in the case that
      // removes the contract table.
      EXPECT_EQ(contract->table_index, table_at(open.db, "DYN_contract_cyclist"));
      EXPECT_EQ(contract->row_index, *c.contract_row);
    }
    // The other linked records are unaffected.
    EXPECT_NE(group_named(*record, "Fitness & recovery"), nullptr);
  }
}

// Checks that a record shrinks with the database: an absent column loses its field, a group with
// no fields left disappears, and a collection without its table is not listed.
TEST(WorkspaceRecord, MissingColumnsAndTablesAreLeftOut) {
  MrdDatabase db = workspace_database();
  drop_column(db, "DYN_cyclist", "gene_sz_photo");
  // These four columns make up the "Overview" group, so dropping them leaves it empty and it must
  // vanish from the record.
  for (const char* column :
       {"value_f_current_ability", "value_f_potentiel", "gene_f_popularity", "gene_f_popularity_max"})
    drop_column(db, "DYN_cyclist", column);
  std::erase_if(db.tables, [](const MrdTable& t) { return t.name == "DYN_cyclist_objective"; });
  OpenWorkspace open(db);
  auto record = get_workspace_record("cyclists", 0, open.state);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(group_named(*record, "Overview"), nullptr);
  // The identity group loses the photo column and keeps its remaining fields in order.
  EXPECT_THAT(field_columns(*group_named(*record, "Identity & physical")),
              ElementsAre("gene_sz_firstname", "gene_sz_lastname", "gene_sz_firstlastname", "gene_i_birthdate",
                          "fkIDregion", "gene_i_size", "gene_i_weight"));
  ASSERT_EQ(record->collections.size(), 1u);
  EXPECT_EQ(record->collections[0].id, "history");
  // The record leaves the collection out quietly, but asking for it by id is refused with the name
  // of the table it needs.
  auto page = get_workspace_collection("cyclists", "objectives", 0, 0, 0, "", open.state);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "Collection table DYN_cyclist_objective is not available");
}

// Checks a whole collection page: its header, its columns and the cells of its first row, against
// the cyclists that hold the team's key.
TEST(WorkspaceCollection, TeamRoster) {
  OpenWorkspace open(workspace_database());
  const std::string key = cell(open.db, "DYN_team", "IDteam", 0);
  const auto roster = rows_where(open.db, "DYN_cyclist", "fkIDteam", key);
  // The blank search is trimmed to nothing and therefore filters nothing, so the total below is
  // the full roster.
  auto page = get_workspace_collection("teams", "roster", 0, 0, 0, "  ", open.state);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->workspace_id, "teams");
  EXPECT_EQ(page->collection_id, "roster");
  EXPECT_EQ(page->table_index, table_at(open.db, "DYN_cyclist"));
  EXPECT_EQ(page->table_display_name, "Cyclists");
  EXPECT_EQ(page->total, roster.size());
  // The record and the collection page must agree on the size, since both count the same rows.
  EXPECT_EQ(page->total, get_workspace_record("teams", 0, open.state)->collections[0].total);
  // A limit of 0 gives at most 20 rows, so the expected page is the first 20 roster rows, or the
  // whole roster when it is shorter.
  EXPECT_EQ(row_indices(*page), std::vector(roster.begin(), roster.begin() + std::min<std::size_t>(20, roster.size())));
  std::vector<std::string> names;
  for (const auto& column : page->columns) names.push_back(column.name);
  EXPECT_THAT(names, ElementsAre("gene_sz_firstname", "gene_sz_lastname", "fkIDtype_rider", "value_f_current_ability",
                                 "value_f_potentiel", "fkIDcontract", "gene_b_will_retire"));
  EXPECT_EQ(page->columns[2].display_name, "Rider type");

  const TableRow& row = page->rows[0];
  ASSERT_EQ(row.cells.size(), 7u);
  // Cells follow the order of the page's columns, so cell 0 is the first name. It is a plain text
  // column, which is why neither reference value is set in the next two checks.
  EXPECT_EQ(row.cells[0].value, cell(open.db, "DYN_cyclist", "gene_sz_firstname", row.row_index));
  EXPECT_FALSE(row.cells[0].reference_label.has_value());
  EXPECT_FALSE(row.cells[0].reference_valid.has_value());
  // value() throws if the optional is empty, so this also checks that validity was reported at
  // all.
  EXPECT_TRUE(row.cells[2].reference_valid.value());  // rider type: "None" or the type's name
  EXPECT_TRUE(row.cells[2].reference_label.has_value());
}

// Checks that a collection search reads the displayed columns, by their reference label where a
// key resolves and by the raw key where it does not.
TEST(WorkspaceCollection, SearchSeesOnlyShownColumns) {
  MrdDatabase db = workspace_database();
  const std::string key = cell(db, "DYN_team", "IDteam", 0);
  const auto roster = rows_where(db, "DYN_cyclist", "fkIDteam", key);
  // The rider under test is the second of the roster, so that a result of one row cannot be
  // confused with simply returning the first.
  ASSERT_GE(roster.size(), 2u);
  const std::size_t rider = roster[1];
  set_text(db, "DYN_cyclist", "gene_sz_lastname", rider, "Wolstenholme");
  set_text(db, "DYN_cyclist", "gene_sz_photo", rider, "hiddenphoto");
  set_int(db, "DYN_cyclist", "fkIDtype_rider", rider, 1);  // CLIMBER
  // Riders of the team that already have type 1 are moved to type 2; otherwise they would match
  // "climber" too and the single expected row would be wrong.
  for (std::size_t r : roster)
    if (r != rider && cell(db, "DYN_cyclist", "fkIDtype_rider", r) == "1")
      set_int(db, "DYN_cyclist", "fkIDtype_rider", r, 2);
  // The first sponsor row of team 0 names no sponsor; the second keeps its sponsor.
  set_int(db, "DYN_team_sponsor", "fkIDsponsor", 0, 777777);
  const std::string sponsor_key = cell(db, "DYN_team_sponsor", "fkIDsponsor", 1);
  std::string sponsor_name;
  // Resolves the key to the sponsor's name by hand, to compare with the label the query gives and
  // to search for it.
  for (auto row : rows_where(db, "DYN_sponsor", "IDsponsor", sponsor_key))
    sponsor_name = cell(db, "DYN_sponsor", "gene_sz_name", row);
  OpenWorkspace open(db);

  struct Case {
    std::string collection, search;
    std::vector<std::uint64_t> rows;
  };
  // Expected numbers are rows of the child table: cyclists for the roster, DYN_team_sponsor for
  // the sponsors, where team 0 owns rows 0 and 1.
  const Case cases[] = {
      {"roster", "WOLSTEN", {rider}},  {"roster", "hiddenphoto", {}},  // not a shown column
      {"roster", "climber", {rider}},                                  // by a reference label
      {"sponsors", sponsor_name, {1}}, {"sponsors", "777777", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    auto page = get_workspace_collection("teams", c.collection, 0, 0, 0, c.search, open.state);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->total, c.rows.size());
    EXPECT_EQ(row_indices(*page), c.rows);
  }
  auto sponsors = get_workspace_collection("teams", "sponsors", 0, 0, 0, "", open.state);
  ASSERT_EQ(sponsors->rows.size(), 2u);
  // The broken reference still shows its stored key, has no label and is reported as invalid, so
  // the user can see what is wrong with the row.
  EXPECT_EQ(sponsors->rows[0].cells[0].value, "777777");
  EXPECT_FALSE(sponsors->rows[0].cells[0].reference_label.has_value());
  EXPECT_EQ(sponsors->rows[0].cells[0].reference_valid, false);
  EXPECT_EQ(sponsors->rows[1].cells[0].reference_label, sponsor_name);
}

// Applies the page rules of the row list to collections, and checks a collection that has no rows.
TEST(WorkspaceCollection, PagingAndEmptyCollections) {
  MrdDatabase db = workspace_database(250);
  // Every cyclist is given the key of team row 0, so the roster is the whole table and the nth
  // rider of the collection is also row n of the table.
  for (std::size_t row = 0; row < 250; ++row) set_int(db, "DYN_cyclist", "fkIDteam", row, 101);
  OpenWorkspace open(db);
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t offset, limit;
    std::size_t rows;
  };
  // The columns are offset, limit and expected rows: 500 is cut to 200, offset 240 leaves 10 rows,
  // and offset 250 leaves none.
  const Case cases[] = {{0, 0, 20}, {0, 50, 50}, {0, 500, 200}, {240, 0, 10}, {250, 0, 0}, {kHuge, kHuge, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("offset {} limit {}", c.offset, c.limit));
    auto page = get_workspace_collection("teams", "roster", 0, c.offset, c.limit, "", open.state);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->total, 250u);
    EXPECT_EQ(page->offset, c.offset);
    ASSERT_EQ(page->rows.size(), c.rows);
    if (c.rows > 0) {
      // This works because the roster covers the table from row 0: with offset 240 the first entry
      // is row 240.
      EXPECT_EQ(page->rows.front().row_index, c.offset);
    }
  }
  // Team 1 has no riders left: listed with total 0, its page empty.
  auto record = get_workspace_record("teams", 1, open.state);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->collections[0].total, 0u);
  auto empty = get_workspace_collection("teams", "roster", 1, 0, 0, "", open.state);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total, 0u);
  EXPECT_TRUE(empty->rows.empty());
  // The column descriptions are sent for an empty page too, so a table heading can still be drawn.
  EXPECT_EQ(empty->columns.size(), 7u);
}

// Checks the refusal texts and the order of the checks. The first part runs the three queries
// through the same situations, and the second covers rows and collection ids.
TEST(WorkspaceCommands, Refusals) {
  using Call = std::function<std::string(AppState&, std::string_view workspace)>;
  // The queries return different result types, so this generic helper reduces each to its error
  // text, or "ok" on success, and one loop can compare them.
  const auto error_of = [](const auto& result) { return result ? std::string("ok") : result.error(); };
  const std::pair<std::string, Call> commands[] = {
      {"rows",
       [&](AppState& s, std::string_view w) { return error_of(get_workspace_rows(std::string(w), "", 0, 0, s)); }},
      {"record", [&](AppState& s, std::string_view w) { return error_of(get_workspace_record(std::string(w), 0, s)); }},
      {"collection",
       [&](AppState& s, std::string_view w) {
         return error_of(get_workspace_collection(std::string(w), "roster", 0, 0, 0, "", s));
       }},
  };
  // Built once outside the loop; OpenWorkspace takes its argument by value, so this copy stays
  // unchanged for each query.
  MrdDatabase no_teams = workspace_database();
  std::erase_if(no_teams.tables, [](const MrdTable& t) { return t.name == "DYN_team"; });
  for (const auto& [name, call] : commands) {
    SCOPED_TRACE(name);
    // A default-constructed state has no session, and this is refused before the workspace id is
    // looked at.
    AppState none;
    EXPECT_EQ(call(none, "teams"), "Open a database first");
    AppState poisoned;
    poison_editor_state(poisoned);
    EXPECT_EQ(call(poisoned, "teams"), "Editor state is unavailable");
    // A database without a profile opens, but workspaces are defined by the profile, so the
    // queries have nothing to show.
    OpenWorkspace unprofiled(workspace_database(), nullptr);
    EXPECT_EQ(call(unprofiled.state, "teams"), "This database has no active profile");
    OpenWorkspace open(workspace_database());
    // Workspace ids are case-sensitive, and the refusal repeats the id as it was given.
    EXPECT_EQ(call(open.state, "Teams"), "Workspace Teams is not available for this profile");
    EXPECT_EQ(call(open.state, "teams"), "ok");
    OpenWorkspace missing(no_teams);
    // The profile still knows the workspace here, so the refusal names the absent table instead of
    // the workspace.
    EXPECT_EQ(call(missing.state, "teams"), "Workspace table DYN_team does not exist");
  }

  OpenWorkspace open(workspace_database());
  // The row count is the lowest index that does not exist, which tests the boundary itself.
  const std::uint64_t teams = open.db.tables[table_at(open.db, "DYN_team")].row_count;
  const std::string past_end = fmt::format("Row {} does not exist in DYN_team", teams);
  EXPECT_EQ(get_workspace_record("teams", teams, open.state).error(), past_end);
  EXPECT_EQ(get_workspace_collection("teams", "roster", teams, 0, 0, "", open.state).error(), past_end);
  // The row is checked before the collection id.
  EXPECT_EQ(get_workspace_collection("teams", "nope", teams, 0, 0, "", open.state).error(), past_end);
  EXPECT_EQ(get_workspace_collection("teams", "Roster", 0, 0, 0, "", open.state).error(),
            "Collection Roster is not available in this workspace");
  // An id of another workspace's collection is not one of this workspace's.
  EXPECT_EQ(get_workspace_collection("teams", "history", 0, 0, 0, "", open.state).error(),
            "Collection history is not available in this workspace");
  MrdDatabase no_key = workspace_database();
  // Without IDteam there is no parent key to match child rows against. Both collections then count
  // as unavailable although their own tables exist: a direct request is refused and the record
  // lists none.
  drop_column(no_key, "DYN_team", "IDteam");
  OpenWorkspace keyless(no_key);
  EXPECT_EQ(get_workspace_collection("teams", "sponsors", 0, 0, 0, "", keyless.state).error(),
            "Collection table DYN_team_sponsor is not available");
  EXPECT_TRUE(get_workspace_record("teams", 0, keyless.state)->collections.empty());
}

// Runs the three queries as JSON commands, to check argument names, the key names and key order of
// the answers, and refusals on the way in.
TEST(WorkspaceCommands, ThroughTheDispatcher) {
  AppState state;
  const MrdDatabase db = workspace_database();
  open_session(state, db, &profile_2025());
  Dispatcher dispatcher(make_command_table(), state, 2);

  auto rows = dispatcher.call("get_workspace_rows",
                              R"({"workspaceId": "cyclists", "search": "quartermain", "offset": 0, "limit": 10})");
  ASSERT_TRUE(rows) << rows.error();
  auto page = nlohmann::ordered_json::parse(*rows);
  // Both sides are parsed and dumped, which removes the line breaks of the literal but keeps key
  // order, since ordered_json preserves it. The doubled braces are fmt's escape for single ones.
  // The region and rider type texts are taken from the answer itself, so this comparison does not
  // verify them.
  EXPECT_EQ(page.dump(), nlohmann::ordered_json::parse(
                             fmt::format(
                                 R"({{"workspaceId":"cyclists","total":1,"offset":0,"rows":[{{"rowIndex":3,
                             "title":"Zo\u00eb Quartermain","values":[{{"label":"Team","value":"{}"}},
                             {{"label":"Home region","value":"{}"}},{{"label":"Overall ability","value":"{}"}},
                             {{"label":"Rider type","value":"{}"}}]}}]}})",
                                 team_name_of(db, 3), page["rows"][0]["values"][1]["value"].get<std::string>(),
                                 cell(db, "DYN_cyclist", "value_f_current_ability", 3),
                                 page["rows"][0]["values"][3]["value"].get<std::string>()))
                             .dump());

  auto record = dispatcher.call("get_workspace_record", R"({"workspaceId": "teams", "rowIndex": 0})");
  ASSERT_TRUE(record) << record.error();
  auto value = nlohmann::ordered_json::parse(*record);
  std::vector<std::string> keys;
  // Collecting the keys in order checks the order of the fields in the answer, which a lookup by
  // name would not notice.
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_THAT(
      keys, ElementsAre("workspaceId", "tableIndex", "tableDisplayName", "rowIndex", "title", "groups", "collections"));
  keys.clear();
  for (const auto& [key, _] : value["groups"][0].items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("displayName", "tableIndex", "tableDisplayName", "rowIndex", "shared", "fields"));
  // An absent label is written as null and not left out, so a reader finds the key in either case.
  EXPECT_TRUE(value["groups"][0]["fields"][0]["cell"]["referenceLabel"].is_null());

  auto collection = dispatcher.call(
      "get_workspace_collection",
      R"({"workspaceId": "teams", "collectionId": "roster", "rowIndex": 0, "offset": 0, "limit": 0, "search": ""})");
  ASSERT_TRUE(collection) << collection.error();
  auto roster = nlohmann::ordered_json::parse(*collection);
  EXPECT_EQ(roster["total"], value["collections"][0]["total"]);
  keys.clear();
  for (const auto& [key, _] : roster.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("workspaceId", "collectionId", "tableIndex", "tableDisplayName", "total", "offset",
                                "columns", "rows"));

  // A query's own refusal comes back through the dispatcher unchanged.
  EXPECT_EQ(dispatcher.call("get_workspace_record", R"({"workspaceId": "races", "rowIndex": 7777779})").error(),
            "Row 7777779 does not exist in STA_race");
  // These two calls fail on their arguments: the first lacks rowIndex, and the second gives a
  // negative offset where an unsigned number is needed.
  EXPECT_FALSE(dispatcher.call("get_workspace_record", R"({"workspaceId": "races"})"));
  EXPECT_FALSE(
      dispatcher.call("get_workspace_rows", R"({"workspaceId": "races", "search": "", "offset": -1, "limit": 0})"));
}

}  // namespace
}  // namespace spokewright

/*
 * Pins down how single and batched cell edits parse, check and store values. Editor opens a small
 * database of teams, sponsors and cyclists with a profile that declares two reference columns, and
 * each test edits it and reads the cells back as text. The tests fix the exact refusals, which
 * check wins when several would fail, and that a refused edit changes neither cells nor the dirty
 * flag. The last test sends the same edits through the dispatcher to fix their JSON form.
 */
#include "editor/cell_edits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/table_page.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"
#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using yrx_mrd::MrdDatabase;

constexpr std::string_view kTeamLabel[] = {"gene_sz_name"};
constexpr std::string_view kSponsorLabel[] = {"gene_sz_title"};
// One reference has an integer key and the other a text key. The difference matters because
// integer input is trimmed before it is stored, while text is stored with its blanks.
constexpr ReferenceDescriptor kCyclistRefs[] = {
    {"fkIDteam", "DYN_team", "IDteam", kTeamLabel, " ", true},
    {"gene_sz_sponsor", "DYN_sponsor", "IDsponsor", kSponsorLabel, " ", false},
};
constexpr TableDescriptor kTables[] = {{"DYN_cyclist", "Cyclists", {}, kCyclistRefs}};
constexpr GameProfile kProfile{"test", "Test", "T1", {}, kTables, {}};

// These follow the order in which sample_database adds its tables.
constexpr std::size_t kTeams = 0, kSponsors = 1, kCyclists = 2;
// Follows the column order of DYN_cyclist in sample_database. The JSON expected at the end uses
// the plain numbers, so a new column in the middle would shift those too.
enum Col : std::size_t { kId, kName, kTeam, kFloat, kFlag, kList, kSponsor, kByte };

// Cyclists 1 and 2 belong to teams 7 and 8; cyclist 3 has team 0, for which there is no row.
MrdDatabase sample_database() {
  MrdDatabase db;
  db.tables.push_back(
      make_table("DYN_team", {int_column("IDteam", {7, 8}), text_column("gene_sz_name", {"Red Lions", "Blue Hawks"})}));
  db.tables.push_back(make_table(
      "DYN_sponsor", {text_column("IDsponsor", {"S1", "S2"}), text_column("gene_sz_title", {"Acme", "Bolt"})}));
  db.tables.push_back(make_table("DYN_cyclist", {int_column("IDcyclist", {1, 2, 3}),
                                                 text_column("gene_sz_name", {"a", "b", "c"}),
                                                 int_column("fkIDteam", {7, 8, 0}),
                                                 float_column("value_f", {1.5f, 2, 3}),
                                                 {yrx_mrd::BooleanValues{{1, 0, 1}}, "flag", 0},
                                                 {yrx_mrd::IntegerListValues{{{1}, {2}, {3}}}, "list", 0},
                                                 text_column("gene_sz_sponsor", {"S1", "S2", "S1"}),
                                                 {yrx_mrd::ByteValues{{1, 2, 3}}, "value_b", 0}}));
  return db;
}

struct Editor {
  AppState state;
  // A null profile opens the same data without any reference descriptors.
  explicit Editor(const GameProfile* profile = &kProfile) { open_session(state, sample_database(), profile); }
  const MrdDatabase& db() {
    auto guard = state.editor_state.lock();
    return guard->get()->database;
  }
  bool dirty() { return state.editor_state.lock()->get()->dirty; }
  std::string cell(std::size_t table, std::size_t row, std::size_t column) {
    return format_cell_value(db().tables[table].columns[column], row);
  }
};

// Each accepted value must show the same text in the answer and in the cell; each refused one must
// leave the cell and the dirty flag alone.
TEST(UpdateCell, ParsesByTypeAndRefusesWithoutWriting) {
  struct Case {
    std::size_t column;
    std::string value;
    std::expected<std::string, std::string> expected;  // the displayed value, or the refusal
  };
  // The numbers sit just past the limits: 2147483648 is one more than a signed 32-bit integer
  // holds, and 128 one more than a signed byte. Outer blanks are dropped for integers and
  // booleans, but a blank inside a number is refused, and text keeps all its blanks. The list
  // "1,2," ends in an empty item, so its message has nothing after the colon.
  const Case cases[] = {
      {kId, " 42 ", "42"},
      {kId, "4 2", std::unexpected(std::string("Invalid value for IDcyclist (Integer)"))},
      {kId, "2147483648", std::unexpected(std::string("Invalid value for IDcyclist (Integer)"))},
      {kByte, "128", std::unexpected(std::string("Invalid value for value_b (Byte)"))},
      {kFloat, "0.10", "0.1"},
      {kFloat, "inf", std::unexpected(std::string("Float values must be finite"))},
      {kFloat, "NaN", std::unexpected(std::string("Float values must be finite"))},
      {kFlag, " Yes", "true"},
      {kFlag, "y", std::unexpected(std::string("Invalid value for flag (Boolean)"))},
      {kList, "1,2,", std::unexpected(std::string("Invalid list item: "))},
      {kList, "1, 2", "(1, 2)"},
      {kName, "  kept  ", "  kept  "},
  };
  for (const Case& c : cases) {
    // A new editor for each case, so that the dirty flag starts out false.
    Editor e;
    const std::string before = e.cell(kCyclists, 1, c.column);
    auto result = update_cell(kCyclists, 1, c.column, c.value, e.state);
    if (c.expected) {
      ASSERT_TRUE(result) << c.value << ": " << result.error();
      EXPECT_EQ(result->displayed_value, *c.expected);
      EXPECT_EQ(e.cell(kCyclists, 1, c.column), *c.expected);
      // None of the columns tried here is a reference, so label and validity are absent rather
      // than false.
      EXPECT_EQ(result->reference_label, std::nullopt);
      EXPECT_EQ(result->reference_valid, std::nullopt);
      EXPECT_TRUE(result->dirty);
      EXPECT_TRUE(e.dirty());
    } else {
      ASSERT_FALSE(result) << c.value;
      EXPECT_EQ(result.error(), c.expected.error());
      EXPECT_EQ(e.cell(kCyclists, 1, c.column), before);
      EXPECT_FALSE(e.dirty());
    }
  }
}

// Each case breaks one or more rules, and the expected text shows which is reported first: table,
// column, reference, then row.
TEST(UpdateCell, IndexAndReferenceChecksInOrder) {
  Editor e;
  struct Case {
    std::uint64_t table, row, column;
    std::string value;
    std::string expected;
  };
  // Row 99 with column 99 reports the column; row 99 with the unknown team 77 reports the team;
  // only with the valid team 7 does the row come up. The text "+7" is refused although it would
  // parse to 7, because a single edit looks up the trimmed text and not the parsed number.
  const Case cases[] = {
      {3, 0, 0, "1", "Table index 3 does not exist"},
      {kCyclists, 99, 99, "1", "Column index 99 does not exist in DYN_cyclist"},
      {kCyclists, 99, kTeam, "77", "77 is not a valid DYN_team reference"},  // before the row
      {kCyclists, 99, kTeam, "7", "Row 99 does not exist in DYN_cyclist"},
      {kCyclists, 0, kTeam, "+7", "+7 is not a valid DYN_team reference"},  // the typed text is tested
      {kCyclists, 0, kTeam, " 77 ", "77 is not a valid DYN_team reference"},
  };
  for (const Case& c : cases) EXPECT_EQ(update_cell(c.table, c.row, c.column, c.value, e.state).error(), c.expected);
  // One editor serves all the cases, since none of them may write.
  EXPECT_FALSE(e.dirty());

  auto trimmed = update_cell(kCyclists, 0, kTeam, " 8 ", e.state).value();
  EXPECT_EQ(trimmed.displayed_value, "8");
  EXPECT_EQ(trimmed.reference_label, "Blue Hawks");
  EXPECT_EQ(trimmed.reference_valid, true);
  // Zero names no team row, yet it is accepted as an empty reference, with the label "None".
  auto empty = update_cell(kCyclists, 0, kTeam, "0", e.state).value();
  EXPECT_EQ(empty.reference_label, "None");
  EXPECT_EQ(empty.reference_valid, true);
  // Writing the value the cell holds is still a change.
  EXPECT_TRUE(update_cell(kCyclists, 0, kTeam, "0", e.state)->dirty);
}

// A Text reference stores what was typed, blanks included: the trimmed text naming a row must not
// let a value that names none be stored.
TEST(UpdateCell, TextReferenceIsCheckedAsStored) {
  // Row 1 starts with S2, so both the refused write and the later accepted S1 can be told apart
  // from the old value.
  Editor e;
  auto padded = update_cell(kCyclists, 1, kSponsor, " S1 ", e.state);
  ASSERT_FALSE(padded);
  // Two blanks follow S1: one was typed, the other belongs to the message.
  EXPECT_EQ(padded.error(), " S1  is not a valid DYN_sponsor reference");
  EXPECT_EQ(e.cell(kCyclists, 1, kSponsor), "S2");
  EXPECT_FALSE(e.dirty());
  auto exact = update_cell(kCyclists, 1, kSponsor, "S1", e.state).value();
  EXPECT_EQ(exact.reference_label, "Acme");
  EXPECT_EQ(e.cell(kCyclists, 1, kSponsor), "S1");
}

TEST(UpdateCell, WithoutProfileOrDatabase) {
  Editor plain(nullptr);
  // Team 77 has no row, but without a profile the column is a plain integer, so the value is
  // stored with no label or validity.
  auto result = update_cell(kCyclists, 0, kTeam, "77", plain.state).value();
  EXPECT_EQ(result.displayed_value, "77");
  EXPECT_EQ(result.reference_label, std::nullopt);
  EXPECT_EQ(result.reference_valid, std::nullopt);

  AppState none;
  EXPECT_EQ(update_cell(0, 0, 0, "1", none).error(), "Open a database first");
  // Even an empty batch needs an open database.
  EXPECT_EQ(update_cells_batch({}, none).error(), "Open a database first");
  // The state still has no database, so the next refusal shows that the unusable lock is reported
  // first.
  poison_editor_state(none);
  EXPECT_EQ(update_cell(0, 0, 0, "1", none).error(), "Editor state is unavailable");
}

CellUpdateInput at(std::size_t table, std::size_t row, std::size_t column, std::string value) {
  return {table, row, column, std::move(value)};
}

// A batch with one bad entry must leave the whole database equal to the copy taken before it.
TEST(UpdateCellsBatch, AllOrNothing) {
  struct Case {
    const char* what;
    std::vector<CellUpdateInput> updates;
    std::string expected;
  };
  // The first case has two good updates before the bad one, which would remain if updates were
  // written one by one. Unlike a single edit, a batch reports a bad row before a bad column.
  // References are checked against the keys from before the batch, so team 70 is unknown even
  // though an earlier entry would create it.
  const Case cases[] = {
      {"a bad third value",
       {at(kCyclists, 0, kId, "10"), at(kCyclists, 1, kName, "z"), at(kCyclists, 2, kId, "x")},
       "Invalid value for IDcyclist (Integer)"},
      {"the same cell twice, even with one value",
       {at(kCyclists, 0, kId, "10"), at(kCyclists, 0, kId, "10")},
       "A batch cannot update the same cell twice"},
      {"the row before the column",
       {at(kCyclists, 0, kId, "10"), at(kCyclists, 99, 99, "77")},
       "Row 99 does not exist in DYN_cyclist"},
      {"a column too far", {at(kCyclists, 0, 99, "1")}, "Column index 99 does not exist in DYN_cyclist"},
      {"a table too far", {at(9, 0, 0, "1")}, "Table index 9 does not exist"},
      {"a reference to a key the same batch creates",
       {at(kTeams, 0, 0, "70"), at(kCyclists, 0, kTeam, "70")},
       "70 is not a valid DYN_team reference"},
      {"a padded text reference", {at(kCyclists, 0, kSponsor, " S2")}, " S2 is not a valid DYN_sponsor reference"},
  };
  for (const Case& c : cases) {
    Editor e;
    // A full copy, since db() returns a reference to the live database, which would then be
    // compared with itself.
    const MrdDatabase before = e.db();
    auto result = update_cells_batch(c.updates, e.state);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
    EXPECT_EQ(e.db(), before) << c.what;
    EXPECT_FALSE(e.dirty()) << c.what;
  }
}

// Values are checked against the old state, but labels are read once all updates are in: the
// cyclist's entry comes before the one renaming team 7, and still shows the new name.
TEST(UpdateCellsBatch, LandsTogetherAndLabelsAfterTheBatch) {
  Editor e;
  // An empty batch succeeds without marking the database as changed.
  EXPECT_EQ(update_cells_batch({}, e.state).value().size(), 0u);
  EXPECT_FALSE(e.dirty());

  // Here "+7" is accepted, where a single edit refuses it: the batch tests the parsed value.
  auto results = update_cells_batch({at(kCyclists, 0, kId, " 11"), at(kCyclists, 2, kId, "13"),
                                     at(kCyclists, 1, kTeam, "+7"), at(kTeams, 0, 1, "Gold Lions")},
                                    e.state);
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 4u);
  EXPECT_EQ((*results)[0].displayed_value, "11");
  EXPECT_EQ((*results)[1].displayed_value, "13");
  // Results keep the order of the updates and repeat their position.
  EXPECT_EQ((*results)[1].row_index, 2u);
  // +7 is stored and tested as 7; its label is the one the same batch wrote.
  EXPECT_EQ((*results)[2].displayed_value, "7");
  EXPECT_EQ((*results)[2].reference_label, "Gold Lions");
  EXPECT_EQ((*results)[2].reference_valid, true);
  // The team's name is not a reference column, so there is no validity to report.
  EXPECT_EQ((*results)[3].reference_valid, std::nullopt);
  EXPECT_EQ(e.cell(kCyclists, 0, kId), "11");
  EXPECT_EQ(e.cell(kCyclists, 2, kId), "13");
  EXPECT_EQ(e.cell(kCyclists, 1, kTeam), "7");
  EXPECT_TRUE(e.dirty());
}

// Runs the edits as JSON text in and out, which also fixes the field names and how absent values
// are sent.
TEST(CellEdits, ThroughTheDispatcher) {
  Editor e;
  Dispatcher dispatcher(make_command_table(), e.state, 2);
  auto one = dispatcher.call(
      "update_cell",
      nlohmann::json{{"tableIndex", kCyclists}, {"rowIndex", 2}, {"columnIndex", kTeam}, {"value", "8"}}.dump());
  ASSERT_TRUE(one) << one.error();
  // Parsed as ordered_json, which keeps the order of the keys, so the comparison covers field
  // order too.
  EXPECT_EQ(nlohmann::ordered_json::parse(*one).dump(),
            R"({"displayedValue":"8","referenceLabel":"Blue Hawks","referenceValid":true,"dirty":true})");

  const nlohmann::json updates = {
      {"updates",
       {{{"tableIndex", kCyclists}, {"rowIndex", 0}, {"columnIndex", kFloat}, {"value", "2.50"}},
        {{"tableIndex", kCyclists}, {"rowIndex", 1}, {"columnIndex", kFlag}, {"value", "yes"}}}}};
  auto batch = dispatcher.call("update_cells_batch", updates.dump());
  ASSERT_TRUE(batch) << batch.error();
  // Columns 3 and 4 are kFloat and kFlag. Absent labels are sent as null, and entries of a batch
  // carry their position but no dirty flag, unlike the answer to a single edit.
  EXPECT_EQ(nlohmann::ordered_json::parse(*batch).dump(),
            R"([{"tableIndex":2,"rowIndex":0,"columnIndex":3,"displayedValue":"2.5","referenceLabel":null,)"
            R"("referenceValid":null},{"tableIndex":2,"rowIndex":1,"columnIndex":4,"displayedValue":"true",)"
            R"("referenceLabel":null,"referenceValid":null}])");

  // A negative index must be refused with an error that names the field; the rest of the wording
  // is left open.
  auto negative = dispatcher.call("update_cell", R"({"tableIndex":2,"rowIndex":-1,"columnIndex":0,"value":"1"})");
  ASSERT_FALSE(negative);
  EXPECT_THAT(negative.error(), ::testing::HasSubstr("rowIndex"));
}

}  // namespace
}  // namespace spokewright

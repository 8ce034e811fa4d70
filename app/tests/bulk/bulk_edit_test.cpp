/*
 * Checks that a bulk edit picks the right rows, computes the right new text or refusal, and leaves
 * the database untouched unless an apply succeeds. An Editor opens a session over a small
 * database, selected() and filtered() build the requests, and the answers are compared as lists of
 * changes with before and after text. The first tests use a typed table without a profile, so no
 * column there is a reference. Later ones open a database built from a game profile to cover
 * reference labels, then compare the row choice with the table page. One test sends the same
 * requests as JSON through the dispatcher.
 */
#include "bulk/bulk_edit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/model_lookup.hpp"
#include "editor/references.hpp"
#include "editor/table_page.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"
#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using ::testing::ElementsAre;
using yrx_mrd::MrdDatabase;

// The values are column indexes, so their order must follow the columns of table T in
// typed_database(): kInt is 0 and kList is 6.
enum Col : std::uint64_t { kInt, kShort, kByte, kFloat, kText, kBool, kList };

constexpr float kInf = std::numeric_limits<float>::infinity();

// One table of every type, with the edge values in the first rows.
MrdDatabase typed_database() {
  MrdDatabase db;
  // Expected results further down are worked out from these rows, so changing a cell means
  // reworking them. The smallest int is written as a subtraction because 2147483648 does not fit
  // an int literal.
  db.tables.push_back(make_table("T", {int_column("i", {2147483647, -2147483647 - 1, 6, 7, 0, 0}),
                                       short_column("s", {32767, -32768, 0, 100, 0, 0}),
                                       byte_column("b", {127, -128, -100, 0, 0, 0}),
                                       float_column("f", {1.5f, kInf, std::nanf(""), 0.0f, 0.0f, 0.0f}),
                                       text_column("t", {"alpha", "Beta", "ALPHA two", "", "x", "y"}),
                                       {yrx_mrd::BooleanValues{{1, 0, 1, 0, 1, 0}}, "flag", 0},
                                       {yrx_mrd::IntegerListValues{{{1}, {2}, {3}, {}, {}, {}}}, "list", 0}}));
  // Table index 1 has a column but no rows, for requests in which no cell is ever reached.
  db.tables.push_back(make_table("Empty", {int_column("i", {})}));
  return db;
}

// A session opened on its own database copy, so edits in one test do not reach another. With the
// default null profile no column counts as a reference.
struct Editor {
  AppState state;
  explicit Editor(MrdDatabase database = typed_database(), const GameProfile* profile = nullptr) {
    open_session(state, std::move(database), profile);
  }
  // The reference stays in use after the temporary result of lock() is gone.
  EditorSession& session() { return *state.editor_state.lock()->get(); }
  // Two results are compared to show that a refused edit, or one with nothing to change, altered
  // nothing in the whole database.
  std::vector<std::uint8_t> bytes() { return database_bytes(session().database); }
};

// Rows are passed on exactly as given, unsorted and with repeats, so the tests can see how the
// edit itself orders them.
BulkEditRequest selected(std::uint64_t column, std::vector<std::uint64_t> rows, BulkOperation operation,
                         std::string value, std::uint64_t table = 0) {
  BulkEditRequest request;
  request.table_index = table;
  request.column_index = column;
  request.scope = BulkScope::kSelected;
  request.row_indices = std::move(rows);
  request.operation = operation;
  request.value = std::move(value);
  return request;
}

// Starts from a selected() request with no rows and switches the scope. The table stays 0, so
// tests on another table set table_index afterwards. filter_mode keeps its default, under which a
// row has to meet all filters.
BulkEditRequest filtered(std::uint64_t column, std::vector<TableFilterInput> filters, BulkOperation operation,
                         std::string value, std::optional<std::string> search = std::nullopt) {
  BulkEditRequest request = selected(column, {}, operation, std::move(value));
  request.scope = BulkScope::kFiltered;
  request.filters = std::move(filters);
  request.search = std::move(search);
  return request;
}

// Keeps the order and any repeats of the changes, so a comparison with a list also checks that
// rows ascend and appear once.
std::vector<std::uint64_t> rows_of(const BulkEditPreview& preview) {
  std::vector<std::uint64_t> rows;
  for (const BulkChange& change : preview.changes) rows.push_back(change.row_index);
  return rows;
}

constexpr auto kSet = BulkOperation::kSet;
constexpr auto kUp = BulkOperation::kIncrease;
constexpr auto kDown = BulkOperation::kDecrease;

// Each case edits one cell; `want` is the after text, "" for no change, or "!" and the refusal.
TEST(BulkEdit, TypeOperationAndAdjustment) {
  // The adjustment is parsed in a wider type than the cell, and the result is then checked against
  // the cell's range. For a short, 40000 parses and fails the range, while 2147483648 is refused
  // as text. For a byte, 32767 parses and 40000 does not. An adjustment may itself lie outside the
  // range if the result fits: 6 + -2147483654 is -2147483648, the smallest int.
  const struct {
    std::uint64_t column;
    std::uint64_t row;
    BulkOperation operation;
    // An amount for kUp and kDown, and cell text for kSet. Set text is parsed by the column's type
    // and compared as shown: "007" turns 6 into 7 but changes nothing in a cell that holds 7. Text
    // columns keep outer spaces, while integer and boolean cells ignore them.
    std::string_view value;
    std::string_view want;
  } cases[] = {
      {kInt, 0, kUp, "1", "!The adjustment exceeds the integer range"},
      {kInt, 0, kDown, "-1", "!The adjustment exceeds the integer range"},
      {kInt, 1, kDown, "1", "!The adjustment exceeds the integer range"},
      {kInt, 2, kUp, "+5", "11"},
      {kInt, 2, kDown, "-5", "11"},
      {kInt, 2, kUp, " \t5\xC2\xA0", "11"},  // trimmed, NO-BREAK SPACE included
      {kInt, 2, kUp, "0", ""},
      {kInt, 2, kUp, "-2147483654", "-2147483648"},
      {kInt, 2, kUp, "5000000000", "!The adjustment exceeds the integer range"},
      // The sums leave 64 bits: still a range refusal, never a wrapped value.
      {kInt, 0, kUp, "9223372036854775807", "!The adjustment exceeds the integer range"},
      {kInt, 1, kDown, "9223372036854775807", "!The adjustment exceeds the integer range"},
      {kInt, 0, kDown, "-9223372036854775808", "!The adjustment exceeds the integer range"},
      {kInt, 2, kUp, "9223372036854775808", "!Enter a whole-number adjustment"},
      {kInt, 2, kUp, "1234567890123456789012345", "!Enter a whole-number adjustment"},
      {kInt, 2, kUp, "", "!Enter a whole-number adjustment"},
      {kInt, 2, kUp, "+", "!Enter a whole-number adjustment"},
      {kInt, 2, kDown, "-", "!Enter a whole-number adjustment"},
      {kInt, 2, kUp, "1.5", "!Enter a whole-number adjustment"},
      {kInt, 2, kUp, "abc", "!Enter a whole-number adjustment"},
      {kShort, 0, kUp, "1", "!The adjustment exceeds the short range"},
      {kShort, 1, kDown, "1", "!The adjustment exceeds the short range"},
      {kShort, 2, kUp, "40000", "!The adjustment exceeds the short range"},
      {kShort, 2, kUp, "2147483648", "!Enter a whole-number adjustment"},
      {kShort, 3, kDown, "50", "50"},
      {kShort, 3, kUp, "0", ""},
      {kByte, 2, kUp, "200", "100"},
      {kByte, 2, kUp, "300", "!The adjustment exceeds the byte range"},
      {kByte, 2, kUp, "32767", "!The adjustment exceeds the byte range"},
      {kByte, 2, kUp, "40000", "!Enter a whole-number adjustment"},
      {kByte, 0, kUp, "-0", ""},
      {kFloat, 0, kUp, "0.1", "1.6"},
      {kFloat, 0, kDown, "0.5", "1"},
      {kFloat, 0, kDown, "-0.1", "1.6"},
      {kFloat, 0, kUp, "1e39", "!The adjustment produces an invalid float"},
      {kFloat, 0, kUp, "nan", "!The adjustment produces an invalid float"},
      {kFloat, 0, kDown, "-Infinity", "!The adjustment produces an invalid float"},
      {kFloat, 0, kUp, "3.4e38", "340000000000000000000000000000000000000"},
      // Read straight to the nearest float: just above the midpoint of 1 and the next float, where a
      // detour through double would land on the midpoint and round to even (1).
      {kFloat, 3, kUp, "1.000000059604644775390625000001", "1.0000001"},
      {kFloat, 0, kUp, "1e-50", ""},  // below the smallest float: zero, not a refusal
      {kFloat, 0, kUp, "1.2.3", "!Enter a numeric adjustment"},
      {kFloat, 0, kUp, "", "!Enter a numeric adjustment"},
      {kFloat, 0, kUp, "1e", "!Enter a numeric adjustment"},
      {kFloat, 1, kUp, "1", "!The adjustment produces an invalid float"},
      {kFloat, 2, kDown, "1", "!The adjustment produces an invalid float"},
      {kText, 0, kUp, "1", "!Increase and decrease are only available for numeric columns"},
      {kText, 0, kDown, "abc", "!Increase and decrease are only available for numeric columns"},
      {kBool, 0, kUp, "1", "!Increase and decrease are only available for numeric columns"},
      {kList, 0, kUp, "1", "!Increase and decrease are only available for numeric columns"},
      {kInt, 2, kSet, "007", "7"},
      {kInt, 3, kSet, "007", ""},
      {kInt, 3, kSet, " 7 ", ""},
      {kInt, 2, kSet, "abc", "!Invalid value for i (Integer)"},
      {kText, 0, kSet, "  x  ", "  x  "},
      {kFloat, 0, kSet, "inf", "!Float values must be finite"},
      {kBool, 1, kSet, " YES ", "true"},
      {kList, 0, kSet, "(1, x)", "!Invalid list item: x"},
  };
  // One editor serves every case. This works because a preview does not write: row 2 of the int
  // column has to be 6 each time for the expected sums to hold.
  Editor editor;
  for (const auto& c : cases) {
    const std::string label = fmt::format("column {} row {} '{}'", c.column, c.row, c.value);
    auto got = preview_bulk_edit(selected(c.column, {c.row}, c.operation, std::string(c.value)), editor.state);
    // The refusal is handled first because error() may only be read when there is no value.
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(got.has_value()) << label;
      EXPECT_EQ(got.error(), c.want.substr(1)) << label;
    } else if (c.want.empty()) {
      // GoogleTest evaluates the streamed text only when the assertion fails, so got.error() is
      // not called on a successful result.
      ASSERT_TRUE(got.has_value()) << label << ": " << got.error();
      EXPECT_TRUE(got->changes.empty()) << label;
    } else {
      ASSERT_TRUE(got.has_value()) << label << ": " << got.error();
      ASSERT_EQ(got->changes.size(), 1u) << label;
      const BulkChange& change = got->changes[0];
      EXPECT_EQ(change.row_index, c.row) << label;
      EXPECT_EQ(change.column_index, c.column) << label;
      // The expected before text is read from the session's own column, so the table above only
      // has to carry the after text.
      EXPECT_EQ(change.before_value, format_cell_value(editor.session().database.tables[0].columns[c.column], c.row));
      EXPECT_EQ(change.after_value, c.want) << label;
      // The session has no profile, so neither side of the change gets a label.
      EXPECT_FALSE(change.before_label.has_value());
      EXPECT_FALSE(change.after_label.has_value());
    }
  }
}

// A change is listed exactly when the shown text changes: -0 and 0 differ; -0 - 0 and -0 + -0 stay -0.
TEST(BulkEdit, SignedZeroChangesItsText) {
  // By IEEE rules -0 + 0 is 0, and so is -0 - -0, so those two edits turn "-0" into "0". Starting
  // from 0, each of the four edits gives 0 again. Comparing the numbers would miss the changes,
  // since -0 == 0 is true.
  MrdDatabase db;
  db.tables.push_back(make_table("T", {float_column("f", {-0.0f, 0.0f})}));
  Editor editor(std::move(db));
  const struct {
    std::uint64_t row;
    BulkOperation operation;
    std::string_view value;
    std::string_view want;  // empty: no change
  } cases[] = {
      {0, kUp, "0", "0"}, {0, kDown, "0", ""}, {0, kUp, "-0", ""}, {0, kDown, "-0", "0"},
      {1, kUp, "0", ""},  {1, kDown, "0", ""}, {1, kUp, "-0", ""}, {1, kDown, "-0", ""},
  };
  for (const auto& c : cases) {
    const std::string label = fmt::format("row {} {} '{}'", c.row, c.operation == kUp ? "up" : "down", c.value);
    auto got = preview_bulk_edit(selected(0, {c.row}, c.operation, std::string(c.value)), editor.state);
    ASSERT_TRUE(got.has_value()) << label << ": " << got.error();
    if (c.want.empty()) {
      EXPECT_TRUE(got->changes.empty()) << label;
      continue;
    }
    ASSERT_EQ(got->changes.size(), 1u) << label;
    EXPECT_EQ(got->changes[0].after_value, c.want) << label;
  }
}

TEST(BulkEdit, RowsScopeAndRepeats) {
  Editor editor;
  const auto answer = [&](const BulkEditRequest& request) { return preview_bulk_edit(request, editor.state); };
  const auto rows = [&](const BulkEditRequest& request) {
    auto got = answer(request);
    EXPECT_TRUE(got.has_value()) << got.error();
    // After a reported refusal an empty list comes back, so the missing value is not dereferenced.
    return got ? rows_of(*got) : std::vector<std::uint64_t>{};
  };
  // Ascending, once each, whatever the order sent; rows already showing the text are left out.
  EXPECT_THAT(rows(selected(kInt, {5, 2, 5, 3}, kSet, "1")), ElementsAre(2, 3, 5));
  // T has six rows, so 99 and 50 are both missing. The message names 50, the smaller one, although
  // 99 was sent first.
  EXPECT_EQ(answer(selected(kInt, {3, 99, 50}, kSet, "1")).error(), "Row 50 does not exist in T");
  EXPECT_EQ(answer(selected(kInt, {}, kSet, "1", 7)).error(), "Table index 7 does not exist");
  // The column is checked even though the request lists no rows.
  EXPECT_EQ(answer(selected(9, {}, kSet, "1")).error(), "Column index 9 does not exist in T");
  // The row check comes before any cell is looked at.
  EXPECT_EQ(answer(selected(kText, {0, 6}, kUp, "1")).error(), "Row 6 does not exist in T");
  // No rows: no refusal, even for a text column or a bad adjustment.
  EXPECT_TRUE(answer(selected(kText, {}, kUp, "abc"))->changes.empty());
  // No int is greater than 2147483647, so no row matches, and neither the text column nor the bad
  // amount gets to refuse.
  auto none = answer(filtered(kText, {{kInt, FilterOperator::kGreaterThan, "2147483647", {}}}, kUp, "abc"));
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->changes.empty());

  // "selected" reads no search or filters; "filtered" reads no row list.
  BulkEditRequest chosen = selected(kShort, {2}, kUp, "1");
  // Either of these would spoil the edit if it were read: the search matches no row and column 99
  // does not exist.
  chosen.search = "nothing matches this";
  chosen.filters = {{99, FilterOperator::kEquals, "x", {}}};
  EXPECT_THAT(rows(chosen), ElementsAre(2));
  // A search of blanks counts as no search, so all six rows are taken. No cell of the short column
  // holds 5, so each of them is also listed as a change. Row 999 would cause a refusal if the row
  // list were read.
  BulkEditRequest all = filtered(kShort, {}, kSet, "5", std::string(" \t "));
  all.row_indices = {999, 0};
  EXPECT_THAT(rows(all), ElementsAre(0, 1, 2, 3, 4, 5));
  // The search is trimmed and ignores case: it finds "alpha" in row 0 and "ALPHA two" in row 2,
  // though neither cell contains the text with its outer spaces.
  EXPECT_THAT(rows(filtered(kShort, {}, kSet, "5", std::string(" ALPHA "))), ElementsAre(0, 2));
  EXPECT_THAT(
      rows(filtered(kShort, {{kText, FilterOperator::kContains, "a", {}}, {kInt, FilterOperator::kLessThan, "0", {}}},
                    kSet, "5")),
      ElementsAre(1));
  // Text "x" is in row 4 and the only negative int is in row 1. No row meets both filters, so the
  // result depends on kAny.
  BulkEditRequest any = filtered(
      kShort, {{kText, FilterOperator::kEquals, "x", {}}, {kInt, FilterOperator::kLessThan, "0", {}}}, kSet, "5");
  any.filter_mode = FilterMode::kAny;
  EXPECT_THAT(rows(any), ElementsAre(1, 4));
}

// Every filter's column is checked before any operand; an operand refuses only when a row reaches it.
TEST(BulkEdit, FilterColumnsBeforeOperands) {
  Editor editor;
  // Both filters are wrong, the first by its operand and the second by its column. The column
  // error is the one reported, although it comes second in the list.
  const std::vector<TableFilterInput> filters = {{0, FilterOperator::kGreaterThan, "abc", {}},
                                                 {99, FilterOperator::kEquals, "1", {}}};
  EXPECT_EQ(preview_bulk_edit(filtered(kInt, filters, kSet, "1"), editor.state).error(),
            "Filter column 99 does not exist");
  const std::vector<TableFilterInput> bad_operand = {{0, FilterOperator::kGreaterThan, "abc", {}}};
  EXPECT_EQ(preview_bulk_edit(filtered(kInt, bad_operand, kSet, "1"), editor.state).error(),
            "abc is not a valid number");
  // The same bad operand on the table without rows: nothing is compared, so neither "abc" nor the
  // adjustment "x" is refused.
  BulkEditRequest empty_table = filtered(0, bad_operand, kUp, "x");
  empty_table.table_index = 1;
  auto got = preview_bulk_edit(empty_table, editor.state);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->changes.empty());
}

TEST(BulkEdit, RefusedApplyChangesNothing) {
  Editor editor;
  // A snapshot taken ahead of the refused edits and compared after them and after the edit that
  // changes nothing.
  const auto before = editor.bytes();
  // Row 2 would change, row 0 refuses: the first refusal ends the edit wherever it comes.
  EXPECT_EQ(apply_bulk_edit(selected(kInt, {2, 0}, kUp, "1"), editor.state).error(),
            "The adjustment exceeds the integer range");
  EXPECT_EQ(apply_bulk_edit(selected(kInt, {2, 3}, kSet, "x"), editor.state).error(), "Invalid value for i (Integer)");
  EXPECT_EQ(editor.bytes(), before);
  EXPECT_FALSE(editor.session().dirty);

  // Nothing to change: neither the mark nor the kept queries move.
  const auto changes = editor.session().table_changes;
  // Row 3 already holds 7, so the edit succeeds with an empty list of changes.
  auto same = apply_bulk_edit(selected(kInt, {3}, kSet, "7"), editor.state);
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_TRUE(same->changes.empty());
  EXPECT_FALSE(editor.session().dirty);
  EXPECT_EQ(editor.session().table_changes, changes);
  EXPECT_EQ(editor.bytes(), before);

  // 6 becomes 4 in row 2 and 7 becomes 5 in row 3. The rows are sent in descending order and
  // reported ascending.
  auto applied = apply_bulk_edit(selected(kInt, {3, 2}, kDown, "2"), editor.state);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_THAT(rows_of(*applied), ElementsAre(2, 3));
  EXPECT_TRUE(editor.session().dirty);
  const auto& column = editor.session().database.tables[0].columns[kInt];
  EXPECT_EQ(format_cell_value(column, 2), "4");
  EXPECT_EQ(format_cell_value(column, 3), "5");
  // The edit replaces values and leaves the column's name alone.
  EXPECT_EQ(column.name, "i");
}

TEST(BulkEdit, CommandsNeedAnOpenDatabase) {
  // No session has been opened in this state. The refusal shows up even with no rows to edit, so
  // the session is looked at regardless of the request's row list.
  AppState state;
  EXPECT_EQ(preview_bulk_edit(selected(0, {}, kSet, ""), state).error(), "Open a database first");
  EXPECT_EQ(apply_bulk_edit(selected(0, {}, kSet, ""), state).error(), "Open a database first");
  Editor editor;
  // A poisoned state gives its own message, distinct from the one for no open database.
  poison_editor_state(editor.state);
  EXPECT_EQ(apply_bulk_edit(selected(0, {}, kSet, ""), editor.state).error(), "Editor state is unavailable");
}

// A reference column of the profile: labels by reference_label, and every row's after text checked.
TEST(BulkEdit, ReferenceLabelsAndChecks) {
  const GameProfile& profile = game_profiles()[1];
  Editor editor(fixtures::build_profile_database(profile), &profile);
  const MrdDatabase& db = editor.session().database;
  // first_table and first_column return a pointer and store the index through their last argument.
  // Requests need the index, and the pointer gives access to the cells.
  std::size_t cyclists = 0;
  std::size_t team = 0;
  std::size_t size = 0;
  const auto* table = first_table(db, "DYN_cyclist", &cyclists);
  ASSERT_NE(table, nullptr);
  ASSERT_NE(first_column(*table, "fkIDteam", &team), nullptr);
  ASSERT_NE(first_column(*table, "gene_i_size", &size), nullptr);
  const ReferenceDescriptor& reference = *find_reference(profile, "DYN_cyclist", "fkIDteam");
  const std::string first_team = format_cell_value(table->columns[team], 0);
  // Chosen to differ from the team in row 0, so that setting it is a real change. The edit is only
  // accepted if 101 and 102 are both keys of DYN_team.
  const std::string other_team = first_team == "101" ? "102" : "101";

  // Only previews, so each call starts again from first_team in row 0.
  auto set_team = [&](std::string value) {
    auto request = selected(team, {0}, kSet, std::move(value), cyclists);
    return preview_bulk_edit(request, editor.state);
  };
  auto moved = set_team(other_team);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  ASSERT_EQ(moved->changes.size(), 1u);
  EXPECT_EQ(moved->changes[0].before_label, reference_label(db, reference, first_team).label);
  EXPECT_EQ(moved->changes[0].after_label, reference_label(db, reference, other_team).label);
  // Without this the comparison above could pass with both labels empty.
  EXPECT_TRUE(moved->changes[0].after_label.has_value());
  // The key 0 is accepted and labelled "None", where an unknown key such as 99999 is refused.
  auto none = set_team("0");
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(none->changes[0].after_label, "None");
  EXPECT_EQ(set_team("99999").error(), "99999 is not a valid DYN_team reference");
  // The check runs on rows that do not change too.
  MrdDatabase broken = fixtures::build_profile_database(profile);
  // parse_cell_value writes the parsed text into the column, which gives row 1 a team that does
  // not exist. It has to happen before the session opens, because a bulk edit would refuse that
  // key.
  ASSERT_TRUE(parse_cell_value(broken.tables[cyclists].columns[team], 1, "99999").has_value());
  Editor stale(std::move(broken), &profile);
  // Adding 0 leaves each key as it is. Row 0 alone passes with no change, while adding row 1
  // brings the refusal although its text would stay the same.
  EXPECT_TRUE(preview_bulk_edit(selected(team, {0}, kUp, "0", cyclists), stale.state)->changes.empty());
  EXPECT_EQ(preview_bulk_edit(selected(team, {0, 1}, kUp, "0", cyclists), stale.state).error(),
            "99999 is not a valid DYN_team reference");

  // A numeric column that is no reference gets no labels, even in a session with a profile.
  auto plain = preview_bulk_edit(selected(size, {0}, kUp, "1", cyclists), editor.state);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  ASSERT_EQ(plain->changes.size(), 1u);
  EXPECT_FALSE(plain->changes[0].before_label.has_value());
  EXPECT_FALSE(plain->changes[0].after_label.has_value());

  // Without a profile the column is no reference: no labels, no check.
  Editor bare(fixtures::build_profile_database(profile), nullptr);
  // The same key was refused above with the profile open; here it goes through as a plain number.
  auto unchecked = preview_bulk_edit(selected(team, {0}, kSet, "99999", cyclists), bare.state);
  ASSERT_TRUE(unchecked.has_value()) << unchecked.error();
  EXPECT_FALSE(unchecked->changes[0].after_label.has_value());
}

// The counterpart of rows_of() for a table page, in the order the page lists its rows.
std::vector<std::uint64_t> page_rows(const TablePage& page) {
  std::vector<std::uint64_t> rows;
  for (const TableRow& row : page.rows) rows.push_back(row.row_index);
  return rows;
}

// "filtered" covers what the grid lists for the same search and filters, labels of references included.
TEST(BulkEdit, FilteredRowsAreThePageRows) {
  const GameProfile& profile = game_profiles()[1];
  Editor editor(fixtures::build_profile_database(profile), &profile);
  const MrdDatabase& db = editor.session().database;
  std::size_t cyclists = 0;
  std::size_t team = 0;
  std::size_t size = 0;
  const auto* table = first_table(db, "DYN_cyclist", &cyclists);
  ASSERT_NE(first_column(*table, "fkIDteam", &team), nullptr);
  ASSERT_NE(first_column(*table, "gene_i_size", &size), nullptr);
  // The label of the team in row 0, so that each filter or search on it has at least that row to
  // find.
  const std::string team_name = *reference_label(db, *find_reference(profile, "DYN_cyclist", "fkIDteam"),
                                                 format_cell_value(table->columns[team], 0))
                                     .label;
  // The cases match the label in full, match four letters from inside it together with a size
  // filter, find it by search, and combine a blank search with a size filter. A match on the
  // stored key instead of the label would not find these rows.
  const struct {
    std::optional<std::string> search;
    std::vector<TableFilterInput> filters;
  } cases[] = {
      {std::nullopt, {{team, FilterOperator::kEquals, team_name, {}}}},
      {std::nullopt,
       {{team, FilterOperator::kContains, team_name.substr(1, 4), {}},
        {size, FilterOperator::kGreaterThan, "175", {}}}},
      {team_name, {}},
      {std::string("  "), {{size, FilterOperator::kLessThan, "180", {}}}},
  };
  for (const auto& c : cases) {
    // An edit lists only rows whose text changes, so the value must be one that no matching row
    // holds yet. Otherwise that row would be on the page but not among the changes.
    BulkEditRequest request = filtered(size, c.filters, kSet, "250", c.search);
    request.table_index = cyclists;
    auto bulk = preview_bulk_edit(request, editor.state);
    ASSERT_TRUE(bulk.has_value()) << bulk.error();
    // The page starts at row 0 with room for 1000 rows, so all matches have to fit on it. No sort
    // is given, which leaves the rows in the ascending order that the edit reports.
    auto page = get_table_page(cyclists, 0, 1000, c.search, c.filters, FilterMode::kAll, {}, editor.state);
    ASSERT_TRUE(page.has_value()) << page.error();
    // Two empty lists would compare equal, so each case must find something.
    EXPECT_FALSE(bulk->changes.empty());
    EXPECT_EQ(rows_of(*bulk), page_rows(*page)) << c.search.value_or("-");
  }
}

// The table page's kept answer for a query sorted on the edited column is dropped by the apply.
TEST(BulkEdit, ApplyRefreshesTheTablePage) {
  MrdDatabase db;
  db.tables.push_back(make_table("T", {int_column("i", {1, 2, 3}), text_column("t", {"a", "b", "c"})}));
  Editor editor(std::move(db));
  const std::vector<TableSortInput> sort = {{0, SortDirection::kAscending}};
  // The same arguments on each call make it the same query, which is what a kept answer could be
  // reused for.
  const auto page = [&] { return get_table_page(0, 0, 100, std::nullopt, {}, FilterMode::kAll, sort, editor.state); };
  // This first call matters: it creates the kept answer that the edit must then invalidate.
  ASSERT_THAT(page_rows(*page()), ElementsAre(0, 1, 2));
  // 3 - 10 is -7, which moves row 2 to the front of the ascending sort, giving 2, 0, 1.
  ASSERT_TRUE(apply_bulk_edit(selected(0, {2}, kDown, "10"), editor.state).has_value());
  const auto after = page();
  EXPECT_THAT(page_rows(*after), ElementsAre(2, 0, 1));
  EXPECT_EQ(after->rows[0].cells[0].value, "-7");
}

// A bulk edit of the column that labels a reference is seen on the next page of the referring table
// and by the next "filtered" selection over those labels.
TEST(BulkEdit, ApplyToALabelColumnRelabelsTheReferringTable) {
  const GameProfile& profile = game_profiles()[1];
  Editor editor(fixtures::build_profile_database(profile), &profile);
  const MrdDatabase& db = editor.session().database;
  std::size_t cyclists = 0, teams = 0, team = 0, id = 0, name = 0, size = 0;
  const auto* cyclist_table = first_table(db, "DYN_cyclist", &cyclists);
  const auto* team_table = first_table(db, "DYN_team", &teams);
  ASSERT_NE(first_column(*cyclist_table, "fkIDteam", &team), nullptr);
  ASSERT_NE(first_column(*cyclist_table, "gene_i_size", &size), nullptr);
  ASSERT_NE(first_column(*team_table, "IDteam", &id), nullptr);
  ASSERT_NE(first_column(*team_table, "gene_sz_name", &name), nullptr);
  const std::string key = format_cell_value(cyclist_table->columns[team], 0);
  // Finds the team that the first cyclist points to. The loop ends only on a match, so that key
  // must be present in DYN_team.
  std::size_t team_row = 0;
  while (format_cell_value(team_table->columns[id], team_row) != key) ++team_row;
  // Reads the label shown in the first cyclist's team cell. Calling it before the edit as well
  // gives the page and its labels a chance to be kept, so a stale answer would show up afterwards.
  const auto first_label = [&] {
    auto page = get_table_page(cyclists, 0, 20, std::nullopt, {}, FilterMode::kAll, {}, editor.state);
    return page.value().rows[0].cells[team].reference_label;
  };
  const std::optional<std::string> before = first_label();
  ASSERT_TRUE(before.has_value());
  const std::vector<TableFilterInput> by_label = {{team, FilterOperator::kEquals, "Renamed Riders", {}}};
  // One request used before and after the rename. It finds nothing at first, since no team has
  // that name, so rows found later can only come from the new label.
  BulkEditRequest relabelled = filtered(size, by_label, kSet, "250");
  relabelled.table_index = cyclists;
  ASSERT_TRUE(preview_bulk_edit(relabelled, editor.state)->changes.empty());

  // The edit goes to the team table, while the page and the filter read the cyclist table. A
  // refresh limited to the edited table would not be enough.
  ASSERT_TRUE(apply_bulk_edit(selected(name, {team_row}, kSet, "Renamed Riders", teams), editor.state).has_value());
  EXPECT_EQ(first_label(), "Renamed Riders");
  auto found = preview_bulk_edit(relabelled, editor.state);
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_FALSE(found->changes.empty());
  // Changes are listed in ascending order and the cyclist in row 0 belongs to the renamed team, so
  // row 0 comes first.
  EXPECT_EQ(found->changes[0].row_index, 0u);
}

// The four commands are wired in; labels travel as null, never as missing keys.
TEST(BulkEdit, ThroughTheDispatcher) {
  Editor editor;
  Dispatcher dispatcher(make_command_table(), editor.state, 2);
  // Row 3 is sent twice and the value has outer spaces. The reply lists rows 2 and 3 once each,
  // with 6 becoming 7 and 7 becoming 8.
  auto preview = dispatcher.call(
      "preview_bulk_edit",
      R"({"request":{"tableIndex":0,"columnIndex":0,"scope":"selected","rowIndices":[3,2,3],"filters":[],)"
      R"("operation":"increase","value":" 1 "}})");
  ASSERT_TRUE(preview) << preview.error();
  // ordered_json keeps the keys in the order received, so the comparison also fixes the key order
  // of the reply, while parsing and dumping evens out the spacing.
  EXPECT_EQ(nlohmann::ordered_json::parse(*preview).dump(),
            R"({"changes":[{"tableIndex":0,"rowIndex":2,"columnIndex":0,"beforeValue":"6","afterValue":"7",)"
            R"("beforeLabel":null,"afterLabel":null},{"tableIndex":0,"rowIndex":3,"columnIndex":0,)"
            R"("beforeValue":"7","afterValue":"8","beforeLabel":null,"afterLabel":null}]})");
  EXPECT_FALSE(editor.session().dirty);
  auto applied = dispatcher.call("apply_bulk_edit",
                                 R"({"request":{"tableIndex":0,"columnIndex":0,"scope":"selected","rowIndices":[2],)"
                                 R"("filters":[],"operation":"set","value":"9"}})");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(editor.session().dirty);
  // Both domain commands get far enough to answer with their own refusal, since this session has
  // no profile. That is sufficient to show that the names are known and the requests are decoded.
  auto domain =
      dispatcher.call("preview_domain_bulk_edit",
                      R"({"request":{"tableIndex":0,"rowIndices":[0],"operation":"shiftRaceDates","amount":1}})");
  ASSERT_FALSE(domain);
  EXPECT_EQ(domain.error(), "Domain tools require a recognized Velmora database");
  // This request has no amount and still gets the profile refusal, so leaving out that key is not
  // an error of its own.
  auto apply_domain = dispatcher.call(
      "apply_domain_bulk_edit", R"({"request":{"tableIndex":0,"rowIndices":[],"operation":"moveCyclistsToTeam"}})");
  ASSERT_FALSE(apply_domain);
  EXPECT_EQ(apply_domain.error(), "Domain tools require a recognized Velmora database");
}

// Reference answers are kept by key in a small direct-mapped cache: keys 16 apart share a slot in it,
// and each change still shows its own labels, whichever key came last.
TEST(BulkEdit, LabelsOfKeysSharingACacheSlot) {
  const GameProfile& profile = game_profiles()[1];
  MrdDatabase db = fixtures::build_profile_database(profile);
  std::size_t cyclists = 0;
  std::size_t teams = 0;
  std::size_t team = 0;
  std::size_t id = 0;
  ASSERT_NE(first_column(*first_table(db, "DYN_cyclist", &cyclists), "fkIDteam", &team), nullptr);
  ASSERT_NE(first_column(*first_table(db, "DYN_team", &teams), "IDteam", &id), nullptr);
  // This reference and keys below point into db, so they are used only before db is moved into the
  // editor.
  yrx_mrd::MrdColumn& ids = db.tables[teams].columns[id];
  const std::string first = format_cell_value(ids, 0);
  // For a first key of 101 this gives 117; both leave 5 when divided by 16, hence the same slot.
  const std::string far = std::to_string(std::stoll(first) + 16);
  // Gives the second team the new key, so that far is a valid reference with a label of its own.
  ASSERT_TRUE(parse_cell_value(ids, 1, far).has_value());
  const yrx_mrd::MrdColumn& keys = db.tables[cyclists].columns[team];
  // Takes every cyclist of the first team. Each row needs the label of the old key and of the new
  // one, so the two keys keep replacing each other in the slot.
  std::vector<std::uint64_t> rows;
  for (std::size_t row = 0; row < yrx_mrd::value_count(keys.values); ++row)
    if (format_cell_value(keys, row) == first) rows.push_back(row);
  ASSERT_FALSE(rows.empty());
  const ReferenceDescriptor& reference = *find_reference(profile, "DYN_cyclist", "fkIDteam");
  // Both labels are worked out directly from db, before it is moved away, and serve as the
  // expected values.
  const auto first_label = reference_label(db, reference, first).label;
  const auto far_label = reference_label(db, reference, far).label;
  // With equal labels a mix-up between the two keys would go unnoticed.
  ASSERT_NE(first_label, far_label);
  Editor editor(std::move(db), &profile);
  auto moved = preview_bulk_edit(selected(team, rows, kSet, far, cyclists), editor.state);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  // Every chosen row holds first and gets far, so none may be left out as unchanged.
  ASSERT_EQ(moved->changes.size(), rows.size());
  for (const BulkChange& change : moved->changes) {
    EXPECT_EQ(change.before_label, first_label);
    EXPECT_EQ(change.after_label, far_label);
  }
}

}  // namespace
}  // namespace spokewright

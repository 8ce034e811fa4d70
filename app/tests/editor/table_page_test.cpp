/*
 * Checks get_table_page by comparing its pages with answers reached another way: a full
 * run_table_query in a separate session, a fresh AppState opened on the changed database, or
 * values written out by hand. A test typically opens a database in an AppState with open_session,
 * requests pages, and compares row indices or cell texts. Several requests go to the same AppState
 * on purpose, because what it keeps between them, the row order and the label maps, has to grow
 * and be dropped correctly. The later tests cover error messages and the JSON form of the same
 * command.
 */
#include "editor/table_page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/cell_edits.hpp"
#include "editor/rows.hpp"
#include "editor/table_query.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"
#include "query_fixture.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using ::testing::ElementsAre;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;
using Rows = std::vector<std::size_t>;

using namespace spokewright::testing::query_fixture;

TableFilterInput filter(std::size_t column, FilterOperator op, std::string value,
                        std::optional<std::string> second = std::nullopt) {
  return {column, op, std::move(value), std::move(second)};
}

// Takes row_index, the row's position in the stored table and not its place on the page, so two
// pages can be compared for order as well as for content.
std::vector<std::uint64_t> row_indices(const TablePage& page) {
  std::vector<std::uint64_t> rows;
  for (const TableRow& row : page.rows) rows.push_back(row.row_index);
  return rows;
}

// Every cell's text and label, row by row.
std::vector<std::string> shown_texts(const TablePage& page) {
  std::vector<std::string> texts;
  // A cell without a label shows "-", so a label that appears or vanishes changes the text even
  // when the value stays the same. The reference_valid flag is not part of the text, so a
  // difference in that flag alone goes unnoticed here.
  for (const TableRow& row : page.rows)
    for (const TableCell& cell : row.cells) texts.push_back(cell.value + "|" + cell.reference_label.value_or("-"));
  return texts;
}

// Pages of a sort with many ties and NaNs are the slices of the engine's full order.
TEST(GetTablePage, PagesAreSlicesOfTheFullOrder) {
  std::vector<float> values;
  std::vector<std::int32_t> groups;
  for (int i = 0; i < 500; ++i) {
    // Thirteen number values and NaN across three groups give only 42 distinct key pairs for 500
    // rows, about 12 rows to a pair. Pages therefore cut through runs of equal rows, where an
    // unstable order would repeat or lose rows between pages.
    values.push_back(i % 11 == 0 ? std::nanf("") : static_cast<float>((i * 37) % 13));
    groups.push_back(i % 3);
  }
  MrdDatabase db;
  db.tables.push_back(make_table("T", {float_column("f", values), int_column("g", groups)}));
  AppState state;
  open_session(state, db, nullptr);
  const std::vector<TableSortInput> sort = {{1, SortDirection::kDescending}, {0, SortDirection::kAscending}};
  // This session is separate from the one in state, so the expected order cannot come from
  // anything kept there by the page requests.
  EditorSession session;
  session.database = db;
  const auto order = run_table_query(session, 0, TableQuery{std::nullopt, {}, FilterMode::kAll, sort}, {}).value();
  const Rows full(order.begin(), order.end());
  // An assertion and not an expectation, because the loop below indexes full without a bounds
  // check, up to 480 + 19 = 499.
  ASSERT_EQ(full.size(), 500u);
  for (std::uint64_t offset : {0u, 20u, 140u, 230u, 480u}) {
    auto page = get_table_page(0, offset, 20, std::nullopt, {}, FilterMode::kAll, sort, state).value();
    ASSERT_EQ(page.rows.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(page.rows[i].row_index, full[offset + i]) << offset << "+" << i;
  }
}

// A table large enough that pages past the first few reach past the kept order, so that it grows
// (by selection, then by sorting the rest): every page of every query shape, in any order of
// requests and after a change, is the slice of a full sort of a fresh session.
TEST(GetTablePage, PagesOfEveryQueryShapeAreSlicesOfTheFullSort) {
  constexpr int kRows = 30000;
  std::vector<std::string> names;
  std::vector<std::int32_t> groups;
  std::vector<float> values;
  for (int i = 0; i < kRows; ++i) {
    // The product peaks at 29999 * 7919 = 237562081, which still fits in an int. A larger kRows or
    // factor has to keep it below the int limit.
    const int k = (i * 7919) % 1009;
    // There are 194 distinct names, two prefixes with 97 numbers each. The search shape looks for
    // "ve" while the cells hold "Ve", so it finds rows only if case is ignored.
    names.push_back((k % 3 == 0 ? "Ve" : "ka") + std::to_string(k % 97));  // many ties, mixed case
    groups.push_back((i * 31) % 17);
    values.push_back(i % 13 == 0 ? std::nanf("") : static_cast<float>((i * 37) % 211));
  }
  MrdDatabase db;
  db.tables.push_back(
      make_table("T", {text_column("name", names), int_column("group", groups), float_column("value", values)}));
  struct Shape {
    const char* what;
    std::optional<std::string> search;
    std::vector<TableFilterInput> filters;
    std::vector<TableSortInput> sort;
  };
  const Shape shapes[] = {
      {"sort only", std::nullopt, {}, {{0, SortDirection::kAscending}, {1, SortDirection::kDescending}}},
      {"search and two keys", "ve", {}, {{0, SortDirection::kDescending}, {2, SortDirection::kAscending}}},
      {"filter and a NaN key",
       std::nullopt,
       {filter(1, FilterOperator::kLessThan, "12")},
       {{2, SortDirection::kDescending}}},
      {"one key of many ties", std::nullopt, {}, {{1, SortDirection::kAscending}}},
  };
  // The list jumps back twice, from 3000 to 1000 and from 29900 to 400, so early pages are
  // requested again after the kept order has grown. The search shape matches roughly 10000 rows
  // and the filter shape roughly 21000, so their largest offsets lie past the end and expect empty
  // pages.
  const std::uint64_t offsets[] = {0, 200, 1900, 3000, 1000, 9000, 17000, 26000, 29900, 400};
  // Builds a new session on each call, so the reference order is computed from the given database
  // alone and nothing carries over between shapes or from before the change.
  const auto full_order = [&](const MrdDatabase& database, const Shape& shape) {
    EditorSession fresh;
    fresh.database = database;
    TableQuery query{shape.search, shape.filters, FilterMode::kAll, shape.sort};
    const auto order = run_table_query(fresh, 0, query, {}).value();
    return Rows(order.begin(), order.end());
  };
  // An ASSERT in here returns only from the lambda, which must therefore return void. The test is
  // marked as failed, but the loop over the shapes goes on.
  const auto expect_pages = [&](AppState& state, const Rows& full, const Shape& shape, const char* when) {
    for (std::uint64_t offset : offsets) {
      auto page = get_table_page(0, offset, 200, shape.search, shape.filters, FilterMode::kAll, shape.sort, state);
      ASSERT_TRUE(page) << page.error();
      ASSERT_EQ(page->total_rows, full.size()) << shape.what << " " << when;
      // Both ends are clamped to the number of matches. With 30000 rows, offset 29900 expects the
      // last 100 rows, and an offset past the end gives an empty range instead of an invalid
      // iterator.
      const Rows expected(full.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(offset, full.size())),
                          full.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(offset + 200, full.size())));
      const std::vector<std::uint64_t> got = row_indices(*page);
      EXPECT_EQ(Rows(got.begin(), got.end()), expected) << shape.what << " " << when << " at " << offset;
    }
  };
  for (const Shape& shape : shapes) {
    AppState state;
    open_session(state, db, nullptr);
    const Rows full = full_order(db, shape);
    // Keeps the test meaningful: with more than 4000 matches, the offsets up to 3000 return full
    // pages of 200 rows for each shape.
    ASSERT_GT(full.size(), 4000u) << shape.what;
    expect_pages(state, full, shape, "first");
    // A changed cell: the kept order is dropped and the pages follow the changed table.
    ASSERT_TRUE(update_cell(0, full.back(), 1, "-5", state));
    ASSERT_TRUE(update_cell(0, full.back(), 0, "Ve0", state));
    // Copies the database by value, so the reference order is computed from a snapshot and not
    // from the live session the pages are read from.
    const MrdDatabase changed = state.editor_state.lock()->get()->database;
    expect_pages(state, full_order(changed, shape), shape, "after a change");
  }
}

// Each id equals its row index, so expected rows can be worked out by hand: sorted descending,
// offset 240 starts at row 249 - 240 = 9.
MrdDatabase numbered_rows(std::int32_t count) {
  std::vector<std::int32_t> ids;
  for (std::int32_t i = 0; i < count; ++i) ids.push_back(i);
  MrdDatabase db;
  db.tables.push_back(make_table("T", {int_column("id", ids)}));
  return db;
}

TEST(GetTablePage, ClampsLimitsAndSaturatesOffsets) {
  AppState state;
  open_session(state, numbered_rows(250), nullptr);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t offset, limit;
    bool sorted;
    std::size_t rows;
    std::uint64_t first;
  };
  // Limits below 20 become 20 and limits above 200 become 200. For kMax - 5 with limit 200, a
  // plain 64-bit sum would wrap around to 194, so the end of the page must saturate for the result
  // to be empty. Where a case expects 0 rows, its last number is a filler that is not compared.
  const Case cases[] = {
      {0, 0, false, 20, 0},      {0, 5, false, 20, 0},         {0, 20, false, 20, 0},     {0, 21, false, 21, 0},
      {0, 150, false, 150, 0},   {0, 1000, false, 200, 0},     {240, 20, false, 10, 240}, {250, 20, false, 0, 0},
      {kMax, kMax, false, 0, 0}, {kMax - 5, 200, false, 0, 0}, {240, 20, true, 10, 9},    {kMax, 200, true, 0, 0},
      {0, kMax, true, 200, 249},
  };
  const std::vector<TableSortInput> descending = {{0, SortDirection::kDescending}};
  for (const Case& c : cases) {
    auto page = get_table_page(0, c.offset, c.limit, std::nullopt, {}, FilterMode::kAll,
                               c.sorted ? descending : std::vector<TableSortInput>{}, state);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->rows.size(), c.rows) << c.offset << " " << c.limit;
    if (!page->rows.empty()) {
      EXPECT_EQ(page->rows.front().row_index, c.first);
    }
    // The offset comes back as requested, even when it lies past the last row, and the totals do
    // not depend on it either.
    EXPECT_EQ(page->offset, c.offset);
    EXPECT_EQ(page->total_rows, 250u);
    EXPECT_EQ(page->source_rows, 250u);
  }
  // A blank search is no search; a real one counts its matches.
  EXPECT_EQ(get_table_page(0, 0, 20, " \t ", {}, FilterMode::kAll, {}, state)->total_rows, 250u);
  // No id contains a space, so finding matches at all shows that the search text is trimmed first.
  EXPECT_EQ(get_table_page(0, 0, 20, " 24", {}, FilterMode::kAll, {}, state)->total_rows,
            13u);  // 24, 124, 224, 240 to 249
}

TEST(GetTablePage, DescribesColumnsAndLabelsCells) {
  AppState state;
  open_session(state, sample_database(), &kProfile);
  auto page = get_table_page(1, 0, 20, std::nullopt, {}, FilterMode::kAll, {}, state);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->table_name, "DYN_cyclist");
  EXPECT_EQ(page->table_display_name, "Cyclists");
  ASSERT_EQ(page->columns.size(), 8u);
  const ColumnInfo& ability = page->columns[kInt];
  EXPECT_EQ(ability.position, kInt);
  EXPECT_EQ(ability.display_name, "Ability");
  EXPECT_EQ(ability.description, "Current ability");
  EXPECT_EQ(ability.data_type, "Integer");
  EXPECT_FALSE(ability.reference);
  const ColumnInfo& team = page->columns[kTeam];
  ASSERT_TRUE(team.reference);
  EXPECT_EQ(team.reference->target_table, "DYN_team");
  EXPECT_EQ(team.reference->target_display_name, "Teams");
  EXPECT_TRUE(team.reference->allow_empty);
  EXPECT_EQ(page->columns[kList].data_type, "Integer list");
  EXPECT_EQ(page->columns[kFlag].data_type, "Boolean");

  // Must stop the test on a mismatch, because the cell lookup below indexes rows and cells without
  // a bounds check.
  ASSERT_EQ(page->rows.size(), 6u);
  const auto cell = [&](std::size_t row, std::size_t column) { return page->rows[row].cells[column]; };
  EXPECT_EQ(cell(0, kTeam).reference_label, "blue Hawks");
  EXPECT_EQ(cell(0, kTeam).reference_valid, true);
  EXPECT_EQ(cell(1, kTeam).reference_label, "None");
  // Reference cells differ in three ways: a resolved one has a label and is valid, 99 has no label
  // and is invalid, and a cell of a column without a reference leaves the validity unset.
  EXPECT_EQ(cell(3, kTeam).value, "99");
  EXPECT_EQ(cell(3, kTeam).reference_label, std::nullopt);
  EXPECT_EQ(cell(3, kTeam).reference_valid, false);
  EXPECT_EQ(cell(0, kFloat).value, "0.1");
  EXPECT_EQ(cell(2, kFloat).value, "NaN");
  EXPECT_EQ(cell(0, kInt).reference_valid, std::nullopt);

  // Without a profile: raw names, no references, no labels.
  AppState plain;
  open_session(plain, sample_database(), nullptr);
  auto raw = get_table_page(1, 0, 20, "lions", {}, FilterMode::kAll, {}, plain).value();
  EXPECT_EQ(raw.table_display_name, "DYN_cyclist");
  EXPECT_EQ(raw.columns[kInt].display_name, "value_i");
  EXPECT_EQ(raw.columns[kTeam].reference, std::nullopt);
  EXPECT_EQ(raw.total_rows, 0u);
}

// The next request of an unchanged query sees every kind of change, to its table or to the table its
// labels come from: it answers what a session opened on the changed database answers. So does the
// next page of the whole table, whose labels come from the kept label maps.
TEST(GetTablePage, ChangesBetweenTwoRequestsOfOneQueryAreSeen) {
  // One text for each of the eight columns, in column order, as the restore calls take a whole
  // row.
  const std::vector<std::string> row1 = {"2", "alpha", "0", "2.5", "0", "false", "(9)", "n/a"};
  struct Change {
    const char* what;
    std::function<void(AppState&)> setup;  // before the first request
    std::function<void(AppState&)> apply;  // between the two
  };
  const auto none = [](AppState&) {};
  // The assertions in these lambdas leave only the lambda, so after a failed change the
  // comparisons below still run and may report further failures.
  const auto delete_row1 = [](AppState& s) { ASSERT_TRUE(delete_rows(1, {1}, false, s)); };
  const Change changes[] = {
      {"a cell", none, [](AppState& s) { ASSERT_TRUE(update_cell(1, 1, kTeam, "10", s)); }},
      {"a batch of cells", none,
       [](AppState& s) {
         ASSERT_TRUE(update_cells_batch({{1, 0, kTeam, "0"}}, s));
       }},
      {"a label in the referenced table", none, [](AppState& s) { ASSERT_TRUE(update_cell(0, 1, 1, "zebras", s)); }},
      {"a created row", none, [](AppState& s) { ASSERT_TRUE(create_row(1, 4, s)); }},
      {"deleted rows", none, delete_row1},
      {"restored rows", delete_row1,
       [&](AppState& s) {
         ASSERT_TRUE(restore_rows(1, {{1, row1}}, s));
       }},
      {"a deleted batch", none,
       [](AppState& s) {
         ASSERT_TRUE(delete_rows_batch({{1, "", {{1, {}}}}}, s));
       }},
      {"a restored batch", delete_row1,
       [&](AppState& s) {
         ASSERT_TRUE(restore_rows_batch({{1, "", {{1, row1}}}}, s));
       }},
      {"a deleted team", none, [](AppState& s) { ASSERT_TRUE(delete_rows(0, {1}, false, s)); }},
      {"another database", none,
       [](AppState& s) {
         MrdDatabase other = sample_database();
         std::get<yrx_mrd::TextValues>(other.tables[0].columns[1].values).values = {"Red Lions", "Zebra Owls"};
         open_session(s, std::move(other), &kProfile);
       }},
  };
  // Sorting by team follows the label and not the stored id: renaming a team to "zebras" touches
  // no cell of table 1, yet the check below requires the row order to change.
  const std::vector<TableSortInput> sort = {{kTeam, SortDirection::kAscending}, {kName, SortDirection::kAscending}};
  const auto request = [&](AppState& s) {
    return get_table_page(1, 0, 20, std::nullopt, {}, FilterMode::kAll, sort, s).value();
  };
  const auto whole = [&](AppState& s) {
    return get_table_page(1, 0, 20, std::nullopt, {}, FilterMode::kAll, {}, s).value();
  };
  for (const Change& c : changes) {
    AppState state;
    open_session(state, sample_database(), &kProfile);
    c.setup(state);
    // These two requests must come before the change. They give the session something to keep, and
    // they provide the old answers that the later ones must differ from.
    const TablePage before = request(state);
    const TablePage whole_before = whole(state);
    c.apply(state);
    const TablePage after = request(state);
    const TablePage whole_after = whole(state);
    AppState fresh;
    open_session(fresh, state.editor_state.lock()->get()->database, &kProfile);
    const TablePage expected = request(fresh);
    // Equality with the fresh session shows that the answer is right, and the inequality with the
    // earlier answer shows that the change was visible at all. Without the second check, a change
    // with no effect would let a stale page pass.
    EXPECT_EQ(row_indices(after), row_indices(expected)) << c.what;
    EXPECT_EQ(after.total_rows, expected.total_rows) << c.what;
    EXPECT_NE(row_indices(after), row_indices(before)) << c.what;
    EXPECT_EQ(shown_texts(after), shown_texts(expected)) << c.what;
    EXPECT_EQ(shown_texts(whole_after), shown_texts(whole(fresh))) << c.what;
    EXPECT_NE(shown_texts(whole_after), shown_texts(whole_before)) << c.what;
  }
}

TEST(GetTablePage, Refusals) {
  AppState state;
  EXPECT_EQ(get_table_page(0, 0, 20, std::nullopt, {}, FilterMode::kAll, {}, state).error(), "Open a database first");
  MrdDatabase db = sample_database();
  // Becomes table 2 after the two sample tables, which leaves 3 as the first index that does not
  // exist.
  db.tables.push_back(make_table("EMPTY", {int_column("x", {})}));
  open_session(state, db, &kProfile);
  EXPECT_EQ(get_table_page(3, 0, 20, std::nullopt, {}, FilterMode::kAll, {}, state).error(),
            "Table index 3 does not exist");
  // Up-front checks hold on an empty table; row-time ones need a row.
  const std::vector between{filter(0, FilterOperator::kBetween, "1")};
  EXPECT_EQ(get_table_page(2, 0, 20, std::nullopt, between, FilterMode::kAll, {}, state).error(),
            "A range filter needs a second value");
  const std::vector equals{filter(0, FilterOperator::kEquals, "abc")};
  EXPECT_EQ(get_table_page(2, 0, 20, std::nullopt, equals, FilterMode::kAll, {}, state)->total_rows, 0u);
  EXPECT_EQ(get_table_page(1, 0, 20, std::nullopt, equals, FilterMode::kAll, {}, state).error(),
            "abc is not a valid number");
  // Has to stay last, since page requests on this state are refused from here on.
  poison_editor_state(state);
  EXPECT_EQ(get_table_page(1, 0, 20, std::nullopt, {}, FilterMode::kAll, {}, state).error(),
            "Editor state is unavailable");
}

TEST(GetTablePage, ThroughTheDispatcher) {
  AppState state;
  open_session(state, sample_database(), &kProfile);
  Dispatcher dispatcher(make_command_table(), state, 2);
  // Limit 0 and the padded capital " A " repeat the default page size and the trimmed, case-blind
  // search through JSON. The extra braces around the filter and the sort key make each an array
  // holding one object.
  const nlohmann::json args = {
      {"tableIndex", 1},
      {"offset", 0},
      {"limit", 0},
      {"search", " A "},
      {"filters", {{{"columnIndex", kInt}, {"operator", "greaterOrEqual"}, {"value", "3"}, {"secondValue", nullptr}}}},
      {"filterMode", "all"},
      {"sort", {{{"columnIndex", kName}, {"direction", "descending"}}}},
  };
  auto outcome = dispatcher.call("get_table_page", args.dump());
  ASSERT_TRUE(outcome) << outcome.error();
  // Parsed as ordered_json because the plain json type sorts its keys, which would hide the order
  // in which the fields were written.
  const auto page = nlohmann::ordered_json::parse(*outcome);
  std::vector<std::string> keys;
  for (const auto& [key, _] : page.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("tableIndex", "tableName", "tableDisplayName", "sourceRows", "totalRows", "offset",
                                "columns", "rows"));
  EXPECT_EQ(page["totalRows"], 5);  // ability >= 3, and an a in xABy, NaN, false, Banana, apple
  std::vector<std::uint64_t> rows;
  for (const auto& row : page["rows"]) rows.push_back(row["rowIndex"]);
  EXPECT_THAT(rows, ElementsAre(3, 0, 4, 5, 2));
  // A missing label is written as an explicit null and not left out, so the cell object keeps its
  // three keys.
  EXPECT_EQ(page["rows"][0]["cells"][kTeam],
            (nlohmann::ordered_json{{"value", "99"}, {"referenceLabel", nullptr}, {"referenceValid", false}}));
  EXPECT_EQ(page["columns"][kTeam]["reference"]["targetTable"], "DYN_team");

  // Leaves out "search" as well, but the error has to name filterMode, where "every" is not an
  // accepted mode.
  auto bad = dispatcher.call("get_table_page", nlohmann::json{{"tableIndex", 1},
                                                              {"offset", 0},
                                                              {"limit", 20},
                                                              {"filters", nlohmann::json::array()},
                                                              {"filterMode", "every"},
                                                              {"sort", nlohmann::json::array()}}
                                                   .dump());
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), ::testing::HasSubstr("filterMode"));
}

}  // namespace
}  // namespace spokewright

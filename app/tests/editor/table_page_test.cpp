#include "editor/table_page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/editor_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;
using Rows = std::vector<std::size_t>;

constexpr std::string_view kTeamLabel[] = {"gene_sz_name"};
constexpr ReferenceDescriptor kCyclistRefs[] = {
    {"fkIDteam", "DYN_team", "IDteam", kTeamLabel, " ", true},
};
constexpr ColumnDescriptor kCyclistColumns[] = {{"value_i", "Ability", "Current ability"}};
constexpr TableDescriptor kTables[] = {
    {"DYN_team", "Teams", {}, {}},
    {"DYN_cyclist", "Cyclists", kCyclistColumns, kCyclistRefs},
};
constexpr GameProfile kProfile{"test", "Test", "T1", {}, kTables, {}};

enum Col : std::size_t { kId, kName, kTeam, kFloat, kInt, kFlag, kList, kCode };

MrdDatabase sample_database() {
  MrdDatabase db;
  db.tables.push_back(make_table(
      "DYN_team", {int_column("IDteam", {10, 20}), text_column("gene_sz_name", {"Red Lions", "blue Hawks"})}));
  yrx_mrd::MrdColumn flags{yrx_mrd::BooleanValues{{1, 0, 1, 0, 0, 1}}, "flag", 0};
  yrx_mrd::MrdColumn lists{yrx_mrd::IntegerListValues{{{10}, {9}, {}, {1, 2}, {10}, {9}}}, "list", 0};
  db.tables.push_back(make_table(
      "DYN_cyclist", {int_column("IDcyclist", {1, 2, 3, 4, 5, 6}),
                      text_column("gene_sz_name", {"xABy", "alpha", "  ", "\xc3\xa4rger", "Banana", "apple"}),
                      int_column("fkIDteam", {20, 0, 10, 99, 10, 20}),
                      float_column("value_f", {0.1f, 2.5f, std::nanf(""), 3.0f, -1.0f, 0.1f}),
                      int_column("value_i", {3, 0, 7, 5, 6, 3}), flags, lists,
                      text_column("gene_sz_code", {"5", "n/a", "7", "12", "n/b", "3"})}));
  return db;
}

struct Query {
  MrdDatabase db = sample_database();
  const MrdTable& table() const { return db.tables[1]; }
  ReferenceLabelMaps maps() const { return build_reference_label_maps(db, &kProfile, table()); }
  std::expected<Rows, std::string> run(std::vector<TableFilterInput> filters, FilterMode mode = FilterMode::kAll,
                                       std::vector<TableSortInput> sort = {},
                                       std::optional<std::string> search = std::nullopt) const {
    return filter_table_rows(table(), search, filters, mode, sort, maps());
  }
};

TableFilterInput filter(std::size_t column, FilterOperator op, std::string value,
                        std::optional<std::string> second = std::nullopt) {
  return {column, op, std::move(value), std::move(second)};
}

TEST(FilterTableRows, EachOperatorOnEachKindOfColumn) {
  using enum FilterOperator;
  struct Case {
    const char* what;
    TableFilterInput filter;
    std::expected<Rows, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"contains folds case", filter(kName, kContains, "ab"), Rows{0}},
      {"contains lower-cases Unicode", filter(kName, kContains, "\xc3\x84RGER"), Rows{3}},
      {"equals folds ASCII only", filter(kName, kEquals, "\xc3\x84RGER"), Rows{}},
      {"equals trims the operand", filter(kName, kEquals, "  Alpha "), Rows{1}},
      {"empty contains matches all", filter(kName, kContains, " "), Rows{0, 1, 2, 3, 4, 5}},
      {"startsWith", filter(kName, kStartsWith, "B"), Rows{4}},
      {"endsWith", filter(kName, kEndsWith, "A"), Rows{1, 4}},
      {"contains a label", filter(kTeam, kContains, "lions"), Rows{2, 4}},
      {"startsWith a label", filter(kTeam, kStartsWith, "BLUE"), Rows{0, 5}},
      {"equals a label", filter(kTeam, kEquals, "BLUE HAWKS"), Rows{0, 5}},
      {"equals a key", filter(kTeam, kEquals, "20"), Rows{0, 5}},
      {"notEquals a key", filter(kTeam, kNotEquals, "20"), Rows{1, 2, 3, 4}},
      {"isEmpty on blanks", filter(kName, kIsEmpty, ""), Rows{2}},
      {"isEmpty on the empty reference", filter(kTeam, kIsEmpty, ""), Rows{1}},
      {"isEmpty: plain 0 is a value", filter(kInt, kIsEmpty, ""), Rows{}},
      {"isEmpty: an empty list shows ()", filter(kList, kIsEmpty, ""), Rows{}},
      {"isNotEmpty", filter(kName, kIsNotEmpty, ""), Rows{0, 1, 3, 4, 5}},
      {"equals a number", filter(kInt, kEquals, "3"), Rows{0, 5}},
      {"equals the same number written otherwise", filter(kInt, kEquals, " 3.0"), Rows{0, 5}},
      {"equals a non-number on a number column", filter(kInt, kEquals, "abc"),
       std::unexpected(std::string("abc is not a valid number"))},
      {"equals a float by its text", filter(kFloat, kEquals, "0.1"), Rows{0, 5}},
      {"notEquals a float; NaN is never equal", filter(kFloat, kNotEquals, "0.1"), Rows{1, 2, 3, 4}},
      {"lessOrEqual a float", filter(kFloat, kLessOrEqual, "0.1"), Rows{0, 4, 5}},
      {"greaterOrEqual a float; NaN never passes", filter(kFloat, kGreaterOrEqual, "0.1"), Rows{0, 1, 3, 5}},
      {"greaterThan", filter(kInt, kGreaterThan, "5"), Rows{2, 4}},
      {"lessThan", filter(kInt, kLessThan, "3"), Rows{1}},
      {"between includes its ends", filter(kInt, kBetween, "3", "5"), Rows{0, 3, 5}},
      {"between in either order", filter(kInt, kBetween, "10", "1"), Rows{0, 2, 3, 4, 5}},
      {"between with a NaN end keeps the other", filter(kInt, kBetween, "nan", "3"), Rows{0, 5}},
      {"greaterThan on a text of numbers", filter(kCode, kGreaterThan, "0"),
       std::unexpected(std::string("gene_sz_code is not numeric"))},
      {"greaterThan on text", filter(kName, kGreaterThan, "5"),
       std::unexpected(std::string("gene_sz_name is not numeric"))},
      {"greaterThan on a boolean", filter(kFlag, kGreaterThan, "0"),
       std::unexpected(std::string("flag is not numeric"))},
      {"comparison on a reference uses the key", filter(kTeam, kGreaterThan, "15"), Rows{0, 3, 5}},
      {"equals a boolean text", filter(kFlag, kEquals, "TRUE"), Rows{0, 2, 5}},
      {"equals a list text", filter(kList, kEquals, "(10)"), Rows{0, 4}},
      {"contains in a list", filter(kList, kContains, "9"), Rows{1, 5}},
  };
  const Query q;
  for (const Case& c : cases) EXPECT_EQ(q.run({c.filter}), c.expected) << c.what;
}

TEST(FilterTableRows, ModesStopEvaluatingEarly) {
  using enum FilterOperator;
  const Query q;
  // Rows 1 and 4 hold n/a and n/b: the numeric filter must never see them.
  EXPECT_EQ(q.run({filter(kInt, kEquals, "3"), filter(kCode, kGreaterThan, "4")}, FilterMode::kAll), Rows{0});
  EXPECT_EQ(q.run({filter(kCode, kContains, "n/"), filter(kCode, kGreaterThan, "6")}, FilterMode::kAny),
            (Rows{1, 2, 3, 4}));
  EXPECT_EQ(q.run({filter(kName, kContains, ""), filter(kCode, kGreaterThan, "4")}, FilterMode::kAll),
            std::unexpected(std::string("gene_sz_code is not numeric")));
  EXPECT_EQ(q.run({}, FilterMode::kAny), (Rows{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(q.run({filter(kInt, kEquals, "3"), filter(kInt, kEquals, "7")}, FilterMode::kAny), (Rows{0, 2, 5}));
}

TEST(FilterTableRows, SearchReadsDisplayedTextAndLabels) {
  const Query q;
  struct Case {
    std::string search;
    Rows expected;
  };
  const Case cases[] = {
      {"ab", {0}},           // xABy
      {"lions", {2, 4}},     // the label of team 10, not the cell
      {"none", {1}},         // the empty reference's label
      {"9", {1, 3, 5}},      // (9) lists and the unknown team 99
      {"nan", {2, 4}},       // a NaN float and Banana
      {"0.1", {0, 5}},       // float texts
      {"false", {1, 3, 4}},  // boolean texts
      {"zz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(q.run({}, FilterMode::kAll, {}, c.search), c.expected) << c.search;
  // Search and filters combine (NaN, false and Banana hold an a).
  EXPECT_EQ(q.run({filter(kInt, FilterOperator::kGreaterThan, "3")}, FilterMode::kAll, {}, "a"), (Rows{2, 3, 4}));
}

TEST(FilterTableRows, SortKeysByColumnKind) {
  using enum SortDirection;
  const Query q;
  struct Case {
    const char* what;
    std::vector<TableSortInput> sort;
    Rows expected;
  };
  const Case cases[] = {
      {"text, case folded, bytes after", {{kName, kAscending}}, {2, 1, 5, 4, 0, 3}},
      {"reference by label, ties in row order", {{kTeam, kAscending}}, {3, 0, 5, 1, 2, 4}},
      {"descending keeps ties in row order", {{kTeam, kDescending}}, {2, 4, 1, 0, 5, 3}},
      {"boolean descending puts true first", {{kFlag, kDescending}}, {0, 2, 5, 1, 3, 4}},
      {"NaN after every number", {{kFloat, kAscending}}, {4, 0, 5, 1, 3, 2}},
      {"NaN first when descending", {{kFloat, kDescending}}, {2, 3, 1, 0, 5, 4}},
      {"lists by their text", {{kList, kAscending}}, {2, 3, 0, 4, 1, 5}},
      {"second key breaks ties", {{kInt, kAscending}, {kName, kDescending}}, {1, 0, 5, 3, 4, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q.run({}, FilterMode::kAll, c.sort), c.expected) << c.what;
    // The pairwise order agrees with the sorted list.
    const auto maps = q.maps();
    for (std::size_t i = 1; i < c.expected.size(); ++i)
      EXPECT_EQ(compare_rows(c.expected[i - 1], c.expected[i], c.sort, maps, q.table().columns),
                std::weak_ordering::less)
          << c.what << " at " << i;
  }
}

TEST(ValidateTableQuery, RefusesInOrder) {
  using enum FilterOperator;
  struct Case {
    std::vector<TableFilterInput> filters;
    std::vector<TableSortInput> sort;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{filter(8, kContains, "")}, {}, "Filter column 8 does not exist"},
      {{filter(kInt, kGreaterThan, " x ")}, {}, " x  is not a valid number"},
      {{filter(kInt, kBetween, "1")}, {}, "A range filter needs a second value"},
      {{filter(kInt, kBetween, "1", "two")}, {}, "The range end is not a valid number"},
      {{filter(kInt, kBetween, "one")}, {}, "one is not a valid number"},
      {{}, {{9, SortDirection::kAscending}}, "Sort column 9 does not exist"},
      {{filter(kInt, kLessThan, "x"), filter(99, kContains, "")},
       {{9, SortDirection::kAscending}},
       "x is not a valid number"},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_table_query(8, c.filters, c.sort).error(), c.expected);
  // Operands of the text operators are not tested up front.
  EXPECT_TRUE(validate_table_query(8, std::vector{filter(kInt, kEquals, "abc")}, {}));
}

// The head of a sort with many ties and NaNs equals the head of the full stable sort.
TEST(SortTableRows, PageOfASortEqualsTheSliceOfTheFullOrder) {
  std::vector<float> values;
  std::vector<std::int32_t> groups;
  for (int i = 0; i < 500; ++i) {
    values.push_back(i % 11 == 0 ? std::nanf("") : static_cast<float>((i * 37) % 13));
    groups.push_back(i % 3);
  }
  MrdDatabase db;
  db.tables.push_back(make_table("T", {float_column("f", values), int_column("g", groups)}));
  AppState state;
  open_session(state, db, nullptr);
  const std::vector<TableSortInput> sort = {{1, SortDirection::kDescending}, {0, SortDirection::kAscending}};
  const Rows full = filter_table_rows(db.tables[0], std::nullopt, {}, FilterMode::kAll, sort, {}).value();
  ASSERT_EQ(full.size(), 500u);
  for (std::uint64_t offset : {0u, 20u, 140u, 230u, 480u}) {
    auto page = get_table_page(0, offset, 20, std::nullopt, {}, FilterMode::kAll, sort, state).value();
    ASSERT_EQ(page.rows.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(page.rows[i].row_index, full[offset + i]) << offset << "+" << i;
  }
}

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
    EXPECT_EQ(page->offset, c.offset);
    EXPECT_EQ(page->total_rows, 250u);
    EXPECT_EQ(page->source_rows, 250u);
  }
  // A blank search is no search; a real one counts its matches.
  EXPECT_EQ(get_table_page(0, 0, 20, " \t ", {}, FilterMode::kAll, {}, state)->total_rows, 250u);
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

  ASSERT_EQ(page->rows.size(), 6u);
  const auto cell = [&](std::size_t row, std::size_t column) { return page->rows[row].cells[column]; };
  EXPECT_EQ(cell(0, kTeam).reference_label, "blue Hawks");
  EXPECT_EQ(cell(0, kTeam).reference_valid, true);
  EXPECT_EQ(cell(1, kTeam).reference_label, "None");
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

TEST(GetTablePage, Refusals) {
  AppState state;
  EXPECT_EQ(get_table_page(0, 0, 20, std::nullopt, {}, FilterMode::kAll, {}, state).error(), "Open a database first");
  MrdDatabase db = sample_database();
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
  poison_editor_state(state);
  EXPECT_EQ(get_table_page(1, 0, 20, std::nullopt, {}, FilterMode::kAll, {}, state).error(),
            "Editor state is unavailable");
}

TEST(GetTablePage, ThroughTheDispatcher) {
  AppState state;
  open_session(state, sample_database(), &kProfile);
  Dispatcher dispatcher(make_command_table(), state, 2);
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
  const auto page = nlohmann::ordered_json::parse(*outcome);
  std::vector<std::string> keys;
  for (const auto& [key, _] : page.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("tableIndex", "tableName", "tableDisplayName", "sourceRows", "totalRows", "offset",
                                "columns", "rows"));
  EXPECT_EQ(page["totalRows"], 5);  // ability >= 3, and an a in xABy, NaN, false, Banana, apple
  std::vector<std::uint64_t> rows;
  for (const auto& row : page["rows"]) rows.push_back(row["rowIndex"]);
  EXPECT_THAT(rows, ElementsAre(3, 0, 4, 5, 2));
  EXPECT_EQ(page["rows"][0]["cells"][kTeam],
            (nlohmann::ordered_json{{"value", "99"}, {"referenceLabel", nullptr}, {"referenceValid", false}}));
  EXPECT_EQ(page["columns"][kTeam]["reference"]["targetTable"], "DYN_team");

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

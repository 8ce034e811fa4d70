/*
 * Tests the comparison of an open database with a second one read from a file, from single cells
 * up to the JSON commands. The lower tests feed hand-built tables straight to the functions that
 * compare cells, index keys, pair rows and sort results. The upper ones build a database from a
 * fixed seed, change copies of it, open one copy as the session and the other as the comparison,
 * then check the overview and the pages of differing rows. A session has to be open before a
 * comparison can be attached, and the session then holds that comparison until another database is
 * opened. Expected figures come from how the tables were built, so a change to the fixture can
 * also change them.
 */
#include "bulk/comparison.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "editor/cell_edits.hpp"
#include "editor/files.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "profiles/display_names.hpp"
#include "program/command_bodies.hpp"
#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using spokewright_test::TempDir;
using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;
using Status = ComparisonStatus;

// Adding anything to this offset wraps around to a small number, which is what the paging test
// probes with it.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint64_t>::max();

// Returns a reference into the list that game_profiles() gives, so it relies on that list
// outliving the call. A missing profile throws instead of handing back an unusable reference.
const GameProfile& yrx_2026() {
  for (const auto& profile : game_profiles())
    if (profile.id == "yrx-2026") return profile;
  throw std::runtime_error("no yrx-2026 profile");
}

// The fixed arguments give each call the same content, so separate copies start out equal. Row
// counts written into the cases below, such as 2 divisions, 24 regions and 8 team races, belong to
// this database and must follow if the arguments change it.
MrdDatabase base_database() { return fixtures::build_profile_database(yrx_2026(), {.cyclists = 12, .seed = 3}); }

// Gives the first table of that name. The cases that append a second table under a used name
// depend on this to keep reaching the original one.
const MrdTable& table_named(const MrdDatabase& db, std::string_view name) {
  for (const auto& table : db.tables)
    if (table.name == name) return table;
  throw std::runtime_error("no table " + std::string(name));
}

// std::as_const selects the const overload; without it this function would call itself forever.
// Casting the const away is valid because the database came in as a non-const reference.
MrdTable& table_named(MrdDatabase& db, std::string_view name) {
  return const_cast<MrdTable&>(table_named(std::as_const(db), name));
}

// Gives the first match when a name occurs twice, and throws when there is none, so a wrong name
// in a test cannot pass as a column index.
std::size_t column_at(const MrdTable& table, std::string_view name) {
  for (std::size_t c = 0; c < table.columns.size(); ++c)
    if (table.columns[c].name == name) return c;
  throw std::runtime_error("no column " + std::string(name));
}

// Each column stores its own typed list, so a row swap has to be made once per column through the
// variant. Both indexes must lie inside every column's list; the row count stays as it was.
void swap_rows(MrdTable& table, std::size_t a, std::size_t b) {
  for (auto& column : table.columns)
    std::visit([&](auto& list) { std::swap(list.values[a], list.values[b]); }, column.values);
}

// The target index counts after the removal, so it is the column's final position and may be at
// most the column count minus one. Moving 0 to 2 in A, B, C first leaves B, C and then gives B, C,
// A.
void move_column(MrdTable& table, std::size_t from, std::size_t to) {
  // The column has to be moved out before the erase, which destroys the element left in the
  // vector.
  MrdColumn column = std::move(table.columns[from]);
  table.columns.erase(table.columns.begin() + static_cast<std::ptrdiff_t>(from));
  table.columns.insert(table.columns.begin() + static_cast<std::ptrdiff_t>(to), std::move(column));
}

// Gives consecutive numbers, so the values are unique and can serve as keys: 3 rows from 100 give
// 100, 101, 102.
std::vector<std::int32_t> counting(std::size_t rows, std::int32_t first = 1) {
  std::vector<std::int32_t> values(rows);
  for (std::size_t i = 0; i < rows; ++i) values[i] = first + static_cast<std::int32_t>(i);
  return values;
}

// A table "GAM_wide" of 60 Integer columns, the first an ID column.
MrdTable wide_table(std::size_t rows) {
  std::vector<MrdColumn> columns{int_column("IDwide", counting(rows))};
  // Each column starts at a hundred times its number, so a cell's value tells where it came from:
  // row 0 of value_39 holds 3900, and row 1 holds 3901.
  for (int c = 1; c < 60; ++c) columns.push_back(int_column("value_" + std::to_string(c), counting(rows, c * 100)));
  return make_table("GAM_wide", std::move(columns));
}

// The open database in a session of STATE, the comparison written to a file and opened through the body.
struct Comparison {
  // The directory must stay declared before the path, because members are initialised in
  // declaration order and the path is built from it. It is also destroyed last, after the state.
  TempDir dir;
  AppState state;
  std::filesystem::path path = dir / "comparison.mrd";

  // The session comes first, since opening a comparison without one is an error. Only the
  // comparison is written to disk here; the current database goes straight into the session and
  // its path merely supplies a file name. The comparison therefore passes through the writer and
  // the parser before it is compared.
  std::expected<ComparisonOverview, std::string> open(MrdDatabase current, const MrdDatabase& comparison) {
    open_session(state, std::move(current), &yrx_2026(), dir / "current.mrd");
    write_bytes(path, database_bytes(comparison));
    return open_comparison_database(path.string(), state);
  }
  // Turns an error into an exception, so a failed request ends the test with the command's message
  // and callers can use the page without a check. The default limit of 100 is also the largest
  // page size.
  ComparisonRowsPage rows(std::string table, std::uint64_t offset = 0, std::uint64_t limit = 100) {
    auto page = get_comparison_rows(std::move(table), offset, limit, state);
    if (!page) throw std::runtime_error(page.error());
    return std::move(*page);
  }
};

// The pointers lead into the overview's own vector, so they hold only while that overview lives
// and its list is not changed. Several results mean a table name that is listed more than once.
std::vector<const ComparisonTable*> entries_named(const ComparisonOverview& overview, std::string_view name) {
  std::vector<const ComparisonTable*> found;
  for (const auto& table : overview.tables)
    if (table.table_name == name) found.push_back(&table);
  return found;
}

std::vector<std::string> identities(const ComparisonRowsPage& page) {
  std::vector<std::string> out;
  for (const auto& row : page.rows) out.push_back(row.identity);
  return out;
}

// Columns in which two rows of a table differ.
std::uint64_t differing_columns(const MrdTable& table, std::size_t a, std::size_t b) {
  // Counts by display text and not through cells_equal, so the expected number for swapped rows
  // does not come from the function being tested.
  std::uint64_t count = 0;
  for (const auto& column : table.columns)
    count += format_cell_value(column, a) == format_cell_value(column, b) ? 0 : 1;
  return count;
}

// Equality here means the same stored type and the same stored content. Numeric or display
// equality is not enough, and a cell that does not exist equals nothing.
TEST(CellsEqual, StoredValuesByType) {
  const MrdColumn ints = int_column("i", {1, 1, 2});
  const MrdColumn shorts{yrx_mrd::ShortValues{{1}}, "s", 0};
  // The floats are given as raw bits: 0, -0, two NaNs with equal bits and one NaN with other bits.
  // Ordinary float comparison would call 0 and -0 equal and every NaN unequal, so these rows tell
  // a bitwise comparison from a numeric one.
  const MrdColumn floats{yrx_mrd::FloatValues{{0x00000000u, 0x80000000u, 0x7fc00001u, 0x7fc00001u, 0x7fc00002u}}, "f",
                         0};
  const MrdColumn texts = text_column("t", {"Name", "name", "Name ", "Name", ""});
  // Rows 4 and 5 both begin with 1.0 and differ only in a trailing 0, so a comparison that stopped
  // at the shorter list would wrongly find them equal.
  const MrdColumn float_lists{
      yrx_mrd::FloatListValues{{{}, {}, {0x00000000u}, {0x80000000u}, {0x3f800000u, 0}, {0x3f800000u}}}, "fl", 0};
  const MrdColumn int_lists{yrx_mrd::IntegerListValues{{{1, 2}, {1, 2}, {2, 1}}}, "il", 0};
  const MrdColumn empty_ints = int_column("e", {});
  struct Case {
    const char* label;
    // Held by reference, so the columns above must outlive the array of cases.
    const MrdColumn& a;
    std::size_t row_a;
    const MrdColumn& b;
    std::size_t row_b;
    bool equal;
  };
  // The last three cases use a row index equal to the number of values, one past the end. Two
  // missing cells are unequal as well, and the text case makes sure that a missing cell is not
  // treated as an empty text.
  const Case cases[] = {
      {"same integer", ints, 0, ints, 1, true},
      {"other integer", ints, 0, ints, 2, false},
      {"integer against short of the same number", ints, 0, shorts, 0, false},
      {"0 against -0", floats, 0, floats, 1, false},
      {"NaN with the same bits", floats, 2, floats, 3, true},
      {"NaN with other bits", floats, 2, floats, 4, false},
      {"text letter case", texts, 0, texts, 1, false},
      {"text trailing blank", texts, 0, texts, 2, false},
      {"same text", texts, 0, texts, 3, true},
      {"two empty lists", float_lists, 0, float_lists, 1, true},
      {"list 0 against -0", float_lists, 2, float_lists, 3, false},
      {"list lengths", float_lists, 4, float_lists, 5, false},
      {"same integer list", int_lists, 0, int_lists, 1, true},
      {"integer list order", int_lists, 0, int_lists, 2, false},
      {"row past the values", ints, 3, ints, 0, false},
      {"both rows past the values", empty_ints, 0, empty_ints, 0, false},
      {"a text row past the values", texts, 0, texts, 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cells_equal(c.a, c.row_a, c.b, c.row_b), c.equal) << c.label;
    // Repeats the case with the sides exchanged, because the result must not depend on which
    // database is the current one. This matters most for the cases with a missing row or two
    // different types on the two sides.
    EXPECT_EQ(cells_equal(c.b, c.row_b, c.a, c.row_a), c.equal) << c.label << " (swapped)";
  }
}

TEST(BuildKeyIndex, UniqueDisplayTextsOfAFullColumn) {
  // The three columns cover three outcomes: unique integers, a repeated text, and floats whose
  // texts are unique only because -0 keeps its sign.
  const MrdTable table = make_table("T", {int_column("IDt", {7, 8, 9}), text_column("name", {"a", "b", "a"}),
                                          float_column("f", {1.5f, -0.0f, 0.0f})});
  auto index = build_key_index(table, 0);
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, (KeyIndex{{"7", 0}, {"8", 1}, {"9", 2}}));
  // Keys are display texts: -0 and 0 show differently.
  EXPECT_EQ(build_key_index(table, 2), (KeyIndex{{"1.5", 0}, {"-0", 1}, {"0", 2}}));
  // With "a" in rows 0 and 2 a key could not name a single row, so the column gives no index at
  // all instead of keeping one of the two rows.
  EXPECT_FALSE(build_key_index(table, 1)) << "a repeated text";
  EXPECT_FALSE(build_key_index(table, 3)) << "no such column";

  MrdTable short_column = table;
  // The number of values must match the row count exactly. A claim of 4 rows over 3 values would
  // leave a row without a key, and a claim of 2 would index a row the table does not have.
  short_column.row_count = 4;  // the columns hold 3 values
  EXPECT_FALSE(build_key_index(short_column, 0));
  MrdTable long_column = table;
  long_column.row_count = 2;
  EXPECT_FALSE(build_key_index(long_column, 0));
  // No rows still gives an index, an empty one. An empty table therefore differs from an unusable
  // column and can be paired by key.
  EXPECT_EQ(build_key_index(make_table("E", {int_column("IDe", {})}), 0), KeyIndex{});
}

// Rows are paired by key when the current table's first column has a name starting with an
// upper-case "ID", the comparison has a column of that name, and both columns give a unique index.
// If one of these fails, row n goes with row n. In both ways the current rows come first in their
// own order, and the unmatched comparison rows follow.
TEST(PairComparisonRows, ByKeyOrByPosition) {
  const MrdTable current = make_table("T", {int_column("IDt", {1, 2, 3}), int_column("v", {10, 20, 30})});
  struct Case {
    const char* label;
    MrdTable current;
    MrdTable comparison;
    const char* key;  // nullptr: by position
    std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> pairs;
    std::vector<std::string> identities;
  };
  using P = std::pair<std::optional<std::size_t>, std::optional<std::size_t>>;
  const auto none = std::nullopt;
  // In the first case the comparison's keys are 5, 3, 1, 4. Current key 1 finds row 2, key 2 finds
  // nothing and key 3 finds row 1; rows 0 and 3 are left over and follow as "5" and "4". An
  // integer key meets a text key there because they are matched by display text. In the second
  // case only the first IDt column gives a usable index, as the other one repeats 1, so reading
  // the wrong one would show as pairing by position.
  const Case cases[] = {
      {"key at another position, comparison-only rows after the current ones in their order",
       current,
       make_table("T", {int_column("v", {1, 2, 3, 4}), text_column("IDt", {"5", "3", "1", "4"})}),
       "IDt",
       {P{0, 2}, P{1, none}, P{2, 1}, P{none, 0}, P{none, 3}},
       {"1", "2", "3", "5", "4"}},
      {"the first of two columns of the key's name",
       current,
       make_table("T", {int_column("IDt", {3, 2, 1}), int_column("IDt", {1, 1, 1})}),
       "IDt",
       {P{0, 2}, P{1, 1}, P{2, 0}},
       {"1", "2", "3"}},
      {"a repeated key in the comparison",
       current,
       make_table("T", {int_column("IDt", {1, 1})}),
       nullptr,
       {P{0, 0}, P{1, 1}, P{2, none}},
       {"Row 1", "Row 2", "Row 3"}},
      {"a repeated key in the current table",
       make_table("T", {int_column("IDt", {4, 4})}),
       current,
       nullptr,
       {P{0, 0}, P{1, 1}, P{none, 2}},
       {"Row 1", "Row 2", "Row 3"}},
      {"no column of the key's name",
       current,
       make_table("T", {int_column("IDx", {1, 2, 3})}),
       nullptr,
       {P{0, 0}, P{1, 1}, P{2, 2}},
       {"Row 1", "Row 2", "Row 3"}},
      {"the first current column is no ID column",
       make_table("T", {int_column("id", {1, 2}), int_column("IDt", {1, 2})}),
       make_table("T", {int_column("id", {2, 1}), int_column("IDt", {2, 1})}),
       nullptr,
       {P{0, 0}, P{1, 1}},
       {"Row 1", "Row 2"}},
      {"a name of just \"ID\"",
       make_table("T", {int_column("ID", {5})}),
       make_table("T", {int_column("ID", {5})}),
       "ID",
       {P{0, 0}},
       {"5"}},
      {"a comparison key column shorter than its table",
       current,
       MrdTable{"T", {int_column("IDt", {1, 2})}, 3, 0, 0},
       nullptr,
       {P{0, 0}, P{1, 1}, P{2, 2}},
       {"Row 1", "Row 2", "Row 3"}},
  };
  for (const Case& c : cases) {
    const RowPairing pairing = pair_comparison_rows(c.current, c.comparison);
    // Checks the reported key too, since a fallback to position can give the same pairs as a key
    // would when both tables have the same order.
    EXPECT_EQ(pairing.key_column, c.key ? std::optional<std::string>(c.key) : std::nullopt) << c.label;
    std::vector<P> pairs;
    std::vector<std::string> names;
    // Asks for the pairs one at a time by their index, the way a page of rows needs them. The
    // identity takes the index of the pair, not of a row: by key it is the key's text from
    // whichever side has the row, by position it is "Row" and a number counted from 1.
    for (std::uint64_t k = 0; k < pairing.size(); ++k) {
      const RowPair pair = pairing.at(k);
      pairs.emplace_back(pair.current, pair.comparison);
      names.push_back(row_identity(pairing, k, c.current, c.comparison));
    }
    EXPECT_EQ(pairs, c.pairs) << c.label;
    EXPECT_EQ(names, c.identities) << c.label;
  }
}

TEST(SortComparisonTables, StatusThenLowerCasedDisplayNameStable) {
  // The raw name serves only as a label that tells entries apart after sorting, which matters for
  // entries whose display names tie.
  auto entry = [](std::string raw, std::string shown, Status status) {
    ComparisonTable table;
    table.table_name = std::move(raw);
    table.table_display_name = std::move(shown);
    table.status = status;
    return table;
  };
  // The accented names need real Unicode lower-casing. If only ASCII letters were lowered,
  // "Étapes" would keep its smaller second byte and come before "étapes", although it was added
  // later, and "İz" would land behind both of them.
  std::vector<ComparisonTable> tables = {
      entry("s1", "Zulu", Status::kSame),         entry("c1", "étapes", Status::kChanged),
      entry("c2", "Zebra", Status::kChanged),     entry("o1", "beta", Status::kComparisonOnly),
      entry("k1", "Alpha", Status::kCurrentOnly), entry("c3", "ABC", Status::kChanged),
      entry("c4", "ab", Status::kChanged),        entry("c5", "abc", Status::kChanged),
      entry("c6", "Étapes", Status::kChanged),    entry("s2", "alpha", Status::kSame),
      entry("c7", "\xC4\xB0z", Status::kChanged),  // "İz" lowers to "i̇z", after "i" and before "j"
      entry("c8", "j", Status::kChanged),         entry("c9", "i", Status::kChanged),
  };
  sort_comparison_tables(tables);
  std::vector<std::string> order;
  for (const auto& table : tables) order.push_back(table.table_name);
  // "ab" before "abc" (a prefix first); "ABC" and "abc" tie and keep their order; the byte order puts
  // "z" before "é"; the two spellings of "étapes" tie.
  EXPECT_THAT(order,
              ::testing::ElementsAre("c4", "c3", "c5", "c9", "c7", "c8", "c2", "c1", "c6", "k1", "o1", "s2", "s1"));
}

// The changes a test makes to copies of one database, each with what the overview says of its table.
TEST(ComparisonOverview, EdgeCasesOverChangedCopies) {
  // Each case copies this database and changes the copies, so the cases stay independent of one
  // another.
  const MrdDatabase base = base_database();
  using Change = std::function<void(MrdDatabase & current, MrdDatabase & comparison)>;
  // Filled by position in the cases below, so the order of the fields matters. Added columns exist
  // only in the comparison and removed ones only in the open database: a comparison-only table of
  // 60 columns counts 60 added, a dropped table of 2 columns counts 2 removed.
  struct Expect {
    Status status;
    std::uint64_t current_rows, comparison_rows, current_only, comparison_only, changed_rows, changed_cells;
    std::uint64_t added, removed, changed_columns;
    bool metadata;
    const char* key;  // nullptr: none
  };
  struct Case {
    const char* label;
    Change change;
    std::string table;
    Expect expect;
    std::vector<std::string> identities;  // of the table's first row page
    std::size_t listed = 1;               // entries of that name
    bool flags_changed = false;
  };
  const MrdTable& team_race = table_named(base, "DYN_team_race");
  // When two rows trade places in a table paired by position, each meets the other's content, so
  // the same columns differ twice. That is why the case expects two rows and twice this number of
  // cells.
  const std::uint64_t swapped_cells = differing_columns(team_race, 0, 1);
  // If the fixture made these two rows alike, swapping them would change nothing and the case
  // would expect a difference that is not there.
  ASSERT_GT(swapped_cells, 0u);
  const MrdTable& division = table_named(base, "STA_division");
  const std::string division_key = format_cell_value(division.columns[0], 0);
  const std::uint64_t stages = table_named(base, "STA_stage").row_count;
  // Reads the first column, so it fits only tables whose key column comes first. It gives the keys
  // in row order, which is also the order in which a page lists rows of the current table.
  auto keys_of = [&](std::string_view table) {
    std::vector<std::string> keys;
    const MrdTable& t = table_named(base, table);
    for (std::size_t r = 0; r < t.row_count; ++r) keys.push_back(format_cell_value(t.columns[0], r));
    return keys;
  };

  // A difference in structure marks a table as changed even when no row differs, and its row page
  // is then empty. A column found on one side only counts as added or removed and not as changed
  // cells: renaming IDcountry's counterpart to IDland gives one of each, no key and no changed
  // row.
  const Case cases[] = {
      {"keyed rows swapped",
       [](MrdDatabase&, MrdDatabase& cmp) { swap_rows(table_named(cmp, "STA_division"), 0, 1); },
       "STA_division",
       {Status::kSame, 2, 2, 0, 0, 0, 0, 0, 0, 0, false, "IDdivision"},
       {}},
      {"rows swapped in a table paired by position",
       [](MrdDatabase&, MrdDatabase& cmp) { swap_rows(table_named(cmp, "DYN_team_race"), 0, 1); },
       "DYN_team_race",
       {Status::kChanged, 8, 8, 0, 0, 2, 2 * swapped_cells, 0, 0, 0, false, nullptr},
       {"Row 1", "Row 2"}},
      {"a repeated key text",
       [](MrdDatabase&, MrdDatabase& cmp) {
         // The copied value makes the key ambiguous, so the table falls back to pairing by
         // position. Row 1 then differs in its first cell alone, which gives one changed row, one
         // changed cell and the identity "Row 2".
         auto& ids = std::get<yrx_mrd::IntegerValues>(table_named(cmp, "STA_region").columns[0].values).values;
         ids[1] = ids[0];
       },
       "STA_region",
       {Status::kChanged, 24, 24, 0, 0, 1, 1, 0, 0, 0, false, nullptr},
       {"Row 2"}},
      {"the key column at another position",
       [](MrdDatabase&, MrdDatabase& cmp) {
         // Moving the key from 0 to 2 shifts all three of the first columns, hence 3 changed
         // columns. The row swap on top shows that the key is still found at its new place: by
         // position the rows would have differed.
         MrdTable& t = table_named(cmp, "STA_division");
         move_column(t, 0, 2);
         swap_rows(t, 0, 1);
       },
       "STA_division",
       {Status::kChanged, 2, 2, 0, 0, 0, 0, 0, 0, 3, false, "IDdivision"},
       {}},
      {"the key column renamed in the comparison",
       [](MrdDatabase&, MrdDatabase& cmp) { table_named(cmp, "STA_country").columns[0].name = "IDland"; },
       "STA_country",
       {Status::kChanged, 12, 12, 0, 0, 0, 0, 1, 1, 0, false, nullptr},
       {}},
      {"a column moved",
       [](MrdDatabase&, MrdDatabase& cmp) {
         MrdTable& t = table_named(cmp, "STA_race_type");
         // A column that only shifts counts as changed. The moved column and the eight behind it,
         // each sliding one place to the left, make the expected 9.
         move_column(t, column_at(t, "mo_weight"), t.columns.size() - 1);
       },
       "STA_race_type",
       {Status::kChanged, 4, 4, 0, 0, 0, 0, 0, 0, 9, false, "IDrace_type"},
       {}},
      {"a column inserted at the front",
       [](MrdDatabase&, MrdDatabase& cmp) {
         MrdTable& t = table_named(cmp, "STA_cyclist_state");
         // Needs one value for each of the table's 4 rows. Both original columns move one place to
         // the right and count as changed, while the cells are still compared by column name, so
         // no row differs.
         t.columns.insert(t.columns.begin(), int_column("inserted", {0, 0, 0, 0}));
       },
       "STA_cyclist_state",
       {Status::kChanged, 4, 4, 0, 0, 0, 0, 1, 0, 2, false, "IDcyclist_state"},
       {}},
      {"a column changed in type",
       [](MrdDatabase&, MrdDatabase& cmp) {
         // Cells of different types are unequal even when the numbers agree, so every row has
         // exactly one changed cell. For the same reason it does not matter whether a value fits
         // into 16 bits.
         MrdColumn& c = table_named(cmp, "STA_stage").columns[3];
         yrx_mrd::ShortValues shorts;
         for (auto v : std::get<yrx_mrd::IntegerValues>(c.values).values)
           shorts.values.push_back(static_cast<std::int16_t>(v));
         // Must come after the loop, because the assignment destroys the integer list that the
         // loop reads.
         c.values = std::move(shorts);
       },
       "STA_stage",
       {Status::kChanged, stages, stages, 0, 0, stages, stages, 0, 0, 1, false, "IDstage"},
       keys_of("STA_stage")},
      {"a float cell 0 against -0",
       [](MrdDatabase& cur, MrdDatabase& cmp) {
         // Both sides are set, so the cells differ in the sign alone, whatever number the fixture
         // put there.
         std::get<yrx_mrd::FloatValues>(table_named(cur, "STA_division").columns[2].values).values[0] = 0x00000000u;
         std::get<yrx_mrd::FloatValues>(table_named(cmp, "STA_division").columns[2].values).values[0] = 0x80000000u;
       },
       "STA_division",
       {Status::kChanged, 2, 2, 0, 0, 1, 1, 0, 0, 0, false, "IDdivision"},
       {division_key}},
      {"meta_a changed",
       [](MrdDatabase&, MrdDatabase& cmp) { table_named(cmp, "STA_invitation_state").meta_a = 7; },
       "STA_invitation_state",
       {Status::kChanged, 3, 3, 0, 0, 0, 0, 0, 0, 0, true, "IDinvitation_state"},
       {}},
      {"a table dropped from the comparison",
       [](MrdDatabase&, MrdDatabase& cmp) {
         // A table on one side only still names a key, taken from its own first column. All 6 of
         // its rows count as current-only and none as changed.
         std::erase_if(cmp.tables, [](const MrdTable& t) { return t.name == "STA_type_rider"; });
       },
       "STA_type_rider",
       {Status::kCurrentOnly, 6, 0, 6, 0, 0, 0, 0, 2, 0, false, "IDtype_rider"},
       keys_of("STA_type_rider")},
      {"a comparison-only table of 60 columns",
       [](MrdDatabase&, MrdDatabase& cmp) { cmp.tables.push_back(wide_table(3)); },
       "GAM_wide",
       {Status::kComparisonOnly, 0, 3, 0, 3, 0, 0, 60, 0, 0, false, "IDwide"},
       {"1", "2", "3"}},
      {"a one-sided table without an ID column",
       [](MrdDatabase& cur, MrdDatabase&) {
         // The name "idx" does not start with "ID", so no key is reported and the rows are named
         // by their position.
         cur.tables.push_back(make_table("GAM_plain", {int_column("idx", {4, 5})}));
       },
       "GAM_plain",
       {Status::kCurrentOnly, 2, 0, 2, 0, 0, 0, 0, 1, 0, false, nullptr},
       {"Row 1", "Row 2"}},
      {"a name repeated in the open database",
       [](MrdDatabase& cur, MrdDatabase& cmp) {
         // The open database now lists this name twice, and both entries describe the first table
         // of that name: they report 3 rows, not the 1 row of the table added here.
         cur.tables.push_back(make_table("STA_invitation_state", {int_column("IDinvitation_state", {1})}));
         std::get<yrx_mrd::TextValues>(table_named(cmp, "STA_invitation_state").columns[1].values).values[0] = "OTHER";
       },
       "STA_invitation_state",
       {Status::kChanged, 3, 3, 0, 0, 1, 1, 0, 0, 0, false, "IDinvitation_state"},
       {keys_of("STA_invitation_state")[0]},
       2},
      {"a name repeated in the comparison",
       [](MrdDatabase&, MrdDatabase& cmp) {
         // A repeat in the comparison adds no entry. The first table of the name is used and still
         // matches, so the added one leaves no trace in the result.
         cmp.tables.push_back(make_table("STA_cyclist_state", {int_column("other", {1})}));
       },
       "STA_cyclist_state",
       {Status::kSame, 4, 4, 0, 0, 0, 0, 0, 0, 0, false, "IDcyclist_state"},
       {}},
      {"differing database flags",
       [](MrdDatabase&, MrdDatabase& cmp) { cmp.database_flags ^= 5; },
       "STA_division",
       {Status::kSame, 2, 2, 0, 0, 0, 0, 0, 0, 0, false, "IDdivision"},
       {},
       1,
       true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MrdDatabase current = base, comparison = base;
    // The change has to be made before opening, since opening writes the comparison to its file
    // and hands the current database over to the session.
    c.change(current, comparison);
    Comparison compared;
    auto overview = compared.open(std::move(current), comparison);
    ASSERT_TRUE(overview) << overview.error();

    const auto entries = entries_named(*overview, c.table);
    ASSERT_EQ(entries.size(), c.listed);
    for (const ComparisonTable* t : entries) {
      const Expect& e = c.expect;
      EXPECT_EQ(t->status, e.status);
      EXPECT_EQ(t->current_rows, e.current_rows);
      EXPECT_EQ(t->comparison_rows, e.comparison_rows);
      EXPECT_EQ(t->current_only_rows, e.current_only);
      EXPECT_EQ(t->comparison_only_rows, e.comparison_only);
      EXPECT_EQ(t->changed_rows, e.changed_rows);
      EXPECT_EQ(t->changed_cells, e.changed_cells);
      EXPECT_EQ(t->added_columns, e.added);
      EXPECT_EQ(t->removed_columns, e.removed);
      EXPECT_EQ(t->changed_columns, e.changed_columns);
      EXPECT_EQ(t->metadata_changed, e.metadata);
      EXPECT_EQ(t->key_column, e.key ? std::optional<std::string>(e.key) : std::nullopt);
      EXPECT_EQ(t->table_display_name, table_display_name(yrx_2026(), c.table));
    }
    // Every other table is the same, and the totals add the listed entries up (a repeated name twice).
    const std::size_t differing = c.expect.status == Status::kSame ? 0 : c.listed;
    // A table whose name is repeated in the open database counts once for each of its entries.
    EXPECT_EQ(overview->changed_tables + overview->current_only_tables + overview->comparison_only_tables, differing);
    const auto& e = c.expect;
    // The database total includes rows found on one side only, unlike the changed rows of a single
    // table. The dropped table of 6 rows adds 6 here although its own changed count is 0.
    EXPECT_EQ(overview->changed_rows, c.listed * (e.current_only + e.comparison_only + e.changed_rows));
    EXPECT_EQ(overview->changed_cells, c.listed * e.changed_cells);
    EXPECT_EQ(overview->database_flags_changed, c.flags_changed);
    // The database flags count as well: when they differ, the result is not identical even though
    // every table is the same.
    EXPECT_EQ(overview->identical, differing == 0 && !c.flags_changed);
    // Tables from both databases are listed, so dropping one from the comparison leaves the length
    // unchanged. The GAM_ tables are the ones a case adds on one side, and a repeated name in the
    // open database adds one more entry.
    EXPECT_EQ(overview->tables.size(), base.tables.size() + (c.table.starts_with("GAM_") ? 1 : 0) + (c.listed - 1));

    const ComparisonRowsPage page = compared.rows(c.table);
    EXPECT_EQ(identities(page), c.identities);
    // The total counts differing rows over all pages. It equals the length of the list here
    // because each case's rows fit on one page.
    EXPECT_EQ(page.total, c.identities.size());
  }
}

TEST(ComparisonOverview, IdenticalCopy) {
  const MrdDatabase base = base_database();
  Comparison compared;
  auto overview = compared.open(base, base);
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_TRUE(overview->identical);
  EXPECT_FALSE(overview->database_flags_changed);
  // The name comes from the path given to the session, and no such file was written, so the
  // overview does not need the file to exist.
  EXPECT_EQ(overview->current_file_name, "current.mrd");
  EXPECT_EQ(overview->comparison_file_name, "comparison.mrd");
  EXPECT_EQ(overview->comparison_path, compared.path.string());
  EXPECT_EQ(overview->changed_tables + overview->current_only_tables + overview->comparison_only_tables, 0u);
  EXPECT_EQ(overview->changed_rows + overview->changed_cells, 0u);
  ASSERT_EQ(overview->tables.size(), base.tables.size());
  for (const auto& table : overview->tables) {
    EXPECT_EQ(table.status, Status::kSame) << table.table_name;
    // Equal tables can be asked for too. They answer with an empty page and not with an error.
    const ComparisonRowsPage page = compared.rows(table.table_name);
    EXPECT_EQ(page.total, 0u) << table.table_name;
    EXPECT_TRUE(page.rows.empty());
  }
}

// A name that is not valid UTF-8 falls back to "database.mrd"; the path shows the broken byte as U+FFFD.
TEST(ComparisonOverview, FileNamesAndPath) {
  TempDir dir;
  const MrdDatabase base = base_database();
  const auto path = dir / "old\xff.mrd";
  write_bytes(path, database_bytes(base));
  AppState state;
  // The path "/" has no file name, which makes the current side use the fallback name as well.
  open_session(state, base, &yrx_2026(), "/");
  auto overview = open_comparison_database(path.string(), state);
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_EQ(overview->current_file_name, "database.mrd");
  EXPECT_EQ(overview->comparison_file_name, "database.mrd");
  EXPECT_EQ(overview->comparison_path, (dir / "old\xEF\xBF\xBD.mrd").string());
}

// The cells of one-sided and changed rows: 0 against -0 as shown, and 60 columns cut to 40.
TEST(ComparisonRows, CellsOfEachStatus) {
  MrdDatabase current = base_database();
  MrdDatabase comparison = current;
  // Both sides are set in row 1, so this cell differs only in its sign. The renamed text in the
  // same row makes a second changed cell.
  std::get<yrx_mrd::FloatValues>(table_named(current, "STA_division").columns[2].values).values[1] = 0x00000000u;
  std::get<yrx_mrd::FloatValues>(table_named(comparison, "STA_division").columns[2].values).values[1] = 0x80000000u;
  std::get<yrx_mrd::TextValues>(table_named(comparison, "STA_division").columns[1].values).values[1] = "RENAMED";
  current.tables.push_back(wide_table(2));
  MrdTable other = wide_table(1);
  // Renamed so that the two wide tables do not meet: one exists only in the open database and the
  // other only in the comparison.
  other.name = "GAM_other";
  comparison.tables.push_back(std::move(other));
  Comparison compared;
  ASSERT_TRUE(compared.open(std::move(current), comparison));

  const ComparisonRowsPage division = compared.rows("STA_division");
  ASSERT_EQ(division.rows.size(), 1u);
  const ComparisonRow& changed = division.rows[0];
  EXPECT_EQ(changed.status, Status::kChanged);
  EXPECT_EQ(changed.current_row_index, 1u);
  EXPECT_EQ(changed.comparison_row_index, 1u);
  EXPECT_EQ(changed.changed_cells, 2u);
  EXPECT_FALSE(changed.truncated);
  // A changed row lists only the cells that differ, in column order. The key column is equal on
  // both sides and is left out.
  ASSERT_EQ(changed.cells.size(), 2u);
  EXPECT_EQ(changed.cells[0].column_name, "CONSTANT");
  EXPECT_EQ(changed.cells[0].comparison_value, "RENAMED");
  EXPECT_EQ(changed.cells[1].column_name, "value_f_ratioRaceWanted");
  EXPECT_EQ(changed.cells[1].column_display_name,
            column_display_name(yrx_2026(), "STA_division", "value_f_ratioRaceWanted"));
  EXPECT_EQ(changed.cells[1].current_value, "0");
  EXPECT_EQ(changed.cells[1].comparison_value, "-0");

  // Runs the same checks for both directions. The side that lacks the row has neither a row index
  // nor cell values, and these are absent rather than empty.
  for (const auto& [name, current_side] : {std::pair{"GAM_wide", true}, std::pair{"GAM_other", false}}) {
    SCOPED_TRACE(name);
    const ComparisonRowsPage page = compared.rows(name);
    EXPECT_EQ(page.table_name, name);
    ASSERT_EQ(page.rows.size(), current_side ? 2u : 1u);
    const ComparisonRow& row = page.rows[0];
    EXPECT_EQ(row.identity, "1");
    EXPECT_EQ(row.status, current_side ? Status::kCurrentOnly : Status::kComparisonOnly);
    EXPECT_EQ(row.current_row_index, current_side ? std::optional<std::uint64_t>(0) : std::nullopt);
    EXPECT_EQ(row.comparison_row_index, current_side ? std::nullopt : std::optional<std::uint64_t>(0));
    // The count covers the whole row, while the list of cells stops at 40; the truncated flag
    // reports the gap.
    EXPECT_EQ(row.changed_cells, 60u);
    EXPECT_TRUE(row.truncated);
    ASSERT_EQ(row.cells.size(), 40u);
    // Column 0 is IDwide, so the fortieth cell is value_39, and in row 0 it holds 39 * 100 = 3900.
    EXPECT_EQ(row.cells[39].column_name, "value_39");
    EXPECT_EQ(row.cells[39].current_value, current_side ? std::optional<std::string>("3900") : std::nullopt);
    EXPECT_EQ(row.cells[39].comparison_value, current_side ? std::nullopt : std::optional<std::string>("3900"));
  }
}

// Pages around the page size, past the end and at the largest offset, by key and by position. The
// expected sequence of differing rows comes from how the tables were built.
TEST(ComparisonRows, Pages) {
  MrdDatabase current, comparison;
  // By key: 250 rows of which every one changes, and 10 rows only in the comparison.
  current.tables.push_back(
      make_table("GAM_keyed", {int_column("IDkey", counting(250)), int_column("v", counting(250))}));
  // The values start at 1000 against 1 in the open database, so no pair agrees: key 1 compares 1
  // with 1000, key 250 compares 250 with 1249. Keys 251 to 260 have no partner.
  comparison.tables.push_back(
      make_table("GAM_keyed", {int_column("IDkey", counting(260)), int_column("v", counting(260, 1000))}));
  // By position: 130 current rows, 100 in the comparison, every second one of those changed.
  std::vector<std::int32_t> changed_half = counting(100);
  // Changes the even indexes, 50 of the 100 shared rows. No value from counting is negative, so -1
  // differs everywhere.
  for (std::size_t i = 0; i < 100; i += 2) changed_half[i] = -1;
  current.tables.push_back(make_table("GAM_steps", {int_column("step", counting(130))}));
  comparison.tables.push_back(make_table("GAM_steps", {int_column("step", changed_half)}));

  struct Expected {
    std::string identity;
    Status status;
  };
  std::vector<Expected> keyed, steps;
  for (int i = 1; i <= 250; ++i) keyed.push_back({std::to_string(i), Status::kChanged});
  for (int i = 251; i <= 260; ++i) keyed.push_back({std::to_string(i), Status::kComparisonOnly});
  // Gives Row 1, Row 3 and so on up to Row 99, followed by Row 101 to Row 130: 50 changed and 30
  // current-only rows, 80 in all.
  for (int i = 0; i < 100; i += 2) steps.push_back({"Row " + std::to_string(i + 1), Status::kChanged});
  for (int i = 100; i < 130; ++i) steps.push_back({"Row " + std::to_string(i + 1), Status::kCurrentOnly});

  Comparison compared;
  ASSERT_TRUE(compared.open(std::move(current), comparison));
  struct Request {
    std::uint64_t offset, limit;
  };
  // The limits lie around the smallest and largest page size. The offsets lie around the switch
  // from changed to current-only rows at 50, the end of the position-paired list at 80 and the end
  // of the keyed list at 260. With the last request, offset plus limit wraps around to 94, so a
  // plain sum would look like a valid end.
  const Request requests[] = {{0, 0},
                              {0, 20},
                              {0, 21},
                              {0, 50},
                              {0, 100},
                              {0, 101},
                              {0, 1000},
                              {19, 20},
                              {20, 20},
                              {21, 20},
                              {40, 20},
                              {49, 20},
                              {50, 20},
                              {79, 20},
                              {80, 20},
                              {99, 100},
                              {100, 100},
                              {200, 100},
                              {259, 5},
                              {260, 5},
                              {261, 5},
                              {kMaxOffset, 1000},
                              {kMaxOffset - 5, 100}};
  for (const auto& [table, expected] : {std::pair{"GAM_keyed", &keyed}, std::pair{"GAM_steps", &steps}}) {
    for (const Request& r : requests) {
      SCOPED_TRACE(std::string(table) + " offset " + std::to_string(r.offset) + " limit " + std::to_string(r.limit));
      const ComparisonRowsPage page = compared.rows(table, r.offset, r.limit);
      EXPECT_EQ(page.total, expected->size());
      // The page repeats the requested offset as it came, even when that lies past the end.
      EXPECT_EQ(page.offset, r.offset);
      // Limits are held between 20 and 100: 0 gives 20, 21 stays 21, and 1000 gives 100.
      const std::uint64_t size = std::max<std::uint64_t>(std::min<std::uint64_t>(r.limit, 100), 20);
      // The offset is cut to the list's length before the size is added, so the sum cannot
      // overflow. For the 80 rows paired by position, offset 79 gives one row, and 80 or more
      // gives none.
      const std::size_t first = std::min<std::uint64_t>(r.offset, expected->size());
      const std::size_t last = std::min<std::uint64_t>(first + size, expected->size());
      // Stops the test on a wrong length, because the loop below indexes the expected list by the
      // page's rows.
      ASSERT_EQ(page.rows.size(), last - first);
      for (std::size_t i = 0; i < page.rows.size(); ++i) {
        EXPECT_EQ(page.rows[i].identity, (*expected)[first + i].identity);
        EXPECT_EQ(page.rows[i].status, (*expected)[first + i].status);
      }
    }
  }
}

// A table without columns keeps the row count its file claims; pairing it by position must not cost
// a pair per claimed row.
TEST(ComparisonRows, ColumnlessTablesWithHugeRowCounts) {
  MrdDatabase current, comparison;
  // Claims 4294967295 rows without storing a single value. Building one pair per claimed row would
  // need a huge amount of memory, so the pairs have to be worked out from the counts.
  current.tables.push_back(MrdTable{"GAM_empty", {}, 0xFFFFFFFFu, 0, 0});
  comparison.tables.push_back(MrdTable{"GAM_empty", {}, 5, 0, 0});
  AppState state;
  open_session(state, std::move(current), nullptr);
  // Puts the comparison straight into the session, without a file. The guard from lock() is a
  // temporary and ends with this statement, so the commands below can take the lock themselves.
  state.editor_state.lock()->get()->comparison = ComparisonDatabase{"/c/other.mrd", std::move(comparison)};
  auto overview = get_comparison_overview(state);
  ASSERT_TRUE(overview) << overview.error();
  ASSERT_EQ(overview->tables.size(), 1u);
  // The first 5 rows exist on both sides and have no cells to differ in; all the others exist only
  // in the open database.
  EXPECT_EQ(overview->tables[0].current_only_rows, 0xFFFFFFFFu - 5);
  EXPECT_EQ(overview->tables[0].changed_rows, 0u);
  auto page = get_comparison_rows("GAM_empty", 0, 20, state);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->total, 0xFFFFFFFFu - 5);
  // Rows 1 to 5 are equal and skipped, so the first differing row is the sixth.
  EXPECT_EQ(identities(*page).front(), "Row 6");
  EXPECT_EQ(page->rows.front().changed_cells, 0u);
  EXPECT_FALSE(page->rows.front().truncated);
  // There are 4294967290 differing rows, so this offset is the index of the last one. Five equal
  // rows come before them and numbering starts at 1, which gives Row 4294967295.
  auto last = get_comparison_rows("GAM_empty", 0xFFFFFFFFu - 6, 20, state);
  ASSERT_TRUE(last);
  EXPECT_THAT(identities(*last), ::testing::ElementsAre("Row 4294967295"));
}

TEST(ComparisonCommands, MessagesInOrder) {
  TempDir dir;
  const MrdDatabase base = base_database();
  const auto good = dir / "other.mrd";
  write_bytes(good, database_bytes(base));
  write_bytes(dir / "garbage.mrd", {1, 2, 3});
  std::filesystem::create_directory(dir / "folder.mrd");

  AppState state;
  // Path and file checks come before the lock, so they answer with no database open.
  struct Case {
    std::string path;
    std::string error;
  };
  // Takes the expected text from the parser itself, given the same bytes and path, so the test
  // checks that the command passes the message on unchanged.
  auto parse_error = [&] {
    auto parsed = parse_file(dir / "garbage.mrd", std::vector<std::uint8_t>{1, 2, 3});
    return parsed ? std::string() : parsed.error();
  }();
  // The helper gives an empty text if parsing succeeds; this check ends the test in that case.
  ASSERT_THAT(parse_error, ::testing::StartsWith("Could not parse " + (dir / "garbage.mrd").string() + ": "));
  // Each path passes the checks that stop the ones before it, and only the last, a readable
  // database, gets as far as needing a session. A folder gets the same answer as a missing file,
  // even with the right extension.
  const Case cases[] = {
      {(dir / "other.txt").string(), "Choose a Velmora .mrd file"},
      {"other.mrd", "Choose an absolute database path"},
      {(dir / "missing.mrd").string(), "Database does not exist: " + (dir / "missing.mrd").string()},
      {(dir / "folder.mrd").string(), "Database does not exist: " + (dir / "folder.mrd").string()},
      {(dir / "garbage.mrd").string(), parse_error},
      {good.string(), "Open a database first"},
  };
  for (const Case& c : cases) EXPECT_EQ(open_comparison_database(c.path, state).error(), c.error) << c.path;
  // The table name is looked at last: an unknown name first reports the missing session, then the
  // missing comparison, and only after both exist the missing table.
  EXPECT_EQ(get_comparison_overview(state).error(), "Open a database first");
  EXPECT_EQ(get_comparison_rows("nope", 0, 0, state).error(), "Open a database first");

  // A folder cannot get past the path rules, and the shared reader refuses it too.
  EXPECT_EQ(read_whole_file(dir / "folder.mrd").error(), (dir / "folder.mrd").string() + " is not a regular file");

  open_session(state, base, &yrx_2026());
  EXPECT_EQ(get_comparison_overview(state).error(), "Choose a second database to compare first");
  EXPECT_EQ(get_comparison_rows("nope", 0, 0, state).error(), "Choose a second database to compare first");
  ASSERT_TRUE(open_comparison_database(good.string(), state));
  EXPECT_EQ(get_comparison_rows("nope", 0, 0, state).error(), "The comparison table does not exist");
  // Table names are matched with their letter case.
  EXPECT_EQ(get_comparison_rows("sta_division", 0, 0, state).error(), "The comparison table does not exist");

  // A failed open keeps the earlier comparison.
  EXPECT_EQ(open_comparison_database((dir / "garbage.mrd").string(), state).error(), parse_error);
  auto kept = get_comparison_overview(state);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->comparison_path, good.string());

  // With a poisoned state the path and parse errors still come back unchanged, so those checks run
  // without the lock. The relative "x.txt" breaks two rules and reports the extension, which is
  // therefore tested before the absolute path.
  poison_editor_state(state);
  EXPECT_EQ(open_comparison_database("x.txt", state).error(), "Choose a Velmora .mrd file");
  EXPECT_EQ(open_comparison_database((dir / "garbage.mrd").string(), state).error(), parse_error);
  for (const auto& error : {open_comparison_database(good.string(), state).error(),
                            get_comparison_overview(state).error(), get_comparison_rows("nope", 0, 0, state).error()})
    EXPECT_EQ(error, "Editor state is unavailable");
}

TEST(ComparisonCommands, FollowTheOpenDatabase) {
  TempDir dir;
  MrdDatabase base = base_database();
  const auto current_path = dir / "current.mrd";
  const auto other_path = dir / "other.mrd";
  write_bytes(current_path, database_bytes(base));
  write_bytes(other_path, database_bytes(base));
  AppState state;
  // Uses the real open command on a real file, so the session under test is the one that command
  // sets up.
  ASSERT_TRUE(open_database(current_path.string(), state));
  auto overview = open_comparison_database(other_path.string(), state);
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_TRUE(overview->identical);

  // An unsaved edit shows in the next overview and row page.
  std::size_t division = 0;
  for (std::size_t t = 0; t < base.tables.size(); ++t)
    if (base.tables[t].name == "STA_division") division = t;
  // The arguments are table index, row and column, so this changes the text column of the first
  // division. Nothing is saved, and the file on disk keeps its old content.
  ASSERT_TRUE(update_cell(division, 0, 1, "EDITED", state));
  auto edited = get_comparison_overview(state);
  ASSERT_TRUE(edited);
  EXPECT_FALSE(edited->identical);
  // Changed tables sort before equal ones, so the only edited table must stand first.
  ASSERT_EQ(edited->tables.front().table_name, "STA_division");
  EXPECT_EQ(edited->tables.front().changed_cells, 1u);
  auto page = get_comparison_rows("STA_division", 0, 0, state);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].cells.at(0).current_value, "EDITED");

  // Opening a database drops the comparison with the session.
  ASSERT_TRUE(open_database(current_path.string(), state));
  // Reopening even the same file starts a new session, and the comparison has to be chosen again.
  EXPECT_EQ(get_comparison_overview(state).error(), "Choose a second database to compare first");
  EXPECT_EQ(get_comparison_rows("STA_division", 0, 0, state).error(), "Choose a second database to compare first");
}

TEST(ComparisonCommands, ThroughTheDispatcher) {
  TempDir dir;
  const MrdDatabase base = base_database();
  MrdDatabase other = base;
  // This table has no key, so swapping two rows yields two changed rows and a null key column in
  // the JSON.
  swap_rows(table_named(other, "DYN_team_race"), 0, 1);
  write_bytes(dir / "current.mrd", database_bytes(base));
  write_bytes(dir / "other.mrd", database_bytes(other));
  AppState state;
  Dispatcher dispatcher(make_command_table(), state, 2);
  // Parameters go in as JSON text and results come back as JSON text, so this test also covers the
  // field names and status words seen by a caller.
  ASSERT_TRUE(dispatcher.call("open_database", nlohmann::json{{"path", (dir / "current.mrd").string()}}.dump()));
  auto opened =
      dispatcher.call("open_comparison_database", nlohmann::json{{"path", (dir / "other.mrd").string()}}.dump());
  ASSERT_TRUE(opened) << opened.error();
  const auto overview = nlohmann::ordered_json::parse(*opened);
  EXPECT_EQ(overview["changedTables"], 1);
  EXPECT_EQ(overview["tables"][0]["tableName"], "DYN_team_race");
  EXPECT_EQ(overview["tables"][0]["status"], "changed");
  EXPECT_TRUE(overview["tables"][0]["keyColumn"].is_null());
  // Asking again gives the same JSON as the open command did, since nothing was edited in between.
  EXPECT_EQ(nlohmann::ordered_json::parse(dispatcher.call("get_comparison_overview", "{}").value()), overview);

  auto rows = dispatcher.call("get_comparison_rows",
                              nlohmann::json{{"tableName", "DYN_team_race"}, {"offset", 0}, {"limit", 5}}.dump());
  ASSERT_TRUE(rows) << rows.error();
  const auto page = nlohmann::ordered_json::parse(*rows);
  // The limit of 5 is raised to 20, but only the two swapped rows differ.
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(page["rows"][0]["identity"], "Row 1");
  EXPECT_EQ(page["rows"][0]["status"], "changed");
  EXPECT_TRUE(page["rows"][0]["cells"][0].contains("comparisonValue"));
}

}  // namespace
}  // namespace spokewright

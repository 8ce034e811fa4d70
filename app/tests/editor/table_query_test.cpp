/*
 * Runs table queries (search, filters, sort, row windows) against small in-memory databases and
 * compares the returned row numbers, or the exact error text, with what is expected. Queries
 * mostly go through the Query helper, which builds the label maps and calls run_table_query on its
 * own session; the window tests call run_table_query_window on a session directly. Small cases
 * list their answers by hand, while the larger generated tables compute them with a plain search
 * or std::stable_sort over the same data. Because a session keeps state between queries, tests
 * choose on purpose between reusing one and starting afresh, and after editing cells directly they
 * must drop the kept answers before running again.
 */
#include "editor/table_query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "editor/references.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "query_fixture.hpp"
#include "text/case.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;
using Rows = std::vector<std::size_t>;

using namespace spokewright::testing::query_fixture;

// The same columns without rows: only the up-front checks can answer.
MrdTable without_rows(const MrdTable& table) {
  MrdTable empty = table;
  // The values are emptied but keep their data type, so checks that depend on the kind of column
  // still see the same column.
  for (auto& column : empty.columns) column.values = yrx_mrd::empty_values(yrx_mrd::data_type_of(column.values));
  // The row count is stored apart from the column values, so it has to be reset as well or the
  // table would still claim its old rows.
  empty.row_count = 0;
  return empty;
}

// One session over the sample database; every query of a test runs in it, so each answer also shows
// that the kept answer of the query before did not stand in for it.
struct Query {
  EditorSession session;
  // In the sample database table 1 holds the cyclists, and its team column takes its labels from
  // table 0. Tests that build a database with a single table must set this to 0 before calling run
  // or table.
  std::size_t table_index = 1;

  explicit Query(MrdDatabase db = sample_database()) {
    session.database = std::move(db);
    session.profile = &kProfile;
  }
  // Looked up again at each call, so it follows later changes to table_index and to the session's
  // database.
  const MrdTable& table() const { return session.database.tables[table_index]; }
  std::expected<Rows, std::string> run(const TableQuery& query) {
    // The label maps are rebuilt from the current database for each run, so an edited label is
    // already in them. Whatever is remembered between two runs therefore lives in the session, not
    // in this helper.
    const ReferenceLabelMaps maps = build_reference_label_maps(session.database, session.profile, table());
    auto rows = run_table_query(session, table_index, query, maps);
    if (!rows) return std::unexpected(rows.error());
    // The rows are copied into a vector of their own, so an answer can be compared with a literal
    // list and stays unchanged when the session runs another query.
    return Rows(rows->begin(), rows->end());
  }
  // Shorthand for a query with the default settings for applying filters and checking operands;
  // tests that change those build a TableQuery themselves. The search arrives as a view, so its
  // text has to live until the call returns, and leaving it out is distinct from passing an empty
  // one.
  std::expected<Rows, std::string> run(const std::vector<TableFilterInput>& filters, FilterMode mode = FilterMode::kAll,
                                       const std::vector<TableSortInput>& sort = {},
                                       std::optional<std::string_view> search = std::nullopt) {
    TableQuery query;
    query.search = search;
    query.filters = filters;
    query.mode = mode;
    query.sort = sort;
    return run(query);
  }
};

// The second value stays absent unless it is given, which is how the tests form a range filter
// without an end. It can also be passed to an operator that takes one value, as the kept query
// test does with kGreaterThan.
TableFilterInput filter(std::size_t column, FilterOperator op, std::string value,
                        std::optional<std::string> second = std::nullopt) {
  return {column, op, std::move(value), std::move(second)};
}

// Each case runs one filter alone, so the rows it returns come from that operator on that kind of
// column. A reference column answers to both its label and its key: "BLUE HAWKS" and "20" both
// give rows 0 and 5, while an ordering such as greater than 15 looks at the key and so also takes
// row 3, whose team 99 has no label.
TEST(RunTableQuery, EachOperatorOnEachKindOfColumn) {
  using enum FilterOperator;
  struct Case {
    const char* what;
    TableFilterInput filter;
    // Either the matching rows in ascending order or the full error text; the comparison covers
    // both, so a query that fails where rows are expected is reported as a mismatch.
    std::expected<Rows, std::string> expected;
  };
  // Rows 0 and 5 pass both <= 0.1 and >= 0.1, so a stored 0.1 has to count as equal to the typed
  // one, although 0.1 in single precision is slightly more than in double. Row 2 is NaN: it fails
  // both comparisons yet passes notEquals. A NaN end does not open a range: "nan" to "3" gives
  // only the rows equal to 3, and row 1, which is below 3, stays out.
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
  Query q;
  for (const Case& c : cases) EXPECT_EQ(q.run({c.filter}), c.expected) << c.what;
}

// Filters run in the order given and stop at the first one that settles the row. That order is
// visible in the result, because a numeric comparison on text that is not a number fails the whole
// query and not just that row.
TEST(RunTableQuery, ModesStopEvaluatingEarly) {
  using enum FilterOperator;
  Query q;
  // Rows 1 and 4 hold n/a and n/b: the numeric filter must never see them.
  EXPECT_EQ(q.run({filter(kInt, kEquals, "3"), filter(kCode, kGreaterThan, "4")}, FilterMode::kAll), Rows{0});
  // Rows 1 and 4 are accepted by the first filter, so the numeric one sees only the others and
  // adds rows 2 and 3. Row 0 passed "greater than 4" above but does not pass "greater than 6".
  EXPECT_EQ(q.run({filter(kCode, kContains, "n/"), filter(kCode, kGreaterThan, "6")}, FilterMode::kAny),
            (Rows{1, 2, 3, 4}));
  // An empty contains accepts each row, so nothing shields the numeric filter from row 1 and the
  // query fails.
  EXPECT_EQ(q.run({filter(kName, kContains, ""), filter(kCode, kGreaterThan, "4")}, FilterMode::kAll),
            std::unexpected(std::string("gene_sz_code is not numeric")));
  // With no filters at all, kAny keeps every row; it does not read as "no filter matched".
  EXPECT_EQ(q.run({}, FilterMode::kAny), (Rows{0, 1, 2, 3, 4, 5}));
  // The answer is in row order, not grouped by filter: 3 matches rows 0 and 5, 7 matches row 2,
  // and the result is 0, 2, 5.
  EXPECT_EQ(q.run({filter(kInt, kEquals, "3"), filter(kInt, kEquals, "7")}, FilterMode::kAny), (Rows{0, 2, 5}));
}

// A row is found when the text shown in any of its columns holds the search, whatever the column's
// kind. That is why "nan" finds both a float cell in row 2 and a name in row 4.
TEST(RunTableQuery, SearchReadsDisplayedTextAndLabels) {
  Query q;
  struct Case {
    std::string search;
    Rows expected;
  };
  const Case cases[] = {
      {"ab", {0}},                             // xABy
      {"lions", {2, 4}},                       // the label of team 10, not the cell
      {"none", {1}},                           // the empty reference's label
      {"9", {1, 3, 5}},                        // (9) lists and the unknown team 99
      {"nan", {2, 4}},                         // a NaN float and Banana
      {"0.1", {0, 5}},                         // float texts
      {"false", {1, 3, 4}},                    // boolean texts
      {"zz", {}},           {" \tXaB ", {0}},  // trimmed and lower-cased here
  };
  for (const Case& c : cases) EXPECT_EQ(q.run({}, FilterMode::kAll, {}, c.search), c.expected) << c.search;
  // Search and filters combine (NaN, false and Banana hold an a).
  EXPECT_EQ(q.run({filter(kInt, FilterOperator::kGreaterThan, "3")}, FilterMode::kAll, {}, "a"), (Rows{2, 3, 4}));
}

// A search and the text filters find what the full lower case of each text holds, for texts of
// every length around the eight-byte steps, with the letters' neighbours (@ [ ` {) and a non-ASCII
// character at every place.
TEST(RunTableQuery, SearchFoldsTextsOfEveryLength) {
  std::vector<std::string> texts;
  // Lengths 0 to 20 cover texts shorter than one eight-byte step, exactly one or two steps, and
  // each possible remainder after a step.
  for (std::size_t length = 0; length <= 20; ++length) {
    // The lower bound of 1 lets length 0 through once, so the table also holds an empty text.
    // Together with two texts for each place in the longer ones this makes 421 rows.
    for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
      std::string text;
      // The start of the eight-character pattern moves with the place, so each character lands at
      // each offset within a step. For length 3, place 0 gives "@A[" and place 1 gives "A[Z".
      for (std::size_t i = 0; i < length; ++i) text += "@A[Z`a{z"[(i + at) % 8];
      texts.push_back(text);
      // The inserted pair changes length when folded: the Kelvin sign takes three bytes and its
      // lower case, a plain k, takes one. Offsets in the original text therefore do not carry over
      // to the folded one, and the only k in the data comes from this sign.
      if (length > 0) texts.push_back(text.substr(0, at) + "\u00c9\u212a" + text.substr(at));
    }
  }
  MrdDatabase db;
  db.tables.push_back(make_table("T", {text_column("t", texts)}));
  Query q(db);
  q.table_index = 0;
  // The needles are already in lower case and have no blanks around them, because the expected
  // rows are computed without folding or trimming them. "az" and "za{" occur in no text and must
  // find nothing, while the last needle is nine bytes long and so reaches past one eight-byte
  // step.
  for (const std::string needle : {"a", "z", "@a", "[z", "`", "{", "az", "za{", "\u00e9k", "ka", "@a[z`a{z@"}) {
    Rows contains, starts, ends;
    for (std::size_t row = 0; row < texts.size(); ++row) {
      const std::string lowered = unicode_lower(texts[row]);
      if (lowered.find(needle) != std::string::npos) contains.push_back(row);
      if (lowered.starts_with(needle)) starts.push_back(row);
      if (lowered.ends_with(needle)) ends.push_back(row);
    }
    // The table has a single column, so the search and the contains filter have to give the same
    // rows.
    EXPECT_EQ(q.run({}, FilterMode::kAll, {}, needle), contains) << needle;
    EXPECT_EQ(q.run({filter(0, FilterOperator::kContains, needle)}), contains) << needle;
    EXPECT_EQ(q.run({filter(0, FilterOperator::kStartsWith, needle)}), starts) << needle;
    EXPECT_EQ(q.run({filter(0, FilterOperator::kEndsWith, needle)}), ends) << needle;
  }
}

// Descending order is not the ascending list read backwards, since equal keys keep their row order
// both ways. By team, ascending gives 3, 0, 5, 1, 2, 4 and descending 2, 4, 1, 0, 5, 3, with 0
// still before 5. Row 3 comes first when ascending because its unknown team shows as 99, and
// digits sort before letters.
TEST(RunTableQuery, SortKeysByColumnKind) {
  using enum SortDirection;
  Query q;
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
  for (const Case& c : cases) EXPECT_EQ(q.run({}, FilterMode::kAll, c.sort), c.expected) << c.what;
}

// A sort with many ties and NaNs is the stable sort by the keys, NaN after every number.
TEST(RunTableQuery, SortIsStableUnderTiesAndNaNs) {
  std::vector<float> values;
  std::vector<std::int32_t> groups;
  // At most 42 different key pairs (3 groups times 13 numbers and NaN) are spread over 500 rows,
  // so most places in the order are decided by the row number alone.
  for (int i = 0; i < 500; ++i) {
    values.push_back(i % 11 == 0 ? std::nanf("") : static_cast<float>((i * 37) % 13));
    groups.push_back(i % 3);
  }
  MrdDatabase db;
  db.tables.push_back(make_table("T", {float_column("f", values), int_column("g", groups)}));
  Query q(db);
  q.table_index = 0;
  Rows expected(500);
  std::iota(expected.begin(), expected.end(), std::size_t{0});
  std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
    if (groups[a] != groups[b]) return groups[a] > groups[b];
    const bool an = std::isnan(values[a]), bn = std::isnan(values[b]);
    // Two NaNs count as equal and a number comes before a NaN. A bare < would make NaN equal to
    // every number, which is not a valid ordering for std::stable_sort.
    if (an || bn) return !an && bn;
    return values[a] < values[b];
  });
  // The first sort entry is the main key: column 1 holds the groups and column 0 the floats, the
  // reverse of their order in the table.
  EXPECT_EQ(q.run({}, FilterMode::kAll, {{1, SortDirection::kDescending}, {0, SortDirection::kAscending}}), expected);
}

// Two numeric keys (the second with NaNs) in both directions: windows cut from a partial order of a
// larger table are the slices of the stable sort too.
TEST(RunTableQuery, WindowsOfTwoNumericKeys) {
  constexpr std::size_t kRows = 6000;
  std::vector<float> values;
  std::vector<std::int32_t> groups;
  for (std::size_t i = 0; i < kRows; ++i) {
    values.push_back(i % 11 == 0 ? std::nanf("") : static_cast<float>((i * 37) % 13) - 6.0f);
    // The cast comes before the subtraction because the remainder is unsigned: 0 - 2 would wrap
    // round to a huge number instead of giving -2. Keys on both sides of zero make the order of
    // negative numbers count as well.
    groups.push_back(static_cast<std::int32_t>((i * 7) % 5) - 2);
  }
  MrdDatabase db;
  db.tables.push_back(make_table("T", {float_column("f", values), int_column("g", groups)}));
  for (const SortDirection first : {SortDirection::kAscending, SortDirection::kDescending}) {
    for (const SortDirection second : {SortDirection::kAscending, SortDirection::kDescending}) {
      // The sign turns an ascending three-way result into a descending one. A result of 0 stays 0,
      // so ties keep their row order in both directions.
      const int s1 = first == SortDirection::kAscending ? 1 : -1;
      const int s2 = second == SortDirection::kAscending ? 1 : -1;
      Rows expected(kRows);
      std::iota(expected.begin(), expected.end(), std::size_t{0});
      std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
        if (groups[a] != groups[b]) return s1 * (groups[a] < groups[b] ? -1 : 1) < 0;
        const bool an = std::isnan(values[a]), bn = std::isnan(values[b]);
        // A three-way result with NaN above every number. For a NaN against 3 it is 1; descending
        // multiplies that by -1, so the NaN comes first, and two NaNs give 0.
        const int c = an || bn ? (an == bn ? 0 : (an ? 1 : -1)) : (values[a] > values[b]) - (values[a] < values[b]);
        return s2 * c < 0;
      });
      const std::vector<TableSortInput> sort = {{1, first}, {0, second}};
      const TableQuery query{std::nullopt, {}, FilterMode::kAll, sort};
      // One session serves all three windows of a query, so the second and third are asked of a
      // session that has already answered for the same sort.
      EditorSession session;
      session.database = db;
      // Half-open ranges at the start, middle and end of the order. Each group has 1200 rows, so
      // each window lies inside one group and the second key decides it. With that key descending
      // the first window starts with the group's NaNs, about 109 of them, and then passes into the
      // numbers.
      for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 200}, {3000, 3200}, {5800, 6000}}) {
        const auto window = run_table_query_window(session, 0, query, from, to).value();
        EXPECT_EQ(Rows(window.rows.begin(), window.rows.end()),
                  Rows(expected.begin() + static_cast<std::ptrdiff_t>(from),
                       expected.begin() + static_cast<std::ptrdiff_t>(to)))
            << from;
      }
    }
  }
}

// Texts that agree in their first 8 or 16 bytes, a text that ends where another holds a zero byte,
// and the numbers at the edges (both zeros, infinities, a subnormal, NaN) sort as a comparison of
// the whole keys does, ties in row order, in both directions.
TEST(RunTableQuery, SortOfLongTextsAndEdgeNumbers) {
  using namespace std::string_literals;
  // The s suffix keeps the written zero byte, so those texts are nine bytes long; as plain
  // literals they would end at the zero and equal "abcdefgh". The expected order is "abcdefgh",
  // then the two with a zero byte, then "abcdefgha". Rows 0 and 1 differ only in their 17th byte,
  // and rows 0 and 5 only in case, which makes them a tie.
  const std::vector<std::string> texts = {
      "abcdefghijklmnopq", "abcdefghijklmnopp", "abcdefgh",  "abcdefgh\0"s, "abcdefg",     "ABCDEFGHIJKLMNOPQ", "",
      "abcdefghijklmnop",  "abcdefgha",         "abcdefghb", "b",           "abcdefgh\0"s,
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Ascending, the rows come out as 3, 6, 8, 0, 1, 7, 10, 5, 2, 9, 4, 11. The four zeros tie
  // whatever their sign and stay in row order, and the subnormals sort on either side of them
  // instead of counting as zero.
  const std::vector<float> numbers = {-0.0f, 0.0f, kInf,    -kInf, std::nanf(""), 1e-45f,
                                      -1.0f, 0.0f, -1e-45f, kInf,  -0.0f,         std::nanf("")};
  MrdDatabase db;
  db.tables.push_back(make_table("T", {text_column("t", texts), float_column("f", numbers)}));
  Query q(db);
  q.table_index = 0;
  const auto lower = [](std::string text) {
    // std::tolower needs a value in the range of unsigned char, hence the inner cast. Folding byte
    // by byte is enough here because these texts are plain ASCII.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  const auto number_order = [](float x, float y) {  // negative, zero, positive; NaN last
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? 1 : -1);
    return (x > y) - (x < y);
  };
  for (SortDirection direction : {SortDirection::kAscending, SortDirection::kDescending}) {
    const int sign = direction == SortDirection::kAscending ? 1 : -1;
    Rows by_text(texts.size()), by_number(numbers.size());
    std::iota(by_text.begin(), by_text.end(), std::size_t{0});
    std::iota(by_number.begin(), by_number.end(), std::size_t{0});
    std::stable_sort(by_text.begin(), by_text.end(), [&](std::size_t a, std::size_t b) {
      // The comparison covers the full length, zero bytes included, so a text that is the
      // beginning of another one sorts before it.
      const int c = lower(texts[a]).compare(lower(texts[b]));
      return sign * ((c > 0) - (c < 0)) < 0;
    });
    std::stable_sort(by_number.begin(), by_number.end(),
                     [&](std::size_t a, std::size_t b) { return sign * number_order(numbers[a], numbers[b]) < 0; });
    EXPECT_EQ(q.run({}, FilterMode::kAll, {{0, direction}}), by_text);
    EXPECT_EQ(q.run({}, FilterMode::kAll, {{1, direction}}), by_number);
  }
}

// Texts sort by their full lower case wherever their first non-ASCII byte falls (inside the first 16
// bytes, across their end or past them), with context-sensitive lower cases, ill-formed bytes and
// rows past the text column's end (empty texts); the whole order and windows cut from a partial
// order alike, in both directions, ties broken by a second key and then by row.
TEST(RunTableQuery, SortOfNonAsciiTextsIsTheirLowerCaseOrder) {
  const std::vector<std::string> base = {"\u00c9mile",
                                         "\u00e9mile",
                                         "EMILE",
                                         "emile",
                                         "Zo\u00eb",
                                         "zoe",
                                         "ZO\u00cb",
                                         "\u0130stanbul",
                                         "istanbul",
                                         "i\u0307stanbul",
                                         "\u039f\u0394\u039f\u03a3",
                                         "\u03bf\u03b4\u03bf\u03c2",
                                         "\u03bf\u03b4\u03bf\u03c3",
                                         "abcdefghijklmnop\u00c9",
                                         "ABCDEFGHIJKLMNOP\u00e9",
                                         "abcdefghijklmnopz",
                                         "abcdefghijklmnop",
                                         "abcdefghijklmno\u00c9",
                                         "ab\xff",
                                         "AB\xfe",
                                         "AB\xff",
                                         "",
                                         "Stra\u00dfe",
                                         "STRA\u1e9eE",
                                         "STRASSE",
                                         "strasse",
                                         "\u212aelvin",
                                         "kelvin",
                                         "KELVIN"};
  // The text column is ten values shorter than the group column, so the last ten rows of the table
  // have no text of their own.
  constexpr std::size_t kRows = 6000, kTexts = 5990;
  std::vector<std::string> texts;
  std::vector<std::int32_t> groups;
  for (std::size_t i = 0; i < kRows; ++i) {
    groups.push_back(static_cast<std::int32_t>((i * 7) % 5));
    // There are 29 base texts and 31 shares no factor with 29, so the walk visits all of them
    // before it repeats. Every third row keeps its text as it is and the others get a digit from 0
    // to 3, which gives longer texts with the same beginning as well as exact repeats.
    if (i < kTexts) texts.push_back(base[(i * 31) % base.size()] + (i % 3 == 0 ? "" : std::to_string(i % 4)));
  }
  MrdDatabase db;
  db.tables.push_back(make_table("T", {int_column("g", groups), text_column("t", texts)}));
  std::vector<std::string> lowered;
  // Rows without a stored text are expected to sort as empty ones, tied with the rows that really
  // hold an empty text.
  for (std::size_t i = 0; i < kRows; ++i) lowered.push_back(i < kTexts ? unicode_lower(texts[i]) : std::string());
  for (SortDirection direction : {SortDirection::kAscending, SortDirection::kDescending}) {
    const int sign = direction == SortDirection::kAscending ? 1 : -1;
    Rows expected(kRows);
    std::iota(expected.begin(), expected.end(), std::size_t{0});
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
      const int c = lowered[a].compare(lowered[b]);
      if (c != 0) return sign * c < 0;
      // The second key stays ascending whichever way the texts are sorted, matching the fixed
      // direction in the query below.
      return groups[a] < groups[b];
    });
    const std::vector<TableSortInput> sort = {{1, direction}, {0, SortDirection::kAscending}};
    const TableQuery query{std::nullopt, {}, FilterMode::kAll, sort};
    Query q(db);
    q.table_index = 0;
    EXPECT_EQ(q.run(query), expected);
    // The windows get a session of their own, so they cannot be cut from the complete order that q
    // has just worked out.
    Query windows(db);
    for (const auto& [first, end] : {std::pair<std::size_t, std::size_t>{0, 200}, {2500, 2700}, {5800, 6000}}) {
      const auto window = run_table_query_window(windows.session, 0, query, first, end).value();
      // The total counts all the rows that match, not the 200 in the window.
      EXPECT_EQ(window.total, kRows);
      EXPECT_EQ(Rows(window.rows.begin(), window.rows.end()),
                Rows(expected.begin() + static_cast<std::ptrdiff_t>(first),
                     expected.begin() + static_cast<std::ptrdiff_t>(end)))
          << first;
    }
  }
}

// Filters are checked in the order given, and the sort columns only after them, so the first
// problem in that order is the one reported. Within a range filter the first value comes before
// the missing second one: "one" without an end is refused as not a number.
TEST(RunTableQuery, RefusesInOrderBeforeAnyRowIsRead) {
  using enum FilterOperator;
  struct Case {
    std::vector<TableFilterInput> filters;
    std::vector<TableSortInput> sort;
    std::string expected;
  };
  // The message quotes the operand as typed, blanks included, which is why " x " gives two spaces
  // before "is".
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
      {{filter(kName, kContains, ""), filter(99, kContains, "")},
       {{9, SortDirection::kAscending}},
       "Filter column 99 does not exist"},
  };
  Query q;
  // With no rows left, an error cannot come from reading a cell. The last check relies on this
  // too: equals "abc" on the number column fails when there are rows but gives an empty answer
  // here.
  q.session.database.tables[1] = without_rows(q.table());
  for (const Case& c : cases) EXPECT_EQ(q.run(c.filters, FilterMode::kAll, c.sort).error(), c.expected);
  // Operands of the text operators are not tested up front.
  EXPECT_EQ(q.run({filter(kInt, kEquals, "abc")}), Rows{});
}

TEST(RunTableQuery, FiltersCheckedButNotApplied) {
  using enum FilterOperator;
  Query q;
  // Every row stays, in sort order, and a filter that would fail at its first row never runs.
  const std::vector<TableFilterInput> filters = {filter(kInt, kEquals, "3"), filter(kCode, kGreaterThan, "4")};
  const std::vector<TableSortInput> sort = {{kTeam, SortDirection::kAscending}};
  // The final false turns off applying the filters; they are still part of the query and are still
  // checked.
  TableQuery query{std::nullopt, filters, FilterMode::kAll, sort, false};
  EXPECT_EQ(q.run(query), (Rows{3, 0, 5, 1, 2, 4}));
  // Their up-front checks still hold.
  const std::vector bad_column{filter(8, kContains, "")};
  query.filters = bad_column;
  EXPECT_EQ(q.run(query).error(), "Filter column 8 does not exist");
  const std::vector bad_range{filter(kInt, kBetween, "1")};
  query.filters = bad_range;
  EXPECT_EQ(q.run(query).error(), "A range filter needs a second value");
}

TEST(RunTableQuery, OperandsCheckedWhenReached) {
  using enum FilterOperator;
  Query q;
  const std::vector range{filter(kInt, kBetween, "1")};
  // With kWhenReached a missing range end is noticed only when a row gets as far as that filter,
  // so the search decides whether the same query fails or gives an empty answer.
  TableQuery query{std::nullopt, range, FilterMode::kAll, {}, true, OperandChecks::kWhenReached};
  EXPECT_EQ(q.run(query).error(), "A range filter needs a second value");  // at the first row
  query.search = "zz";                                                     // no row reaches the filter
  EXPECT_EQ(q.run(query), Rows{});
  const std::vector bad_column{filter(kName, kContains, "a"), filter(8, kContains, "")};
  // The search "zz" is still set and no row reaches a filter, yet the missing column is refused,
  // so column checks do not wait for rows even in this mode.
  query.filters = bad_column;
  EXPECT_EQ(q.run(query).error(), "Filter column 8 does not exist");  // columns stay up front
}

// Each query differs from the one before in one part of its key; each answer is the one a session
// without a kept query gives.
TEST(RunTableQuery, KeptQueryIsKeyedByEveryPart) {
  using enum FilterOperator;
  using enum SortDirection;
  struct Step {
    const char* what;
    std::optional<std::string_view> search;
    std::vector<TableFilterInput> filters;
    FilterMode mode;
    std::vector<TableSortInput> sort;
    bool apply_filters;
    OperandChecks checks;
  };
  const auto up = OperandChecks::kUpFront;
  // Each step changes one part and leaves the rest alone, even where that part has no effect: the
  // operator step keeps the second value "5" although kGreaterThan takes one value. The last two
  // steps differ only in when operands are checked, and give an empty answer and then an error.
  const std::vector<Step> steps = {
      {"base", std::nullopt, {filter(kInt, kBetween, "3", "6")}, FilterMode::kAll, {{kName, kAscending}}, true, up},
      {"second value",
       std::nullopt,
       {filter(kInt, kBetween, "3", "5")},
       FilterMode::kAll,
       {{kName, kAscending}},
       true,
       up},
      {"value", std::nullopt, {filter(kInt, kBetween, "0", "5")}, FilterMode::kAll, {{kName, kAscending}}, true, up},
      {"operator",
       std::nullopt,
       {filter(kInt, kGreaterThan, "0", "5")},
       FilterMode::kAll,
       {{kName, kAscending}},
       true,
       up},
      {"filter column",
       std::nullopt,
       {filter(kId, kGreaterThan, "0", "5")},
       FilterMode::kAll,
       {{kName, kAscending}},
       true,
       up},
      {"sort direction",
       std::nullopt,
       {filter(kId, kGreaterThan, "0", "5")},
       FilterMode::kAll,
       {{kName, kDescending}},
       true,
       up},
      {"sort column",
       std::nullopt,
       {filter(kId, kGreaterThan, "0", "5")},
       FilterMode::kAll,
       {{kTeam, kDescending}},
       true,
       up},
      {"search", "ab", {filter(kId, kGreaterThan, "0", "5")}, FilterMode::kAll, {{kTeam, kDescending}}, true, up},
      {"search as normalised",
       " AB ",
       {filter(kId, kGreaterThan, "0", "5")},
       FilterMode::kAll,
       {{kTeam, kDescending}},
       true,
       up},
      {"a second filter",
       "ab",
       {filter(kId, kGreaterThan, "0"), filter(kInt, kEquals, "7")},
       FilterMode::kAll,
       {{kTeam, kDescending}},
       true,
       up},
      {"mode",
       "ab",
       {filter(kId, kGreaterThan, "0"), filter(kInt, kEquals, "7")},
       FilterMode::kAny,
       {{kTeam, kDescending}},
       true,
       up},
      {"first filter's value",
       "ab",
       {filter(kId, kGreaterThan, "5"), filter(kInt, kEquals, "7")},
       FilterMode::kAny,
       {{kTeam, kDescending}},
       true,
       up},
      {"filters not applied",
       "ab",
       {filter(kId, kGreaterThan, "5"), filter(kInt, kEquals, "7")},
       FilterMode::kAny,
       {{kTeam, kDescending}},
       false,
       up},
      {"operands when reached",
       "zz",
       {filter(kInt, kBetween, "1")},
       FilterMode::kAll,
       {},
       true,
       OperandChecks::kWhenReached},
      {"operands up front", "zz", {filter(kInt, kBetween, "1")}, FilterMode::kAll, {}, true, up},
  };
  Query kept;
  // Starts as an error with an empty text, which no step gives, so the first step also counts as a
  // change.
  std::expected<Rows, std::string> before = std::unexpected(std::string());
  for (const Step& s : steps) {
    const TableQuery query{s.search, s.filters, s.mode, s.sort, s.apply_filters, s.checks};
    // A new session for each step has nothing kept, so its answer is the reference for the session
    // that has run all the steps before.
    Query fresh;
    const auto expected = fresh.run(query);
    EXPECT_EQ(kept.run(query), expected) << s.what;
    // Each answer has to differ from the one before, or a wrongly reused answer would go
    // unnoticed. The exception is " AB ", which is the same search as "ab" once trimmed and
    // lower-cased and so must give the same rows.
    if (std::string_view(s.what) != "search as normalised") {
      EXPECT_NE(expected, before) << s.what;
    }
    before = expected;
  }
}

// A change to the table, or to a table its labels come from, is seen by the next run of the same query.
TEST(RunTableQuery, DroppedByChanges) {
  Query q;
  const std::vector<TableSortInput> by_team = {{kTeam, SortDirection::kAscending}};
  // Besides fixing the starting order, this run leaves an answer in the session that the edits
  // below would make out of date.
  ASSERT_EQ(q.run({}, FilterMode::kAll, by_team), (Rows{3, 0, 5, 1, 2, 4}));
  // Team 20 ("blue Hawks") becomes "zebras": its cyclists move behind the "Red Lions".
  std::get<yrx_mrd::TextValues>(q.session.database.tables[0].columns[1].values).values[1] = "zebras";
  // The edit writes straight into the column, so the session has to be told. Only table 0 is
  // named, yet the kept answer belongs to table 1, so dropping must also reach the tables that
  // take their labels from the changed one.
  drop_table_query_cache(q.session, 0);
  EXPECT_EQ(q.run({}, FilterMode::kAll, by_team), (Rows{3, 1, 2, 4, 0, 5}));
  // Cyclist 2 joins team 20.
  std::get<yrx_mrd::IntegerValues>(q.session.database.tables[1].columns[kTeam].values).values[1] = 20;
  drop_table_query_cache(q.session, 1);
  // Row 1 now shows "zebras" and moves from just after row 3 to between rows 0 and 5, as ties
  // follow the row order.
  EXPECT_EQ(q.run({}, FilterMode::kAll, by_team), (Rows{3, 2, 4, 0, 1, 5}));
  // Key 0 is the empty reference that row 1 held at first, so after everything is dropped the
  // order from before the previous edit must come back.
  std::get<yrx_mrd::IntegerValues>(q.session.database.tables[1].columns[kTeam].values).values[1] = 0;
  drop_all_table_query_caches(q.session);
  EXPECT_EQ(q.run({}, FilterMode::kAll, by_team), (Rows{3, 1, 2, 4, 0, 5}));
}

}  // namespace
}  // namespace spokewright

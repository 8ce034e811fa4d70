/*
 * Checks the bulk operations on cyclists, teams and race stages, together with the date and amount
 * helpers behind them. A test builds a profile database, edits cells by name while it still owns
 * the data, moves the database into an editor session, and sends a request whose table index is
 * looked up by name. Most of the work goes through the preview, which lists changes without making
 * them; the last two tests apply requests and look at the session afterwards. Refusals are
 * compared by their full text, so both the wording and the order of the checks are pinned.
 */
#include "bulk/domain_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/model_lookup.hpp"
#include "editor/references.hpp"
#include "editor/table_page.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "profiles/display_names.hpp"
#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using ::testing::ElementsAre;
using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

// The database builder and the session both default to this same profile, so the table and column
// names in the tests match the data. Changing the index changes what nearly every test runs on.
const GameProfile& profile() { return game_profiles()[1]; }

// EXPECT_NE records a missing table but does not stop, so the function still returns an index. A
// later odd failure in the same test may just follow from this one.
std::size_t table_at(const MrdDatabase& db, std::string_view name) {
  std::size_t index = 0;
  EXPECT_NE(first_table(db, name, &index), nullptr) << name;
  return index;
}

std::size_t column_at(const MrdDatabase& db, std::string_view table, std::string_view column) {
  std::size_t index = 0;
  EXPECT_NE(first_column(db.tables[table_at(db, table)], column, &index), nullptr) << table << "." << column;
  return index;
}

// The reference points into the database's own column storage. Assigning through it replaces the
// whole column; it must not be used once the database is moved away or the table's columns are
// erased.
MrdColumn& column_of(MrdDatabase& db, std::string_view table, std::string_view column) {
  return db.tables[table_at(db, table)].columns[column_at(db, table, column)];
}

// Reads a cell as its formatted text, so integer and text columns can be compared in the same way.
std::string cell(const MrdDatabase& db, std::string_view table, std::string_view column, std::size_t row) {
  return format_cell_value(db.tables[table_at(db, table)].columns[column_at(db, table, column)], row);
}

// ASSERT_TRUE needs a void function and returns from this helper alone. The calling test carries
// on after a cell that would not parse.
void set_cell(MrdDatabase& db, std::string_view table, std::string_view column, std::size_t row,
              std::string_view text) {
  ASSERT_TRUE(parse_cell_value(column_of(db, table, column), row, text).has_value()) << column << " " << text;
}

// Owns the application state for one test. The database is moved in, so edits to the data have to
// come before the constructor, and the session then holds the one live copy.
struct Editor {
  AppState state;
  explicit Editor(MrdDatabase database = fixtures::build_profile_database(profile()),
                  const GameProfile* with = &profile()) {
    open_session(state, std::move(database), with);
  }
  // The temporary from lock() ends with the return statement, so callers use the reference without
  // holding it. The tests drive an editor from a single thread.
  EditorSession& session() { return *state.editor_state.lock()->get(); }
  // A reference rather than a snapshot: a test that keeps it across an apply sees the new values.
  const MrdDatabase& db() { return session().database; }
};

// Rows go in exactly as given, unsorted and with duplicates, because several tests check how the
// operation itself orders and merges them.
DomainBulkRequest request(const MrdDatabase& db, std::string_view table, std::vector<std::uint64_t> rows,
                          DomainBulkOperation operation, std::optional<std::int32_t> amount = std::nullopt,
                          std::optional<std::string> team = std::nullopt) {
  return {table_at(db, table), std::move(rows), operation, amount, std::move(team)};
}

constexpr auto kAbilities = DomainBulkOperation::kAdjustCyclistAbilities;
constexpr auto kMove = DomainBulkOperation::kMoveCyclistsToTeam;
constexpr auto kRoster = DomainBulkOperation::kAdjustTeamRosterAbilities;
constexpr auto kShift = DomainBulkOperation::kShiftRaceDates;

// Text is read as a number and written back as eight digits. Surrounding blanks (a UTF-8 no-break
// space too), a plus sign and leading zeros are accepted, so "10101" becomes "00010101". Shifts
// count real days: ten years back from 20250101 is 3653 days because of three leap days, and the
// other 7 of 3660 lead to 20141225.
TEST(ShiftDateText, ShiftsChecksAndNormalises) {
  // There are two refusals. Text that is no 32-bit integer, such as "2147483648", "is not a
  // YYYYMMDD date"; an integer that names no day, such as 100000101 or 20250229, "is not a valid"
  // one. Both quote the input untrimmed where a case has blanks. A third message covers results
  // outside years 1 to 9999.
  const struct {
    std::string_view text;
    std::int32_t days;
    std::string_view want;  // "!" and the refusal
  } cases[] = {
      {"20250228", 1, "20250301"},
      {"20240228", 1, "20240229"},
      {"20241231", 1, "20250101"},
      {"20250101", -3660, "20141225"},
      {"20000228", 1, "20000229"},
      {"19000228", 1, "19000301"},
      {"20250301", -1, "20250228"},
      {"99991231", 1, "!The shifted date is outside years 0001 to 9999"},
      {"00010101", -1, "!The shifted date is outside years 0001 to 9999"},
      {"10101", -1, "!The shifted date is outside years 0001 to 9999"},
      {"99991231", 0, "99991231"},
      {" +20250101 ", 0, "20250101"},
      {"\t0020250101\xC2\xA0", 0, "20250101"},
      {"10101", 0, "00010101"},
      {"20000229", 0, "20000229"},
      {"20250229", 0, "!20250229 is not a valid YYYYMMDD date"},
      {"19000229", 0, "!19000229 is not a valid YYYYMMDD date"},
      {"20251301", 0, "!20251301 is not a valid YYYYMMDD date"},
      {"20250100", 0, "!20250100 is not a valid YYYYMMDD date"},
      {"20250431", 0, "!20250431 is not a valid YYYYMMDD date"},
      {"0", 0, "!0 is not a valid YYYYMMDD date"},
      {"9999", 0, "!9999 is not a valid YYYYMMDD date"},
      {"-20250101", 0, "!-20250101 is not a valid YYYYMMDD date"},
      {"100000101", 0, "!100000101 is not a valid YYYYMMDD date"},
      {" 2025-01-01", 0, "! 2025-01-01 is not a YYYYMMDD date"},
      {"", 0, "! is not a YYYYMMDD date"},
      {"2147483648", 0, "!2147483648 is not a YYYYMMDD date"},
      {"2025 0101", 0, "!2025 0101 is not a YYYYMMDD date"},
  };
  for (const auto& c : cases) {
    auto got = shift_date_text(c.text, c.days);
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), c.want.substr(1)) << c.text;
    } else {
      // The streamed got.error() is evaluated only when the assertion fails, so it is not read
      // while got holds a value.
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

// Day 0 is 1970-01-01 and earlier days are negative. The fixed values anchor the count; the walk
// below then shows that there are no gaps or repeats between them.
TEST(CivilDays, KnownDaysAndRoundTrip) {
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({2000, 3, 1}), 11017);
  EXPECT_EQ(days_from_civil({1969, 12, 31}), -1);
  EXPECT_EQ(days_from_civil({1, 1, 1}), -719162);
  EXPECT_EQ(days_from_civil({9999, 12, 31}), 2932896);
  // A running counter stands in for a second calendar. It starts at -719162 and grows by one per
  // day up to 2932896, which makes 3652059 days checked in both directions.
  std::int64_t expected = days_from_civil({1, 1, 1});
  for (std::int64_t year = 1; year <= 9999; ++year) {
    for (unsigned month = 1; month <= 12; ++month) {
      // days_in_month sets the end of the loop, so it is tested as well: a month one day short
      // would put the next month's first day out of step with the counter.
      for (unsigned day = 1; day <= days_in_month(year, month); ++day) {
        // ASSERT stops at the first mismatch. With EXPECT, a single slip could repeat for millions
        // of later days.
        ASSERT_EQ(days_from_civil({year, month, day}), expected) << year << "-" << month << "-" << day;
        const CivilDate back = civil_from_days(expected);
        ASSERT_TRUE(back.year == year && back.month == month && back.day == day) << expected;
        ++expected;
      }
    }
  }
  // Years 0, -4 and -400 are leap years in this calendar. They lie below the range allowed for
  // date text, but the day arithmetic still has to round-trip there.
  for (const std::int64_t year : {std::int64_t{0}, std::int64_t{-4}, std::int64_t{-400}}) {
    const CivilDate back = civil_from_days(days_from_civil({year, 2, 29}));
    EXPECT_TRUE(back.year == year && back.month == 2 && back.day == 29) << year;
  }
  // Two days from 28 February to 1 March means that year 0 has a 29 February.
  EXPECT_EQ(days_from_civil({0, 3, 1}) - days_from_civil({0, 2, 28}), 2);
}

TEST(DomainAmount, Limits) {
  const struct {
    std::optional<std::int32_t> amount;
    std::string_view want;
  } cases[] = {
      {std::nullopt, "!Enter a calendar shift"},
      {0, "!The calendar shift cannot be zero"},
      {3661, "!The calendar shift must be between -3660 and 3660"},
      {-3661, "!The calendar shift must be between -3660 and 3660"},
      {2147483647, "!The calendar shift must be between -3660 and 3660"},
      {3660, "3660"},
      {-3660, "-3660"},
      {1, "1"},
  };
  for (const auto& c : cases) {
    // The second argument is the name put into the messages, so one check serves several amounts.
    // The limits are inclusive: 3660 passes and 3661 does not. Zero lies within the range and is
    // refused with its own message.
    auto got = check_domain_amount(c.amount, "calendar shift");
    if (c.want.starts_with('!')) {
      EXPECT_EQ(got.error(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(std::to_string(*got), c.want);
    }
  }
}

TEST(RequiredNames, FirstMatchOrMessage) {
  // Table A and column x both appear twice, and the lower index must win. The lookups are
  // case-sensitive, so "a" is missing although "A" exists.
  const std::vector<MrdTable> tables = {make_table("A", {int_column("x", {}), int_column("x", {})}),
                                        make_table("A", {}), make_table("B", {})};
  EXPECT_EQ(find_required_table(tables, "A"), 0u);
  EXPECT_EQ(find_required_table(tables, "B"), 2u);
  EXPECT_EQ(find_required_table(tables, "a").error(), "Required table a is missing");
  EXPECT_EQ(find_required_column(tables[0], "x"), 0u);
  EXPECT_EQ(find_required_column(tables[2], "x").error(), "Required column B.x is missing");
}

// The checks before any operation runs, in their order.
TEST(DomainBulkEdit, RefusalsBeforeTheOperation) {
  Editor editor;
  const MrdDatabase& db = editor.db();
  const std::uint64_t cyclists = table_at(db, "DYN_cyclist");
  const std::uint64_t rows = db.tables[cyclists].row_count;
  // Returns the preview's result unopened, so a check can read the refusal directly.
  const auto answer = [&](DomainBulkRequest r) { return preview_domain_bulk_edit(std::move(r), editor.state); };
  EXPECT_EQ(answer({999, {0}, kAbilities, 5, {}}).error(), "Table index 999 does not exist");
  EXPECT_EQ(answer(request(db, "DYN_cyclist", {}, kAbilities, 5)).error(), "Select at least one row first");
  // The missing rows are given out of order and twice, yet the lowest, rows + 1, is reported. This
  // message counts rows from zero, unlike the contract message in the move test, which counts from
  // one.
  EXPECT_EQ(answer(request(db, "DYN_cyclist", {rows + 5, 0, rows + 1, rows + 5}, kAbilities, 5)).error(),
            fmt::format("Row {} does not exist in DYN_cyclist", rows + 1));
  // Each operation belongs to one table. The selected row exists and the amounts are valid here,
  // so the table is the sole reason to refuse.
  EXPECT_EQ(answer(request(db, "DYN_cyclist", {0}, kShift, 1)).error(), "This tool is only available from STA_race");
  EXPECT_EQ(answer(request(db, "DYN_team", {0}, kAbilities, 1)).error(),
            "This tool is only available from DYN_cyclist");
  EXPECT_EQ(answer(request(db, "DYN_cyclist", {0}, kRoster, 1)).error(), "This tool is only available from DYN_team");
  EXPECT_EQ(answer(request(db, "DYN_cyclist", {0}, kAbilities)).error(), "Enter a ability adjustment");
  EXPECT_EQ(answer(request(db, "DYN_team", {0}, kRoster, 0)).error(), "The roster ability adjustment cannot be zero");
  EXPECT_EQ(answer(request(db, "STA_race", {0}, kShift, -3661)).error(),
            "The calendar shift must be between -3660 and 3660");
  // A move needs a team and ignores the amount, here 5. A key made of blanks counts as no key at
  // all.
  EXPECT_EQ(answer(request(db, "DYN_cyclist", {0}, kMove, 5)).error(), "Choose a destination team");
  EXPECT_EQ(answer(request(db, "DYN_cyclist", {0}, kMove, 5, " \t ")).error(), "Choose a destination team");
  EXPECT_EQ(answer(request(db, "DYN_cyclist", {0}, kMove, std::nullopt, "0102")).error(), "Team 0102 does not exist");

  // Only the two editions: no profile, or another profile, refuses even valid rows.
  constexpr GameProfile kOther{"other", "Other", "1", {}, {}, {}};
  // The cast gives both list elements the same pointer type, without which the loop's list could
  // not be deduced. The database is the usual one, so the profile alone causes the refusal.
  for (const GameProfile* with : {static_cast<const GameProfile*>(nullptr), &kOther}) {
    Editor plain(fixtures::build_profile_database(profile()), with);
    EXPECT_EQ(preview_domain_bulk_edit(request(plain.db(), "DYN_cyclist", {0}, kAbilities, 5), plain.state).error(),
              "Domain tools require a recognized Velmora database");
  }
  AppState closed;
  // The default request has no rows either, so this message also shows that the open session is
  // checked before the selection.
  EXPECT_EQ(apply_domain_bulk_edit({}, closed).error(), "Open a database first");
}

TEST(DomainBulkEdit, AbilitiesClampAndComeColumnByColumn) {
  MrdDatabase db = fixtures::build_profile_database(profile());
  // The starting values sit at, below and above the 1 to 99 range, and at both ends of a 32-bit
  // integer. They are written before the database moves into the editor.
  set_cell(db, "DYN_cyclist", "charac_i_plain", 0, "99");
  set_cell(db, "DYN_cyclist", "charac_i_plain", 1, "0");
  set_cell(db, "DYN_cyclist", "charac_i_plain", 2, "150");
  set_cell(db, "DYN_cyclist", "charac_i_mountain", 0, "2147483647");
  set_cell(db, "DYN_cyclist", "charac_i_mountain", 1, "-2147483648");
  Editor editor(std::move(db));
  // Row 2 is selected twice and the rows are unsorted on purpose. Since a preview leaves the
  // database alone, every run starts from the same cells: 99 gives 94 for -5 even after the +5
  // run.
  const auto run = [&](std::int32_t amount) {
    auto got =
        preview_domain_bulk_edit(request(editor.db(), "DYN_cyclist", {2, 0, 1, 2}, kAbilities, amount), editor.state);
    EXPECT_TRUE(got.has_value()) << got.error();
    // On a refusal an empty preview is returned, so the lookups below fail as ordinary mismatches
    // instead of reading a missing value.
    return got.value_or(DomainBulkPreview{});
  };
  // Finds a change by display name and row. An empty result means that the cell is not listed,
  // which is how an unchanged value appears.
  const auto after_of = [](const DomainBulkPreview& preview, std::string_view column, std::uint64_t row) {
    for (const DomainChange& change : preview.changes)
      if (change.column_name == column && change.row_index == row) return std::optional(change.after_value);
    return std::optional<std::string>();
  };
  const DomainBulkPreview up = run(5);
  EXPECT_EQ(up.label, "Adjust cyclist abilities");
  EXPECT_EQ(after_of(up, "Flat", 0), std::nullopt);  // 99 stays 99: not listed
  EXPECT_EQ(after_of(up, "Flat", 1), "5");
  // 150 + 5 is 155, held at 99. Lowering it by 5 gives 145, which is still held at 99.
  EXPECT_EQ(after_of(up, "Flat", 2), "99");
  EXPECT_EQ(after_of(up, "Mountain", 0), "99");  // held at the 32-bit limit, then at 99
  EXPECT_EQ(after_of(up, "Mountain", 1), "1");
  const DomainBulkPreview down = run(-5);
  EXPECT_EQ(after_of(down, "Flat", 0), "94");
  EXPECT_EQ(after_of(down, "Flat", 1), "1");  // 0 lowered by 5 becomes 1
  EXPECT_EQ(after_of(down, "Flat", 2), "99");
  // The largest allowed amounts on the 32-bit extremes. If 2147483647 + 3660 wrapped round it
  // would turn negative and end as 1 instead of 99.
  EXPECT_EQ(after_of(run(3660), "Mountain", 0), "99");
  EXPECT_EQ(after_of(run(-3660), "Mountain", 1), "1");

  // Column by column in the fixed order, rows ascending within each.
  const MrdTable& cyclists = editor.db().tables[table_at(editor.db(), "DYN_cyclist")];
  // Stored column names are taken through column_index, because the change itself carries the
  // display name.
  std::vector<std::pair<std::string, std::uint64_t>> order;
  for (const DomainChange& change : up.changes) {
    order.emplace_back(cyclists.columns[change.column_index].name, change.row_index);
    EXPECT_EQ(change.table_name, "Cyclists");
    EXPECT_EQ(change.column_name,
              column_display_name(profile(), "DYN_cyclist", cyclists.columns[change.column_index].name));
    EXPECT_FALSE(change.before_label.has_value());
  }
  ASSERT_GE(order.size(), 4u);
  // Row 0 is absent from the first column because its 99 did not change, so the list starts at row
  // 1.
  EXPECT_EQ(order[0], std::pair(std::string("charac_i_plain"), std::uint64_t{1}));
  EXPECT_EQ(order[1], std::pair(std::string("charac_i_plain"), std::uint64_t{2}));
  EXPECT_EQ(order[2], std::pair(std::string("charac_i_mountain"), std::uint64_t{0}));
  const char* const names[] = {"charac_i_plain",       "charac_i_mountain",   "charac_i_medium_mountain",
                               "charac_i_downhilling", "charac_i_cobble",     "charac_i_timetrial",
                               "charac_i_prologue",    "charac_i_sprint",     "charac_i_acceleration",
                               "charac_i_endurance",   "charac_i_resistance", "charac_i_recuperation",
                               "charac_i_hill",        "charac_i_baroudeur"};
  // Merges neighbouring entries with the same column. A column that came back later would be added
  // a second time and break the comparison, so this checks that the rows of a column stay
  // together.
  std::vector<std::string> seen;
  for (const auto& [name, row] : order)
    if (seen.empty() || seen.back() != name) seen.push_back(name);
  EXPECT_THAT(seen, ::testing::ElementsAreArray(names));
}

TEST(DomainBulkEdit, AbilityCellsAndColumnsInOrder) {
  const auto answer = [](MrdDatabase db, std::vector<std::uint64_t> selected) {
    Editor editor(std::move(db));
    return preview_domain_bulk_edit(request(editor.db(), "DYN_cyclist", std::move(selected), kAbilities, 1),
                                    editor.state);
  };
  MrdDatabase text = fixtures::build_profile_database(profile());
  MrdColumn& mountain = column_of(text, "DYN_cyclist", "charac_i_mountain");
  const std::size_t count = yrx_mrd::value_count(mountain.values);
  // The integer column is swapped for text of the same length, so the table's row count still
  // fits. Numeric text is accepted as an ability.
  mountain = text_column("charac_i_mountain", std::vector<std::string>(count, "50"));
  set_cell(text, "DYN_cyclist", "charac_i_mountain", 3, " 50");  // read untrimmed
  // The helper takes the database over, so each call gets its own copy. Row 3 holds the bad cell;
  // selecting rows 0 and 1 passes because unselected cells are not checked.
  EXPECT_TRUE(answer(yrx_mrd::MrdDatabase(text), {0, 1}).has_value());
  EXPECT_EQ(answer(yrx_mrd::MrdDatabase(text), {0, 3}).error(), "charac_i_mountain contains a non-numeric ability");

  // A bad cell of an earlier column is found before a later column is missed.
  auto& columns = text.tables[table_at(text, "DYN_cyclist")].columns;
  columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(column_at(text, "DYN_cyclist", "charac_i_hill")));
  EXPECT_EQ(answer(yrx_mrd::MrdDatabase(text), {3}).error(), "charac_i_mountain contains a non-numeric ability");
  // Row 0 holds "50", so the work gets past charac_i_mountain, second in the order, and reaches
  // the erased charac_i_hill, the thirteenth.
  EXPECT_EQ(answer(yrx_mrd::MrdDatabase(text), {0}).error(), "Required column DYN_cyclist.charac_i_hill is missing");
  // A Float ability shows "1.5", which is no whole number.
  MrdDatabase real = fixtures::build_profile_database(profile());
  column_of(real, "DYN_cyclist", "charac_i_plain") = float_column("charac_i_plain", std::vector<float>(count, 1.5f));
  EXPECT_EQ(answer(std::move(real), {0}).error(), "charac_i_plain contains a non-numeric ability");
}

// Cyclist rows 0..3: row 0 without contract, row 1 with a missing one, rows 2 and 3 sharing one.
struct MoveFixture {
  MrdDatabase db = fixtures::build_profile_database(profile());
  MoveFixture() {
    // A contract key of "0" means no contract, whereas 77777 is a key that no contract row has.
    // The first is allowed in a move and the second is refused.
    set_cell(db, "DYN_cyclist", "fkIDcontract", 0, "0");
    set_cell(db, "DYN_cyclist", "fkIDcontract", 1, "77777");
    set_cell(db, "DYN_cyclist", "fkIDcontract", 3, cell(db, "DYN_cyclist", "fkIDcontract", 2));
  }
};

TEST(DomainBulkEdit, MoveCyclistsToTeam) {
  MoveFixture fixture;
  const MrdDatabase& base = fixture.db;
  const std::string home = cell(base, "DYN_cyclist", "fkIDteam", 0);
  // Picks a team other than the current one, so that the move really changes a cell.
  const std::string away = home == "101" ? "102" : "101";
  const std::size_t contract_table = table_at(base, "DYN_contract_cyclist");
  const ReferenceDescriptor& team_reference = *find_reference(profile(), "DYN_cyclist", "fkIDteam");
  // The editor gets a copy, and the fixture's database stays behind as the source of the expected
  // values and labels.
  Editor editor(MrdDatabase(fixture.db));
  const auto answer = [&](std::vector<std::uint64_t> rows, std::string key) {
    return preview_domain_bulk_edit(request(editor.db(), "DYN_cyclist", std::move(rows), kMove, 7, std::move(key)),
                                    editor.state);
  };

  // The blanks round the key are trimmed, and the listed value is the bare key. With no contract
  // to follow, the single change is the cyclist's own team cell.
  auto no_contract = answer({0}, " " + away + "\t");
  ASSERT_TRUE(no_contract.has_value()) << no_contract.error();
  EXPECT_EQ(no_contract->label, "Move cyclists to team");
  ASSERT_EQ(no_contract->changes.size(), 1u);
  const DomainChange& moved = no_contract->changes[0];
  EXPECT_EQ(moved.table_index, table_at(base, "DYN_cyclist"));
  EXPECT_EQ(moved.column_name, "Team");
  EXPECT_EQ(moved.before_value, home);
  EXPECT_EQ(moved.after_value, away);
  EXPECT_EQ(moved.before_label, reference_label(base, team_reference, home).label);
  EXPECT_EQ(moved.after_label, reference_label(base, team_reference, away).label);

  EXPECT_EQ(answer({1}, away).error(), "Cyclist row 2 points to missing contract 77777");
  // A move also writes the team of the cyclist's contract. Rows 2 and 3 share one, so its cell
  // would be written twice; this is refused even though both writes carry the same team.
  EXPECT_EQ(answer({3, 2}, away).error(), "A domain operation cannot update the same cell twice");

  // Row 4 and its contract both show its team already: nothing to change. Then only the contract
  // shows another team: only its cell is listed, in the contract table.
  const std::string fourth = cell(base, "DYN_cyclist", "fkIDteam", 4);
  auto same = answer({4}, fourth);
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_TRUE(same->changes.empty());
  MrdDatabase skewed(fixture.db);
  const std::string contract_key = cell(skewed, "DYN_cyclist", "fkIDcontract", 4);
  // Finds the contract that row 4 points to by its key text, over the table's full row range. The
  // row is needed both to alter its team and to check the listed change.
  const std::size_t contract_row = *find_row_by_text(column_of(skewed, "DYN_contract_cyclist", "IDcontract_cyclist"), 0,
                                                     skewed.tables[contract_table].row_count, contract_key);
  set_cell(skewed, "DYN_contract_cyclist", "fkIDteam", contract_row, fourth == "101" ? "102" : "101");
  Editor other(std::move(skewed));
  auto contract_only =
      preview_domain_bulk_edit(request(other.db(), "DYN_cyclist", {4}, kMove, std::nullopt, fourth), other.state);
  ASSERT_TRUE(contract_only.has_value()) << contract_only.error();
  ASSERT_EQ(contract_only->changes.size(), 1u);
  EXPECT_EQ(contract_only->changes[0].table_index, contract_table);
  EXPECT_EQ(contract_only->changes[0].row_index, contract_row);
  EXPECT_EQ(contract_only->changes[0].table_name, "Cyclist contracts");
  EXPECT_EQ(contract_only->changes[0].after_value, fourth);
}

TEST(DomainBulkEdit, RosterAndRaceDates) {
  MrdDatabase db = fixtures::build_profile_database(profile());
  set_cell(db, "DYN_team", "IDteam", 0, "999");  // a team no cyclist rides for
  const std::string team = cell(db, "DYN_team", "IDteam", 1);
  std::vector<std::uint64_t> roster;
  // Expected rows are gathered by comparing formatted team keys, independently of the operation.
  // This reference is valid until the database moves into the editor.
  const MrdColumn& teams = column_of(db, "DYN_cyclist", "fkIDteam");
  for (std::size_t row = 0; row < yrx_mrd::value_count(teams.values); ++row)
    if (format_cell_value(teams, row) == team) roster.push_back(row);
  ASSERT_FALSE(roster.empty());

  set_cell(db, "STA_race", "IDrace", 3, "999");  // a race without stages
  const std::string race = cell(db, "STA_race", "IDrace", 0);
  const std::string broken_race = cell(db, "STA_race", "IDrace", 1);
  const MrdColumn& stage_races = column_of(db, "STA_stage", "fkIDrace");
  std::vector<std::uint64_t> stages;
  std::optional<std::size_t> broken_stage;
  for (std::size_t row = 0; row < yrx_mrd::value_count(stage_races.values); ++row) {
    if (format_cell_value(stage_races, row) == race) stages.push_back(row);
    // Keeps the first stage of the second race, whose date is then set to "0", an integer that
    // names no day.
    if (!broken_stage && format_cell_value(stage_races, row) == broken_race) broken_stage = row;
  }
  ASSERT_FALSE(stages.empty());
  ASSERT_TRUE(broken_stage.has_value());
  set_cell(db, "STA_stage", "gene_i_computed_date", *broken_stage, "0");
  Editor editor(std::move(db));
  const MrdDatabase& base = editor.db();

  EXPECT_EQ(preview_domain_bulk_edit(request(base, "DYN_team", {0}, kRoster, 1), editor.state).error(),
            "The selected teams have no cyclists in DYN_cyclist");
  // A team without cyclists is refused on its own but accepted beside one that has some. An amount
  // of -3660 pushes the abilities down to the lower limit, so each listed value must be 1.
  auto raised = preview_domain_bulk_edit(request(base, "DYN_team", {1, 0}, kRoster, -3660), editor.state);
  ASSERT_TRUE(raised.has_value()) << raised.error();
  EXPECT_EQ(raised->label, "Adjust team roster abilities");
  std::vector<std::uint64_t> first_column_rows;
  for (const DomainChange& change : raised->changes) {
    EXPECT_EQ(change.after_value, "1");
    if (change.column_name == "Flat") first_column_rows.push_back(change.row_index);
  }
  // The rows of one ability column must match the roster exactly: ascending, none missing and
  // nobody from another team.
  EXPECT_EQ(first_column_rows, roster);

  EXPECT_EQ(preview_domain_bulk_edit(request(base, "STA_race", {3}, kShift, 1), editor.state).error(),
            "The selected races have no related stages");
  // One unreadable stage date refuses the whole request, although the stages of race row 0 could
  // be shifted.
  EXPECT_EQ(preview_domain_bulk_edit(request(base, "STA_race", {0, 1}, kShift, 1), editor.state).error(),
            "0 is not a valid YYYYMMDD date");
  // Race row 0 is given twice, and row 3 has no stages. The stages must still be listed once each,
  // in row order, so a shift is not added twice.
  auto shifted = preview_domain_bulk_edit(request(base, "STA_race", {0, 3, 0}, kShift, 366), editor.state);
  ASSERT_TRUE(shifted.has_value()) << shifted.error();
  EXPECT_EQ(shifted->label, "Shift race dates");
  std::vector<std::uint64_t> changed;
  for (const DomainChange& change : shifted->changes) {
    changed.push_back(change.row_index);
    EXPECT_EQ(change.table_index, table_at(base, "STA_stage"));
    EXPECT_EQ(change.column_name, "Date");
    EXPECT_EQ(change.after_value, *shift_date_text(change.before_value, 366));
  }
  EXPECT_EQ(changed, stages);
}

TEST(DomainBulkEdit, ApplyChangesOnlyWhatItLists) {
  MoveFixture fixture;
  Editor editor(MrdDatabase(fixture.db));
  // Comparing the database's bytes before and after catches a write to a cell that the test does
  // not name.
  const auto bytes = database_bytes(editor.db());
  EXPECT_EQ(
      apply_domain_bulk_edit(request(editor.db(), "DYN_cyclist", {2, 3}, kMove, std::nullopt, "101"), editor.state)
          .error(),
      "A domain operation cannot update the same cell twice");
  EXPECT_EQ(database_bytes(editor.db()), bytes);
  EXPECT_FALSE(editor.session().dirty);
  const std::string fourth = cell(editor.db(), "DYN_cyclist", "fkIDteam", 4);
  // A copy of the change counts, so that the later comparison can see an update made in the
  // session.
  const auto counts = editor.session().table_changes;
  auto same =
      apply_domain_bulk_edit(request(editor.db(), "DYN_cyclist", {4}, kMove, std::nullopt, fourth), editor.state);
  ASSERT_TRUE(same.has_value()) << same.error();
  // Moving a cyclist to the team already held succeeds with an empty list, and must not mark the
  // session as dirty or count a change.
  EXPECT_TRUE(same->changes.empty());
  EXPECT_FALSE(editor.session().dirty);
  EXPECT_EQ(editor.session().table_changes, counts);
  EXPECT_EQ(database_bytes(editor.db()), bytes);
}

// Reads a single page, while sorted_rows covers the whole table, so the two compare equal only as
// long as the table fits in the page.
std::vector<std::uint64_t> page_rows(AppState& state, std::size_t table, std::size_t column) {
  const std::vector<TableSortInput> sort = {{column, SortDirection::kAscending}};
  auto page = get_table_page(table, 0, 1000, std::nullopt, {}, FilterMode::kAll, sort, state);
  EXPECT_TRUE(page.has_value()) << page.error();
  std::vector<std::uint64_t> rows;
  for (const TableRow& row : page->rows) rows.push_back(row.row_index);
  return rows;
}

// The order a sort on COLUMN gives now: by number, stably by position.
std::vector<std::uint64_t> sorted_rows(const MrdDatabase& db, std::size_t table, std::size_t column) {
  // std::get throws if the column does not hold integers, so this helper is limited to integer
  // columns.
  const auto& values = std::get<yrx_mrd::IntegerValues>(db.tables[table].columns[column].values).values;
  std::vector<std::uint64_t> rows(values.size());
  std::iota(rows.begin(), rows.end(), std::uint64_t{0});
  // Stability keeps rows with equal values in table order: values 102, 101, 102 give rows 1, 0, 2.
  std::stable_sort(rows.begin(), rows.end(), [&](auto a, auto b) { return values[a] < values[b]; });
  return rows;
}

// The pages kept for queries sorted on the moved columns of both tables are dropped by the apply.
TEST(DomainBulkEdit, ApplyRefreshesBothTablePages) {
  Editor editor;
  const MrdDatabase& db = editor.db();
  const std::size_t cyclists = table_at(db, "DYN_cyclist");
  const std::size_t contracts = table_at(db, "DYN_contract_cyclist");
  const std::size_t cyclist_team = column_at(db, "DYN_cyclist", "fkIDteam");
  const std::size_t contract_team = column_at(db, "DYN_contract_cyclist", "fkIDteam");
  // These first reads must come before the apply. They leave sorted pages behind for it to drop,
  // and show that the helper agrees with the editor's own sorting.
  ASSERT_EQ(page_rows(editor.state, cyclists, cyclist_team), sorted_rows(db, cyclists, cyclist_team));
  ASSERT_EQ(page_rows(editor.state, contracts, contract_team), sorted_rows(db, contracts, contract_team));
  const std::string last_team = cell(db, "DYN_team", "IDteam", db.tables[table_at(db, "DYN_team")].row_count - 1);
  const auto cyclists_before = page_rows(editor.state, cyclists, cyclist_team);

  auto applied =
      apply_domain_bulk_edit(request(db, "DYN_cyclist", {0, 1, 2}, kMove, std::nullopt, last_team), editor.state);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  ASSERT_FALSE(applied->changes.empty());
  EXPECT_TRUE(editor.session().dirty);
  EXPECT_EQ(cell(db, "DYN_cyclist", "fkIDteam", 0), last_team);
  const auto cyclists_after = page_rows(editor.state, cyclists, cyclist_team);
  // Proves that the move changed the order. Otherwise a stale page could pass the next comparison.
  EXPECT_NE(cyclists_after, cyclists_before);
  EXPECT_EQ(cyclists_after, sorted_rows(db, cyclists, cyclist_team));
  EXPECT_EQ(page_rows(editor.state, contracts, contract_team), sorted_rows(db, contracts, contract_team));
}

}  // namespace
}  // namespace spokewright

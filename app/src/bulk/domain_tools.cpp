/*
 * Computes four bulk edits of the cycling database (ability changes by cyclist or by team roster,
 * team moves, calendar shifts) and either previews or applies them. Control runs from a command
 * body through compute_domain_bulk_edit, which validates the request and picks an operation
 * function. That function turns the selected rows into a flat list of cell writes without touching
 * the database. apply_domain_changes then plays the list onto cloned columns, refuses bad writes
 * and records before and after texts. Just the apply command moves the clones into the session,
 * after the last point that can fail, so a refusal leaves the database as it was.
 */
#include "bulk/domain_tools.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "editor/editor_state.hpp"
#include "editor/model_lookup.hpp"
#include "editor/references.hpp"
#include "editor/table_query.hpp"
#include "profiles/display_names.hpp"
#include "text/cell_value.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

// adjust_cyclist_abilities needs every name here to exist in the cyclist table; one missing column
// refuses the whole operation. The array size also sets its reservation: 3 selected rows make 3 *
// 14 = 42 writes.
constexpr std::array<std::string_view, 14> kAbilityColumns = {
    "charac_i_plain",        "charac_i_mountain",  "charac_i_medium_mountain", "charac_i_downhilling",
    "charac_i_cobble",       "charac_i_timetrial", "charac_i_prologue",        "charac_i_sprint",
    "charac_i_acceleration", "charac_i_endurance", "charac_i_resistance",      "charac_i_recuperation",
    "charac_i_hill",         "charac_i_baroudeur"};

// Inclusive on both sides, and shared by ability points and days. The refusal text in
// check_domain_amount spells the number out, so the two have to change together.
constexpr std::int32_t kAmountLimit = 3660;

// The fixed facts of one operation, as views of string literals. The title heads the preview, the
// table is compared exactly with the raw name of the selected table, and the noun is put into the
// amount refusals.
struct Operation {
  std::string_view title;
  std::string_view table;
  std::string_view noun;  // empty: the operation takes no amount
};

// The last case leaves the switch and returns below it, so that the function has a return on each
// path.
Operation operation_of(DomainBulkOperation operation) {
  switch (operation) {
    case DomainBulkOperation::kAdjustCyclistAbilities:
      return {"Adjust cyclist abilities", "DYN_cyclist", "ability adjustment"};
    case DomainBulkOperation::kMoveCyclistsToTeam:
      return {"Move cyclists to team", "DYN_cyclist", ""};
    case DomainBulkOperation::kAdjustTeamRosterAbilities:
      return {"Adjust team roster abilities", "DYN_team", "roster ability adjustment"};
    case DomainBulkOperation::kShiftRaceDates:
      break;
  }
  return {"Shift race dates", "STA_race", "calendar shift"};
}

// Hash sets of key texts that take a string_view probe without a copy.
struct TextHash {
  using is_transparent = void;
  // The standard gives a string and a string_view of equal text the same hash, which is what lets
  // a stored string be found by a view. The transparent equality in the containers is needed as
  // well; with one of the two missing, the lookup by view does not compile.
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using KeySet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Keys are compared as shown texts, not as stored values, so the id column and the column that
// refers to it may have different storage types. Rows with the same id text collapse into one key.
KeySet collect_keys(const MrdColumn& column, std::span<const std::size_t> rows) {
  KeySet keys;
  keys.reserve(rows.size());
  for (const std::size_t row : rows) keys.insert(format_cell_value(column, row));
  return keys;
}

// The rows of COLUMN, ascending, whose shown text is one of KEYS.
std::vector<std::size_t> rows_with_key(const MrdTable& table, const MrdColumn& column, const KeySet& keys) {
  // One pass in row order, so the result is ascending and free of duplicates. shift_race_dates
  // relies on the order, and the roster adjustment on the absence of duplicates, since a cell
  // written twice is refused later.
  std::vector<std::size_t> rows;
  std::string text;
  const std::size_t count = readable_rows(table, column);
  for (std::size_t row = 0; row < count; ++row) {
    text.clear();
    append_cell_value(text, column, row);
    if (keys.contains(std::string_view(text))) rows.push_back(row);
  }
  return rows;
}

}  // namespace

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not, being divisible by 100 but not by
// 400.
bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// A month outside 1 to 12 gives 0 instead of reading past the table, so a day of 1 or more then
// fails a comparison with the length.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return month >= 1 && month <= 12 ? kLengths[month - 1] : 0;
}

// Counted in 400-year eras from 1 March of year 0, so that the leap day ends each counted year.
std::int64_t days_from_civil(const CivilDate& date) {
  // January and February count as the last months of the year before, which puts 29 February at
  // the very end of a counted year.
  const std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  // Integer division rounds toward zero, so negative years are first moved down by 399 to round
  // toward the earlier era: year -1 gives -400 / 400 = -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t month_from_march = date.month > 2 ? date.month - 3 : date.month + 9;
  // The fraction yields the days before a month counted from March: 0 for March, 155 / 5 = 31 for
  // April, 308 / 5 = 61 for May. No leap-day case is needed because February comes last.
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and the last constant moves day 0 to 1 January 1970. That
  // date traces as era 4, year 369, day 306, so day of era 135080, and 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + day_of_era - 719468;
}

// The inverse of days_from_civil, with the same eras and March-based years; the constants of the
// two must stay the same, or a shift by some days would land on another date.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t day_of_era = shifted - era * 146097;
  // The three terms take the leap days out before dividing by 365. Without the last one, the final
  // day of an era, 146096, would give year 400 instead of 399.
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Undoes the month fraction of days_from_civil: day 30 gives 152 / 153 = 0, still March, and day
  // 31 gives 157 / 153 = 1, April.
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  CivilDate date;
  date.day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  date.month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  // January and February were counted with the year before, so the calendar year is one higher for
  // them. This reads the month, which therefore has to be set first.
  date.year = year_of_era + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

// Zero has its own refusal because it would pass the range check and yield an edit that shifts
// nothing.
std::expected<std::int32_t, std::string> check_domain_amount(std::optional<std::int32_t> amount,
                                                             std::string_view noun) {
  if (!amount) return std::unexpected(fmt::format("Enter a {}", noun));
  if (*amount == 0) return std::unexpected(fmt::format("The {} cannot be zero", noun));
  if (*amount < -kAmountLimit || *amount > kAmountLimit)
    return std::unexpected(fmt::format("The {} must be between -3660 and 3660", noun));
  return *amount;
}

// Gives the index rather than the table, because the cell writes address tables by their position
// in the database.
std::expected<std::size_t, std::string> find_required_table(std::span<const MrdTable> tables, std::string_view name) {
  std::size_t index = 0;
  if (first_table(tables, name, &index) == nullptr)
    return std::unexpected(fmt::format("Required table {} is missing", name));
  return index;
}

// The column counterpart of find_required_table. The refusal uses the raw table and column names,
// not the display names that the changes carry.
std::expected<std::size_t, std::string> find_required_column(const MrdTable& table, std::string_view name) {
  std::size_t index = 0;
  if (first_column(table, name, &index) == nullptr)
    return std::unexpected(fmt::format("Required column {}.{} is missing", table.name, name));
  return index;
}

// Goes column by column and through the rows within each, so the writes form one run per column,
// the order in which apply_domain_changes can keep its current slot. Cells whose value stays the
// same are written too and dropped there. A single unreadable ability refuses the whole list.
std::expected<std::vector<DomainCellWrite>, std::string> adjust_cyclist_abilities(std::span<const MrdTable> tables,
                                                                                  std::size_t cyclist_table,
                                                                                  std::span<const std::size_t> rows,
                                                                                  std::int32_t amount) {
  const MrdTable& table = tables[cyclist_table];
  std::vector<DomainCellWrite> writes;
  writes.reserve(rows.size() * kAbilityColumns.size());
  std::string text;
  for (const std::string_view name : kAbilityColumns) {
    auto column_index = find_required_column(table, name);
    if (!column_index) return std::unexpected(std::move(column_index.error()));
    const MrdColumn& column = table.columns[*column_index];
    // Integer columns are read directly, which spares formatting and parsing a text per cell.
    // Columns of another type, and rows past the stored values, go through the shown text.
    const bool integer_type = std::holds_alternative<yrx_mrd::IntegerValues>(column.values) ||
                              std::holds_alternative<yrx_mrd::ShortValues>(column.values) ||
                              std::holds_alternative<yrx_mrd::ByteValues>(column.values);
    for (const std::size_t row : rows) {
      std::optional<std::int64_t> value;
      if (integer_type && row < yrx_mrd::value_count(column.values)) {
        // The text of a stored integer reads back as the integer itself.
        value = std::visit(
            [row](const auto& typed) -> std::int64_t {
              // The visitor is compiled for each alternative of the variant, so the read has to be
              // guarded at compile time even though the flag above already rules out the
              // non-integer types.
              if constexpr (std::is_arithmetic_v<typename std::decay_t<decltype(typed.values)>::value_type>) {
                return typed.values[row];
              } else {
                return 0;  // not taken: the type was checked above
              }
            },
            column.values);
      } else {
        text.clear();
        append_cell_value(text, column, row);
        value = parse_integer_syntax(text);
      }
      if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
          *value > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(fmt::format("{} contains a non-numeric ability", column.name));
      // Both fit in 32 bits, so the 64-bit sum is exact; held at the 32-bit limits, then at 1..99.
      const std::int64_t sum = std::clamp<std::int64_t>(*value + amount, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max());
      DomainCellWrite& write = writes.emplace_back(std::string(), cyclist_table, row, *column_index);
      // With an amount of 10, a stored 95 becomes 105 and is written as 99; with -10, a stored 5
      // becomes -5 and is written as 1. The held part is lost, so the opposite amount does not
      // bring the old value back.
      append_integer_text(write.value, std::clamp<std::int64_t>(sum, 1, 99));
    }
  }
  return writes;
}

// Writes the team key into the cyclists' rows and then into the contracts they point to, so both
// tables name the same team. The contracts are resolved completely before the list is returned; a
// dangling contract key therefore refuses the entire move. Two selected cyclists that share a
// contract produce two writes to one cell, which apply_domain_changes refuses.
std::expected<std::vector<DomainCellWrite>, std::string> move_cyclists_to_team(std::span<const MrdTable> tables,
                                                                               std::size_t cyclist_table,
                                                                               std::span<const std::size_t> rows,
                                                                               std::string_view team_key) {
  auto team_table = find_required_table(tables, "DYN_team");
  if (!team_table) return std::unexpected(std::move(team_table.error()));
  const MrdTable& teams = tables[*team_table];
  auto team_id = find_required_column(teams, "IDteam");
  if (!team_id) return std::unexpected(std::move(team_id.error()));
  const MrdColumn& team_ids = teams.columns[*team_id];
  // The destination has to match the shown text of an existing team id, checked before a write is
  // built.
  if (!find_row_by_text(team_ids, 0, readable_rows(teams, team_ids), team_key))
    return std::unexpected(fmt::format("Team {} does not exist", team_key));

  const MrdTable& cyclists = tables[cyclist_table];
  auto cyclist_team = find_required_column(cyclists, "fkIDteam");
  if (!cyclist_team) return std::unexpected(std::move(cyclist_team.error()));
  auto cyclist_contract = find_required_column(cyclists, "fkIDcontract");
  if (!cyclist_contract) return std::unexpected(std::move(cyclist_contract.error()));

  std::vector<DomainCellWrite> writes;
  writes.reserve(rows.size() * 2);
  // These writes are finished before the contract writes start, which keeps each column in one
  // run.
  for (const std::size_t row : rows) writes.push_back({std::string(team_key), cyclist_table, row, *cyclist_team});

  auto contract_table = find_required_table(tables, "DYN_contract_cyclist");
  if (!contract_table) return std::unexpected(std::move(contract_table.error()));
  const MrdTable& contracts = tables[*contract_table];
  auto contract_id = find_required_column(contracts, "IDcontract_cyclist");
  if (!contract_id) return std::unexpected(std::move(contract_id.error()));
  auto contract_team = find_required_column(contracts, "fkIDteam");
  if (!contract_team) return std::unexpected(std::move(contract_team.error()));

  // By key text; of rows sharing a key the last one is found.
  const MrdColumn& contract_ids = contracts.columns[*contract_id];
  // Built once over the contract table, so each cyclist costs one lookup instead of a scan of the
  // contracts.
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> contract_rows;
  const std::size_t contract_count = readable_rows(contracts, contract_ids);
  contract_rows.reserve(contract_count);
  for (std::size_t row = 0; row < contract_count; ++row)
    contract_rows.insert_or_assign(format_cell_value(contract_ids, row), row);

  const MrdColumn& contract_keys = cyclists.columns[*cyclist_contract];
  std::string key;
  for (const std::size_t row : rows) {
    key.clear();
    append_cell_value(key, contract_keys, row);
    // Such a cyclist still changes team through the write above; there is just no contract row to
    // follow.
    if (key == "0") continue;  // no contract
    const auto found = contract_rows.find(std::string_view(key));
    // An empty key or one of no contract ends here. The message counts rows from 1, hence the
    // added one.
    if (found == contract_rows.end())
      return std::unexpected(fmt::format("Cyclist row {} points to missing contract {}", row + 1, key));
    writes.push_back({std::string(team_key), *contract_table, found->second, *contract_team});
  }
  return writes;
}

// Goes from the selected teams to their keys, from the keys to the cyclists whose team text
// matches, and hands those rows to adjust_cyclist_abilities. The writes thus land in the cyclist
// table, not in the table the user selected from.
std::expected<std::vector<DomainCellWrite>, std::string> adjust_team_roster_abilities(std::span<const MrdTable> tables,
                                                                                      std::size_t team_table,
                                                                                      std::span<const std::size_t> rows,
                                                                                      std::int32_t amount) {
  const MrdTable& teams = tables[team_table];
  auto team_id = find_required_column(teams, "IDteam");
  if (!team_id) return std::unexpected(std::move(team_id.error()));
  const KeySet keys = collect_keys(teams.columns[*team_id], rows);

  auto cyclist_table = find_required_table(tables, "DYN_cyclist");
  if (!cyclist_table) return std::unexpected(std::move(cyclist_table.error()));
  const MrdTable& cyclists = tables[*cyclist_table];
  auto cyclist_team = find_required_column(cyclists, "fkIDteam");
  if (!cyclist_team) return std::unexpected(std::move(cyclist_team.error()));
  const std::vector<std::size_t> roster = rows_with_key(cyclists, cyclists.columns[*cyclist_team], keys);
  // Without this refusal, teams that have no cyclists would give an empty list and a preview
  // without changes.
  if (roster.empty()) return std::unexpected(std::string("The selected teams have no cyclists in DYN_cyclist"));
  return adjust_cyclist_abilities(tables, *cyclist_table, roster, amount);
}

// Finds the stages that belong to the selected races and moves their dates; no cell of the race
// table itself is written. One stage with an invalid date refuses the whole shift, so races are
// not left partly moved.
std::expected<std::vector<DomainCellWrite>, std::string> shift_race_dates(std::span<const MrdTable> tables,
                                                                          std::size_t race_table,
                                                                          std::span<const std::size_t> rows,
                                                                          std::int32_t days) {
  const MrdTable& races = tables[race_table];
  auto race_id = find_required_column(races, "IDrace");
  if (!race_id) return std::unexpected(std::move(race_id.error()));
  const KeySet keys = collect_keys(races.columns[*race_id], rows);

  auto stage_table = find_required_table(tables, "STA_stage");
  if (!stage_table) return std::unexpected(std::move(stage_table.error()));
  const MrdTable& stages = tables[*stage_table];
  auto stage_race = find_required_column(stages, "fkIDrace");
  if (!stage_race) return std::unexpected(std::move(stage_race.error()));
  auto stage_date = find_required_column(stages, "gene_i_computed_date");
  if (!stage_date) return std::unexpected(std::move(stage_date.error()));

  const MrdColumn& dates = stages.columns[*stage_date];
  std::vector<DomainCellWrite> writes;
  for (const std::size_t row : rows_with_key(stages, stages.columns[*stage_race], keys)) {
    // The rows come in ascending order, so once one lies past the stored dates the later ones do
    // too, and the loop can end.
    if (row >= yrx_mrd::value_count(dates.values)) break;
    auto shifted = shift_date_text(format_cell_value(dates, row), days);
    if (!shifted) return std::unexpected(std::move(shifted.error()));
    writes.push_back({std::move(*shifted), *stage_table, row, *stage_date});
  }
  if (writes.empty()) return std::unexpected(std::string("The selected races have no related stages"));
  return writes;
}

// Reads the date as one integer, splits it by decimal places, and goes through the day number so
// that month ends and leap years come out right. "20240228" shifted by 2 splits into 2024, 2 and
// 28 and gives "20240301", because 2024 has a 29 February.
std::expected<std::string, std::string> shift_date_text(std::string_view text, std::int32_t days) {
  const auto number = parse_integer_syntax(trim_white_space(text));
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(fmt::format("{} is not a YYYYMMDD date", text));
  const std::int64_t n = *number;
  const std::int64_t year = n / 10000;
  // A negative number would leave a negative remainder that turns into a huge unsigned value. Zero
  // is used instead, and the test below refuses the number.
  const auto month = static_cast<unsigned>(n < 0 ? 0 : (n / 100) % 100);
  const auto day = static_cast<unsigned>(n < 0 ? 0 : n % 100);
  // A number under 10000 has year 0 or is negative. The upper year check is needed as well, since
  // a 32-bit number can reach year 214748.
  if (n < 10000 || year > 9999 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return std::unexpected(fmt::format("{} is not a valid YYYYMMDD date", text));
  const CivilDate shifted = civil_from_days(days_from_civil({year, month, day}) + days);
  // The input was within four-digit years, but the shift can leave them: 99991231 plus 1 day is in
  // year 10000, which would no longer fit the eight-digit form.
  if (shifted.year < 1 || shifted.year > 9999)
    return std::unexpected(std::string("The shifted date is outside years 0001 to 9999"));
  // The zero padding keeps eight digits, as in 0987 for year 987 or 03 for March.
  return fmt::format("{:04}{:02}{:02}", shifted.year, shifted.month, shifted.day);
}

namespace {

// One touched column: its copy, the rows written so far, and what its changes are labelled with.
struct ColumnSlot {
  std::size_t table_index;
  std::size_t column_index;
  // Receives the writes one after another while the database keeps the stored values, which supply
  // the before texts.
  MrdColumn copy;
  std::vector<bool> written;  // by row: a cell may be written once
  // Set for a column that the profile describes as a reference, and empty otherwise; a written
  // text is checked and labelled through it.
  std::optional<ReferenceResolver> resolver;
  std::string table_name;
  std::string column_name;
};

// Stores TEXT at ROW of COPY straight, when COPY holds an integer type and TEXT is a canonical decimal
// inside it: parse_cell_value would store the same value, and TEXT is then what the cell shows. False
// when that does not hold; the caller then parses, and meets the refusal if there is one.
bool store_canonical_integer(MrdColumn& copy, std::size_t row, std::string_view text) {
  const std::optional<std::int64_t> value = parse_canonical_integer(text);
  if (!value) return false;
  return std::visit(
      [&](auto& list) {
        using Values = std::decay_t<decltype(list)>;
        // Columns that are not of an integer type report false, and their texts go through
        // parse_cell_value.
        if constexpr (std::is_same_v<Values, yrx_mrd::IntegerValues> || std::is_same_v<Values, yrx_mrd::ShortValues> ||
                      std::is_same_v<Values, yrx_mrd::ByteValues>) {
          using Element = typename decltype(list.values)::value_type;
          // The limits are those of the column's own element type, so a number too large for a
          // byte column is left to the parser instead of being cut down by the cast.
          if (row >= list.values.size() || *value < std::numeric_limits<Element>::min() ||
              *value > std::numeric_limits<Element>::max())
            return false;
          list.values[row] = static_cast<Element>(*value);
          return true;
        } else {
          return false;
        }
      },
      copy.values);
}

// Whether the cell at ROW holds the same value in both, for the integer types; none for the others.
std::optional<bool> same_integer(const MrdColumn& column, const MrdColumn& copy, std::size_t row) {
  // An empty answer means undecided, not different: the caller then compares the texts. It is also
  // given when the two columns hold different types or the row lies past either list.
  const auto same = [&](const auto& values) -> std::optional<bool> {
    using Values = std::decay_t<decltype(values)>;
    const auto* copied = std::get_if<Values>(&copy.values);
    if (copied == nullptr || row >= values.values.size() || row >= copied->values.size()) return std::nullopt;
    return values.values[row] == copied->values[row];
  };
  if (const auto* ints = std::get_if<yrx_mrd::IntegerValues>(&column.values)) return same(*ints);
  if (const auto* shorts = std::get_if<yrx_mrd::ShortValues>(&column.values)) return same(*shorts);
  if (const auto* bytes = std::get_if<yrx_mrd::ByteValues>(&column.values)) return same(*bytes);
  return std::nullopt;
}

// Cloning a column is the costly part, so it happens once per touched column and not per write.
// Without a profile there are no references and the raw column name serves as the label.
ColumnSlot make_slot(const MrdDatabase& database, const GameProfile* profile, std::size_t t, std::size_t c) {
  const MrdTable& table = database.tables[t];
  const MrdColumn& column = table.columns[c];
  ColumnSlot slot{t,
                  c,
                  yrx_mrd::clone_column(column),
                  std::vector<bool>(readable_rows(table, column)),
                  {},
                  shown_table_name(profile, table.name),
                  profile == nullptr ? column.name : column_display_name(*profile, table.name, column.name)};
  const ReferenceDescriptor* reference =
      profile == nullptr ? nullptr : find_reference(*profile, table.name, column.name);
  if (reference != nullptr) slot.resolver.emplace(database, *reference);
  return slot;
}

}  // namespace

// Takes the writes in order and stops at the first refusal, dropping the clones made so far. On
// success the changes hold just the cells whose shown value differs, while the columns include
// each one that was written to, even if none of its cells changed.
std::expected<DomainChangesOutcome, std::string> apply_domain_changes(const MrdDatabase& database,
                                                                      const GameProfile* profile,
                                                                      std::span<const DomainCellWrite> writes) {
  std::vector<ColumnSlot> slots;
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> slot_of;
  // The starting value is above any slot position, so the first write takes the full lookup.
  std::size_t last = std::numeric_limits<std::size_t>::max();  // writes come in runs over one column
  DomainChangesOutcome outcome;
  outcome.changes.reserve(writes.size());
  for (const DomainCellWrite& write : writes) {
    // A cell written before passed these index checks, so checking them first finds the same refusal.
    const bool same_slot = last < slots.size() && slots[last].table_index == write.table_index &&
                           slots[last].column_index == write.column_index;
    if (!same_slot) {  // else the indexes are those of the slot, checked when it was found
      if (write.table_index >= database.tables.size()) return std::unexpected(table_index_missing(write.table_index));
      const MrdTable& table = database.tables[write.table_index];
      if (write.column_index >= table.columns.size())
        return std::unexpected(column_index_missing(write.column_index, table));
    }
    const MrdTable& table = database.tables[write.table_index];
    const MrdColumn& column = table.columns[write.column_index];
    // A slot marks the column's readable rows.
    const std::size_t rows = same_slot ? slots[last].written.size() : readable_rows(table, column);
    if (write.row_index >= rows) return std::unexpected(row_missing(write.row_index, table));

    if (!same_slot) {
      // The position offered to the map is the current slot count, exactly where the push then
      // puts the new slot. Slots are remembered by position because a push can move them in
      // memory; the reference below is taken only after it.
      const auto [found, fresh] = slot_of.try_emplace({write.table_index, write.column_index}, slots.size());
      if (fresh) slots.push_back(make_slot(database, profile, write.table_index, write.column_index));
      last = found->second;
    }
    ColumnSlot& slot = slots[last];
    if (slot.written[write.row_index])
      return std::unexpected(std::string("A domain operation cannot update the same cell twice"));
    // Catches repeated cells across the whole list, also when another column was written in
    // between, since the slot is found again through the map.
    slot.written[write.row_index] = true;

    const bool stored = store_canonical_integer(slot.copy, write.row_index, write.value);
    if (!stored) {
      if (auto parsed = parse_cell_value(slot.copy, write.row_index, write.value); !parsed)
        return std::unexpected(std::move(parsed.error()));
    }
    // The texts are written straight into the change, which is taken back if nothing changed.
    DomainChange& change =
        outcome.changes.emplace_back(write.table_index, write.row_index, write.column_index, slot.table_name,
                                     slot.column_name, std::string(), std::string(), std::nullopt, std::nullopt);
    if (stored) {
      change.after_value = write.value;
    } else {
      // Reads the text back from the copy, so the change shows the cell as it will appear and not
      // as it was typed.
      append_cell_value(change.after_value, slot.copy, write.row_index);
    }
    // Every write is checked, also one that changes nothing.
    std::optional<std::string_view> after_label;
    if (slot.resolver) {
      const ReferenceResolver::Answer answer = slot.resolver->resolve(change.after_value);
      // Refuses a text that the referenced table does not resolve. As the whole list is dropped
      // with it, no dangling reference from this edit reaches the database.
      if (!answer.valid) return std::unexpected(slot.resolver->invalid(change.after_value));
      after_label = answer.label;
    }
    // An integer's text shows its value alone, so equal values mean equal texts.
    const std::optional<bool> same = same_integer(column, slot.copy, write.row_index);
    if (same != true) append_cell_value(change.before_value, column, write.row_index);
    // The negation tests whether the optional is empty, not whether it holds false. Integers known
    // to differ are therefore kept without a text comparison, and the texts decide just where no
    // integer answer exists.
    if (same == true || (!same && change.after_value == change.before_value)) {
      outcome.changes.pop_back();
      continue;
    }
    if (slot.resolver) {
      // The old value is asked for its label but not for validity, so a reference that was already
      // broken can still be replaced.
      if (const auto label = slot.resolver->resolve(change.before_value).label) change.before_label.emplace(*label);
      if (after_label) change.after_label.emplace(*after_label);
    }
  }
  outcome.columns.reserve(slots.size());
  for (ColumnSlot& slot : slots) outcome.columns.push_back({slot.table_index, slot.column_index, std::move(slot.copy)});
  return outcome;
}

// Checks run from the general to the specific, and the first failure is the answer: profile,
// table, rows, the operation's table, then its parameter. Both commands go through here, which is
// why a preview and an apply on the same data give the same changes.
std::expected<DomainBulkOutcome, std::string> compute_domain_bulk_edit(const MrdDatabase& database,
                                                                       const GameProfile* profile,
                                                                       const DomainBulkRequest& request) {
  if (profile == nullptr || (profile->id != "yrx-2025" && profile->id != "yrx-2026"))
    return std::unexpected(std::string("Domain tools require a recognized Velmora database"));
  if (request.table_index >= database.tables.size()) return std::unexpected(table_index_missing(request.table_index));
  const auto table_index = static_cast<std::size_t>(request.table_index);
  const MrdTable& table = database.tables[table_index];

  // Sorted without duplicates, because a row selected twice would write its cells twice and be
  // refused. The sorting also lets the range check look at one position: rows 7, 2, 7 become 2, 7,
  // and with 5 rows in the table the search stops at 7, the smallest missing row.
  std::vector<std::uint64_t> sorted = request.row_indices;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.empty()) return std::unexpected(std::string("Select at least one row first"));
  if (const auto missing = std::lower_bound(sorted.begin(), sorted.end(), table.row_count); missing != sorted.end())
    return std::unexpected(row_missing(*missing, table));
  const std::vector<std::size_t> rows(sorted.begin(), sorted.end());

  const Operation operation = operation_of(request.operation);
  // The operation functions look up columns by name in the table they are given, so the wrong
  // table is refused here with a message that names the right one.
  if (table.name != operation.table)
    return std::unexpected(fmt::format("This tool is only available from {}", operation.table));

  std::int32_t amount = 0;
  std::string_view team_key;
  if (request.operation == DomainBulkOperation::kMoveCyclistsToTeam) {
    // A view into the request, which outlives this call; the writes take their own copies of the
    // key. A missing team and a blank one meet the same refusal.
    team_key = request.target_team_id ? trim_white_space(*request.target_team_id) : std::string_view();
    if (team_key.empty()) return std::unexpected(std::string("Choose a destination team"));
  } else {
    auto checked = check_domain_amount(request.amount, operation.noun);
    if (!checked) return std::unexpected(std::move(checked.error()));
    amount = *checked;
  }

  const std::span<const MrdTable> tables(database.tables);
  std::expected<std::vector<DomainCellWrite>, std::string> writes;
  switch (request.operation) {
    case DomainBulkOperation::kAdjustCyclistAbilities:
      writes = adjust_cyclist_abilities(tables, table_index, rows, amount);
      break;
    case DomainBulkOperation::kMoveCyclistsToTeam:
      writes = move_cyclists_to_team(tables, table_index, rows, team_key);
      break;
    case DomainBulkOperation::kAdjustTeamRosterAbilities:
      writes = adjust_team_roster_abilities(tables, table_index, rows, amount);
      break;
    case DomainBulkOperation::kShiftRaceDates:
      writes = shift_race_dates(tables, table_index, rows, amount);
      break;
  }
  if (!writes) return std::unexpected(std::move(writes.error()));
  auto applied = apply_domain_changes(database, profile, *writes);
  if (!applied) return std::unexpected(std::move(applied.error()));
  return DomainBulkOutcome{{std::string(operation.title), std::move(applied->changes)}, std::move(applied->columns)};
}

// Runs the full computation and keeps just the preview part; the changed column copies are
// discarded on return.
std::expected<DomainBulkPreview, std::string> preview_domain_bulk_edit(DomainBulkRequest request, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  auto outcome = compute_domain_bulk_edit((*open)->database, (*open)->profile, request);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(outcome->preview);
}

// Computes the edit again from the session's present data instead of taking over an earlier
// preview, so the stored columns match the changes that are returned.
std::expected<DomainBulkPreview, std::string> apply_domain_bulk_edit(DomainBulkRequest request, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  auto outcome = compute_domain_bulk_edit(session.database, session.profile, request);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // With no effective change the columns stay in place, the caches are kept and the session is not
  // marked as changed.
  if (!outcome->preview.changes.empty()) {
    std::vector<std::size_t> touched;
    for (DomainColumnCopy& copy : outcome->columns) {
      // Replaces whole columns. This is sound because the copies were cloned from this same
      // session earlier in the call, so the cells that were not written carry their stored values.
      session.database.tables[copy.table_index].columns[copy.column_index] = std::move(copy.column);
      touched.push_back(copy.table_index);
    }
    // Several columns of one table leave its index here several times: an ability edit adds it 14
    // times, and the cache has to be dropped once. The touched table may also differ from the
    // selected one, as with stages for races.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const std::size_t table_index : touched) drop_table_query_cache(session, table_index);
    session.dirty = true;
  }
  return std::move(outcome->preview);
}

}  // namespace spokewright

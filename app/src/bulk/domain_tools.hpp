#pragma once
// Game-aware bulk operations: abilities of chosen cyclists or of whole teams raised or lowered,
// cyclists moved to another team with their contracts, the stages of chosen races moved by a number
// of days. Each operation answers the cells it wants to write; one shared step reads them into copies
// of the touched columns, checks them and lists what changes, so a refusal leaves nothing half done.
// Also the lookups of a required game table or column and the game's YYYYMMDD dates, which the
// creation wizard shares.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

// One cell an operation wants to set.
struct DomainCellWrite {
  std::string value;
  std::size_t table_index = 0;
  std::size_t row_index = 0;
  std::size_t column_index = 0;
};

// An edited copy of one whole column, with every write to it applied.
struct DomainColumnCopy {
  std::size_t table_index = 0;
  std::size_t column_index = 0;
  yrx_mrd::MrdColumn column;
};

struct DomainChangesOutcome {
  std::vector<DomainChange> changes;      // in the order of the writes
  std::vector<DomainColumnCopy> columns;  // one per touched column, in the order first written
};

struct DomainBulkOutcome {
  DomainBulkPreview preview;
  std::vector<DomainColumnCopy> columns;
};

// A day of the proleptic Gregorian calendar.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..the month's length
};

// Days since 1970-01-01 (negative before it), and back. Exact over the whole 64-bit year range that
// does not overflow the day count.
std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);
bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);

// The amount itself; "Enter a {}", "The {} cannot be zero", "The {} must be between -3660 and 3660"
// with NOUN.
std::expected<std::int32_t, std::string> check_domain_amount(std::optional<std::int32_t> amount, std::string_view noun);

// The first table or column with exactly that raw name; "Required table {} is missing",
// "Required column {}.{} is missing".
std::expected<std::size_t, std::string> find_required_table(std::span<const yrx_mrd::MrdTable> tables,
                                                            std::string_view name);
std::expected<std::size_t, std::string> find_required_column(const yrx_mrd::MrdTable& table, std::string_view name);

// The operations. Indices are valid positions; ROWS are ascending without repeats.
std::expected<std::vector<DomainCellWrite>, std::string> adjust_cyclist_abilities(
    std::span<const yrx_mrd::MrdTable> tables, std::size_t cyclist_table, std::span<const std::size_t> rows,
    std::int32_t amount);
std::expected<std::vector<DomainCellWrite>, std::string> move_cyclists_to_team(
    std::span<const yrx_mrd::MrdTable> tables, std::size_t cyclist_table, std::span<const std::size_t> rows,
    std::string_view team_key);
std::expected<std::vector<DomainCellWrite>, std::string> adjust_team_roster_abilities(
    std::span<const yrx_mrd::MrdTable> tables, std::size_t team_table, std::span<const std::size_t> rows,
    std::int32_t amount);
std::expected<std::vector<DomainCellWrite>, std::string> shift_race_dates(std::span<const yrx_mrd::MrdTable> tables,
                                                                          std::size_t race_table,
                                                                          std::span<const std::size_t> rows,
                                                                          std::int32_t days);

// TEXT (trimmed) read as a YYYYMMDD date and moved by DAYS: always eight digits. With 0 days this
// checks and normalises a date. "{} is not a YYYYMMDD date", "{} is not a valid YYYYMMDD date" (TEXT
// as given), "The shifted date is outside years 0001 to 9999".
std::expected<std::string, std::string> shift_date_text(std::string_view text, std::int32_t days);

// Reads WRITES into copies of their columns, checks each against the database as it is, and lists the
// cells whose shown text changes. The database is not changed.
std::expected<DomainChangesOutcome, std::string> apply_domain_changes(const yrx_mrd::MrdDatabase& database,
                                                                      const GameProfile* profile,
                                                                      std::span<const DomainCellWrite> writes);

std::expected<DomainBulkOutcome, std::string> compute_domain_bulk_edit(const yrx_mrd::MrdDatabase& database,
                                                                       const GameProfile* profile,
                                                                       const DomainBulkRequest& request);

// Command bodies: each holds the editor lock from the start to the answer.
std::expected<DomainBulkPreview, std::string> preview_domain_bulk_edit(DomainBulkRequest request, AppState& state);
std::expected<DomainBulkPreview, std::string> apply_domain_bulk_edit(DomainBulkRequest request, AppState& state);

}  // namespace spokewright

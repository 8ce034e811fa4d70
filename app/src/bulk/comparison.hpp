#pragma once
// Comparison of the open database ("current") with a second one ("comparison"), read-only on both
// sides. Tables pair by name, columns by name, rows by the text of the stable key column when both
// sides have a usable one, else by position. Nothing is cached: every answer is computed afresh from
// the open database as it stands.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/records.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

inline constexpr std::string_view kChooseComparisonFirst = "Choose a second database to compare first";
inline constexpr std::string_view kComparisonTableMissing = "The comparison table does not exist";

// At most this many cells are answered per row of a comparison page.
inline constexpr std::size_t kMaxComparisonCells = 40;

// Display text of a column's cells to their row. Shared with the CSV import, which needs its keys unique.
using KeyIndex = std::unordered_map<std::string, std::size_t>;

// None when COLUMN is not below the table's column count, when the column does not hold exactly the
// table's row count of values, or when a display text repeats.
std::optional<KeyIndex> build_key_index(const yrx_mrd::MrdTable& table, std::size_t column);

// Whether two stored values are the same: never across value types; floats (also inside lists) by
// their 32 bits; texts byte for byte. A row past a column's values is unequal to everything.
bool cells_equal(const yrx_mrd::MrdColumn& a, std::size_t row_a, const yrx_mrd::MrdColumn& b, std::size_t row_b);

// Whether NAME marks a stable key column: it begins with "ID".
bool is_id_column_name(std::string_view name);

// One current column index and the first comparison column of exactly the same name.
struct ColumnPair {
  std::size_t current = 0;
  std::size_t comparison = 0;
};

// In current column order; a current column without a namesake is in no pair.
std::vector<ColumnPair> pair_comparison_columns(const yrx_mrd::MrdTable& current, const yrx_mrd::MrdTable& comparison);

// One row of either side or both; at least one index is present.
struct RowPair {
  std::optional<std::size_t> current;
  std::optional<std::size_t> comparison;
};

// The row pairs of two tables. By key every pair is held: the current rows in row order, then the
// comparison rows whose key the current side lacks, in row order. By position pair p holds row p of
// each side that has it, for p below the larger row count; those pairs are not materialised, so a
// table without columns costs nothing however many rows it claims.
struct RowPairing {
  std::vector<RowPair> pairs;  // by key only
  // The current key column's name when the rows are paired by key.
  std::optional<std::string> key_column;
  // The comparison's column of that name (the current one is column 0).
  std::size_t comparison_key = 0;
  std::uint64_t current_rows = 0;
  std::uint64_t comparison_rows = 0;

  std::uint64_t size() const;
  // INDEX must be below size().
  RowPair at(std::uint64_t index) const;
};

// Pairs by key when the current table's column 0 has an ID name, the comparison has a column of that
// name (the first, at any position) and both key indexes build; else by position.
RowPairing pair_comparison_rows(const yrx_mrd::MrdTable& current, const yrx_mrd::MrdTable& comparison);

// How a pair is named: its key text when paired by key, else "Row " and its 1-based position.
// Built only for the rows that are answered.
std::string row_identity(const RowPairing& pairing, std::uint64_t pair_index, const yrx_mrd::MrdTable& current,
                         const yrx_mrd::MrdTable& comparison);

// One table name compared; at least one of the two tables is given.
ComparisonTable compare_table(const yrx_mrd::MrdTable* current, const yrx_mrd::MrdTable* comparison,
                              const GameProfile* profile);

// Stable: changed, currentOnly, comparisonOnly, same; then by the lower-cased display name in byte order.
void sort_comparison_tables(std::vector<ComparisonTable>& tables);

// "Choose a second database to compare first" when the session holds no comparison database.
std::expected<ComparisonOverview, std::string> build_comparison_overview(const EditorSession& session);

ComparisonCell comparison_cell(std::string_view table_name, const yrx_mrd::MrdColumn& column,
                               std::optional<std::string> current_value, std::optional<std::string> comparison_value,
                               const GameProfile* profile);

// Command bodies. The second file is resolved, read and parsed before the editor lock is taken; a
// failure keeps the earlier comparison database.
std::expected<ComparisonOverview, std::string> open_comparison_database(std::string path, AppState& state);
std::expected<ComparisonOverview, std::string> get_comparison_overview(AppState& state);
// The page holds min(LIMIT, 100) rows, at least 20. OFFSET is taken as sent; past the end the page is
// empty and `total` still counts every differing row.
std::expected<ComparisonRowsPage, std::string> get_comparison_rows(std::string table_name, std::uint64_t offset,
                                                                   std::uint64_t limit, AppState& state);

}  // namespace spokewright

#pragma once
// Table pages: one window of a table after an optional search, filters and a multi-key sort, and the
// query machinery that CSV export and bulk edits reuse so that what they select equals the grid.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "editor/references.hpp"
#include "lib/records.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

inline constexpr std::uint64_t kMinPageRows = 20;
inline constexpr std::uint64_t kMaxPageRows = 200;

// 0 to 20 give 20, 21 to 200 stay, larger values give 200.
std::uint64_t clamp_page_limit(std::uint64_t limit);

// COLUMN must be below the table's column count.
ColumnInfo describe_columns(const GameProfile* profile, const yrx_mrd::MrdTable& table, std::size_t column);

// Up-front checks of filter columns, comparison operands and sort columns; the first failure wins.
std::expected<void, std::string> validate_table_query(std::size_t column_count,
                                                      std::span<const TableFilterInput> filters,
                                                      std::span<const TableSortInput> sort);

// The retained row positions in final order. SEARCH is absent or already trimmed and lower-cased (a
// blank search is passed as absent). Callers run validate_table_query first.
std::expected<std::vector<std::size_t>, std::string> filter_table_rows(
    const yrx_mrd::MrdTable& table, const std::optional<std::string>& search, std::span<const TableFilterInput> filters,
    FilterMode mode, std::span<const TableSortInput> sort, const ReferenceLabelMaps& maps);

// One filter on one row.
std::expected<bool, std::string> row_matches_filter(std::span<const yrx_mrd::MrdColumn> columns, std::size_t row,
                                                    const TableFilterInput& filter, const ReferenceLabelMaps& maps);

// The sort order of two rows; equal keys order by position, so only a row compared with itself is
// equal. For sorting many rows use sort_table_rows, which computes each row's keys once.
std::weak_ordering compare_rows(std::size_t a, std::size_t b, std::span<const TableSortInput> sort,
                                const ReferenceLabelMaps& maps, std::span<const yrx_mrd::MrdColumn> columns);

// Orders ROWS (positions in ascending order) by the sort keys, stably. With NEEDED below the row count
// only the first NEEDED entries are put in final order and kept; the rest are dropped.
void sort_table_rows(std::span<const yrx_mrd::MrdColumn> columns, std::vector<std::size_t>& rows,
                     std::span<const TableSortInput> sort, const ReferenceLabelMaps& maps,
                     std::size_t needed = static_cast<std::size_t>(-1));

// One cell as the page shows it, labelled from the maps.
TableCell table_cell(const yrx_mrd::MrdTable& table, std::size_t column, std::size_t row,
                     const ReferenceLabelMaps& maps);

// Command body.
std::expected<TablePage, std::string> get_table_page(std::uint64_t table_index, std::uint64_t offset,
                                                     std::uint64_t limit, std::optional<std::string> search,
                                                     std::vector<TableFilterInput> filters, FilterMode mode,
                                                     std::vector<TableSortInput> sort, AppState& state);

}  // namespace spokewright

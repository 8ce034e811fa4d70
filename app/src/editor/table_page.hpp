#pragma once
// Table pages: one window of a table after an optional search, filters and a multi-key sort, which the
// table-query engine (editor/table_query.hpp) selects and orders.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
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

// One cell as the page shows it, labelled from the maps.
TableCell table_cell(const yrx_mrd::MrdTable& table, std::size_t column, std::size_t row,
                     const ReferenceLabelMaps& maps);

// Command body.
std::expected<TablePage, std::string> get_table_page(std::uint64_t table_index, std::uint64_t offset,
                                                     std::uint64_t limit, std::optional<std::string> search,
                                                     std::vector<TableFilterInput> filters, FilterMode mode,
                                                     std::vector<TableSortInput> sort, AppState& state);

}  // namespace spokewright

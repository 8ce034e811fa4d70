#pragma once
// Cell edits: one cell from the text the user typed, or a list of cells as one unit (the page's undo
// and redo). Both answer what was stored, with its reference label, not what was typed.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lib/records.hpp"
#include "state/app_state.hpp"

namespace spokewright {

// Command bodies.
std::expected<CellUpdateResult, std::string> update_cell(std::uint64_t table_index, std::uint64_t row_index,
                                                         std::uint64_t column_index, std::string value,
                                                         AppState& state);
std::expected<std::vector<BatchCellResult>, std::string> update_cells_batch(std::vector<CellUpdateInput> updates,
                                                                            AppState& state);

}  // namespace spokewright

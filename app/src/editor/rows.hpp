#pragma once
// Rows entering and leaving tables: the one insertion of a row given as display texts, the one removal,
// the snapshot form in which rows travel to the page and back, and the row command bodies (create,
// delete with the incoming-reference test, restore, and the all-or-nothing batch forms the page uses to
// undo and redo the creation wizard).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/records.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "text/cell_value.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

// Inserts one row at POSITION (the row count appends), reading each text by its column's type. The
// table changes only when every text reads. Creation refuses non-finite floats; the restore paths
// accept them so a snapshot of a deleted row comes back exactly.
std::expected<void, std::string> insert_row(yrx_mrd::MrdTable& table, std::size_t position,
                                            std::span<const std::string> texts,
                                            NonFiniteFloats non_finite = NonFiniteFloats::kRefuse);

// Removes the row at POSITION (below the row count) from every column.
void remove_row(yrx_mrd::MrdTable& table, std::size_t position);

// format_cell_value of every column at ROW, in column order.
std::vector<std::string> row_display_values(const yrx_mrd::MrdTable& table, std::size_t row);

// The next identifier of an ID column: the largest value of its cells plus one, 1 for a table without
// rows. Each cell's display text is read by parse_integer_syntax; negative values take part. Callers
// word the two refusals themselves.
enum class NextIdFailure : std::uint8_t {
  kNonNumeric,  // a cell that does not read as a signed 64-bit integer
  kExhausted,   // the largest value is the 64-bit maximum
};
std::expected<std::int64_t, NextIdFailure> next_integer_id(const yrx_mrd::MrdTable& table,
                                                           const yrx_mrd::MrdColumn& column);

// The answer of a row command for the table at TABLE_INDEX (a valid position), as the tables are now.
RowOperationResult row_operation_result(std::span<const yrx_mrd::MrdTable> tables, const GameProfile* profile,
                                        std::size_t table_index, std::vector<RowSnapshot> rows);

// Command bodies. Each holds the editor lock from start to answer and changes everything or nothing.
std::expected<RowOperationResult, std::string> create_row(std::uint64_t table_index,
                                                          std::optional<std::uint64_t> template_row_index,
                                                          AppState& state);
std::expected<RowOperationResult, std::string> delete_rows(std::uint64_t table_index,
                                                           std::vector<std::uint64_t> row_indices,
                                                           std::optional<bool> check_references, AppState& state);
std::expected<RowOperationResult, std::string> restore_rows(std::uint64_t table_index, std::vector<RowSnapshot> rows,
                                                            AppState& state);
std::expected<RowBatchResult, std::string> delete_rows_batch(std::vector<WizardRowGroup> groups, AppState& state);
std::expected<RowBatchResult, std::string> restore_rows_batch(std::vector<WizardRowGroup> groups, AppState& state);

}  // namespace spokewright

#pragma once
// The one conversion of a cell to the text that is shown, searched, filtered, compared and exported,
// and the one reading of a user's text into a cell by the column's type.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "yrx_mrd/model.hpp"

namespace spokewright {

// Display text of the cell at `row` (callers check row < the column's value count; a row beyond it
// gives the empty text rather than undefined behaviour).
std::string format_cell_value(const yrx_mrd::MrdColumn& column, std::size_t row);
// The same text appended to `out`: no allocation once `out` has room, for loops over many cells.
void append_cell_value(std::string& out, const yrx_mrd::MrdColumn& column, std::size_t row);

// Cell edits and row creation refuse infinities and NaN; the restore paths of deleted rows accept the
// texts "inf", "-inf" and "NaN" that a snapshot of such a cell holds, so undo brings the row back.
enum class NonFiniteFloats { kRefuse, kAccept };

// Reads `text` by the column's type and stores it at `row`, replacing the old value. On failure the
// column is unchanged and the error is the message shown to the user.
std::expected<void, std::string> parse_cell_value(yrx_mrd::MrdColumn& column, std::size_t row, std::string_view text,
                                                  NonFiniteFloats non_finite = NonFiniteFloats::kRefuse);

// The same reading, inserting the value before `row` (row == value count appends).
std::expected<void, std::string> insert_cell_value(yrx_mrd::MrdColumn& column, std::size_t row, std::string_view text,
                                                   NonFiniteFloats non_finite = NonFiniteFloats::kRefuse);

}  // namespace spokewright

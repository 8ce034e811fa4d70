#include "bulk/bulk_edit.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bulk/reference_labels.hpp"
#include "editor/editor_state.hpp"
#include "editor/model_lookup.hpp"
#include "editor/references.hpp"
#include "editor/table_query.hpp"
#include "text/cell_value.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDataType;
using yrx_mrd::MrdTable;

// Increase or decrease for one column, with the adjustment read once: it does not depend on the row.
struct Arithmetic {
  bool decrease = false;
  bool real = false;  // a Float column; else one of the integer types
  std::int64_t integer = 0;
  float number = 0.0f;
  std::int64_t lowest = 0;
  std::int64_t highest = 0;
  std::string_view range_message;
};

constexpr std::string_view kNotNumeric = "Increase and decrease are only available for numeric columns";
constexpr std::string_view kInvalidFloat = "The adjustment produces an invalid float";

// The column type first, then the adjustment's syntax and range.
std::expected<Arithmetic, std::string> prepare_arithmetic(MrdDataType type, BulkOperation operation,
                                                          std::string_view value) {
  Arithmetic arithmetic;
  arithmetic.decrease = operation == BulkOperation::kDecrease;
  const std::string_view adjustment = trim_white_space(value);
  std::int64_t accepted_low = std::numeric_limits<std::int64_t>::min();
  std::int64_t accepted_high = std::numeric_limits<std::int64_t>::max();
  switch (type) {
    case MrdDataType::Integer:
      arithmetic.lowest = std::numeric_limits<std::int32_t>::min();
      arithmetic.highest = std::numeric_limits<std::int32_t>::max();
      arithmetic.range_message = "The adjustment exceeds the integer range";
      break;
    case MrdDataType::Short:
      accepted_low = std::numeric_limits<std::int32_t>::min();
      accepted_high = std::numeric_limits<std::int32_t>::max();
      arithmetic.lowest = std::numeric_limits<std::int16_t>::min();
      arithmetic.highest = std::numeric_limits<std::int16_t>::max();
      arithmetic.range_message = "The adjustment exceeds the short range";
      break;
    case MrdDataType::Byte:
      accepted_low = std::numeric_limits<std::int16_t>::min();
      accepted_high = std::numeric_limits<std::int16_t>::max();
      arithmetic.lowest = std::numeric_limits<std::int8_t>::min();
      arithmetic.highest = std::numeric_limits<std::int8_t>::max();
      arithmetic.range_message = "The adjustment exceeds the byte range";
      break;
    case MrdDataType::Float: {
      const auto number = parse_float_syntax(adjustment);
      if (!number) return std::unexpected(std::string("Enter a numeric adjustment"));
      arithmetic.real = true;
      arithmetic.number = *number;
      return arithmetic;
    }
    default:
      return std::unexpected(std::string(kNotNumeric));
  }
  const auto integer = parse_integer_syntax(adjustment);
  if (!integer || *integer < accepted_low || *integer > accepted_high)
    return std::unexpected(std::string("Enter a whole-number adjustment"));
  arithmetic.integer = *integer;
  return arithmetic;
}

bool is_integer_type(MrdDataType type) {
  return type == MrdDataType::Integer || type == MrdDataType::Short || type == MrdDataType::Byte;
}

// The cell as a 64-bit integer, for the integer column types.
std::int64_t integer_cell(const MrdColumn& column, std::size_t row) {
  return std::visit(
      [row](const auto& typed) -> std::int64_t {
        using T = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<T, yrx_mrd::IntegerValues> || std::is_same_v<T, yrx_mrd::ShortValues> ||
                      std::is_same_v<T, yrx_mrd::ByteValues>) {
          return typed.values[row];
        } else {
          return 0;
        }
      },
      column.values);
}

// Stores VALUE (within the copy's type) at ROW.
void store_integer(MrdColumn& copy, std::size_t row, std::int64_t value) {
  std::visit(
      [row, value](auto& typed) {
        using T = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<T, yrx_mrd::IntegerValues> || std::is_same_v<T, yrx_mrd::ShortValues> ||
                      std::is_same_v<T, yrx_mrd::ByteValues>) {
          typed.values[row] = static_cast<typename decltype(typed.values)::value_type>(value);
        }
      },
      copy.values);
}

// The new value of the cell at ROW, stored into COPY, its text into OUT and the stored value's text
// into BEFORE (as append_cell_value writes them); answers whether the value changed. The value is stored as it is
// instead of through its text: parse_cell_value would read that text back to the same value (an in-range integer, a
// finite float written as its shortest round-trip digits), and OUT is then what format_cell_value shows for it. Each
// text shows one value only, so the texts differ exactly when the values do.
std::expected<bool, std::string> adjust_cell(const Arithmetic& arithmetic, const MrdColumn& column, MrdColumn& copy,
                                             std::size_t row, std::string& out, std::string& before) {
  if (arithmetic.real) {
    const yrx_mrd::FloatBits bits = std::get<yrx_mrd::FloatValues>(column.values).values[row];
    const float cell = yrx_mrd::float_from_bits(bits);
    // One float operation each, in the order the operation names.
    const float result = arithmetic.decrease ? cell - arithmetic.number : arithmetic.number + cell;
    if (!std::isfinite(result)) return std::unexpected(std::string(kInvalidFloat));
    std::get<yrx_mrd::FloatValues>(copy.values).values[row] = yrx_mrd::float_to_bits(result);
    append_float_text(out, result);
    append_float_text(before, cell);
    return yrx_mrd::float_to_bits(result) != bits;  // both finite: -0 and 0 differ in bits and text
  }
  // Exact: a sum beyond 64 bits is as much out of range as one beyond the column's type.
  const std::int64_t cell = integer_cell(column, row);
  std::int64_t result = 0;
  const bool overflow = arithmetic.decrease ? __builtin_sub_overflow(cell, arithmetic.integer, &result)
                                            : __builtin_add_overflow(cell, arithmetic.integer, &result);
  if (overflow || result < arithmetic.lowest || result > arithmetic.highest)
    return std::unexpected(std::string(arithmetic.range_message));
  store_integer(copy, row, result);
  append_integer_text(out, result);
  append_integer_text(before, cell);
  return result != cell;
}

// The rows the request names, before sorting.
std::expected<std::vector<std::uint64_t>, std::string> requested_rows(EditorSession& session, std::size_t table_index,
                                                                      const BulkEditRequest& request) {
  if (request.scope == BulkScope::kSelected) return request.row_indices;
  // The engine checks every filter's column before it reads a row; operands only when a row reaches
  // their filter, so an empty table answers no rows whatever the operands say.
  TableQuery query;
  if (request.search) query.search = *request.search;
  query.filters = request.filters;
  query.mode = request.filter_mode;
  query.operand_checks = OperandChecks::kWhenReached;
  // The labels come from the session's kept maps, and only for the search and the filter columns.
  auto selected = run_table_query(session, table_index, query);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return std::vector<std::uint64_t>(selected->begin(), selected->end());
}

}  // namespace

std::expected<BulkEditOutcome, std::string> compute_bulk_edit(EditorSession& session, const BulkEditRequest& request) {
  auto found = open_table(std::as_const(session), request.table_index);
  if (!found) return std::unexpected(std::move(found.error()));
  const MrdTable& table = *found;
  const auto table_index = static_cast<std::size_t>(request.table_index);
  if (request.column_index >= table.columns.size())
    return std::unexpected(column_index_missing(request.column_index, table));
  const auto column_index = static_cast<std::size_t>(request.column_index);

  auto rows = requested_rows(session, table_index, request);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (!std::is_sorted(rows->begin(), rows->end())) std::sort(rows->begin(), rows->end());
  rows->erase(std::unique(rows->begin(), rows->end()), rows->end());

  const MrdColumn& column = table.columns[column_index];
  const std::size_t row_limit = readable_rows(table, column);
  if (!rows->empty() && rows->back() >= row_limit) {
    const auto first_missing = std::lower_bound(rows->begin(), rows->end(), row_limit);
    return std::unexpected(row_missing(*first_missing, table));
  }

  BulkEditOutcome outcome{{}, yrx_mrd::clone_column(column)};
  MrdColumn& copy = outcome.column;
  if (rows->empty()) return outcome;

  std::optional<Arithmetic> arithmetic;
  if (request.operation != BulkOperation::kSet) {
    auto prepared = prepare_arithmetic(yrx_mrd::data_type_of(column.values), request.operation, request.value);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    arithmetic = *prepared;
  }
  const ReferenceDescriptor* reference =
      session.profile == nullptr ? nullptr : find_reference(*session.profile, table.name, column.name);
  std::optional<ReferenceLabels> labels;
  if (reference != nullptr) labels.emplace(session.database, *reference);
  // An integer cell's text shows its value alone, so its reference answers are kept by value.
  const bool integer_keys = is_integer_type(yrx_mrd::data_type_of(column.values));
  const auto answer = [&](const MrdColumn& values, std::size_t row, std::string_view text) {
    return integer_keys ? labels->resolve(integer_cell(values, row), text) : labels->resolve(text);
  };

  std::vector<BulkChange>& changes = outcome.preview.changes;
  changes.reserve(rows->size());
  for (const std::uint64_t wide_row : *rows) {
    const auto row = static_cast<std::size_t>(wide_row);
    // The texts are written straight into the change, which is taken back if nothing changed.
    BulkChange& change = changes.emplace_back(request.table_index, wide_row, request.column_index);
    std::string& after = change.after_value;
    std::string& before = change.before_value;
    bool changed = false;
    if (arithmetic) {
      auto made = adjust_cell(*arithmetic, column, copy, row, after, before);
      if (!made) return std::unexpected(std::move(made.error()));
      changed = *made;
    } else {
      if (auto parsed = parse_cell_value(copy, row, request.value); !parsed)
        return std::unexpected(std::move(parsed.error()));
      append_cell_value(after, copy, row);
      append_cell_value(before, column, row);
      changed = after != before;
    }
    // Every row is checked, also one whose text does not change.
    const SharedText* after_label = nullptr;
    if (labels) {
      const ReferenceLabels::Answer checked = answer(copy, row, after);
      if (!checked.valid) return std::unexpected(labels->resolver().invalid(after));
      after_label = checked.label;
    }
    if (!changed) {
      changes.pop_back();
      continue;
    }
    if (labels) {
      change.after_label = *after_label;  // before the next answer, which may take its place
      change.before_label = *answer(column, row, before).label;
    }
  }
  return outcome;
}

std::expected<BulkEditPreview, std::string> preview_bulk_edit(BulkEditRequest request, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  auto outcome = compute_bulk_edit(**open, request);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(outcome->preview);
}

std::expected<BulkEditPreview, std::string> apply_bulk_edit(BulkEditRequest request, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  auto outcome = compute_bulk_edit(session, request);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!outcome->preview.changes.empty()) {
    const auto table_index = static_cast<std::size_t>(request.table_index);
    session.database.tables[table_index].columns[static_cast<std::size_t>(request.column_index)] =
        std::move(outcome->column);
    session.dirty = true;
    drop_table_query_cache(session, table_index);
  }
  return std::move(outcome->preview);
}

}  // namespace spokewright

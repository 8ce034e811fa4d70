#include "editor/cell_edits.hpp"

#include <map>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "editor/editor_state.hpp"
#include "editor/references.hpp"
#include "editor/table_query.hpp"
#include "text/cell_value.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

std::string not_a_reference(std::string_view value, const ReferenceDescriptor& reference) {
  return fmt::format("{} is not a valid {} reference", value, reference.target_table);
}

// A one-cell column of the same type and name: the text is read there, so nothing in the database
// changes until every check has passed, and the messages name the real column.
MrdColumn one_cell_like(const MrdColumn& column) {
  return {yrx_mrd::empty_values(yrx_mrd::data_type_of(column.values)), column.name, column.mrd_index};
}

// Moves the value of SOURCE (one cell, same type) into COLUMN at ROW.
bool move_cell(MrdColumn& column, std::size_t row, MrdColumn& source) {
  return std::visit(
      [&](auto& target) {
        using V = std::decay_t<decltype(target)>;
        auto* from = std::get_if<V>(&source.values);
        if (from == nullptr || from->values.empty() || row >= target.values.size()) return false;
        target.values[row] = std::move(from->values.front());
        return true;
      },
      column.values);
}

CellUpdateResult cell_result(const EditorSession& session, std::size_t table, std::size_t column,
                             std::string displayed) {
  ReferenceCellState state = reference_cell_state(session.database, session.profile, table, column, displayed);
  return {std::move(displayed), std::move(state.label), state.valid, true};
}

}  // namespace

std::expected<CellUpdateResult, std::string> update_cell(std::uint64_t table_index, std::uint64_t row_index,
                                                         std::uint64_t column_index, std::string value,
                                                         AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  MrdDatabase& database = session.database;
  auto found = open_table(session, table_index);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto t = static_cast<std::size_t>(table_index);
  MrdTable& table = *found;
  if (column_index >= table.columns.size()) return std::unexpected(column_index_missing(column_index, table));
  const auto c = static_cast<std::size_t>(column_index);
  MrdColumn& column = table.columns[c];

  // The typed text is tested, trimmed, before the row: a bad reference is the answer even for a row
  // that does not exist.
  const ReferenceDescriptor* reference =
      session.profile == nullptr ? nullptr : find_reference(*session.profile, table.name, column.name);
  const std::string_view trimmed = trim_white_space(value);
  if (reference != nullptr && !reference_label(database, *reference, trimmed).valid)
    return std::unexpected(not_a_reference(trimmed, *reference));
  if (row_index >= table.row_count) return std::unexpected(row_missing(row_index, table));
  const auto row = static_cast<std::size_t>(row_index);

  MrdColumn staged = one_cell_like(column);
  if (auto parsed = insert_cell_value(staged, 0, value); !parsed) return std::unexpected(std::move(parsed.error()));
  std::string displayed = format_cell_value(staged, 0);
  // A Text column stores the text untrimmed, so the trimmed text passing says nothing about what
  // would be stored: test that too, or a broken reference would be written and reported as success.
  if (reference != nullptr && displayed != trimmed && !reference_label(database, *reference, displayed).valid)
    return std::unexpected(not_a_reference(displayed, *reference));
  if (!move_cell(column, row, staged)) return std::unexpected(row_missing(row_index, table));

  session.dirty = true;
  drop_table_query_cache(session, t);
  return cell_result(session, t, c, std::move(displayed));
}

std::expected<std::vector<BatchCellResult>, std::string> update_cells_batch(std::vector<CellUpdateInput> updates,
                                                                            AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  MrdDatabase& database = session.database;

  std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> seen;
  std::map<std::pair<std::size_t, std::size_t>, MrdColumn> staged;
  struct Pending {
    std::size_t table, row, column;
    std::string displayed;
  };
  std::vector<Pending> pending;
  pending.reserve(updates.size());

  for (const CellUpdateInput& update : updates) {
    if (!seen.emplace(update.table_index, update.row_index, update.column_index).second)
      return std::unexpected(std::string("A batch cannot update the same cell twice"));
    auto found = open_table(std::as_const(session), update.table_index);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto t = static_cast<std::size_t>(update.table_index);
    const MrdTable& table = *found;
    if (update.row_index >= table.row_count) return std::unexpected(row_missing(update.row_index, table));
    if (update.column_index >= table.columns.size())
      return std::unexpected(column_index_missing(update.column_index, table));
    const auto c = static_cast<std::size_t>(update.column_index);
    const auto row = static_cast<std::size_t>(update.row_index);

    auto slot = staged.find({t, c});
    if (slot == staged.end()) slot = staged.emplace(std::pair{t, c}, yrx_mrd::clone_column(table.columns[c])).first;
    MrdColumn& copy = slot->second;
    // A restore puts back what an earlier change replaced, which may be what no typed value may be (NaN,
    // a reference to a row that is gone): refusing it would leave that change impossible to undo.
    const bool restore = update.restore.value_or(false);
    if (auto parsed =
            parse_cell_value(copy, row, update.value, restore ? NonFiniteFloats::kAccept : NonFiniteFloats::kRefuse);
        !parsed)
      return std::unexpected(std::move(parsed.error()));
    std::string displayed = format_cell_value(copy, row);
    // Reads the targets as they were before the batch: staged copies are not in the database yet.
    if (!restore) {
      if (auto valid = check_reference_value(database, session.profile, t, c, displayed); !valid)
        return std::unexpected(std::move(valid.error()));
    }
    pending.push_back({t, row, c, std::move(displayed)});
  }

  for (auto& [where, column] : staged) {
    database.tables[where.first].columns[where.second] = std::move(column);
    drop_table_query_cache(session, where.first);
  }
  if (!pending.empty()) session.dirty = true;

  std::vector<BatchCellResult> results;
  results.reserve(pending.size());
  for (Pending& p : pending) {
    ReferenceCellState ref = reference_cell_state(database, session.profile, p.table, p.column, p.displayed);
    results.push_back({p.table, p.row, p.column, std::move(p.displayed), std::move(ref.label), ref.valid});
  }
  return results;
}

}  // namespace spokewright

/*
 * Builds one page of an open table: column descriptions, the row positions that fall in the
 * requested window, and the cells of those rows as display texts with reference labels. The window
 * comes straight from the row count when the query selects the whole table, and from the
 * table-query engine otherwise; both paths fill the same list of row positions, so labelling
 * doesn't depend on how rows were chosen. Session and table are read through the lock taken at the
 * start of the command.
 */
#include "editor/table_page.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "editor/editor_state.hpp"
#include "editor/table_query.hpp"
#include "profiles/display_names.hpp"
#include "text/cell_value.hpp"
#include "text/saturating.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdTable;

}  // namespace

std::uint64_t clamp_page_limit(std::uint64_t limit) { return std::max(std::min(limit, kMaxPageRows), kMinPageRows); }

ColumnInfo describe_columns(const GameProfile* profile, const MrdTable& table, std::size_t column) {
  const MrdColumn& source = table.columns[column];
  ColumnInfo info;
  info.position = column;
  info.index = source.mrd_index;
  info.name = source.name;
  info.data_type = std::string(yrx_mrd::data_type_label(yrx_mrd::data_type_of(source.values)));
  // Everything past this return dereferences the profile. Without one the raw name doubles as
  // display name, and description and reference stay unset.
  if (profile == nullptr) {
    info.display_name = source.name;
    return info;
  }
  info.display_name = column_display_name(*profile, table.name, source.name);
  if (const TableDescriptor* descriptor = find_table_descriptor(*profile, table.name)) {
    if (const ColumnDescriptor* c = find_column_descriptor(*descriptor, source.name))
      info.description = std::string(c->description);
    if (const ReferenceDescriptor* r = find_reference_descriptor(*descriptor, source.name)) {
      info.reference =
          ReferenceInfo{std::string(r->target_table), table_display_name(*profile, r->target_table), r->allow_empty};
    }
  }
  return info;
}

namespace {

// Fills CELL (empty) in place: a page writes thousands of them.
void label_cell(TableCell& cell, const MrdTable& table, std::size_t column, std::size_t row,
                const ReferenceLabelMap* map) {
  // The text is appended, so a cell that already held text would get a joined value, and the
  // lookup below, keyed by this text, would miss.
  append_cell_value(cell.value, table.columns[column], row);
  // A null map means no lookup is made: reference_valid is left untouched, which differs from the
  // false set for a text missing from a map.
  if (map != nullptr) {
    const auto it = map->find(cell.value);
    cell.reference_valid = it != map->end();
    if (it != map->end()) cell.reference_label = it->second;
  }
}

}  // namespace

TableCell table_cell(const MrdTable& table, std::size_t column, std::size_t row, const ReferenceLabelMaps& maps) {
  TableCell cell;
  // Maps may be fewer than the columns; the size test must come first, and a column past the end
  // counts as unlabelled.
  label_cell(cell, table, column, row, column < maps.size() && maps[column] ? &*maps[column] : nullptr);
  return cell;
}

std::expected<TablePage, std::string> get_table_page(std::uint64_t table_index, std::uint64_t offset,
                                                     std::uint64_t limit, std::optional<std::string> search,
                                                     std::vector<TableFilterInput> filters, FilterMode mode,
                                                     std::vector<TableSortInput> sort, AppState& state) {
  // This local must live until the return, since session, table and the label map pointers are
  // used through it.
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  auto found = open_table(std::as_const(session), table_index);
  if (!found) return std::unexpected(std::move(found.error()));
  const MrdTable& table = *found;

  TablePage page;
  page.table_index = table_index;
  page.columns.reserve(table.columns.size());
  for (std::size_t c = 0; c < table.columns.size(); ++c)
    page.columns.push_back(describe_columns(session.profile, table, c));

  TableQuery query;
  if (search) query.search = *search;
  query.filters = filters;
  query.mode = mode;
  query.sort = sort;
  // Saturation keeps end from wrapping below offset: the 64-bit maximum plus 20 would otherwise
  // give 19.
  const std::uint64_t end = saturating_add(offset, clamp_page_limit(limit));

  std::vector<std::size_t> rows;
  if (selects_whole_table(query)) {
    // No row outside the page is read.
    page.total_rows = table.row_count;
    // Clamping both ends makes an offset past the table an empty range. With 45 rows, offset 40
    // and limit 20, end is 60 and rows 40 to 44 are taken; offset 60 gives 45 to 45, no rows.
    const std::uint64_t first = std::min(offset, table.row_count);
    const std::uint64_t last = std::min(end, table.row_count);
    for (std::uint64_t row = first; row < last; ++row) rows.push_back(static_cast<std::size_t>(row));
  } else {
    // Only the rows up to the page's end (and a few pages ahead) are ordered.
    constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max();
    // Both bounds are capped before the casts, which would drop high bits where size_t is narrower
    // than 64 bits.
    auto selected = run_table_query_window(session, static_cast<std::size_t>(table_index), query,
                                           static_cast<std::size_t>(std::min(offset, kMax)),
                                           static_cast<std::size_t>(std::min(end, kMax)));
    if (!selected) return std::unexpected(std::move(selected.error()));
    page.total_rows = selected->total;
    rows.assign(selected->rows.begin(), selected->rows.end());
  }

  // The labels of the page's cells from the kept maps: built once, then again only after a change to
  // the table they are read from.
  std::vector<const ReferenceLabelMap*> maps(table.columns.size(), nullptr);
  // An empty page has no cells to label, so no map is requested.
  if (!rows.empty()) {
    for (std::size_t c = 0; c < table.columns.size(); ++c)
      maps[c] = kept_reference_label_map(session, static_cast<std::size_t>(table_index), c);
  }
  page.rows.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    TableRow& out = page.rows[i];
    // This is the position in the table, not on the page; under a sort the first line may carry
    // row 17.
    out.row_index = rows[i];
    out.cells.resize(table.columns.size());
    for (std::size_t c = 0; c < table.columns.size(); ++c) label_cell(out.cells[c], table, c, rows[i], maps[c]);
  }
  page.table_name = table.name;
  page.table_display_name = shown_table_name(session.profile, table.name);
  // The unfiltered count, whereas total_rows counts what the query selected.
  page.source_rows = table.row_count;
  page.offset = offset;
  return page;
}

}  // namespace spokewright

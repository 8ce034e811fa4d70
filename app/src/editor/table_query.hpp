#pragma once
// The table-query engine: the one place where a view of a table (a search, filters combined by a mode,
// and sort keys) is checked, prepared and run. The table page, CSV export and bulk edit all select
// through it, so that what they act on is what the grid shows.
//
// The answer of the last query of each table is kept in the session, so that the next page of an
// unchanged query is a slice of a list instead of a new selection and sort. A page orders only a head
// of the answer (a few pages ahead of what it shows); the kept order grows when a later page reaches
// past it, and callers that take the whole answer order all of it. The label maps of reference
// columns are kept too, built once and again only after their target changes. Every body that changes
// a table calls drop_table_query_cache (or drop_all_table_query_caches) under the same hold of the
// editor lock, before it answers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "editor/references.hpp"
#include "lib/records.hpp"
#include "state/app_state.hpp"

namespace spokewright {

// When a filter's operands are checked. The filter columns are always checked before any row is read.
enum class OperandChecks : std::uint8_t {
  // Before any row is read, each filter completely before the next: the value of the numeric
  // comparisons and the second value of a range (the table page, CSV export).
  kUpFront,
  // Only when a row reaches the filter (bulk edit, which checks no more than the columns up front).
  kWhenReached,
};

// What a caller asks for. Leave out a part by leaving it empty: no search, no filters, no sort keys.
struct TableQuery {
  std::optional<std::string_view> search;  // as sent: trimmed and lower-cased here; blank is no search
  std::span<const TableFilterInput> filters;
  FilterMode mode = FilterMode::kAll;
  std::span<const TableSortInput> sort;
  // False: the filters are checked as the grid checks them, but every row stays (CSV export outside
  // its "filtered" scope).
  bool apply_filters = true;
  OperandChecks operand_checks = OperandChecks::kUpFront;
};

// True when QUERY checks nothing and keeps every row in position order (no search text, no filter, no
// sort key): a caller may then cut rows by position without running it.
bool selects_whole_table(const TableQuery& query);

// Checks QUERY against the table at TABLE_INDEX (a valid position) while it prepares its filters,
// search and sort keys, and answers the selected rows in final order: ascending position, then stably
// by the sort keys (a NaN after every number). The first refusal is the answer:
//   1. each filter in list order, completely: "Filter column {} does not exist"; with operand checks
//      up front, for the numeric comparisons "{} is not a valid number", then for a range "A range
//      filter needs a second value" and "The range end is not a valid number";
//   2. "Sort column {} does not exist" for the first sort key outside the table;
//   3. while rows are tested, at the first row that reaches the failing filter: "{} is not numeric",
//      the "{} is not a valid number" of an equality on a number column, and with operand checks when
//      reached the operand messages of step 1.
// MAPS are the table's label maps (build_reference_label_maps under the session's profile). The list
// belongs to the session: read it under the same hold of the editor lock, before the next query of
// this table and before any change to the database.
std::expected<std::span<const std::size_t>, std::string> run_table_query(EditorSession& session,
                                                                         std::size_t table_index,
                                                                         const TableQuery& query,
                                                                         const ReferenceLabelMaps& maps);

// The same with the session's kept label maps (kept_reference_label_map), read only for the columns
// the query reads (every column for a search; else the filter and sort columns) and only when the
// kept rows cannot answer.
std::expected<std::span<const std::size_t>, std::string> run_table_query(EditorSession& session,
                                                                         std::size_t table_index,
                                                                         const TableQuery& query);

// Rows FIRST to END (cut to the answer's length) of the answer run_table_query gives, and the answer's
// length. Only as much of the answer is ordered as the window needs, with some rows ahead; the rows
// are those of the full order. The same refusals and the same hold of the lock apply.
struct TableQueryWindow {
  std::size_t total = 0;
  std::span<const std::size_t> rows;
};
std::expected<TableQueryWindow, std::string> run_table_query_window(EditorSession& session, std::size_t table_index,
                                                                    const TableQuery& query, std::size_t first,
                                                                    std::size_t end);

// The map build_reference_label_map makes for COLUMN (a valid index) of the table at TABLE_INDEX,
// kept in the session and built again only once the table its labels come from has changed (its
// change count, which the drop functions below raise, has moved on); none for a column that is no
// profiled reference. The map belongs to the session: read it before the next change to the database.
const ReferenceLabelMap* kept_reference_label_map(EditorSession& session, std::size_t table_index, std::size_t column);

// Forgets the kept query of the table at TABLE_INDEX and counts one more change to it; the kept queries
// of tables whose labels it feeds, and the kept label maps read from it, are then stale too. Call
// after every change to the table's rows or cells (edits, inserts, deletes, restores, replacements,
// bulk edits, imports).
void drop_table_query_cache(EditorSession& session, std::size_t table_index);

// The same for every table, for changes that replace or touch many tables at once.
void drop_all_table_query_caches(EditorSession& session);

}  // namespace spokewright

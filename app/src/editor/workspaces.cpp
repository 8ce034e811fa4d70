/*
 * Answers three read-only requests about a profile's workspaces: a searched page of a table's
 * rows, one record with its groups, and a page of a record's collection. Each request takes the
 * open session's guard, resolves the workspace by id, then turns the descriptor's column names
 * into positions in the table. Names that do not resolve are dropped, not refused. Records are
 * joined across tables by comparing cells as formatted text, and reference labels are looked up by
 * that same text. The results copy what they show, while the pointers used on the way lead into
 * the session and need the guard held.
 */
#include "editor/workspaces.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "editor/editor_state.hpp"
#include "editor/model_lookup.hpp"
#include "editor/references.hpp"
#include "editor/table_page.hpp"
#include "profiles/display_names.hpp"
#include "text/case.hpp"
#include "text/cell_value.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

// A descriptor's column name stands for the first column of exactly that name.
std::optional<std::size_t> column_position(const MrdTable& table, std::string_view name) {
  for (std::size_t c = 0; c < table.columns.size(); ++c)
    if (table.columns[c].name == name) return c;
  return std::nullopt;
}

// The positions of the names that resolve, in list order; a name listed twice counts twice.
std::vector<std::size_t> resolve_column_indices(const MrdTable& table, std::span<const std::string_view> names) {
  // The result may be shorter than the list of names, so an index into it does not match an index
  // into the descriptor's list. Callers pair values with these positions instead.
  std::vector<std::size_t> positions;
  positions.reserve(names.size());
  for (std::string_view name : names)
    if (auto c = column_position(table, name)) positions.push_back(*c);
  return positions;
}

// Null stands for three cases: no such column in the maps, a column without a map, or a text its
// map does not hold. The pointer leads into MAPS and must not outlive them. The text must be the
// cell's formatted text in its original case, because that is the key.
const std::string* label_of(const ReferenceLabelMaps& maps, std::size_t column, const std::string& text) {
  if (column >= maps.size() || !maps[column]) return nullptr;
  auto it = maps[column]->find(text);
  return it == maps[column]->end() ? nullptr : &it->second;
}

// Both lists page the same way: the limit is clamped to 20..200, never refused.
std::size_t workspace_page_size(std::uint64_t limit) {
  // The clamp runs on the 64-bit value before the cast, so a huge limit cannot wrap to a small
  // one. A limit of 0 gives 20 rows and 5000 gives 200.
  return static_cast<std::size_t>(std::clamp(limit, kWorkspaceMinPageSize, kWorkspaceMaxPageSize));
}

// A blank search ends up empty, which both callers treat as no search. The needle is lowered here
// once, and the texts it is compared with must be lowered by the same rules or matches would be
// lost.
std::string search_needle(std::string_view search) { return unicode_lower(trim_white_space(search)); }

// Reusable buffers for building one row's search text after another without allocating each time.
struct SearchScratch {
  // Holds one cell's text at a time, because that exact text is also the key for the label lookup.
  std::string cell;
  std::string joined;
  std::string lowered;
};

// The row's title and summary texts, each followed by its reference label where it has one, joined by
// blanks and lower-cased as a whole, so that a needle may span two neighbouring texts.
bool row_matches_search(const MrdTable& table, std::size_t row, std::span<const std::size_t> columns,
                        const ReferenceLabelMaps& maps, std::string_view needle, SearchScratch& scratch) {
  scratch.joined.clear();
  bool first = true;
  for (std::size_t c : columns) {
    // The cell's text is appended to the buffer, so without this clear the previous column's text
    // would stay in front and the label lookup would miss.
    scratch.cell.clear();
    append_cell_value(scratch.cell, table.columns[c], row);
    // The separator depends on the position and not on the content. A cell "12" labelled "Road"
    // followed by a cell "Bike" joins to "12 Road Bike", so the needle "road bike" matches across
    // the two columns.
    if (!first) scratch.joined += ' ';
    first = false;
    scratch.joined += scratch.cell;
    // The label is added after the raw text and does not replace it, so a row can be found by its
    // stored key as well as by its label.
    if (const std::string* label = label_of(maps, c, scratch.cell)) {
      scratch.joined += ' ';
      scratch.joined += *label;
    }
  }
  scratch.lowered.clear();
  append_unicode_lower(scratch.lowered, scratch.joined);
  return scratch.lowered.find(needle) != std::string::npos;
}

}  // namespace

// Refuses in order: no profile, unknown workspace id, table absent from the database. The result
// points into the session's table list and into the profile, so it holds only while the session is
// locked and its tables stay in place. Success also tells callers that the profile is not null.
std::expected<ResolvedWorkspace, std::string> find_workspace(const EditorSession& session, std::string_view id) {
  if (session.profile == nullptr) return std::unexpected(std::string(kNoActiveProfile));
  const WorkspaceDescriptor* descriptor = find_workspace_descriptor(*session.profile, id);
  if (descriptor == nullptr) return std::unexpected(fmt::format("Workspace {} is not available for this profile", id));
  const auto& tables = session.database.tables;
  // The first table of exactly that name wins. Its index is kept beside the pointer because the
  // group and reference helpers take a table by index.
  for (std::size_t t = 0; t < tables.size(); ++t)
    if (tables[t].name == descriptor->table) return ResolvedWorkspace{&tables[t], t, descriptor};
  return std::unexpected(fmt::format("Workspace table {} does not exist", descriptor->table));
}

// Texts come in the order of the names. Columns that do not exist and cells with empty text leave
// no gap, so the result can be empty and its indexes do not match COLUMNS.
std::vector<std::string> collect_title_texts(const MrdTable& table, std::span<const std::string_view> columns,
                                             std::size_t row) {
  std::vector<std::string> texts;
  for (std::string_view name : columns) {
    auto c = column_position(table, name);
    if (!c) continue;
    std::string text = format_cell_value(table.columns[*c], row);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

std::string workspace_row_title(const MrdTable& table, const WorkspaceDescriptor& workspace, std::size_t row) {
  const std::vector<std::string> texts = collect_title_texts(table, workspace.title_columns, row);
  // With no title text at all the title falls back to the table's name and a row number counted
  // from 1, so row 0 of a table "Parts" is titled "Parts row 1".
  if (texts.empty()) return fmt::format("{} row {}", table.name, row + 1);
  std::string title = texts.front();
  for (std::size_t i = 1; i < texts.size(); ++i) {
    title += ' ';
    title += texts[i];
  }
  return title;
}

std::expected<WorkspaceRowsPage, std::string> get_workspace_rows(std::string workspace_id, std::string search,
                                                                 std::uint64_t offset, std::uint64_t limit,
                                                                 AppState& state) {
  // This guard has to live to the end of the function: the table, descriptor and profile
  // references below all lead into the session it holds.
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  const EditorSession& session = **open;
  auto workspace = find_workspace(session, workspace_id);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  const MrdTable& table = *workspace->table;
  const WorkspaceDescriptor& descriptor = *workspace->descriptor;
  const GameProfile& profile = *session.profile;

  // The maps are built once for the request, since both the search over all rows and the values of
  // the page read them.
  const ReferenceLabelMaps maps = build_reference_label_maps(session.database, &profile, table);
  const std::string needle = search_needle(search);
  // Title columns come before summary columns, and that order decides which texts are neighbours
  // for a needle that spans two of them. A column named in both lists is searched twice, which
  // does not change how often the row counts.
  std::vector<std::size_t> search_columns = resolve_column_indices(table, descriptor.title_columns);
  const std::vector<std::size_t> summary_columns = resolve_column_indices(table, descriptor.summary_columns);
  search_columns.insert(search_columns.end(), summary_columns.begin(), summary_columns.end());

  const std::size_t page_size = workspace_page_size(limit);
  std::vector<std::size_t> page;
  std::uint64_t total = 0;
  SearchScratch scratch;
  const auto rows = static_cast<std::size_t>(table.row_count);
  for (std::size_t row = 0; row < rows; ++row) {
    if (!needle.empty() && !row_matches_search(table, row, search_columns, maps, needle, scratch)) continue;
    // Before the increment, total is the zero-based rank of this match. With offset 40 and a page
    // size of 20, the matches ranked 40 to 59 are taken. The loop runs on after the page is full
    // because the answer also needs the full count.
    if (total >= offset && page.size() < page_size) page.push_back(row);
    ++total;
  }

  // One display name per summary column, in the same order, so that the row loop below can pair
  // names and values by index.
  std::vector<std::string> labels;
  labels.reserve(summary_columns.size());
  for (std::size_t c : summary_columns)
    labels.push_back(column_display_name(profile, table.name, table.columns[c].name));

  // The offset is returned as it was sent. When it lies at or past the total, the page has no rows
  // but still carries the total.
  WorkspaceRowsPage result{std::string(descriptor.id), total, offset, {}};
  result.rows.reserve(page.size());
  for (std::size_t row : page) {
    // The row's position in the table is given, not its rank in the page or among the matches.
    WorkspaceRowSummary summary{row, workspace_row_title(table, descriptor, row), {}};
    summary.values.reserve(summary_columns.size());
    for (std::size_t i = 0; i < summary_columns.size(); ++i) {
      std::string text = format_cell_value(table.columns[summary_columns[i]], row);
      // The lookup must come before the text is moved in the next statement. Here the label takes
      // the place of the stored text, and the text is shown only where there is no label.
      const std::string* label = label_of(maps, summary_columns[i], text);
      summary.values.push_back({labels[i], label != nullptr ? *label : std::move(text)});
    }
    result.rows.push_back(std::move(summary));
  }
  return result;
}

namespace {

// Every row of the child table, ascending, whose foreign column shows the key text.
std::vector<std::size_t> collect_rows_matching_key(const MrdTable& table, std::size_t column, const std::string& key) {
  // Comparing formatted text lets columns of different types match when they show the same
  // characters. An empty key is compared like any other and selects the rows whose cell shows
  // nothing.
  std::vector<std::size_t> rows;
  const auto count = static_cast<std::size_t>(table.row_count);
  std::string text;
  for (std::size_t row = 0; row < count; ++row) {
    text.clear();
    append_cell_value(text, table.columns[column], row);
    if (text == key) rows.push_back(row);
  }
  return rows;
}

// Groups of the record's own table keep the descriptor's order and are marked as not shared. A
// group of which no column resolves is left out.
std::vector<WorkspaceGroup> collect_workspace_groups(const MrdDatabase& database, const GameProfile& profile,
                                                     const ResolvedWorkspace& workspace, std::size_t row) {
  std::vector<WorkspaceGroup> groups;
  for (const WorkspaceGroupDescriptor& group : workspace.descriptor->groups) {
    if (auto built = build_workspace_group(database, profile, workspace.table_index, row, group.display_name,
                                           group.columns, false))
      groups.push_back(std::move(*built));
  }
  return groups;
}

// The first row of the linked table whose target column shows the record's local key text.
std::optional<std::pair<std::size_t, std::size_t>> find_linked_row(const MrdDatabase& database,
                                                                   const MrdTable& workspace_table, std::size_t row,
                                                                   const LinkedRecordDescriptor& link) {
  // A missing local column, table, target column or matching row all give the same empty answer,
  // and the caller then omits the link. When several rows show the key, the one found first is
  // used.
  auto local = column_position(workspace_table, link.local_column);
  if (!local) return std::nullopt;
  const std::string key = format_cell_value(workspace_table.columns[*local], row);
  std::size_t table_index = 0;
  const MrdTable* linked = first_table(database, link.table, &table_index);
  if (linked == nullptr) return std::nullopt;
  auto target = column_position(*linked, link.target_column);
  if (!target) return std::nullopt;
  auto linked_row = find_row_by_text(linked->columns[*target], 0, static_cast<std::size_t>(linked->row_count), key);
  if (!linked_row) return std::nullopt;
  // The table's index comes first and the row second; both are of the same type, so a swap would
  // still compile.
  return std::pair{table_index, *linked_row};
}

// The lock, the open session, the workspace and the record's row: the checks both record views share.
struct RecordContext {
  // The guard travels with the pointers beside it, so they stay usable exactly as long as the
  // caller keeps the context.
  OpenSessionGuard guard;
  const EditorSession* session;
  ResolvedWorkspace workspace;
};

std::expected<RecordContext, std::string> open_record(AppState& state, std::string_view workspace_id,
                                                      std::uint64_t row_index) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  const EditorSession& session = **open;
  auto workspace = find_workspace(session, workspace_id);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  // The check is made on the full 64-bit index, before the callers narrow it to a size. It also
  // refuses every index on an empty table.
  if (row_index >= workspace->table->row_count) return std::unexpected(row_missing(row_index, *workspace->table));
  return RecordContext{std::move(*open), &session, *workspace};
}

// A column without a map keeps the cell's default validity and gets no label. A column with a map
// is valid exactly when the map holds the text, so a reference without a target can be told from a
// plain value.
TableCell labelled_cell(const ReferenceLabelMaps& maps, std::size_t column, std::string text) {
  TableCell cell;
  if (column < maps.size() && maps[column]) {
    const std::string* label = label_of(maps, column, text);
    cell.reference_valid = label != nullptr;
    if (label != nullptr) cell.reference_label = *label;
  }
  cell.value = std::move(text);
  return cell;
}

// Kept when a shown cell's text or its label, lower-cased, holds the needle.
std::vector<std::size_t> filter_collection_rows(const MrdTable& table, const std::vector<std::size_t>& rows,
                                                std::span<const std::size_t> columns, const ReferenceLabelMaps& maps,
                                                std::string_view needle) {
  // Without a search the child rows are returned as they are, and their number becomes the page's
  // total.
  if (needle.empty()) return rows;
  std::vector<std::size_t> kept;
  std::string text;
  std::string lowered;
  for (std::size_t row : rows) {
    // Each text is tested alone here, unlike in the workspace list, where texts are joined. A
    // needle such as "road bike" therefore has to lie within one cell or one label.
    for (std::size_t c : columns) {
      text.clear();
      append_cell_value(text, table.columns[c], row);
      lowered.clear();
      append_unicode_lower(lowered, text);
      bool found = lowered.find(needle) != std::string::npos;
      if (!found) {
        // The lookup uses the original text, not the lowered copy, since the map's keys keep their
        // case.
        if (const std::string* label = label_of(maps, c, text)) {
          lowered.clear();
          append_unicode_lower(lowered, *label);
          found = lowered.find(needle) != std::string::npos;
        }
      }
      if (found) {
        kept.push_back(row);
        // One hit is enough. Going on would add the same row again for each further matching
        // column and inflate the total.
        break;
      }
    }
  }
  return kept;
}

}  // namespace

// Returns nothing when the column does not exist. ROW is not checked here and must lie within the
// table. The reference state is found for this one cell, so a record view needs no label maps of
// whole tables.
std::optional<WorkspaceField> build_workspace_field(const MrdTable& table, std::size_t table_index, std::size_t row,
                                                    const MrdDatabase& database, const GameProfile& profile,
                                                    std::string_view column) {
  auto position = column_position(table, column);
  if (!position) return std::nullopt;
  WorkspaceField field;
  field.column = describe_columns(&profile, table, *position);
  field.cell.value = format_cell_value(table.columns[*position], row);
  // Reads the formatted value, so it has to follow the line that fills it in.
  ReferenceCellState state = reference_cell_state(database, &profile, table_index, *position, field.cell.value);
  field.cell.reference_label = std::move(state.label);
  field.cell.reference_valid = state.valid;
  return field;
}

// Checks the table index but not ROW, which the caller must have found in that same table. SHARED
// is only passed through to the result.
std::optional<WorkspaceGroup> build_workspace_group(const MrdDatabase& database, const GameProfile& profile,
                                                    std::size_t table_index, std::size_t row,
                                                    std::string_view display_name,
                                                    std::span<const std::string_view> columns, bool shared) {
  if (table_index >= database.tables.size()) return std::nullopt;
  const MrdTable& table = database.tables[table_index];
  std::vector<WorkspaceField> fields;
  for (std::string_view column : columns)
    if (auto field = build_workspace_field(table, table_index, row, database, profile, column))
      fields.push_back(std::move(*field));
  // A group without a single resolved column is dropped, so that no empty heading is shown.
  if (fields.empty()) return std::nullopt;
  return WorkspaceGroup{std::string(display_name), table_index, table_display_name(profile, table.name), row, shared,
                        std::move(fields)};
}

// An empty answer means that the key column, the child table or its foreign column does not exist.
// A record that merely has no children gives a result with zero rows, and callers treat the two
// differently.
std::optional<CollectionRows> find_collection_rows(const MrdDatabase& database, const MrdTable& workspace_table,
                                                   std::size_t row, const CollectionDescriptor& collection) {
  auto key_column = column_position(workspace_table, collection.key_column);
  if (!key_column) return std::nullopt;
  const std::string key = format_cell_value(workspace_table.columns[*key_column], row);
  CollectionRows result;
  result.table = first_table(database, collection.table, &result.table_index);
  if (result.table == nullptr) return std::nullopt;
  auto foreign = column_position(*result.table, collection.foreign_column);
  if (!foreign) return std::nullopt;
  result.rows = collect_rows_matching_key(*result.table, *foreign, key);
  return result;
}

std::expected<WorkspaceRecord, std::string> get_workspace_record(std::string workspace_id, std::uint64_t row_index,
                                                                 AppState& state) {
  // The context stays alive until the record is complete, because the references taken from it
  // below depend on its guard.
  auto context = open_record(state, workspace_id, row_index);
  if (!context) return std::unexpected(std::move(context.error()));
  const MrdDatabase& database = context->session->database;
  const GameProfile& profile = *context->session->profile;
  const ResolvedWorkspace& workspace = context->workspace;
  const MrdTable& table = *workspace.table;
  const auto row = static_cast<std::size_t>(row_index);

  WorkspaceRecord record;
  record.workspace_id = std::string(workspace.descriptor->id);
  record.table_index = workspace.table_index;
  record.table_display_name = table_display_name(profile, table.name);
  record.row_index = row_index;
  record.title = workspace_row_title(table, *workspace.descriptor, row);
  // The record's own groups go in first and the groups of linked records follow in descriptor
  // order.
  record.groups = collect_workspace_groups(database, profile, workspace, row);
  for (const LinkedRecordDescriptor& link : workspace.descriptor->linked_records) {
    auto linked = find_linked_row(database, table, row, link);
    if (!linked) continue;
    // Built from the linked table and row, not from the record's own, so the group carries the
    // position its values really come from.
    if (auto group = build_workspace_group(database, profile, linked->first, linked->second, link.display_name,
                                           link.fields, link.shared))
      record.groups.push_back(std::move(*group));
  }
  for (const CollectionDescriptor& collection : workspace.descriptor->collections) {
    auto rows = find_collection_rows(database, table, row, collection);
    if (!rows) continue;
    // Only the number of child rows is sent; the rows themselves are paged by
    // get_workspace_collection. Both use find_collection_rows, so on unchanged data this count
    // equals that page's total without a search.
    record.collections.push_back({std::string(collection.id), std::string(collection.display_name), rows->table_index,
                                  table_display_name(profile, rows->table->name), rows->rows.size()});
  }
  return record;
}

std::expected<CollectionPage, std::string> get_workspace_collection(std::string workspace_id, std::string collection_id,
                                                                    std::uint64_t row_index, std::uint64_t offset,
                                                                    std::uint64_t limit, std::string search,
                                                                    AppState& state) {
  auto context = open_record(state, workspace_id, row_index);
  if (!context) return std::unexpected(std::move(context.error()));
  const MrdDatabase& database = context->session->database;
  const GameProfile& profile = *context->session->profile;
  const WorkspaceDescriptor& descriptor = *context->workspace.descriptor;

  // Stays null when no collection of this workspace has the id; otherwise it points into the
  // descriptor, and the first entry with the id is used.
  const CollectionDescriptor* collection = nullptr;
  for (const CollectionDescriptor& entry : descriptor.collections) {
    if (entry.id == collection_id) {
      collection = &entry;
      break;
    }
  }
  if (collection == nullptr)
    return std::unexpected(fmt::format("Collection {} is not available in this workspace", collection_id));
  auto child =
      find_collection_rows(database, *context->workspace.table, static_cast<std::size_t>(row_index), *collection);
  // Here an unresolved collection is a refusal, while the record view just leaves it out. The same
  // message covers a missing key or foreign column too.
  if (!child) return std::unexpected(fmt::format("Collection table {} is not available", collection->table));
  const MrdTable& table = *child->table;

  // This one list sets the order of the page's column descriptions and of each row's cells, and it
  // is also what the search covers, so a match is always in a column that is shown.
  const std::vector<std::size_t> columns = resolve_column_indices(table, collection->columns);
  // The maps belong to the child table, since the column positions used with them are positions in
  // that table.
  const ReferenceLabelMaps maps = build_reference_label_maps(database, &profile, table);
  const std::vector<std::size_t> kept =
      filter_collection_rows(table, child->rows, columns, maps, search_needle(search));

  CollectionPage page;
  page.workspace_id = std::string(descriptor.id);
  page.collection_id = std::string(collection->id);
  page.table_index = child->table_index;
  page.table_display_name = table_display_name(profile, table.name);
  // Counted after the search and before paging.
  page.total = kept.size();
  page.offset = offset;
  page.columns.reserve(columns.size());
  for (std::size_t c : columns) page.columns.push_back(describe_columns(&profile, table, c));
  // The test must precede the subtraction below, which would wrap for an offset past the end. With
  // 45 rows kept, offset 40 and limit 20, the end is 40 + min(20, 5) = 45. Offset 50 gives no
  // rows, but still the columns and the total of 45.
  if (offset < kept.size()) {
    const auto first = static_cast<std::size_t>(offset);
    const std::size_t end = first + std::min(workspace_page_size(limit), kept.size() - first);
    page.rows.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) {
      TableRow row{kept[i], {}};
      row.cells.reserve(columns.size());
      for (std::size_t c : columns)
        row.cells.push_back(labelled_cell(maps, c, format_cell_value(table.columns[c], kept[i])));
      page.rows.push_back(std::move(row));
    }
  }
  return page;
}

}  // namespace spokewright

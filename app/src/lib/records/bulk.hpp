/*
 * Carries the requests and answers of the bulk edit, domain, CSV, wizard and comparison commands
 * as plain structs. As in the other record headers, json_fields() is the list from which the codec
 * reads a request and writes an answer. The preview and apply commands of an area share one
 * request type and one answer type, so a caller can preview and then send the same request to
 * apply it. Filters, sort keys, cell changes, row groups and the enumerations come from
 * common.hpp. The records check nothing across their members: whether a combination makes sense is
 * left to the code that takes them.
 */
#pragma once
// Records of bulk edit, the domain tools, CSV transfer, the creation wizard and comparison.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json_codec.hpp"
#include "lib/records/common.hpp"

namespace spokewright {

// ---- Bulk edit and domain tool commands ----
// The request of preview_bulk_edit and apply_bulk_edit.
struct BulkEditRequest {
  std::uint64_t table_index = 0;
  std::uint64_t column_index = 0;
  // Empty braces give the enumerator with value 0, here kSelected. Reordering BulkScope would
  // change this default and also break the match with its texts, which enum_names lists in the
  // same order.
  BulkScope scope{};
  // Present beside search and filters whatever the scope is, so one request can hold both a row
  // list and a filter; scope is what says which of them is meant.
  std::vector<std::uint64_t> row_indices;
  // Null and an empty text are different values here, so code that tests only for presence treats
  // an empty search as given.
  std::optional<std::string> search;
  std::vector<TableFilterInput> filters;
  FilterMode filter_mode{};
  BulkOperation operation{};
  // Stays a text for each operation, so an increase by 5 arrives as "increase" with the value "5"
  // and still has to be converted.
  std::string value;

  static auto json_fields() {
    using S = BulkEditRequest;
    // Only filterMode names a value for a missing key. It is kAll, the same one the member's empty
    // braces give, so a request read without the key and a record built in code agree; change both
    // together.
    return std::tuple{json::field("tableIndex", &S::table_index),
                      json::field("columnIndex", &S::column_index),
                      json::field("scope", &S::scope),
                      json::field("rowIndices", &S::row_indices),
                      json::field("search", &S::search),
                      json::field("filters", &S::filters),
                      json::field("filterMode", &S::filter_mode).missing_is(FilterMode::kAll),
                      json::field("operation", &S::operation),
                      json::field("value", &S::value)};
  }
};

// The request of preview_domain_bulk_edit and apply_domain_bulk_edit.
struct DomainBulkRequest {
  std::uint64_t table_index = 0;
  std::vector<std::uint64_t> row_indices;
  // Unlike BulkEditRequest there is no column index: the request names only a table, its rows and
  // the operation.
  DomainBulkOperation operation{};
  // Signed, so a change can go down as well as up, from -2147483648 to 2147483647. Being optional,
  // it keeps an amount that was not given apart from an amount of 0.
  std::optional<std::int32_t> amount;
  // The type does not tie this to the operation: a record can hold kMoveCyclistsToTeam with no
  // team, so that pairing is left to the code that runs it.
  std::optional<std::string> target_team_id;

  static auto json_fields() {
    using S = DomainBulkRequest;
    return std::tuple{json::field("tableIndex", &S::table_index), json::field("rowIndices", &S::row_indices),
                      json::field("operation", &S::operation), json::field("amount", &S::amount),
                      json::field("targetTeamId", &S::target_team_id)};
  }
};

// The answer of both bulk edit commands.
struct BulkEditPreview {
  // BulkChange keeps its labels as SharedText, so many changes can point to one label instead of
  // each holding a copy.
  std::vector<BulkChange> changes;

  static auto json_fields() {
    using S = BulkEditPreview;
    // With a single field, std::tuple still deduces a tuple of one element, so the codec meets the
    // same shape as for longer lists.
    return std::tuple{json::field("changes", &S::changes)};
  }
};

// One changed cell of a domain operation, which may lie in another table.
struct DomainChange {
  // Held per change, since one operation may touch several tables. The table and column names
  // travel along too, which BulkChange does not do.
  std::uint64_t table_index = 0;
  std::uint64_t row_index = 0;
  std::uint64_t column_index = 0;
  std::string table_name;
  std::string column_name;
  std::string before_value;
  std::string after_value;
  // An ordinary optional text, so copying a change copies its labels, unlike the shared ones in
  // BulkChange. Both forms travel as a text or null.
  std::optional<std::string> before_label;
  std::optional<std::string> after_label;

  static auto json_fields() {
    using S = DomainChange;
    return std::tuple{json::field("tableIndex", &S::table_index),   json::field("rowIndex", &S::row_index),
                      json::field("columnIndex", &S::column_index), json::field("tableName", &S::table_name),
                      json::field("columnName", &S::column_name),   json::field("beforeValue", &S::before_value),
                      json::field("afterValue", &S::after_value),   json::field("beforeLabel", &S::before_label),
                      json::field("afterLabel", &S::after_label)};
  }
};

// The answer of both domain commands.
struct DomainBulkPreview {
  std::string label;
  std::vector<DomainChange> changes;

  static auto json_fields() {
    using S = DomainBulkPreview;
    return std::tuple{json::field("label", &S::label), json::field("changes", &S::changes)};
  }
};

// ---- CSV commands ----
// The request of export_table_csv.
struct CsvExportRequest {
  std::uint64_t table_index = 0;
  // The default is kAll here, because CsvExportScope lists it first, while BulkScope has no such
  // value and starts at kSelected.
  CsvExportScope scope{};
  std::vector<std::uint64_t> row_indices;
  std::optional<std::string> search;
  std::vector<TableFilterInput> filters;
  FilterMode filter_mode{};
  // A vector, so the sort keys stay in the order in which the caller sent them.
  std::vector<TableSortInput> sort;
  std::string path;

  static auto json_fields() {
    using S = CsvExportRequest;
    // The filterMode fallback matches the one in BulkEditRequest, so the same filters without a
    // mode combine alike in an edit and an export. The path() mark goes on the target file because
    // it comes in from the caller; CsvExportResult lists its path without it.
    return std::tuple{json::field("tableIndex", &S::table_index),
                      json::field("scope", &S::scope),
                      json::field("rowIndices", &S::row_indices),
                      json::field("search", &S::search),
                      json::field("filters", &S::filters),
                      json::field("filterMode", &S::filter_mode).missing_is(FilterMode::kAll),
                      json::field("sort", &S::sort),
                      json::field("path", &S::path).path()};
  }
};

// The request of preview_csv_import and apply_csv_import.
struct CsvImportRequest {
  std::uint64_t table_index = 0;
  std::string path;
  // CsvImportPreview answers under the same key, so a caller can hand the hash from a preview back
  // with the apply call. Null means that no hash was given.
  std::optional<std::string> source_hash;

  static auto json_fields() {
    using S = CsvImportRequest;
    return std::tuple{json::field("tableIndex", &S::table_index), json::field("path", &S::path).path(),
                      json::field("sourceHash", &S::source_hash)};
  }
};

// The answer of export_table_csv.
struct CsvExportResult {
  std::string path;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;

  static auto json_fields() {
    using S = CsvExportResult;
    return std::tuple{json::field("path", &S::path), json::field("rows", &S::rows),
                      json::field("columns", &S::columns)};
  }
};

// The answer of both import commands.
struct CsvImportPreview {
  std::uint64_t table_index = 0;
  std::string table_name;
  std::string key_column;
  // Not optional, unlike in the request: the answer carries a text here, not null.
  std::string source_hash;
  // The row counts are separate members and no code here makes them add up, so a change to how one
  // is counted calls for a look at the others.
  std::uint64_t csv_rows = 0;
  std::uint64_t matched_rows = 0;
  std::uint64_t changed_rows = 0;
  std::uint64_t unchanged_rows = 0;
  std::uint64_t unknown_rows = 0;
  // A list next to the unknown_rows count; the record does not require the two to have the same
  // length.
  std::vector<std::string> unknown_keys;
  std::vector<std::string> ignored_columns;
  std::vector<BulkChange> changes;

  static auto json_fields() {
    using S = CsvImportPreview;
    return std::tuple{json::field("tableIndex", &S::table_index),
                      json::field("tableName", &S::table_name),
                      json::field("keyColumn", &S::key_column),
                      json::field("sourceHash", &S::source_hash),
                      json::field("csvRows", &S::csv_rows),
                      json::field("matchedRows", &S::matched_rows),
                      json::field("changedRows", &S::changed_rows),
                      json::field("unchangedRows", &S::unchanged_rows),
                      json::field("unknownRows", &S::unknown_rows),
                      json::field("unknownKeys", &S::unknown_keys),
                      json::field("ignoredColumns", &S::ignored_columns),
                      json::field("changes", &S::changes)};
  }
};

// ---- Creation wizard commands ----
// The request of both wizard commands; fields are the entered details by field name.
struct CreationWizardRequest {
  // Starts as kCyclist, the first enumerator, so a record built in code needs its kind set for a
  // team or a race.
  CreationWizardKind kind{};
  std::uint64_t template_table_index = 0;
  std::uint64_t template_row_index = 0;
  // A map instead of fixed members, so the wizard kinds can ask for different details without a
  // change to this record.
  json::TextMap fields;

  static auto json_fields() {
    using S = CreationWizardRequest;
    return std::tuple{json::field("kind", &S::kind), json::field("templateTableIndex", &S::template_table_index),
                      json::field("templateRowIndex", &S::template_row_index), json::field("fields", &S::fields)};
  }
};

// The answer of both wizard commands.
struct WizardPreview {
  std::string label;
  std::vector<LabelValue> summary;
  // The groups have the shape that the batch row commands take, each with its table index and
  // rows, so one answer can span several tables.
  std::vector<WizardRowGroup> groups;
  std::uint64_t total_rows = 0;

  static auto json_fields() {
    using S = WizardPreview;
    return std::tuple{json::field("label", &S::label), json::field("summary", &S::summary),
                      json::field("groups", &S::groups), json::field("totalRows", &S::total_rows)};
  }
};

// ---- Comparison commands ----
// One table name found on either side of a comparison.
struct ComparisonTable {
  std::string table_name;
  std::string table_display_name;
  // Starts as kSame, so code that builds an entry has to set the status when a table differs or
  // exists on one side only. It travels as a text, for example kCurrentOnly as "currentOnly".
  ComparisonStatus status{};
  std::uint64_t current_rows = 0;
  std::uint64_t comparison_rows = 0;
  std::uint64_t current_only_rows = 0;
  std::uint64_t comparison_only_rows = 0;
  std::uint64_t changed_rows = 0;
  std::uint64_t changed_cells = 0;
  std::uint64_t added_columns = 0;
  std::uint64_t removed_columns = 0;
  std::uint64_t changed_columns = 0;
  // A flag of its own beside the column counts, so a table can be marked as changed in its
  // metadata while its row and cell counts are 0.
  bool metadata_changed = false;
  // Null when there is no key column to name, which stays distinct from a column with an empty
  // name.
  std::optional<std::string> key_column;

  static auto json_fields() {
    using S = ComparisonTable;
    return std::tuple{json::field("tableName", &S::table_name),
                      json::field("tableDisplayName", &S::table_display_name),
                      json::field("status", &S::status),
                      json::field("currentRows", &S::current_rows),
                      json::field("comparisonRows", &S::comparison_rows),
                      json::field("currentOnlyRows", &S::current_only_rows),
                      json::field("comparisonOnlyRows", &S::comparison_only_rows),
                      json::field("changedRows", &S::changed_rows),
                      json::field("changedCells", &S::changed_cells),
                      json::field("addedColumns", &S::added_columns),
                      json::field("removedColumns", &S::removed_columns),
                      json::field("changedColumns", &S::changed_columns),
                      json::field("metadataChanged", &S::metadata_changed),
                      json::field("keyColumn", &S::key_column)};
  }
};

// The answer of open_comparison_database and get_comparison_overview.
struct ComparisonOverview {
  std::string current_file_name;
  std::string comparison_file_name;
  std::string comparison_path;
  // The flags of both sides are sent as numbers together with a ready-made comparison result, so
  // the page does not have to compare them itself.
  std::uint32_t current_database_flags = 0;
  std::uint32_t comparison_database_flags = 0;
  bool database_flags_changed = false;
  // Not computed from the counts below. Code that fills the record has to keep it in line with
  // them and with database_flags_changed.
  bool identical = false;
  std::uint64_t changed_tables = 0;
  std::uint64_t current_only_tables = 0;
  std::uint64_t comparison_only_tables = 0;
  // The same keys appear in the entries of tables, there for one table and here for the whole
  // comparison.
  std::uint64_t changed_rows = 0;
  std::uint64_t changed_cells = 0;
  std::vector<ComparisonTable> tables;

  static auto json_fields() {
    using S = ComparisonOverview;
    return std::tuple{json::field("currentFileName", &S::current_file_name),
                      json::field("comparisonFileName", &S::comparison_file_name),
                      json::field("comparisonPath", &S::comparison_path),
                      json::field("currentDatabaseFlags", &S::current_database_flags),
                      json::field("comparisonDatabaseFlags", &S::comparison_database_flags),
                      json::field("databaseFlagsChanged", &S::database_flags_changed),
                      json::field("identical", &S::identical),
                      json::field("changedTables", &S::changed_tables),
                      json::field("currentOnlyTables", &S::current_only_tables),
                      json::field("comparisonOnlyTables", &S::comparison_only_tables),
                      json::field("changedRows", &S::changed_rows),
                      json::field("changedCells", &S::changed_cells),
                      json::field("tables", &S::tables)};
  }
};

// One compared cell.
struct ComparisonCell {
  std::string column_name;
  std::string column_display_name;
  // Optional on both sides, so a side without a value is null and can be told from a side whose
  // cell holds an empty text.
  std::optional<std::string> current_value;
  std::optional<std::string> comparison_value;

  static auto json_fields() {
    using S = ComparisonCell;
    return std::tuple{
        json::field("columnName", &S::column_name), json::field("columnDisplayName", &S::column_display_name),
        json::field("currentValue", &S::current_value), json::field("comparisonValue", &S::comparison_value)};
  }
};

// One differing row.
struct ComparisonRow {
  std::string identity;
  ComparisonStatus status{};
  // Both indices are optional because a row may exist on one side only; a default of 0 would look
  // like a real row index.
  std::optional<std::uint64_t> current_row_index;
  std::optional<std::uint64_t> comparison_row_index;
  // Kept apart from cells so that the count can stay complete when the list is cut short;
  // truncated tells the reader not to rely on cells.size().
  std::uint64_t changed_cells = 0;
  bool truncated = false;
  std::vector<ComparisonCell> cells;

  static auto json_fields() {
    using S = ComparisonRow;
    return std::tuple{json::field("identity", &S::identity),
                      json::field("status", &S::status),
                      json::field("currentRowIndex", &S::current_row_index),
                      json::field("comparisonRowIndex", &S::comparison_row_index),
                      json::field("changedCells", &S::changed_cells),
                      json::field("truncated", &S::truncated),
                      json::field("cells", &S::cells)};
  }
};

// The answer of get_comparison_rows.
struct ComparisonRowsPage {
  std::string table_name;
  std::string table_display_name;
  // Stands beside offset because rows may hold only a part of the result, as in AssetListPage; the
  // length of rows is not the total.
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::vector<ComparisonRow> rows;

  static auto json_fields() {
    using S = ComparisonRowsPage;
    return std::tuple{json::field("tableName", &S::table_name), json::field("tableDisplayName", &S::table_display_name),
                      json::field("total", &S::total), json::field("offset", &S::offset),
                      json::field("rows", &S::rows)};
  }
};

}  // namespace spokewright

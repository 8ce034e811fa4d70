#pragma once
// The request and result records of the command interface. Each record lists its fields once, in
// declaration order, with their camelCase keys; that list drives both reading and writing
// (lib/json_codec.hpp). Result records always carry every key, null for an absent value.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/json_codec.hpp"

namespace spokewright {

// ---- Enumerations, travelling as their lowerCamelCase texts in this order ----

enum class IssueSeverity { kError, kWarning };
constexpr std::array<std::string_view, 2> enum_names(IssueSeverity) { return {"error", "warning"}; }

enum class FilterOperator {
  kContains,
  kStartsWith,
  kEndsWith,
  kEquals,
  kNotEquals,
  kIsEmpty,
  kIsNotEmpty,
  kGreaterThan,
  kGreaterOrEqual,
  kLessThan,
  kLessOrEqual,
  kBetween,
};
constexpr std::array<std::string_view, 12> enum_names(FilterOperator) {
  return {"contains",   "startsWith",  "endsWith",       "equals",   "notEquals",   "isEmpty",
          "isNotEmpty", "greaterThan", "greaterOrEqual", "lessThan", "lessOrEqual", "between"};
}

enum class FilterMode { kAll, kAny };
constexpr std::array<std::string_view, 2> enum_names(FilterMode) { return {"all", "any"}; }

enum class SortDirection { kAscending, kDescending };
constexpr std::array<std::string_view, 2> enum_names(SortDirection) { return {"ascending", "descending"}; }

enum class BulkScope { kSelected, kFiltered };
constexpr std::array<std::string_view, 2> enum_names(BulkScope) { return {"selected", "filtered"}; }

enum class BulkOperation { kSet, kIncrease, kDecrease };
constexpr std::array<std::string_view, 3> enum_names(BulkOperation) { return {"set", "increase", "decrease"}; }

enum class DomainBulkOperation {
  kAdjustCyclistAbilities,
  kMoveCyclistsToTeam,
  kAdjustTeamRosterAbilities,
  kShiftRaceDates
};
constexpr std::array<std::string_view, 4> enum_names(DomainBulkOperation) {
  return {"adjustCyclistAbilities", "moveCyclistsToTeam", "adjustTeamRosterAbilities", "shiftRaceDates"};
}

enum class CsvExportScope { kAll, kSelected, kFiltered };
constexpr std::array<std::string_view, 3> enum_names(CsvExportScope) { return {"all", "selected", "filtered"}; }

enum class CreationWizardKind { kCyclist, kTeam, kRace };
constexpr std::array<std::string_view, 3> enum_names(CreationWizardKind) { return {"cyclist", "team", "race"}; }

enum class ComparisonStatus { kSame, kChanged, kCurrentOnly, kComparisonOnly };
constexpr std::array<std::string_view, 4> enum_names(ComparisonStatus) {
  return {"same", "changed", "currentOnly", "comparisonOnly"};
}

// ---- Shared records of the table, workspace and row commands ----
// One row as display texts, one per column; sent to and answered by the row commands.
struct RowSnapshot {
  std::uint64_t row_index = 0;
  std::vector<std::string> values;

  static auto json_fields() {
    using S = RowSnapshot;
    return std::tuple{json::field("rowIndex", &S::row_index), json::field("values", &S::values)};
  }
};

// Rows of one table, as the creation wizard answers them and the batch row commands take them.
struct WizardRowGroup {
  std::uint64_t table_index = 0;
  std::string table_name;
  std::vector<RowSnapshot> rows;

  static auto json_fields() {
    using S = WizardRowGroup;
    return std::tuple{json::field("tableIndex", &S::table_index), json::field("tableName", &S::table_name),
                      json::field("rows", &S::rows)};
  }
};

// A label and a text.
struct LabelValue {
  std::string label;
  std::string value;

  static auto json_fields() {
    using S = LabelValue;
    return std::tuple{json::field("label", &S::label), json::field("value", &S::value)};
  }
};

// One filter on one column.
struct TableFilterInput {
  std::uint64_t column_index = 0;
  FilterOperator op{};
  std::string value;
  std::optional<std::string> second_value;

  static auto json_fields() {
    using S = TableFilterInput;
    return std::tuple{json::field("columnIndex", &S::column_index), json::field("operator", &S::op),
                      json::field("value", &S::value), json::field("secondValue", &S::second_value)};
  }
};

// One sort key.
struct TableSortInput {
  std::uint64_t column_index = 0;
  SortDirection direction{};

  static auto json_fields() {
    using S = TableSortInput;
    return std::tuple{json::field("columnIndex", &S::column_index), json::field("direction", &S::direction)};
  }
};

// The reference of a reference column.
struct ReferenceInfo {
  std::string target_table;
  std::string target_display_name;
  bool allow_empty = false;

  static auto json_fields() {
    using S = ReferenceInfo;
    return std::tuple{json::field("targetTable", &S::target_table),
                      json::field("targetDisplayName", &S::target_display_name),
                      json::field("allowEmpty", &S::allow_empty)};
  }
};

// The description of one column.
struct ColumnInfo {
  std::uint64_t position = 0;
  std::uint32_t index = 0;
  std::string name;
  std::string display_name;
  std::string description;
  std::string data_type;
  std::optional<ReferenceInfo> reference;

  static auto json_fields() {
    using S = ColumnInfo;
    return std::tuple{json::field("position", &S::position),
                      json::field("index", &S::index),
                      json::field("name", &S::name),
                      json::field("displayName", &S::display_name),
                      json::field("description", &S::description),
                      json::field("dataType", &S::data_type),
                      json::field("reference", &S::reference)};
  }
};

// One cell as the page shows it.
struct TableCell {
  std::string value;
  std::optional<std::string> reference_label;
  std::optional<bool> reference_valid;

  static auto json_fields() {
    using S = TableCell;
    return std::tuple{json::field("value", &S::value), json::field("referenceLabel", &S::reference_label),
                      json::field("referenceValid", &S::reference_valid)};
  }
};

// One row of a page.
struct TableRow {
  std::uint64_t row_index = 0;
  std::vector<TableCell> cells;

  static auto json_fields() {
    using S = TableRow;
    return std::tuple{json::field("rowIndex", &S::row_index), json::field("cells", &S::cells)};
  }
};

// One changed cell of a bulk edit or a CSV import.
struct BulkChange {
  std::uint64_t table_index = 0;
  std::uint64_t row_index = 0;
  std::uint64_t column_index = 0;
  std::string before_value;
  std::string after_value;
  std::optional<std::string> before_label;
  std::optional<std::string> after_label;

  static auto json_fields() {
    using S = BulkChange;
    return std::tuple{json::field("tableIndex", &S::table_index),   json::field("rowIndex", &S::row_index),
                      json::field("columnIndex", &S::column_index), json::field("beforeValue", &S::before_value),
                      json::field("afterValue", &S::after_value),   json::field("beforeLabel", &S::before_label),
                      json::field("afterLabel", &S::after_label)};
  }
};

// ---- File and health commands ----
// One table of the open database.
struct TableInfo {
  std::uint64_t index = 0;
  std::string name;
  std::string display_name;
  bool profiled = false;
  std::uint64_t row_count = 0;
  std::uint64_t column_count = 0;

  static auto json_fields() {
    using S = TableInfo;
    return std::tuple{json::field("index", &S::index),
                      json::field("name", &S::name),
                      json::field("displayName", &S::display_name),
                      json::field("profiled", &S::profiled),
                      json::field("rowCount", &S::row_count),
                      json::field("columnCount", &S::column_count)};
  }
};

// One workspace the page can open.
struct WorkspaceInfo {
  std::string id;
  std::string display_name;
  std::string description;

  static auto json_fields() {
    using S = WorkspaceInfo;
    return std::tuple{json::field("id", &S::id), json::field("displayName", &S::display_name),
                      json::field("description", &S::description)};
  }
};

// The detected edition profile.
struct ProfileInfo {
  std::string id;
  std::string name;
  std::string version;

  static auto json_fields() {
    using S = ProfileInfo;
    return std::tuple{json::field("id", &S::id), json::field("name", &S::name), json::field("version", &S::version)};
  }
};

// The companion MRQ file beside the database.
struct CompanionInfo {
  std::string path;
  std::uint64_t table_count = 0;

  static auto json_fields() {
    using S = CompanionInfo;
    return std::tuple{json::field("path", &S::path), json::field("tableCount", &S::table_count)};
  }
};

// The answer of open_database.
struct OpenDatabaseResult {
  std::string path;
  std::string file_name;
  std::string suggested_save_path;
  std::uint32_t database_flags = 0;
  std::uint64_t total_rows = 0;
  std::vector<TableInfo> tables;
  std::vector<WorkspaceInfo> workspaces;
  std::optional<ProfileInfo> profile;
  std::optional<CompanionInfo> companion;

  static auto json_fields() {
    using S = OpenDatabaseResult;
    return std::tuple{json::field("path", &S::path),
                      json::field("fileName", &S::file_name),
                      json::field("suggestedSavePath", &S::suggested_save_path),
                      json::field("databaseFlags", &S::database_flags),
                      json::field("totalRows", &S::total_rows),
                      json::field("tables", &S::tables),
                      json::field("workspaces", &S::workspaces),
                      json::field("profile", &S::profile),
                      json::field("companion", &S::companion)};
  }
};

// The answer of save_database_as.
struct SaveDatabaseResult {
  std::string path;
  std::optional<std::string> companion_path;
  std::vector<std::string> backup_paths;

  static auto json_fields() {
    using S = SaveDatabaseResult;
    return std::tuple{json::field("path", &S::path), json::field("companionPath", &S::companion_path),
                      json::field("backupPaths", &S::backup_paths)};
  }
};

// The answer of restore_database_backup.
struct RestoreBackupResult {
  std::string path;
  std::optional<std::string> companion_path;
  std::vector<std::string> safety_backup_paths;

  static auto json_fields() {
    using S = RestoreBackupResult;
    return std::tuple{json::field("path", &S::path), json::field("companionPath", &S::companion_path),
                      json::field("safetyBackupPaths", &S::safety_backup_paths)};
  }
};

// The answer of check_save_safety.
struct SaveSafetyReport {
  std::vector<std::string> warnings;
  bool game_running = false;
  bool steam_running = false;

  static auto json_fields() {
    using S = SaveSafetyReport;
    return std::tuple{json::field("warnings", &S::warnings), json::field("gameRunning", &S::game_running),
                      json::field("steamRunning", &S::steam_running)};
  }
};

// One problem found by the health scan.
struct HealthIssue {
  std::string id;
  IssueSeverity severity{};
  bool fatal = false;
  bool introduced = false;
  std::string code;
  std::uint64_t table_index = 0;
  std::string table_name;
  std::optional<std::uint64_t> row_index;
  std::optional<std::uint64_t> column_index;
  std::optional<std::string> column_name;
  std::string title;
  std::string detail;

  static auto json_fields() {
    using S = HealthIssue;
    return std::tuple{json::field("id", &S::id),
                      json::field("severity", &S::severity),
                      json::field("fatal", &S::fatal),
                      json::field("introduced", &S::introduced),
                      json::field("code", &S::code),
                      json::field("tableIndex", &S::table_index),
                      json::field("tableName", &S::table_name),
                      json::field("rowIndex", &S::row_index),
                      json::field("columnIndex", &S::column_index),
                      json::field("columnName", &S::column_name),
                      json::field("title", &S::title),
                      json::field("detail", &S::detail)};
  }
};

// The answer of get_health_report.
struct HealthReport {
  bool can_save = false;
  std::uint64_t total_issues = 0;
  std::uint64_t returned_issues = 0;
  std::uint64_t error_count = 0;
  std::uint64_t warning_count = 0;
  std::uint64_t new_error_count = 0;
  std::uint64_t new_warning_count = 0;
  std::uint64_t checked_references = 0;
  bool companion_present = false;
  bool truncated = false;
  std::vector<HealthIssue> issues;

  static auto json_fields() {
    using S = HealthReport;
    return std::tuple{json::field("canSave", &S::can_save),
                      json::field("totalIssues", &S::total_issues),
                      json::field("returnedIssues", &S::returned_issues),
                      json::field("errorCount", &S::error_count),
                      json::field("warningCount", &S::warning_count),
                      json::field("newErrorCount", &S::new_error_count),
                      json::field("newWarningCount", &S::new_warning_count),
                      json::field("checkedReferences", &S::checked_references),
                      json::field("companionPresent", &S::companion_present),
                      json::field("truncated", &S::truncated),
                      json::field("issues", &S::issues)};
  }
};

// ---- Cell and row edit commands ----
// One cell to write, an element of update_cells_batch.
struct CellUpdateInput {
  std::uint64_t table_index = 0;
  std::uint64_t row_index = 0;
  std::uint64_t column_index = 0;
  std::string value;

  static auto json_fields() {
    using S = CellUpdateInput;
    return std::tuple{json::field("tableIndex", &S::table_index), json::field("rowIndex", &S::row_index),
                      json::field("columnIndex", &S::column_index), json::field("value", &S::value)};
  }
};

// The answer of update_cell.
struct CellUpdateResult {
  std::string displayed_value;
  std::optional<std::string> reference_label;
  std::optional<bool> reference_valid;
  bool dirty = false;

  static auto json_fields() {
    using S = CellUpdateResult;
    return std::tuple{json::field("displayedValue", &S::displayed_value),
                      json::field("referenceLabel", &S::reference_label),
                      json::field("referenceValid", &S::reference_valid), json::field("dirty", &S::dirty)};
  }
};

// One written cell of update_cells_batch.
struct BatchCellResult {
  std::uint64_t table_index = 0;
  std::uint64_t row_index = 0;
  std::uint64_t column_index = 0;
  std::string displayed_value;
  std::optional<std::string> reference_label;
  std::optional<bool> reference_valid;

  static auto json_fields() {
    using S = BatchCellResult;
    return std::tuple{
        json::field("tableIndex", &S::table_index),         json::field("rowIndex", &S::row_index),
        json::field("columnIndex", &S::column_index),       json::field("displayedValue", &S::displayed_value),
        json::field("referenceLabel", &S::reference_label), json::field("referenceValid", &S::reference_valid)};
  }
};

// The answer of create_row, delete_rows and restore_rows.
struct RowOperationResult {
  std::uint64_t table_index = 0;
  std::string table_name;
  std::string table_display_name;
  std::uint64_t row_count = 0;
  std::uint64_t total_rows = 0;
  std::vector<RowSnapshot> rows;

  static auto json_fields() {
    using S = RowOperationResult;
    return std::tuple{json::field("tableIndex", &S::table_index),
                      json::field("tableName", &S::table_name),
                      json::field("tableDisplayName", &S::table_display_name),
                      json::field("rowCount", &S::row_count),
                      json::field("totalRows", &S::total_rows),
                      json::field("rows", &S::rows)};
  }
};

// The answer of delete_rows_batch and restore_rows_batch.
struct RowBatchResult {
  std::vector<RowOperationResult> groups;
  std::uint64_t total_rows = 0;

  static auto json_fields() {
    using S = RowBatchResult;
    return std::tuple{json::field("groups", &S::groups), json::field("totalRows", &S::total_rows)};
  }
};

// ---- Table page and reference commands ----
// The answer of get_table_page.
struct TablePage {
  std::uint64_t table_index = 0;
  std::string table_name;
  std::string table_display_name;
  std::uint64_t source_rows = 0;
  std::uint64_t total_rows = 0;
  std::uint64_t offset = 0;
  std::vector<ColumnInfo> columns;
  std::vector<TableRow> rows;

  static auto json_fields() {
    using S = TablePage;
    return std::tuple{json::field("tableIndex", &S::table_index),
                      json::field("tableName", &S::table_name),
                      json::field("tableDisplayName", &S::table_display_name),
                      json::field("sourceRows", &S::source_rows),
                      json::field("totalRows", &S::total_rows),
                      json::field("offset", &S::offset),
                      json::field("columns", &S::columns),
                      json::field("rows", &S::rows)};
  }
};

// One value that a reference column may take.
struct ReferenceOption {
  std::string value;
  std::string label;

  static auto json_fields() {
    using S = ReferenceOption;
    return std::tuple{json::field("value", &S::value), json::field("label", &S::label)};
  }
};

// The answer of get_reference_options.
struct ReferenceOptions {
  std::vector<ReferenceOption> options;
  std::uint64_t total = 0;

  static auto json_fields() {
    using S = ReferenceOptions;
    return std::tuple{json::field("options", &S::options), json::field("total", &S::total)};
  }
};

// The answer of get_reference_target.
struct ReferenceTarget {
  std::uint64_t table_index = 0;
  std::uint64_t row_index = 0;
  std::string table_display_name;

  static auto json_fields() {
    using S = ReferenceTarget;
    return std::tuple{json::field("tableIndex", &S::table_index), json::field("rowIndex", &S::row_index),
                      json::field("tableDisplayName", &S::table_display_name)};
  }
};

// ---- Workspace commands ----
// One record in a workspace list.
struct WorkspaceRowSummary {
  std::uint64_t row_index = 0;
  std::string title;
  std::vector<LabelValue> values;

  static auto json_fields() {
    using S = WorkspaceRowSummary;
    return std::tuple{json::field("rowIndex", &S::row_index), json::field("title", &S::title),
                      json::field("values", &S::values)};
  }
};

// The answer of get_workspace_rows.
struct WorkspaceRowsPage {
  std::string workspace_id;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::vector<WorkspaceRowSummary> rows;

  static auto json_fields() {
    using S = WorkspaceRowsPage;
    return std::tuple{json::field("workspaceId", &S::workspace_id), json::field("total", &S::total),
                      json::field("offset", &S::offset), json::field("rows", &S::rows)};
  }
};

// One field of a workspace group.
struct WorkspaceField {
  ColumnInfo column{};
  TableCell cell{};

  static auto json_fields() {
    using S = WorkspaceField;
    return std::tuple{json::field("column", &S::column), json::field("cell", &S::cell)};
  }
};

// One heading of fields, all from one row of one table.
struct WorkspaceGroup {
  std::string display_name;
  std::uint64_t table_index = 0;
  std::string table_display_name;
  std::uint64_t row_index = 0;
  bool shared = false;
  std::vector<WorkspaceField> fields;

  static auto json_fields() {
    using S = WorkspaceGroup;
    return std::tuple{json::field("displayName", &S::display_name),
                      json::field("tableIndex", &S::table_index),
                      json::field("tableDisplayName", &S::table_display_name),
                      json::field("rowIndex", &S::row_index),
                      json::field("shared", &S::shared),
                      json::field("fields", &S::fields)};
  }
};

// One collection of a record, without its rows.
struct CollectionInfo {
  std::string id;
  std::string display_name;
  std::uint64_t table_index = 0;
  std::string table_display_name;
  std::uint64_t total = 0;

  static auto json_fields() {
    using S = CollectionInfo;
    return std::tuple{json::field("id", &S::id), json::field("displayName", &S::display_name),
                      json::field("tableIndex", &S::table_index),
                      json::field("tableDisplayName", &S::table_display_name), json::field("total", &S::total)};
  }
};

// The answer of get_workspace_record.
struct WorkspaceRecord {
  std::string workspace_id;
  std::uint64_t table_index = 0;
  std::string table_display_name;
  std::uint64_t row_index = 0;
  std::string title;
  std::vector<WorkspaceGroup> groups;
  std::vector<CollectionInfo> collections;

  static auto json_fields() {
    using S = WorkspaceRecord;
    return std::tuple{json::field("workspaceId", &S::workspace_id),
                      json::field("tableIndex", &S::table_index),
                      json::field("tableDisplayName", &S::table_display_name),
                      json::field("rowIndex", &S::row_index),
                      json::field("title", &S::title),
                      json::field("groups", &S::groups),
                      json::field("collections", &S::collections)};
  }
};

// The answer of get_workspace_collection.
struct CollectionPage {
  std::string workspace_id;
  std::string collection_id;
  std::uint64_t table_index = 0;
  std::string table_display_name;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::vector<ColumnInfo> columns;
  std::vector<TableRow> rows;

  static auto json_fields() {
    using S = CollectionPage;
    return std::tuple{json::field("workspaceId", &S::workspace_id),
                      json::field("collectionId", &S::collection_id),
                      json::field("tableIndex", &S::table_index),
                      json::field("tableDisplayName", &S::table_display_name),
                      json::field("total", &S::total),
                      json::field("offset", &S::offset),
                      json::field("columns", &S::columns),
                      json::field("rows", &S::rows)};
  }
};

// ---- Bulk edit and domain tool commands ----
// The request of preview_bulk_edit and apply_bulk_edit.
struct BulkEditRequest {
  std::uint64_t table_index = 0;
  std::uint64_t column_index = 0;
  BulkScope scope{};
  std::vector<std::uint64_t> row_indices;
  std::optional<std::string> search;
  std::vector<TableFilterInput> filters;
  FilterMode filter_mode{};
  BulkOperation operation{};
  std::string value;

  static auto json_fields() {
    using S = BulkEditRequest;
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
  DomainBulkOperation operation{};
  std::optional<std::int32_t> amount;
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
  std::vector<BulkChange> changes;

  static auto json_fields() {
    using S = BulkEditPreview;
    return std::tuple{json::field("changes", &S::changes)};
  }
};

// One changed cell of a domain operation, which may lie in another table.
struct DomainChange {
  std::uint64_t table_index = 0;
  std::uint64_t row_index = 0;
  std::uint64_t column_index = 0;
  std::string table_name;
  std::string column_name;
  std::string before_value;
  std::string after_value;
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
  CsvExportScope scope{};
  std::vector<std::uint64_t> row_indices;
  std::optional<std::string> search;
  std::vector<TableFilterInput> filters;
  FilterMode filter_mode{};
  std::vector<TableSortInput> sort;
  std::string path;

  static auto json_fields() {
    using S = CsvExportRequest;
    return std::tuple{json::field("tableIndex", &S::table_index),
                      json::field("scope", &S::scope),
                      json::field("rowIndices", &S::row_indices),
                      json::field("search", &S::search),
                      json::field("filters", &S::filters),
                      json::field("filterMode", &S::filter_mode).missing_is(FilterMode::kAll),
                      json::field("sort", &S::sort),
                      json::field("path", &S::path)};
  }
};

// The request of preview_csv_import and apply_csv_import.
struct CsvImportRequest {
  std::uint64_t table_index = 0;
  std::string path;
  std::optional<std::string> source_hash;

  static auto json_fields() {
    using S = CsvImportRequest;
    return std::tuple{json::field("tableIndex", &S::table_index), json::field("path", &S::path),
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
  std::string source_hash;
  std::uint64_t csv_rows = 0;
  std::uint64_t matched_rows = 0;
  std::uint64_t changed_rows = 0;
  std::uint64_t unchanged_rows = 0;
  std::uint64_t unknown_rows = 0;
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
  CreationWizardKind kind{};
  std::uint64_t template_table_index = 0;
  std::uint64_t template_row_index = 0;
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
  bool metadata_changed = false;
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
  std::uint32_t current_database_flags = 0;
  std::uint32_t comparison_database_flags = 0;
  bool database_flags_changed = false;
  bool identical = false;
  std::uint64_t changed_tables = 0;
  std::uint64_t current_only_tables = 0;
  std::uint64_t comparison_only_tables = 0;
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
  std::optional<std::uint64_t> current_row_index;
  std::optional<std::uint64_t> comparison_row_index;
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

// ---- Library scan command ----
// The game installation folder configured for one edition profile.
struct ConfiguredInstallation {
  std::string path;
  std::string profile_id;

  static auto json_fields() {
    using S = ConfiguredInstallation;
    return std::tuple{json::field("path", &S::path), json::field("profileId", &S::profile_id)};
  }
};

// The request of scan_database_library.
struct LibraryScanRequest {
  std::vector<std::string> roots;
  std::vector<std::string> recent_paths;
  std::vector<std::string> edited_paths;
  std::vector<ConfiguredInstallation> configured_installations;

  static auto json_fields() {
    using S = LibraryScanRequest;
    return std::tuple{json::field("roots", &S::roots), json::field("recentPaths", &S::recent_paths),
                      json::field("editedPaths", &S::edited_paths),
                      json::field("configuredInstallations", &S::configured_installations)};
  }
};

// One folder the scan considered.
struct LibraryRoot {
  std::string path;
  std::string label;
  bool available = false;
  std::uint64_t discovered_files = 0;
  bool operator==(const LibraryRoot&) const = default;

  static auto json_fields() {
    using S = LibraryRoot;
    return std::tuple{json::field("path", &S::path), json::field("label", &S::label),
                      json::field("available", &S::available), json::field("discoveredFiles", &S::discovered_files)};
  }
};

// One database or save file found.
struct LibraryEntry {
  std::string path;
  std::string file_name;
  std::string kind;
  std::string source_label;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
  bool companion_present = false;
  std::uint64_t backup_count = 0;
  bool valid = false;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  std::optional<std::string> yrx_version;
  std::optional<std::uint64_t> table_count;
  std::optional<std::uint64_t> row_count;
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  bool operator==(const LibraryEntry&) const = default;

  static auto json_fields() {
    using S = LibraryEntry;
    return std::tuple{json::field("path", &S::path),
                      json::field("fileName", &S::file_name),
                      json::field("kind", &S::kind),
                      json::field("sourceLabel", &S::source_label),
                      json::field("size", &S::size),
                      json::field("modifiedMs", &S::modified_ms),
                      json::field("companionPresent", &S::companion_present),
                      json::field("backupCount", &S::backup_count),
                      json::field("valid", &S::valid),
                      json::field("profileId", &S::profile_id),
                      json::field("profileName", &S::profile_name),
                      json::field("yrxVersion", &S::yrx_version),
                      json::field("tableCount", &S::table_count),
                      json::field("rowCount", &S::row_count),
                      json::field("warnings", &S::warnings),
                      json::field("error", &S::error)};
  }
};

// One game installation.
struct GameInstallation {
  std::string profile_id;
  std::string version;
  std::string path;
  std::string source;
  bool available = false;
  bool operator==(const GameInstallation&) const = default;

  static auto json_fields() {
    using S = GameInstallation;
    return std::tuple{json::field("profileId", &S::profile_id), json::field("version", &S::version),
                      json::field("path", &S::path), json::field("source", &S::source),
                      json::field("available", &S::available)};
  }
};

// Whether the game and the store client are running.
struct GameActivity {
  bool game_running = false;
  bool steam_running = false;
  bool operator==(const GameActivity&) const = default;

  static auto json_fields() {
    using S = GameActivity;
    return std::tuple{json::field("gameRunning", &S::game_running), json::field("steamRunning", &S::steam_running)};
  }
};

// One timestamped backup beside a database file.
struct BackupEntry {
  std::string id;
  std::string target_path;
  std::string backup_path;
  std::optional<std::string> companion_backup_path;
  std::string file_name;
  std::uint64_t created_ms = 0;
  std::uint64_t size = 0;
  bool valid = false;
  std::optional<std::string> profile_name;
  std::optional<std::string> yrx_version;
  std::optional<std::string> error;
  bool operator==(const BackupEntry&) const = default;

  static auto json_fields() {
    using S = BackupEntry;
    return std::tuple{json::field("id", &S::id),
                      json::field("targetPath", &S::target_path),
                      json::field("backupPath", &S::backup_path),
                      json::field("companionBackupPath", &S::companion_backup_path),
                      json::field("fileName", &S::file_name),
                      json::field("createdMs", &S::created_ms),
                      json::field("size", &S::size),
                      json::field("valid", &S::valid),
                      json::field("profileName", &S::profile_name),
                      json::field("yrxVersion", &S::yrx_version),
                      json::field("error", &S::error)};
  }
};

// The answer of scan_database_library.
struct LibraryScanResult {
  std::vector<LibraryRoot> roots;
  std::vector<LibraryEntry> entries;
  std::vector<GameInstallation> installations;
  std::vector<BackupEntry> backups;
  GameActivity activity{};
  bool truncated = false;
  bool operator==(const LibraryScanResult&) const = default;

  static auto json_fields() {
    using S = LibraryScanResult;
    return std::tuple{json::field("roots", &S::roots),
                      json::field("entries", &S::entries),
                      json::field("installations", &S::installations),
                      json::field("backups", &S::backups),
                      json::field("activity", &S::activity),
                      json::field("truncated", &S::truncated)};
  }
};

// ---- Artwork commands ----
// One artwork source folder sent by the page.
struct ArtworkSourceInput {
  std::string id;
  std::string label;
  std::string path;

  static auto json_fields() {
    using S = ArtworkSourceInput;
    return std::tuple{json::field("id", &S::id), json::field("label", &S::label), json::field("path", &S::path)};
  }
};

// One configured artwork source.
struct ArtworkSourceStatus {
  std::string id;
  std::string label;
  std::string path;
  bool available = false;
  std::uint64_t indexed_files = 0;

  static auto json_fields() {
    using S = ArtworkSourceStatus;
    return std::tuple{json::field("id", &S::id), json::field("label", &S::label), json::field("path", &S::path),
                      json::field("available", &S::available), json::field("indexedFiles", &S::indexed_files)};
  }
};

// The answer of configure_artwork_sources.
struct ArtworkIndexSummary {
  std::uint64_t total_files = 0;
  std::vector<ArtworkSourceStatus> sources;

  static auto json_fields() {
    using S = ArtworkIndexSummary;
    return std::tuple{json::field("totalFiles", &S::total_files), json::field("sources", &S::sources)};
  }
};

// One artwork slot of a record.
struct ArtworkItem {
  std::string id;
  std::string display_name;
  std::string key;
  bool available = false;
  std::optional<std::string> data_url;
  std::optional<std::string> source_label;
  std::optional<std::string> path;
  std::string message;

  static auto json_fields() {
    using S = ArtworkItem;
    return std::tuple{json::field("id", &S::id),
                      json::field("displayName", &S::display_name),
                      json::field("key", &S::key),
                      json::field("available", &S::available),
                      json::field("dataUrl", &S::data_url),
                      json::field("sourceLabel", &S::source_label),
                      json::field("path", &S::path),
                      json::field("message", &S::message)};
  }
};

// The answer of get_workspace_artwork.
struct WorkspaceArtwork {
  std::string workspace_id;
  std::uint64_t row_index = 0;
  std::vector<ArtworkItem> items;

  static auto json_fields() {
    using S = WorkspaceArtwork;
    return std::tuple{json::field("workspaceId", &S::workspace_id), json::field("rowIndex", &S::row_index),
                      json::field("items", &S::items)};
  }
};

// ---- Asset index and preview commands ----
// One texture asset of the asset index, as the page sees it.
struct UnrealAsset {
  std::string id;
  std::string name;
  std::string asset_key;
  std::string category;
  std::string virtual_path;
  std::string pak_name;

  static auto json_fields() {
    using S = UnrealAsset;
    return std::tuple{json::field("id", &S::id),
                      json::field("name", &S::name),
                      json::field("assetKey", &S::asset_key),
                      json::field("category", &S::category),
                      json::field("virtualPath", &S::virtual_path),
                      json::field("pakName", &S::pak_name)};
  }
};

// One PAK file of a probe.
struct PakSummary {
  std::string file_name;
  std::optional<std::string> version;
  std::optional<std::string> mount_point;
  std::uint64_t total_files = 0;
  std::uint64_t relevant_assets = 0;
  std::vector<std::string> compression_methods;
  std::vector<std::string> example_assets;
  std::optional<std::string> error;

  static auto json_fields() {
    using S = PakSummary;
    return std::tuple{json::field("fileName", &S::file_name),
                      json::field("version", &S::version),
                      json::field("mountPoint", &S::mount_point),
                      json::field("totalFiles", &S::total_files),
                      json::field("relevantAssets", &S::relevant_assets),
                      json::field("compressionMethods", &S::compression_methods),
                      json::field("exampleAssets", &S::example_assets),
                      json::field("error", &S::error)};
  }
};

// State of the built-in Oodle decoder.
struct OodleStatus {
  bool available = false;
  std::string status;
  std::string message;

  static auto json_fields() {
    using S = OodleStatus;
    return std::tuple{json::field("available", &S::available), json::field("status", &S::status),
                      json::field("message", &S::message)};
  }
};

// The answer of probe_unreal_assets.
struct UnrealProbeResult {
  std::string game_install_path;
  std::optional<std::string> paks_directory;
  bool game_available = false;
  std::uint64_t total_paks = 0;
  std::uint64_t readable_paks = 0;
  std::uint64_t relevant_assets = 0;
  std::vector<std::string> compression_methods;
  std::vector<std::string> example_assets;
  std::vector<PakSummary> paks;
  OodleStatus oodle{};

  static auto json_fields() {
    using S = UnrealProbeResult;
    return std::tuple{json::field("gameInstallPath", &S::game_install_path),
                      json::field("paksDirectory", &S::paks_directory),
                      json::field("gameAvailable", &S::game_available),
                      json::field("totalPaks", &S::total_paks),
                      json::field("readablePaks", &S::readable_paks),
                      json::field("relevantAssets", &S::relevant_assets),
                      json::field("compressionMethods", &S::compression_methods),
                      json::field("exampleAssets", &S::example_assets),
                      json::field("paks", &S::paks),
                      json::field("oodle", &S::oodle)};
  }
};

// The answer of list_unreal_assets.
struct AssetListPage {
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::vector<UnrealAsset> items;

  static auto json_fields() {
    using S = AssetListPage;
    return std::tuple{json::field("total", &S::total), json::field("offset", &S::offset),
                      json::field("items", &S::items)};
  }
};

// The answer of get_unreal_asset_preview.
struct AssetPreview {
  UnrealAsset asset{};
  std::string data_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixel_format;
  std::string source_label;
  std::string path;
  std::string message;

  static auto json_fields() {
    using S = AssetPreview;
    return std::tuple{json::field("asset", &S::asset),
                      json::field("dataUrl", &S::data_url),
                      json::field("width", &S::width),
                      json::field("height", &S::height),
                      json::field("pixelFormat", &S::pixel_format),
                      json::field("sourceLabel", &S::source_label),
                      json::field("path", &S::path),
                      json::field("message", &S::message)};
  }
};

// One record that uses an asset.
struct AssetUsageItem {
  std::string workspace_id;
  std::string workspace_name;
  std::uint64_t row_index = 0;
  std::string title;
  std::string key;

  static auto json_fields() {
    using S = AssetUsageItem;
    return std::tuple{json::field("workspaceId", &S::workspace_id), json::field("workspaceName", &S::workspace_name),
                      json::field("rowIndex", &S::row_index), json::field("title", &S::title),
                      json::field("key", &S::key)};
  }
};

// The answer of get_unreal_asset_usage.
struct AssetUsageResult {
  std::uint64_t total = 0;
  std::vector<AssetUsageItem> items;

  static auto json_fields() {
    using S = AssetUsageResult;
    return std::tuple{json::field("total", &S::total), json::field("items", &S::items)};
  }
};

// ---- Asset override, mod and package commands ----
// One staged replacement of build_visual_mod_package.
struct VisualModAssetInput {
  std::string virtual_path;
  std::string source_path;

  static auto json_fields() {
    using S = VisualModAssetInput;
    return std::tuple{json::field("virtualPath", &S::virtual_path), json::field("sourcePath", &S::source_path)};
  }
};

// A replacement image of one asset.
struct AssetOverride {
  std::string path;
  std::string data_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool replaced = false;

  static auto json_fields() {
    using S = AssetOverride;
    return std::tuple{json::field("path", &S::path), json::field("dataUrl", &S::data_url),
                      json::field("width", &S::width), json::field("height", &S::height),
                      json::field("replaced", &S::replaced)};
  }
};

// The patch PAK installed for one asset.
struct InstalledAssetMod {
  std::string path;
  std::string file_name;
  std::string asset_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixel_format;
  bool replaced = false;

  static auto json_fields() {
    using S = InstalledAssetMod;
    return std::tuple{json::field("path", &S::path),
                      json::field("fileName", &S::file_name),
                      json::field("assetPath", &S::asset_path),
                      json::field("width", &S::width),
                      json::field("height", &S::height),
                      json::field("pixelFormat", &S::pixel_format),
                      json::field("replaced", &S::replaced)};
  }
};

// The answer of build_visual_mod_package.
struct VisualModPackageResult {
  std::string path;
  std::string file_name;
  std::string mod_name;
  std::string database_file;
  std::string pak_file;
  std::uint64_t asset_count = 0;
  std::uint64_t size = 0;
  bool replaced = false;

  static auto json_fields() {
    using S = VisualModPackageResult;
    return std::tuple{json::field("path", &S::path),        json::field("fileName", &S::file_name),
                      json::field("modName", &S::mod_name), json::field("databaseFile", &S::database_file),
                      json::field("pakFile", &S::pak_file), json::field("assetCount", &S::asset_count),
                      json::field("size", &S::size),        json::field("replaced", &S::replaced)};
  }
};

}  // namespace spokewright

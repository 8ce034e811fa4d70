/*
 * Plain value records that carry the data of the editor's commands to and from JSON. Each record
 * lists its members in a static json_fields(), which pairs a JSON key with a pointer to the
 * member, so the mapping lives in one place per type. Small records nest by value in larger ones:
 * tables and workspaces in the open answer, issues in the health report, groups and collections in
 * a workspace record. The records compute and check nothing, so the code that fills one must keep
 * its counts, offsets and lists in step.
 */
#pragma once
// Records of the editor's commands: open, health, cells and rows, table pages, references, workspaces.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json_codec.hpp"
#include "lib/records/common.hpp"

namespace spokewright {

// ---- File and health commands ----
// One table of the open database.
struct TableInfo {
  std::uint64_t index = 0;
  std::string name;
  std::string display_name;
  bool profiled = false;
  std::uint64_t row_count = 0;
  std::uint64_t column_count = 0;

  // Static, because the entries hold member pointers and not values: one list describes the type
  // and serves whichever object it is applied to. A member added above stays out of the list until
  // it gets an entry here, and the compiler does not report the gap.
  static auto json_fields() {
    using S = TableInfo;
    // The member pointers differ in type (one to a std::uint64_t, one to a std::string, one to a
    // bool). A tuple can hold such a mix where an array could not, and its type changes with each
    // added entry, hence the deduced return type.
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
  // The JSON key is a plain "id" here, while the workspace answers further down use "workspaceId".
  // The keys are separate literals, so renaming one leaves the others as they are.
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
  // Text, not a number: compared as strings, "10" sorts before "9".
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
  // Thirty-two bits wide, unlike the 64-bit counts around it, so a larger value assigned here
  // would lose its upper bits.
  std::uint32_t database_flags = 0;
  // Stored, not summed on demand: adding to tables or changing a row_count leaves this number as
  // it was.
  std::uint64_t total_rows = 0;
  // Each element carries its own index, so a reader can address a table without relying on its
  // position in this list.
  std::vector<TableInfo> tables;
  std::vector<WorkspaceInfo> workspaces;
  // An empty optional differs from a ProfileInfo whose strings are empty. The optional holds the
  // record inline, so ProfileInfo must be fully defined above this point; the same goes for
  // CompanionInfo below.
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

// One problem found by the health scan.
struct HealthIssue {
  std::string id;
  // The braces give a defined starting value; without them a plain enum member would be
  // indeterminate until set.
  IssueSeverity severity{};
  // Not derived from severity, nor the other way round, so whoever builds an issue sets both.
  bool fatal = false;
  bool introduced = false;
  std::string code;
  // Has no empty state, unlike the row and column positions below: an issue that leaves it alone
  // reads as table 0.
  std::uint64_t table_index = 0;
  std::string table_name;
  // Empty means that no row is named, which a bare 0 could not express. Test for presence, not for
  // the number: an optional holding 0 counts as true in a condition, although 0 itself is false.
  std::optional<std::uint64_t> row_index;
  std::optional<std::uint64_t> column_index;
  // Independent of column_index: either can be set without the other, so check each one before
  // reading it.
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
  // Starts as false, so a report that nobody filled in does not permit a save.
  bool can_save = false;
  // None of the counters follows from the issues vector, and appending an issue changes none of
  // them. A total of 500 can therefore stand beside 200 returned issues and 200 elements in the
  // list. The truncated flag is likewise set by hand, not by comparing these numbers.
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
// One cell to write, an element of update_cells_batch. `restore` marks a value the cell held before in
// this session (the page's undo, redo and revert): it is put back as it was, even a non-finite float or a
// reference whose target row is gone.
struct CellUpdateInput {
  std::uint64_t table_index = 0;
  std::uint64_t row_index = 0;
  std::uint64_t column_index = 0;
  // Held as text whatever the column is, so converting it and rejecting bad input happen outside
  // this record.
  std::string value;
  // Has three states: absent, false and true. A condition such as if (restore) asks only about
  // presence, so a false that was sent would pass it. With value_or(false), absent and false both
  // give false. The default also lets an initializer stop after value.
  std::optional<bool> restore = std::nullopt;

  static auto json_fields() {
    using S = CellUpdateInput;
    return std::tuple{json::field("tableIndex", &S::table_index), json::field("rowIndex", &S::row_index),
                      json::field("columnIndex", &S::column_index), json::field("value", &S::value),
                      json::field("restore", &S::restore)};
  }
};

// The answer of update_cell.
struct CellUpdateResult {
  std::string displayed_value;
  std::optional<std::string> reference_label;
  // Three states again: an optional holding false is present, so if (reference_valid) would take
  // an invalid reference for a valid one. Check presence first, then read the value inside, or
  // compare with == true.
  std::optional<bool> reference_valid;
  // Part of the single-cell answer only; BatchCellResult has no such flag, so code that handles
  // both cannot expect it per cell.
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
  // Repeats the three positions of CellUpdateInput, so each result can be matched to its request
  // by address and not by its place in a list. CellUpdateResult needs none of them because it
  // answers for one cell.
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
  // Kept apart from rows.size(); the record does nothing to make the two agree.
  std::uint64_t row_count = 0;
  // RowBatchResult uses the key "totalRows" too, one level up. In a batch answer,
  // groups[0].totalRows and the outer totalRows are thus two separate values, each set on its own.
  std::uint64_t total_rows = 0;
  // Snapshots are held by value, so copying the result copies every one of them; move it where the
  // list may be long.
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
  // Each group names its own table, which lets one batch span several tables. An empty vector is
  // representable too, so do not read groups[0] unchecked.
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
  // These numbers are unsigned and nothing here orders them. With total_rows at 10 and offset at
  // 12, total_rows - offset wraps to 18446744073709551614 instead of -2, so compare before
  // subtracting.
  std::uint64_t source_rows = 0;
  std::uint64_t total_rows = 0;
  std::uint64_t offset = 0;
  // Columns are described once for the whole page. WorkspaceField works the other way and pairs
  // each cell with its own column.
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
  // Not taken from options.size(), so it can be larger than the number of options carried.
  std::uint64_t total = 0;

  static auto json_fields() {
    using S = ReferenceOptions;
    return std::tuple{json::field("options", &S::options), json::field("total", &S::total)};
  }
};

// The answer of get_reference_target.
struct ReferenceTarget {
  // Neither index has an empty state: a default-built target reads as row 0 of table 0. That no
  // target exists has to be told outside this record.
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
  // Stands without a table index, and WorkspaceRowsPage has none either, so it has to be read
  // together with the page's workspace_id.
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
  // The page's place in the whole list, not a row index. At offset 50, rows[2] is item 52 counting
  // from 0, while its row_index is a separate number and may be anything.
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
  // Empty braces initialize the nested record, so plain members in it are not left indeterminate;
  // the cell below is handled the same way.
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
  // Table and row stand once per group and apply to all its fields. To address a cell, combine
  // them with the column of the field.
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
  // Gives the size of the collection without its rows, which is as much as a reader can learn from
  // this record.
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
  // The record's own table and row, separate from those in each group. A cell must be addressed
  // through its group's pair, since a group may point to another table than this one.
  std::uint64_t table_index = 0;
  std::string table_display_name;
  std::uint64_t row_index = 0;
  std::string title;
  std::vector<WorkspaceGroup> groups;
  // Holds headings only; columns and rows travel in a CollectionPage. This answer therefore does
  // not grow with the number of rows in a collection.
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
  // Appears as "collectionId" here but as plain "id" in CollectionInfo, so the two need different
  // keys when matched in JSON.
  std::string collection_id;
  std::uint64_t table_index = 0;
  std::string table_display_name;
  std::uint64_t total = 0;
  // As in TablePage, unsigned and not checked against total: compare the two before subtracting.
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

}  // namespace spokewright

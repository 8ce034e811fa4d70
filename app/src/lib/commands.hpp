/*
 * Describes each command as a type with only static members, from which the command table derives
 * its decoder, its signature and the function type of its body. Arguments are decoded from left to
 * right and the first refusal ends the call, so the order in params() settles both which error is
 * reported and how the body is called. The position in AllCommands settles the slot a command has
 * in the table. A new command therefore needs a struct here and an entry in that list, and a
 * change to an argument list must be matched in the body.
 */
#pragma once
// The 45 commands of the page: name, arguments in the order they are read (each with its JSON key
// and kind), whether the body takes the AppState, and the result. A body for command C is a plain
// function of the arguments in this order (the AppState last where it is taken):
//   std::expected<C::Result, std::string> body(Args..., AppState&)
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "lib/records.hpp"
#include "state/app_state.hpp"

namespace spokewright {

// One named argument of a command; T is the value kind it is read as. NAMES_PATH: the text names a
// file or folder, and one holding a NUL is refused before the body runs (json::check_path).
template <class T>
struct Param {
  // Copied as a view into the signatures, which live as long as the program, so it should be a
  // string literal. Keys within one command must differ, since both the lookup and the echo object
  // go by key.
  std::string_view key;
  // decode_arguments looks at this only when T is std::string; on a parameter of another type it
  // would have no effect.
  bool names_path = false;
  using type = T;
};

// A text argument that names a file or folder.
constexpr Param<std::string> path_param(std::string_view key) { return Param<std::string>{key, true}; }

namespace cmd {

// The pattern the other commands follow. A call with {"path":"a.db"} decodes to a one-element
// tuple and runs body("a.db", state). With {} the body is not run and the answer is "Invalid
// argument `path` of command `open_database`: missing required key".
struct OpenDatabase {
  // Compared exactly by CommandTable::find and quoted in error messages, so a change here must be
  // made by the callers as well.
  static constexpr std::string_view kName = "open_database";
  static constexpr bool kTakesState = true;
  using Result = OpenDatabaseResult;
  // Must remain usable in constant expressions, because decode_arguments keeps the tuple in a
  // static constexpr variable. The tuple's type alone determines the parameter types of the body.
  static constexpr auto params() { return std::tuple{path_param("path")}; }
};

struct SaveDatabaseAs {
  static constexpr std::string_view kName = "save_database_as";
  static constexpr bool kTakesState = true;
  using Result = SaveDatabaseResult;
  static constexpr auto params() { return std::tuple{path_param("path")}; }
};

struct CheckSaveSafety {
  static constexpr std::string_view kName = "check_save_safety";
  // With false, the adapter discards the state it was handed and BodyOf leaves AppState out of the
  // function type, so a body that demands one does not compile.
  static constexpr bool kTakesState = false;
  using Result = SaveSafetyReport;
  static constexpr auto params() { return std::tuple{path_param("path")}; }
};

struct RestoreDatabaseBackup {
  static constexpr std::string_view kName = "restore_database_backup";
  static constexpr bool kTakesState = false;
  using Result = RestoreBackupResult;
  // The key is "backupPath", not "path" as in the neighbouring commands; a call that sends "path"
  // is refused for a missing key.
  static constexpr auto params() { return std::tuple{path_param("backupPath")}; }
};

struct GetHealthReport {
  static constexpr std::string_view kName = "get_health_report";
  static constexpr bool kTakesState = true;
  using Result = HealthReport;
  // With no argument to read, decoding never looks at the call's JSON, so even malformed argument
  // text does not stop this command.
  static constexpr auto params() { return std::tuple{}; }
};

struct UpdateCell {
  static constexpr std::string_view kName = "update_cell";
  static constexpr bool kTakesState = true;
  using Result = CellUpdateResult;
  static constexpr auto params() {
    // The three indices share one type, so a body that takes the row and the column in the other
    // order still compiles and receives them swapped. Keep this order and the body's parameters in
    // step by hand.
    return std::tuple{Param<std::uint64_t>{"tableIndex"}, Param<std::uint64_t>{"rowIndex"},
                      Param<std::uint64_t>{"columnIndex"}, Param<std::string>{"value"}};
  }
};

struct UpdateCellsBatch {
  static constexpr std::string_view kName = "update_cells_batch";
  static constexpr bool kTakesState = true;
  using Result = std::vector<BatchCellResult>;
  // The whole batch is a single argument: if reading the list fails, the body does not run for any
  // of its updates.
  static constexpr auto params() { return std::tuple{Param<std::vector<CellUpdateInput>>{"updates"}}; }
};

struct CreateRow {
  static constexpr std::string_view kName = "create_row";
  static constexpr bool kTakesState = true;
  using Result = RowOperationResult;
  static constexpr auto params() {
    // A call without templateRowIndex reaches the body as an empty optional, which stays distinct
    // from row 0.
    return std::tuple{Param<std::uint64_t>{"tableIndex"}, Param<std::optional<std::uint64_t>>{"templateRowIndex"}};
  }
};

struct DeleteRows {
  static constexpr std::string_view kName = "delete_rows";
  static constexpr bool kTakesState = true;
  using Result = RowOperationResult;
  static constexpr auto params() {
    // rowIndices is required, while checkReferences may be left out. The body then sees an empty
    // optional and not false, so it has to settle the default itself.
    return std::tuple{Param<std::uint64_t>{"tableIndex"}, Param<std::vector<std::uint64_t>>{"rowIndices"},
                      Param<std::optional<bool>>{"checkReferences"}};
  }
};

struct RestoreRows {
  static constexpr std::string_view kName = "restore_rows";
  static constexpr bool kTakesState = true;
  using Result = RowOperationResult;
  static constexpr auto params() {
    // Takes RowSnapshot values where delete_rows takes bare indices, so the two argument lists are
    // not interchangeable even though both commands return a RowOperationResult.
    return std::tuple{Param<std::uint64_t>{"tableIndex"}, Param<std::vector<RowSnapshot>>{"rows"}};
  }
};

// Shares its argument type and its result type with restore_rows_batch, so the same groups value
// fits both calls. A change to WizardRowGroup affects both directions.
struct DeleteRowsBatch {
  static constexpr std::string_view kName = "delete_rows_batch";
  static constexpr bool kTakesState = true;
  using Result = RowBatchResult;
  static constexpr auto params() { return std::tuple{Param<std::vector<WizardRowGroup>>{"groups"}}; }
};

struct RestoreRowsBatch {
  static constexpr std::string_view kName = "restore_rows_batch";
  static constexpr bool kTakesState = true;
  using Result = RowBatchResult;
  static constexpr auto params() { return std::tuple{Param<std::vector<WizardRowGroup>>{"groups"}}; }
};

struct GetTablePage {
  static constexpr std::string_view kName = "get_table_page";
  static constexpr bool kTakesState = true;
  using Result = TablePage;
  static constexpr auto params() {
    // Only search may be left out. For {"tableIndex":0,"offset":0,"limit":50} the first four
    // values decode, search as an empty optional, and the call is then refused at filters. A
    // caller without filters or sorting still has to send both lists, and filterMode too.
    return std::tuple{Param<std::uint64_t>{"tableIndex"},
                      Param<std::uint64_t>{"offset"},
                      Param<std::uint64_t>{"limit"},
                      Param<std::optional<std::string>>{"search"},
                      Param<std::vector<TableFilterInput>>{"filters"},
                      Param<FilterMode>{"filterMode"},
                      Param<std::vector<TableSortInput>>{"sort"}};
  }
};

struct GetReferenceOptions {
  static constexpr std::string_view kName = "get_reference_options";
  static constexpr bool kTakesState = true;
  using Result = ReferenceOptions;
  static constexpr auto params() {
    // Here search is plain text and not optional as in get_table_page, so it must be sent even
    // when there is nothing to search for. The second index is a column; no row is passed.
    return std::tuple{Param<std::uint64_t>{"tableIndex"}, Param<std::uint64_t>{"columnIndex"},
                      Param<std::string>{"search"}, Param<std::uint64_t>{"limit"}};
  }
};

struct GetReferenceTarget {
  static constexpr std::string_view kName = "get_reference_target";
  static constexpr bool kTakesState = true;
  using Result = ReferenceTarget;
  static constexpr auto params() {
    // The order is table, row, column, as in update_cell, whereas get_reference_options has the
    // column in second place. All are unsigned, so the compiler does not notice a mix-up between
    // them.
    return std::tuple{Param<std::uint64_t>{"tableIndex"}, Param<std::uint64_t>{"rowIndex"},
                      Param<std::uint64_t>{"columnIndex"}};
  }
};

struct GetWorkspaceRows {
  static constexpr std::string_view kName = "get_workspace_rows";
  static constexpr bool kTakesState = true;
  using Result = WorkspaceRowsPage;
  static constexpr auto params() {
    // search comes before offset and limit here but last in get_workspace_collection. The JSON
    // goes by key and is unaffected; the bodies are called by position and must follow each order.
    return std::tuple{Param<std::string>{"workspaceId"}, Param<std::string>{"search"}, Param<std::uint64_t>{"offset"},
                      Param<std::uint64_t>{"limit"}};
  }
};

struct GetWorkspaceRecord {
  static constexpr std::string_view kName = "get_workspace_record";
  static constexpr bool kTakesState = true;
  using Result = WorkspaceRecord;
  static constexpr auto params() {
    return std::tuple{Param<std::string>{"workspaceId"}, Param<std::uint64_t>{"rowIndex"}};
  }
};

struct GetWorkspaceCollection {
  static constexpr std::string_view kName = "get_workspace_collection";
  static constexpr bool kTakesState = true;
  using Result = CollectionPage;
  static constexpr auto params() {
    // Two texts, three numbers and a text: exchanging workspaceId with collectionId, or rowIndex
    // with offset, in the body's parameter list would still compile.
    return std::tuple{Param<std::string>{"workspaceId"}, Param<std::string>{"collectionId"},
                      Param<std::uint64_t>{"rowIndex"},  Param<std::uint64_t>{"offset"},
                      Param<std::uint64_t>{"limit"},     Param<std::string>{"search"}};
  }
};

// Names the same request and result types as apply_bulk_edit, so one request value fits both.
// Nothing in the signatures ties an apply to an earlier preview; each call carries its full
// request.
struct PreviewBulkEdit {
  static constexpr std::string_view kName = "preview_bulk_edit";
  static constexpr bool kTakesState = true;
  using Result = BulkEditPreview;
  static constexpr auto params() { return std::tuple{Param<BulkEditRequest>{"request"}}; }
};

struct ApplyBulkEdit {
  static constexpr std::string_view kName = "apply_bulk_edit";
  static constexpr bool kTakesState = true;
  using Result = BulkEditPreview;
  static constexpr auto params() { return std::tuple{Param<BulkEditRequest>{"request"}}; }
};

struct PreviewDomainBulkEdit {
  static constexpr std::string_view kName = "preview_domain_bulk_edit";
  static constexpr bool kTakesState = true;
  using Result = DomainBulkPreview;
  static constexpr auto params() { return std::tuple{Param<DomainBulkRequest>{"request"}}; }
};

// The result is the preview type here as well, so a field added to DomainBulkPreview shows up in
// the answers of both commands.
struct ApplyDomainBulkEdit {
  static constexpr std::string_view kName = "apply_domain_bulk_edit";
  static constexpr bool kTakesState = true;
  using Result = DomainBulkPreview;
  static constexpr auto params() { return std::tuple{Param<DomainBulkRequest>{"request"}}; }
};

// The arguments travel inside one record under the key "request". A fault anywhere in that record
// is therefore reported against `request`, with the reader's reason behind it.
struct ExportTableCsv {
  static constexpr std::string_view kName = "export_table_csv";
  static constexpr bool kTakesState = true;
  using Result = CsvExportResult;
  static constexpr auto params() { return std::tuple{Param<CsvExportRequest>{"request"}}; }
};

struct PreviewCsvImport {
  static constexpr std::string_view kName = "preview_csv_import";
  static constexpr bool kTakesState = true;
  using Result = CsvImportPreview;
  static constexpr auto params() { return std::tuple{Param<CsvImportRequest>{"request"}}; }
};

// Takes the complete CsvImportRequest again, not a handle to a previewed import, so the caller has
// to resend what it previewed.
struct ApplyCsvImport {
  static constexpr std::string_view kName = "apply_csv_import";
  static constexpr bool kTakesState = true;
  using Result = CsvImportPreview;
  static constexpr auto params() { return std::tuple{Param<CsvImportRequest>{"request"}}; }
};

struct PreviewCreationWizard {
  static constexpr std::string_view kName = "preview_creation_wizard";
  static constexpr bool kTakesState = true;
  using Result = WizardPreview;
  static constexpr auto params() { return std::tuple{Param<CreationWizardRequest>{"request"}}; }
};

// Like the other preview and apply pairs, this shares both types with its preview. Only the name
// tells the two calls apart, so take care to wire each body to its own command.
struct ApplyCreationWizard {
  static constexpr std::string_view kName = "apply_creation_wizard";
  static constexpr bool kTakesState = true;
  using Result = WizardPreview;
  static constexpr auto params() { return std::tuple{Param<CreationWizardRequest>{"request"}}; }
};

struct OpenComparisonDatabase {
  static constexpr std::string_view kName = "open_comparison_database";
  static constexpr bool kTakesState = true;
  using Result = ComparisonOverview;
  static constexpr auto params() { return std::tuple{path_param("path")}; }
};

// Returns the same type as open_comparison_database but takes no path, so the AppState is the only
// input its body is given.
struct GetComparisonOverview {
  static constexpr std::string_view kName = "get_comparison_overview";
  static constexpr bool kTakesState = true;
  using Result = ComparisonOverview;
  static constexpr auto params() { return std::tuple{}; }
};

struct GetComparisonRows {
  static constexpr std::string_view kName = "get_comparison_rows";
  static constexpr bool kTakesState = true;
  using Result = ComparisonRowsPage;
  static constexpr auto params() {
    // The table is addressed by its name, unlike the commands that take a tableIndex, so an index
    // from those calls cannot be passed here.
    return std::tuple{Param<std::string>{"tableName"}, Param<std::uint64_t>{"offset"}, Param<std::uint64_t>{"limit"}};
  }
};

struct ScanDatabaseLibrary {
  static constexpr std::string_view kName = "scan_database_library";
  static constexpr bool kTakesState = false;
  using Result = LibraryScanResult;
  // The body receives the request alone, without the AppState.
  static constexpr auto params() { return std::tuple{Param<LibraryScanRequest>{"request"}}; }
};

struct ConfigureArtworkSources {
  static constexpr std::string_view kName = "configure_artwork_sources";
  static constexpr bool kTakesState = true;
  using Result = ArtworkIndexSummary;
  static constexpr auto params() { return std::tuple{Param<std::vector<ArtworkSourceInput>>{"sources"}}; }
};

// Has the same argument list as get_workspace_record, so one workspaceId and rowIndex pair serves
// both calls.
struct GetWorkspaceArtwork {
  static constexpr std::string_view kName = "get_workspace_artwork";
  static constexpr bool kTakesState = true;
  using Result = WorkspaceArtwork;
  static constexpr auto params() {
    return std::tuple{Param<std::string>{"workspaceId"}, Param<std::uint64_t>{"rowIndex"}};
  }
};

struct ProbeUnrealAssets {
  static constexpr std::string_view kName = "probe_unreal_assets";
  static constexpr bool kTakesState = true;
  using Result = UnrealProbeResult;
  static constexpr auto params() { return std::tuple{path_param("gameInstallPath")}; }
};

struct ListUnrealAssets {
  static constexpr std::string_view kName = "list_unreal_assets";
  static constexpr bool kTakesState = true;
  using Result = AssetListPage;
  static constexpr auto params() {
    // Both texts are required, so a caller that wants no search or category still has to send the
    // keys.
    return std::tuple{Param<std::string>{"search"}, Param<std::string>{"category"}, Param<std::uint64_t>{"offset"},
                      Param<std::uint64_t>{"limit"}};
  }
};

struct GetUnrealAssetPreview {
  static constexpr std::string_view kName = "get_unreal_asset_preview";
  static constexpr bool kTakesState = true;
  using Result = AssetPreview;
  static constexpr auto params() { return std::tuple{Param<std::string>{"assetId"}}; }
};

struct ExportUnrealAssetPng {
  static constexpr std::string_view kName = "export_unreal_asset_png";
  static constexpr bool kTakesState = true;
  using Result = std::string;
  static constexpr auto params() { return std::tuple{Param<std::string>{"assetId"}, path_param("destination")}; }
};

struct GetUnrealAssetUsage {
  static constexpr std::string_view kName = "get_unreal_asset_usage";
  static constexpr bool kTakesState = true;
  using Result = AssetUsageResult;
  static constexpr auto params() {
    // The first key is "assetKey", not "assetId" as in the neighbouring commands. virtualPath is
    // declared as plain text, so the NUL check of path_param does not apply to it.
    return std::tuple{Param<std::string>{"assetKey"}, Param<std::string>{"virtualPath"}};
  }
};

struct ImportAssetOverride {
  static constexpr std::string_view kName = "import_asset_override";
  static constexpr bool kTakesState = true;
  using Result = AssetOverride;
  static constexpr auto params() {
    // Each path is checked as soon as it is read. If both hold a NUL, the error names sourcePath
    // and overrideRoot is not looked at.
    return std::tuple{Param<std::string>{"assetId"}, path_param("sourcePath"), path_param("overrideRoot")};
  }
};

struct GetAssetOverride {
  static constexpr std::string_view kName = "get_asset_override";
  static constexpr bool kTakesState = true;
  using Result = std::optional<AssetOverride>;
  static constexpr auto params() { return std::tuple{Param<std::string>{"assetId"}, path_param("overrideRoot")}; }
};

struct RemoveAssetOverride {
  static constexpr std::string_view kName = "remove_asset_override";
  static constexpr bool kTakesState = false;
  using Result = std::monostate;
  static constexpr auto params() { return std::tuple{path_param("path"), path_param("overrideRoot")}; }
};

struct InstallAssetMod {
  static constexpr std::string_view kName = "install_asset_mod";
  static constexpr bool kTakesState = true;
  using Result = InstalledAssetMod;
  static constexpr auto params() { return std::tuple{Param<std::string>{"assetId"}, path_param("sourcePath")}; }
};

struct GetAssetModStatus {
  static constexpr std::string_view kName = "get_asset_mod_status";
  static constexpr bool kTakesState = true;
  using Result = std::optional<InstalledAssetMod>;
  static constexpr auto params() { return std::tuple{Param<std::string>{"assetId"}}; }
};

struct RemoveAssetMod {
  static constexpr std::string_view kName = "remove_asset_mod";
  static constexpr bool kTakesState = true;
  using Result = std::string;
  static constexpr auto params() { return std::tuple{Param<std::string>{"assetId"}}; }
};

struct BuildVisualModPackage {
  static constexpr std::string_view kName = "build_visual_mod_package";
  static constexpr bool kTakesState = true;
  using Result = VisualModPackageResult;
  static constexpr auto params() {
    // modName is decoded first, so a call that lacks it is refused for that even when a path is
    // faulty too. Only the two path_param texts get the NUL check.
    return std::tuple{Param<std::string>{"modName"}, path_param("databasePath"), path_param("destination"),
                      Param<std::vector<VisualModAssetInput>>{"assets"}};
  }
};

}  // namespace cmd

// IndexOf walks this list from the front, adding one for each command passed: OpenDatabase is 0,
// SaveDatabaseAs 1 and UpdateCell 5. A command that is not listed fails to compile in set_body.
// One listed twice would resolve to its first slot, leaving the second with the default answer.
template <class... Commands>
struct CommandList {
  // Sizes the table's entry array. The signatures hold one element per listed command as well, so
  // one index is in range for both.
  static constexpr std::size_t kSize = sizeof...(Commands);
};

// Every command, in the order of the command index.
using AllCommands =
    CommandList<cmd::OpenDatabase, cmd::SaveDatabaseAs, cmd::CheckSaveSafety, cmd::RestoreDatabaseBackup,
                cmd::GetHealthReport, cmd::UpdateCell, cmd::UpdateCellsBatch, cmd::CreateRow, cmd::DeleteRows,
                cmd::RestoreRows, cmd::DeleteRowsBatch, cmd::RestoreRowsBatch, cmd::GetTablePage,
                cmd::GetReferenceOptions, cmd::GetReferenceTarget, cmd::GetWorkspaceRows, cmd::GetWorkspaceRecord,
                cmd::GetWorkspaceCollection, cmd::PreviewBulkEdit, cmd::ApplyBulkEdit, cmd::PreviewDomainBulkEdit,
                cmd::ApplyDomainBulkEdit, cmd::ExportTableCsv, cmd::PreviewCsvImport, cmd::ApplyCsvImport,
                cmd::PreviewCreationWizard, cmd::ApplyCreationWizard, cmd::OpenComparisonDatabase,
                cmd::GetComparisonOverview, cmd::GetComparisonRows, cmd::ScanDatabaseLibrary,
                cmd::ConfigureArtworkSources, cmd::GetWorkspaceArtwork, cmd::ProbeUnrealAssets, cmd::ListUnrealAssets,
                cmd::GetUnrealAssetPreview, cmd::ExportUnrealAssetPng, cmd::GetUnrealAssetUsage,
                cmd::ImportAssetOverride, cmd::GetAssetOverride, cmd::RemoveAssetOverride, cmd::InstallAssetMod,
                cmd::GetAssetModStatus, cmd::RemoveAssetMod, cmd::BuildVisualModPackage>;

namespace detail {
// Declared but not defined, so a params() that returns anything other than a std::tuple of Param
// fails to compile.
template <class Cmd, class Params>
struct BodyOf;
// Unpacks each Param<T> to its T. UpdateCell gives a function of three std::uint64_t, a
// std::string and AppState&; CheckSaveSafety gives one of a single std::string. As the result is a
// std::function, a body may also be a lambda or take parameters its arguments convert to.
template <class Cmd, class... T>
struct BodyOf<Cmd, std::tuple<Param<T>...>> {
  using Outcome = std::expected<typename Cmd::Result, std::string>;
  using type =
      std::conditional_t<Cmd::kTakesState, std::function<Outcome(T..., AppState&)>, std::function<Outcome(T...)>>;
};
}  // namespace detail

// The function type a body of command Cmd has.
template <class Cmd>
using BodyOf = typename detail::BodyOf<Cmd, decltype(Cmd::params())>::type;

}  // namespace spokewright

/*
 * Builds the table that ties each command type to the code that carries it out. Where a function
 * can serve as the body as it stands, its address is bound; elsewhere a small lambda adds an
 * argument the command does not carry, fixes the result type or hands its parameters on. No body
 * is called while the table is built. Library scans also need a set of host services, which live
 * in one static object that later scans reuse. The finished table is returned by value, and main
 * passes it to the desktop shell.
 */
#include "program/command_bodies.hpp"

#include "assets/artwork.hpp"
#include "assets/asset_index.hpp"
#include "assets/asset_listing.hpp"
#include "assets/asset_mod.hpp"
#include "assets/asset_overrides.hpp"
#include "assets/asset_usage.hpp"
#include "assets/texture_preview.hpp"
#include "assets/visual_mod.hpp"
#include "assets/workspace_artwork.hpp"
#include "bulk/bulk_edit.hpp"
#include "bulk/comparison.hpp"
#include "bulk/creation_wizard.hpp"
#include "bulk/csv_transfer.hpp"
#include "bulk/domain_tools.hpp"
#include "editor/cell_edits.hpp"
#include "editor/files.hpp"
#include "editor/health.hpp"
#include "editor/references.hpp"
#include "editor/rows.hpp"
#include "editor/table_page.hpp"
#include "editor/workspaces.hpp"
#include "library/library_context.hpp"
#include "library/library_scan.hpp"
#include "saving/backups.hpp"
#include "saving/save_safety.hpp"
#include "yrx_mrd/reader.hpp"

namespace spokewright {
namespace {

// The library scan reads the host through one set of services, made at the first scan.
const LibraryScanDeps& library_scan_deps() {
  // A function-local static is built on the first call, and the language makes concurrent first
  // callers wait for that one construction. The lambda captures nothing, so the stored services
  // hold no reference to a caller's data.
  static const LibraryScanDeps deps = system_library_scan_deps(
      [](std::span<const std::uint8_t> bytes) { return yrx_mrd::read_database(bytes); }, &detect_profile_info);
  // The referenced object lives until the program exits, so a scan may use it for as long as it
  // runs.
  return deps;
}

}  // namespace

// Each area that builds command bodies wires them in here, one line per command, and links its
// library into spokewright_bodies. Until then a command answers that it is not available yet.
CommandTable make_command_table() {
  // Each line below names a different command type, so no line replaces the body set by another
  // and their order carries no meaning.
  CommandTable table;
  table.set_body<cmd::OpenDatabase>(&open_database);
  table.set_body<cmd::SaveDatabaseAs>([](std::string path, AppState& state) { return save_database_as(path, state); });
  // The stated return type makes this body answer with an expected, to which the result of
  // check_save_safety has to convert.
  table.set_body<cmd::CheckSaveSafety>(
      [](std::string path) -> std::expected<SaveSafetyReport, std::string> { return check_save_safety(path); });
  // The restore function has two overloads, so its bare address would be ambiguous, and the
  // command brings only a path. The lambda selects the two-argument form and supplies the
  // validator that the backup, and a companion backup if there is one, must pass before anything
  // is written. It receives no AppState.
  table.set_body<cmd::RestoreDatabaseBackup>(
      [](std::string backup_path) { return restore_database_backup(backup_path, &validate_database_bytes); });
  table.set_body<cmd::GetHealthReport>(&get_health_report);
  table.set_body<cmd::GetReferenceOptions>(&get_reference_options);
  table.set_body<cmd::GetReferenceTarget>(&get_reference_target);
  table.set_body<cmd::ScanDatabaseLibrary>(
      [](LibraryScanRequest request) -> std::expected<LibraryScanResult, std::string> {
        // The request comes from the command, the services from the shared object, which is built
        // here if this is the first scan.
        return scan_database_library(request, library_scan_deps());
      });
  table.set_body<cmd::GetTablePage>(&get_table_page);
  table.set_body<cmd::UpdateCell>(&update_cell);
  table.set_body<cmd::UpdateCellsBatch>(&update_cells_batch);
  table.set_body<cmd::CreateRow>(&create_row);
  table.set_body<cmd::DeleteRows>(&delete_rows);
  table.set_body<cmd::RestoreRows>(&restore_rows);
  table.set_body<cmd::DeleteRowsBatch>(&delete_rows_batch);
  table.set_body<cmd::RestoreRowsBatch>(&restore_rows_batch);
  table.set_body<cmd::GetWorkspaceRows>(&get_workspace_rows);
  table.set_body<cmd::GetWorkspaceRecord>(&get_workspace_record);
  table.set_body<cmd::GetWorkspaceCollection>(&get_workspace_collection);
  table.set_body<cmd::PreviewBulkEdit>(&preview_bulk_edit);
  table.set_body<cmd::ApplyBulkEdit>(&apply_bulk_edit);
  table.set_body<cmd::PreviewDomainBulkEdit>(&preview_domain_bulk_edit);
  table.set_body<cmd::ApplyDomainBulkEdit>(&apply_domain_bulk_edit);
  table.set_body<cmd::ExportTableCsv>(&export_table_csv);
  table.set_body<cmd::PreviewCsvImport>(&preview_csv_import);
  table.set_body<cmd::ApplyCsvImport>(&apply_csv_import);
  table.set_body<cmd::PreviewCreationWizard>(&preview_creation_wizard);
  table.set_body<cmd::ApplyCreationWizard>(&apply_creation_wizard);
  table.set_body<cmd::OpenComparisonDatabase>(&open_comparison_database);
  table.set_body<cmd::GetComparisonOverview>(&get_comparison_overview);
  table.set_body<cmd::GetComparisonRows>(&get_comparison_rows);
  table.set_body<cmd::ProbeUnrealAssets>(&probe_unreal_assets);
  table.set_body<cmd::ListUnrealAssets>(&list_unreal_assets);
  table.set_body<cmd::GetUnrealAssetPreview>(&get_unreal_asset_preview);
  table.set_body<cmd::ExportUnrealAssetPng>(&export_unreal_asset_png);
  table.set_body<cmd::GetUnrealAssetUsage>(&get_unreal_asset_usage);
  // The strings arrive by value, so they can be moved on without a copy, while state stays a
  // reference to the caller's object. Both strings have the same type: swapping them would still
  // compile.
  table.set_body<cmd::InstallAssetMod>([](std::string asset_id, std::string source_path, AppState& state) {
    return install_asset_mod(std::move(asset_id), std::move(source_path), state);
  });
  table.set_body<cmd::GetAssetModStatus>(
      [](std::string asset_id, AppState& state) { return get_asset_mod_status(std::move(asset_id), state); });
  table.set_body<cmd::RemoveAssetMod>(
      [](std::string asset_id, AppState& state) { return remove_asset_mod(std::move(asset_id), state); });
  // Three neighbouring parameters are plain strings, so the compiler cannot catch a wrong order
  // here. Keep the order the same in the parameter list and in the call.
  table.set_body<cmd::BuildVisualModPackage>([](std::string mod_name, std::string database_path,
                                                std::string destination, std::vector<VisualModAssetInput> assets,
                                                AppState& state) {
    return build_visual_mod_package(std::move(mod_name), std::move(database_path), std::move(destination),
                                    std::move(assets), state);
  });
  table.set_body<cmd::ConfigureArtworkSources>(&configure_artwork_sources);
  table.set_body<cmd::GetWorkspaceArtwork>(&get_workspace_artwork);
  table.set_body<cmd::ImportAssetOverride>(&import_asset_override);
  table.set_body<cmd::GetAssetOverride>(&get_asset_override);
  table.set_body<cmd::RemoveAssetOverride>(&remove_asset_override);
  return table;
}

}  // namespace spokewright

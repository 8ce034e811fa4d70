// One typed function per native command. Argument keys and their order follow the command index.
import { invoke } from "./bridge";
import type * as T from "./types";

// File and health
export const open_database = (path: string) => invoke<T.OpenDatabaseResult>("open_database", { path });
export const save_database_as = (path: string) => invoke<T.SaveDatabaseResult>("save_database_as", { path });
export const check_save_safety = (path: string) => invoke<T.SaveSafetyReport>("check_save_safety", { path });
export const restore_database_backup = (backupPath: string) =>
  invoke<T.RestoreBackupResult>("restore_database_backup", { backupPath });
export const get_health_report = () => invoke<T.HealthReport>("get_health_report", {});

// Cells and rows
export const update_cell = (tableIndex: number, rowIndex: number, columnIndex: number, value: string) =>
  invoke<T.CellUpdateResult>("update_cell", { tableIndex, rowIndex, columnIndex, value });
export const update_cells_batch = (updates: T.CellUpdateInput[]) =>
  invoke<T.BatchCellResult[]>("update_cells_batch", { updates });
export const create_row = (tableIndex: number, templateRowIndex: number | null = null) =>
  invoke<T.RowOperationResult>("create_row", { tableIndex, templateRowIndex });
export const delete_rows = (tableIndex: number, rowIndices: number[], checkReferences: boolean | null = null) =>
  invoke<T.RowOperationResult>("delete_rows", { tableIndex, rowIndices, checkReferences });
export const restore_rows = (tableIndex: number, rows: T.RowSnapshot[]) =>
  invoke<T.RowOperationResult>("restore_rows", { tableIndex, rows });
export const delete_rows_batch = (groups: T.WizardRowGroup[]) =>
  invoke<T.RowBatchResult>("delete_rows_batch", { groups });
export const restore_rows_batch = (groups: T.WizardRowGroup[]) =>
  invoke<T.RowBatchResult>("restore_rows_batch", { groups });

// Table pages and references
export interface TablePageQuery {
  tableIndex: number;
  offset: number;
  limit: number;
  search: string | null;
  filters: T.TableFilterInput[];
  filterMode: T.FilterMode;
  sort: T.TableSortInput[];
}
export const get_table_page = (query: TablePageQuery) => invoke<T.TablePage>("get_table_page", { ...query });
export const get_reference_options = (tableIndex: number, columnIndex: number, search: string, limit: number) =>
  invoke<T.ReferenceOptions>("get_reference_options", { tableIndex, columnIndex, search, limit });
export const get_reference_target = (tableIndex: number, rowIndex: number, columnIndex: number) =>
  invoke<T.ReferenceTarget>("get_reference_target", { tableIndex, rowIndex, columnIndex });

// Workspaces
export const get_workspace_rows = (workspaceId: string, search: string, offset: number, limit: number) =>
  invoke<T.WorkspaceRowsPage>("get_workspace_rows", { workspaceId, search, offset, limit });
export const get_workspace_record = (workspaceId: string, rowIndex: number) =>
  invoke<T.WorkspaceRecord>("get_workspace_record", { workspaceId, rowIndex });
export const get_workspace_collection = (
  workspaceId: string,
  collectionId: string,
  rowIndex: number,
  offset: number,
  limit: number,
  search: string,
) => invoke<T.CollectionPage>("get_workspace_collection", { workspaceId, collectionId, rowIndex, offset, limit, search });

// Bulk edit and domain tools
export const preview_bulk_edit = (request: T.BulkEditRequest) =>
  invoke<T.BulkEditPreview>("preview_bulk_edit", { request });
export const apply_bulk_edit = (request: T.BulkEditRequest) => invoke<T.BulkEditPreview>("apply_bulk_edit", { request });
export const preview_domain_bulk_edit = (request: T.DomainBulkRequest) =>
  invoke<T.DomainBulkPreview>("preview_domain_bulk_edit", { request });
export const apply_domain_bulk_edit = (request: T.DomainBulkRequest) =>
  invoke<T.DomainBulkPreview>("apply_domain_bulk_edit", { request });

// CSV
export const export_table_csv = (request: T.CsvExportRequest) =>
  invoke<T.CsvExportResult>("export_table_csv", { request });
export const preview_csv_import = (request: T.CsvImportRequest) =>
  invoke<T.CsvImportPreview>("preview_csv_import", { request });
export const apply_csv_import = (request: T.CsvImportRequest) =>
  invoke<T.CsvImportPreview>("apply_csv_import", { request });

// Creation wizard
export const preview_creation_wizard = (request: T.CreationWizardRequest) =>
  invoke<T.WizardPreview>("preview_creation_wizard", { request });
export const apply_creation_wizard = (request: T.CreationWizardRequest) =>
  invoke<T.WizardPreview>("apply_creation_wizard", { request });

// Comparison
export const open_comparison_database = (path: string) =>
  invoke<T.ComparisonOverview>("open_comparison_database", { path });
export const get_comparison_overview = () => invoke<T.ComparisonOverview>("get_comparison_overview", {});
export const get_comparison_rows = (tableName: string, offset: number, limit: number) =>
  invoke<T.ComparisonRowsPage>("get_comparison_rows", { tableName, offset, limit });

// Library
export const scan_database_library = (request: T.LibraryScanRequest) =>
  invoke<T.LibraryScanResult>("scan_database_library", { request });

// Artwork
export const configure_artwork_sources = (sources: T.ArtworkSourceInput[]) =>
  invoke<T.ArtworkIndexSummary>("configure_artwork_sources", { sources });
export const get_workspace_artwork = (workspaceId: string, rowIndex: number) =>
  invoke<T.WorkspaceArtwork>("get_workspace_artwork", { workspaceId, rowIndex });

// Asset index and previews
export const probe_unreal_assets = (gameInstallPath: string) =>
  invoke<T.UnrealProbeResult>("probe_unreal_assets", { gameInstallPath });
export const list_unreal_assets = (search: string, category: string, offset: number, limit: number) =>
  invoke<T.AssetListPage>("list_unreal_assets", { search, category, offset, limit });
export const get_unreal_asset_preview = (assetId: string) =>
  invoke<T.AssetPreview>("get_unreal_asset_preview", { assetId });
export const export_unreal_asset_png = (assetId: string, destination: string) =>
  invoke<string>("export_unreal_asset_png", { assetId, destination });
export const get_unreal_asset_usage = (assetKey: string, virtualPath: string) =>
  invoke<T.AssetUsageResult>("get_unreal_asset_usage", { assetKey, virtualPath });

// Overrides, mods and packages
export const import_asset_override = (assetId: string, sourcePath: string, overrideRoot: string) =>
  invoke<T.AssetOverride>("import_asset_override", { assetId, sourcePath, overrideRoot });
export const get_asset_override = (assetId: string, overrideRoot: string) =>
  invoke<T.AssetOverride | null>("get_asset_override", { assetId, overrideRoot });
export const remove_asset_override = (path: string, overrideRoot: string) =>
  invoke<null>("remove_asset_override", { path, overrideRoot });
export const install_asset_mod = (assetId: string, sourcePath: string) =>
  invoke<T.InstalledAssetMod>("install_asset_mod", { assetId, sourcePath });
export const get_asset_mod_status = (assetId: string) =>
  invoke<T.InstalledAssetMod | null>("get_asset_mod_status", { assetId });
export const remove_asset_mod = (assetId: string) => invoke<string>("remove_asset_mod", { assetId });
export const build_visual_mod_package = (
  modName: string,
  databasePath: string,
  destination: string,
  assets: T.VisualModAssetInput[],
) => invoke<T.VisualModPackageResult>("build_visual_mod_package", { modName, databasePath, destination, assets });


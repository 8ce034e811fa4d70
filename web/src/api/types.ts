// Request and result records of the native commands. Keys are camelCase; absent optional
// values arrive as null. Integers are unsigned on the native side and fit a JS number in practice.

// --- File and health ---

export interface TableInfo {
  index: number;
  name: string;
  displayName: string;
  profiled: boolean;
  rowCount: number;
  columnCount: number;
}

export interface WorkspaceInfo {
  id: string;
  displayName: string;
  description: string;
}

export interface ProfileInfo {
  id: string;
  name: string;
  version: string;
}

export interface CompanionInfo {
  path: string;
  tableCount: number;
}

export interface OpenDatabaseResult {
  path: string;
  fileName: string;
  suggestedSavePath: string;
  databaseFlags: number;
  totalRows: number;
  tables: TableInfo[];
  workspaces: WorkspaceInfo[];
  profile: ProfileInfo | null;
  companion: CompanionInfo | null;
}

export interface SaveDatabaseResult {
  path: string;
  companionPath: string | null;
  backupPaths: string[];
}

export interface RestoreBackupResult {
  path: string;
  companionPath: string | null;
  safetyBackupPaths: string[];
}

export interface SaveSafetyReport {
  warnings: string[];
  gameRunning: boolean;
  steamRunning: boolean;
}

export type IssueSeverity = "error" | "warning";

export interface HealthIssue {
  id: string;
  severity: IssueSeverity;
  fatal: boolean;
  introduced: boolean;
  code: string;
  tableIndex: number;
  tableName: string;
  rowIndex: number | null;
  columnIndex: number | null;
  columnName: string | null;
  title: string;
  detail: string;
}

export interface HealthReport {
  canSave: boolean;
  totalIssues: number;
  returnedIssues: number;
  errorCount: number;
  warningCount: number;
  newErrorCount: number;
  newWarningCount: number;
  checkedReferences: number;
  companionPresent: boolean;
  truncated: boolean;
  issues: HealthIssue[];
}

// --- Cell and row edits ---

export interface CellUpdateInput {
  tableIndex: number;
  rowIndex: number;
  columnIndex: number;
  value: string;
  /** A value the cell held before (undo, redo, revert): put back even where a typed value is refused. */
  restore?: boolean | null;
}

export interface RowSnapshot {
  rowIndex: number;
  values: string[];
}

export interface WizardRowGroup {
  tableIndex: number;
  tableName: string;
  rows: RowSnapshot[];
}

export interface CellUpdateResult {
  displayedValue: string;
  referenceLabel: string | null;
  referenceValid: boolean | null;
  dirty: boolean;
}

export interface BatchCellResult {
  tableIndex: number;
  rowIndex: number;
  columnIndex: number;
  displayedValue: string;
  referenceLabel: string | null;
  referenceValid: boolean | null;
}

export interface RowOperationResult {
  tableIndex: number;
  tableName: string;
  tableDisplayName: string;
  rowCount: number;
  totalRows: number;
  rows: RowSnapshot[];
}

export interface RowBatchResult {
  groups: RowOperationResult[];
  totalRows: number;
}

// --- Table pages and references ---

export type FilterOperator =
  | "contains"
  | "startsWith"
  | "endsWith"
  | "equals"
  | "notEquals"
  | "isEmpty"
  | "isNotEmpty"
  | "greaterThan"
  | "greaterOrEqual"
  | "lessThan"
  | "lessOrEqual"
  | "between";

export type FilterMode = "all" | "any";
export type SortDirection = "ascending" | "descending";

export interface TableFilterInput {
  columnIndex: number;
  operator: FilterOperator;
  value: string;
  secondValue?: string | null;
}

export interface TableSortInput {
  columnIndex: number;
  direction: SortDirection;
}

export interface ReferenceInfo {
  targetTable: string;
  targetDisplayName: string;
  allowEmpty: boolean;
}

export interface ColumnInfo {
  position: number;
  index: number;
  name: string;
  displayName: string;
  description: string;
  dataType: string;
  reference: ReferenceInfo | null;
}

export interface TableCell {
  value: string;
  referenceLabel: string | null;
  referenceValid: boolean | null;
}

export interface TableRow {
  rowIndex: number;
  cells: TableCell[];
}

export interface TablePage {
  tableIndex: number;
  tableName: string;
  tableDisplayName: string;
  sourceRows: number;
  totalRows: number;
  offset: number;
  columns: ColumnInfo[];
  rows: TableRow[];
}

export interface ReferenceOption {
  value: string;
  label: string;
}

export interface ReferenceOptions {
  options: ReferenceOption[];
  total: number;
}

export interface ReferenceTarget {
  tableIndex: number;
  rowIndex: number;
  tableDisplayName: string;
}

// --- Workspaces ---

export interface LabelValue {
  label: string;
  value: string;
}

export interface WorkspaceRowSummary {
  rowIndex: number;
  title: string;
  values: LabelValue[];
}

export interface WorkspaceRowsPage {
  workspaceId: string;
  total: number;
  offset: number;
  rows: WorkspaceRowSummary[];
}

export interface WorkspaceField {
  column: ColumnInfo;
  cell: TableCell;
}

export interface WorkspaceGroup {
  displayName: string;
  tableIndex: number;
  tableDisplayName: string;
  rowIndex: number;
  shared: boolean;
  fields: WorkspaceField[];
}

export interface CollectionInfo {
  id: string;
  displayName: string;
  tableIndex: number;
  tableDisplayName: string;
  total: number;
}

export interface WorkspaceRecord {
  workspaceId: string;
  tableIndex: number;
  tableDisplayName: string;
  rowIndex: number;
  title: string;
  groups: WorkspaceGroup[];
  collections: CollectionInfo[];
}

export interface CollectionPage {
  workspaceId: string;
  collectionId: string;
  tableIndex: number;
  tableDisplayName: string;
  total: number;
  offset: number;
  columns: ColumnInfo[];
  rows: TableRow[];
}

// --- Bulk edit and domain tools ---

export type BulkScope = "selected" | "filtered";
export type BulkOperation = "set" | "increase" | "decrease";

export interface BulkEditRequest {
  tableIndex: number;
  columnIndex: number;
  scope: BulkScope;
  rowIndices: number[];
  search?: string | null;
  filters: TableFilterInput[];
  filterMode?: FilterMode;
  operation: BulkOperation;
  value: string;
}

export interface BulkChange {
  tableIndex: number;
  rowIndex: number;
  columnIndex: number;
  beforeValue: string;
  afterValue: string;
  beforeLabel: string | null;
  afterLabel: string | null;
}

export interface BulkEditPreview {
  changes: BulkChange[];
}

export type DomainBulkOperation =
  | "adjustCyclistAbilities"
  | "moveCyclistsToTeam"
  | "adjustTeamRosterAbilities"
  | "shiftRaceDates";

export interface DomainBulkRequest {
  tableIndex: number;
  rowIndices: number[];
  operation: DomainBulkOperation;
  /** Signed 32-bit. */
  amount?: number | null;
  targetTeamId?: string | null;
}

export interface DomainChange {
  tableIndex: number;
  rowIndex: number;
  columnIndex: number;
  tableName: string;
  columnName: string;
  beforeValue: string;
  afterValue: string;
  beforeLabel: string | null;
  afterLabel: string | null;
}

export interface DomainBulkPreview {
  label: string;
  changes: DomainChange[];
}

// --- CSV ---

export type CsvExportScope = "all" | "selected" | "filtered";

export interface CsvExportRequest {
  tableIndex: number;
  scope: CsvExportScope;
  rowIndices: number[];
  search?: string | null;
  filters: TableFilterInput[];
  filterMode?: FilterMode;
  sort: TableSortInput[];
  path: string;
}

export interface CsvExportResult {
  path: string;
  rows: number;
  columns: number;
}

export interface CsvImportRequest {
  tableIndex: number;
  path: string;
  sourceHash?: string | null;
}

export interface CsvImportPreview {
  tableIndex: number;
  tableName: string;
  keyColumn: string;
  sourceHash: string;
  csvRows: number;
  matchedRows: number;
  changedRows: number;
  unchangedRows: number;
  unknownRows: number;
  unknownKeys: string[];
  ignoredColumns: string[];
  changes: BulkChange[];
}

// --- Creation wizard ---

export type CreationWizardKind = "cyclist" | "team" | "race";

export interface CreationWizardRequest {
  kind: CreationWizardKind;
  templateTableIndex: number;
  templateRowIndex: number;
  fields: Record<string, string>;
}

export interface WizardPreview {
  label: string;
  summary: LabelValue[];
  groups: WizardRowGroup[];
  totalRows: number;
}

// --- Comparison ---

export type ComparisonStatus = "same" | "changed" | "currentOnly" | "comparisonOnly";

export interface ComparisonTable {
  tableName: string;
  tableDisplayName: string;
  status: ComparisonStatus;
  currentRows: number;
  comparisonRows: number;
  currentOnlyRows: number;
  comparisonOnlyRows: number;
  changedRows: number;
  changedCells: number;
  addedColumns: number;
  removedColumns: number;
  changedColumns: number;
  metadataChanged: boolean;
  keyColumn: string | null;
}

export interface ComparisonOverview {
  currentFileName: string;
  comparisonFileName: string;
  comparisonPath: string;
  currentDatabaseFlags: number;
  comparisonDatabaseFlags: number;
  databaseFlagsChanged: boolean;
  identical: boolean;
  changedTables: number;
  currentOnlyTables: number;
  comparisonOnlyTables: number;
  changedRows: number;
  changedCells: number;
  tables: ComparisonTable[];
}

export interface ComparisonCell {
  columnName: string;
  columnDisplayName: string;
  currentValue: string | null;
  comparisonValue: string | null;
}

export interface ComparisonRow {
  identity: string;
  status: ComparisonStatus;
  currentRowIndex: number | null;
  comparisonRowIndex: number | null;
  changedCells: number;
  truncated: boolean;
  cells: ComparisonCell[];
}

export interface ComparisonRowsPage {
  tableName: string;
  tableDisplayName: string;
  total: number;
  offset: number;
  rows: ComparisonRow[];
}

// --- Library scan ---

export interface ConfiguredInstallation {
  path: string;
  profileId: string;
}

export interface LibraryScanRequest {
  roots: string[];
  recentPaths: string[];
  editedPaths: string[];
  configuredInstallations: ConfiguredInstallation[];
}

export interface LibraryRoot {
  path: string;
  label: string;
  available: boolean;
  discoveredFiles: number;
}

export type LibraryEntryKind = "Career save" | "Original database" | "Edited copy" | "MRD file";

export interface LibraryEntry {
  path: string;
  fileName: string;
  kind: LibraryEntryKind;
  sourceLabel: string;
  size: number;
  modifiedMs: number;
  companionPresent: boolean;
  backupCount: number;
  valid: boolean;
  profileId: string | null;
  profileName: string | null;
  yrxVersion: string | null;
  tableCount: number | null;
  rowCount: number | null;
  warnings: string[];
  error: string | null;
}

export interface GameInstallation {
  profileId: string;
  version: string;
  path: string;
  source: string;
  available: boolean;
}

export interface GameActivity {
  gameRunning: boolean;
  steamRunning: boolean;
}

export interface BackupEntry {
  id: string;
  targetPath: string;
  backupPath: string;
  companionBackupPath: string | null;
  fileName: string;
  createdMs: number;
  size: number;
  valid: boolean;
  profileName: string | null;
  yrxVersion: string | null;
  error: string | null;
}

export interface LibraryScanResult {
  roots: LibraryRoot[];
  entries: LibraryEntry[];
  installations: GameInstallation[];
  backups: BackupEntry[];
  activity: GameActivity;
  truncated: boolean;
}

// --- Artwork ---

export interface ArtworkSourceInput {
  id: string;
  label: string;
  path: string;
}

export interface ArtworkSourceStatus {
  id: string;
  label: string;
  path: string;
  available: boolean;
  indexedFiles: number;
}

export interface ArtworkIndexSummary {
  totalFiles: number;
  sources: ArtworkSourceStatus[];
}

export interface ArtworkItem {
  id: string;
  displayName: string;
  key: string;
  available: boolean;
  dataUrl: string | null;
  sourceLabel: string | null;
  path: string | null;
  message: string;
}

export interface WorkspaceArtwork {
  workspaceId: string;
  rowIndex: number;
  items: ArtworkItem[];
}

// --- Asset index, previews, overrides, mods ---

export type AssetCategory = "race_jersey" | "mini_jersey" | "photo" | "logo";

export interface UnrealAsset {
  id: string;
  name: string;
  assetKey: string;
  category: AssetCategory;
  virtualPath: string;
  pakName: string;
}

export interface PakSummary {
  fileName: string;
  version: string | null;
  mountPoint: string | null;
  totalFiles: number;
  relevantAssets: number;
  compressionMethods: string[];
  exampleAssets: string[];
  error: string | null;
}

export interface OodleStatus {
  available: boolean;
  status: string;
  message: string;
}

export interface UnrealProbeResult {
  gameInstallPath: string;
  paksDirectory: string | null;
  gameAvailable: boolean;
  totalPaks: number;
  readablePaks: number;
  relevantAssets: number;
  compressionMethods: string[];
  exampleAssets: string[];
  paks: PakSummary[];
  oodle: OodleStatus;
}

export interface AssetListPage {
  total: number;
  offset: number;
  items: UnrealAsset[];
}

export interface AssetPreview {
  asset: UnrealAsset;
  dataUrl: string;
  width: number;
  height: number;
  pixelFormat: string;
  sourceLabel: string;
  path: string;
  message: string;
}

export interface AssetUsageItem {
  workspaceId: string;
  workspaceName: string;
  rowIndex: number;
  title: string;
  key: string;
}

export interface AssetUsageResult {
  total: number;
  items: AssetUsageItem[];
}

export interface VisualModAssetInput {
  virtualPath: string;
  sourcePath: string;
}

export interface AssetOverride {
  path: string;
  dataUrl: string;
  width: number;
  height: number;
  replaced: boolean;
}

export interface InstalledAssetMod {
  path: string;
  fileName: string;
  assetPath: string;
  width: number;
  height: number;
  pixelFormat: string;
  replaced: boolean;
}

export interface VisualModPackageResult {
  path: string;
  fileName: string;
  modName: string;
  databaseFile: string;
  pakFile: string;
  assetCount: number;
  size: number;
  replaced: boolean;
}

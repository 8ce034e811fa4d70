// Every element the script uses, found by id once at start-up. A missing one stops the script.

export function required<T extends HTMLElement = HTMLElement>(id: string): T {
  const node = document.getElementById(id);
  if (!node) throw new Error("Missing element #" + id);
  return node as T;
}

const buttons = [
  "minimizeWindowButton", "maximizeWindowButton", "closeWindowButton",
  "openButton", "artworkButton", "recoveryButton", "updateButton",
  "undoButton", "redoButton", "compareButton", "healthButton", "changesButton", "saveButton",
  "filterButton", "columnsButton", "bulkButton", "domainBulkButton", "csvButton", "wizardButton",
  "addRowButton", "deleteRowsButton", "closeToolButton",
  "previousEntityButton", "nextEntityButton", "createEntityButton", "openEntityTableButton",
  "continueLastButton", "browseSavesButton", "emptyOpenButton",
  "recoveryLibraryButton", "refreshLibraryButton", "addLibraryFolderButton",
  "closeChangesButton", "drawerUndoButton", "drawerRedoButton", "revertAllButton", "reviewSaveButton",
  "closeHealthButton", "cancelHealthButton", "continueSaveButton",
  "closeReferenceButton", "cancelReferenceButton",
  "changeComparisonButton", "closeComparisonButton", "loadMoreComparisonButton",
] as const;

const inputs = ["tableSearch", "rowSearch", "referenceSearch", "comparisonSearch"] as const;

const others = [
  "titlebar", "windowTitle",
  "fileCard", "fileName", "fileMeta", "dirtyDot", "workspaceBrowser", "workspaceList",
  "tableBrowser", "tableCount", "tableList",
  "emptyState", "libraryPanel", "libraryList", "libraryEmpty", "librarySummary", "editor", "activeTableName", "healthCount", "changeCount",
  "contextBar", "visibleRows", "columnCount", "editorHint", "filterCount", "selectionCount",
  "companionPill", "profilePill",
  "gridWrap", "gridPlaceholder", "gridViewport", "gridHeader", "gridCanvas", "gridRows", "gridLoading",
  "entityWorkspace", "statusText", "databasePath",
  "entityListTitle", "entityListCount", "entityList", "entityListLoading", "entityDetailPlaceholder", "entityRecord",
  "entityArtwork", "entityRecordEyebrow", "entityRecordTitle", "entityRecordMeta", "entityGroups",
  "changesScrim", "changesDrawer", "referenceOverlay", "referenceTitle", "referenceResults", "referenceSummary",
  "toolOverlay", "toolModal", "toolTitle", "toolBody", "toolFooter",
  "healthOverlay", "comparisonOverlay",
  "busyOverlay", "busyTitle", "busyDetail",
  "toast", "toastIcon", "toastTitle", "toastMessage",
  "changesTitle", "changesSummary", "changesEmpty", "changesList",
  "healthOverview", "healthList", "healthFootnote",
  "comparisonTitle", "comparisonSummary", "comparisonTableList", "comparisonDetailHeader", "comparisonRowList", "comparisonDetailSummary",
] as const;

export type PageElements = { [K in (typeof buttons)[number]]: HTMLButtonElement } & {
  [K in (typeof inputs)[number]]: HTMLInputElement;
} & { [K in (typeof others)[number]]: HTMLElement };

export function findElements(): PageElements {
  const found: Record<string, HTMLElement> = {};
  for (const id of [...buttons, ...inputs, ...others]) found[id] = required(id);
  return found as PageElements;
}

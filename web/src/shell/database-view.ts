// Showing an opened database, the one reset list that opening runs, and the editor's mode rule.
import type { OpenDatabaseResult } from "../api/types";
import { setShown } from "./dom";
import { counted } from "./format";
import { els, state } from "./page";
import { clearTableSearch, renderTableList, renderWorkspaceList } from "./sidebar";
import { setStatus } from "./status";
import { setDirty } from "./title";

/**
 * Where a screen's reset runs within a successful open, in this order: the comparison; the active
 * table, its page and search; the entity workspace; the per-table views; the pending changes and
 * the history. The open flow runs each stage at its place, before the new database is shown.
 */
export const OPEN_RESET_STAGES = ["comparison", "table", "workspace", "views", "history"] as const;
export type OpenResetStage = (typeof OPEN_RESET_STAGES)[number];

const openResets = new Map<OpenResetStage, (() => void)[]>(OPEN_RESET_STAGES.map((stage) => [stage, []]));

/** Adds a reset that every successful open runs at its stage, in registration order within the stage. */
export function onDatabaseOpened(stage: OpenResetStage, reset: () => void): void {
  openResets.get(stage)!.push(reset);
}

export function runOpenResets(stage: OpenResetStage): void {
  for (const reset of openResets.get(stage)!) reset();
}

export type EditorMode = "table" | "workspace";

/** The context bar and the table area belong to table mode; workspace mode shows the entity workspace. */
export function setEditorMode(mode: EditorMode): void {
  const { editor, contextBar, gridWrap, entityWorkspace } = els();
  const workspace = mode === "workspace";
  editor.classList.toggle("is-entity-mode", workspace);
  setShown(contextBar, !workspace);
  setShown(gridWrap, !workspace);
  setShown(entityWorkspace, workspace);
}

export function fileMetaText(tableCount: number, totalRows: number): string {
  return counted(tableCount, "table") + " · " + counted(totalRows, "row");
}

export function companionText(tableCount: number): string {
  return " Companion found · " + counted(tableCount, "table");
}

/** The notice after an open without safety warnings. */
export function readyMessage(totalRows: number, tableCount: number): string {
  return counted(totalRows, "row") + " across " + counted(tableCount, "table") + ".";
}

export function showOpenedDatabase(result: OpenDatabaseResult): void {
  const e = els();
  state.database = result;
  state.activeTableIndex = null;
  state.tablePage = null;
  state.activeWorkspace = null;
  state.workspaceRecord = null;
  clearTableSearch();

  setShown(e.emptyState, false);
  setShown(e.editor, true);
  setShown(e.fileCard, true);
  setShown(e.tableBrowser, true);
  setShown(e.workspaceBrowser, result.workspaces.length > 0);

  e.fileName.textContent = result.fileName;
  e.fileMeta.textContent = fileMetaText(result.tables.length, result.totalRows);
  e.databasePath.textContent = result.path;
  e.databasePath.title = result.path;

  e.saveButton.disabled = false;
  e.healthButton.disabled = false;
  e.compareButton.disabled = false;
  e.healthCount.textContent = "Check";
  setDirty(false);

  const profile = result.profile;
  e.profilePill.textContent = profile ? profile.name : "Raw schema";
  e.profilePill.title = profile ? "Active profile: " + profile.id : "No compatible database profile detected";
  e.profilePill.classList.toggle("is-active", profile !== null);

  const companion = result.companion;
  e.companionPill.classList.toggle("is-found", companion !== null);
  if (companion) {
    e.companionPill.textContent = companionText(companion.tableCount);
    e.companionPill.title = companion.path;
  } else {
    e.companionPill.textContent = " No companion file";
    e.companionPill.removeAttribute("title");
  }

  setEditorMode("table");
  setShown(e.gridViewport, false);
  setShown(e.gridPlaceholder, true);
  e.activeTableName.textContent = "Select a table";
  e.visibleRows.textContent = "0";
  e.columnCount.textContent = "0";
  setStatus("Ready");
  renderWorkspaceList();
  renderTableList();
}

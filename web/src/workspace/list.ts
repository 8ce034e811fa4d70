// The record list of the active workspace (search, loading from the start or more) and the loading
// of one record into the detail.
import { errorText } from "../api/bridge";
import { get_workspace_record, get_workspace_rows } from "../api/commands";
import type { WorkspaceRowSummary } from "../api/types";
import { el, setShown } from "../shell/dom";
import { formatCount } from "../shell/format";
import { showError } from "../shell/notices";
import { els, state } from "../shell/page";
import { setStatus } from "../shell/status";
import { clearArtwork } from "./artwork";
import { disposeRecord, drawRecord, refreshCreateButton, refreshNeighbours, type RecordActions } from "./record";
import { listCount, nearListEnd, ROWS_PAGE, rowsStatus, singular } from "./rules";
import { workspace } from "./state";

const recordActions: RecordActions = { reload: () => reloadKeepingRecord() };

function itemFor(row: WorkspaceRowSummary): HTMLElement {
  const item = el("button", { className: "entity-item", attrs: { type: "button", role: "option" } }, [
    el("span", { className: "entity-item-title", text: row.title }),
    el(
      "span",
      { className: "entity-item-tags" },
      row.values.map((value) => el("span", { className: "entity-tag", text: value.value, title: value.label + ": " + value.value })),
    ),
  ]);
  item.dataset.row = String(row.rowIndex);
  return item;
}

/** Draws the list; with `appended` only those rows are added to what is drawn. */
function drawList(appended: WorkspaceRowSummary[] | null): void {
  const { entityList, entityListCount } = els();
  const items = document.createDocumentFragment();
  for (const row of appended ?? workspace.rows) items.append(itemFor(row));
  if (appended) entityList.append(items);
  else entityList.replaceChildren(items);
  entityListCount.textContent = listCount(workspace.rows.length, workspace.total);
  markList();
}

/** Marks the current record's row. */
export function markList(): void {
  const shown = state.workspaceRecord?.rowIndex;
  for (const item of els().entityList.querySelectorAll<HTMLElement>(".entity-item")) {
    const active = shown !== undefined && Number(item.dataset.row) === shown;
    item.classList.toggle("is-active", active);
    item.setAttribute("aria-selected", String(active));
  }
}

/**
 * Loads the rows from the start, or more of them. A load from the start always runs: it takes the
 * next number, which voids an older answer (a search or another workspace must not end with the
 * previous list). Only "more" is dropped while a load runs, since it continues the list that load
 * replaces; it resolves when that load ends. From the start it shows the record of `show` (else the first row's); a row the list
 * does not hold (past the first page, or no longer matching the search) is loaded by its index.
 */
let running: Promise<void> = Promise.resolve();

export function loadRows(from: "start" | "more", show: number | null = null): Promise<void> {
  // A dropped "more" still lets its caller (next) wait for the load that runs.
  if (from === "more" && workspace.loading) return running;
  running = runRowsLoad(from, show);
  return running;
}

async function runRowsLoad(from: "start" | "more", show: number | null): Promise<void> {
  const active = state.activeWorkspace;
  if (!active) return;
  const number = ++workspace.rowsRequest;
  const offset = from === "start" ? 0 : workspace.rows.length;
  const e = els();
  workspace.loading = true;
  setShown(e.entityListLoading, true);
  try {
    const page = await get_workspace_rows(active.id, workspace.search, offset, ROWS_PAGE);
    if (number !== workspace.rowsRequest || page.workspaceId !== state.activeWorkspace?.id) return;
    workspace.rows = from === "start" ? page.rows : [...workspace.rows, ...page.rows];
    workspace.total = page.total;
    drawList(from === "start" ? null : page.rows);
    e.visibleRows.textContent = formatCount(page.total);
    e.columnCount.textContent = "Profile";
    setStatus(rowsStatus(page.total, active.displayName, workspace.search.trim() !== ""));
    if (from === "start") {
      const shown = show ?? workspace.rows[0]?.rowIndex ?? null;
      if (shown !== null) void loadRecord(shown);
      else showEmptyDetail("No matching " + active.displayName.toLowerCase(), "Try a different search.");
    }
    refreshNeighbours();
  } catch (error) {
    if (number === workspace.rowsRequest) showError("Could not load " + active.displayName.toLowerCase(), errorText(error));
  } finally {
    if (number === workspace.rowsRequest) {
      workspace.loading = false;
      setShown(e.entityListLoading, false);
    }
  }
}

/** Reloads the rows from the start and shows again the record last asked for (after an edit or a replay). */
export function reloadKeepingRecord(): Promise<void> {
  return loadRows("start", workspace.recordTarget);
}

export async function loadRecord(rowIndex: number): Promise<void> {
  const active = state.activeWorkspace;
  if (!active) return;
  const number = ++workspace.recordRequest;
  workspace.recordTarget = rowIndex;
  try {
    const record = await get_workspace_record(active.id, rowIndex);
    if (number !== workspace.recordRequest || record.workspaceId !== state.activeWorkspace?.id) return;
    state.workspaceRecord = record;
    markList();
    drawRecord(record, recordActions);
  } catch (error) {
    if (number !== workspace.recordRequest) return;
    workspace.recordTarget = state.workspaceRecord?.rowIndex ?? null;
    showError("Could not load " + singular(active.displayName), errorText(error));
  }
}

/** The detail without a record: a title and a line in place of the record and its artwork. */
export function showEmptyDetail(title: string, line: string): void {
  const e = els();
  clearArtwork();
  workspace.recordRequest++;
  workspace.recordTarget = null;
  state.workspaceRecord = null;
  disposeRecord();
  refreshCreateButton();
  refreshNeighbours();
  setShown(e.entityRecord, false);
  setShown(e.entityDetailPlaceholder, true);
  const [, strong, span] = [...e.entityDetailPlaceholder.children];
  if (strong) strong.textContent = title;
  if (span) span.textContent = line;
  markList();
}

/** Scrolling near the end of the list loads more while rows are missing. */
export function onListScroll(): void {
  const { entityList } = els();
  if (workspace.rows.length >= workspace.total) return;
  if (nearListEnd(entityList.scrollTop, entityList.clientHeight, entityList.scrollHeight)) void loadRows("more");
}

/** Voids every request in flight and forgets the rows, the record and the artwork. */
export function resetWorkspace(): void {
  const e = els();
  workspace.rowsRequest++;
  workspace.recordRequest++;
  clearArtwork();
  workspace.loading = false;
  setShown(e.entityListLoading, false);
  workspace.rows = [];
  workspace.total = 0;
  workspace.recordTarget = null;
  state.workspaceRecord = null;
  disposeRecord();
  e.entityList.replaceChildren();
}

// Wires the entity workspaces into the frame: opening one, the list's scrolling, the record's
// buttons, what the other screens call (`WorkspacesScreen`), and the reset of every open.
import "../../styles/workspace.css";
import type { WorkspaceInfo } from "../api/types";
import { createEntityEnabled } from "../grid/rules";
import { onDatabaseOpened, setEditorMode } from "../shell/database-view";
import { setPlaceholder } from "../shell/dom";
import { focusFirst, focusLost } from "../shell/focus";
import { els, state } from "../shell/page";
import { screens, type WorkspacesScreen } from "../shell/screens";
import { renderTableList, renderWorkspaceList, workspaceIcon } from "../shell/sidebar";
import { redrawArtwork } from "./artwork";
import { finishFocusedEdit } from "./editing";
import { loadRecord, loadRows, onListScroll, reloadKeepingRecord, resetWorkspace, showEmptyDetail } from "./list";
import { markPendingFields, refreshCreateButton } from "./record";
import { listCount, singular, workspaceKind } from "./rules";
import { workspace } from "./state";

async function openWorkspace(info: WorkspaceInfo, rowIndex: number | null): Promise<void> {
  screens().grid.leaveTable();
  resetWorkspace();
  const e = els();
  state.activeWorkspace = info;
  workspace.search = "";
  e.rowSearch.value = "";
  setPlaceholder(e.rowSearch, "Search " + info.displayName.toLowerCase());

  e.activeTableName.textContent = info.displayName;
  e.activeTableName.title = info.description;
  setEditorMode("workspace");
  e.entityListTitle.textContent = info.displayName;
  e.entityListCount.textContent = listCount(0, 0);
  const one = singular(info.displayName);
  e.previousEntityButton.title = "Previous " + one;
  e.previousEntityButton.setAttribute("aria-label", "Previous " + one);
  e.nextEntityButton.title = "Next " + one;
  e.nextEntityButton.setAttribute("aria-label", "Next " + one);

  e.entityDetailPlaceholder.querySelector("use")?.setAttribute("href", "#" + workspaceIcon(info.id));
  showEmptyDetail("Select a " + one, info.description + ".");

  renderWorkspaceList();
  renderTableList();
  screens().grid.refreshContextBar();
  await loadRows("start", rowIndex);
}

async function step(delta: 1 | -1): Promise<void> {
  const record = state.workspaceRecord;
  if (!record) return;
  const find = (): number => workspace.rows.findIndex((row) => row.rowIndex === record.rowIndex);
  let at = find();
  if (at < 0) return;
  if (delta > 0 && at === workspace.rows.length - 1 && workspace.rows.length < workspace.total) {
    // Also when scrolling to that row started loading more already: then this waits for it.
    await loadRows("more");
    // The user may have moved on while the rows came.
    if (state.workspaceRecord !== record) return;
    at = find();
    if (at < 0) return;
  }
  const target = workspace.rows[at + delta];
  if (target) await loadRecord(target.rowIndex);
}

async function createFromThis(): Promise<void> {
  // The click left a field whose commit is on its way: its edit must be counted first.
  if (!(await screens().grid.finishEdits())) return;
  const record = state.workspaceRecord;
  const active = state.activeWorkspace;
  const { history } = screens();
  if (!record || !active) return;
  const kind = workspaceKind(active.id);
  if (kind === null || !createEntityEnabled(true, active.id, history.hasPendingCellEdits(), history.isLocked())) return;
  screens().wizard.start({ kind, tableIndex: record.tableIndex, rowIndex: record.rowIndex, label: record.title });
}

/** The workspace is hidden with the button pressed: the grid takes the focus, at the row it opens. */
function openInDatabase(): void {
  const record = state.workspaceRecord;
  if (!record) return;
  void screens().grid.openTableAt(record.tableIndex, record.rowIndex);
  if (focusLost()) focusFirst(els().gridViewport);
}

export const workspacesScreen: WorkspacesScreen = {
  open: (info, rowIndex) => openWorkspace(info, rowIndex ?? null),
  reloadRows: (rowIndex) => loadRows("start", rowIndex ?? null),
  reloadRowsAndRecord: reloadKeepingRecord,
  loadRecord,
  redrawArtwork,
  search: (text) => {
    workspace.search = text;
    void loadRows("start");
  },
  reset: resetWorkspace,
  finishEdit: finishFocusedEdit,
  refreshContextState: () => {
    refreshCreateButton();
    markPendingFields();
  },
};

export function attachWorkspace(): void {
  const e = els();
  e.entityList.addEventListener("click", (event) => {
    const item = (event.target as Element).closest<HTMLElement>(".entity-item");
    if (item) void loadRecord(Number(item.dataset.row));
  });
  e.entityList.addEventListener("scroll", onListScroll, { passive: true });
  e.previousEntityButton.addEventListener("click", () => void step(-1));
  e.nextEntityButton.addEventListener("click", () => void step(1));
  e.createEntityButton.addEventListener("click", () => void createFromThis());
  e.openEntityTableButton.addEventListener("click", openInDatabase);
  onDatabaseOpened("workspace", resetWorkspace);
}

// Wires the pending changes and their history into the page: what the editors record through
// (`HistoryScreen`), the counters and buttons, the refresh of the shown data after a replay, and the drawer.
import "../../styles/changes.css";
import { errorText } from "../api/bridge";
import type { RowOperationResult } from "../api/types";
import { confirmDialog } from "../api/shell";
import { onDatabaseOpened } from "../shell/database-view";
import { applyRowCounts, checkApplyBlock } from "../shell/editing";
import type { HistoryAction } from "../shell/records";
import { press, setDisabled } from "../shell/focus";
import { formatCount } from "../shell/format";
import { showError } from "../shell/notices";
import { registerOverlay } from "../shell/overlays";
import { els, state } from "../shell/page";
import { screens, type HistoryScreen } from "../shell/screens";
import { setStatus } from "../shell/status";
import { setDirty } from "../shell/title";
import { resetHealthCount } from "../shell/health-count";
import { attachDrawer, closeDrawer, isDrawerOpen, openDrawer, rebuildDrawer } from "./drawer";
import { changes } from "./instance";
import { changesSummary } from "./texts";

const PAGE_SIZE = 90;

/** Recomputes everything derived from the history; runs after every change of it. */
export function redrawCounters(): void {
  const e = els();
  const rows = changes.pendingRowCount();
  const total = changes.pendingCells.size + rows;
  const locked = changes.locked;
  setDirty(total > 0);
  e.changeCount.textContent = formatCount(total);
  e.changesButton.disabled = state.database === null || total === 0;
  const noUndo = locked || changes.undoStack.length === 0;
  const noRedo = locked || changes.redoStack.length === 0;
  setDisabled(e.undoButton, noUndo);
  setDisabled(e.drawerUndoButton, noUndo);
  setDisabled(e.redoButton, noRedo);
  setDisabled(e.drawerRedoButton, noRedo);
  setDisabled(e.revertAllButton, locked || total === 0);
  e.reviewSaveButton.disabled = locked || total === 0;
  e.changesSummary.textContent = changesSummary(changes.pendingCells.size, rows);
  // The last health report no longer describes the data.
  if (state.database) resetHealthCount();
  const { grid } = screens();
  grid.markPendingCells();
  grid.refreshContextBar();
  checkApplyBlock();
  if (isDrawerOpen()) rebuildDrawer();
}

function touchesRecord(action: HistoryAction): boolean {
  const record = state.workspaceRecord;
  if (!record || action.kind !== "cells") return false;
  return action.actions.some(
    (change) =>
      record.groups.some((group) => group.tableIndex === change.tableIndex && group.rowIndex === change.rowIndex) ||
      record.collections.some((collection) => collection.tableIndex === change.tableIndex),
  );
}

/** Reloads what a replayed action touched, in the grid or in the workspace. */
export async function refreshAfterReplay(action: HistoryAction, result: RowOperationResult | null): Promise<void> {
  const inWorkspace = state.activeWorkspace !== null;
  const active = state.activeTableIndex;
  switch (action.kind) {
    case "rows":
      if (inWorkspace) return screens().workspaces.reloadRows();
      if (active === action.tableIndex) {
        const offset = Math.min(state.tablePage?.offset ?? 0, Math.max(0, (result?.rowCount ?? 0) - PAGE_SIZE));
        return screens().grid.loadPage(offset);
      }
      return;
    case "wizard":
      if (inWorkspace) return screens().workspaces.reloadRows();
      if (active !== null && action.groups.some((group) => group.tableIndex === active)) return screens().grid.loadPage(0);
      return;
    case "cells":
      if (inWorkspace) {
        if (touchesRecord(action)) return screens().workspaces.reloadRowsAndRecord();
        return;
      }
      if (active !== null && action.actions.some((change) => change.tableIndex === active)) return screens().grid.reloadCurrent();
      return;
  }
}

/**
 * Undo and redo from the keys and the buttons. A cell commit or relationship choice still awaiting
 * its answer is the newest step the user made, so it is recorded first.
 */
export function undo(): Promise<void> {
  return screens().grid.editsSettled().then(() => changes.undo());
}

export function redo(): Promise<void> {
  return screens().grid.editsSettled().then(() => changes.redo());
}

export const historyScreen: HistoryScreen = {
  recordCellEdit: (change) => changes.recordCellEdit(change),
  recordCellAction: (label, list) => changes.recordCellAction(label, list),
  recordRowAction: (action) => void changes.recordRowAction(action),
  recordWizardAction: (action) => void changes.recordWizardAction(action),
  isCellPending: (key) => changes.isCellPending(key),
  hasPendingCellEdits: () => changes.hasPendingCellEdits(),
  isLocked: () => changes.locked,
  pendingChangeCount: () => changes.pendingChangeCount(),
  undo,
  redo,
};

export function attachHistory(): void {
  changes.connect({
    changed: redrawCounters,
    status: (text) => {
      setStatus(text);
    },
    error: (title, error) => showError(title, errorText(error)),
    confirm: (message, title) => confirmDialog(message, title, "warning"),
    rowCounts: applyRowCounts,
    clearSelection: (tableIndex) => screens().grid.clearSelection(tableIndex),
    shownCell: (change, result) =>
      screens().grid.renderShownCell(change.tableIndex, change.rowIndex, change.columnIndex, {
        value: result.displayedValue,
        referenceLabel: result.referenceLabel,
        referenceValid: result.referenceValid,
      }),
    refresh: refreshAfterReplay,
    reloadFromStart: () => (state.activeTableIndex !== null ? screens().grid.loadPage(0) : Promise.resolve()),
  });

  const e = els();
  // A replay that empties the stack of the button pressed fills the other one's: that one goes on.
  e.undoButton.addEventListener("click", () => void press(e.undoButton, undo, { then: () => [e.redoButton] }));
  e.redoButton.addEventListener("click", () => void press(e.redoButton, redo, { then: () => [e.undoButton] }));
  e.changesButton.addEventListener("click", () => openDrawer(false));
  attachDrawer(undo, redo);
  registerOverlay("changesDrawer", { isShown: isDrawerOpen, close: closeDrawer });
  onDatabaseOpened("history", () => changes.clear());
}

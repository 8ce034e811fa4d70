// Wires the pending changes and their history into the page: what the editors record through
// (`HistoryScreen`), the counters and buttons, the refresh of the shown data after a replay, and the drawer.
import "../../styles/changes.css";
import { errorText } from "../api/bridge";
import type { RowOperationResult } from "../api/types";
import { confirmDialog } from "../api/shell";
import { onDatabaseOpened } from "../shell/database-view";
import { applyRowCounts, checkApplyBlock } from "../shell/editing";
import type { HistoryAction } from "../shell/records";
import { focusFirst, FocusWait } from "../shell/focus";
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

/**
 * The header's Undo or Redo that had the focus as a replay began: the lock disables both, so the
 * focus waits on the active table's name, where Enter and Space do nothing, and goes back once the
 * replay is over.
 */
const waiting = new FocusWait<HTMLButtonElement>(() => els().activeTableName);

/** Before the lock disables the header's history buttons: the focus on one of them waits for the replay. */
function holdHistoryFocus(locked: boolean): void {
  if (!locked) return;
  const { undoButton, redoButton } = els();
  const active = document.activeElement;
  if (active === undoButton) waiting.hold(undoButton);
  else if (active === redoButton) waiting.hold(redoButton);
}

/**
 * Once the replay is over: back to the button pressed, or, with its stack emptied, to the other one,
 * which the replay has just given a step (else to the resting control).
 */
function settleHistoryFocus(): void {
  const pressed = waiting.waiting();
  if (pressed === null || changes.locked) return;
  waiting.end();
  const { undoButton, redoButton } = els();
  focusFirst(pressed, pressed === undoButton ? redoButton : undoButton);
}

/** Recomputes everything derived from the history; runs after every change of it. */
export function redrawCounters(): void {
  const e = els();
  const rows = changes.pendingRowCount();
  const total = changes.pendingCells.size + rows;
  const locked = changes.locked;
  holdHistoryFocus(locked);
  setDirty(total > 0);
  e.changeCount.textContent = formatCount(total);
  e.changesButton.disabled = state.database === null || total === 0;
  const noUndo = locked || changes.undoStack.length === 0;
  const noRedo = locked || changes.redoStack.length === 0;
  e.undoButton.disabled = noUndo;
  e.drawerUndoButton.disabled = noUndo;
  e.redoButton.disabled = noRedo;
  e.drawerRedoButton.disabled = noRedo;
  settleHistoryFocus();
  e.revertAllButton.disabled = locked || total === 0;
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
export function undo(): void {
  void screens().grid.editsSettled().then(() => changes.undo());
}

export function redo(): void {
  void screens().grid.editsSettled().then(() => changes.redo());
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
  e.undoButton.addEventListener("click", undo);
  e.redoButton.addEventListener("click", redo);
  e.changesButton.addEventListener("click", () => openDrawer(false));
  attachDrawer(undo, redo);
  registerOverlay("changesDrawer", { isShown: isDrawerOpen, close: closeDrawer });
  onDatabaseOpened("history", () => changes.clear());
}

// What the table grid, the pending changes and the multi-cell tools share: the key of a pending
// cell, a tool's changed cell as a history change, the row counts a row command reports, and the
// guard every tool's apply runs under. The records themselves are in records.ts.
import type { BulkChange, DomainChange } from "../api/types";
import { fileMetaText, onDatabaseOpened } from "./database-view";
import { els, state } from "./page";
import type { CellChange } from "./records";
import { screens } from "./screens";
import { renderTableList } from "./sidebar";

/**
 * A cell a tool changed (bulk edit, the domain tools, the CSV import) as a history change: the values
 * before and after are also its original and current ones, which the history corrects for a cell
 * already pending.
 */
export function toolCellChange(change: BulkChange | DomainChange, tableName: string, columnName: string): CellChange {
  return {
    key: cellKey(change.tableIndex, change.rowIndex, change.columnIndex),
    tableIndex: change.tableIndex,
    rowIndex: change.rowIndex,
    columnIndex: change.columnIndex,
    tableName,
    columnName,
    originalValue: change.beforeValue,
    originalLabel: change.beforeLabel,
    currentValue: change.afterValue,
    currentLabel: change.afterLabel,
    beforeValue: change.beforeValue,
    afterValue: change.afterValue,
    beforeLabel: change.beforeLabel,
    afterLabel: change.afterLabel,
  };
}

/** The key of a cell among the pending cell edits. */
export function cellKey(tableIndex: number, rowIndex: number, columnIndex: number): string {
  return tableIndex + ":" + rowIndex + ":" + columnIndex;
}

/** Takes a table's row count and the database total after a row command: the sidebar and the file card follow. */
export function applyRowCounts(tableIndex: number, rowCount: number, totalRows: number): void {
  const database = state.database;
  if (!database) return;
  const table = database.tables.find((t) => t.index === tableIndex);
  if (table) table.rowCount = rowCount;
  database.totalRows = totalRows;
  els().fileMeta.textContent = fileMetaText(database.tables.length, totalRows);
  renderTableList();
}

// --- The apply guard ---
//
// An apply command (bulk edit, a domain operation, the CSV import, the wizard's Create) writes
// natively and answers what it wrote; the page must then record exactly one history step. So:
// - only one apply runs at a time, and none while the history replays: a second click would be
//   computed again natively (an increase applied twice), and a step recorded during a replay
//   clears the redo stack under it;
// - the apply is tracked like a cell commit, so that undo, redo, the save, an open and closing the
//   window wait for its record;
// - its answer is recorded even when the tool has closed meanwhile, since the change is written
//   either way; only a database opened since the click voids it.

let applying = false;
let openSerial = 0;
let lastBlocked = false;
const blockListeners: (() => void)[] = [];

// The first reset of every successful open: an answer from before it belongs to the old file.
onDatabaseOpened("comparison", () => void openSerial++);

/** True while an apply runs or the history replays: tools keep their Preview and Apply disabled. */
export function applyBlocked(): boolean {
  return applying || screens().history.isLocked();
}

/** True while an apply command runs: the tool shown says so in its footer. */
export function applyRunning(): boolean {
  return applying;
}

/** A tool's footer line while its preview call runs, and while an apply call runs. */
export const PREVIEW_RUNNING = "Validating…";
export const APPLY_RUNNING = "Applying…";

/** Runs whenever `applyBlocked()` changes, so that the tool shown redraws its buttons. */
export function onApplyBlockChange(listener: () => void): void {
  blockListeners.push(listener);
}

/** Re-evaluates `applyBlocked()`; the history calls it after every change of its lock. */
export function checkApplyBlock(): void {
  const blocked = applyBlocked();
  if (blocked === lastBlocked) return;
  lastBlocked = blocked;
  for (const listener of blockListeners) listener();
}

export interface GuardedApply<T> {
  /** The apply command, sent at once. */
  call: () => Promise<T>;
  /** The answer, unless a database was opened since the click. May await the reload it starts. */
  done: (answer: T) => void | Promise<void>;
  /** The command's refusal, with the same condition. */
  failed: (error: unknown) => void;
}

/**
 * Runs an apply from the click that asked for it; false when another apply runs or the history
 * replays, and nothing is sent. Resolves once the answer has been handled.
 */
export function runApply<T>(apply: GuardedApply<T>): Promise<boolean> {
  if (applyBlocked()) return Promise.resolve(false);
  applying = true;
  checkApplyBlock();
  const serial = openSerial;
  const run = (async (): Promise<void> => {
    try {
      let answer: T;
      try {
        answer = await apply.call();
      } catch (error) {
        if (serial === openSerial) apply.failed(error);
        return;
      }
      if (serial === openSerial) await apply.done(answer);
    } finally {
      applying = false;
      checkApplyBlock();
    }
  })();
  return screens().grid.trackEdit(run).then(() => true);
}

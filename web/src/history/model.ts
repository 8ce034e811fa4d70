// The pending changes and the undo and redo history as plain state and algorithms. Every replay
// goes through the injected edit commands, never by rewriting data here; what the page shows in
// answer is left to the injected port. No DOM in this file: it runs under node in the unit tests.
import type { BatchCellResult, CellUpdateInput, RowBatchResult, RowOperationResult, RowSnapshot, WizardRowGroup } from "../api/types";
import type { CellChange, CellsAction, HistoryAction, RowsAction, WizardAction } from "../shell/records";

/** One cell that currently differs from the value it had at the last open or save. */
export interface PendingCellEdit {
  key: string;
  tableIndex: number;
  rowIndex: number;
  columnIndex: number;
  tableName: string;
  columnName: string;
  originalValue: string;
  currentValue: string;
  originalLabel: string | null;
  currentLabel: string | null;
}

export type RowAction = RowsAction | WizardAction;

/** The edit commands a replay calls, with the signatures of the typed command layer. */
export interface HistoryCommands {
  update_cells_batch(updates: CellUpdateInput[]): Promise<BatchCellResult[]>;
  restore_rows(tableIndex: number, rows: RowSnapshot[]): Promise<RowOperationResult>;
  delete_rows(tableIndex: number, rowIndices: number[], checkReferences: boolean | null): Promise<RowOperationResult>;
  restore_rows_batch(groups: WizardRowGroup[]): Promise<RowBatchResult>;
  delete_rows_batch(groups: WizardRowGroup[]): Promise<RowBatchResult>;
}

/** What the page does in answer to the history: counters, texts, notices and the shown data. */
export interface HistoryPort {
  /** After every change of the pending state, the stacks or the lock. */
  changed(): void;
  status(text: string): void;
  error(title: string, error: unknown): void;
  confirm(message: string, title: string): Promise<boolean>;
  rowCounts(tableIndex: number, rowCount: number, totalRows: number): void;
  clearSelection(tableIndex: number): void;
  /** A replay rewrote this cell; the page updates it where it is shown. */
  shownCell(change: CellChange, result: BatchCellResult): void;
  /** Reloads what the replayed action touched; `result` is the row command's answer of a "rows" action. */
  refresh(action: HistoryAction, result: RowOperationResult | null): Promise<void>;
  /** After revert all took row actions back: the active table from its first row. */
  reloadFromStart(): Promise<void>;
}

type Direction = "forward" | "backward";

/** The history was cleared (a new open or a save) while a replay awaited a command. */
class Superseded extends Error {}

const quietPort: HistoryPort = {
  changed: () => {},
  status: () => {},
  error: () => {},
  confirm: () => Promise.resolve(false),
  rowCounts: () => {},
  clearSelection: () => {},
  shownCell: () => {},
  refresh: () => Promise.resolve(),
  reloadFromStart: () => Promise.resolve(),
};

export function rowsOf(action: RowAction): number {
  if (action.kind === "rows") return action.rows.length;
  return action.groups.reduce((sum, group) => sum + group.rows.length, 0);
}

export function revertAllQuestion(count: number): string {
  return "Revert all " + count + " unsaved change" + (count === 1 ? "" : "s") + "?";
}

/** The change that writes a pending cell's original value back over its current one. */
function revertChange(edit: PendingCellEdit): CellChange {
  return {
    ...edit,
    beforeValue: edit.currentValue,
    afterValue: edit.originalValue,
    beforeLabel: edit.currentLabel,
    afterLabel: edit.originalLabel,
  };
}

export class History {
  /** Keyed by cell key, in insertion order: an updated key keeps its place, a returning key goes last. */
  readonly pendingCells = new Map<string, PendingCellEdit>();
  /** The row and wizard actions whose effect is applied, by id, with the same order rule. */
  readonly pendingRows = new Map<number, RowAction>();
  /** Newest last. Cleared in place, so that a replay in flight never pushes onto a detached list. */
  readonly undoStack: HistoryAction[] = [];
  readonly redoStack: HistoryAction[] = [];
  private lockedFlag = false;
  private nextId = 1;
  // Advanced by every clear; a replay that outlives its history drops its answer.
  private epoch = 0;
  private port: HistoryPort = quietPort;

  constructor(private readonly commands: HistoryCommands) {}

  connect(port: HistoryPort): void {
    this.port = port;
  }

  get locked(): boolean {
    return this.lockedFlag;
  }

  pendingRowCount(): number {
    let rows = 0;
    for (const action of this.pendingRows.values()) rows += rowsOf(action);
    return rows;
  }

  pendingChangeCount(): number {
    return this.pendingCells.size + this.pendingRowCount();
  }

  isCellPending(key: string): boolean {
    return this.pendingCells.has(key);
  }

  hasPendingCellEdits(): boolean {
    return this.pendingCells.size > 0;
  }

  recordCellEdit(change: CellChange): void {
    this.recordCellAction("Edit " + change.columnName, [change]);
  }

  recordCellAction(label: string, changes: CellChange[]): void {
    // A tool that changed nothing leaves no step to undo.
    if (changes.length === 0) return;
    const actions = changes.map((given): CellChange => {
      const pending = this.pendingCells.get(given.key);
      return {
        ...given,
        originalValue: pending ? pending.originalValue : given.beforeValue,
        originalLabel: pending ? pending.originalLabel : given.beforeLabel,
        currentValue: given.afterValue,
        currentLabel: given.afterLabel,
      };
    });
    this.undoStack.push({ kind: "cells", label, actions });
    this.redoStack.length = 0;
    for (const change of actions) this.setPending(change, change.afterValue, change.afterLabel);
    this.port.changed();
  }

  recordRowAction(action: Omit<RowsAction, "id">): RowsAction {
    return this.recordRowLike({ ...action, id: this.nextId++ });
  }

  recordWizardAction(action: Omit<WizardAction, "id">): WizardAction {
    return this.recordRowLike({ ...action, id: this.nextId++ });
  }

  private recordRowLike<A extends RowAction>(action: A): A {
    this.undoStack.push(action);
    this.redoStack.length = 0;
    this.pendingRows.set(action.id, action);
    this.port.changed();
    return action;
  }

  /** After each open and each save: the file as it now is becomes the original of every cell. */
  clear(): void {
    this.epoch++;
    this.pendingCells.clear();
    this.pendingRows.clear();
    this.undoStack.length = 0;
    this.redoStack.length = 0;
    this.lockedFlag = false;
    this.port.changed();
  }

  undo(): Promise<void> {
    return this.step("undo");
  }

  redo(): Promise<void> {
    return this.step("redo");
  }

  private async step(which: "undo" | "redo"): Promise<void> {
    const from = which === "undo" ? this.undoStack : this.redoStack;
    const to = which === "undo" ? this.redoStack : this.undoStack;
    if (this.lockedFlag || from.length === 0) return;
    const action = from.pop()!;
    const epoch = this.lock();
    try {
      const result = await this.replay(action, which === "undo" ? "backward" : "forward", epoch);
      to.push(action);
      // After the refresh: the reloaded page writes its own status line, which would hide this one.
      await this.refresh(action, result);
      this.checkEpoch(epoch);
      this.port.status((which === "undo" ? "Undid " : "Redid ") + action.label.toLowerCase());
    } catch (error) {
      if (error instanceof Superseded) return;
      from.push(action);
      this.port.error(which === "undo" ? "Could not undo change" : "Could not redo change", error);
    }
    this.unlock(epoch);
  }

  /** The drawer's "Revert" of one pending cell; itself an undoable step. */
  async revertCell(key: string): Promise<void> {
    const edit = this.pendingCells.get(key);
    if (this.lockedFlag || !edit) return;
    const action: CellsAction = { kind: "cells", label: "Revert " + edit.columnName, actions: [revertChange(edit)] };
    const epoch = this.lock();
    try {
      await this.replay(action, "forward", epoch);
      this.undoStack.push(action);
      this.redoStack.length = 0;
      await this.refresh(action, null);
      this.checkEpoch(epoch);
      this.port.status("Reverted " + edit.columnName);
    } catch (error) {
      if (error instanceof Superseded) return;
      this.port.error("Could not revert change", error);
    }
    this.unlock(epoch);
  }

  async revertAll(): Promise<void> {
    const count = this.pendingChangeCount();
    if (this.lockedFlag || count === 0) return;
    const epoch = this.epoch;
    let confirmed: boolean;
    try {
      confirmed = await this.port.confirm(revertAllQuestion(count), "Revert all changes");
    } catch (error) {
      this.port.error("Changes could not be reverted", error);
      return;
    }
    // Another replay, an open or a save may have come while the question was open.
    if (!confirmed || this.lockedFlag || epoch !== this.epoch || this.pendingChangeCount() === 0) return;

    const action: CellsAction = {
      kind: "cells",
      label: "Revert all changes",
      actions: [...this.pendingCells.values()].map(revertChange),
    };
    this.lock();
    try {
      if (action.actions.length > 0) await this.replay(action, "forward", epoch);
      const rowActions = [...this.pendingRows.values()].reverse();
      if (rowActions.length > 0) {
        let failure: unknown = null;
        try {
          for (const rowAction of rowActions) await this.replay(rowAction, "backward", epoch);
        } catch (error) {
          if (error instanceof Superseded) throw error;
          failure = error;
        }
        // The stacks describe row states that no longer hold once any row action was taken back,
        // also when a later one failed: replaying them could delete the wrong rows. The actions
        // still applied stay pending, so another revert all can retry them.
        this.undoStack.length = 0;
        this.redoStack.length = 0;
        await this.port.reloadFromStart().catch(() => {});
        if (failure !== null) throw failure;
      } else {
        this.undoStack.push(action);
        this.redoStack.length = 0;
        await this.refresh(action, null);
      }
      this.port.status("All pending changes reverted");
    } catch (error) {
      if (error instanceof Superseded) return;
      this.port.error("Changes could not be reverted", error);
    }
    this.unlock(epoch);
  }

  private lock(): number {
    this.lockedFlag = true;
    this.port.changed();
    return this.epoch;
  }

  private unlock(epoch: number): void {
    // A clear in between released the lock already and owns the state now.
    if (epoch !== this.epoch) return;
    this.lockedFlag = false;
    this.port.changed();
  }

  private async refresh(action: HistoryAction, result: RowOperationResult | null): Promise<void> {
    // The replay itself succeeded; a reload that fails reports itself and changes nothing here.
    await this.port.refresh(action, result).catch(() => {});
  }

  private checkEpoch(epoch: number): void {
    if (epoch !== this.epoch) throw new Superseded();
  }

  private setPending(change: CellChange, value: string, label: string | null): void {
    if (value === change.originalValue) {
      this.pendingCells.delete(change.key);
      return;
    }
    const edit: PendingCellEdit = {
      key: change.key,
      tableIndex: change.tableIndex,
      rowIndex: change.rowIndex,
      columnIndex: change.columnIndex,
      tableName: change.tableName,
      columnName: change.columnName,
      originalValue: change.originalValue,
      originalLabel: change.originalLabel,
      currentValue: value,
      currentLabel: label,
    };
    this.pendingCells.set(change.key, edit);
  }

  /** One action through the commands; answers the row command's result of a "rows" action. */
  private async replay(action: HistoryAction, direction: Direction, epoch: number): Promise<RowOperationResult | null> {
    const forward = direction === "forward";
    switch (action.kind) {
      case "cells": {
        const updates = action.actions.map((change) => ({
          tableIndex: change.tableIndex,
          rowIndex: change.rowIndex,
          columnIndex: change.columnIndex,
          value: forward ? change.afterValue : change.beforeValue,
          // Every value replayed is one the cell held in this session, so it is put back as it was.
          restore: true,
        }));
        const results = await this.commands.update_cells_batch(updates);
        this.checkEpoch(epoch);
        action.actions.forEach((change, i) => {
          const result = results[i];
          if (!result) return;
          this.setPending(change, result.displayedValue, result.referenceLabel);
          this.port.shownCell(change, result);
        });
        return null;
      }
      case "rows": {
        const restores = forward === (action.operation === "insert");
        const result = restores
          ? await this.commands.restore_rows(action.tableIndex, action.rows)
          : await this.commands.delete_rows(
              action.tableIndex,
              action.rows.map((row) => row.rowIndex),
              // A redone deletion is checked for incoming references again; undoing an insertion is not.
              action.operation === "delete",
            );
        this.checkEpoch(epoch);
        if (forward) this.pendingRows.set(action.id, action);
        else this.pendingRows.delete(action.id);
        this.port.clearSelection(action.tableIndex);
        this.port.rowCounts(result.tableIndex, result.rowCount, result.totalRows);
        return result;
      }
      case "wizard": {
        const answer = forward
          ? await this.commands.restore_rows_batch(action.groups)
          : await this.commands.delete_rows_batch(action.groups);
        this.checkEpoch(epoch);
        if (forward) this.pendingRows.set(action.id, action);
        else this.pendingRows.delete(action.id);
        for (const tableIndex of new Set(action.groups.map((group) => group.tableIndex))) this.port.clearSelection(tableIndex);
        for (const group of answer.groups) this.port.rowCounts(group.tableIndex, group.rowCount, answer.totalRows);
        return null;
      }
    }
  }
}

// The seam between the table grid and the pending changes with their history. Each side fills its
// half when it is wired in; until then the grid's edits take effect without being listed or undoable,
// and the history's replays leave the shown page alone.
import type { RowSnapshot, WizardRowGroup } from "../api/types";
import { fileMetaText } from "./database-view";
import { els, state } from "./page";
import { renderTableList } from "./sidebar";

/** One changed cell inside a history action. Values and labels are the display texts the commands return. */
export interface CellChange {
  key: string;
  tableIndex: number;
  rowIndex: number;
  columnIndex: number;
  tableName: string;
  columnName: string;
  originalValue: string;
  originalLabel: string | null;
  currentValue: string;
  currentLabel: string | null;
  beforeValue: string;
  afterValue: string;
  beforeLabel: string | null;
  afterLabel: string | null;
}

export interface CellsAction {
  kind: "cells";
  label: string;
  actions: CellChange[];
}

export interface RowsAction {
  kind: "rows";
  id: number;
  label: string;
  operation: "insert" | "delete";
  tableIndex: number;
  tableName: string;
  rows: RowSnapshot[];
}

export interface WizardAction {
  kind: "wizard";
  id: number;
  label: string;
  groups: WizardRowGroup[];
}

export type HistoryAction = CellsAction | RowsAction | WizardAction;

/** What a cell shows: the value, its reference label and whether the reference resolves. */
export interface ShownCell {
  value: string;
  referenceLabel: string | null;
  referenceValid: boolean | null;
}

/** The key of a cell among the pending cell edits. */
export function cellKey(tableIndex: number, rowIndex: number, columnIndex: number): string {
  return tableIndex + ":" + rowIndex + ":" + columnIndex;
}

/** Filled by the pending changes. */
export const history = {
  /** Records a cell action labelled "Edit " + the change's column name. */
  recordCellEdit: (_change: CellChange): void => {},
  recordCellAction: (_label: string, _changes: CellChange[]): void => {},
  recordRowAction: (_action: Omit<RowsAction, "id">): void => {},
  recordWizardAction: (_action: Omit<WizardAction, "id">): void => {},
  isCellPending: (_key: string): boolean => false,
  hasPendingCellEdits: (): boolean => false,
  /** Set while an undo, a redo or a revert is replaying. */
  isLocked: (): boolean => false,
};

/** Filled by the table grid. */
export const grid = {
  /** Opens a table at a row (default the first), leaving workspace mode. */
  openTableAt: (_tableIndex: number, _rowIndex?: number): void => {},
  /** Loads the active table's page at an offset; resolves once the answer is applied or dropped. */
  loadPage: (_offset: number): Promise<void> => Promise.resolve(),
  reloadCurrent: (): Promise<void> => Promise.resolve(),
  /** Rewrites one cell when it is on the page shown; otherwise does nothing. */
  renderShownCell: (_tableIndex: number, _rowIndex: number, _columnIndex: number, _shown: ShownCell): void => {},
  clearSelection: (_tableIndex: number): void => {},
  refreshContextBar: (): void => {},
  closeReferencePicker: (): void => {},
  /** Marks every shown cell as modified exactly when `history.isCellPending` holds for its key. */
  markPendingCells: (): void => {},
  /** Resolves once every cell commit and relationship choice in flight has been recorded (or failed). */
  editsSettled: (): Promise<void> => Promise.resolve(),
  /**
   * Commits an open cell editor and resolves once every edit in flight has been recorded (or failed):
   * false when an editor stays open with a refused value.
   */
  finishEdits: (): Promise<boolean> => Promise.resolve(true),
};

/** Filled by the entity workspaces: what the history reloads there after a replay. */
export const workspace = {
  /** Reloads the active workspace's row list from its start. */
  reloadRows: (): Promise<void> => Promise.resolve(),
  /** Reloads the row list and shows the same record again. */
  reloadRowsAndRecord: (): Promise<void> => Promise.resolve(),
};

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

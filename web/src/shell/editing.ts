// What the table grid and the pending changes share: the records of a history action and of a
// shown cell, the key of a pending cell, and the row counts a row command reports.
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

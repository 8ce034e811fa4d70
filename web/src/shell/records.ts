// The records of a history action and of a shown cell. The screen interfaces (screens.ts) speak of
// them, and editing.ts, which works with them, calls the screens: so they stand apart from both.
import type { RowSnapshot, WizardRowGroup } from "../api/types";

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

// The texts of the counters and the changes drawer, from the history's state alone.
import type { RowAction } from "./model";
import { rowsOf } from "./model";
import { counted } from "../shell/format";

export function changesSummary(cellEdits: number, rowChanges: number): string {
  if (cellEdits + rowChanges === 0) return "No unsaved changes";
  const parts: string[] = [];
  if (cellEdits > 0) parts.push(counted(cellEdits, "cell edit"));
  if (rowChanges > 0) parts.push(counted(rowChanges, "row change"));
  return parts.join(" · ");
}

export interface RowEntryTexts {
  heading: string;
  line: string;
  badge: string;
  detail: string;
}

export function rowEntryTexts(action: RowAction): RowEntryTexts {
  if (action.kind === "wizard") {
    const rows = rowsOf(action);
    return {
      heading: action.label,
      line: counted(rows, "generated row") + " across " + counted(action.groups.length, "table"),
      badge: "+",
      detail: action.groups.map((group) => group.tableName + ": " + group.rows.length).join(" · "),
    };
  }
  const insert = action.operation === "insert";
  const count = action.rows.length;
  return {
    heading: insert ? "Rows added" : "Rows deleted",
    line: action.tableName + " · " + counted(count, "row"),
    badge: insert ? "+" : "\u2212",
    detail:
      (insert ? "New row" : "Removed row") + (count === 1 ? "" : "s") + ": " + action.rows.map((row) => row.rowIndex + 1).join(", "),
  };
}

/** A value as the drawer shows it, with its tooltip. */
export function shownValue(value: string, label: string | null): { text: string; title: string } {
  if (label !== null) return { text: label + " (" + value + ")", title: label + " · ID " + value };
  return { text: value === "" ? "(empty)" : value, title: value };
}

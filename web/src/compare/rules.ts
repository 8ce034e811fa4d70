// The texts of the comparison view, worked out from the comparison records.
import type { ComparisonRow, ComparisonStatus, ComparisonTable } from "../api/types";
import { formatCount, plural } from "../shell/format";

export const STATUS_TEXT: Record<ComparisonStatus, string> = {
  currentOnly: "Only in current",
  comparisonOnly: "Only in comparison",
  changed: "Changed",
  same: "Same",
};

export function valueText(value: string | null): string {
  if (value === null) return "Not present";
  return value === "" ? "(empty)" : value;
}

type Schema = Pick<ComparisonTable, "addedColumns" | "removedColumns" | "changedColumns" | "metadataChanged">;

function schemaChanges(table: Schema): number {
  return table.addedColumns + table.removedColumns + table.changedColumns;
}

export function isStructural(table: Schema): boolean {
  return schemaChanges(table) > 0 || table.metadataChanged;
}

/** The badge of a table in the list. */
export function tableBadge(table: ComparisonTable): string {
  if (table.status === "same") return "Same";
  const rows = table.changedRows + table.currentOnlyRows + table.comparisonOnlyRows;
  return rows === 0 ? "Schema" : formatCount(rows);
}

/** Is the table listed under the search text? */
export function tableMatches(table: Pick<ComparisonTable, "tableName" | "tableDisplayName">, search: string): boolean {
  const filter = search.trim().toLowerCase();
  return filter === "" || table.tableName.toLowerCase().includes(filter) || table.tableDisplayName.toLowerCase().includes(filter);
}

/** The table to show from a new overview: the one shown before when still there, else the first that differs. */
export function chooseTable<T extends Pick<ComparisonTable, "tableName" | "status">>(tables: readonly T[], previous: string | null): T | null {
  return tables.find((t) => t.tableName === previous) ?? tables.find((t) => t.status !== "same") ?? tables[0] ?? null;
}

/** The detail header's line; its counts are written plainly. */
export function detailLine(table: ComparisonTable): string {
  let line =
    table.currentRows +
    " current · " +
    table.comparisonRows +
    " comparison · " +
    (table.keyColumn !== null ? "Matched by " + table.keyColumn : "Matched by row position");
  const changes = schemaChanges(table);
  if (isStructural(table)) line += " · " + changes + " schema " + plural(changes, "change");
  if (table.metadataChanged) line += " · table metadata changed";
  return line;
}

/**
 * The name of a row's "Open current row": up to fifty show on a page, each named for its row as the
 * entry's heading names it, by its ID, or by its number where rows are paired by position (the
 * heading then reads "Row " + that number).
 */
export function openRowName(table: Pick<ComparisonTable, "keyColumn">, row: Pick<ComparisonRow, "identity" | "currentRowIndex">): string {
  return "Open current row " + (table.keyColumn === null && row.currentRowIndex !== null ? String(row.currentRowIndex + 1) : row.identity);
}

/** What the row list says when the table has no rows to show. */
export function emptyRowsText(table: ComparisonTable): string {
  if (table.status === "same") return "No row or cell differences in this table.";
  if (isStructural(table)) {
    return (
      "The difference is structural: " +
      table.addedColumns +
      " added, " +
      table.removedColumns +
      " removed and " +
      table.changedColumns +
      " changed columns" +
      (table.metadataChanged ? "; table metadata also changed" : "") +
      "."
    );
  }
  return "No row differences to display.";
}

export function rowsSummary(total: number): string {
  return formatCount(total) + " differing " + plural(total, "row");
}

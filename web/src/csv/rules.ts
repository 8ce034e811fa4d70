// The texts of the CSV tool, worked out from a preview and the table's columns.
import type { BulkChange, ColumnInfo, CsvImportPreview } from "../api/types";
import { counted, formatCount, plural } from "../shell/format";

/** How many changes the preview lists. */
export const CSV_PREVIEW_LIMIT = 500;

/** The last component of a path, split at either separator. */
export function csvFileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

export function csvSummary(preview: Pick<CsvImportPreview, "changes"> | null): string {
  if (!preview) return "Choose a CSV to validate it before applying.";
  const count = preview.changes.length;
  return formatCount(count) + " validated cell " + plural(count, "change");
}

/** The warning line under the figures, or null when nothing was skipped or ignored. */
export function csvWarning(preview: Pick<CsvImportPreview, "unknownRows" | "unknownKeys" | "ignoredColumns">): string | null {
  const parts: string[] = [];
  const unknown = preview.unknownRows;
  if (unknown > 0) {
    let part = unknown + " unknown ID" + (unknown === 1 ? " was" : "s were") + " skipped";
    if (preview.unknownKeys.length > 0) {
      part += " (" + preview.unknownKeys.join(", ") + (unknown > preview.unknownKeys.length ? ", …" : "") + ")";
    }
    parts.push(part);
  }
  if (preview.ignoredColumns.length > 0) parts.push("Ignored columns: " + preview.ignoredColumns.join(", "));
  return parts.length > 0 ? parts.join(" · ") : null;
}

/** The changed column as the page names it, or by its one-based number when the page lacks it. */
export function csvColumnName(columns: readonly ColumnInfo[], columnIndex: number): { name: string; raw: string | null } {
  const column = columns.find((c) => c.position === columnIndex);
  return column ? { name: column.displayName, raw: column.name } : { name: "Column " + (columnIndex + 1), raw: null };
}

/** Where a change is: the row number is written plainly, as the file's own numbering is. */
export function csvChangePlace(columns: readonly ColumnInfo[], change: Pick<BulkChange, "rowIndex" | "columnIndex">): string {
  return "Row " + (change.rowIndex + 1) + " · " + csvColumnName(columns, change.columnIndex).name;
}

export function csvExportedMessage(rows: number, columns: number): string {
  return counted(rows, "row") + " and " + counted(columns, "column") + " written.";
}

export function csvAppliedMessage(changedRows: number): string {
  return counted(changedRows, "row") + " updated as one undoable action.";
}

export function csvStatus(changeCount: number): string {
  return counted(changeCount, "cell") + " imported · not yet saved";
}

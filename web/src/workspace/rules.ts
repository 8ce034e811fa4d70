// The entity workspaces' rules as plain functions: sizes, names and texts, the artwork cards, the
// collection cells and the neighbours of a record. No DOM here: the node tests import this file.
import type { ArtworkItem, TableCell, WorkspaceRowSummary } from "../api/types";
import { counted, formatCount } from "../shell/format";

export const ROWS_PAGE = 100;
/** The list loads more once it is scrolled to within this many pixels of its end. */
export const LOAD_MORE_MARGIN = 120;
export const COLLECTION_PAGE = 80;
export const COLLECTION_SEARCH_DELAY_MS = 220;
export const COLLECTION_COLUMN_MIN = 154;
export const COLLECTION_GRID_MIN = 620;

export type WorkspaceKind = "cyclist" | "team" | "race";

/** The record kind the creation wizard makes in a workspace, or null for one it does not know. */
export function workspaceKind(workspaceId: string): WorkspaceKind | null {
  if (workspaceId === "cyclists") return "cyclist";
  if (workspaceId === "teams") return "team";
  if (workspaceId === "races") return "race";
  return null;
}

/** "Cyclists" gives "cyclist": the display name without a final "s", lower-cased. */
export function singular(displayName: string): string {
  return (displayName.endsWith("s") ? displayName.slice(0, -1) : displayName).toLowerCase();
}

export function createLabel(displayName: string | null): string {
  return "Create " + (displayName !== null ? displayName.slice(0, -1) : "record") + " from this…";
}

export function rowsStatus(total: number, displayName: string, searching: boolean): string {
  return formatCount(total) + (searching ? " matching " : " ") + displayName.toLowerCase();
}

export function listCount(loaded: number, total: number): string {
  return formatCount(loaded) + " / " + formatCount(total);
}

export function recordEyebrow(displayName: string | null): string {
  return (displayName ?? "Profile") + " workspace";
}

export function recordMeta(tableDisplayName: string, rowIndex: number): string {
  return tableDisplayName + " · database row " + formatCount(rowIndex + 1);
}

/** True when a list scrolled this far is within the load-more margin of its end. */
export function nearListEnd(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight <= LOAD_MORE_MARGIN;
}

/**
 * Previous is there unless the record is the first loaded row or not loaded; next unless it is not
 * loaded, or is the last loaded row with every row loaded.
 */
export function neighbours(rows: readonly WorkspaceRowSummary[], rowIndex: number, total: number): { previous: boolean; next: boolean } {
  const at = rows.findIndex((row) => row.rowIndex === rowIndex);
  if (at < 0) return { previous: false, next: false };
  return { previous: at > 0, next: at < rows.length - 1 || rows.length < total };
}

// --- Artwork ---

/** The cards a record's artwork takes: one photo for a cyclist, logo and jersey for a team, none elsewhere. */
export function expectedArtworkCards(workspaceId: string): number {
  if (workspaceId === "cyclists") return 1;
  if (workspaceId === "teams") return 2;
  return 0;
}

export interface ArtworkCardView {
  /** The item's id, which styles the card. */
  id: string;
  fallback: boolean;
  /** The data URL of the image shown, or null for the artwork icon. */
  image: string | null;
  title: string;
  line: string;
  tooltip: string;
  /** A card whose own item found no image leads to the artwork settings. */
  opensSettings: boolean;
}

const FALLBACK_TOOLTIP = "Using the mini jersey because no team logo was found";
const CONFIGURE_LINE = "Click to configure artwork folders.";

const lines = (...parts: (string | null)[]): string => parts.filter((part): part is string => part !== null && part !== "").join("\n");

export function artworkCards(items: readonly ArtworkItem[]): ArtworkCardView[] {
  const jersey = items.find((item) => item.id === "team_jersey" && item.available) ?? null;
  return items.map((item) => {
    const fallback = item.id === "team_logo" && !item.available && jersey !== null;
    const shown = fallback ? jersey! : item;
    let line: string;
    if (fallback) line = "Jersey fallback";
    else if (shown.available) line = shown.sourceLabel ?? "Artwork found";
    else if (item.key !== "") line = "Missing · " + item.key;
    else line = "No key set";
    const tooltip = shown.available ? lines(fallback ? FALLBACK_TOOLTIP : shown.message, shown.path) : lines(item.message, CONFIGURE_LINE);
    return {
      id: item.id,
      fallback,
      image: shown.available ? shown.dataUrl : null,
      title: item.displayName,
      line,
      tooltip,
      opensSettings: !item.available,
    };
  });
}

/** The one card of a failed artwork request. */
export function missingArtworkCard(message: string, key: string | null = null): ArtworkCardView {
  return {
    id: "missing",
    fallback: false,
    image: null,
    title: "Artwork",
    line: key !== null && key !== "" ? "Missing · " + key : "Preview unavailable",
    tooltip: message,
    opensSettings: true,
  };
}

// --- Collections ---

export function collectionSubline(tableDisplayName: string, total: number): string {
  return tableDisplayName + " · " + counted(total, "record");
}

export function collectionFooter(loaded: number, total: number): string {
  return formatCount(loaded) + " of " + counted(total, "record");
}

/** What a collection shows instead of rows, or null when it shows its rows. */
export function collectionMessage(loading: boolean, rowCount: number, searchBlank: boolean): string | null {
  if (rowCount > 0) return null;
  if (loading) return "Loading records…";
  return searchBlank ? "No related records" : "No matching records";
}

export function collectionTemplate(columnCount: number): string {
  return `repeat(${Math.max(1, columnCount)}, minmax(${COLLECTION_COLUMN_MIN}px, 1fr))`;
}

export function collectionMinWidth(columnCount: number): number {
  return Math.max(COLLECTION_GRID_MIN, COLLECTION_COLUMN_MIN * columnCount);
}

/**
 * A workspace editor's name: the label the user sees beside it or above it first, so that it can be
 * spoken to, then the raw column where that differs.
 */
export function editorName(column: { name: string; displayName: string }): string {
  return "Edit " + column.displayName + (column.name !== column.displayName ? " (" + column.name + ")" : "");
}

/** A reference cell of a collection, a Tab stop of its own: its text, then the column it lies in. */
export function referenceCellName(text: string, columnDisplayName: string): string {
  return text + " · " + columnDisplayName;
}

export function collectionCellView(cell: TableCell, editable: boolean): { text: string; title: string } {
  const label = cell.referenceLabel;
  const text = label ?? (cell.value === "" ? "(empty)" : cell.value);
  let title = label !== null ? label + " · ID " + cell.value : cell.value;
  if (editable) title = (cell.value === "" ? "Empty" : title) + " · double-click to edit";
  return { text, title };
}

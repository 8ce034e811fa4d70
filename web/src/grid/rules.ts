// The grid's rules as plain functions: sizes, the scroll band, the sort cycle, the texts of the
// header, cells, status and picker, and the enabling rules of the context bar.
import type { ColumnInfo, ReferenceOption, SortDirection, TableSortInput } from "../api/types";
import { counted, formatCount, plural } from "../shell/format";

export const ROW_HEIGHT = 36;
export const HEADER_HEIGHT = 40;
export const ROW_NUMBER_WIDTH = 70;
export const COLUMN_WIDTH = 180;
export const PAGE_SIZE = 90;
export const PAGE_STEP = 45;
export const MARGIN_ABOVE = 12;
export const MARGIN_BELOW = 20;
export const SEARCH_DELAY_MS = 240;
export const FOLLOW_DELAY_MS = 240;
export const PICKER_SEARCH_DELAY_MS = 160;
export const PICKER_LIMIT = 60;

// --- Scrolling ---

/** The page start that holds a row: the multiple of the page step at or below it. */
export function pageStartFor(row: number): number {
  return PAGE_STEP * Math.floor(row / PAGE_STEP);
}

/**
 * The vertical scroll position that makes a row the first one below the header. The header stays
 * at the viewport's top while the canvas scrolls under it, so the row's own top is the position.
 */
export function scrollTopForRow(row: number): number {
  return ROW_HEIGHT * row;
}

export function topRowAt(scrollTop: number): number {
  return Math.max(0, Math.floor((scrollTop - HEADER_HEIGHT) / ROW_HEIGHT));
}

/**
 * The page to load after a scroll, or null while the top row stays inside the loaded window's band
 * (from 12 rows below its start to 20 rows before its end) or the page holding it is already shown.
 */
export function offsetAfterScroll(scrollTop: number, offset: number, loadedRows: number): number | null {
  const top = topRowAt(scrollTop);
  const end = offset + loadedRows;
  if (top >= offset + MARGIN_ABOVE && top < end - MARGIN_BELOW) return null;
  const next = pageStartFor(top);
  return next === offset ? null : next;
}

/**
 * The page that a steady scroll from a loaded window asks for next: the one `offsetAfterScroll`
 * gives once the top row leaves the band downwards (`down`) or upwards. Null at the table's ends.
 */
export function nextPageOffset(offset: number, loadedRows: number, totalRows: number, down: boolean): number | null {
  if (down) {
    if (offset + loadedRows >= totalRows) return null;
    const next = pageStartFor(Math.max(0, offset + loadedRows - MARGIN_BELOW));
    return next === offset ? null : next;
  }
  if (offset === 0) return null;
  // Above the band's top edge the page that holds the top row may still be the one shown.
  const next = pageStartFor(offset + MARGIN_ABOVE - 1);
  return next !== offset ? next : pageStartFor(offset - 1);
}

/** Where the page reloads after rows were deleted: the current offset, or the last full page. */
export function offsetAfterDeletion(offset: number, rowCount: number): number {
  return Math.min(offset, Math.max(0, rowCount - PAGE_SIZE));
}

// --- Sorting ---

export function nextDirection(current: SortDirection | undefined): SortDirection | null {
  if (current === "ascending") return "descending";
  if (current === "descending") return null;
  return "ascending";
}

/**
 * The sort keys after a click on a column header. A plain click makes the column the only key and
 * cycles it ascending, descending, unsorted; with Shift the other keys stay and this one moves to the
 * end with its next direction, or is removed.
 */
export function sortAfterClick(keys: readonly TableSortInput[], columnIndex: number, shift: boolean): TableSortInput[] {
  const direction = nextDirection(keys.find((key) => key.columnIndex === columnIndex)?.direction);
  const next = shift ? keys.filter((key) => key.columnIndex !== columnIndex) : [];
  if (direction !== null) next.push({ columnIndex, direction });
  return next;
}

/** "↑" or "↓" for a sorted column, followed by its place among the keys when there are several. */
export function sortIndicator(keys: readonly TableSortInput[], columnIndex: number): string {
  const place = keys.findIndex((key) => key.columnIndex === columnIndex);
  if (place < 0) return "";
  const arrow = keys[place]!.direction === "ascending" ? "↑" : "↓";
  return keys.length > 1 ? arrow + (place + 1) : arrow;
}

/**
 * The sort state a column header announces: only the first key's column has one, since a table
 * has one sort order to announce; the later keys keep their numbered marks.
 */
export function headerSortState(keys: readonly TableSortInput[], columnIndex: number): SortDirection | null {
  const first = keys[0];
  return first !== undefined && first.columnIndex === columnIndex ? first.direction : null;
}

// --- Column layout ---

export interface ColumnLayout {
  order: number[];
  hidden: Set<number>;
  pinned: Set<number>;
}

export function defaultLayout(columnCount: number): ColumnLayout {
  return { order: Array.from({ length: columnCount }, (_, i) => i), hidden: new Set(), pinned: new Set() };
}

/** The layout to use: the stored one while it fits the column count, else a fresh default. */
export function fittingLayout(stored: ColumnLayout | undefined, columnCount: number): ColumnLayout {
  return stored && stored.order.length === columnCount ? stored : defaultLayout(columnCount);
}

/** The shown column positions: the pinned ones first, then the others, each in layout order. */
export function visibleColumns(layout: ColumnLayout): number[] {
  const shown = layout.order.filter((position) => !layout.hidden.has(position));
  return [...shown.filter((p) => layout.pinned.has(p)), ...shown.filter((p) => !layout.pinned.has(p))];
}

export function gridTemplate(visibleCount: number): string {
  return [ROW_NUMBER_WIDTH + "px", ...Array.from({ length: visibleCount }, () => COLUMN_WIDTH + "px")].join(" ");
}

export function gridWidth(visibleCount: number): number {
  return ROW_NUMBER_WIDTH + COLUMN_WIDTH * visibleCount;
}

/** Unpinned columns drawn beyond each side of the view, so that a short sideways scroll finds them drawn. */
export const COLUMN_MARGIN = 1;

/** A run of places in the visible columns, first to last inclusive; empty when first > last. */
export interface ColumnRange {
  first: number;
  last: number;
}

/**
 * The places (indices into the visible columns) of the unpinned columns that a view of the grid
 * shows from `scrollLeft` over `width` pixels, widened by `margin` on each side. Pinned columns are
 * the first `pinnedCount` places and always drawn, so they are never part of the range.
 */
export function columnRange(scrollLeft: number, width: number, visibleCount: number, pinnedCount: number, margin: number): ColumnRange {
  const first = Math.floor((scrollLeft - ROW_NUMBER_WIDTH) / COLUMN_WIDTH) - margin;
  const last = Math.ceil((scrollLeft + width - ROW_NUMBER_WIDTH) / COLUMN_WIDTH) - 1 + margin;
  return { first: Math.max(pinnedCount, first), last: Math.min(visibleCount - 1, last) };
}

/** True when every place of `inner` is inside `outer` (an empty `inner` always is). */
export function rangeHolds(outer: ColumnRange, inner: ColumnRange): boolean {
  return inner.first > inner.last || (inner.first >= outer.first && inner.last <= outer.last);
}

/** The left edge at which the k-th pinned column stays while the grid scrolls sideways. */
export function pinnedLeft(pinnedPlace: number): number {
  return ROW_NUMBER_WIDTH + COLUMN_WIDTH * pinnedPlace;
}

// --- Header and cells ---

export function headerTooltip(column: ColumnInfo): string {
  return [column.description, column.name, column.dataType, "MRD index " + column.index, "Click to sort · Shift-click for multi-sort"]
    .filter((part) => part !== "")
    .join(" · ");
}

export function headerSubline(column: ColumnInfo): string {
  return column.displayName === column.name ? column.dataType : column.name + " · " + column.dataType;
}

export interface CellView {
  /** The main text: the reference label, or the value without one. */
  text: string;
  /** The value shown as an id tag beside a label; null without a label. */
  tag: string | null;
  title: string;
  invalid: boolean;
}

export function cellView(value: string, referenceLabel: string | null, referenceValid: boolean | null): CellView {
  const invalid = referenceValid === false;
  if (referenceLabel !== null) return { text: referenceLabel, tag: value, title: referenceLabel + " · ID " + value, invalid };
  return { text: value, tag: null, title: invalid ? "Invalid reference: " + value : value, invalid };
}

export type EditorShape =
  | { kind: "boolean" }
  | { kind: "number"; step: string; min: number | null; max: number | null }
  | { kind: "text" };

export function editorFor(dataType: string): EditorShape {
  switch (dataType) {
    case "Boolean":
      return { kind: "boolean" };
    case "Integer":
      return { kind: "number", step: "1", min: -2147483648, max: 2147483647 };
    case "Byte":
      return { kind: "number", step: "1", min: -128, max: 127 };
    case "Short":
      return { kind: "number", step: "1", min: -32768, max: 32767 };
    case "Float":
      return { kind: "number", step: "any", min: null, max: null };
    default:
      return { kind: "text" };
  }
}

// --- Status and hints ---

export function pageStatus(totalRows: number, sourceRows: number, narrowed: boolean): string {
  return narrowed
    ? counted(totalRows, "match", "matches") + " in " + counted(sourceRows, "row")
    : counted(totalRows, "row") + " loaded";
}

export function editorHint(columns: readonly ColumnInfo[]): string {
  return columns.some((column) => column.reference !== null)
    ? "Click relationships to follow · double-click to edit"
    : "Double-click any cell to edit it";
}

export function rowsText(count: number): string {
  return plural(count, "row");
}

export function deleteQuestion(count: number, tableName: string): string {
  return (
    "Delete " + count + " selected " + tableName + " " + rowsText(count) +
    "? Spokewright will block the operation if another profiled record still references them."
  );
}

// --- Context bar ---

export const DOMAIN_TABLES = ["DYN_cyclist", "DYN_team", "STA_race"];
export const SUPPORTED_PROFILES = ["yrx-2025", "yrx-2026"];
const ROWS_BLOCKED = "Finish or revert cell edits before changing rows";
const DOMAIN_ONLY = "Available for Cyclists, Teams, and Races";

export interface ContextInputs {
  /** The current page's table name and counts, or null without a page. */
  page: { tableName: string; sourceRows: number; totalRows: number } | null;
  selected: number;
  filterCount: number;
  searchSet: boolean;
  pendingCellEdits: boolean;
  historyLocked: boolean;
  profileId: string | null;
}

export interface ButtonState {
  enabled: boolean;
  title?: string;
}

export interface ContextState {
  filterCount: number;
  filterActive: boolean;
  selectionCount: number;
  filter: ButtonState;
  columns: ButtonState;
  csv: ButtonState;
  bulk: ButtonState;
  domainBulk: ButtonState;
  wizard: ButtonState;
  addRow: ButtonState;
  deleteRows: ButtonState;
}

export function contextState(input: ContextInputs): ContextState {
  const P = input.page !== null;
  const F = P && !input.pendingCellEdits && !input.historyLocked;
  const S = input.selected;
  const domain = input.page !== null && DOMAIN_TABLES.includes(input.page.tableName);
  const supported = input.profileId !== null && SUPPORTED_PROFILES.includes(input.profileId);
  const filterCount = input.filterCount + (input.searchSet ? 1 : 0);
  const emptyTable = input.page !== null && input.page.sourceRows === 0;
  return {
    filterCount,
    filterActive: filterCount > 0,
    selectionCount: S,
    filter: { enabled: P },
    columns: { enabled: P },
    csv: { enabled: P },
    bulk: { enabled: P && !(S === 0 && input.page!.totalRows === 0) },
    domainBulk: {
      enabled: domain && supported && S > 0,
      title: domain ? (S === 0 ? "Select one or more rows first" : "Open YRX-aware multi-table operations") : DOMAIN_ONLY,
    },
    wizard: {
      enabled: domain && supported && S === 1 && F,
      title: domain ? (S === 1 ? "Create a validated record from the selected template" : "Select exactly one template row") : DOMAIN_ONLY,
    },
    addRow: {
      enabled: F && (emptyTable || S === 1),
      title: input.pendingCellEdits
        ? ROWS_BLOCKED
        : emptyTable
          ? "Create the first row with safe default values"
          : "Select one row to use as the new row's template",
    },
    deleteRows: {
      enabled: F && S > 0,
      title: input.pendingCellEdits ? ROWS_BLOCKED : "Delete selected rows after checking incoming relationships",
    },
  };
}

/** The workspace's create button: a record of a domain workspace shown, no cell edit pending, history free. */
export function createEntityEnabled(
  recordShown: boolean,
  workspaceId: string | null,
  pendingCellEdits: boolean,
  historyLocked: boolean,
): boolean {
  return recordShown && workspaceId !== null && ["cyclists", "teams", "races"].includes(workspaceId) && !pendingCellEdits && !historyLocked;
}

// --- Reference picker ---

/**
 * The options to draw: with a blank search, a labelled old value missing from the answer goes
 * first, so the current choice stays visible.
 */
export function pickerOptions(
  options: readonly ReferenceOption[],
  search: string,
  oldValue: string,
  oldLabel: string | null,
): ReferenceOption[] {
  if (search.trim() === "" && oldLabel !== null && !options.some((option) => option.value === oldValue)) {
    return [{ value: oldValue, label: oldLabel }, ...options];
  }
  return [...options];
}

export function pickerSummary(total: number, shown: number): string {
  if (total > shown) return formatCount(total) + " matches · showing first " + shown;
  return counted(total, "match", "matches");
}

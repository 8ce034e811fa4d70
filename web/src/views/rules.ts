// The rules of the filter, saved-view and column tools as plain functions: which operators a column
// offers, how filters are tidied before use, how saved views are read, built and matched to a table.
import type { ColumnInfo, FilterMode, FilterOperator, TableFilterInput, TableSortInput } from "../api/types";
import { isPlainObject } from "../shell/storage";
import { defaultLayout, type ColumnLayout } from "../grid/rules";

// --- Operators ---

export interface OperatorChoice {
  value: FilterOperator;
  label: string;
}

const NUMERIC_OPERATORS: readonly OperatorChoice[] = [
  { value: "equals", label: "Equals" },
  { value: "notEquals", label: "Does not equal" },
  { value: "isEmpty", label: "Is empty / none" },
  { value: "isNotEmpty", label: "Is not empty" },
  { value: "greaterThan", label: "Greater than" },
  { value: "greaterOrEqual", label: "At least" },
  { value: "lessThan", label: "Less than" },
  { value: "lessOrEqual", label: "At most" },
  { value: "between", label: "Between" },
];

const TEXT_OPERATORS: readonly OperatorChoice[] = [
  { value: "contains", label: "Contains" },
  { value: "startsWith", label: "Starts with" },
  { value: "endsWith", label: "Ends with" },
  { value: "equals", label: "Equals" },
  { value: "notEquals", label: "Does not equal" },
  { value: "isEmpty", label: "Is empty / none" },
  { value: "isNotEmpty", label: "Is not empty" },
];

const OPERATORS = new Set<string>([...NUMERIC_OPERATORS, ...TEXT_OPERATORS].map((choice) => choice.value));

export function isFilterOperator(value: unknown): value is FilterOperator {
  return typeof value === "string" && OPERATORS.has(value);
}

const NUMERIC_TYPES = ["Integer", "Byte", "Short", "Float"];

/** Numeric columns compare by value; a reference column is matched by name or ID, so as text. */
export function operatorsFor(column: Pick<ColumnInfo, "dataType" | "reference"> | undefined): readonly OperatorChoice[] {
  return column !== undefined && column.reference === null && NUMERIC_TYPES.includes(column.dataType) ? NUMERIC_OPERATORS : TEXT_OPERATORS;
}

/** Operators whose value field is not used. */
export function takesNoValue(operator: FilterOperator): boolean {
  return operator === "isEmpty" || operator === "isNotEmpty";
}

/**
 * The filter once its column is `columnIndex`: an operator the new column does not offer becomes its
 * first one, and a range end stays only while the operator is "between".
 */
export function withColumn(filter: TableFilterInput, columns: readonly ColumnInfo[], columnIndex: number): TableFilterInput {
  const offered = operatorsFor(columns[columnIndex]);
  const operator = offered.some((choice) => choice.value === filter.operator) ? filter.operator : offered[0]!.value;
  return withOperator({ ...filter, columnIndex }, operator);
}

export function withOperator(filter: TableFilterInput, operator: FilterOperator): TableFilterInput {
  return { ...filter, operator, secondValue: operator === "between" ? (filter.secondValue ?? null) : null };
}

/** The filter "Add filter" appends: the first column, its first operator, no values. */
export function newFilter(columns: readonly ColumnInfo[]): TableFilterInput | null {
  const first = columns[0];
  if (first === undefined) return null;
  return { columnIndex: first.position, operator: operatorsFor(first)[0]!.value, value: "", secondValue: null };
}

/**
 * Filters as they are applied or saved: values trimmed, an empty range end absent, and every filter
 * without a value dropped unless its operator needs none.
 */
export function normaliseFilters(filters: readonly TableFilterInput[]): TableFilterInput[] {
  const kept: TableFilterInput[] = [];
  for (const filter of filters) {
    const value = filter.value.trim();
    const second = filter.secondValue?.trim() ?? "";
    if (value === "" && !takesNoValue(filter.operator)) continue;
    kept.push({ columnIndex: filter.columnIndex, operator: filter.operator, value, secondValue: second === "" ? null : second });
  }
  return kept;
}

/** True when a "between" filter has no range end: such filters are refused before use. */
export function lacksRangeEnd(filters: readonly TableFilterInput[]): boolean {
  return filters.some((filter) => filter.operator === "between" && (filter.secondValue ?? null) === null);
}

// --- Saved views in storage ---

/**
 * A saved view as stored. The reader checks only what it must to keep the entry; the lists of sort
 * keys and column names are checked item by item when the view is loaded, since the list is written
 * back as read.
 */
export interface StoredView {
  id: string;
  name: string;
  profileId: string;
  tableName: string;
  search: string;
  filterMode: FilterMode;
  filters: { columnName: string; operator: FilterOperator; value: string; secondValue?: unknown }[];
  sort: unknown[];
  columnOrder: unknown[];
  hiddenColumns: unknown[];
  pinnedColumns: unknown[];
}

function isStoredFilter(value: unknown): boolean {
  return isPlainObject(value) && typeof value.columnName === "string" && isFilterOperator(value.operator) && typeof value.value === "string";
}

function isStoredView(value: unknown): value is StoredView {
  if (!isPlainObject(value)) return false;
  const texts = ["id", "name", "profileId", "tableName", "search"].every((key) => typeof value[key] === "string");
  const lists = ["sort", "columnOrder", "hiddenColumns", "pinnedColumns"].every((key) => Array.isArray(value[key]));
  return (
    texts &&
    lists &&
    (value.filterMode === "all" || value.filterMode === "any") &&
    Array.isArray(value.filters) &&
    value.filters.every(isStoredFilter)
  );
}

/** The stored list's well-formed views; anything but a list reads as none. */
export function readSavedViews(stored: unknown): StoredView[] {
  return Array.isArray(stored) ? stored.filter(isStoredView) : [];
}

/** The profile a view belongs to: the database's profile id, or "raw" without one. */
export function viewProfile(profileId: string | null): string {
  return profileId ?? "raw";
}

/** The views of one table of one profile, sorted by name. */
export function viewsForTable(views: readonly StoredView[], profileId: string | null, tableName: string, collator: Intl.Collator): StoredView[] {
  const profile = viewProfile(profileId);
  return views.filter((view) => view.profileId === profile && view.tableName === tableName).sort((a, b) => collator.compare(a.name, b.name));
}

export function newViewId(now: number, random: number): string {
  return now + "-" + random.toString(16).replace(/^0\./, "");
}

export interface ViewSource {
  name: string;
  profileId: string | null;
  tableName: string;
  search: string;
  filterMode: FilterMode;
  /** Normalised filters. */
  filters: readonly TableFilterInput[];
  sort: readonly TableSortInput[];
  layout: ColumnLayout;
  columns: readonly ColumnInfo[];
}

/** The view to store, by raw column names; a position the page no longer has is left out. */
export function buildView(source: ViewSource, id: string): StoredView {
  const nameAt = (position: number): string | undefined => source.columns[position]?.name;
  const names = (positions: Iterable<number>): string[] => [...positions].map(nameAt).filter((name): name is string => name !== undefined);
  const inOrder = (set: Set<number>): number[] => source.layout.order.filter((position) => set.has(position));
  const filters: StoredView["filters"] = [];
  for (const filter of source.filters) {
    const columnName = nameAt(filter.columnIndex);
    if (columnName !== undefined) filters.push({ columnName, operator: filter.operator, value: filter.value, secondValue: filter.secondValue ?? null });
  }
  const sort: { columnName: string; direction: string }[] = [];
  for (const key of source.sort) {
    const columnName = nameAt(key.columnIndex);
    if (columnName !== undefined) sort.push({ columnName, direction: key.direction });
  }
  return {
    id,
    name: source.name,
    profileId: viewProfile(source.profileId),
    tableName: source.tableName,
    search: source.search,
    filterMode: source.filterMode,
    filters,
    sort,
    columnOrder: names(source.layout.order),
    hiddenColumns: names(inOrder(source.layout.hidden)),
    pinnedColumns: names(inOrder(source.layout.pinned)),
  };
}

/**
 * The list with `view` saved: a view of the same profile and table whose name differs at most in
 * letter case is replaced in place and lends its id; otherwise the view is appended.
 */
export function withSavedView(views: readonly StoredView[], view: StoredView): StoredView[] {
  const name = view.name.toLowerCase();
  const at = views.findIndex((other) => other.profileId === view.profileId && other.tableName === view.tableName && other.name.toLowerCase() === name);
  if (at < 0) return [...views, view];
  const next = [...views];
  next[at] = { ...view, id: views[at]!.id };
  return next;
}

// --- Loading a view ---

export interface LoadedView {
  search: string;
  filterMode: FilterMode;
  filters: TableFilterInput[];
  sort: TableSortInput[];
  layout: ColumnLayout;
  /** Filters and sort keys dropped because the table has no column of their name. */
  missing: number;
}

/** The first position of each raw column name, as lookups by name take the first match. */
function positionsByName(columns: readonly ColumnInfo[]): Map<string, number> {
  const positions = new Map<string, number>();
  for (const column of columns) if (!positions.has(column.name)) positions.set(column.name, column.position);
  return positions;
}

/** The known positions of a stored name list, each once; names that are not text are skipped. */
function knownPositions(names: readonly unknown[], positions: Map<string, number>): number[] {
  const found = new Set<number>();
  for (const name of names) {
    const position = typeof name === "string" ? positions.get(name) : undefined;
    if (position !== undefined) found.add(position);
  }
  return [...found];
}

/**
 * A stored view mapped onto the page's columns. A stored entry can have been written by anything,
 * so each sort key and name is checked here: a sort key without a text column name and a known
 * direction, or a range end that is not text, would otherwise go out with every page request.
 */
export function loadView(view: StoredView, columns: readonly ColumnInfo[]): LoadedView {
  const positions = positionsByName(columns);
  let missing = 0;
  const filters: TableFilterInput[] = [];
  for (const filter of view.filters) {
    const columnIndex = positions.get(filter.columnName);
    if (columnIndex === undefined) {
      missing++;
      continue;
    }
    const second = filter.secondValue;
    filters.push({ columnIndex, operator: filter.operator, value: filter.value, secondValue: typeof second === "string" ? second : null });
  }
  const sort: TableSortInput[] = [];
  for (const key of view.sort) {
    if (!isPlainObject(key) || typeof key.columnName !== "string") continue;
    const direction = key.direction;
    if (direction !== "ascending" && direction !== "descending") continue;
    const columnIndex = positions.get(key.columnName);
    if (columnIndex === undefined) missing++;
    else sort.push({ columnIndex, direction });
  }
  return { search: view.search, filterMode: view.filterMode, filters, sort, layout: loadedLayout(view, columns), missing };
}

/**
 * The stored layout on these columns: the known columns of the stored order, then every other one in
 * position order. A layout that hides every column shows the first of its order.
 */
export function loadedLayout(view: Pick<StoredView, "columnOrder" | "hiddenColumns" | "pinnedColumns">, columns: readonly ColumnInfo[]): ColumnLayout {
  const positions = positionsByName(columns);
  const layout = defaultLayout(columns.length);
  const stored = knownPositions(view.columnOrder, positions);
  const placed = new Set(stored);
  layout.order = [...stored, ...layout.order.filter((position) => !placed.has(position))];
  layout.hidden = new Set(knownPositions(view.hiddenColumns, positions));
  layout.pinned = new Set(knownPositions(view.pinnedColumns, positions));
  const first = layout.order[0];
  if (first !== undefined && layout.order.every((position) => layout.hidden.has(position))) layout.hidden.delete(first);
  return layout;
}

export function loadedMessage(missing: number): string {
  if (missing === 0) return "Search, filters, sorting, and columns restored.";
  return missing + " missing saved column" + (missing === 1 ? " was" : "s were") + " ignored.";
}

// --- Columns tool ---

/** The layout with the column at `from` in the order moved by `step` places; unchanged at an edge. */
export function movedColumn(layout: ColumnLayout, from: number, step: -1 | 1): ColumnLayout {
  const to = from + step;
  if (from < 0 || to < 0 || to >= layout.order.length) return layout;
  const order = [...layout.order];
  [order[from], order[to]] = [order[to]!, order[from]!];
  return { order, hidden: new Set(layout.hidden), pinned: new Set(layout.pinned) };
}

/** True when hiding this column would leave the table without a visible one. */
export function isLastVisible(layout: ColumnLayout, position: number): boolean {
  return !layout.hidden.has(position) && layout.order.every((other) => other === position || layout.hidden.has(other));
}

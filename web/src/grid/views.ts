// What the page keeps per table of the open database: filters, filter mode, sort keys, column
// layout and selected rows. The filter and column tools edit filters and layouts; the grid reads them.
import type { FilterMode, TableFilterInput, TableSortInput } from "../api/types";
import { fittingLayout, type ColumnLayout } from "./rules";

export interface TableView {
  filters: TableFilterInput[];
  filterMode: FilterMode;
  sort: TableSortInput[];
  layout: ColumnLayout | undefined;
  /** Row indices; kept across pages, sorting, searching and filtering. */
  selection: Set<number>;
}

const views = new Map<number, TableView>();

export function tableView(tableIndex: number): TableView {
  let view = views.get(tableIndex);
  if (!view) {
    view = { filters: [], filterMode: "all", sort: [], layout: undefined, selection: new Set() };
    views.set(tableIndex, view);
  }
  return view;
}

/** The table's layout, replaced by the default (and stored) when it does not fit the column count. */
export function layoutFor(tableIndex: number, columnCount: number): ColumnLayout {
  const view = tableView(tableIndex);
  view.layout = fittingLayout(view.layout, columnCount);
  return view.layout;
}

/** Every table's view belongs to the database that was open; another database starts afresh. */
export function discardViews(): void {
  views.clear();
}

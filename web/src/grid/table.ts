// The virtual grid of one table: opening a table at a row, loading and drawing pages, scrolling,
// sorting, searching, the row selection and the context bar.
import { errorText } from "../api/bridge";
import { get_table_page } from "../api/commands";
import type { TablePage } from "../api/types";
import { setEditorMode } from "../shell/database-view";
import { el, setShown } from "../shell/dom";
import { cellKey, type ShownCell } from "../shell/editing";
import { formatCount } from "../shell/format";
import { showError } from "../shell/notices";
import { els, state } from "../shell/page";
import { screens } from "../shell/screens";
import { renderTableList, renderWorkspaceList } from "../shell/sidebar";
import {
  cellView,
  contextState,
  editorHint,
  gridTemplate,
  gridWidth,
  headerSubline,
  headerTooltip,
  offsetAfterScroll,
  PAGE_SIZE,
  pageStartFor,
  pageStatus,
  pinnedLeft,
  ROW_HEIGHT,
  scrollTopForRow,
  SEARCH_DELAY_MS,
  sortAfterClick,
  sortIndicator,
  visibleColumns,
  type ButtonState,
} from "./rules";
import { layoutFor, tableView } from "./views";

/** Hooks of the cell editor and the reference follow, which a redraw or a new table must end. */
export const gridEvents = {
  beforeRedraw: (): void => {},
  tableChanging: (): void => {},
};

let searchText = "";
let searchTimer: number | undefined;
let pageRequest = 0;
/** The offset of the latest page request while it is unanswered; a scroll does not ask for it again. */
let pendingOffset: number | null = null;
let scrollCheckQueued = false;
// Scrolling asks for a page while at most this many are unanswered; a scroll beyond that waits for
// an answer and is checked again then, so fast scrolling cannot pile up requests on the native side.
const SCROLL_LOADS_IN_FLIGHT = 2;
let loadsInFlight = 0;
let scrollCheckDeferred = false;
let openSerial = 0;

export function currentSearch(): string {
  return searchText;
}

/** Counts opens, so that a flow that waited can tell whether the user has moved on. */
export function openCount(): number {
  return openSerial;
}

export function activePage(): TablePage | null {
  const page = state.tablePage;
  return page && page.tableIndex === state.activeTableIndex ? page : null;
}

// --- Loading ---

/** Loads the active table's page at an offset; resolves once the answer is applied or dropped. */
export async function loadPage(offset: number): Promise<void> {
  const tableIndex = state.activeTableIndex;
  if (tableIndex === null) return;
  const number = ++pageRequest;
  pendingOffset = offset;
  const { gridLoading } = els();
  setShown(gridLoading, true);
  const view = tableView(tableIndex);
  loadsInFlight++;
  try {
    const page = await get_table_page({
      tableIndex,
      offset,
      limit: PAGE_SIZE,
      search: searchText === "" ? null : searchText,
      filters: view.filters,
      filterMode: view.filterMode,
      sort: view.sort,
    });
    // An older answer, or one for a table that is no longer shown, must not replace a newer page.
    if (number !== pageRequest || page.tableIndex !== state.activeTableIndex || tableIndex !== state.activeTableIndex) return;
    applyPage(page);
  } catch (error) {
    if (number === pageRequest) showError("Could not load table", errorText(error));
  } finally {
    loadsInFlight--;
    if (number === pageRequest) {
      pendingOffset = null;
      setShown(gridLoading, false);
    }
    if (scrollCheckDeferred) {
      scrollCheckDeferred = false;
      checkScroll();
    }
  }
}

export function reloadCurrent(): Promise<void> {
  return loadPage(activePage()?.offset ?? 0);
}

function applyPage(page: TablePage): void {
  state.tablePage = page;
  renderPage();
  refreshContextBar();
  const view = tableView(page.tableIndex);
  const { editorHint: hint, statusText } = els();
  hint.textContent = editorHint(page.columns);
  statusText.textContent = pageStatus(page.totalRows, page.sourceRows, searchText !== "" || view.filters.length > 0);
}

/** Ends what belonged to the previous database: requests in flight, the search, the drawn grid. */
export function resetGrid(): void {
  gridEvents.tableChanging();
  window.clearTimeout(searchTimer);
  pageRequest++;
  pendingOffset = null;
  openSerial++;
  searchText = "";
  const { gridLoading, gridHeader, gridRows } = els();
  setShown(gridLoading, false);
  gridEvents.beforeRedraw();
  gridHeader.replaceChildren();
  gridRows.replaceChildren();
  refreshContextBar();
}

// --- Opening a table ---

function leaveWorkspaceMode(): void {
  const { editor, rowSearch } = els();
  if (state.activeWorkspace === null && !editor.classList.contains("is-entity-mode")) return;
  state.activeWorkspace = null;
  state.workspaceRecord = null;
  rowSearch.placeholder = "Search this table";
  setEditorMode("table");
  renderWorkspaceList();
}

/** Opens a table at a row (default the first); resolves once its page is shown and scrolled to. */
export async function openTableAt(tableIndex: number, row = 0): Promise<void> {
  const table = state.database?.tables.find((t) => t.index === tableIndex);
  if (!table) return;
  const serial = ++openSerial;
  gridEvents.tableChanging();
  leaveWorkspaceMode();

  const e = els();
  state.activeTableIndex = tableIndex;
  // The page shown belongs to the previous table; until the new one arrives there is none.
  state.tablePage = null;
  window.clearTimeout(searchTimer);
  searchText = "";
  e.rowSearch.value = "";

  e.activeTableName.textContent = table.displayName;
  e.activeTableName.title = table.profiled ? table.name : table.displayName;
  e.visibleRows.textContent = formatCount(table.rowCount);
  e.columnCount.textContent = formatCount(table.columnCount);

  setShown(e.gridPlaceholder, false);
  setShown(e.gridViewport, true);
  gridEvents.beforeRedraw();
  e.gridHeader.replaceChildren();
  e.gridRows.replaceChildren();
  e.gridCanvas.style.height = "1px";
  e.gridViewport.scrollTo({ top: 0, left: 0 });
  renderTableList();
  refreshContextBar();

  await loadPage(pageStartFor(row));
  // The canvas has its height only once the page is drawn; scrolling earlier would be clamped.
  if (row > 0 && serial === openSerial && activePage() !== null) {
    e.gridViewport.scrollTo({ top: scrollTopForRow(row), left: 0 });
  }
}

// --- Drawing ---

function headerCell(page: TablePage, position: number, pinnedPlace: number | null): HTMLElement {
  const column = page.columns[position]!;
  const sort = tableView(page.tableIndex).sort;
  const mark = sortIndicator(sort, position);
  const cell = el("div", { className: "grid-head-cell", title: headerTooltip(column), attrs: { "data-col": String(position) } }, [
    el("span", { className: "grid-head-name", text: column.displayName }),
    el("span", { className: "grid-head-sub", text: headerSubline(column) }),
  ]);
  if (mark !== "") cell.append(el("span", { className: "grid-sort-mark", text: mark }));
  if (pinnedPlace !== null) pin(cell, pinnedPlace);
  return cell;
}

function pin(node: HTMLElement, pinnedPlace: number): void {
  node.classList.add("is-pinned");
  node.style.left = pinnedLeft(pinnedPlace) + "px";
}

/** Writes what a cell shows; the cell keeps its value (and label) as data for the editor and the picker. */
export function fillCell(cell: HTMLElement, tableIndex: number, shown: ShownCell): void {
  const view = cellView(shown.value, shown.referenceLabel, shown.referenceValid);
  cell.dataset.value = shown.value;
  if (shown.referenceLabel !== null) cell.dataset.label = shown.referenceLabel;
  else delete cell.dataset.label;
  cell.title = view.title;
  cell.classList.toggle("is-invalid-reference", view.invalid);
  cell.classList.toggle("has-reference", view.tag !== null);
  cell.classList.toggle("is-modified", screens().history.isCellPending(cellKey(tableIndex, Number(cell.dataset.row), Number(cell.dataset.col))));
  if (view.tag !== null) {
    cell.replaceChildren(el("span", { className: "grid-cell-label", text: view.text }), el("span", { className: "grid-cell-tag", text: view.tag }));
  } else {
    cell.replaceChildren(el("span", { className: "grid-cell-text", text: view.text }));
  }
}

export function renderPage(): void {
  const page = activePage();
  if (!page) return;
  gridEvents.beforeRedraw();
  const e = els();
  const layout = layoutFor(page.tableIndex, page.columns.length);
  const shown = visibleColumns(layout);
  const pinnedPlaces = new Map<number, number>();
  for (const position of shown) if (layout.pinned.has(position)) pinnedPlaces.set(position, pinnedPlaces.size);
  const template = gridTemplate(shown.length);
  const width = gridWidth(shown.length) + "px";
  const selection = tableView(page.tableIndex).selection;

  const header = document.createDocumentFragment();
  const corner = el("button", { className: "grid-corner", text: "#", title: "Select or clear the loaded rows", attrs: { type: "button", tabindex: "-1" } });
  header.append(corner, ...shown.map((position) => headerCell(page, position, pinnedPlaces.get(position) ?? null)));

  const rows = document.createDocumentFragment();
  page.rows.forEach((row, place) => {
    const line = el("div", { className: "grid-row" + (selection.has(row.rowIndex) ? " is-selected" : ""), attrs: { "data-row": String(row.rowIndex) } });
    line.style.top = ROW_HEIGHT * (page.offset + place) + "px";
    line.style.gridTemplateColumns = template;
    line.style.width = width;
    line.append(el("button", { className: "row-selector", text: String(row.rowIndex + 1), attrs: { type: "button", tabindex: "-1" } }));
    for (const position of shown) {
      const cell = el("div", { className: "grid-cell", attrs: { tabindex: "-1", "data-row": String(row.rowIndex), "data-col": String(position) } });
      const source = row.cells[position];
      fillCell(cell, page.tableIndex, source ?? { value: "", referenceLabel: null, referenceValid: null });
      const pinnedPlace = pinnedPlaces.get(position);
      if (pinnedPlace !== undefined) pin(cell, pinnedPlace);
      line.append(cell);
    }
    rows.append(line);
  });

  e.gridHeader.style.gridTemplateColumns = template;
  e.gridHeader.style.width = width;
  e.gridHeader.replaceChildren(header);
  e.gridCanvas.style.height = Math.max(1, ROW_HEIGHT * page.totalRows) + "px";
  e.gridCanvas.style.width = width;
  e.gridRows.replaceChildren(rows);
  e.visibleRows.textContent = formatCount(page.totalRows);
  e.columnCount.textContent = formatCount(shown.length);
}

/** The drawn cell of a row and column position, if it is on the page shown. */
export function shownCellElement(rowIndex: number, columnIndex: number): HTMLElement | null {
  return els().gridRows.querySelector<HTMLElement>(`.grid-cell[data-row="${rowIndex}"][data-col="${columnIndex}"]`);
}

/** Rewrites one cell of the page shown, in the page and on screen; other tables and rows are left alone. */
export function renderShownCell(tableIndex: number, rowIndex: number, columnIndex: number, shown: ShownCell): void {
  const page = activePage();
  if (!page || page.tableIndex !== tableIndex) return;
  const row = page.rows.find((r) => r.rowIndex === rowIndex);
  if (!row || columnIndex >= row.cells.length) return;
  row.cells[columnIndex] = { value: shown.value, referenceLabel: shown.referenceLabel, referenceValid: shown.referenceValid };
  const cell = shownCellElement(rowIndex, columnIndex);
  if (cell && !cell.classList.contains("is-editing")) fillCell(cell, tableIndex, shown);
}

/** Marks the shown cells of the active table as modified exactly when they are pending. */
export function markPendingCells(): void {
  const page = activePage();
  if (page) refreshModifiedMarks(page.tableIndex);
}

function refreshModifiedMarks(tableIndex: number): void {
  const { history } = screens();
  for (const cell of els().gridRows.querySelectorAll<HTMLElement>(".grid-cell")) {
    cell.classList.toggle("is-modified", history.isCellPending(cellKey(tableIndex, Number(cell.dataset.row), Number(cell.dataset.col))));
  }
}

// --- Scrolling ---

function checkScroll(): void {
  const page = activePage();
  if (!page) return;
  const next = offsetAfterScroll(els().gridViewport.scrollTop, page.offset, page.rows.length);
  if (next === null || next === pendingOffset) return;
  if (loadsInFlight >= SCROLL_LOADS_IN_FLIGHT) {
    scrollCheckDeferred = true;
    return;
  }
  void loadPage(next);
}

function onScroll(): void {
  if (scrollCheckQueued) return;
  scrollCheckQueued = true;
  window.requestAnimationFrame(() => {
    scrollCheckQueued = false;
    checkScroll();
  });
}

function scrollToTop(): void {
  const { gridViewport } = els();
  gridViewport.scrollTo({ top: 0, left: gridViewport.scrollLeft });
}

// --- Sorting and searching ---

function sortBy(position: number, shift: boolean): void {
  const tableIndex = state.activeTableIndex;
  if (tableIndex === null) return;
  const view = tableView(tableIndex);
  view.sort = sortAfterClick(view.sort, position, shift);
  scrollToTop();
  void loadPage(0);
}

function runSearch(): void {
  // An entity workspace runs its own search on this field.
  if (state.activeWorkspace !== null) return;
  searchText = els().rowSearch.value;
  scrollToTop();
  if (state.activeTableIndex !== null) void loadPage(0);
}

/** Clears the search text and its field (after a row is added the new row must be visible). */
export function clearSearch(): void {
  window.clearTimeout(searchTimer);
  searchText = "";
  els().rowSearch.value = "";
}

// --- Selection ---

function toggleRow(rowIndex: number): void {
  const page = activePage();
  if (!page) return;
  const selection = tableView(page.tableIndex).selection;
  if (selection.has(rowIndex)) selection.delete(rowIndex);
  else selection.add(rowIndex);
  renderPage();
  refreshContextBar();
}

function toggleLoadedRows(): void {
  const page = activePage();
  if (!page) return;
  const selection = tableView(page.tableIndex).selection;
  const all = page.rows.length > 0 && page.rows.every((row) => selection.has(row.rowIndex));
  for (const row of page.rows) {
    if (all) selection.delete(row.rowIndex);
    else selection.add(row.rowIndex);
  }
  renderPage();
  refreshContextBar();
}

export function clearSelection(tableIndex: number): void {
  tableView(tableIndex).selection.clear();
  if (activePage()?.tableIndex === tableIndex) {
    for (const row of els().gridRows.querySelectorAll(".grid-row.is-selected")) row.classList.remove("is-selected");
  }
  refreshContextBar();
}

// --- Context bar ---

function applyButton(button: HTMLButtonElement, rule: ButtonState): void {
  button.disabled = !rule.enabled;
  if (rule.title !== undefined) button.title = rule.title;
}

/** Re-evaluates the context bar's tools, and marks every shown cell whose edit is pending. */
export function refreshContextBar(): void {
  const e = els();
  const page = activePage();
  const tableIndex = state.activeTableIndex;
  const view = tableIndex !== null ? tableView(tableIndex) : null;
  const rules = contextState({
    page,
    selected: view?.selection.size ?? 0,
    filterCount: view?.filters.length ?? 0,
    searchSet: searchText !== "",
    pendingCellEdits: screens().history.hasPendingCellEdits(),
    historyLocked: screens().history.isLocked(),
    profileId: state.database?.profile?.id ?? null,
  });
  e.filterCount.textContent = String(rules.filterCount);
  setShown(e.filterCount, rules.filterCount > 0);
  e.filterButton.classList.toggle("is-active", rules.filterActive);
  e.selectionCount.textContent = String(rules.selectionCount);
  setShown(e.selectionCount, rules.selectionCount > 0);
  applyButton(e.filterButton, rules.filter);
  applyButton(e.columnsButton, rules.columns);
  applyButton(e.csvButton, rules.csv);
  applyButton(e.bulkButton, rules.bulk);
  applyButton(e.domainBulkButton, rules.domainBulk);
  applyButton(e.wizardButton, rules.wizard);
  applyButton(e.addRowButton, rules.addRow);
  applyButton(e.deleteRowsButton, rules.deleteRows);
  if (page) refreshModifiedMarks(page.tableIndex);
}

// --- Wiring ---

export interface CellHandlers {
  click(cell: HTMLElement): void;
  doubleClick(cell: HTMLElement): void;
}

export function attachTable(cells: CellHandlers): void {
  const { gridViewport, gridHeader, gridRows, rowSearch } = els();
  gridViewport.addEventListener("scroll", onScroll, { passive: true });
  gridHeader.addEventListener("click", (event) => {
    const target = event.target as Element;
    if (target.closest(".grid-corner")) return toggleLoadedRows();
    const head = target.closest<HTMLElement>(".grid-head-cell");
    if (head) sortBy(Number(head.dataset.col), event.shiftKey);
  });
  gridRows.addEventListener("click", (event) => {
    const target = event.target as Element;
    const selector = target.closest(".row-selector");
    if (selector) {
      const row = selector.closest<HTMLElement>(".grid-row");
      if (row) toggleRow(Number(row.dataset.row));
      return;
    }
    const cell = target.closest<HTMLElement>(".grid-cell");
    if (cell) cells.click(cell);
  });
  gridRows.addEventListener("dblclick", (event) => {
    const cell = (event.target as Element).closest<HTMLElement>(".grid-cell");
    if (cell) cells.doubleClick(cell);
  });
  rowSearch.addEventListener("input", () => {
    window.clearTimeout(searchTimer);
    searchTimer = window.setTimeout(runSearch, SEARCH_DELAY_MS);
  });
}

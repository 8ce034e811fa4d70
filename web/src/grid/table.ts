// The virtual grid of one table: opening a table at a row, loading and drawing pages, scrolling,
// sorting, searching, the row selection and the context bar.
import { errorText } from "../api/bridge";
import { get_table_page, type TablePageQuery } from "../api/commands";
import type { TablePage } from "../api/types";
import { setEditorMode } from "../shell/database-view";
import { el, setPlaceholder, setShown } from "../shell/dom";
import { cellKey } from "../shell/editing";
import type { ShownCell } from "../shell/records";
import { formatCount } from "../shell/format";
import { showError } from "../shell/notices";
import { els, state } from "../shell/page";
import { setDisabled } from "../shell/focus";
import { screens } from "../shell/screens";
import { renderTableList, renderWorkspaceList } from "../shell/sidebar";
import { setStatus } from "../shell/status";
import {
  cellView,
  COLUMN_MARGIN,
  columnRange,
  contextState,
  editorHint,
  gridTemplate,
  gridWidth,
  headerSortState,
  headerSubline,
  headerTooltip,
  nextPageOffset,
  offsetAfterScroll,
  PAGE_SIZE,
  pageStartFor,
  rangeHolds,
  pageStatus,
  pinnedLeft,
  ROW_HEIGHT,
  scrollTopForRow,
  SEARCH_DELAY_MS,
  sortAfterClick,
  sortIndicator,
  topRowAt,
  visibleColumns,
  type ButtonState,
  type ColumnRange,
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
//
// A steady scroll asks for the next page in its direction while the current one still fills the
// view, so that the page is at hand when the top row leaves the band (a fast scroll would otherwise
// show empty rows for as long as the answer takes); the pages shown last are kept too, for a scroll
// that turns back. Kept pages hold the rows as they were when asked for, so every load from outside
// the scroll and every rewritten cell drops them.

interface CachedPage {
  /** The query's table, search, filters and sort, and its offset. */
  key: string;
  answer: Promise<TablePage>;
  /** The answer once it has arrived. */
  page: TablePage | null;
}

const CACHED_PAGES = 4;
/** How many frames of a steady scroll a page at hand is shown ahead of the band's edge. */
const LOOKAHEAD_FRAMES = 2;
let cachedPages: CachedPage[] = [];
let prefetching = false;
let lastScrollTop = 0;
/** How far the scroll had moved at the check before the last. */
let lastMoved = 0;

function pageQuery(tableIndex: number, offset: number): TablePageQuery {
  const view = tableView(tableIndex);
  return {
    tableIndex,
    offset,
    limit: PAGE_SIZE,
    search: searchText === "" ? null : searchText,
    filters: view.filters,
    filterMode: view.filterMode,
    sort: view.sort,
  };
}

const queryKey = (query: TablePageQuery): string => JSON.stringify(query);

function dropCachedPages(): void {
  cachedPages = [];
}

function cachePage(key: string, answer: Promise<TablePage>): CachedPage {
  const entry: CachedPage = { key, answer, page: null };
  cachedPages = [entry, ...cachedPages.filter((cached) => cached.key !== key)].slice(0, CACHED_PAGES);
  answer.then(
    (page) => (entry.page = page),
    // A failed prefetch is forgotten; the scroll then asks again.
    () => (cachedPages = cachedPages.filter((cached) => cached !== entry)),
  );
  return entry;
}

/** True when the kept pages hold the answer for the page of a table at an offset. */
function pageAtHand(tableIndex: number, offset: number): boolean {
  const key = queryKey(pageQuery(tableIndex, offset));
  return cachedPages.some((cached) => cached.key === key && cached.page !== null);
}

/** Asks for the page that a steady scroll needs next, when nothing else is on its way. */
function prefetch(page: TablePage, down: boolean): void {
  if (prefetching || loadsInFlight > 0) return;
  const offset = nextPageOffset(page.offset, page.rows.length, page.totalRows, down);
  if (offset === null) return;
  const query = pageQuery(page.tableIndex, offset);
  const key = queryKey(query);
  if (cachedPages.some((cached) => cached.key === key)) return;
  prefetching = true;
  const answer = get_table_page(query);
  cachePage(key, answer);
  void answer.catch(() => {}).finally(() => (prefetching = false));
}

/** Loads the active table's page at an offset; resolves once the answer is applied or dropped. */
export function loadPage(offset: number): Promise<void> {
  dropCachedPages();
  return showPage(offset, false);
}

/** Loads a page; a scroll takes it from the kept pages when it is there. */
async function showPage(offset: number, scrolled: boolean): Promise<void> {
  const tableIndex = state.activeTableIndex;
  if (tableIndex === null) return;
  const number = ++pageRequest;
  pendingOffset = offset;
  const { gridLoading, statusText } = els();
  setShown(gridLoading, true);
  const query = pageQuery(tableIndex, offset);
  const key = queryKey(query);
  // Writing a status replaces the status element's child: another child when the answer arrives
  // means that a flow wrote its own status meanwhile, which the count of rows must not overwrite.
  const statusNode = statusText.firstChild;
  loadsInFlight++;
  try {
    const kept = scrolled ? cachedPages.find((cached) => cached.key === key) : undefined;
    let page = kept ? await kept.answer.catch(() => null) : null;
    // A kept page dropped meanwhile predates a change of the rows.
    if (page === null || (kept !== undefined && !cachedPages.includes(kept))) page = await cachePage(key, get_table_page(query)).answer;
    // An older answer, or one for a table that is no longer shown, must not replace a newer page.
    if (number !== pageRequest || page.tableIndex !== state.activeTableIndex || tableIndex !== state.activeTableIndex) return;
    applyPage(page, statusText.firstChild === statusNode);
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
      void checkScroll();
    }
  }
}

export function reloadCurrent(): Promise<void> {
  return loadPage(activePage()?.offset ?? 0);
}

function applyPage(page: TablePage, writeStatus: boolean): void {
  state.tablePage = page;
  renderPage();
  refreshContextBar();
  const view = tableView(page.tableIndex);
  const { editorHint: hint } = els();
  hint.textContent = editorHint(page.columns);
  const narrowed = searchText !== "" || view.filters.length > 0;
  showNoMatch(narrowed && page.totalRows === 0);
  if (writeStatus) setStatus(pageStatus(page.totalRows, page.sourceRows, narrowed));
}

// A search or filter that matches nothing says so in the body too, not only in the status bar.
let noMatch: HTMLElement | null = null;

function showNoMatch(shown: boolean): void {
  if (!shown) {
    noMatch?.remove();
    return;
  }
  noMatch ??= el("p", { className: "grid-no-match", text: "No matching rows" });
  if (noMatch.parentElement === null) els().gridViewport.append(noMatch);
}

/** Ends what belonged to the previous database: requests in flight, the search, the drawn grid. */
export function resetGrid(): void {
  gridEvents.tableChanging();
  dropCachedPages();
  window.clearTimeout(searchTimer);
  pageRequest++;
  pendingOffset = null;
  openSerial++;
  searchText = "";
  setShown(els().gridLoading, false);
  gridEvents.beforeRedraw();
  clearDrawing();
  refreshContextBar();
}

// --- Opening a table ---

function leaveWorkspaceMode(): void {
  const { editor, rowSearch } = els();
  // Set even when no workspace is left: an open may have replaced the workspace's database already.
  setPlaceholder(rowSearch, "Search this table");
  if (state.activeWorkspace === null && !editor.classList.contains("is-entity-mode")) return;
  screens().workspaces.reset();
  state.activeWorkspace = null;
  state.workspaceRecord = null;
  setEditorMode("table");
  renderWorkspaceList();
}

/**
 * Ends the table's pending work before a workspace takes the editor: the search delay, an open
 * editor, picker or follow, the page answers on their way, and the drawn page.
 */
export function leaveTable(): void {
  gridEvents.tableChanging();
  dropCachedPages();
  window.clearTimeout(searchTimer);
  pageRequest++;
  pendingOffset = null;
  openSerial++;
  searchText = "";
  state.activeTableIndex = null;
  state.tablePage = null;
  setShown(els().gridLoading, false);
  gridEvents.beforeRedraw();
  clearDrawing();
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
  // The page's answer writes its own status; until then the previous screen's would stand.
  setStatus("Loading " + table.displayName + "…");
  e.visibleRows.textContent = formatCount(table.rowCount);
  e.columnCount.textContent = formatCount(table.columnCount);

  setShown(e.gridPlaceholder, false);
  setShown(e.gridViewport, true);
  gridEvents.beforeRedraw();
  clearDrawing();
  e.gridCanvas.style.height = "1px";
  e.gridViewport.scrollTo({ top: 0, left: 0 });
  // Where the table opens is no scroll of the user's.
  lastScrollTop = 0;
  lastMoved = 0;
  renderTableList();
  refreshContextBar();

  await loadPage(pageStartFor(row));
  // The canvas has its height only once the page is drawn; scrolling earlier would be clamped.
  if (row > 0 && serial === openSerial && activePage() !== null) {
    e.gridViewport.scrollTo({ top: scrollTopForRow(row), left: 0 });
    lastScrollTop = e.gridViewport.scrollTop;
    lastMoved = 0;
    // Near the table's end the position is held above the row, maybe above the page loaded: that
    // page is part of the opening, so that what the caller does next comes after its answer.
    await checkScroll();
  }
}

// --- Drawing ---
//
// Pages are drawn into kept elements. A row element is refilled from page to page (a row still on
// the new page keeps its element, so a scroll rewrites only the rows that came in), a cell whose
// content is unchanged is not written again, and a row holds cells only for the pinned columns and
// the unpinned ones in view plus a margin, each placed in its own grid track. A 54-column page
// would otherwise be some 5,000 new elements on every page swap. The header holds every visible
// column; it is rebuilt only when its columns or sort keys change.

interface DrawnRow {
  line: HTMLElement;
  /** The row's first cell, which holds the selector. */
  head: HTMLElement;
  selector: HTMLButtonElement;
  rowIndex: number | null;
  top: number | null;
  /** The row's cells by column position. */
  cells: Map<number, HTMLElement>;
}

/** Every row element made so far; those not on the page shown are kept out of the document. */
const rowPool: DrawnRow[] = [];

interface Drawing {
  page: TablePage;
  shown: number[];
  pinnedCount: number;
  template: string;
  width: string;
  /** The places of the unpinned columns drawn. */
  range: ColumnRange;
  /** The row elements by the rows' places in the page. */
  rows: DrawnRow[];
}

let drawing: Drawing | null = null;
/** What the header was drawn for. */
let headerKey = "";

const EMPTY_CELL: ShownCell = { value: "", referenceLabel: null, referenceValid: null };

/** Forgets what is drawn: the rows leave the document (their elements are kept) and the header empties. */
function clearDrawing(): void {
  const { gridViewport, gridHeader, gridRows } = els();
  drawing = null;
  headerKey = "";
  for (const drawn of rowPool) drawn.rowIndex = null;
  gridHeader.replaceChildren();
  gridRows.replaceChildren();
  gridRows.setAttribute("role", "none");
  // Until a page is drawn there is no table to count.
  gridViewport.removeAttribute("aria-rowcount");
  gridViewport.removeAttribute("aria-colcount");
  showNoMatch(false);
}

function headerCell(page: TablePage, position: number, place: number, pinned: boolean): HTMLElement {
  const column = page.columns[position]!;
  const sort = tableView(page.tableIndex).sort;
  const mark = sortIndicator(sort, position);
  const track = String(place + 2);
  const cell = el("div", { className: "grid-head-cell", title: headerTooltip(column), attrs: { "data-col": String(position), role: "columnheader", "aria-colindex": track } }, [
    el("div", { className: "grid-head-name", text: column.displayName }),
    el("div", { className: "grid-head-sub", text: headerSubline(column) }),
  ]);
  // WebKitGTK names a header that has a tooltip by the tooltip; a reader should hear what the header
  // shows, with the tooltip as its description.
  const label = [column.displayName, headerSubline(column)];
  cell.style.gridColumnStart = track;
  const sortState = headerSortState(sort, position);
  if (sortState !== null) cell.setAttribute("aria-sort", sortState);
  // A lone key's arrow says what the sort state already announces; numbered marks say more.
  if (mark !== "") cell.append(el("div", { className: "grid-sort-mark", text: mark, attrs: sort.length === 1 ? { "aria-hidden": "true" } : {} }));
  if (mark !== "" && sort.length > 1) label.push(mark);
  cell.setAttribute("aria-label", label.join(" "));
  if (pinned) pin(cell, place);
  return cell;
}

function pin(node: HTMLElement, pinnedPlace: number): void {
  node.classList.add("is-pinned");
  node.style.left = pinnedLeft(pinnedPlace) + "px";
}

function unpin(node: HTMLElement): void {
  node.classList.remove("is-pinned");
  node.style.left = "";
}

/** What each cell element shows, and the first of the nodes it shows it in. */
const filled = new WeakMap<HTMLElement, { shown: ShownCell; first: ChildNode | null }>();

/** Writes what a cell shows; the cell keeps its value (and label) as data for the editor and the picker. */
export function fillCell(cell: HTMLElement, tableIndex: number, shown: ShownCell): void {
  cell.classList.toggle("is-modified", screens().history.isCellPending(cellKey(tableIndex, Number(cell.dataset.row), Number(cell.dataset.col))));
  const last = filled.get(cell);
  // An editor replaces the cell's nodes; a cancelled one puts them back.
  if (
    last !== undefined &&
    last.first === cell.firstChild &&
    !cell.classList.contains("is-editing") &&
    last.shown.value === shown.value &&
    last.shown.referenceLabel === shown.referenceLabel &&
    last.shown.referenceValid === shown.referenceValid
  ) {
    return;
  }
  const view = cellView(shown.value, shown.referenceLabel, shown.referenceValid);
  cell.dataset.value = shown.value;
  if (shown.referenceLabel !== null) cell.dataset.label = shown.referenceLabel;
  else delete cell.dataset.label;
  cell.title = view.title;
  cell.classList.remove("is-editing");
  cell.classList.toggle("is-invalid-reference", view.invalid);
  cell.classList.toggle("has-reference", view.tag !== null);
  // A plain cell holds its text directly (a block of one line is the cheapest box to lay out); a
  // labelled one the label and the id tag beside it.
  if (view.tag !== null) {
    cell.replaceChildren(el("span", { className: "grid-cell-label", text: view.text }), el("span", { className: "grid-cell-tag", text: view.tag }));
  } else {
    cell.replaceChildren(view.text);
  }
  filled.set(cell, { shown: { value: shown.value, referenceLabel: shown.referenceLabel, referenceValid: shown.referenceValid }, first: cell.firstChild });
}

function newRow(): DrawnRow {
  const line = el("div", { className: "grid-row", attrs: { role: "row" } });
  // A row holds only cells; the selector is a control inside the row's first one.
  const selector = el("button", { className: "row-selector", attrs: { type: "button", tabindex: "-1", "aria-pressed": "false" } });
  const head = el("div", { className: "grid-row-head", attrs: { role: "rowheader", "aria-colindex": "1" } }, [selector]);
  line.append(head);
  const drawn: DrawnRow = { line, head, selector, rowIndex: null, top: null, cells: new Map() };
  rowPool.push(drawn);
  return drawn;
}

/** The places a row draws: the pinned columns and the unpinned ones of the range. */
function drawnPlaces(d: Drawing): number[] {
  const places: number[] = [];
  for (let place = 0; place < d.pinnedCount; place++) places.push(place);
  for (let place = d.range.first; place <= d.range.last; place++) places.push(place);
  return places;
}

/**
 * Gives a row the cells of the drawn places. With `refill` every cell is written from the row's
 * data, as far as it changed (a new page); without it only the cells that enter are (a sideways
 * scroll), and a cell that holds an open editor is not taken for another column.
 */
function drawCells(drawn: DrawnRow, d: Drawing, rowIndex: number, cells: readonly ShownCell[], places: number[], refill: boolean): void {
  const wanted = new Map<number, number>();
  for (const place of places) wanted.set(d.shown[place]!, place);
  const free: HTMLElement[] = [];
  for (const [position, cell] of drawn.cells) {
    if (wanted.has(position) || (!refill && cell.classList.contains("is-editing"))) continue;
    drawn.cells.delete(position);
    free.push(cell);
  }
  for (const [position, place] of wanted) {
    let cell = drawn.cells.get(position);
    const entering = cell === undefined;
    if (cell === undefined) {
      cell = free.pop() ?? el("div", { className: "grid-cell", attrs: { tabindex: "-1", role: "cell" } });
      drawn.cells.set(position, cell);
    }
    if (!entering && !refill) continue;
    const row = String(rowIndex);
    const col = String(position);
    if (cell.dataset.row !== row) cell.dataset.row = row;
    if (cell.dataset.col !== col) cell.dataset.col = col;
    const track = String(place + 2);
    if (cell.style.gridColumnStart !== track) {
      cell.style.gridColumnStart = track;
      // Only some columns are drawn, so each cell says which column it is.
      cell.setAttribute("aria-colindex", track);
    }
    if (place < d.pinnedCount) pin(cell, place);
    else if (cell.classList.contains("is-pinned")) unpin(cell);
    fillCell(cell, d.page.tableIndex, cells[position] ?? EMPTY_CELL);
  }
  for (const cell of free) cell.remove();
  orderCells(drawn, places.map((place) => drawn.cells.get(d.shown[place]!)!));
}

/**
 * Puts a row's cells in column order (for reading and selecting); a page swap moves nothing. A cell
 * that holds an editor or the focus is never moved, since moving it would take the focus away: the
 * others are put before and after it.
 */
function orderCells(drawn: DrawnRow, cells: HTMLElement[]): void {
  const active = document.activeElement;
  const anchor = [...drawn.cells.values()].find((cell) => cell.classList.contains("is-editing") || (active !== null && cell.contains(active)));
  const at = anchor === undefined ? -1 : cells.indexOf(anchor);
  const place = (run: HTMLElement[], start: ChildNode | null): void => {
    let next = start;
    for (const cell of run) {
      if (next === cell) next = cell.nextSibling;
      else drawn.line.insertBefore(cell, next);
    }
  };
  if (anchor === undefined) return place(cells, drawn.head.nextSibling);
  // Drawn or not, the anchor keeps its element; without a place among the drawn cells it goes last.
  const before = at < 0 ? cells : cells.slice(0, at);
  place(before, drawn.head.nextSibling);
  if (at >= 0) place(cells.slice(at + 1), anchor.nextSibling);
}

function viewportRange(shownCount: number, pinnedCount: number, margin: number): ColumnRange {
  const { gridViewport } = els();
  // Before the viewport has a size (just shown), the window's width bounds what can be in view.
  const width = gridViewport.clientWidth > 0 ? gridViewport.clientWidth : window.innerWidth;
  return columnRange(gridViewport.scrollLeft, width, shownCount, pinnedCount, margin);
}

export function renderPage(): void {
  const page = activePage();
  if (!page) return;
  gridEvents.beforeRedraw();
  const e = els();
  const layout = layoutFor(page.tableIndex, page.columns.length);
  const shown = visibleColumns(layout);
  const pinnedCount = shown.filter((position) => layout.pinned.has(position)).length;
  const template = gridTemplate(shown.length);
  const sameColumns = drawing !== null && drawing.template === template && drawing.shown.join() === shown.join() && drawing.pinnedCount === pinnedCount;
  const previous = drawing;
  const d: Drawing = {
    page,
    shown,
    pinnedCount,
    template,
    width: gridWidth(shown.length) + "px",
    range: viewportRange(shown.length, pinnedCount, COLUMN_MARGIN),
    rows: [],
  };
  drawing = d;
  const view = tableView(page.tableIndex);

  const key = JSON.stringify([page.tableIndex, shown, pinnedCount, view.sort, page.columns.length]);
  if (key !== headerKey) {
    headerKey = key;
    const header = document.createDocumentFragment();
    const corner = el("button", { className: "grid-corner", text: "#", title: "Select or clear the loaded rows", attrs: { type: "button", tabindex: "-1" } });
    // A header holding a control is left unnamed by WebKitGTK: it is named by what it shows.
    header.append(el("div", { className: "grid-corner-head", attrs: { role: "columnheader", "aria-colindex": "1", "aria-label": "#" } }, [corner]));
    shown.forEach((position, place) => header.append(headerCell(page, position, place, place < pinnedCount)));
    e.gridHeader.style.gridTemplateColumns = d.template;
    e.gridHeader.style.width = d.width;
    e.gridHeader.replaceChildren(header);
  }

  // A row that stays on the page keeps its element; the other rows take the elements left over.
  const kept = new Map<number, DrawnRow>();
  if (previous !== null && previous.page.tableIndex === page.tableIndex) {
    for (const drawn of previous.rows) if (drawn.rowIndex !== null) kept.set(drawn.rowIndex, drawn);
  }
  const taken = new Set<DrawnRow>();
  for (const row of page.rows) {
    const drawn = kept.get(row.rowIndex);
    if (drawn) taken.add(drawn);
  }
  const spare = rowPool.filter((drawn) => !taken.has(drawn));
  let nextSpare = 0;
  const places = drawnPlaces(d);
  page.rows.forEach((row, place) => {
    let drawn = kept.get(row.rowIndex);
    if (drawn === undefined) drawn = spare[nextSpare++] ?? newRow();
    d.rows.push(drawn);
    const { line, selector } = drawn;
    const selected = view.selection.has(row.rowIndex);
    line.classList.toggle("is-selected", selected);
    if (selector.getAttribute("aria-pressed") !== String(selected)) selector.setAttribute("aria-pressed", String(selected));
    if (drawn.rowIndex !== row.rowIndex) {
      drawn.rowIndex = row.rowIndex;
      line.dataset.row = String(row.rowIndex);
      const number = String(row.rowIndex + 1);
      selector.textContent = number;
      selector.setAttribute("aria-label", "Select row " + number);
      drawn.head.setAttribute("aria-label", number);
    }
    const top = ROW_HEIGHT * (page.offset + place);
    if (drawn.top !== top) {
      drawn.top = top;
      line.style.top = top + "px";
      // The row's place among the results, counting the header row as the first.
      line.setAttribute("aria-rowindex", String(page.offset + place + 2));
    }
    if (!sameColumns || line.style.width !== d.width) {
      line.style.gridTemplateColumns = d.template;
      line.style.width = d.width;
    }
    drawCells(drawn, d, row.rowIndex, row.cells, places, true);
  });
  for (const drawn of spare.slice(nextSpare)) {
    drawn.rowIndex = null;
    drawn.line.remove();
  }
  placeRows(e.gridRows, d.rows);
  // A body group with no rows would be a group missing its rows; without rows there is only the header.
  const body = d.rows.length > 0 ? "rowgroup" : "none";
  if (e.gridRows.getAttribute("role") !== body) e.gridRows.setAttribute("role", body);
  e.gridViewport.setAttribute("aria-rowcount", String(page.totalRows + 1));
  e.gridViewport.setAttribute("aria-colcount", String(shown.length + 1));

  e.gridCanvas.style.height = Math.max(1, ROW_HEIGHT * page.totalRows) + "px";
  e.gridCanvas.style.width = d.width;
  e.visibleRows.textContent = formatCount(page.totalRows);
  e.columnCount.textContent = formatCount(shown.length);
}

/**
 * Puts the page's rows in the document in page order, so that reading the table goes down it. The
 * rows that come in arrive in runs (above the kept rows after a scroll up, below them after a scroll
 * down), each inserted in one step; kept rows move only when the order of the results changed, and
 * one that holds the focus takes it back.
 */
function placeRows(body: HTMLElement, rows: readonly DrawnRow[]): void {
  const run = document.createDocumentFragment();
  let next: ChildNode | null = body.firstChild;
  for (const { line } of rows) {
    if (line.parentNode !== body) {
      run.append(line);
      continue;
    }
    if (run.hasChildNodes()) body.insertBefore(run, next);
    if (line === next) {
      next = line.nextSibling;
      continue;
    }
    const active = document.activeElement;
    const focused = active instanceof HTMLElement && line.contains(active) ? active : null;
    body.insertBefore(line, next);
    focused?.focus({ preventScroll: true });
  }
  if (run.hasChildNodes()) body.insertBefore(run, next);
}

/** After a sideways scroll or a resize: draws the columns that came into view, when some are not drawn. */
function checkColumns(): void {
  const d = drawing;
  if (!d || d.page !== activePage()) return;
  if (rangeHolds(d.range, viewportRange(d.shown.length, d.pinnedCount, 0))) return;
  d.range = viewportRange(d.shown.length, d.pinnedCount, COLUMN_MARGIN);
  const places = drawnPlaces(d);
  d.page.rows.forEach((row, place) => drawCells(d.rows[place]!, d, row.rowIndex, row.cells, places, false));
}

/** The drawn cell of a row and column position, if it is on the page shown. */
export function shownCellElement(rowIndex: number, columnIndex: number): HTMLElement | null {
  return els().gridRows.querySelector<HTMLElement>(`.grid-cell[data-row="${rowIndex}"][data-col="${columnIndex}"]`);
}

/** Rewrites one cell of the page shown, in the page and on screen; other tables and rows are left alone. */
export function renderShownCell(tableIndex: number, rowIndex: number, columnIndex: number, shown: ShownCell): void {
  // The kept pages may hold the cell too, as it was.
  dropCachedPages();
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

/** Loads the page that the scroll position needs, if any; answers that load. */
function checkScroll(): Promise<void> | undefined {
  const scrollTop = els().gridViewport.scrollTop;
  const moved = scrollTop - lastScrollTop;
  const movedBefore = lastMoved;
  lastScrollTop = scrollTop;
  lastMoved = moved;
  const page = activePage();
  if (!page) return undefined;
  let next = offsetAfterScroll(scrollTop, page.offset, page.rows.length);
  // A scroll is steady once two checks in a row found it moved the same way by at most the view's
  // height: a jump or a single step (a scripted position, a click in the scroll bar's track) asks
  // for nothing ahead.
  const reach = els().gridViewport.clientHeight;
  const steady = moved !== 0 && Math.sign(moved) === Math.sign(movedBefore) && Math.abs(moved) <= reach && Math.abs(movedBefore) <= reach;
  if (next === null && steady) {
    // The view scrolls on ahead of this check (the compositor moves it between frames, and a frame
    // may take longer than the last): when the position a few frames on leaves the band and its
    // page is at hand and holds the rows in view now, it is shown now rather than late.
    const ahead = offsetAfterScroll(scrollTop + LOOKAHEAD_FRAMES * moved, page.offset, page.rows.length);
    const holdsView = ahead !== null && topRowAt(scrollTop) >= ahead && topRowAt(scrollTop + reach - 1) < ahead + PAGE_SIZE;
    if (holdsView && pageAtHand(page.tableIndex, ahead)) next = ahead;
    else prefetch(page, moved > 0);
  }
  if (next === null) return undefined;
  if (next === pendingOffset) return undefined;
  if (loadsInFlight >= SCROLL_LOADS_IN_FLIGHT) {
    scrollCheckDeferred = true;
    return undefined;
  }
  return showPage(next, true);
}

function onScroll(): void {
  if (scrollCheckQueued) return;
  scrollCheckQueued = true;
  window.requestAnimationFrame(() => {
    scrollCheckQueued = false;
    checkColumns();
    void checkScroll();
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
  if (state.activeWorkspace !== null) return screens().workspaces.search(els().rowSearch.value);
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

// --- Seams for the view tools ---

/** Sets the applied search and its field, ending a search still waiting on typing. */
export function setSearch(text: string): void {
  window.clearTimeout(searchTimer);
  searchText = text;
  els().rowSearch.value = text;
}

/**
 * After the rows changed (filters applied, a view loaded): back to the top, keeping the sideways
 * position or going to the left edge, then the first page.
 */
export function reloadFromTop(keepHorizontal: boolean): Promise<void> {
  const { gridViewport } = els();
  gridViewport.scrollTo({ top: 0, left: keepHorizontal ? gridViewport.scrollLeft : 0 });
  return loadPage(0);
}

/** Draws the page shown again without asking for it, after its layout changed. */
export function redrawPage(): void {
  renderPage();
  // Fewer columns can pull the sideways position back; the columns then in view are drawn now.
  checkColumns();
  refreshContextBar();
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
    for (const row of els().gridRows.querySelectorAll(".grid-row.is-selected")) {
      row.classList.remove("is-selected");
      row.querySelector(".row-selector")?.setAttribute("aria-pressed", "false");
    }
  }
  refreshContextBar();
}

// --- Context bar ---

function applyButton(button: HTMLButtonElement, rule: ButtonState): void {
  setDisabled(button, !rule.enabled);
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
  screens().workspaces.refreshContextState();
}

// --- Wiring ---

export interface CellHandlers {
  click(cell: HTMLElement): void;
  doubleClick(cell: HTMLElement): void;
}

export function attachTable(cells: CellHandlers): void {
  const { gridViewport, gridHeader, gridCanvas, gridRows, rowSearch, activeTableName } = els();
  // The viewport is the table: the header is its first row, the canvas only sizes the body's rows.
  gridViewport.setAttribute("role", "table");
  gridViewport.setAttribute("aria-labelledby", activeTableName.id);
  // Tab skips the cells, so the viewport itself is the keyboard's stop: focused, the arrows, the page
  // keys, Home and End scroll it as the engine scrolls any box, and the scroll loads the pages.
  // Chromium makes such a box a Tab stop of its own; WebKitGTK does not.
  gridViewport.tabIndex = 0;
  gridHeader.setAttribute("role", "row");
  gridHeader.setAttribute("aria-rowindex", "1");
  gridCanvas.setAttribute("role", "none");
  gridViewport.addEventListener("scroll", onScroll, { passive: true });
  // A wider view shows columns that were not drawn.
  new ResizeObserver(onScroll).observe(gridViewport);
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

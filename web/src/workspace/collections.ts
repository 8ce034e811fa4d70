// The collections of a record (a team's roster, a race's stages): each a collapsed section with its
// own search, paging, "Open full table", and cells edited by a double-click or through the picker.
import { errorText } from "../api/bridge";
import { get_workspace_collection, update_cell } from "../api/commands";
import type { CollectionInfo, ColumnInfo, TableCell, TableRow, WorkspaceRecord } from "../api/types";
import { openReferencePicker } from "../grid";
import { makeControl, recordEdit, trackEdit, type EditedCell } from "../grid/editor";
import { el, setPlaceholder, setShown } from "../shell/dom";
import { cellKey } from "../shell/editing";
import { focusFirst, focusLost, loadMore } from "../shell/focus";
import { showError } from "../shell/notices";
import { els, state } from "../shell/page";
import { screens } from "../shell/screens";
import { setStatus } from "../shell/status";
import { focusAndSelect, registerCommit } from "./editing";
import {
  COLLECTION_PAGE,
  COLLECTION_SEARCH_DELAY_MS,
  collectionCellView,
  collectionFooter,
  collectionMessage,
  collectionMinWidth,
  collectionSubline,
  collectionTemplate,
  editorName,
  referenceCellName,
} from "./rules";

interface Section {
  info: CollectionInfo;
  workspaceId: string;
  /** The record's row, whose related rows these are. */
  rowIndex: number;
  columns: ColumnInfo[];
  rows: TableRow[];
  total: number;
  loadedOnce: boolean;
  loading: boolean;
  request: number;
  timer: number | undefined;
  /** False once the record is drawn again or left; its late answers and timers then do nothing. */
  live: boolean;
  subline: HTMLElement;
  search: HTMLInputElement;
  /** The scroll box, which is the table while rows are shown. */
  scroll: HTMLElement;
  grid: HTMLElement;
  resized: ResizeObserver;
  count: HTMLElement;
  more: HTMLButtonElement;
}

let sections: Section[] = [];
/** Closes each open cell editor, so that taking it out of the document commits nothing. */
const openEditors = new Set<() => void>();

/** Ends the sections drawn: their timers stop, their answers in flight are void, their editors close. */
export function disposeCollections(): void {
  for (const close of openEditors) close();
  openEditors.clear();
  for (const section of sections) {
    section.live = false;
    section.request++;
    window.clearTimeout(section.timer);
    section.resized.disconnect();
  }
  sections = [];
}

async function load(section: Section, fromStart: boolean): Promise<void> {
  if (!section.live) return;
  section.loading = true;
  const number = ++section.request;
  if (fromStart) section.rows = [];
  draw(section);
  try {
    const page = await get_workspace_collection(
      section.workspaceId,
      section.info.id,
      section.rowIndex,
      fromStart ? 0 : section.rows.length,
      COLLECTION_PAGE,
      section.search.value,
    );
    if (
      number === section.request &&
      section.live &&
      state.workspaceRecord?.rowIndex === section.rowIndex &&
      state.activeWorkspace?.id === section.workspaceId
    ) {
      section.columns = page.columns;
      section.rows = fromStart ? page.rows : [...section.rows, ...page.rows];
      section.total = page.total;
    }
  } catch (error) {
    if (number === section.request && section.live) showError("Could not load " + section.info.displayName.toLowerCase(), errorText(error));
  } finally {
    if (number === section.request) {
      section.loading = false;
      draw(section);
    }
  }
}

/**
 * Load more is hidden while its rows load: the focus waits on the count beside it, and goes back
 * to Load more, or to the first cell of the rows it loaded, else to the search.
 */
function loadMoreRows(section: Section): Promise<void> {
  return loadMore(section.more, () => load(section, false), {
    count: () => section.rows.length,
    item: (index) => section.grid.querySelectorAll<HTMLElement>(".collection-cell")[index * section.columns.length],
    fallback: () => section.search,
    holder: () => section.count,
  });
}

/** Opens the collection's table in the grid; the section goes with the workspace, and the grid takes the focus. */
function openFullTable(section: Section): void {
  void screens().grid.openTableAt(section.info.tableIndex, section.rows[0]?.rowIndex ?? 0);
  if (focusLost()) focusFirst(els().gridViewport);
}

function edited(section: Section, row: TableRow, place: number): EditedCell {
  const column = section.columns[place]!;
  const cell = row.cells[place]!;
  return {
    tableIndex: section.info.tableIndex,
    tableName: section.info.tableDisplayName,
    rowIndex: row.rowIndex,
    columnIndex: column.position,
    column,
    oldValue: cell.value,
    oldLabel: cell.referenceLabel,
  };
}

/** Replaces a plain cell with its editor until Enter, a change, leaving it or Escape ends it. */
function startCellEditor(section: Section, button: HTMLElement, target: EditedCell): void {
  const control = makeControl(target.column, target.oldValue);
  control.className = "collection-editor";
  control.setAttribute("aria-label", editorName(target.column));
  const preset = control.value;
  let phase: "open" | "committing" | "closed" = "open";
  const close = (): void => {
    if (phase === "open") phase = "closed";
  };
  openEditors.add(close);
  const putBack = (): void => {
    phase = "closed";
    openEditors.delete(close);
    if (control.isConnected) control.replaceWith(button);
  };
  const commitNow = async (value: string): Promise<boolean> => {
    let result;
    try {
      result = await update_cell(target.tableIndex, target.rowIndex, target.columnIndex, value);
    } catch (error) {
      showError("Value was not changed", errorText(error));
      if (phase === "committing") {
        phase = "open";
        control.disabled = false;
        if (control.isConnected) focusAndSelect(control);
      }
      return false;
    }
    phase = "closed";
    openEditors.delete(close);
    if (result.displayedValue !== target.oldValue) {
      recordEdit(target, result.displayedValue, result.referenceLabel);
      setStatus(target.column.displayName + " updated · not yet saved");
    }
    await load(section, true);
    return true;
  };
  let running: Promise<boolean> | null = null;
  const commit = (): Promise<boolean> => {
    if (phase === "committing") return running ?? Promise.resolve(true);
    if (phase !== "open") return Promise.resolve(true);
    if (control.value === preset) {
      putBack();
      return Promise.resolve(true);
    }
    phase = "committing";
    control.disabled = true;
    running = commitNow(control.value);
    void trackEdit(running.then(() => undefined));
    return running;
  };
  registerCommit(control, commit);
  control.addEventListener("keydown", (event) => {
    const key = (event as KeyboardEvent).key;
    if (key === "Enter") {
      event.preventDefault();
      void commit();
    } else if (key === "Escape" && phase === "open") {
      putBack();
      button.focus();
    }
  });
  if (control instanceof HTMLSelectElement) control.addEventListener("change", () => void commit());
  control.addEventListener("blur", () => void commit());
  button.replaceWith(control);
  focusAndSelect(control);
}

function cellButton(section: Section, row: TableRow, place: number): HTMLElement {
  const column = section.columns[place]!;
  const cell: TableCell = row.cells[place] ?? { value: "", referenceLabel: null, referenceValid: null };
  const reference = column.reference !== null;
  const view = collectionCellView(cell, !reference);
  const key = cellKey(section.info.tableIndex, row.rowIndex, column.position);
  const button = el("button", { className: "collection-cell" + (reference ? " has-reference" : ""), text: view.text, title: view.title, attrs: { type: "button" } });
  // As in the grid, Tab passes the plain cells (they stay focusable by script); a reference cell is a
  // Tab stop, and says the column a screen reader does not read when it is reached by Tab.
  if (reference) button.setAttribute("aria-label", referenceCellName(view.text, column.displayName));
  else button.tabIndex = -1;
  button.dataset.key = key;
  button.classList.toggle("is-invalid-reference", cell.referenceValid === false);
  button.classList.toggle("is-modified", screens().history.isCellPending(key));
  if (reference) {
    button.addEventListener("click", () =>
      openReferencePicker({ ...edited(section, row, place), cell: null, onUpdate: () => void load(section, true) }),
    );
  } else {
    button.addEventListener("dblclick", () => startCellEditor(section, button, edited(section, row, place)));
  }
  return button;
}

/** A box that scrolls sideways is a Tab stop, so that the arrow keys reach every column. */
function followWidth(section: Section): void {
  const { scroll } = section;
  if (scroll.getAttribute("role") === "table" && scroll.scrollWidth > scroll.clientWidth + 1) scroll.tabIndex = 0;
  else scroll.removeAttribute("tabindex");
}

function draw(section: Section): void {
  if (!section.live) return;
  const { scroll, grid, count, more, subline } = section;
  subline.textContent = collectionSubline(section.info.tableDisplayName, section.total);
  count.textContent = collectionFooter(section.rows.length, section.total);
  setShown(more, !section.loading && section.rows.length < section.total);
  const message = collectionMessage(section.loading, section.rows.length, section.search.value.trim() === "");
  if (message !== null) {
    scroll.removeAttribute("role");
    scroll.removeAttribute("aria-label");
    grid.style.removeProperty("--collection-columns");
    grid.style.minWidth = "";
    grid.replaceChildren(el("div", { className: "collection-message", text: message }));
    followWidth(section);
    return;
  }
  // A table as the grid is, with a header row and a row per record, each column read with its cells.
  scroll.setAttribute("role", "table");
  scroll.setAttribute("aria-label", section.info.displayName);
  const columns = section.columns;
  grid.style.setProperty("--collection-columns", collectionTemplate(columns.length));
  grid.style.minWidth = collectionMinWidth(columns.length) + "px";
  const head = el("div", { className: "collection-row collection-head-row", attrs: { role: "row" } });
  for (const column of columns) {
    // Named by its label outright: WebKit names a header that has a tooltip by the tooltip.
    const title = column.description !== "" ? column.description : column.name;
    head.append(el("div", { className: "collection-head", text: column.displayName, title, attrs: { role: "columnheader", "aria-label": column.displayName } }));
  }
  const parts = document.createDocumentFragment();
  parts.append(head);
  for (const row of section.rows) {
    const line = el("div", { className: "collection-row", attrs: { role: "row" } });
    for (let place = 0; place < columns.length; place++) line.append(el("div", { className: "collection-data", attrs: { role: "cell" } }, [cellButton(section, row, place)]));
    parts.append(line);
  }
  grid.replaceChildren(parts);
  followWidth(section);
}

function sectionElement(record: WorkspaceRecord, info: CollectionInfo): HTMLElement {
  const subline = el("span", { className: "entity-group-table" });
  const toggle = el("button", { className: "entity-group-toggle", attrs: { type: "button", "aria-expanded": "false" } }, [
    el("span", { className: "entity-group-name", text: info.displayName }),
    subline,
  ]);
  const search = el("input", { className: "collection-search", attrs: { type: "search", autocomplete: "off", spellcheck: "false" } });
  setPlaceholder(search, "Search " + info.displayName.toLowerCase());
  const openTable = el("button", { className: "secondary-button", text: "Open full table", attrs: { type: "button" } });
  const grid = el("div", { className: "collection-grid", attrs: { role: "none" } });
  const scroll = el("div", { className: "collection-scroll" }, [grid]);
  const count = el("span", { className: "collection-count" });
  const more = el("button", { className: "secondary-button collection-more", text: "Load more", attrs: { type: "button" } });
  const body = el("div", { className: "entity-group-body collection-body" }, [
    el("div", { className: "collection-tools" }, [el("label", { className: "search-field collection-search-field" }, [search]), openTable]),
    scroll,
    el("div", { className: "collection-footer" }, [count, more]),
  ]);
  setShown(body, false);
  const node = el("section", { className: "entity-group entity-collection" }, [toggle, body]);
  node.dataset.collection = info.id;

  const section: Section = {
    info,
    workspaceId: record.workspaceId,
    rowIndex: record.rowIndex,
    columns: [],
    rows: [],
    total: info.total,
    loadedOnce: false,
    loading: false,
    request: 0,
    timer: undefined,
    live: true,
    subline,
    search,
    scroll,
    grid,
    resized: new ResizeObserver(() => followWidth(section)),
    count,
    more,
  };
  sections.push(section);
  // Shown, resized with the window or given other columns, the box may start or stop scrolling.
  section.resized.observe(scroll);
  section.resized.observe(grid);

  toggle.addEventListener("click", () => {
    const open = !node.classList.contains("is-open");
    node.classList.toggle("is-open", open);
    toggle.setAttribute("aria-expanded", String(open));
    setShown(body, open);
    if (open && !section.loadedOnce) {
      section.loadedOnce = true;
      void load(section, true);
    }
  });
  search.addEventListener("input", () => {
    window.clearTimeout(section.timer);
    section.timer = window.setTimeout(() => void load(section, true), COLLECTION_SEARCH_DELAY_MS);
  });
  more.addEventListener("click", () => void loadMoreRows(section));
  openTable.addEventListener("click", () => openFullTable(section));
  draw(section);
  return node;
}

/** One collapsed section per collection of the record; the sections drawn before are ended. */
export function buildCollections(record: WorkspaceRecord): HTMLElement[] {
  disposeCollections();
  return record.collections.map((info) => sectionElement(record, info));
}

export function markCollectionCells(): void {
  const { history } = screens();
  for (const cell of els().entityGroups.querySelectorAll<HTMLElement>(".collection-cell[data-key]")) {
    cell.classList.toggle("is-modified", history.isCellPending(cell.dataset.key!));
  }
}

// The comparison view: how the open database differs from a second MRD file, read-only. The
// summary, a searchable list of tables and, for the table chosen, its differing rows page by page.
import "../../styles/compare.css";
import { errorText } from "../api/bridge";
import { get_comparison_overview, get_comparison_rows, open_comparison_database } from "../api/commands";
import { openDialog } from "../api/shell";
import type { ComparisonOverview, ComparisonRow, ComparisonTable } from "../api/types";
import { onDatabaseOpened } from "../shell/database-view";
import { button, el, icon, isShown, setShown } from "../shell/dom";
import { canFocus, loadMore, Opener, setDisabled } from "../shell/focus";
import { formatCount, plural } from "../shell/format";
import { registerOverlay } from "../shell/overlays";
import { els, state } from "../shell/page";
import { screens } from "../shell/screens";
import { DATABASE_FILTER } from "../welcome/open-flow";
import { chooseTable, detailLine, emptyRowsText, openRowName, rowsSummary, STATUS_TEXT, tableBadge, tableMatches, valueText } from "./rules";

const ROWS_LIMIT = 50;

let overview: ComparisonOverview | null = null;
let selected: ComparisonTable | null = null;
let rows: ComparisonRow[] = [];
let total = 0;
// Shared by the overview and the row requests, and advanced by closing and the reset: an answer
// is applied only while its number is still the latest.
let request = 0;
// Counts resets, so that a file chosen in a dialog left open over an open is not compared with the new file.
let resets = 0;

function shown(): boolean {
  return isShown(els().comparisonOverlay);
}

/** The control that had the focus when the comparison opened: closing gives the focus back to it. */
const opener = new Opener();

/** Shows the comparison and moves the focus in, to its close button, as the health review does. */
function show(): void {
  const e = els();
  if (shown()) return;
  opener.take();
  setShown(e.comparisonOverlay, true);
  e.closeComparisonButton.focus({ preventScroll: true });
}

function close(): void {
  request++;
  const e = els();
  const held = shown() && opener.held(e.comparisonOverlay);
  setShown(e.comparisonOverlay, false);
  if (held) opener.giveBack(e.compareButton);
  else opener.forget();
}

/** Before any comparison: the overlay's own opening texts. */
function drawInitial(): void {
  const e = els();
  e.comparisonSummary.className = "comparison-summary";
  e.comparisonSummary.textContent = "Choose a second database to begin.";
  e.comparisonTableList.replaceChildren();
  e.comparisonDetailHeader.replaceChildren(
    el("strong", { text: "Select a changed table" }),
    el("div", { className: "comparison-detail-line", text: "Its row and cell differences will appear here." }),
  );
  e.comparisonRowList.className = "comparison-row-list";
  e.comparisonRowList.replaceChildren();
  e.comparisonDetailSummary.textContent = "";
  setShown(e.loadMoreComparisonButton, false);
}

function reset(): void {
  request++;
  resets++;
  overview = null;
  selected = null;
  rows = [];
  total = 0;
  els().comparisonSearch.value = "";
  opener.forget();
  setShown(els().comparisonOverlay, false);
  drawInitial();
}

function drawLoading(message: string): void {
  const e = els();
  e.comparisonSummary.className = "comparison-summary";
  e.comparisonSummary.textContent = message;
  e.comparisonTableList.replaceChildren();
  e.comparisonDetailHeader.replaceChildren();
  e.comparisonRowList.className = "comparison-row-list";
  e.comparisonRowList.replaceChildren(el("p", { className: "comparison-message", text: "Building the comparison…" }));
  e.comparisonDetailSummary.textContent = "";
  setShown(e.loadMoreComparisonButton, false);
}

function drawError(message: string): void {
  const e = els();
  e.comparisonSummary.className = "comparison-summary is-error";
  e.comparisonSummary.textContent = "The databases could not be compared.";
  e.comparisonRowList.className = "comparison-row-list is-error";
  e.comparisonRowList.replaceChildren(el("p", { className: "comparison-message", text: message }));
}

/** Sends an overview request and applies its answer or failure while it is the latest. */
async function askOverview(call: () => Promise<ComparisonOverview>): Promise<void> {
  const number = ++request;
  try {
    const answer = await call();
    if (number === request) drawOverview(answer);
  } catch (error) {
    if (number === request) drawError(errorText(error));
  }
}

async function chooseFile(): Promise<void> {
  if (!state.database) return;
  const since = resets;
  let path: string | null;
  try {
    path = await openDialog({ directory: false, filters: [DATABASE_FILTER] });
  } catch (error) {
    show();
    drawError(errorText(error));
    return;
  }
  if (!path || since !== resets || !state.database) return;
  show();
  drawLoading("Loading and comparing the second database…");
  const chosen = path;
  await askOverview(() => open_comparison_database(chosen));
}

function compare(): void {
  if (!state.database) return;
  if (!overview) {
    void chooseFile();
    return;
  }
  show();
  drawLoading("Refreshing differences…");
  void askOverview(get_comparison_overview);
}

// --- The overview ---

function figure(value: number, caption: string): HTMLElement {
  return el("div", { className: "comparison-figure" }, [el("strong", { text: formatCount(value) }), el("div", { text: caption })]);
}

function drawOverview(answer: ComparisonOverview): void {
  const e = els();
  overview = answer;
  e.comparisonSearch.value = "";
  let files = answer.currentFileName + "  ↔  " + answer.comparisonFileName;
  if (answer.databaseFlagsChanged) files += " · database flags " + answer.currentDatabaseFlags + " → " + answer.comparisonDatabaseFlags;
  e.comparisonSummary.className = "comparison-summary";
  e.comparisonSummary.replaceChildren(
    el("div", { className: "comparison-verdict" + (answer.identical ? " is-identical" : "") }, [
      icon(answer.identical ? "icon-check" : "icon-compare"),
      el("div", {}, [
        el("strong", { text: answer.identical ? "The databases are identical" : "Differences found" }),
        el("span", { className: "comparison-files", text: files, title: answer.comparisonPath }),
      ]),
    ]),
    el("div", { className: "comparison-figures" }, [
      figure(answer.changedTables, "Changed tables"),
      figure(answer.currentOnlyTables, "Only in current"),
      figure(answer.comparisonOnlyTables, "Only in comparison"),
      figure(answer.changedRows, "Differing rows"),
      figure(answer.changedCells, "Changed cells"),
    ]),
  );
  selected = chooseTable(answer.tables, selected?.tableName ?? null);
  rows = [];
  total = 0;
  drawTableList();
  if (selected) void loadRows(true);
  else {
    e.comparisonDetailHeader.replaceChildren();
    e.comparisonRowList.className = "comparison-row-list";
    e.comparisonRowList.replaceChildren();
    e.comparisonDetailSummary.textContent = "";
    setShown(e.loadMoreComparisonButton, false);
  }
}

/** The table each entry of the list stands for. */
const entryTables = new WeakMap<Element, ComparisonTable>();

function drawTableList(): void {
  const list = els().comparisonTableList;
  if (!overview) {
    list.replaceChildren();
    return;
  }
  // An entry that had the focus goes with the old list: the entry for the same table takes it back.
  const active = document.activeElement;
  const focused = active instanceof HTMLElement && list.contains(active) ? (entryTables.get(active) ?? null) : null;
  const search = els().comparisonSearch.value;
  const entries = overview.tables
    .filter((table) => tableMatches(table, search))
    .map((table) => {
      const entry = el("button", { className: "comparison-table is-" + table.status + (table === selected ? " is-selected" : ""), attrs: { type: "button" } }, [
        el("span", { className: "comparison-table-names" }, [el("strong", { text: table.tableDisplayName }), el("span", { text: table.tableName })]),
        el("span", { className: "comparison-badge", text: tableBadge(table) }),
      ]);
      entry.dataset.table = table.tableName;
      entryTables.set(entry, table);
      entry.addEventListener("click", () => {
        selected = table;
        drawTableList();
        void loadRows(true);
      });
      return entry;
    });
  if (entries.length === 0) list.replaceChildren(el("p", { className: "comparison-message", text: "No matching tables" }));
  else list.replaceChildren(...entries);
  if (focused !== null) entries.find((entry) => entryTables.get(entry) === focused)?.focus();
}

// --- The rows of the table chosen ---

function drawDetailHeader(table: ComparisonTable): void {
  els().comparisonDetailHeader.replaceChildren(
    el("div", {}, [el("strong", { text: table.tableDisplayName }), el("div", { className: "comparison-detail-line", text: detailLine(table) })]),
    el("div", { className: "comparison-tag is-" + table.status, text: STATUS_TEXT[table.status] }),
  );
}

async function loadRows(fromStart: boolean): Promise<void> {
  const table = selected;
  if (!table) return;
  const e = els();
  const offset = fromStart ? 0 : rows.length;
  const number = ++request;
  setDisabled(e.loadMoreComparisonButton, true);
  if (fromStart) {
    rows = [];
    total = 0;
    e.comparisonRowList.className = "comparison-row-list";
    e.comparisonRowList.replaceChildren(el("p", { className: "comparison-message", text: "Loading row differences…" }));
    drawDetailHeader(table);
  }
  try {
    const page = await get_comparison_rows(table.tableName, offset, ROWS_LIMIT);
    if (number === request && selected !== null && page.tableName === selected.tableName) {
      rows = fromStart ? page.rows : rows.concat(page.rows);
      total = page.total;
      drawRows(selected);
    }
  } catch (error) {
    if (number === request) {
      e.comparisonRowList.className = "comparison-row-list is-error";
      e.comparisonRowList.replaceChildren(el("p", { className: "comparison-message", text: errorText(error) }));
    }
  }
  if (number === request) setDisabled(e.loadMoreComparisonButton, false);
}

/** Load more differences, gone with the last rows, hands the focus to the first row loaded that has a button. */
function loadMoreRows(): Promise<void> {
  const e = els();
  return loadMore(e.loadMoreComparisonButton, () => loadRows(false), {
    count: () => rows.length,
    item: (index) => [...e.comparisonRowList.querySelectorAll(".comparison-row")].slice(index).map((row) => row.querySelector("button")).find(canFocus),
    fallback: () => e.closeComparisonButton,
  });
}

function valueCell(value: string | null): HTMLElement {
  return el("span", { className: "comparison-value", text: valueText(value), title: value ?? "Not present" });
}

function rowEntry(table: ComparisonTable, row: ComparisonRow): HTMLElement {
  const head: HTMLElement[] = [
    el("strong", { text: row.identity }),
    el("div", { text: STATUS_TEXT[row.status] + " · " + row.changedCells + " " + plural(row.changedCells, "cell") }),
  ];
  const rowIndex = row.currentRowIndex;
  if (rowIndex !== null) {
    const open = button("Open current row", "secondary", () => openCurrentRow(rowIndex));
    open.setAttribute("aria-label", openRowName(table, row));
    head.push(open);
  }
  const cells = row.cells.map((cell) =>
    el("div", { className: "comparison-cell" }, [
      el("div", { className: "comparison-column" }, [el("strong", { text: cell.columnDisplayName }), el("div", { text: cell.columnName })]),
      valueCell(cell.currentValue),
      el("div", { className: "comparison-arrow", text: "→" }),
      valueCell(cell.comparisonValue),
    ]),
  );
  const entry = el("article", { className: "comparison-row is-" + row.status }, [el("div", { className: "comparison-row-head" }, head), ...cells]);
  if (row.truncated) entry.append(el("p", { className: "comparison-note", text: "Showing the first " + row.cells.length + " changed cells." }));
  return entry;
}

function drawRows(table: ComparisonTable): void {
  const e = els();
  drawDetailHeader(table);
  e.comparisonRowList.className = "comparison-row-list";
  if (rows.length === 0) e.comparisonRowList.replaceChildren(el("p", { className: "comparison-message", text: emptyRowsText(table) }));
  else e.comparisonRowList.replaceChildren(...rows.map((row) => rowEntry(table, row)));
  e.comparisonDetailSummary.textContent = rowsSummary(total);
  setShown(e.loadMoreComparisonButton, rows.length < total);
}

function openCurrentRow(rowIndex: number): void {
  const name = selected?.tableName;
  const table = state.database?.tables.find((t) => t.name === name);
  if (!table) return;
  close();
  screens().grid.openTableAt(table.index, rowIndex);
}

export function attachComparison(): void {
  const e = els();
  e.compareButton.addEventListener("click", compare);
  e.changeComparisonButton.addEventListener("click", () => void chooseFile());
  e.closeComparisonButton.addEventListener("click", close);
  e.loadMoreComparisonButton.addEventListener("click", () => void loadMoreRows());
  e.comparisonSearch.addEventListener("input", drawTableList);
  // As the tool modal: only a press that began on the backdrop closes.
  let pressedOnBackdrop = false;
  e.comparisonOverlay.addEventListener("mousedown", (event) => {
    pressedOnBackdrop = event.target === e.comparisonOverlay;
  });
  e.comparisonOverlay.addEventListener("click", (event) => {
    if (pressedOnBackdrop && event.target === e.comparisonOverlay) close();
    pressedOnBackdrop = false;
  });
  registerOverlay("comparison", { isShown: shown, close });
  onDatabaseOpened("comparison", reset);
}

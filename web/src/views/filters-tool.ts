// The "Search & views" tool: the search text, the column filters and how they combine, edited as
// working copies and applied at once, and the saved views of the active table.
import type { ColumnInfo, FilterMode, TableFilterInput } from "../api/types";
import { activePage, currentSearch, layoutFor, refreshContextBar, reloadFromTop, setSearch, tableView } from "../grid";
import { button, el, fieldDropDown, setPlaceholder } from "../shell/dom";
import { showError, showNotice } from "../shell/notices";
import { state } from "../shell/page";
import { closeTool, openTool, redrawTool } from "../shell/tool-modal";
import {
  buildView,
  lacksRangeEnd,
  loadedMessage,
  loadView,
  newFilter,
  newViewId,
  normaliseFilters,
  operatorsFor,
  takesNoValue,
  viewsForTable,
  withColumn,
  withOperator,
  withSavedView,
  type StoredView,
} from "./rules";
import { storedViews, storeViews, viewCollator } from "./saved-views";

const RANGE_MESSAGE = "Enter both values for each Between filter.";

/** What the form edits; nothing reaches the table until it is applied. */
interface Working {
  tableIndex: number;
  tableName: string;
  displayName: string;
  columns: readonly ColumnInfo[];
  search: string;
  filterMode: FilterMode;
  filters: TableFilterInput[];
  viewName: string;
  chosenViewId: string | null;
}

let working: Working | null = null;

/** Working copies of the table's applied search, mode and filters. */
function fromApplied(tableIndex: number, tableName: string, displayName: string, columns: readonly ColumnInfo[]): Working {
  const view = tableView(tableIndex);
  return {
    tableIndex,
    tableName,
    displayName,
    columns,
    search: currentSearch(),
    filterMode: view.filterMode,
    filters: view.filters.map((filter) => ({ ...filter, secondValue: filter.secondValue ?? null })),
    viewName: "",
    chosenViewId: null,
  };
}

export function openFiltersTool(): void {
  const page = activePage();
  if (!page) return;
  working = fromApplied(page.tableIndex, page.tableName, page.tableDisplayName, page.columns);
  openTool("filters");
}

export function discardFilterForm(): void {
  working = null;
}

/** The working copies still belong to the table shown. */
function stillActive(w: Working): boolean {
  return state.activeTableIndex === w.tableIndex && activePage()?.tableIndex === w.tableIndex;
}

function redraw(): void {
  redrawTool("filters");
}

// --- Applying ---

function applyFilters(w: Working): void {
  const filters = normaliseFilters(w.filters);
  if (lacksRangeEnd(filters)) {
    showError("Filter needs a range end", RANGE_MESSAGE);
    return;
  }
  if (!stillActive(w)) {
    closeTool();
    return;
  }
  const view = tableView(w.tableIndex);
  view.filters = filters;
  view.filterMode = w.filterMode;
  setSearch(w.search.trim());
  closeTool();
  refreshContextBar();
  void reloadFromTop(true);
}

function clearAll(w: Working): void {
  w.filters = [];
  w.search = "";
  w.filterMode = "all";
  redraw();
}

// --- Saved views ---

function tableViews(w: Working): StoredView[] {
  return viewsForTable(storedViews(), state.database?.profile?.id ?? null, w.tableName, viewCollator);
}

function chosenView(w: Working): StoredView | undefined {
  const views = tableViews(w);
  return views.find((view) => view.id === w.chosenViewId) ?? views[0];
}

function refusedWrite(): void {
  showError("Could not store the view", "Browser storage refused the change.");
}

function saveView(w: Working): void {
  const name = w.viewName.trim();
  if (name === "") {
    showError("Name the view", "Enter a name before saving this table view.");
    return;
  }
  const filters = normaliseFilters(w.filters);
  if (lacksRangeEnd(filters)) {
    showError("View has an incomplete range", RANGE_MESSAGE);
    return;
  }
  const applied = tableView(w.tableIndex);
  const view = buildView(
    {
      name,
      profileId: state.database?.profile?.id ?? null,
      tableName: w.tableName,
      search: w.search.trim(),
      filterMode: w.filterMode,
      filters,
      sort: applied.sort,
      layout: layoutFor(w.tableIndex, w.columns.length),
      columns: w.columns,
    },
    newViewId(Date.now(), Math.random()),
  );
  if (!storeViews(withSavedView(storedViews(), view))) {
    refusedWrite();
    return;
  }
  w.viewName = "";
  // The form is drawn again from the working copies: what was not applied stays in it.
  redraw();
  showNotice("View saved", name + " is available for " + w.displayName + ".");
}

function deleteView(w: Working): void {
  const chosen = chosenView(w);
  if (!chosen) return;
  if (!storeViews(storedViews().filter((view) => view.id !== chosen.id))) {
    refusedWrite();
    return;
  }
  working = fromApplied(w.tableIndex, w.tableName, w.displayName, w.columns);
  redraw();
}

function loadChosenView(w: Working): void {
  const chosen = chosenView(w);
  const page = activePage();
  if (!chosen || !page || !stillActive(w)) return;
  const loaded = loadView(chosen, page.columns);
  const view = tableView(page.tableIndex);
  setSearch(loaded.search);
  view.filters = loaded.filters;
  view.filterMode = loaded.filterMode;
  view.sort = loaded.sort;
  view.layout = loaded.layout;
  closeTool();
  refreshContextBar();
  void reloadFromTop(false);
  const title = "View loaded · " + chosen.name;
  if (loaded.missing === 0) showNotice(title, loadedMessage(0));
  else showError(title, loadedMessage(loaded.missing));
}

// --- Drawing ---

function focusKey<T extends HTMLElement>(node: T, key: string): T {
  node.dataset.focus = key;
  return node;
}

function textField(value: string, placeholder: string, key: string, onInput: (value: string) => void): HTMLInputElement {
  const input = focusKey(el("input", { className: "field-input", attrs: { type: "text", spellcheck: "false" } }), key);
  setPlaceholder(input, placeholder);
  input.value = value;
  input.addEventListener("input", () => onInput(input.value));
  return input;
}

function savedViewsPanel(w: Working): HTMLElement {
  const views = tableViews(w);
  const chosen = chosenView(w);
  const choice = focusKey(
    views.length > 0
      ? fieldDropDown(views.map((view) => ({ value: view.id, label: view.name })), chosen?.id ?? "")
      : fieldDropDown([{ value: "", label: "No saved views" }], ""),
    "view-choice",
  );
  choice.disabled = views.length === 0;
  choice.setAttribute("aria-label", "Saved views");
  choice.addEventListener("change", () => (w.chosenViewId = choice.value));
  const load = focusKey(button("Load", "secondary", () => loadChosenView(w)), "view-load");
  const remove = focusKey(button("Delete", "secondary", () => deleteView(w)), "view-delete");
  load.disabled = remove.disabled = views.length === 0;
  const name = textField(w.viewName, "View name", "view-name", (value) => (w.viewName = value));
  const save = focusKey(button("Save this view", "secondary", () => saveView(w)), "view-save");
  return el("section", { className: "views-panel" }, [
    el("div", { className: "views-panel-head" }, [
      el("strong", { text: "Saved views" }),
      el("div", { text: "Portable across databases using raw column names." }),
    ]),
    el("div", { className: "views-line" }, [choice, load, remove]),
    el("div", { className: "views-line" }, [name, save]),
  ]);
}

function filterRow(w: Working, filter: TableFilterInput, i: number): HTMLElement {
  const column = w.columns[filter.columnIndex];
  const columnChoice = focusKey(
    fieldDropDown(w.columns.map((c) => ({ value: String(c.position), label: c.displayName })), String(filter.columnIndex)),
    `filter-${i}-column`,
  );
  columnChoice.title = "Column";
  columnChoice.setAttribute("aria-label", "Column");
  columnChoice.addEventListener("change", () => {
    w.filters[i] = withColumn(w.filters[i]!, w.columns, Number(columnChoice.value));
    redraw();
  });
  const operatorChoice = focusKey(
    fieldDropDown(operatorsFor(column).map((choice) => ({ value: choice.value, label: choice.label })), filter.operator),
    `filter-${i}-operator`,
  );
  operatorChoice.title = "Operator";
  operatorChoice.setAttribute("aria-label", "Operator");
  operatorChoice.addEventListener("change", () => {
    w.filters[i] = withOperator(w.filters[i]!, operatorChoice.value as TableFilterInput["operator"]);
    redraw();
  });
  const value = textField(filter.value, column?.reference ? "Name or raw ID" : "Value", `filter-${i}-value`, (text) => (w.filters[i]!.value = text));
  value.disabled = takesNoValue(filter.operator);
  const end = textField(filter.secondValue ?? "", "Range end", `filter-${i}-end`, (text) => (w.filters[i]!.secondValue = text));
  end.disabled = filter.operator !== "between";
  const remove = focusKey(
    button("×", "secondary", () => {
      w.filters.splice(i, 1);
      redraw();
    }),
    `filter-${i}-remove`,
  );
  remove.title = "Remove filter";
  remove.classList.add("filter-remove");
  return el("div", { className: "filter-row" }, [columnChoice, operatorChoice, value, end, remove]);
}

function render(title: HTMLElement, body: HTMLElement, footer: HTMLElement): void {
  const w = working;
  if (!w) return;
  // An operator the column does not offer (a filter of a loaded view on a column of another kind)
  // becomes the column's first.
  w.filters = w.filters.map((filter) => {
    const offered = operatorsFor(w.columns[filter.columnIndex]);
    return offered.some((choice) => choice.value === filter.operator) ? filter : withOperator(filter, offered[0]!.value);
  });
  title.textContent = "Search & views · " + w.displayName;

  const search = textField(w.search, "Names, IDs, teams, values…", "search", (value) => (w.search = value));
  search.type = "search";
  const mode = focusKey(
    fieldDropDown(
      [
        { value: "all", label: "Match all rules (AND)" },
        { value: "any", label: "Match any rule (OR)" },
      ],
      w.filterMode,
    ),
    "mode",
  );
  mode.setAttribute("aria-label", "Rule matching");
  mode.addEventListener("change", () => (w.filterMode = mode.value === "any" ? "any" : "all"));

  const list = el("div", { className: "filter-list" });
  if (w.filters.length === 0) {
    list.append(
      el("div", { className: "tool-empty" }, [
        el("strong", { text: "No column filters" }),
        el("div", { text: "Add a filter to narrow this table using typed values." }),
      ]),
    );
  } else {
    w.filters.forEach((filter, i) => list.append(filterRow(w, filter, i)));
  }
  const add = focusKey(
    button("Add filter", "secondary", () => {
      const filter = newFilter(w.columns);
      if (!filter) return;
      w.filters.push(filter);
      redraw();
    }),
    "add-filter",
  );
  add.disabled = w.columns.length === 0;

  body.append(
    savedViewsPanel(w),
    el("label", { className: "views-field" }, [el("div", { className: "caption", text: "Search every column" }), search]),
    el("div", { className: "views-field" }, [el("div", { className: "caption", text: "Column rules" }), mode]),
    list,
    el("div", { className: "filter-add" }, [add]),
  );
  footer.append(
    button("Clear all", "secondary", () => clearAll(w)),
    button("Cancel", "secondary", closeTool),
    button("Apply filters", "primary", () => applyFilters(w)),
  );
}

/** Delete of the last saved view leaves Load and Delete disabled: the name of a view to save goes on. */
const handOn = (key: string): string | null => (key === "view-delete" ? "view-name" : null);

/** The × of the last rule goes with it (that of a rule below takes its key): Add filter goes on. */
const focusInstead = (key: string): string | null => (/^filter-\d+-remove$/.test(key) ? "add-filter" : null);

export const filtersTool = { render, handOn, focusInstead };

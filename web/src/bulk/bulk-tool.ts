// The "Bulk edit" tool: one column set, increased or decreased over the selected rows or the current
// results, previewed natively and applied as one undoable step; and its reusable presets.
import { errorText } from "../api/bridge";
import { apply_bulk_edit, preview_bulk_edit } from "../api/commands";
import type { BulkChange, BulkEditRequest, BulkOperation, BulkScope, ColumnInfo } from "../api/types";
import { activePage, currentSearch, refreshContextBar, reloadFromTop, setSearch, tableView } from "../grid";
import { button, el, fieldDropDown, setPlaceholder } from "../shell/dom";
import { APPLY_RUNNING, applyBlocked, applyRunning, PREVIEW_RUNNING, runApply, toolCellChange } from "../shell/editing";
import { formatCount } from "../shell/format";
import { showError, showNotice } from "../shell/notices";
import { state } from "../shell/page";
import { screens } from "../shell/screens";
import { setStatus } from "../shell/status";
import { closeTool, openTool, redrawTool } from "../shell/tool-modal";
import { setDisabled } from "../shell/focus";
import { type DrawnTool, dropPreviewInPlace, drawPreviewAndFooter, field, focusKey, note, previewList, runPreview, type ToolFooter } from "./form-parts";
import { presetCollator, storedPresets, storePresets } from "./presets";
import {
  bulkChangeRow,
  bulkOperationsFor,
  bulkPreviewHeading,
  bulkStatus,
  bulkSummary,
  bulkValueReady,
  buildPreset,
  fittingOperation,
  loadPreset,
  newPresetId,
  PREVIEW_LIMIT,
  presetsForTable,
  withSavedPreset,
  type BulkPreset,
} from "./rules";

const STALE_SUMMARY = "Preview again to validate the new value.";

/** The form while the tool is open; a new one on every open, none once it closes. */
interface BulkForm {
  tableIndex: number;
  tableName: string;
  displayName: string;
  columns: readonly ColumnInfo[];
  scope: BulkScope;
  column: number;
  operation: BulkOperation;
  value: string;
  preview: BulkChange[] | null;
  /** A change of the form dropped the preview. */
  stale: boolean;
  /** A preview call runs: Preview and Apply wait for it. */
  previewing: boolean;
  /** Counts previews asked for and form changes: an answer for an older number is dropped. */
  request: number;
  presetName: string;
  chosenPresetId: string | null;
}

let form: BulkForm | null = null;

/** The footer and preview list drawn last, which typing in the value field updates in place. */
let drawn: DrawnTool | null = null;

export function openBulkTool(): void {
  const page = activePage();
  if (!page) return;
  const selected = tableView(page.tableIndex).selection.size;
  form = {
    tableIndex: page.tableIndex,
    tableName: page.tableName,
    displayName: page.tableDisplayName,
    columns: page.columns,
    scope: selected > 0 ? "selected" : "filtered",
    column: page.columns[0]?.position ?? 0,
    operation: "set",
    value: "",
    preview: null,
    stale: false,
    previewing: false,
    request: 0,
    presetName: "",
    chosenPresetId: null,
  };
  openTool("bulk");
}

export function discardBulkForm(): void {
  form = null;
  drawn = null;
}

function redraw(): void {
  redrawTool("bulk");
}

function columnOf(f: BulkForm): ColumnInfo | undefined {
  return f.columns[f.column];
}

/** Built afresh for every preview and apply, from the form and what the table has applied. */
function bulkRequest(f: BulkForm): BulkEditRequest {
  const view = tableView(f.tableIndex);
  const search = currentSearch();
  return {
    tableIndex: f.tableIndex,
    columnIndex: f.column,
    scope: f.scope,
    rowIndices: [...view.selection],
    search: search === "" ? null : search,
    filters: view.filters.map((filter) => ({ ...filter })),
    filterMode: view.filterMode,
    operation: f.operation,
    value: f.value,
  };
}

/** Every change of the form makes a preview held, and any still awaited, stale. */
function formChanged(f: BulkForm): void {
  f.preview = null;
  f.stale = true;
  f.request++;
}

// --- Preview and apply ---

function previewEnabled(f: BulkForm): boolean {
  return bulkValueReady(f.value, columnOf(f)) && !f.previewing && !applyBlocked();
}

function applyEnabled(f: BulkForm): boolean {
  return f.preview !== null && f.preview.length > 0 && !f.previewing && !applyBlocked();
}

async function preview(f: BulkForm): Promise<void> {
  if (!previewEnabled(f)) return;
  await runPreview(f, {
    call: () => preview_bulk_edit(bulkRequest(f)),
    keep: (answer) => answer.changes,
    refused: "Bulk edit is not valid",
    current: () => form === f,
    refreshFooter: () => {
      if (drawn) refreshFooter(f, drawn.footer);
    },
    redraw,
  });
}

function apply(f: BulkForm): Promise<boolean> {
  const column = columnOf(f);
  if (!applyEnabled(f) || !column) return Promise.resolve(false);
  // What the step is called and where it belongs are fixed at the click: the form may be gone by
  // the time the answer comes.
  const request = bulkRequest(f);
  const tableName = f.displayName;
  const columnName = column.displayName;
  return runApply({
    call: () => apply_bulk_edit(request),
    done: async (answer) => {
      if (answer.changes.length === 0) {
        showNotice("No values changed", "Every affected cell already had the requested value.");
        if (form === f) redraw();
        return;
      }
      const changes = answer.changes.map((change) => toolCellChange(change, tableName, columnName));
      screens().history.recordCellAction("Bulk edit " + columnName, changes);
      if (form === f) closeTool();
      if (state.activeWorkspace === null && state.activeTableIndex === request.tableIndex) await reloadFromTop(true);
      // After the reload, whose page status would replace it.
      setStatus(bulkStatus(changes.length, columnName));
    },
    failed: (error) => {
      showError("Bulk edit was not applied", errorText(error));
      if (form === f) redraw();
    },
  });
}

// --- Presets ---

function tablePresets(f: BulkForm): BulkPreset[] {
  return presetsForTable(storedPresets(), state.database?.profile?.id ?? null, f.tableName, presetCollator);
}

function chosenPreset(f: BulkForm): BulkPreset | undefined {
  const presets = tablePresets(f);
  return presets.find((preset) => preset.id === f.chosenPresetId) ?? presets[0];
}

function refusedWrite(): void {
  showError("Could not store the preset", "Browser storage refused the change.");
}

function loadChosenPreset(f: BulkForm): void {
  const chosen = chosenPreset(f);
  const page = activePage();
  if (!chosen || !page || page.tableIndex !== f.tableIndex) return;
  const loaded = loadPreset(chosen, page.columns);
  if (!loaded) {
    showError("Preset no longer matches", "One or more saved columns are missing from this table.");
    return;
  }
  f.scope = "filtered";
  f.column = loaded.column;
  f.operation = loaded.operation;
  f.value = loaded.value;
  f.preview = null;
  f.stale = false;
  f.request++;
  setSearch(loaded.search);
  const view = tableView(f.tableIndex);
  view.filters = loaded.filters;
  view.filterMode = "all";
  refreshContextBar();
  redraw();
  // Drawn again once the reload has counted the current results.
  void reloadFromTop(true).then(() => {
    if (form === f) redraw();
  });
}

function deleteChosenPreset(f: BulkForm): void {
  const chosen = chosenPreset(f);
  if (!chosen) return;
  if (!storePresets(storedPresets().filter((preset) => preset.id !== chosen.id))) {
    refusedWrite();
    return;
  }
  f.chosenPresetId = null;
  redraw();
}

function saveCurrent(f: BulkForm): void {
  if (f.scope === "selected") return;
  const name = f.presetName.trim();
  const column = columnOf(f);
  if (name === "" || !column) {
    showError("Name the preset", "Enter a name before saving this bulk edit.");
    return;
  }
  const preset = buildPreset(
    {
      name,
      profileId: state.database?.profile?.id ?? null,
      tableName: f.tableName,
      column,
      operation: f.operation,
      value: f.value,
      search: currentSearch(),
      filters: tableView(f.tableIndex).filters,
      columns: f.columns,
    },
    newPresetId(Date.now(), Math.random()),
  );
  if (!storePresets(withSavedPreset(storedPresets(), preset))) {
    refusedWrite();
    return;
  }
  f.presetName = "";
  redraw();
  showNotice("Preset saved", name + " is available for " + f.displayName + ".");
}

function presetsPanel(f: BulkForm): HTMLElement {
  const presets = tablePresets(f);
  const chosen = chosenPreset(f);
  const choice = focusKey(
    presets.length > 0
      ? fieldDropDown(presets.map((preset) => ({ value: preset.id, label: preset.name })), chosen?.id ?? "")
      : fieldDropDown([{ value: "", label: "No saved presets" }], ""),
    "preset-choice",
  );
  choice.disabled = presets.length === 0;
  choice.setAttribute("aria-label", "Saved presets");
  choice.addEventListener("change", () => (f.chosenPresetId = choice.value));
  const load = focusKey(button("Load", "secondary", () => loadChosenPreset(f)), "preset-load");
  const remove = focusKey(button("Delete", "secondary", () => deleteChosenPreset(f)), "preset-delete");
  load.disabled = remove.disabled = presets.length === 0;
  const name = focusKey(el("input", { className: "field-input", attrs: { type: "text", spellcheck: "false" } }), "preset-name");
  setPlaceholder(name, "Preset name");
  name.value = f.presetName;
  name.addEventListener("input", () => (f.presetName = name.value));
  const save = focusKey(button("Save current", "secondary", () => saveCurrent(f)), "preset-save");
  if (f.scope === "selected") {
    save.disabled = true;
    save.title = "Switch Rows to Current results before saving a reusable preset";
  }
  return el("section", { className: "bulk-presets" }, [
    el("div", { className: "bulk-presets-head" }, [
      el("strong", { text: "Reusable presets" }),
      el("div", { text: "Saved per database profile and table, using raw column names." }),
    ]),
    el("div", { className: "bulk-line" }, [choice, load, remove]),
    el("div", { className: "bulk-line" }, [name, save]),
  ]);
}

// --- Drawing ---

function refreshFooter(f: BulkForm, footer: ToolFooter): void {
  const count = f.preview?.length ?? null;
  footer.summary.textContent = f.previewing
    ? PREVIEW_RUNNING
    : applyRunning()
      ? APPLY_RUNNING
      : count !== null
        ? bulkSummary(count)
        : f.stale
          ? STALE_SUMMARY
          : "Nothing changes until you apply a preview.";
  setDisabled(footer.preview, !previewEnabled(f));
  setDisabled(footer.apply, !applyEnabled(f));
}

function previewSection(changes: readonly BulkChange[]): HTMLElement {
  const lines = changes.slice(0, PREVIEW_LIMIT).map((change) => ({
    place: bulkChangeRow(change),
    beforeValue: change.beforeValue,
    beforeLabel: change.beforeLabel,
    afterValue: change.afterValue,
    afterLabel: change.afterLabel,
  }));
  return previewList("Validated preview", bulkPreviewHeading(changes.length), lines);
}

function render(title: HTMLElement, body: HTMLElement, footer: HTMLElement): void {
  const f = form;
  if (!f) return;
  f.operation = fittingOperation(f.operation, columnOf(f));
  const column = columnOf(f);
  title.textContent = "Bulk edit · " + f.displayName;

  const selected = tableView(f.tableIndex).selection.size;
  const page = activePage();
  const results = page && page.tableIndex === f.tableIndex ? page.totalRows : 0;
  const scope = focusKey(
    fieldDropDown(
      [
        { value: "selected", label: "Selected (" + formatCount(selected) + ")" },
        { value: "filtered", label: "Current results (" + formatCount(results) + ")" },
      ],
      f.scope,
    ),
    "scope",
  );
  scope.options[0]!.disabled = selected === 0;
  scope.addEventListener("change", () => {
    f.scope = scope.value === "selected" ? "selected" : "filtered";
    formChanged(f);
    redraw();
  });

  const columnChoice = focusKey(fieldDropDown(f.columns.map((c) => ({ value: String(c.position), label: c.displayName })), String(f.column)), "column");
  columnChoice.addEventListener("change", () => {
    f.column = Number(columnChoice.value);
    f.operation = "set";
    formChanged(f);
    redraw();
  });

  const operation = focusKey(fieldDropDown(bulkOperationsFor(column), f.operation), "operation");
  operation.addEventListener("change", () => {
    f.operation = operation.value as BulkOperation;
    formChanged(f);
    redraw();
  });

  const reference = column?.reference ?? null;
  const value = focusKey(
    el("input", { className: "field-input", attrs: { type: "text", placeholder: reference ? "Raw relationship ID" : "New value", spellcheck: "false", autocomplete: "off" } }),
    "value",
  );
  value.value = f.value;
  value.addEventListener("input", () => {
    f.value = value.value;
    formChanged(f);
    dropPreviewInPlace(drawn, (parts) => refreshFooter(f, parts));
  });

  body.append(
    presetsPanel(f),
    el("div", { className: "bulk-grid" }, [field("Rows", scope), field("Column", columnChoice), field("Operation", operation), field("Value", value)]),
    note(
      reference
        ? "Relationship values are validated against " + reference.targetDisplayName + ". Enter the raw ID; the preview shows resolved names."
        : "Preview validates every affected row before anything is changed. Applying creates one undoable action.",
    ),
  );
  drawn = drawPreviewAndFooter(
    body,
    footer,
    f.preview !== null ? previewSection(f.preview) : null,
    () => preview(f),
    () => apply(f),
    (parts) => refreshFooter(f, parts),
  );
}

/** Delete of the last preset leaves Load and Delete disabled: the name of a preset to save goes on. */
const handOn = (key: string): string | null => (key === "preset-delete" ? "preset-name" : null);

export const bulkTool = { render, handOn };

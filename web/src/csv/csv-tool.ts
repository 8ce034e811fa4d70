// The "CSV" tool: exports the active table (all of it, the current results or the selected rows) and
// imports cell updates into it, previewed natively and applied as one undoable step.
import { errorText } from "../api/bridge";
import { apply_csv_import, export_table_csv, preview_csv_import } from "../api/commands";
import { openDialog, saveDialog } from "../api/shell";
import type { ColumnInfo, CsvExportScope, CsvImportPreview } from "../api/types";
import { activePage, currentSearch, reloadFromTop, tableView } from "../grid";
import { field, focusKey, note, previewList } from "../bulk/form-parts";
import { setDisabled } from "../shell/focus";
import { button, el, fieldDropDown } from "../shell/dom";
import { APPLY_RUNNING, applyBlocked, applyRunning, PREVIEW_RUNNING, runApply, toolCellChange } from "../shell/editing";
import { formatCount, safeFileName } from "../shell/format";
import { showError, showNotice } from "../shell/notices";
import { state } from "../shell/page";
import { screens } from "../shell/screens";
import { setStatus } from "../shell/status";
import { closeTool, openTool, redrawTool } from "../shell/tool-modal";
import { CSV_PREVIEW_LIMIT, csvAppliedMessage, csvChangePlace, csvColumnName, csvExportedMessage, csvFileName, csvStatus, csvSummary, csvWarning } from "./rules";

const CSV_FILTER = { name: "CSV table", extensions: ["csv"] };

/** The form while the tool is open; a new one on every open, none once it closes. */
interface CsvForm {
  tableIndex: number;
  tableName: string;
  displayName: string;
  columns: readonly ColumnInfo[];
  scope: CsvExportScope;
  file: string | null;
  preview: CsvImportPreview | null;
  /** The chosen file's preview call runs: another choice and the apply wait for it. */
  previewing: boolean;
}

let form: CsvForm | null = null;

// Counts file choices and closes of the tool: a preview answer is kept only while its number is the
// latest, so a late answer can neither fill a form opened since nor replace the file shown.
let choice = 0;

export function openCsvTool(): void {
  const page = activePage();
  if (!page) return;
  form = {
    tableIndex: page.tableIndex,
    tableName: page.tableName,
    displayName: page.tableDisplayName,
    columns: page.columns,
    scope: tableView(page.tableIndex).selection.size > 0 ? "selected" : "filtered",
    file: null,
    preview: null,
    previewing: false,
  };
  openTool("csv");
}

export function discardCsvForm(): void {
  form = null;
  choice++;
}

function redraw(): void {
  redrawTool("csv");
}

// --- Export ---

async function exportCsv(f: CsvForm): Promise<void> {
  let path: string | null;
  try {
    path = await saveDialog({ defaultPath: safeFileName(f.tableName) + ".csv", filters: [CSV_FILTER] });
  } catch (error) {
    showError("CSV export failed", errorText(error));
    return;
  }
  if (!path) return;
  const view = tableView(f.tableIndex);
  const search = currentSearch();
  try {
    const result = await export_table_csv({
      tableIndex: f.tableIndex,
      scope: f.scope,
      rowIndices: [...view.selection],
      search: search === "" ? null : search,
      filters: view.filters.map((filter) => ({ ...filter })),
      filterMode: view.filterMode,
      sort: view.sort.map((key) => ({ ...key })),
      path,
    });
    showNotice("CSV exported", csvExportedMessage(result.rows, result.columns));
  } catch (error) {
    showError("CSV export failed", errorText(error));
  }
}

// --- Import ---

function chooseEnabled(f: CsvForm): boolean {
  return !f.previewing && !applyBlocked();
}

async function chooseFile(f: CsvForm): Promise<void> {
  if (!chooseEnabled(f)) return;
  const number = ++choice;
  let path: string | null;
  try {
    path = await openDialog({ directory: false, filters: [CSV_FILTER] });
  } catch (error) {
    showError("CSV import is not valid", errorText(error));
    return;
  }
  if (!path || number !== choice || form !== f) return;
  f.previewing = true;
  redraw();
  try {
    const preview = await preview_csv_import({ tableIndex: f.tableIndex, path, sourceHash: null });
    if (number === choice && form === f) {
      f.file = path;
      f.preview = preview;
    }
  } catch (error) {
    if (number === choice && form === f) {
      f.file = null;
      f.preview = null;
      showError("CSV import is not valid", errorText(error));
    }
  }
  f.previewing = false;
  if (form === f) redraw();
}

function applyEnabled(f: CsvForm): boolean {
  return f.file !== null && f.preview !== null && f.preview.changes.length > 0 && !f.previewing && !applyBlocked();
}

function applyImport(f: CsvForm): Promise<boolean> {
  const file = f.file;
  const preview = f.preview;
  if (!applyEnabled(f) || file === null || preview === null) return Promise.resolve(false);
  // Fixed at the click: the form may be gone by the time the answer comes.
  const request = { tableIndex: f.tableIndex, path: file, sourceHash: preview.sourceHash };
  const tableName = f.displayName;
  const columns = f.columns;
  const label = "Import " + csvFileName(file);
  return runApply({
    call: () => apply_csv_import(request),
    done: async (answer) => {
      if (answer.changes.length === 0) {
        showNotice("Nothing to import", "All matched cells already have the CSV values.");
        if (form === f) redraw();
        return;
      }
      const changes = answer.changes.map((change) => toolCellChange(change, tableName, csvColumnName(columns, change.columnIndex).name));
      screens().history.recordCellAction(label, changes);
      if (form === f) closeTool();
      if (state.activeWorkspace === null && state.activeTableIndex === request.tableIndex) await reloadFromTop(true);
      // After the reload, whose page status would replace it.
      setStatus(csvStatus(changes.length));
      showNotice("CSV import applied", csvAppliedMessage(answer.changedRows));
    },
    failed: (error) => {
      showError("CSV import was not applied", errorText(error));
      if (form === f) redraw();
    },
  });
}

// --- Drawing ---

function figure(value: number, caption: string): HTMLElement {
  return el("div", { className: "csv-figure" }, [el("strong", { text: formatCount(value) }), el("div", { text: caption })]);
}

function previewSection(f: CsvForm, file: string, preview: CsvImportPreview): HTMLElement {
  const parts: HTMLElement[] = [
    el("div", { className: "csv-preview-head" }, [el("strong", { text: csvFileName(file) }), el("span", { text: "Matched by " + preview.keyColumn, attrs: { role: "paragraph" } })]),
    el("div", { className: "csv-figures" }, [
      figure(preview.csvRows, "CSV rows"),
      figure(preview.matchedRows, "matched"),
      figure(preview.changedRows, "changed rows"),
      figure(preview.unknownRows, "unknown IDs"),
    ]),
  ];
  const warning = csvWarning(preview);
  if (warning !== null) parts.push(el("p", { className: "csv-warning", text: warning }));
  if (preview.changes.length > 0) {
    const lines = preview.changes.slice(0, CSV_PREVIEW_LIMIT).map((change) => {
      const raw = csvColumnName(f.columns, change.columnIndex).raw;
      return {
        place: csvChangePlace(f.columns, change),
        ...(raw !== null ? { placeTitle: raw } : {}),
        beforeValue: change.beforeValue,
        beforeLabel: change.beforeLabel,
        afterValue: change.afterValue,
        afterLabel: change.afterLabel,
      };
    });
    parts.push(previewList("Validated changes", csvSummary(preview), lines));
  }
  return el("section", { className: "csv-preview" }, parts);
}

function render(title: HTMLElement, body: HTMLElement, footer: HTMLElement): void {
  const f = form;
  if (!f) return;
  const view = tableView(f.tableIndex);
  const selected = view.selection.size;
  if (f.scope === "selected" && selected === 0) f.scope = "filtered";
  title.textContent = "CSV transfer · " + f.displayName;

  const page = activePage();
  const shown = page && page.tableIndex === f.tableIndex ? page : null;
  const scope = focusKey(
    fieldDropDown(
      [
        { value: "all", label: "All rows (" + formatCount(shown?.sourceRows ?? 0) + ")" },
        { value: "filtered", label: "Current results (" + formatCount(shown?.totalRows ?? 0) + ")" },
        { value: "selected", label: "Selected rows (" + formatCount(selected) + ")" },
      ],
      f.scope,
    ),
    "scope",
  );
  scope.options[2]!.disabled = selected === 0;
  scope.addEventListener("change", () => (f.scope = scope.value as CsvExportScope));
  const exportButton = focusKey(button("Export CSV…", "primary", () => exportCsv(f)), "export");
  const chooseButton = focusKey(button(f.preview ? "Choose another CSV…" : "Choose CSV…", "primary", () => chooseFile(f)), "choose");
  setDisabled(chooseButton, !chooseEnabled(f));

  body.append(
    el("section", { className: "csv-card" }, [
      el("strong", { text: "Export to CSV" }),
      note("Uses raw schema column names for a reliable round trip. UTF-8 and Excel-compatible."),
      el("div", { className: "bulk-line" }, [field("Rows", scope), exportButton]),
    ]),
    el("section", { className: "csv-card" }, [
      el("strong", { text: "Import updates from CSV" }),
      note("Updates existing rows only. A unique first ID column is required; creation and deletion remain separate safe actions."),
      el("div", { className: "bulk-line" }, [chooseButton]),
    ]),
  );
  if (f.file !== null && f.preview !== null) body.append(previewSection(f, f.file, f.preview));

  const apply = focusKey(button("Apply import", "primary", () => applyImport(f)), "apply");
  setDisabled(apply, !applyEnabled(f));
  footer.append(
    el("div", { className: "footer-note", text: f.previewing ? PREVIEW_RUNNING : applyRunning() ? APPLY_RUNNING : csvSummary(f.preview) }),
    focusKey(button("Close", "secondary", closeTool), "close"),
    apply,
  );
}

export const csvTool = { render };

// The "YRX tools": the game-aware operations on the selected cyclists, teams or races, which may
// change cells of several related tables, previewed natively and applied as one undoable step.
import { errorText } from "../api/bridge";
import { apply_domain_bulk_edit, get_reference_options, preview_domain_bulk_edit } from "../api/commands";
import type { ColumnInfo, DomainBulkOperation, DomainBulkPreview, DomainBulkRequest, ReferenceOption } from "../api/types";
import { activePage, tableView } from "../grid";
import { el, fieldDropDown } from "../shell/dom";
import { APPLY_RUNNING, applyBlocked, applyRunning, PREVIEW_RUNNING, runApply, toolCellChange } from "../shell/editing";
import { formatCount } from "../shell/format";
import { showError, showNotice } from "../shell/notices";
import { state } from "../shell/page";
import { screens } from "../shell/screens";
import { setStatus } from "../shell/status";
import { closeTool, openTool, redrawTool } from "../shell/tool-modal";
import { setDisabled } from "../shell/focus";
import { type DrawnTool, dropPreviewInPlace, drawPreviewAndFooter, field, focusKey, note, previewList, runPreview, type ToolFooter } from "./form-parts";
import {
  amountField,
  DOMAIN_NOTES,
  DOMAIN_OPERATION_LABELS,
  domainChangePlace,
  domainOperationsFor,
  domainPreviewHeading,
  domainStatus,
  domainSummary,
  fittingDomainOperation,
  initialDomainOperation,
  PREVIEW_LIMIT,
  wholeNumber,
} from "./rules";

const MOVE: DomainBulkOperation = "moveCyclistsToTeam";
const TEAM_COLUMN = "fkIDteam";
const TEAM_LIMIT = 100;

interface DomainForm {
  tableIndex: number;
  tableName: string;
  displayName: string;
  columns: readonly ColumnInfo[];
  operation: DomainBulkOperation;
  amount: string;
  targetTeam: string;
  /** The last preview was dropped by typing in the amount. */
  stale: boolean;
  /** Not loaded (null and not loading), loading, or loaded. */
  teams: ReferenceOption[] | null;
  loadingTeams: boolean;
  preview: DomainBulkPreview | null;
  /** A preview call runs: Preview and Apply wait for it. */
  previewing: boolean;
  /** Counts previews asked for and form changes: an answer for an older number is dropped. */
  request: number;
}

let form: DomainForm | null = null;
let drawn: DrawnTool | null = null;

export function openDomainTool(): void {
  const page = activePage();
  if (!page) return;
  form = {
    tableIndex: page.tableIndex,
    tableName: page.tableName,
    displayName: page.tableDisplayName,
    columns: page.columns,
    operation: initialDomainOperation(page.tableName),
    amount: "1",
    targetTeam: "",
    teams: null,
    loadingTeams: false,
    preview: null,
    previewing: false,
    stale: false,
    request: 0,
  };
  openTool("domain");
}

export function discardDomainForm(): void {
  form = null;
  drawn = null;
}

function redraw(): void {
  redrawTool("domain");
}

function selectedRows(f: DomainForm): number[] {
  return [...tableView(f.tableIndex).selection];
}

function domainRequest(f: DomainForm): DomainBulkRequest {
  const move = f.operation === MOVE;
  return {
    tableIndex: f.tableIndex,
    rowIndices: selectedRows(f),
    operation: f.operation,
    amount: move ? null : wholeNumber(f.amount),
    targetTeamId: move && f.targetTeam !== "" ? f.targetTeam : null,
  };
}

/** Drops the preview held and any still awaited; `stale` only for a typed amount, which draws no rebuild. */
function formChanged(f: DomainForm, stale = false): void {
  f.preview = null;
  f.stale = stale;
  f.request++;
}

// --- Teams ---

/**
 * Starts loading the destination teams once. The answer is kept whatever operation is chosen by
 * then, so that switching away and back neither asks again nor shows an empty list meanwhile; only
 * a closed tool drops it.
 */
function loadTeams(f: DomainForm): void {
  if (f.teams !== null || f.loadingTeams) return;
  const column = f.columns.find((c) => c.name === TEAM_COLUMN);
  if (!column) {
    f.teams = [];
    return;
  }
  f.loadingTeams = true;
  get_reference_options(f.tableIndex, column.position, "", TEAM_LIMIT).then(
    (answer) => {
      if (form !== f) return;
      f.loadingTeams = false;
      f.teams = answer.options;
      const first = answer.options[0];
      if (f.targetTeam === "" && first) f.targetTeam = first.value;
      redraw();
    },
    (error) => {
      if (form !== f) return;
      f.loadingTeams = false;
      f.teams = [];
      showError("Could not load teams", errorText(error));
      redraw();
    },
  );
}

function teamChoice(f: DomainForm): HTMLSelectElement {
  const teams = f.teams;
  let choice: HTMLSelectElement;
  if (teams === null) choice = fieldDropDown([{ value: "", label: "Loading teams…" }], "");
  else if (teams.length === 0) choice = fieldDropDown([{ value: "", label: "No teams available" }], "");
  else choice = fieldDropDown(teams.map((team) => ({ value: team.value, label: team.label + " · " + team.value })), f.targetTeam);
  choice.disabled = teams === null || teams.length === 0;
  choice.addEventListener("change", () => {
    f.targetTeam = choice.value;
    formChanged(f);
    redraw();
  });
  return focusKey(choice, "team");
}

// --- Preview and apply ---

function previewEnabled(f: DomainForm): boolean {
  if (f.previewing || applyBlocked() || tableView(f.tableIndex).selection.size === 0) return false;
  if (f.operation === MOVE) return f.targetTeam !== "";
  const amount = wholeNumber(f.amount);
  return amount !== null && amount !== 0;
}

function applyEnabled(f: DomainForm): boolean {
  return f.preview !== null && f.preview.changes.length > 0 && !f.previewing && !applyBlocked();
}

async function preview(f: DomainForm): Promise<void> {
  if (!previewEnabled(f)) return;
  await runPreview(f, {
    call: () => preview_domain_bulk_edit(domainRequest(f)),
    keep: (answer) => answer,
    refused: "YRX operation is not valid",
    current: () => form === f,
    refreshFooter: () => {
      if (drawn) refreshFooter(f, drawn.footer);
    },
    redraw,
  });
}

function apply(f: DomainForm): Promise<boolean> {
  if (!applyEnabled(f)) return Promise.resolve(false);
  const request = domainRequest(f);
  return runApply({
    call: () => apply_domain_bulk_edit(request),
    done: async (answer) => {
      if (answer.changes.length === 0) {
        showNotice("No values changed", "Every affected cell already has the requested value.");
        if (form === f) redraw();
        return;
      }
      const changes = answer.changes.map((change) => toolCellChange(change, change.tableName, change.columnName));
      screens().history.recordCellAction(answer.label, changes);
      if (form === f) closeTool();
      if (state.activeWorkspace === null && state.activeTableIndex === request.tableIndex) await screens().grid.reloadCurrent();
      setStatus(domainStatus(answer.label, changes.length));
    },
    failed: (error) => {
      showError("YRX operation was not applied", errorText(error));
      if (form === f) redraw();
    },
  });
}

// --- Drawing ---

function refreshFooter(f: DomainForm, footer: ToolFooter): void {
  const count = f.preview?.changes.length ?? null;
  footer.summary.textContent = f.previewing
    ? PREVIEW_RUNNING
    : applyRunning()
      ? APPLY_RUNNING
      : count !== null
        ? domainSummary(count)
        : f.stale
          ? "Preview again to validate the new adjustment."
          : "Preview resolves every related row before anything changes.";
  setDisabled(footer.preview, !previewEnabled(f));
  setDisabled(footer.apply, !applyEnabled(f));
}

function previewSection(preview: DomainBulkPreview): HTMLElement {
  const lines = preview.changes.slice(0, PREVIEW_LIMIT).map((change) => {
    const place = domainChangePlace(change);
    return {
      place,
      placeTitle: place,
      beforeValue: change.beforeValue,
      beforeLabel: change.beforeLabel,
      afterValue: change.afterValue,
      afterLabel: change.afterLabel,
    };
  });
  return previewList("Validated cross-table preview", domainPreviewHeading(preview.changes), lines);
}

function render(title: HTMLElement, body: HTMLElement, footer: HTMLElement): void {
  const f = form;
  if (!f) return;
  f.operation = fittingDomainOperation(f.operation, f.tableName);
  title.textContent = "YRX tools · " + f.displayName;

  const operation = focusKey(
    fieldDropDown(domainOperationsFor(f.tableName).map((value) => ({ value, label: DOMAIN_OPERATION_LABELS[value] })), f.operation),
    "operation",
  );
  operation.addEventListener("change", () => {
    f.operation = operation.value as DomainBulkOperation;
    formChanged(f);
    redraw();
  });

  const fields = [field("Operation", operation), field("Selected records", el("strong", { className: "bulk-count", text: formatCount(selectedRows(f).length) }))];
  if (f.operation === MOVE) {
    loadTeams(f);
    fields.push(field("Destination team", teamChoice(f)));
  } else {
    const shape = amountField(f.operation);
    const amount = focusKey(el("input", { className: "field-input", attrs: { type: "number", step: "1", min: String(shape.min), max: String(shape.max) } }), "amount");
    amount.value = f.amount;
    amount.addEventListener("input", () => {
      f.amount = amount.value;
      formChanged(f, true);
      dropPreviewInPlace(drawn, (parts) => refreshFooter(f, parts));
    });
    fields.push(field(shape.label, amount));
  }
  body.append(el("div", { className: "bulk-grid" }, fields), note(DOMAIN_NOTES[f.operation]));
  drawn = drawPreviewAndFooter(
    body,
    footer,
    f.preview !== null ? previewSection(f.preview) : null,
    () => preview(f),
    () => apply(f),
    (parts) => refreshFooter(f, parts),
  );
}

export const domainTool = { render };

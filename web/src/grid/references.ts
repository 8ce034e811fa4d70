// Relationship cells: following one to the row it names, and the picker that chooses a new value.
import { errorText } from "../api/bridge";
import { get_reference_options, get_reference_target, update_cell } from "../api/commands";
import type { CellUpdateResult, ReferenceOption } from "../api/types";
import { el, setShown, isShown } from "../shell/dom";
import { Opener } from "../shell/focus";
import { showError } from "../shell/notices";
import { overlay, registerOverlay } from "../shell/overlays";
import { els, state } from "../shell/page";
import { setStatus } from "../shell/status";
import { recordEdit, trackEdit, type EditedCell } from "./editor";
import { FOLLOW_DELAY_MS, PICKER_LIMIT, PICKER_SEARCH_DELAY_MS, pickerOptions, pickerSummary } from "./rules";
import { activePage, currentSearch, openCount, openTableAt, reloadCurrent, renderShownCell } from "./table";

// --- Following ---

let followTimer: number | undefined;

export function cancelFollow(): void {
  window.clearTimeout(followTimer);
  followTimer = undefined;
}

/** A single click on a labelled relationship cell follows it after a pause that a double-click cancels. */
export function scheduleFollow(cell: HTMLElement): void {
  const page = activePage();
  if (!page || cell.dataset.label === undefined) return;
  const tableIndex = page.tableIndex;
  const rowIndex = Number(cell.dataset.row);
  const columnIndex = Number(cell.dataset.col);
  cancelFollow();
  followTimer = window.setTimeout(() => {
    followTimer = undefined;
    void follow(tableIndex, rowIndex, columnIndex);
  }, FOLLOW_DELAY_MS);
}

async function follow(tableIndex: number, rowIndex: number, columnIndex: number): Promise<void> {
  if (state.activeTableIndex !== tableIndex) return;
  const opened = openCount();
  try {
    const target = await get_reference_target(tableIndex, rowIndex, columnIndex);
    // The user opened something else meanwhile: the answer must not take them away from it.
    if (openCount() !== opened || state.activeTableIndex !== tableIndex) return;
    if (!state.database?.tables.some((t) => t.index === target.tableIndex)) {
      throw new Error("Related table " + target.tableDisplayName + " is unavailable");
    }
    await openTableAt(target.tableIndex, target.rowIndex);
    setStatus("Opened related " + target.tableDisplayName + " row " + (target.rowIndex + 1));
  } catch (error) {
    showError("Could not open related record", errorText(error));
  }
}

// --- The picker ---

export interface PickerContext extends EditedCell {
  /** The grid cell that opened the picker; null when a workspace opened it. */
  cell: HTMLElement | null;
  /** A workspace's own update of what it shows; the grid cell is left alone then. */
  onUpdate?: (result: CellUpdateResult) => void;
}

let context: PickerContext | null = null;
/** The control that had the focus when the picker opened: closing gives the focus back to it. */
const opener = new Opener();
let pickerRequest = 0;
let pickerTimer: number | undefined;
let applying = false;

export function isPickerShown(): boolean {
  return isShown(els().referenceOverlay);
}

function message(text: string, className = "reference-message"): HTMLElement {
  return el("div", { className, text });
}

export function openReferencePicker(next: PickerContext): void {
  overlay("changesDrawer").close();
  // Opened again over itself, it keeps the control that first opened it.
  if (!isPickerShown()) opener.take();
  window.clearTimeout(pickerTimer);
  context = next;
  applying = false;
  const e = els();
  e.referenceTitle.textContent = "Choose " + next.column.displayName;
  e.referenceSearch.value = "";
  e.referenceResults.replaceChildren();
  e.referenceSummary.textContent = "Loading options…";
  setShown(e.referenceOverlay, true);
  e.referenceSearch.focus();
  void loadOptions();
}

export function closeReferencePicker(): void {
  window.clearTimeout(pickerTimer);
  pickerRequest++;
  context = null;
  const e = els();
  // Every open and every tool closes the picker, shown or not; only a shown one moves the focus.
  const held = isPickerShown() && opener.held(e.referenceOverlay);
  setShown(e.referenceOverlay, false);
  e.referenceResults.replaceChildren();
  // Back to the field button or the cell that opened it.
  if (held) opener.giveBack();
  else opener.forget();
}

/** A grid redraw replaces the cell a picker was opened from; a workspace's picker stays. */
export function closeGridPicker(): void {
  if (context !== null && context.cell !== null) closeReferencePicker();
}

async function loadOptions(): Promise<void> {
  const current = context;
  if (!current) return;
  const number = ++pickerRequest;
  const e = els();
  const search = e.referenceSearch.value;
  e.referenceResults.replaceChildren(message("Loading matches…"));
  try {
    const answer = await get_reference_options(current.tableIndex, current.columnIndex, search, PICKER_LIMIT);
    if (number !== pickerRequest || context !== current) return;
    drawOptions(current, pickerOptions(answer.options, search, current.oldValue, current.oldLabel), answer.total);
  } catch (error) {
    if (number !== pickerRequest || context !== current) return;
    e.referenceResults.replaceChildren(message(errorText(error), "reference-message is-error"));
    e.referenceSummary.textContent = "Could not load relationship values";
  }
}

function drawOptions(current: PickerContext, options: ReferenceOption[], total: number): void {
  const e = els();
  const list = document.createDocumentFragment();
  if (options.length === 0) list.append(message("No matching values"));
  for (const option of options) {
    const isCurrent = option.value === current.oldValue;
    const item = el("button", { className: "reference-option" + (isCurrent ? " is-current" : ""), attrs: { type: "button", role: "option" } }, [
      el("span", { className: "reference-option-label", text: option.label }),
      el("span", { className: "reference-option-value", text: option.value }),
    ]);
    item.setAttribute("aria-selected", String(isCurrent));
    item.addEventListener("click", () => void trackEdit(choose(current, option)));
    list.append(item);
  }
  e.referenceResults.replaceChildren(list);
  e.referenceSummary.textContent = pickerSummary(total, options.length);
}

async function choose(chosen: PickerContext, option: ReferenceOption): Promise<void> {
  if (context !== chosen || applying) return;
  if (option.value === chosen.oldValue) {
    closeReferencePicker();
    return;
  }
  applying = true;
  const e = els();
  e.referenceSummary.textContent = "Applying relationship…";
  let result: CellUpdateResult;
  try {
    result = await update_cell(chosen.tableIndex, chosen.rowIndex, chosen.columnIndex, option.value);
  } catch (error) {
    if (context === chosen) applying = false;
    showError("Relationship was not changed", errorText(error));
    if (context === chosen) e.referenceSummary.textContent = "Choose another value";
    return;
  }
  if (context === chosen) applying = false;
  // The cell has changed on the native side, so it is recorded even when the picker was closed meanwhile.
  if (result.displayedValue !== chosen.oldValue) recordEdit(chosen, result.displayedValue, result.referenceLabel);
  if (!chosen.onUpdate) {
    renderShownCell(chosen.tableIndex, chosen.rowIndex, chosen.columnIndex, {
      value: result.displayedValue,
      referenceLabel: result.referenceLabel,
      referenceValid: result.referenceValid,
    });
  }
  chosen.onUpdate?.(result);
  if (context === chosen) closeReferencePicker();
  const status = chosen.column.displayName + " updated · not yet saved";
  setStatus(status);
  if (currentSearch() !== "" && activePage()?.tableIndex === chosen.tableIndex) {
    await reloadCurrent();
    setStatus(status);
  }
}

export function attachReferencePicker(): void {
  const e = els();
  registerOverlay("referencePicker", { isShown: isPickerShown, close: closeReferencePicker });
  e.referenceSearch.addEventListener("input", () => {
    window.clearTimeout(pickerTimer);
    pickerTimer = window.setTimeout(() => void loadOptions(), PICKER_SEARCH_DELAY_MS);
  });
  e.closeReferenceButton.addEventListener("click", closeReferencePicker);
  e.cancelReferenceButton.addEventListener("click", closeReferencePicker);
  e.referenceOverlay.addEventListener("click", (event) => {
    if (event.target === e.referenceOverlay) closeReferencePicker();
  });
}

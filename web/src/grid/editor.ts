// The inline editor of one grid cell, typed by the column's data type.
import { errorText } from "../api/bridge";
import { update_cell } from "../api/commands";
import type { ColumnInfo } from "../api/types";
import { dropDown, el } from "../shell/dom";
import { cellKey } from "../shell/editing";
import { canFocus, focusLost } from "../shell/focus";
import type { CellChange } from "../shell/records";
import { showError } from "../shell/notices";
import { state } from "../shell/page";
import { screens } from "../shell/screens";
import { setStatus } from "../shell/status";
import { editorFor } from "./rules";
import { activePage, currentSearch, reloadCurrent, renderShownCell } from "./table";

export type Control = HTMLInputElement | HTMLSelectElement;

interface Editor {
  cell: HTMLElement;
  control: Control;
  /** open: takes a commit; committing: a commit runs; closed: cancelled, committed or discarded. */
  phase: "open" | "committing" | "closed";
  commit: () => Promise<void>;
}

let active: Editor | null = null;

// Cell commits and relationship choices whose answer is still awaited. Undo, the row tools and the
// save wait for them: a commit started by Enter, or by the blur of the click on their button, must
// be recorded first, or an undo takes back the edit before it and leaves the new one pending, and a
// row tool shifts rows under a cell edit it has not seen yet.
const editsInFlight = new Set<Promise<void>>();

/** Tracks an edit from its start (synchronously, in the event that started it) until it settles. */
export function trackEdit(edit: Promise<void>): Promise<void> {
  editsInFlight.add(edit);
  const done = (): void => void editsInFlight.delete(edit);
  edit.then(done, done);
  return edit;
}

export async function editsSettled(): Promise<void> {
  while (editsInFlight.size > 0) await Promise.allSettled([...editsInFlight]);
}

/**
 * Commits an open editor, as leaving it does, and waits for every edit in flight; false when an
 * editor stays open because its value was refused.
 */
export async function finishEdits(): Promise<boolean> {
  if (active && active.phase === "open") void active.commit();
  // The workspace's editors sit outside the grid; a focused one holds typing just the same.
  const workspaceEdit = screens().workspaces.finishEdit();
  await editsSettled();
  return (await workspaceEdit) && active === null;
}

/** True while the focus is in an editor that takes typing; a committing editor is disabled and does not. */
export function isEditorFocused(): boolean {
  return active !== null && active.phase === "open" && document.activeElement === active.control;
}

/** Ends the editor without a commit; a redraw of the grid replaces its cell. */
export function discardEditor(): void {
  if (active) active.phase = "closed";
  active = null;
}

/** The name of a table as the pending changes list it. */
export function tableNameFor(tableIndex: number, pageDisplayName: string | undefined): string {
  return pageDisplayName || state.database?.tables.find((t) => t.index === tableIndex)?.displayName || "Table";
}

export interface EditedCell {
  tableIndex: number;
  tableName: string;
  rowIndex: number;
  columnIndex: number;
  column: ColumnInfo;
  oldValue: string;
  oldLabel: string | null;
}

/** Hands a changed cell to the history, which keeps the first original of the cell. */
export function recordEdit(edited: EditedCell, afterValue: string, afterLabel: string | null): void {
  const change: CellChange = {
    key: cellKey(edited.tableIndex, edited.rowIndex, edited.columnIndex),
    tableIndex: edited.tableIndex,
    rowIndex: edited.rowIndex,
    columnIndex: edited.columnIndex,
    tableName: edited.tableName,
    columnName: edited.column.displayName,
    originalValue: edited.oldValue,
    originalLabel: edited.oldLabel,
    currentValue: afterValue,
    currentLabel: afterLabel,
    beforeValue: edited.oldValue,
    afterValue,
    beforeLabel: edited.oldLabel,
    afterLabel,
  };
  screens().history.recordCellEdit(change);
}

export function makeControl(column: ColumnInfo, oldValue: string): Control {
  const shape = editorFor(column.dataType);
  let control: Control;
  if (shape.kind === "boolean") {
    control = dropDown([{ value: "true", label: "true" }, { value: "false", label: "false" }], oldValue.toLowerCase());
  } else {
    const input = el("input", { attrs: { type: shape.kind === "number" ? "number" : "text" } });
    if (shape.kind === "number") {
      input.step = shape.step;
      if (shape.min !== null) input.min = String(shape.min);
      if (shape.max !== null) input.max = String(shape.max);
    } else {
      input.spellcheck = false;
      input.autocomplete = "off";
    }
    input.value = oldValue;
    control = input;
  }
  control.className = "cell-editor";
  control.setAttribute("aria-label", "Edit " + column.name);
  return control;
}

function focusControl(control: Control): void {
  control.focus();
  if (control instanceof HTMLInputElement) control.select();
}

/** Replaces a plain cell with its editor. */
export function startEditor(cell: HTMLElement, edited: EditedCell): void {
  const control = makeControl(edited.column, edited.oldValue);
  const shownBefore = [...cell.childNodes];
  const editor: Editor = { cell, control, phase: "open", commit: () => Promise.resolve() };
  // A second editor commits the first through its blur when it takes the focus.
  active = editor;
  cell.classList.add("is-editing");
  cell.replaceChildren(control);
  focusControl(control);

  const cancel = (): void => {
    if (editor.phase !== "open") return;
    // Closed before the cell takes the focus back, so the blur that follows commits nothing.
    editor.phase = "closed";
    if (active === editor) active = null;
    cell.classList.remove("is-editing");
    cell.replaceChildren(...shownBefore);
    cell.focus();
  };

  const commit = (): Promise<void> => (editor.phase === "open" ? trackEdit(commitNow()) : Promise.resolve());
  editor.commit = commit;

  const commitNow = async (): Promise<void> => {
    if (editor.phase !== "open") return;
    editor.phase = "committing";
    control.disabled = true;
    let result;
    try {
      result = await update_cell(edited.tableIndex, edited.rowIndex, edited.columnIndex, control.value);
    } catch (error) {
      if (editor.phase === "committing") {
        editor.phase = "open";
        control.disabled = false;
        focusControl(control);
      }
      showError("Value was not changed", errorText(error));
      return;
    }
    // A redraw that discarded the editor has refilled its cell, which may show another cell by now.
    const ownsCell = editor.phase === "committing";
    editor.phase = "closed";
    if (active === editor) active = null;
    if (ownsCell) cell.classList.remove("is-editing");
    const changed = result.displayedValue !== edited.oldValue;
    if (changed) recordEdit(edited, result.displayedValue, result.referenceLabel);
    // Also when a redraw replaced the editor meanwhile: the page keeps the written value.
    renderShownCell(edited.tableIndex, edited.rowIndex, edited.columnIndex, {
      value: result.displayedValue,
      referenceLabel: result.referenceLabel,
      referenceValid: result.referenceValid,
    });
    // The editor took the focus with it: the cell, drawn again in its place, takes it back.
    if (ownsCell && canFocus(cell) && focusLost()) cell.focus();
    if (!changed) return;
    setStatus("Cell updated · not yet saved");
    // The edit may change which rows match the search.
    if (currentSearch() !== "" && activePage()?.tableIndex === edited.tableIndex) {
      await reloadCurrent();
      setStatus("Cell updated · not yet saved");
    }
  };

  control.addEventListener("keydown", (event) => {
    const key = (event as KeyboardEvent).key;
    if (key === "Enter") {
      event.preventDefault();
      void commit();
    } else if (key === "Escape") {
      cancel();
    }
  });
  if (control instanceof HTMLSelectElement) control.addEventListener("change", () => void commit());
  control.addEventListener("blur", () => void commit());
}

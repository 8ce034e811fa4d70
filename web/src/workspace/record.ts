// One record of a workspace: its heading, its groups of fields with their always-present editors
// and reference fields, and its collections. A record drawn again (after an edit reloaded it) keeps
// what the user was doing: the open groups, the focused editor with its caret, and the text of an
// editor the user changed.
import { errorText } from "../api/bridge";
import { update_cell } from "../api/commands";
import type { WorkspaceField, WorkspaceGroup, WorkspaceRecord } from "../api/types";
import { openReferencePicker } from "../grid";
import { makeControl, recordEdit, trackEdit, type Control, type EditedCell } from "../grid/editor";
import { createEntityEnabled } from "../grid/rules";
import { el, setShown } from "../shell/dom";
import { canFocus, focusFirst, focusLost } from "../shell/focus";
import { cellKey } from "../shell/editing";
import { showError } from "../shell/notices";
import { els, state } from "../shell/page";
import { screens } from "../shell/screens";
import { drawArtwork } from "./artwork";
import { buildCollections, disposeCollections, markCollectionCells } from "./collections";
import { focusAndSelect, registerCommit } from "./editing";
import { createLabel, neighbours, recordEyebrow, recordMeta } from "./rules";
import { workspace } from "./state";

/** What a record needs of the list: reloading the rows from the start, keeping the record shown. */
export interface RecordActions {
  reload(): Promise<void>;
}

interface FieldEditor {
  key: string;
  control: Control;
  /** The control's value as drawn; a commit of the same value does nothing. */
  preset: string;
  /** open: takes a commit; closed: left by Escape until it is focused again; committing; done: committed or replaced. */
  phase: "open" | "closed" | "committing" | "done";
  running: Promise<boolean> | null;
  /** The editor of the same cell in a later drawing of the record, which a commit in flight reports to. */
  successor: FieldEditor | null;
}

/** The record drawn and its editors by cell key. */
let drawn: { workspaceId: string; rowIndex: number } | null = null;
let editors = new Map<string, FieldEditor>();
/**
 * The field whose editor had the focus when Enter committed it: the commit disables the editor and
 * the record is drawn again, and the focus goes back to that field's new editor.
 */
let refocusKey: string | null = null;

function latest(editor: FieldEditor): FieldEditor {
  let current = editor;
  while (current.successor !== null) current = current.successor;
  return current;
}

async function commitNow(editor: FieldEditor, edited: EditedCell, value: string, actions: RecordActions): Promise<boolean> {
  let result;
  try {
    result = await update_cell(edited.tableIndex, edited.rowIndex, edited.columnIndex, value);
  } catch (error) {
    const current = latest(editor);
    current.phase = "open";
    current.running = null;
    current.control.disabled = false;
    showError("Value was not changed", errorText(error));
    if (current.control.isConnected) focusAndSelect(current.control);
    return false;
  }
  const current = latest(editor);
  current.phase = "done";
  current.running = null;
  const changed = result.displayedValue !== edited.oldValue;
  if (changed) recordEdit(edited, result.displayedValue, result.referenceLabel);
  const status = edited.column.displayName + " updated · not yet saved";
  const { statusText } = els();
  if (changed) statusText.textContent = status;
  // The record is drawn again from the native side, which also gives the editor back.
  const shownIn = state.activeWorkspace;
  await actions.reload();
  // The list's answer wrote its own status line.
  if (changed && state.activeWorkspace === shownIn && shownIn !== null) statusText.textContent = status;
  return true;
}

function commit(editor: FieldEditor, edited: EditedCell, actions: RecordActions): Promise<boolean> {
  if (editor.phase === "committing") return editor.running ?? Promise.resolve(true);
  if (editor.phase !== "open" || editor.control.value === editor.preset) return Promise.resolve(true);
  const value = editor.control.value;
  if (document.activeElement === editor.control) refocusKey = editor.key;
  editor.phase = "committing";
  editor.control.disabled = true;
  const running = commitNow(editor, edited, value, actions);
  editor.running = running;
  // Undo, the save and the row tools wait for it.
  void trackEdit(running.then(() => undefined));
  return running;
}

function fieldEditor(group: WorkspaceGroup, field: WorkspaceField, key: string, actions: RecordActions): HTMLElement {
  const { column, cell } = field;
  const control = makeControl(column, cell.value);
  control.className = "entity-editor";
  const editor: FieldEditor = { key, control, preset: control.value, phase: "open", running: null, successor: null };
  editors.set(key, editor);
  const edited: EditedCell = {
    tableIndex: group.tableIndex,
    tableName: group.tableDisplayName,
    rowIndex: group.rowIndex,
    columnIndex: column.position,
    column,
    oldValue: cell.value,
    oldLabel: cell.referenceLabel,
  };
  const run = (): Promise<boolean> => commit(editor, edited, actions);
  registerCommit(control, run);
  control.addEventListener("keydown", (event) => {
    const key = (event as KeyboardEvent).key;
    if (key === "Enter") {
      event.preventDefault();
      void run();
    } else if (key === "Escape" && editor.phase === "open") {
      // Closed before the field is left, so the blur that follows commits nothing.
      editor.phase = "closed";
      control.value = editor.preset;
      control.blur();
    }
  });
  control.addEventListener("focus", () => {
    if (editor.phase === "closed") editor.phase = "open";
  });
  if (control instanceof HTMLSelectElement) control.addEventListener("change", () => void run());
  control.addEventListener("blur", () => void run());
  return control;
}

function referenceField(group: WorkspaceGroup, field: WorkspaceField, actions: RecordActions): HTMLElement {
  const { column, cell } = field;
  const node = el("button", { className: "entity-reference" + (cell.referenceValid === false ? " is-invalid-reference" : ""), attrs: { type: "button" } }, [
    el("span", { className: "entity-reference-label", text: cell.referenceLabel ?? cell.value }),
    el("span", { className: "entity-reference-id", text: "ID " + cell.value }),
  ]);
  node.addEventListener("click", () =>
    openReferencePicker({
      tableIndex: group.tableIndex,
      tableName: group.tableDisplayName,
      rowIndex: group.rowIndex,
      columnIndex: column.position,
      column,
      oldValue: cell.value,
      oldLabel: cell.referenceLabel,
      cell: null,
      onUpdate: () => {
        const shownIn = state.activeWorkspace;
        void actions.reload().then(() => {
          if (state.activeWorkspace === shownIn && shownIn !== null) els().statusText.textContent = column.displayName + " updated · not yet saved";
        });
      },
    }),
  );
  return node;
}

function fieldElement(group: WorkspaceGroup, field: WorkspaceField, actions: RecordActions): HTMLElement {
  const key = cellKey(group.tableIndex, group.rowIndex, field.column.position);
  const node = el("div", { className: "entity-field" }, [
    el("div", { className: "entity-field-label" }, [
      el("div", { className: "entity-field-name", text: field.column.displayName }),
      el("div", { className: "entity-field-type", text: field.column.dataType }),
    ]),
    field.column.reference !== null ? referenceField(group, field, actions) : fieldEditor(group, field, key, actions),
  ]);
  node.dataset.key = key;
  node.classList.toggle("is-modified", screens().history.isCellPending(key));
  return node;
}

function groupElement(group: WorkspaceGroup, open: boolean, actions: RecordActions): HTMLElement {
  const subline = group.tableDisplayName + (group.shared ? " · shared definition" : "");
  const toggle = el("button", { className: "entity-group-toggle", attrs: { type: "button", "aria-expanded": String(open) } }, [
    el("span", { className: "entity-group-name", text: group.displayName }),
    el("span", { className: "entity-group-table", text: subline }),
  ]);
  if (group.shared) toggle.title = "Changes in this section affect every record using this shared definition";
  const body = el("div", { className: "entity-group-body" }, group.fields.map((field) => fieldElement(group, field, actions)));
  const section = el("section", { className: "entity-group" + (group.shared ? " is-shared" : "") + (open ? " is-open" : "") }, [toggle, body]);
  section.dataset.group = group.displayName;
  setShown(body, open);
  toggle.addEventListener("click", () => {
    const nowOpen = !section.classList.contains("is-open");
    section.classList.toggle("is-open", nowOpen);
    toggle.setAttribute("aria-expanded", String(nowOpen));
    setShown(body, nowOpen);
  });
  return section;
}

interface Carried {
  /** The text the user typed since the field was drawn; null keeps the new drawing's value. */
  value: string | null;
  focused: boolean;
  selection: [number, number] | null;
  committing: FieldEditor | null;
}

function selectionOf(control: Control): [number, number] | null {
  // Number fields have no caret to read.
  if (!(control instanceof HTMLInputElement) || control.type !== "text") return null;
  return control.selectionStart === null || control.selectionEnd === null ? null : [control.selectionStart, control.selectionEnd];
}

/** What the drawing being replaced holds that the user has not committed yet, or is committing. */
function carriedEditors(): Map<string, Carried> {
  const carried = new Map<string, Carried>();
  for (const editor of editors.values()) {
    const { control } = editor;
    if (editor.phase === "committing") {
      carried.set(editor.key, { value: control.value, focused: false, selection: null, committing: editor });
      continue;
    }
    const focused = document.activeElement === control;
    // A focused field the user did not change keeps only its focus: its text is the value drawn,
    // which an undo or a redo has just replaced and which must not be written back on leaving it.
    const changed = control.value !== editor.preset;
    if (editor.phase === "open" && (focused || changed)) {
      carried.set(editor.key, { value: changed ? control.value : null, focused, selection: focused ? selectionOf(control) : null, committing: null });
    }
  }
  return carried;
}

function applyCarried(carried: Map<string, Carried>): void {
  let focus: { control: Control; selection: [number, number] | null } | null = null;
  for (const [key, kept] of carried) {
    const editor = editors.get(key);
    if (!editor) continue;
    if (kept.value !== null) editor.control.value = kept.value;
    if (kept.committing !== null) {
      editor.phase = "committing";
      editor.running = kept.committing.running;
      editor.control.disabled = true;
      kept.committing.successor = editor;
    } else if (kept.focused) {
      focus = { control: editor.control, selection: kept.selection };
    }
  }
  if (focus) {
    focus.control.focus();
    if (focus.selection && focus.control instanceof HTMLInputElement) focus.control.setSelectionRange(focus.selection[0], focus.selection[1]);
  }
}

/** Ends the drawn editors without a commit: their removal must not commit what they hold. */
function retireEditors(): void {
  for (const editor of editors.values()) if (editor.phase === "open" || editor.phase === "closed") editor.phase = "done";
  editors = new Map();
}

/** Forgets the drawn record: its editors, its collections and its groups. */
export function disposeRecord(): void {
  refocusKey = null;
  retireEditors();
  disposeCollections();
  drawn = null;
  els().entityGroups.replaceChildren();
}

export function drawRecord(record: WorkspaceRecord, actions: RecordActions): void {
  const e = els();
  const same = drawn !== null && drawn.workspaceId === record.workspaceId && drawn.rowIndex === record.rowIndex;
  const carried = same ? carriedEditors() : new Map<string, Carried>();
  const focusedField = same ? focusedFieldKey() : null;
  const openGroups = same ? new Set([...e.entityGroups.querySelectorAll<HTMLElement>(".entity-group.is-open")].map((node) => node.dataset.group)) : null;
  retireEditors();
  disposeCollections();
  drawn = { workspaceId: record.workspaceId, rowIndex: record.rowIndex };

  setShown(e.entityDetailPlaceholder, false);
  setShown(e.entityRecord, true);
  const displayName = state.activeWorkspace?.displayName ?? null;
  e.entityRecordEyebrow.textContent = recordEyebrow(displayName);
  e.entityRecordTitle.textContent = record.title;
  e.entityRecordMeta.textContent = recordMeta(record.tableDisplayName, record.rowIndex);
  e.createEntityButton.textContent = createLabel(displayName);
  refreshCreateButton();
  refreshNeighbours();
  void drawArtwork(record);

  const parts = document.createDocumentFragment();
  record.groups.forEach((group, place) => {
    const open = openGroups !== null ? openGroups.has(group.displayName) : place === 0;
    parts.append(groupElement(group, open, actions));
  });
  parts.append(...buildCollections(record));
  e.entityGroups.replaceChildren(parts);
  applyCarried(carried);
  keepFieldFocus(same ? focusedField ?? refocusKey : null);
}

/** The key of the field whose control holds the focus (an editor or a reference button), or null. */
function focusedFieldKey(): string | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !els().entityGroups.contains(active)) return null;
  const field = active.closest<HTMLElement>(".entity-field");
  return field !== null && field.lastElementChild === active ? field.dataset.key ?? null : null;
}

/**
 * A drawing replaces every field: when the focus went with the field the user was on, its new
 * control takes it back. A drawing while that field's commit still runs finds it disabled, and the
 * next drawing tries again; a focus the user moved elsewhere stays.
 */
function keepFieldFocus(key: string | null): void {
  if (!focusLost()) {
    refocusKey = null;
    return;
  }
  if (key === null) {
    refocusKey = null;
    return;
  }
  const field = [...els().entityGroups.querySelectorAll<HTMLElement>(".entity-field[data-key]")].find((node) => node.dataset.key === key);
  const control = field?.lastElementChild;
  if (canFocus(control)) {
    control.focus({ preventScroll: true });
    refocusKey = null;
  } else if (!(control instanceof HTMLElement) || !(control as HTMLInputElement).disabled) {
    refocusKey = null;
  }
}

/**
 * Previous and next follow the record's place among the loaded rows. The one that took the user to
 * the first or the last record is disabled there: its focus goes on to the other one.
 */
export function refreshNeighbours(): void {
  const { previousEntityButton, nextEntityButton } = els();
  const record = state.workspaceRecord;
  const around = record ? neighbours(workspace.rows, record.rowIndex, workspace.total) : { previous: false, next: false };
  const active = document.activeElement;
  previousEntityButton.disabled = !around.previous;
  nextEntityButton.disabled = !around.next;
  if (active === previousEntityButton && !around.previous) focusFirst(nextEntityButton);
  else if (active === nextEntityButton && !around.next) focusFirst(previousEntityButton);
}

/** "Create from this…": a record shown in a domain workspace, no cell edit pending and the history free. */
export function refreshCreateButton(): void {
  const { history } = screens();
  const shown = state.workspaceRecord !== null && drawn !== null;
  els().createEntityButton.disabled = !createEntityEnabled(shown, state.activeWorkspace?.id ?? null, history.hasPendingCellEdits(), history.isLocked());
}

/** Marks the fields and collection cells whose edit is pending. */
export function markPendingFields(): void {
  const { history } = screens();
  for (const node of els().entityGroups.querySelectorAll<HTMLElement>(".entity-field[data-key]")) {
    node.classList.toggle("is-modified", history.isCellPending(node.dataset.key!));
  }
  markCollectionCells();
}

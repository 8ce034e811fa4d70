// The changes drawer: every pending row action and cell edit, with undo, redo and the reverts.
import { button, el, isShown, setShown } from "../shell/dom";
import { formatCount } from "../shell/format";
import { els } from "../shell/page";
import { changes } from "./instance";
import type { PendingCellEdit, RowAction } from "./model";
import { rowEntryTexts, shownValue } from "./texts";

export function isDrawerOpen(): boolean {
  return isShown(els().changesDrawer);
}

/** Opened for review by the save flow, else as the plain list of pending changes. */
export function openDrawer(review: boolean): void {
  const e = els();
  e.changesTitle.textContent = review ? "Review before saving" : "Pending changes";
  rebuildDrawer();
  setShown(e.changesScrim, true);
  setShown(e.changesDrawer, true);
  e.closeChangesButton.focus();
}

export function closeDrawer(): void {
  const e = els();
  setShown(e.changesDrawer, false);
  setShown(e.changesScrim, false);
}

function rowEntry(action: RowAction): HTMLElement {
  const texts = rowEntryTexts(action);
  const kind = action.kind === "rows" && action.operation === "delete" ? "is-removed" : "is-added";
  return el("div", { className: "change-entry is-rows" }, [
    el("span", { className: "change-badge " + kind, text: texts.badge }),
    el("div", { className: "change-text" }, [
      el("strong", { text: texts.heading }),
      el("span", { className: "change-line", text: texts.line }),
      el("span", { className: "change-detail", text: texts.detail }),
    ]),
  ]);
}

function valueNode(value: string, label: string | null, className: string): HTMLElement {
  const shown = shownValue(value, label);
  return el("span", { className: "change-value " + className, text: shown.text, title: shown.title });
}

function cellEntry(edit: PendingCellEdit, locked: boolean): HTMLElement {
  const revert = button("Revert", "secondary", () => void changes.revertCell(edit.key));
  revert.disabled = locked;
  return el("div", { className: "change-entry is-cell", attrs: { "data-key": edit.key } }, [
    el("div", { className: "change-head" }, [
      el("div", { className: "change-text" }, [
        el("strong", { text: edit.columnName }),
        el("span", { className: "change-line", text: edit.tableName + " · row " + formatCount(edit.rowIndex + 1) }),
      ]),
      revert,
    ]),
    el("div", { className: "change-values" }, [
      valueNode(edit.originalValue, edit.originalLabel, "is-original"),
      el("span", { className: "change-arrow", text: "→", attrs: { "aria-hidden": "true" } }),
      valueNode(edit.currentValue, edit.currentLabel, "is-current"),
    ]),
  ]);
}

export function rebuildDrawer(): void {
  const { changesList, changesEmpty } = els();
  setShown(changesEmpty, changes.pendingChangeCount() === 0);
  const list = document.createDocumentFragment();
  for (const action of changes.pendingRows.values()) list.append(rowEntry(action));
  for (const edit of changes.pendingCells.values()) list.append(cellEntry(edit, changes.locked));
  changesList.replaceChildren(list);
}

export function attachDrawer(undo: () => void, redo: () => void): void {
  const e = els();
  e.closeChangesButton.addEventListener("click", closeDrawer);
  e.changesScrim.addEventListener("click", closeDrawer);
  e.drawerUndoButton.addEventListener("click", undo);
  e.drawerRedoButton.addEventListener("click", redo);
  e.revertAllButton.addEventListener("click", () => void changes.revertAll());
}

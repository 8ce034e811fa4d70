// The changes drawer: every pending row action and cell edit, with undo, redo and the reverts.
//
// One bulk edit can leave tens of thousands of pending cell edits, and an element per edit would be
// some ten nodes each. The cell edits are therefore drawn the way the grid draws its rows: a box as
// tall as all of them, holding elements only for the entries in view plus a margin, each at its own
// place; a scroll refills the elements that left the view for the entries that came in. Row actions
// (one per row operation the user made) come first and are all drawn.
import { button, el, isShown, setShown } from "../shell/dom";
import { formatCount } from "../shell/format";
import { focusFirst, focusLost, FocusWait, Opener, press, setDisabled } from "../shell/focus";
import { els } from "../shell/page";
import { changes } from "./instance";
import type { PendingCellEdit, RowAction } from "./model";
import { rowEntryTexts, shownValue } from "./texts";

/** A cell entry's fixed height and the distance from one entry to the next (the list's gap). */
const CELL_ENTRY_HEIGHT = 84;
const CELL_ENTRY_PITCH = CELL_ENTRY_HEIGHT + 8;
/** Entries drawn above and below the view, so that a short scroll finds them drawn. */
const ENTRY_MARGIN = 10;

interface DrawnEntry {
  node: HTMLElement;
  name: HTMLElement;
  line: HTMLElement;
  revert: HTMLButtonElement;
  original: HTMLElement;
  current: HTMLElement;
  /** The key of the pending edit it shows, read by its Revert button. */
  key: string | null;
  /** Its place in the pending order when it was last drawn. */
  place: number;
}

/** The pending cell edits in their order, as of the last rebuild. */
let cellEdits: PendingCellEdit[] = [];
/** The drawn entries by the key they show, and the elements left over for entries to come. */
const drawnEntries = new Map<string, DrawnEntry>();
const spareEntries: DrawnEntry[] = [];
let cellsBox: HTMLElement | null = null;

/** The control that had the focus when the drawer opened: closing gives the focus back to it. */
const opener = new Opener();

/** A control of the drawer that had the focus; for a cell entry's Revert, the edit it showed and its place. */
interface FocusedControl {
  node: HTMLElement;
  entry: { key: string; place: number } | null;
}

/** The control of the drawer that last took the focus. */
let lastFocused: FocusedControl | null = null;

/**
 * While the history replays, the focus of a control it took away (a Revert whose entry went with
 * its edit), or of one the lock disabled under it, waits on the title.
 */
const waiting = new FocusWait<FocusedControl>(() => els().changesTitle);

export function isDrawerOpen(): boolean {
  return isShown(els().changesDrawer);
}

/** Opened for review by the save flow, else as the plain list of pending changes. */
export function openDrawer(review: boolean): void {
  const e = els();
  // Opened again for review while open, it keeps the first opener.
  if (!isDrawerOpen()) opener.take();
  e.changesTitle.textContent = review ? "Review before saving" : "Pending changes";
  // Shown first: which entries are drawn depends on the list's size on screen.
  setShown(e.changesScrim, true);
  setShown(e.changesDrawer, true);
  e.changesList.parentElement!.scrollTop = 0;
  rebuildDrawer();
  e.closeChangesButton.focus();
}

export function closeDrawer(): void {
  // Every tool and every open closes the drawer, shown or not; only a shown one moves the focus.
  if (!isDrawerOpen()) return;
  const e = els();
  // Only a focus the drawer held (or lost with a click on the scrim) goes back; one a flow moved
  // elsewhere stays.
  const held = opener.held(e.changesDrawer);
  waiting.end();
  lastFocused = null;
  setShown(e.changesDrawer, false);
  setShown(e.changesScrim, false);
  // A keyboard user goes on from where the drawer was opened, else from the Changes button; with
  // every change reverted both are disabled, and the focus goes on from Save copy or the row search.
  if (held) opener.giveBack(e.changesButton);
  else opener.forget();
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

function newEntry(): DrawnEntry {
  const name = el("strong");
  const line = el("span", { className: "change-line" });
  const original = el("span", { className: "change-value is-original" });
  const current = el("span", { className: "change-value is-current" });
  const entry: DrawnEntry = { node: el("div"), name, line, revert: button("Revert", "secondary", () => undefined), original, current, key: null, place: 0 };
  entry.revert.addEventListener("click", () => {
    const key = entry.key;
    if (key !== null) void press(entry.revert, () => changes.revertCell(key));
  });
  entry.node = el("div", { className: "change-entry is-cell" }, [
    el("div", { className: "change-head" }, [el("div", { className: "change-text" }, [name, line]), entry.revert]),
    el("div", { className: "change-values" }, [original, el("span", { className: "change-arrow", text: "→", attrs: { "aria-hidden": "true" } }), current]),
  ]);
  entry.node.style.height = CELL_ENTRY_HEIGHT + "px";
  return entry;
}

/** Writes a text and its tooltip, when they differ from what the node shows. */
function setText(node: HTMLElement, text: string, title: string): void {
  if (node.textContent !== text) node.textContent = text;
  if (node.title !== title) node.title = title;
}

function fillEntry(entry: DrawnEntry, edit: PendingCellEdit, place: number, locked: boolean): void {
  entry.key = edit.key;
  entry.place = place;
  const { node } = entry;
  if (node.dataset.key !== edit.key) node.dataset.key = edit.key;
  const top = place * CELL_ENTRY_PITCH + "px";
  if (node.style.top !== top) node.style.top = top;
  setText(entry.name, edit.columnName, edit.columnName);
  const line = edit.tableName + " · row " + formatCount(edit.rowIndex + 1);
  setText(entry.line, line, line);
  // Every entry has its Revert: the name says which cell it puts back.
  const revertName = "Revert " + edit.tableName + " row " + formatCount(edit.rowIndex + 1) + " · " + edit.columnName;
  if (entry.revert.getAttribute("aria-label") !== revertName) entry.revert.setAttribute("aria-label", revertName);
  const original = shownValue(edit.originalValue, edit.originalLabel);
  setText(entry.original, original.text, original.title);
  const current = shownValue(edit.currentValue, edit.currentLabel);
  setText(entry.current, current.text, current.title);
  setDisabled(entry.revert, locked);
}

/** The first and last place (inclusive) of the cell entries to draw; empty when first > last. */
function entryRange(box: HTMLElement, count: number): { first: number; last: number } {
  const body = box.parentElement!.parentElement!;
  // Before the list has a size, the window's height bounds what can be in view.
  const height = body.clientHeight > 0 ? body.clientHeight : window.innerHeight;
  const from = body.scrollTop - box.offsetTop;
  const first = Math.floor(from / CELL_ENTRY_PITCH) - ENTRY_MARGIN;
  const last = Math.ceil((from + height) / CELL_ENTRY_PITCH) + ENTRY_MARGIN;
  return { first: Math.max(0, first), last: Math.min(count - 1, last) };
}

/**
 * The place of the entry that holds the focus, or null. A scroll away from it must not take its
 * element for another entry: the focus would drop to the page, and Tab start again from the top.
 */
function focusedPlace(): number | null {
  const active = document.activeElement;
  if (active === null) return null;
  for (const [key, entry] of drawnEntries) {
    if (!entry.node.contains(active)) continue;
    const place = cellEdits[entry.place]?.key === key ? entry.place : cellEdits.findIndex((edit) => edit.key === key);
    return place === -1 ? null : place;
  }
  return null;
}

/**
 * The places to draw, in order: the run in view, and the focused entry with its two neighbours,
 * so that Tab and Shift+Tab go on from it to the next and the previous entry.
 */
function placesToDraw(first: number, last: number): number[] {
  const places: number[] = [];
  for (let place = first; place <= last; place++) places.push(place);
  const focused = focusedPlace();
  if (focused === null) return places;
  const held = [focused - 1, focused, focused + 1].filter((place) => place >= 0 && place < cellEdits.length && (place < first || place > last));
  return held.length === 0 ? places : [...places, ...held].sort((a, b) => a - b);
}

/** Draws the cell entries in view, keeping the element of an entry that stays. */
function drawCellEntries(): void {
  const box = cellsBox;
  if (box === null || !isDrawerOpen()) return;
  const { first, last } = entryRange(box, cellEdits.length);
  const places = placesToDraw(first, last);
  const wanted = places.map((place) => cellEdits[place]!);
  const keys = new Set(wanted.map((edit) => edit.key));
  for (const [key, entry] of drawnEntries) {
    if (keys.has(key)) continue;
    drawnEntries.delete(key);
    entry.key = null;
    entry.node.remove();
    spareEntries.push(entry);
  }
  const locked = changes.locked;
  // The entries that stay are in the box already, in their order; the others go in between, so that
  // the document order is the list's (for reading and selecting) and a focused Revert is not moved.
  let next = box.firstChild;
  wanted.forEach((edit, offset) => {
    let entry = drawnEntries.get(edit.key);
    if (entry === undefined) {
      entry = spareEntries.pop() ?? newEntry();
      drawnEntries.set(edit.key, entry);
    }
    fillEntry(entry, edit, places[offset]!, locked);
    if (next === entry.node) next = entry.node.nextSibling;
    else box.insertBefore(entry.node, next);
  });
}

function focusedControl(node: HTMLElement): FocusedControl {
  for (const entry of drawnEntries.values()) {
    if (entry.revert === node && entry.key !== null) return { node, entry: { key: entry.key, place: entry.place } };
  }
  return { node, entry: null };
}

/** The control again, or for an entry whose edit is gone, the entry now in its place (else the last). */
function controlAgain(lost: FocusedControl): HTMLElement | null {
  if (lost.entry === null) return lost.node;
  const same = drawnEntries.get(lost.entry.key);
  if (same) return same.revert;
  const next = cellEdits[Math.min(lost.entry.place, cellEdits.length - 1)];
  return next ? (drawnEntries.get(next.key)?.revert ?? null) : null;
}

/** Undo's partner is Redo and the other way round: a replay that empties one stack fills the other. */
function historyPartner(node: HTMLElement): HTMLElement | null {
  const { drawerUndoButton, drawerRedoButton } = els();
  if (node === drawerUndoButton) return drawerRedoButton;
  return node === drawerRedoButton ? drawerUndoButton : null;
}

/**
 * After a rebuild: a control that lost the focus to a replay (disabled under it, or its entry gone
 * with the edit it reverted) has the focus wait on the title while the replay runs, then gives it
 * to the control again or to the entry in its place, or, for Undo or Redo left with nothing to do,
 * to the other one; else to the close button.
 */
function settleFocus(): void {
  let lost = waiting.waiting();
  if (lost === null) {
    if (!focusLost() || lastFocused === null) return;
    lost = lastFocused;
  }
  if (changes.locked) {
    waiting.hold(lost);
    return;
  }
  waiting.end();
  focusFirst(controlAgain(lost), historyPartner(lost.node), els().closeChangesButton);
}

export function rebuildDrawer(): void {
  const { changesList, changesEmpty } = els();
  setShown(changesEmpty, changes.pendingChangeCount() === 0);
  if (cellsBox === null) {
    cellsBox = el("div", { className: "changes-cells" });
    changesList.append(cellsBox);
  }
  const box = cellsBox;
  for (const child of [...changesList.children]) if (child !== box) child.remove();
  const rows = document.createDocumentFragment();
  for (const action of changes.pendingRows.values()) rows.append(rowEntry(action));
  changesList.insertBefore(rows, box);
  cellEdits = [...changes.pendingCells.values()];
  setShown(box, cellEdits.length > 0);
  box.style.height = Math.max(0, cellEdits.length * CELL_ENTRY_PITCH - (CELL_ENTRY_PITCH - CELL_ENTRY_HEIGHT)) + "px";
  drawCellEntries();
  if (isDrawerOpen()) settleFocus();
}

export function attachDrawer(undo: () => Promise<void>, redo: () => Promise<void>): void {
  const e = els();
  e.closeChangesButton.addEventListener("click", closeDrawer);
  e.changesScrim.addEventListener("click", closeDrawer);
  e.drawerUndoButton.addEventListener("click", () => void press(e.drawerUndoButton, undo, { then: () => [e.drawerRedoButton] }));
  e.drawerRedoButton.addEventListener("click", () => void press(e.drawerRedoButton, redo, { then: () => [e.drawerUndoButton] }));
  e.revertAllButton.addEventListener("click", () => void press(e.revertAllButton, () => changes.revertAll(), { then: () => [e.closeChangesButton] }));
  const body = e.changesList.parentElement!;
  body.addEventListener("scroll", drawCellEntries, { passive: true });
  // A Revert reached by Tab has its neighbours drawn at once: Tab held down, or pressed faster than
  // the scroll that follows the focus is drawn, must not run past the drawn entries.
  e.changesList.addEventListener("focusin", drawCellEntries);
  e.changesDrawer.addEventListener("focusin", (event) => {
    if (event.target instanceof HTMLElement && event.target !== e.changesTitle) lastFocused = focusedControl(event.target);
  });
  new ResizeObserver(drawCellEntries).observe(body);
}

// What the workspace's two kinds of editor share: the commit of the focused one when the page
// finishes edits (undo, the save, the row tools), and focusing with the text selected.
import type { Control } from "../grid/editor";

/** A commit answers false when the value was refused and the editor stays with it. */
export type Commit = () => Promise<boolean>;

const commits = new WeakMap<Element, Commit>();

/** Makes a control's commit the one that finishing edits runs while the control has the focus. */
export function registerCommit(control: Control, commit: Commit): void {
  commits.set(control, commit);
}

export function finishFocusedEdit(): Promise<boolean> {
  const focused = document.activeElement;
  const commit = focused ? commits.get(focused) : undefined;
  return commit ? commit() : Promise.resolve(true);
}

export function focusAndSelect(control: Control): void {
  control.focus();
  if (control instanceof HTMLInputElement) control.select();
}

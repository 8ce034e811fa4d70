// The dirty flag and the window title that shows it.
import { els, state } from "./page";
import { setShown } from "./dom";

export function windowTitleText(dirty: boolean, fileName: string | null): string {
  return (dirty ? "• " : "") + (fileName !== null ? fileName + " — " : "") + "Spokewright";
}

export function setDirty(dirty: boolean): void {
  state.dirty = dirty;
  const { dirtyDot, windowTitle } = els();
  setShown(dirtyDot, dirty);
  const title = windowTitleText(dirty, state.database?.fileName ?? null);
  document.title = title;
  windowTitle.textContent = title;
}

// The global keyboard shortcuts: the first matching rule runs and the web view's default is prevented.
import { escapeTopOverlay, holdTab } from "./overlays";
import { els, state } from "./page";
import { screens } from "./screens";

function tableOrWorkspaceActive(): boolean {
  return state.database !== null && (state.activeTableIndex !== null || state.activeWorkspace !== null);
}

/** Runs the rule for the key and answers whether one matched. */
export function handleShortcut(event: KeyboardEvent): boolean {
  if (event.key === "Escape") return escapeTopOverlay();
  if (!event.ctrlKey) return false;
  const key = event.key.toLowerCase();
  switch (key) {
    case "o":
      screens().welcome.openFlow();
      return true;
    case "s":
      // Without a database the key is only swallowed, so the web view never offers to save the page.
      if (state.database) screens().save.save();
      return true;
    case "z":
      if (screens().grid.isCellEditorFocused()) return false;
      if (event.shiftKey) screens().history.redo();
      else screens().history.undo();
      return true;
    case "y":
      if (screens().grid.isCellEditorFocused()) return false;
      screens().history.redo();
      return true;
    case "f": {
      if (!tableOrWorkspaceActive()) return false;
      const { rowSearch } = els();
      rowSearch.focus();
      rowSearch.select();
      return true;
    }
    default:
      return false;
  }
}

export function attachShortcuts(): void {
  window.addEventListener("keydown", (event) => {
    if (holdTab(event) || handleShortcut(event)) event.preventDefault();
  });
}

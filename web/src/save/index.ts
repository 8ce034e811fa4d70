// Wires the pending changes, the health review and the save flow into the page.
import { attachHistory } from "../history";
import { closeDrawer, openDrawer } from "../history/drawer";
import { changes } from "../history/instance";
import { registerOverlay } from "../shell/overlays";
import { els, state } from "../shell/page";
import { screens, type SaveScreen } from "../shell/screens";
import { attachHealthReview, closeHealthReview, isHealthShown, openHealthReview } from "./health";
import { saveAs } from "./save-as";

// Whether the save under way should also build a visual-mod package: set by the asset manager's
// "Build Visual Mod" while changes are pending, cleared by "Save copy" and Ctrl+S, and handed to
// Save As by "Continue to Save As".
let buildRequest = false;

/** "Save copy" and Ctrl+S (no package), or the asset manager's build with pending changes. */
export async function startSave(withPackage = false): Promise<void> {
  buildRequest = withPackage;
  if (!state.database) return;
  // A value still in the cell editor (Ctrl+S while typing) is a pending change like the others; a
  // refused one keeps its editor and its notice, and the save waits for the user to correct it.
  if (!(await screens().grid.finishEdits()) || !state.database) return;
  // Pending changes are reviewed first; the drawer's "Save reviewed copy" goes on to the health review.
  if (changes.pendingChangeCount() > 0) openDrawer(true);
  else void openHealthReview(true);
}

export const saveScreen: SaveScreen = {
  save: () => void startSave(),
};

function continueToSaveAs(): void {
  const build = buildRequest;
  buildRequest = false;
  closeHealthReview();
  void saveAs(build);
}

export function attachChangesAndSave(): void {
  attachHistory();
  attachHealthReview();
  const e = els();
  e.saveButton.addEventListener("click", () => void startSave());
  e.reviewSaveButton.addEventListener("click", () => {
    closeDrawer();
    void openHealthReview(true);
  });
  e.continueSaveButton.addEventListener("click", continueToSaveAs);
  registerOverlay("health", { isShown: isHealthShown, close: closeHealthReview });
}

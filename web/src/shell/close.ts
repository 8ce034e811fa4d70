// What happens when the window is asked to close: unsaved changes need the user's consent.
import { confirmDialog, destroyWindow, onCloseRequested } from "../api/shell";
import { errorText } from "../api/bridge";
import { state } from "./page";
import { screens } from "./screens";
import { formatCount, plural } from "./format";
import { showError } from "./notices";

export function discardQuestion(count: number): string {
  return "Discard " + formatCount(count) + " unsaved " + plural(count, "change") + " and close Spokewright?";
}

let asking = false;

async function handleCloseRequest(): Promise<void> {
  // A second close request while the question is open must not stack another dialog.
  if (asking) return;
  try {
    // An edit or a tool's apply still awaiting its answer makes the database dirty once recorded.
    asking = true;
    await screens().grid.editsSettled();
    if (state.dirty) {
      const discard = await confirmDialog(discardQuestion(screens().history.pendingChangeCount()), "Unsaved changes", "warning");
      if (!discard) return;
    }
    await destroyWindow();
  } catch (error) {
    showError("Could not close Spokewright", errorText(error));
  } finally {
    asking = false;
  }
}

/** Start-up step 4: started, not awaited. */
export function registerCloseHandler(): void {
  // Should the interception fail, the shell keeps closing the window by itself, as before start-up.
  void onCloseRequested(handleCloseRequest).catch(() => {});
}

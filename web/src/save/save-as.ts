// Save As: the dialog, the conflict check, the write, and what the page takes from a saved file.
import { errorText } from "../api/bridge";
import { check_save_safety, save_database_as } from "../api/commands";
import { confirmDialog, saveDialog } from "../api/shell";
import type { SaveDatabaseResult } from "../api/types";
import { changes } from "../history/instance";
import { setBusy, showError, showNotice } from "../shell/notices";
import { els, state } from "../shell/page";
import { screens } from "../shell/screens";
import { setStatus } from "../shell/status";
import { DATABASE_FILTER } from "../welcome/open-flow";
import { pathKey, rememberEdited, rememberRecent } from "../shell/stored-lists";
import { conflictQuestion, editedSavePath, lastComponent, savedMessage } from "./rules";
import { buildVisualModPackage, decideVisualMod } from "./visual-mod";

/** The visual-mod package a save can build as well. */
export const visualModStep = {
  /** Asked after the save dialog: whether staged replacements are packaged too; answers the build flag. */
  decide: decideVisualMod,
  /** After a successful save with the build flag set: builds the package for the saved database. */
  build: buildVisualModPackage,
};

// The dialogs of a save are awaited one after another; a second Save As meanwhile (Ctrl+S while a
// dialog is open) would write twice.
let saving = false;

export async function saveAs(buildRequested: boolean): Promise<void> {
  if (!state.database || saving) return;
  saving = true;
  try {
    await runSaveAs(buildRequested);
  } finally {
    saving = false;
  }
}

async function runSaveAs(buildRequested: boolean): Promise<void> {
  const database = state.database!;
  const hadPendingChanges = changes.pendingChangeCount() > 0;
  const oldPath = database.path;

  let path: string | null;
  try {
    path = await saveDialog({ defaultPath: database.suggestedSavePath, filters: [DATABASE_FILTER] });
  } catch (error) {
    showError("Could not save database", errorText(error));
    return;
  }
  if (!path) return;

  let build: boolean;
  try {
    build = await visualModStep.decide(buildRequested, hadPendingChanges);
  } catch (error) {
    showError("Could not save database", errorText(error));
    return;
  }

  let warnings: string[];
  try {
    warnings = (await check_save_safety(path)).warnings;
  } catch (error) {
    showError("Could not check save safety", errorText(error));
    return;
  }
  if (warnings.length > 0) {
    let proceed: boolean;
    try {
      proceed = await confirmDialog(conflictQuestion(warnings), "Save may be in use", "warning");
    } catch (error) {
      showError("Could not save database", errorText(error));
      return;
    }
    if (!proceed) return;
  }

  setBusy(true, "Saving safe copy…", "Serializing and validating the destination");
  try {
    let result: SaveDatabaseResult;
    try {
      result = await save_database_as(path);
    } catch (error) {
      // Every pending change, the history and the old path stay; the user can retry.
      showError("Could not save database", errorText(error));
      return;
    }
    adoptSavedFile(result, oldPath);
    if (build) {
      setBusy(false);
      await visualModStep.build(result.path);
    }
  } finally {
    setBusy(false);
  }
}

/** The saved file is the open file from now on, and the history starts again from it. */
function adoptSavedFile(result: SaveDatabaseResult, oldPath: string): void {
  const database = state.database;
  if (database) {
    database.path = result.path;
    database.suggestedSavePath = editedSavePath(result.path);
    database.fileName = lastComponent(result.path);
    const e = els();
    e.fileName.textContent = database.fileName;
    e.databasePath.textContent = database.path;
    e.databasePath.title = database.path;
  }
  rememberRecent(result.path);
  if (pathKey(oldPath) !== pathKey(result.path)) rememberEdited(result.path);
  // Clears the dirty flag, which also writes the window title with the new file name.
  changes.clear();
  showNotice("Safe copy saved", savedMessage(result.path, result.backupPaths.length));
  setStatus("Saved successfully");
  // The backups are new recovery snapshots: the library's list and the recovery tool show them
  // only once it is scanned again.
  if (result.backupPaths.length > 0) screens().welcome.scanLibrarySilently();
}

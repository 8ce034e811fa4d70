// Opening a database: from the dialog, a library entry, "Continue last save" or a restore.
import { errorText } from "../api/bridge";
import { open_database } from "../api/commands";
import { confirmDialog, openDialog } from "../api/shell";
import type { OpenDatabaseResult } from "../api/types";
import { switchActiveProfile } from "../artwork/indexing";
import { readyMessage, runOpenResets, setEditorMode, showOpenedDatabase } from "../shell/database-view";
import { setPlaceholder } from "../shell/dom";
import { focusLost } from "../shell/focus";
import { setBusy, showError, showNotice } from "../shell/notices";
import { overlay } from "../shell/overlays";
import { els, state } from "../shell/page";
import { screens } from "../shell/screens";
import { closeTool } from "../shell/tool-modal";
import { library } from "../shell/library-state";
import { pathKey, rememberRecent } from "../shell/stored-lists";

export const DATABASE_FILTER = { name: "YRX database", extensions: ["mrd"] };

// Set from the first question to the last step of an open. Ctrl+O reaches the flow even under the
// busy overlay; a second open must not run beside the first, or the page could end up showing
// one database while the native side holds the other.
let opening = false;

async function exclusive(flow: () => Promise<void>): Promise<void> {
  if (opening) return;
  opening = true;
  try {
    await flow();
  } finally {
    opening = false;
  }
}

/** "Open database", "Choose any .mrd file", Ctrl+O and "Browse YRX saves" (with a start folder). */
export function chooseAndOpen(defaultPath?: string): Promise<void> {
  return exclusive(async () => {
    let path: string | null;
    try {
      path = await openDialog({ directory: false, filters: [DATABASE_FILTER], ...(defaultPath ? { defaultPath } : {}) });
    } catch (error) {
      showError("Could not open database", errorText(error));
      return;
    }
    if (path) await runOpen(path);
  });
}

export function openDatabaseAt(path: string): Promise<void> {
  return exclusive(() => runOpen(path));
}

async function runOpen(path: string): Promise<void> {
  // A tool's apply still awaiting its answer is an unsaved change once recorded, and must not land
  // on the next database.
  await screens().grid.editsSettled();
  if (state.dirty) {
    let proceed: boolean;
    try {
      proceed = await confirmDialog("You have unsaved changes. Open another database anyway?", "Unsaved changes", "warning");
    } catch (error) {
      showError("Could not open database", errorText(error));
      return;
    }
    if (!proceed) return;
  }
  setBusy(true, "Opening database…", "Validating the Moraine MRD structure");
  try {
    let result: OpenDatabaseResult;
    try {
      result = await open_database(path);
    } catch (error) {
      // The previous database and every page state stay as they were.
      showError("Could not open database", errorText(error));
      return;
    }
    await adoptOpenedDatabase(result);
    announceOpened(result);
  } finally {
    setBusy(false);
  }
  // The control that started the open (the welcome screen's, a tool's) may be gone with its screen:
  // a keyboard user goes on from the row search of the table or workspace shown.
  if (state.database !== null && focusLost()) els().rowSearch.focus({ preventScroll: true });
}

/** Every screen drops what belonged to the old file, in this order, before the new one is shown. */
async function adoptOpenedDatabase(result: OpenDatabaseResult): Promise<void> {
  state.database = result;
  if (result.profile) switchActiveProfile(result.profile.id, library.installations);
  rememberRecent(result.path);
  runOpenResets("comparison");

  const { tableSearch, rowSearch } = els();
  state.activeTableIndex = null;
  state.tablePage = null;
  state.tableFilter = "";
  tableSearch.value = "";
  rowSearch.value = "";
  setPlaceholder(rowSearch, "Search this table");
  runOpenResets("table");

  setEditorMode("table");
  state.activeWorkspace = null;
  state.workspaceRecord = null;
  runOpenResets("workspace");

  runOpenResets("views");
  closeTool();
  runOpenResets("history");
  overlay("changesDrawer").close();

  showOpenedDatabase(result);
  const first = result.workspaces[0];
  if (first) {
    try {
      await screens().workspaces.open(first);
    } catch {
      // The workspace reports its own failures; the database is open either way.
    }
  }
}

function announceOpened(result: OpenDatabaseResult): void {
  const key = pathKey(result.path);
  const warnings = library.entries.find((entry) => pathKey(entry.path) === key)?.warnings ?? [];
  if (warnings.length > 0) showError("Opened with a safety warning", warnings.join(" "));
  else showNotice("Database ready", readyMessage(result.totalRows, result.tables.length));
}

// The recovery tool: the backups the library found, and restoring one.
import { errorText } from "../api/bridge";
import { check_save_safety, restore_database_backup } from "../api/commands";
import { confirmDialog } from "../api/shell";
import type { BackupEntry } from "../api/types";
import { button, el } from "../shell/dom";
import { plural } from "../shell/format";
import { setBusy, showError, showNotice } from "../shell/notices";
import { state } from "../shell/page";
import { closeTool, openTool, redrawTool, registerTool } from "../shell/tool-modal";
import { backupDetail, restoredMessage, restoreQuestion } from "./library-rules";
import { library } from "../shell/library-state";
import { scanLibrary } from "./library";
import { openDatabaseAt } from "./open-flow";
import { pathKey, rememberRecent } from "../shell/stored-lists";
import type { RecoveryScreen } from "../shell/screens";

export const recoveryScreen: RecoveryScreen = {
  open: () => openTool("recovery"),
};

function belongsToOpenDatabase(backup: BackupEntry): boolean {
  return state.database !== null && pathKey(state.database.path) === pathKey(backup.targetPath);
}

// One restore at a time: a second click while the first asks or runs would stack questions.
let restoring = false;

export async function restoreBackup(backup: BackupEntry): Promise<void> {
  if (restoring) return;
  const belongs = belongsToOpenDatabase(backup);
  if (belongs && state.dirty) {
    showError(
      "Finish the current edits first",
      "This snapshot belongs to the open database. Save or revert its unsaved changes before restoring it.",
    );
    return;
  }
  restoring = true;
  try {
    let warnings: string[];
    try {
      warnings = (await check_save_safety(backup.targetPath)).warnings;
    } catch (error) {
      showError("Could not check restore safety", errorText(error));
      return;
    }
    if (!(await confirmDialog(restoreQuestion(backup, warnings), "Restore recovery snapshot", "warning"))) return;

    setBusy(true, "Restoring snapshot…", "Preserving the current file before recovery");
    try {
      const result = await restore_database_backup(backup.backupPath);
      rememberRecent(result.path);
      await scanLibrary(false);
      // The open file changed under the editor: read it again, which resets every page state.
      if (belongs) await openDatabaseAt(result.path);
      else redrawTool("recovery");
      showNotice("Snapshot restored", restoredMessage(result.path, result.safetyBackupPaths.length));
    } catch (error) {
      showError("Could not restore snapshot", errorText(error));
    } finally {
      setBusy(false);
    }
  } catch (error) {
    showError("Could not restore snapshot", errorText(error));
  } finally {
    restoring = false;
  }
}

function backupItem(backup: BackupEntry): HTMLElement {
  const restore = button("Restore", "secondary", () => void restoreBackup(backup));
  const item = el("div", { className: "recovery-item" + (backup.valid ? "" : " is-invalid") }, [
    el("div", { className: "recovery-item-text" }, [
      el("strong", { text: backup.fileName }),
      el("span", { className: "recovery-item-detail", text: backupDetail(backup) }),
      el("span", { className: "recovery-item-target", text: backup.targetPath, title: backup.targetPath }),
    ]),
    restore,
  ]);
  if (backup.valid) {
    restore.title = "Restore to " + backup.targetPath;
  } else {
    restore.disabled = true;
    restore.title = backup.error ?? "Invalid backup";
    item.firstElementChild!.append(el("span", { className: "recovery-item-error", text: backup.error ?? "This snapshot could not be validated." }));
  }
  return item;
}

function render(title: HTMLElement, body: HTMLElement, footer: HTMLElement): void {
  title.textContent = "Recovery snapshots";
  body.append(
    el("div", { className: "tool-intro" }, [
      el("strong", { text: "Restore a known-good database safely" }),
      el("p", {
        text:
          "Spokewright creates timestamped snapshots before replacing an existing database. Restoring one also snapshots the current file first, so recovery remains reversible.",
      }),
    ]),
  );
  const backups = library.backups;
  if (backups.length === 0) {
    body.append(
      el("div", { className: "tool-empty" }, [
        el("strong", { text: "No recovery snapshots found" }),
        el("div", { text: "Snapshots appear here after Spokewright overwrites an existing Save As destination." }),
      ]),
    );
  } else {
    const list = el("div", { className: "recovery-list" });
    for (const backup of backups) list.append(backupItem(backup));
    body.append(list);
  }
  footer.append(
    el("div", { className: "footer-note", text: backups.length + " " + plural(backups.length, "snapshot") + " available" }),
    button("Done", "primary", closeTool),
  );
}

export function registerRecovery(): void {
  registerTool("recovery", { render });
}

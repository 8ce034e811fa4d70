// The save flow's package step: the question after the save dialog, and building one visual-mod
// package from a saved database and the staged replacements.
import { errorText } from "../api/bridge";
import { build_visual_mod_package } from "../api/commands";
import { askDialog, saveDialog } from "../api/shell";
import { staging, storeStaging } from "../artwork/staging";
import { setBusy, showError, showNotice } from "../shell/notices";
import { state } from "../shell/page";
import { redrawTool } from "../shell/tool-modal";
import { asksVisualModQuestion, visualModBuiltNotice, visualModBusyDetail, visualModName, visualModPackagePath, visualModQuestion } from "./rules";

export const PACKAGE_FILTER = { name: "Spokewright mod package", extensions: ["spokewright-mod"] };

/** After the save dialog: true when the package is built too (the flag, or a Yes to the question). */
export async function decideVisualMod(build: boolean, hadPendingChanges: boolean): Promise<boolean> {
  const staged = staging.assets.size;
  if (!asksVisualModQuestion(build, staged, staging.pending, hadPendingChanges)) return build;
  return askDialog(visualModQuestion(staged), "Save database with Visual Mod?", "info");
}

// A second "Build Visual Mod" while the dialogs or the build of the first run would build twice.
let building = false;

/** Builds one package for the database at `databasePath` from the staged replacements, in their stored order. */
export async function buildVisualModPackage(databasePath: string): Promise<void> {
  if (!state.database || staging.assets.size === 0 || building) return;
  building = true;
  try {
    await runBuild(databasePath);
  } finally {
    building = false;
    // The footer tells whether the build is still pending.
    redrawTool("assets");
  }
}

async function runBuild(databasePath: string): Promise<void> {
  let destination: string | null;
  try {
    destination = await saveDialog({ defaultPath: visualModPackagePath(databasePath), filters: [PACKAGE_FILTER] });
  } catch (error) {
    showError("Visual Mod could not be built", errorText(error));
    return;
  }
  if (!destination) return;
  const assets = [...staging.assets.values()];
  setBusy(true, "Building Visual Mod…", visualModBusyDetail(assets.length));
  try {
    const result = await build_visual_mod_package(
      visualModName(databasePath),
      databasePath,
      destination,
      assets.map(({ virtualPath, sourcePath }) => ({ virtualPath, sourcePath })),
    );
    staging.pending = false;
    storeStaging();
    const { title, message } = visualModBuiltNotice(result);
    showNotice(title, message);
  } catch (error) {
    // The saved database stays; the build stays pending.
    showError("Visual Mod could not be built", errorText(error));
  } finally {
    setBusy(false);
  }
}

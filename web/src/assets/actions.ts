// What the asset manager's detail and footer buttons do. The asset and its preview are taken at
// the click: the selection may change while a dialog or a call is open. Staging follows every
// import and removal answer even when the tool has closed meanwhile (only the draw is skipped),
// or the staging would name override files that are no longer on disk.
import { errorText } from "../api/bridge";
import { export_unreal_asset_png, import_asset_override, remove_asset_mod, remove_asset_override } from "../api/commands";
import { confirmDialog, openDialog, saveDialog } from "../api/shell";
import type { AssetPreview, UnrealAsset } from "../api/types";
import { gameName } from "../artwork/game-name";
import { indexArtworkSilently } from "../artwork/indexing";
import { locations, storeProfileLocations } from "../artwork/locations";
import { staging, stagingKey, storeStaging } from "../artwork/staging";
import { startSave } from "../save";
import { buildVisualModPackage } from "../save/visual-mod";
import { safeFileName } from "../shell/format";
import { setBusy, showError, showNotice } from "../shell/notices";
import { state } from "../shell/page";
import { screens } from "../shell/screens";
import { closeTool } from "../shell/tool-modal";
import { library } from "../shell/library-state";
import { draw, manager, selectedAsset } from "./model";
import { sizeText, stagedItem, stagedMessage } from "./rules";

const PNG_FILTER = { name: "PNG image", extensions: ["png"] };
const REPLACEMENT_FILTER = { name: "PNG replacement", extensions: ["png"] };

export function isStaged(asset: UnrealAsset): boolean {
  return staging.assets.has(stagingKey(asset.virtualPath));
}

/** The selection as it stands now, with its preview; null before the preview arrives. */
function current(): { asset: UnrealAsset; preview: AssetPreview } | null {
  const asset = selectedAsset();
  const preview = manager.preview;
  if (!asset || !preview || preview.asset.id !== asset.id) return null;
  return { asset, preview };
}

/** Whether an answer still belongs to the shown selection (else it only updates the staging). */
function stillSelected(asset: UnrealAsset): boolean {
  return manager.selectedId === asset.id;
}

export async function exportOriginal(): Promise<void> {
  const taken = current();
  if (!taken) return;
  try {
    const destination = await saveDialog({ defaultPath: safeFileName(taken.asset.name) + ".png", filters: [PNG_FILTER] });
    if (!destination) return;
    const written = await export_unreal_asset_png(taken.asset.id, destination);
    showNotice("Original asset exported", written);
  } catch (error) {
    showError("Could not export asset", errorText(error));
  }
}

async function chooseFile(options: Parameters<typeof openDialog>[0]): Promise<string | null> {
  try {
    return await openDialog(options);
  } catch (error) {
    showError("Replacement was not imported", errorText(error));
    return null;
  }
}

export async function takeReplacement(): Promise<void> {
  const taken = current();
  if (!taken) return;
  const { asset, preview } = taken;
  const hadOverride = manager.override !== null;
  const file = await chooseFile({
    directory: false,
    title: "Choose a " + sizeText(preview.width, preview.height) + " replacement PNG",
    filters: [REPLACEMENT_FILTER],
  });
  if (!file) return;
  if (locations.sources.overrides === "") {
    const folder = await chooseFile({ directory: true, title: "Choose where Spokewright should store replacement artwork" });
    if (!folder) return;
    locations.sources.overrides = folder;
    storeProfileLocations();
  }
  if (hadOverride) {
    let replace: boolean;
    try {
      replace = await confirmDialog("Replace the existing user override for this asset?", "Replace asset override", "warning");
    } catch (error) {
      showError("Replacement was not imported", errorText(error));
      return;
    }
    if (!replace) return;
  }
  try {
    const override = await import_asset_override(asset.id, file, locations.sources.overrides);
    if (stillSelected(asset)) manager.override = override;
    staging.assets.set(stagingKey(asset.virtualPath), stagedItem(asset, override, preview.pixelFormat));
    staging.pending = true;
    storeStaging();
    await indexArtworkSilently();
    draw();
    showNotice(override.replaced ? "Staged replacement updated" : "Replacement staged", stagedMessage(override, staging.assets.size));
  } catch (error) {
    showError("Replacement was not imported", errorText(error));
  }
}

export function toggleStaged(): void {
  const taken = current();
  const override = manager.override;
  if (!taken || !override) return;
  const { asset, preview } = taken;
  const key = stagingKey(asset.virtualPath);
  if (staging.assets.has(key)) {
    staging.assets.delete(key);
    showNotice("Removed from Visual Mod", asset.name + " remains available as a preview override.");
  } else {
    staging.assets.set(key, stagedItem(asset, override, preview.pixelFormat));
    showNotice("Added to Visual Mod", asset.name + " will be included in the next combined package.");
  }
  staging.pending = true;
  storeStaging();
  draw();
}

export async function removeGameMod(): Promise<void> {
  const taken = current();
  if (!taken || !manager.mod) return;
  const { asset } = taken;
  const name = gameName();
  if (library.activity.gameRunning) {
    showError("Close " + name + " first", "The game must be closed while its PAK directory is changed.");
    return;
  }
  let proceed: boolean;
  try {
    proceed = await confirmDialog(
      "Remove the game-ready replacement for " + asset.name + "?\n\nThe preview override will remain available in Spokewright.",
      "Remove game mod",
      "warning",
    );
  } catch (error) {
    showError("Game mod was not removed", errorText(error));
    return;
  }
  if (!proceed) return;
  setBusy(true, "Removing game-ready asset…", "Removing only Spokewright's separate patch PAK");
  try {
    const removed = await remove_asset_mod(asset.id);
    if (stillSelected(asset)) manager.mod = null;
    draw();
    showNotice("Game mod removed", removed + " · restart " + name + " to restore the original artwork.");
  } catch (error) {
    showError("Game mod was not removed", errorText(error));
  } finally {
    setBusy(false);
  }
}

export async function removeOverride(): Promise<void> {
  const override = manager.override;
  const root = locations.sources.overrides;
  if (!override || root === "") return;
  const taken = current();
  if (manager.mod) {
    showError("Remove the game mod first", "The installed replacement still uses this preview override.");
    return;
  }
  let proceed: boolean;
  try {
    proceed = await confirmDialog("Remove this user override? The original game asset will remain available.", "Remove asset override", "warning");
  } catch (error) {
    showError("Could not remove override", errorText(error));
    return;
  }
  if (!proceed) return;
  try {
    await remove_asset_override(override.path, root);
    if (taken) {
      staging.assets.delete(stagingKey(taken.asset.virtualPath));
      staging.pending = true;
      storeStaging();
    }
    if (!taken || stillSelected(taken.asset)) manager.override = null;
    await indexArtworkSilently();
    draw();
    showNotice("Asset override removed", "Spokewright will use the original game asset again.");
  } catch (error) {
    showError("Could not remove override", errorText(error));
  }
}

/** With unsaved changes the save flow runs first and builds afterwards; else the open file is packaged now. */
export function buildVisualMod(): void {
  const database = state.database;
  if (!database || staging.assets.size === 0) return;
  if (state.dirty) {
    closeTool();
    void startSave(true);
    return;
  }
  void buildVisualModPackage(database.path);
}

/** A usage item: its workspace at its row, when the open database still has that workspace. */
export function openUsage(workspaceId: string, rowIndex: number): void {
  closeTool();
  const info = state.database?.workspaces.find((workspace) => workspace.id === workspaceId);
  if (info) void screens().workspaces.open(info, rowIndex);
}

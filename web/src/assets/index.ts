// Wires the asset manager into the page: the tool mode "assets", the sidebar's button and the
// artwork cards' way to the settings, and what a probe, a profile switch and a close forget.
import "../../styles/assets.css";
import { onProbe, onProfileSwitch } from "../artwork/indexing";
import { openArtworkSettings } from "../artwork/settings";
import { onToolClose, openTool, registerTool } from "../shell/tool-modal";
import { closeAssets, gameFound, loadAssets, manager, resetAssets, selectAsset, selectedAsset } from "./model";
import { assetFocusInstead, renderAssetManager } from "./view";
import type { AssetManagerScreen } from "../shell/screens";

function openAssetManager(): void {
  openTool("assets");
  if (gameFound() && manager.assets.length === 0) {
    void loadAssets(true);
    return;
  }
  // Answers voided by an earlier close are asked again, or the detail would wait for them forever.
  const asset = selectedAsset();
  if (asset && !manager.answered) void selectAsset(asset);
}

export const assetManagerScreen: AssetManagerScreen = {
  open: openAssetManager,
  openArtworkSettings,
};

export function attachAssetManager(): void {
  registerTool("assets", { render: renderAssetManager, focusInstead: assetFocusInstead });
  onProbe(resetAssets);
  onProfileSwitch(resetAssets);
  onToolClose(closeAssets);
}

// The asset manager's page state and its three kinds of calls: list loads (guarded by the loading
// flag and the list number), the selection's four answers (guarded by the selection number) and
// thumbnails (guarded by the marks of the ids being fetched and by the mode). The preview cache is
// shared by all three and emptied with the list by every probe and profile switch.
import { errorText } from "../api/bridge";
import { get_asset_mod_status, get_asset_override, get_unreal_asset_preview, get_unreal_asset_usage, list_unreal_assets } from "../api/commands";
import type { AssetOverride, AssetPreview, AssetUsageResult, InstalledAssetMod, UnrealAsset } from "../api/types";
import { assetState, locations } from "../artwork/locations";
import { isImageDataUrl } from "../shell/dom";
import { showError } from "../shell/notices";
import { state } from "../shell/page";
import { redrawTool } from "../shell/tool-modal";

export const ASSET_PAGE = 48;
export const THUMBNAIL_BATCH = 4;

export type AssetTab = "all" | "race_jersey" | "mini_jersey" | "logo" | "photo";

export const manager = {
  search: "",
  category: "all" as AssetTab,
  assets: [] as UnrealAsset[],
  total: 0,
  loading: false,
  listNumber: 0,
  selectedId: null as string | null,
  preview: null as AssetPreview | null,
  usage: null as AssetUsageResult | null,
  override: null as AssetOverride | null,
  mod: null as InstalledAssetMod | null,
  /** True once the selection's four answers are in (the override and the mod may be null). */
  answered: false,
  selectionNumber: 0,
  gridScroll: 0,
  /** How many assets were loaded before the last Load more; null after a load from the start. */
  moreFrom: null as number | null,
  cache: new Map<string, AssetPreview>(),
  /** Ids whose thumbnail is being fetched. */
  marks: new Set<string>(),
};

// One call per asset id at a time, shared by the selection and the thumbnails. Tagged with the
// cache's generation so that an answer for the installation before a reset never fills the cache.
let generation = 0;
const inFlight = new Map<string, Promise<AssetPreview>>();

function previewOf(assetId: string): Promise<AssetPreview> {
  const running = inFlight.get(assetId);
  if (running) return running;
  const asked = generation;
  const call = get_unreal_asset_preview(assetId)
    .then((preview) => {
      if (asked === generation) manager.cache.set(assetId, preview);
      return preview;
    })
    .finally(() => {
      if (inFlight.get(assetId) === call) inFlight.delete(assetId);
    });
  inFlight.set(assetId, call);
  return call;
}

export function gameFound(): boolean {
  return assetState.probeResult?.gameAvailable === true;
}

export function draw(): void {
  redrawTool("assets");
}

export function selectedAsset(): UnrealAsset | null {
  if (manager.selectedId === null) return null;
  return manager.assets.find((asset) => asset.id === manager.selectedId) ?? (manager.preview?.asset.id === manager.selectedId ? manager.preview.asset : null);
}

function forgetSelection(): void {
  manager.selectedId = null;
  forgetAnswers();
}

function forgetAnswers(): void {
  manager.preview = null;
  manager.usage = null;
  manager.override = null;
  manager.mod = null;
  manager.answered = false;
  manager.selectionNumber++;
}

/**
 * After a probe or a profile switch: the list, the selection and the previews belonged to the
 * installation before it, and an answer still on its way must not bring them back.
 */
export function resetAssets(): void {
  manager.listNumber++;
  manager.loading = false;
  manager.assets = [];
  manager.total = 0;
  manager.moreFrom = null;
  forgetSelection();
  manager.cache.clear();
  manager.marks.clear();
  thumbnailQueue.length = 0;
  inFlight.clear();
  generation++;
  draw();
}

/** Closing the tool: thumbnails are asked again on the next open, and the selection's answers are void. */
export function closeAssets(): void {
  manager.marks.clear();
  thumbnailQueue.length = 0;
  manager.selectionNumber++;
}

/**
 * Loads the list from the start or the next page. Only "load more" is dropped while a load runs:
 * a load from the start takes the next number, and only the latest load's answer is applied.
 */
export async function loadAssets(fromStart: boolean): Promise<void> {
  if (!gameFound() || (!fromStart && manager.loading)) return;
  const number = ++manager.listNumber;
  const offset = fromStart ? 0 : manager.assets.length;
  manager.loading = true;
  manager.moreFrom = fromStart ? null : offset;
  if (fromStart) {
    manager.gridScroll = 0;
    const grid = document.querySelector<HTMLElement>("#toolBody .asset-grid");
    if (grid) grid.scrollTop = 0;
    manager.assets = [];
    manager.total = 0;
    forgetSelection();
  }
  draw();
  try {
    const page = await list_unreal_assets(manager.search, manager.category, offset, ASSET_PAGE);
    if (number === manager.listNumber && state.toolMode === "assets") {
      manager.assets = fromStart ? page.items : [...manager.assets, ...page.items];
      manager.total = page.total;
      const first = manager.assets[0];
      if (manager.selectedId === null && first) void selectAsset(first);
    }
  } catch (error) {
    if (number === manager.listNumber) showError("Could not load asset library", errorText(error));
  }
  if (number === manager.listNumber) {
    manager.loading = false;
    draw();
  }
}

/** Selects an asset and asks for its preview, usage, override and installed mod at once. */
export async function selectAsset(asset: UnrealAsset): Promise<void> {
  manager.selectedId = asset.id;
  forgetAnswers();
  manager.preview = manager.cache.get(asset.id) ?? null;
  const number = manager.selectionNumber;
  draw();
  const cached = manager.preview;
  try {
    const [preview, usage, override, mod] = await Promise.all([
      cached ? Promise.resolve(cached) : previewOf(asset.id),
      get_unreal_asset_usage(asset.assetKey, asset.virtualPath),
      get_asset_override(asset.id, locations.sources.overrides),
      get_asset_mod_status(asset.id),
    ]);
    if (number !== manager.selectionNumber || manager.selectedId !== asset.id || state.toolMode !== "assets") return;
    manager.preview = preview;
    manager.usage = usage;
    manager.override = override;
    manager.mod = mod;
    manager.answered = true;
    draw();
  } catch (error) {
    if (number === manager.selectionNumber) showError("Could not decode asset", errorText(error));
  }
}

// Thumbnails go through one queue, so that at most one batch is in flight however often the grid
// is drawn (each draw, a "load more" included, only adds the ids not yet cached or marked).
const thumbnailQueue: string[] = [];
let thumbnailsRunning = false;

export function requestThumbnails(): void {
  for (const asset of manager.assets) {
    if (manager.cache.has(asset.id) || manager.marks.has(asset.id)) continue;
    manager.marks.add(asset.id);
    thumbnailQueue.push(asset.id);
  }
  if (!thumbnailsRunning && thumbnailQueue.length > 0) void runThumbnails();
}

async function runThumbnails(): Promise<void> {
  thumbnailsRunning = true;
  try {
    while (thumbnailQueue.length > 0 && state.toolMode === "assets") {
      const batch = thumbnailQueue.splice(0, THUMBNAIL_BATCH).filter((id) => !manager.cache.has(id));
      const asked = generation;
      await Promise.all(
        batch.map((id) =>
          previewOf(id).then(
            (preview) => {
              if (asked === generation) fillThumbnail(id, preview);
            },
            () => {},
          ),
        ),
      );
      for (const id of batch) manager.marks.delete(id);
    }
  } finally {
    thumbnailsRunning = false;
  }
}

/** Fills the waiting card images of an asset in place, without drawing the tool again. */
function fillThumbnail(assetId: string, preview: AssetPreview): void {
  if (state.toolMode !== "assets" || !isImageDataUrl(preview.dataUrl)) return;
  for (const waiting of document.querySelectorAll<HTMLElement>("#toolBody [data-thumb]")) {
    if (waiting.dataset.thumb !== assetId) continue;
    const image = document.createElement("img");
    image.alt = "";
    image.draggable = false;
    image.src = preview.dataUrl;
    waiting.replaceWith(image);
  }
}

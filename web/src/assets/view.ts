// Drawing the asset manager: the empty panel, or the toolbar, the library grid, the selection's
// detail and the footer. A draw replaces the whole body; the grid keeps its scroll position here,
// the search field its focus and caret through the tool modal's focus keeper.
import type { UnrealAsset } from "../api/types";
import { gameName } from "../artwork/game-name";
import { probeGameWithNotices } from "../artwork/indexing";
import { locations } from "../artwork/locations";
import { openArtworkSettings } from "../artwork/settings";
import { staging } from "../artwork/staging";
import { artworkImage, button, el, icon, isImageDataUrl, setPlaceholder } from "../shell/dom";
import { canFocus, moreLoaded, setDisabled } from "../shell/focus";
import { state } from "../shell/page";
import { closeTool } from "../shell/tool-modal";
import { library } from "../shell/library-state";
import { buildVisualMod, exportOriginal, isStaged, openUsage, removeGameMod, removeOverride, takeReplacement, toggleStaged } from "./actions";
import { gameFound, loadAssets, manager, requestThumbnails, selectAsset, selectedAsset, type AssetTab } from "./model";
import {
  assetCount,
  ASSET_TABS,
  categoryLabel,
  detailBadge,
  footerText,
  replacementGuide,
  sizeText,
  usageHeading,
  USAGE_SHOWN,
} from "./rules";

export const SEARCH_DELAY_MS = 220;

let searchTimer: number | undefined;

function keyed<T extends HTMLElement>(node: T, key: string): T {
  node.dataset.focus = key;
  return node;
}

function danger(label: string, onClick: () => unknown): HTMLButtonElement {
  const node = button(label, "secondary", onClick);
  node.classList.add("danger-button");
  return node;
}

function emptyPanel(body: HTMLElement): void {
  const configured = locations.gameInstallPath !== "";
  const actions: HTMLElement[] = [];
  if (configured) {
    actions.push(
      keyed(
        button("Probe game assets", "primary", () =>
          probeGameWithNotices().then(() => {
            if (gameFound()) void loadAssets(true);
          }),
        ),
        "probe",
      ),
    );
  }
  actions.push(keyed(button("Open settings", "secondary", openArtworkSettings), "settings"));
  body.append(
    el("div", { className: "asset-empty" }, [
      icon("icon-artwork", "icon asset-empty-icon"),
      el("strong", { text: configured ? "Game assets have not been indexed" : "Connect " + gameName() + " to begin" }),
      el("p", {
        text: configured
          ? "Probe the configured installation to catalogue its jerseys, logos and cyclist photos."
          : "Choose the game installation in settings. Spokewright reads its PAKs without changing them.",
      }),
      el("div", { className: "asset-empty-actions" }, actions),
    ]),
  );
}

function toolbar(): HTMLElement {
  const search = keyed(el("input", { className: "asset-search field-input", attrs: { type: "search" } }), "asset-search");
  setPlaceholder(search, "Search asset name or Unreal path");
  search.value = manager.search;
  search.addEventListener("input", () => {
    manager.search = search.value;
    window.clearTimeout(searchTimer);
    searchTimer = window.setTimeout(() => void loadAssets(true), SEARCH_DELAY_MS);
  });
  const tabs = ASSET_TABS.map((tab) => {
    const node = keyed(button(tab.label, "secondary", () => {
      manager.category = tab.id as AssetTab;
      void loadAssets(true);
    }), "tab-" + tab.id);
    node.classList.add("asset-tab");
    node.dataset.category = tab.id;
    const current = manager.category === tab.id;
    node.classList.toggle("is-current", current);
    // The tabs choose one category, as toggle buttons: the current one reads as pressed.
    node.setAttribute("aria-pressed", String(current));
    return node;
  });
  return el("div", { className: "asset-toolbar" }, [search, el("div", { className: "asset-tabs" }, tabs)]);
}

function card(asset: UnrealAsset): HTMLElement {
  const staged = isStaged(asset);
  const cached = manager.cache.get(asset.id);
  let image: Element;
  if (cached && isImageDataUrl(cached.dataUrl)) {
    image = artworkImage(cached.dataUrl);
  } else {
    image = el("span", { className: "asset-thumb-waiting" }, [icon("icon-artwork", "icon artwork-icon")]);
    (image as HTMLElement).dataset.thumb = asset.id;
  }
  const node = el("button", { className: "asset-card" + (staged ? " is-staged" : "") + (asset.id === manager.selectedId ? " is-selected" : ""), title: asset.name }, [
    el("span", { className: "asset-thumb" }, [image]),
    el("strong", { className: "asset-card-name", text: asset.name }),
    el("span", { className: "asset-card-category", text: categoryLabel(asset.category) + (staged ? " · Staged" : "") }),
  ]);
  node.type = "button";
  // The detail beside the grid shows this asset.
  if (asset.id === manager.selectedId) node.setAttribute("aria-current", "true");
  node.dataset.assetId = asset.id;
  node.dataset.focus = "asset-" + asset.id;
  node.addEventListener("click", () => void selectAsset(asset));
  return node;
}

function libraryPane(): HTMLElement {
  const firstLoad = manager.loading && manager.assets.length === 0;
  const heading = el("div", { className: "asset-library-head" }, [
    el("strong", { className: "asset-library-count", text: firstLoad ? "Loading library…" : assetCount(manager.total) }),
    el("div", { text: "Read-only originals from the active PAK set" }),
  ]);
  const grid = el("div", { className: "asset-grid" });
  // The draw replaces the grid, so its position is kept as it scrolls.
  grid.addEventListener("scroll", () => (manager.gridScroll = grid.scrollTop), { passive: true });
  if (manager.assets.length > 0) grid.append(...manager.assets.map(card));
  else if (!manager.loading) grid.append(el("p", { className: "asset-none", text: "No assets match this search." }));
  return el("section", { className: "asset-library" }, [heading, grid]);
}

function fact(label: string, value: string): HTMLElement {
  return el("div", { className: "asset-fact" }, [el("div", { text: label }), el("strong", { text: value })]);
}

function pane(label: string, dataUrl: string): HTMLElement {
  return el("figure", { className: "asset-pane" }, [artworkImage(dataUrl, label), el("figcaption", { text: label })]);
}

function detailPane(): HTMLElement {
  const asset = selectedAsset();
  if (!asset) {
    return el("section", { className: "asset-detail is-empty" }, [
      el("strong", { text: "Select an asset" }),
      el("p", { text: "Inspect its texture, database usage and replacement status." }),
    ]);
  }
  const preview = manager.preview?.asset.id === asset.id ? manager.preview : null;
  const override = preview ? manager.override : null;
  const mod = preview ? manager.mod : null;
  const staged = isStaged(asset);
  const node = el("section", { className: "asset-detail" });
  node.append(
    el("header", { className: "asset-detail-head" }, [
      el("div", { className: "asset-detail-title" }, [el("strong", { text: asset.name }), el("div", { text: categoryLabel(asset.category) })]),
      el("span", { className: "asset-badge", text: detailBadge(mod !== null, staged, override !== null) }),
    ]),
  );

  if (!preview) node.append(el("p", { className: "asset-decoding", text: "Decoding texture…" }));
  else {
    const panes = el("div", { className: "asset-panes" }, [pane("Original", preview.dataUrl)]);
    if (override) panes.append(pane("Replacement", override.dataUrl));
    node.append(panes);
  }

  const facts = el("div", { className: "asset-facts" });
  if (preview) facts.append(fact("Dimensions", sizeText(preview.width, preview.height)), fact("Format", preview.pixelFormat));
  facts.append(fact("Asset key", asset.assetKey), fact("PAK", asset.pakName));
  node.append(facts, el("div", { className: "asset-path", text: asset.virtualPath }));

  const guide = el("ul");
  for (const point of replacementGuide(asset.category, preview ? sizeText(preview.width, preview.height) : null)) guide.append(el("li", { text: point }));
  // The guide scrolls in its own box in a low pane: it takes the focus so that the keyboard scrolls it.
  const guideBox = el("div", { className: "asset-guide", attrs: { role: "region", tabindex: "0", "aria-label": "Replacement PNG requirements" } }, [
    el("strong", { text: "Replacement PNG requirements" }),
    guide,
  ]);
  if (mod) guideBox.append(el("p", { className: "asset-installed", text: "Installed: " + mod.path }));
  node.append(guideBox);

  const actions: HTMLElement[] = [];
  const exportButton = keyed(button("Export original PNG", "secondary", () => exportOriginal()), "export");
  exportButton.disabled = !preview;
  const replaceButton = keyed(button(override ? "Choose new replacement PNG…" : "Choose replacement PNG…", "primary", () => takeReplacement()), "replace");
  replaceButton.disabled = !preview;
  actions.push(exportButton, replaceButton);
  if (override) {
    actions.push(keyed(button(staged ? "Remove from visual mod" : "Add to visual mod", staged ? "secondary" : "primary", toggleStaged), "stage"));
  }
  if (mod) {
    const removeMod = keyed(danger("Remove from " + gameName(), () => removeGameMod()), "remove-mod");
    if (library.activity.gameRunning) {
      removeMod.disabled = true;
      removeMod.title = "Close Velmora before removing the mod";
    }
    actions.push(removeMod);
  }
  if (override) {
    const removeOverrideButton = keyed(danger("Remove override", () => removeOverride()), "remove-override");
    if (mod) {
      removeOverrideButton.disabled = true;
      removeOverrideButton.title = "Remove the installed game mod first";
    }
    actions.push(removeOverrideButton);
  }
  node.append(el("div", { className: "asset-actions" }, actions));

  const usage = el("div", { className: "asset-usage" });
  const answer = preview ? manager.usage : null;
  if (answer) {
    usage.append(el("strong", { text: usageHeading(answer.total) }));
    if (answer.items.length === 0) usage.append(el("p", { text: "No matching artwork key in the open database." }));
    for (const item of answer.items.slice(0, USAGE_SHOWN)) {
      const entry = el("button", { className: "asset-usage-item" }, [
        el("strong", { text: item.title }),
        el("span", { text: item.workspaceName + " · " + item.key }),
      ]);
      entry.type = "button";
      entry.addEventListener("click", () => openUsage(item.workspaceId, item.rowIndex));
      usage.append(entry);
    }
  } else {
    usage.append(el("strong", { text: state.database ? "Checking database usage…" : "Open a database to see usage" }));
  }
  node.append(usage);
  return node;
}

function footer(into: HTMLElement): void {
  const found = gameFound();
  const staged = staging.assets.size;
  into.append(
    el("div", {
      className: "footer-note",
      text: found ? footerText(staged, staging.pending, manager.assets.length, manager.total) : "No game asset index loaded",
    }),
  );
  if (found && manager.assets.length < manager.total) {
    const more = keyed(button(manager.loading ? "Loading…" : "Load more", "secondary", () => loadAssets(false), moreAssets), "more");
    setDisabled(more, manager.loading);
    into.append(more);
  }
  into.append(keyed(button("Settings", "secondary", openArtworkSettings), "footer-settings"), keyed(button("Done", "secondary", closeTool), "done"));
  const build = keyed(button("Build Visual Mod", "primary", buildVisualMod), "build");
  if (!state.database) {
    build.disabled = true;
    build.title = "Open a database to include in the mod package";
  } else if (staged === 0) {
    build.disabled = true;
    build.title = "Stage at least one visual replacement";
  }
  into.append(build);
}

const assetKey = (asset: UnrealAsset | undefined): string | null => (asset ? "asset-" + asset.id : null);

function keyedInTool(key: string | null): HTMLElement | null {
  return key === null ? null : ([...document.querySelectorAll<HTMLElement>("#toolModal [data-focus]")].find((node) => node.dataset.focus === key) ?? null);
}

/** Load more keeps the focus while it loads, and once it is gone with the last page, the first asset it loaded takes it. */
const moreAssets = moreLoaded({
  count: () => manager.assets.length,
  item: (index) => keyedInTool(assetKey(manager.assets[index])),
  fallback: () => keyedInTool("footer-settings"),
});

/**
 * Load more, gone with the last page, hands the focus on to the first asset it loaded; Remove
 * override, gone with the override, to the chooser of a new replacement; Remove from the game,
 * gone with the game's mod (or disabled by a scan that saw the game running), to Remove override
 * when the asset has one and it can be pressed, else to the chooser: the focus stays in the detail.
 */
export function assetFocusInstead(key: string): string | null {
  if (key === "remove-override") return "replace";
  if (key === "remove-mod") return manager.override !== null && canFocus(keyedInTool("remove-override")) ? "remove-override" : "replace";
  return key === "more" && manager.moreFrom !== null ? assetKey(manager.assets[manager.moreFrom]) : null;
}

export function renderAssetManager(title: HTMLElement, body: HTMLElement, foot: HTMLElement): void {
  title.textContent = "Asset manager";
  if (!gameFound()) {
    emptyPanel(body);
    footer(foot);
    return;
  }
  body.append(toolbar(), el("div", { className: "asset-layout" }, [libraryPane(), detailPane()]));
  footer(foot);
  const grid = body.querySelector<HTMLElement>(".asset-grid");
  if (grid) grid.scrollTop = manager.gridScroll;
  requestThumbnails();
}

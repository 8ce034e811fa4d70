// The artwork settings: where the game is installed, the built-in decoder, the last probe's
// report and the three display-ready image folders, with the index and probe started from here.
import "../../styles/artwork.css";
import { errorText } from "../api/bridge";
import { openDialog } from "../api/shell";
import { button, el } from "../shell/dom";
import { counted } from "../shell/format";
import { showError } from "../shell/notices";
import { closeTool, openTool, redrawTool, registerTool } from "../shell/tool-modal";
import { gameName } from "./game-name";
import { indexArtworkWithNotices, probeGameWithNotices } from "./indexing";
import { ARTWORK_SOURCES, assetState, locations, storeProfileLocations, type ArtworkSourceId } from "./locations";

export function openArtworkSettings(): void {
  openTool("artwork");
}

/** Asks for a folder; null when cancelled or when the dialog failed (which is reported). */
async function chooseFolder(title: string, current: string): Promise<string | null> {
  try {
    return await openDialog({ directory: true, title, ...(current !== "" ? { defaultPath: current } : {}) });
  } catch (error) {
    showError("Could not choose folder", errorText(error));
    return null;
  }
}

function setInstallPath(path: string): void {
  locations.gameInstallPath = path;
  assetState.probeResult = null;
  storeProfileLocations();
  redrawTool("artwork");
}

function setSourcePath(id: ArtworkSourceId, path: string): void {
  locations.sources[id] = path;
  assetState.artworkSummary = null;
  storeProfileLocations();
  redrawTool("artwork");
}

export function installBadge(): string {
  if (locations.gameInstallPath === "") return "Not configured";
  const probe = assetState.probeResult;
  if (!probe) return "Not probed";
  return probe.gameAvailable ? probe.readablePaks + "/" + probe.totalPaks + " PAKs read" : "PAKs not found";
}

export function sourceBadge(id: ArtworkSourceId): { text: string; invalid: boolean } {
  if (locations.sources[id] === "") return { text: "Not configured", invalid: false };
  const summary = assetState.artworkSummary;
  const status = summary?.sources.find((source) => source.id === id);
  if (!status) return { text: "Not indexed", invalid: false };
  if (status.available) return { text: counted(status.indexedFiles, "image"), invalid: false };
  return { text: "Folder unavailable", invalid: true };
}

interface CardParts {
  key: string;
  title: string;
  detail: string;
  badge: string;
  invalid: boolean;
  path?: { text: string; empty: string };
  actions?: HTMLElement[];
}

function card(parts: CardParts): HTMLElement {
  const node = el("section", { className: "source-card" + (parts.invalid ? " is-invalid" : "") }, [
    el("div", { className: "source-card-head" }, [
      el("div", { className: "source-card-text" }, [el("strong", { text: parts.title }), el("div", { text: parts.detail })]),
      el("div", { className: "source-badge", text: parts.badge }),
    ]),
  ]);
  node.dataset.card = parts.key;
  if (parts.path) {
    const empty = parts.path.text === "";
    node.append(el("div", { className: "source-path" + (empty ? " is-empty" : ""), text: empty ? parts.path.empty : parts.path.text }));
  }
  if (parts.actions) node.append(el("div", { className: "source-actions" }, parts.actions));
  return node;
}

/**
 * "Choose folder" / "Change folder" and "Clear" of one path. Each card has the pair: their names say
 * which card's path they change, `target` being the card's title.
 */
function pathActions(key: string, target: string, path: string, title: () => string, apply: (path: string) => void): HTMLElement[] {
  const label = path === "" ? "Choose folder" : "Change folder";
  const choose = button(label, "secondary", () => {
    void chooseFolder(title(), path).then((chosen) => {
      if (chosen !== null && chosen !== "") apply(chosen);
    });
  });
  choose.dataset.focus = key + "-choose";
  choose.setAttribute("aria-label", label + " for " + target);
  const clear = button("Clear", "secondary", () => apply(""));
  clear.setAttribute("aria-label", "Clear " + target);
  clear.dataset.focus = key + "-clear";
  clear.disabled = path === "";
  return [choose, clear];
}

function render(title: HTMLElement, body: HTMLElement, footer: HTMLElement): void {
  const name = gameName();
  const probe = assetState.probeResult;
  const summary = assetState.artworkSummary;
  title.textContent = "Artwork sources · " + name;

  body.append(
    el("div", { className: "tool-intro" }, [
      el("strong", { text: "Use loose images or inspect the original Unreal archives" }),
      el("p", {
        text:
          "Loose PNG, JPEG, WebP, GIF and BMP files remain the fastest preview source. Spokewright can also read the Oodle-compressed PAK files of " +
          name +
          " with its own built-in decoder.",
      }),
    ]),
    el("h3", { className: "source-heading", text: "Original game assets" }),
    card({
      key: "install",
      title: name + " installation",
      detail: "Select the game root or its Content\\Paks folder",
      badge: installBadge(),
      invalid: locations.gameInstallPath !== "" && probe !== null && !probe.gameAvailable,
      path: { text: locations.gameInstallPath, empty: "No game folder selected" },
      actions: pathActions("install", name + " installation", locations.gameInstallPath, () => "Choose the " + gameName() + " installation folder", setInstallPath),
    }),
    card({
      key: "decoder",
      title: "Oodle decoder",
      detail: "Spokewright's own built-in decoder · included with Spokewright · read-only",
      badge: probe ? (probe.oodle.available ? "Ready" : "Unavailable") : "Built in",
      invalid: probe !== null && !probe.oodle.available,
    }),
  );

  if (probe) {
    const methods = probe.compressionMethods.length > 0 ? probe.compressionMethods.join(", ") : "none reported";
    const report = el("div", { className: "source-report" }, [
      el("strong", { text: probe.gameAvailable ? counted(probe.relevantAssets, "relevant Unreal asset file") + " found" : "No YRX PAK directory found" }),
      el("div", {
        text: probe.readablePaks + " of " + probe.totalPaks + " PAK indexes readable · compression: " + methods + ". " + probe.oodle.message,
      }),
    ]);
    body.append(report);
  }

  body.append(el("h3", { className: "source-heading", text: "Display-ready image folders" }));
  for (const source of ARTWORK_SOURCES) {
    const path = locations.sources[source.id];
    const badge = sourceBadge(source.id);
    body.append(
      card({
        key: source.id,
        title: source.label,
        detail: source.description,
        badge: badge.text,
        invalid: badge.invalid,
        path: { text: path, empty: "No folder selected" },
        actions: pathActions(source.id, source.label, path, () => "Choose the " + source.label + " folder", (chosen) => setSourcePath(source.id, chosen)),
      }),
    );
  }
  body.append(
    el("p", {
      className: "source-note",
      text: "Original Unreal archives remain read-only. Staged replacements are bundled with the saved database into one shareable Visual Mod package.",
    }),
  );

  const done = button("Done", "secondary", closeTool);
  done.dataset.focus = "done";
  const probeButton = button("Probe game assets", "primary", () => probeGameWithNotices());
  probeButton.dataset.focus = "probe";
  probeButton.disabled = locations.gameInstallPath === "";
  const indexButton = button("Index folders", "primary", () => indexArtworkWithNotices());
  indexButton.dataset.focus = "index";
  footer.append(
    el("div", {
      className: "footer-note",
      text: summary ? counted(summary.totalFiles, "display-ready image") + " indexed" : "Changes are applied when the folders are indexed.",
    }),
    done,
    probeButton,
    indexButton,
  );
}

export function attachArtworkSettings(): void {
  // A path cleared leaves Clear disabled: the card's Choose folder goes on.
  registerTool("artwork", { render, handOn: (key) => (key.endsWith("-clear") ? key.slice(0, -"clear".length) + "choose" : null) });
}

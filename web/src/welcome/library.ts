// The welcome screen's library: scanning, drawing the groups and entries, and its buttons.
import { errorText } from "../api/bridge";
import { scan_database_library } from "../api/commands";
import { openDialog } from "../api/shell";
import type { LibraryEntry, LibraryScanRequest } from "../api/types";
import { adoptInstallation } from "../artwork/indexing";
import { configuredInstallations } from "../artwork/locations";
import { el, icon, setShown } from "../shell/dom";
import { press, setDisabled } from "../shell/focus";
import { formatBytes, formatDate } from "../shell/format";
import { showError, showNotice } from "../shell/notices";
import { els } from "../shell/page";
import { screens } from "../shell/screens";
import { redrawTool } from "../shell/tool-modal";
import {
  continueTarget,
  entryDetail,
  entryTooltip,
  groupLibrary,
  lastSave,
  librarySummary as summaryText,
  orderLibrary,
  recentBadge,
  recentTime,
  recoveryTooltip,
  refreshedMessage,
  type OrderedLibrary,
} from "./library-rules";
import { forgetScan, keepScan, library } from "../shell/library-state";
import { chooseAndOpen, openDatabaseAt } from "./open-flow";
import { addRoot, readEdited, readRecents, readRoots } from "../shell/stored-lists";

export function scanRequest(): LibraryScanRequest {
  return {
    roots: readRoots(),
    recentPaths: readRecents().map((recent) => recent.path),
    editedPaths: readEdited(),
    configuredInstallations: configuredInstallations(),
  };
}

let runningScan: Promise<void> | null = null;

/**
 * Scans the library; with a notice from "Refresh library" and "Add folder". While a scan runs a
 * new request is dropped, and the caller waits for the running one instead.
 */
export function scanLibrary(withNotice: boolean): Promise<void> {
  if (runningScan) return runningScan;
  runningScan = runScan(withNotice).finally(() => {
    runningScan = null;
  });
  return runningScan;
}

/** Refresh library and Add folder are disabled while a scan runs (the one pressed keeps the focus). */
function setScanning(scanning: boolean): void {
  const { refreshLibraryButton, addLibraryFolderButton, libraryPanel } = els();
  library.scanning = scanning;
  libraryPanel.classList.toggle("is-loading", scanning);
  setDisabled(refreshLibraryButton, scanning);
  setDisabled(addLibraryFolderButton, scanning);
}

async function runScan(withNotice: boolean): Promise<void> {
  setScanning(true);
  els().librarySummary.textContent = "Scanning YRX 2025 and YRX 2026 folders…";
  try {
    const result = await scan_database_library(scanRequest());
    keepScan(result);
    adoptInstallation(library.installations);
    drawLibrary();
    // The asset manager's Remove from the game is disabled while the last scan saw the game running.
    redrawTool("assets");
    if (withNotice) showNotice("Library refreshed", refreshedMessage(library.entries.length));
  } catch (error) {
    showScanFailure(errorText(error));
    if (withNotice) showError("Could not refresh library", errorText(error));
  } finally {
    setScanning(false);
  }
}

function setEmptyMessage(title: string, detail: string): void {
  const { libraryEmpty } = els();
  libraryEmpty.replaceChildren(el("strong", { text: title }), el("div", { text: detail }));
}

function setRecoveryButtons(backupCount: number): void {
  const { recoveryButton, recoveryLibraryButton } = els();
  for (const button of [recoveryButton, recoveryLibraryButton]) {
    button.disabled = backupCount === 0;
    button.title = recoveryTooltip(backupCount);
  }
}

function showContinue(entry: LibraryEntry | null): void {
  const { continueLastButton } = els();
  setShown(continueLastButton, entry !== null);
  if (entry) continueLastButton.title = entry.path;
  else continueLastButton.removeAttribute("title");
}

/** Nothing stale may be opened or restored after a failed scan. */
function showScanFailure(message: string): void {
  const { libraryList, libraryEmpty, librarySummary } = els();
  forgetScan();
  setRecoveryButtons(0);
  libraryList.replaceChildren();
  setShown(libraryList, false);
  setEmptyMessage("Library scan failed", message);
  setShown(libraryEmpty, true);
  showContinue(null);
  librarySummary.textContent = "Could not scan YRX folders";
}

export function drawLibrary(): void {
  const { libraryList, libraryEmpty, librarySummary } = els();
  const order = orderLibrary(library.entries, readRecents());
  const list = document.createDocumentFragment();
  for (const group of groupLibrary(order)) {
    list.append(el("h3", { className: "library-group", text: group.title + " · " + group.entries.length }));
    for (const entry of group.entries) list.append(libraryEntry(entry, order));
  }
  libraryList.replaceChildren(list);

  const any = library.entries.length > 0;
  setShown(libraryList, any);
  setShown(libraryEmpty, !any);
  if (!any) setEmptyMessage("No YRX files found", "Choose a .mrd file or add another folder to your library.");

  showContinue(lastSave(order));
  setRecoveryButtons(library.backups.length);
  librarySummary.textContent = summaryText(library);
}

function libraryEntry(entry: LibraryEntry, order: OrderedLibrary): HTMLButtonElement {
  const badge = recentBadge(order, entry);
  const classes = ["library-entry"];
  if (badge) classes.push("is-recent");
  if (!entry.valid) classes.push("is-invalid");
  if (entry.warnings.length > 0) classes.push("has-warning");

  const heading = el("span", { className: "library-entry-heading" }, [
    el("span", { className: "library-entry-name", text: entry.fileName }),
    el("span", { className: "library-badge", text: entry.kind }),
  ]);
  if (badge) heading.append(el("span", { className: "library-badge is-recent", text: badge }));
  if (entry.warnings.length > 0) {
    heading.append(el("span", { className: "library-warning", text: "!", title: entry.warnings.join("\n") }));
  }

  const node = el("button", { className: classes.join(" "), title: entryTooltip(entry), attrs: { type: "button" } }, [
    icon(entry.kind === "Career save" ? "icon-history" : "icon-database"),
    el("span", { className: "library-entry-text" }, [heading, el("span", { className: "library-entry-detail", text: entryDetail(entry) })]),
    el("span", { className: "library-entry-side" }, [
      el("span", { text: entry.modifiedMs === 0 ? "Unknown date" : formatDate(entry.modifiedMs) }),
      el("span", { text: formatBytes(entry.size) }),
    ]),
  ]);
  node.dataset.path = entry.path;
  node.dataset.recentTime = String(recentTime(order, entry));
  node.addEventListener("click", () => {
    if (!entry.valid) showError("Could not open file", entry.error ?? "This file is not a valid MRD database.");
    else void openDatabaseAt(entry.path);
  });
  return node;
}

function continueLastSave(): void {
  const entry = continueTarget(library.entries, readRecents());
  if (entry) void openDatabaseAt(entry.path);
}

function browseSaves(): void {
  const cloud = library.roots.find((root) => root.available && root.label.includes("cloud saves"));
  void chooseAndOpen(cloud?.path);
}

async function addFolder(): Promise<void> {
  let folder: string | null;
  try {
    folder = await openDialog({ directory: true });
  } catch (error) {
    showError("Could not add folder", errorText(error));
    return;
  }
  if (!folder) return;
  addRoot(folder);
  // Also when it was there already: the user asked to see the folder's files now.
  await scanLibrary(true);
}

export function attachLibrary(): void {
  const { continueLastButton, browseSavesButton, emptyOpenButton, refreshLibraryButton, addLibraryFolderButton, recoveryLibraryButton } =
    els();
  continueLastButton.addEventListener("click", continueLastSave);
  browseSavesButton.addEventListener("click", browseSaves);
  emptyOpenButton.addEventListener("click", () => void chooseAndOpen());
  refreshLibraryButton.addEventListener("click", () => void press(refreshLibraryButton, () => scanLibrary(true)));
  addLibraryFolderButton.addEventListener("click", () => void press(addLibraryFolderButton, addFolder));
  recoveryLibraryButton.addEventListener("click", () => screens().recovery.open());
}

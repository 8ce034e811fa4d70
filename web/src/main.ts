// Start-up of the page, in the order the frame depends on.
import "../styles/index.css";
import { appVersion } from "./api/shell";
import { loadStaging } from "./artwork/staging";
import { indexArtworkSilently, loadProfileLocations, locations, probeGameSilently } from "./artwork/locations";
import { registerCloseHandler } from "./shell/close";
import { findElements } from "./shell/elements";
import { hooks, setElements, state } from "./shell/page";
import { attachShortcuts } from "./shell/shortcuts";
import { attachSidebar, renderUpdateButton } from "./shell/sidebar";
import { startTheme } from "./shell/theme";
import { attachTitlebar } from "./shell/titlebar";
import { attachToolModal } from "./shell/tool-modal";
import { attachWelcome } from "./welcome";
import { attachGrid } from "./grid";
import { attachChangesAndSave } from "./save";
import { automaticUpdateChecks } from "./welcome/stored-lists";

const UPDATE_CHECK_DELAY_MS = 4000;

async function showVersion(): Promise<void> {
  try {
    const version = await appVersion();
    if (typeof version === "string" && version !== "") state.version = version;
  } catch {
    // The built-in version text stays.
  }
  renderUpdateButton();
  if (automaticUpdateChecks()) {
    window.setTimeout(() => hooks.checkForUpdateSilently(), UPDATE_CHECK_DELAY_MS);
  }
}

function start(): void {
  startTheme();
  setElements(findElements());

  document.addEventListener("contextmenu", (event) => event.preventDefault());
  attachTitlebar();
  attachSidebar();
  attachToolModal();
  attachShortcuts();
  attachWelcome();
  attachGrid();
  attachChangesAndSave();

  registerCloseHandler();

  loadProfileLocations(locations.profileId);
  loadStaging();

  void indexArtworkSilently();
  if (locations.gameInstallPath !== "") void probeGameSilently();
  hooks.scanLibrarySilently();
  void showVersion();
}

start();

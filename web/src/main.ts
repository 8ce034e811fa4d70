// Start-up of the page, in the order the frame depends on.
import "../styles/index.css";
import { appVersion } from "./api/shell";
import { loadStaging } from "./artwork/staging";
import { loadProfileLocations, locations } from "./artwork/locations";
import { indexArtworkSilently, probeGameSilently } from "./artwork/indexing";
import { attachArtworkSettings } from "./artwork/settings";
import { assetManagerScreen, attachAssetManager } from "./assets";
import { registerCloseHandler } from "./shell/close";
import { findElements } from "./shell/elements";
import { setElements, state } from "./shell/page";
import { connectScreens } from "./shell/screens";
import { attachShortcuts } from "./shell/shortcuts";
import { attachSidebar, renderUpdateButton } from "./shell/sidebar";
import { startTheme } from "./shell/theme";
import { attachTitlebar } from "./shell/titlebar";
import { attachToolModal } from "./shell/tool-modal";
import { ignoreUnavailablePresses } from "./shell/focus";
import { attachWelcome, welcomeScreen } from "./welcome";
import { recoveryScreen } from "./welcome/recovery";
import { updatesScreen } from "./updates/updates";
import { attachGrid, gridScreen } from "./grid";
import { attachViews } from "./views";
import { attachBulk } from "./bulk";
import { attachCsv } from "./csv";
import { attachComparison } from "./compare";
import { attachChangesAndSave, saveScreen } from "./save";
import { historyScreen } from "./history";
import { attachWorkspace, workspacesScreen } from "./workspace";
import { attachWizard, wizardScreen } from "./wizard";
import { automaticUpdateChecks } from "./shell/stored-lists";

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
    window.setTimeout(() => updatesScreen.checkSilently(), UPDATE_CHECK_DELAY_MS);
  }
}

function start(): void {
  // Before anything is attached: the frame's buttons and keys call into the screens from then on.
  connectScreens({
    welcome: welcomeScreen,
    recovery: recoveryScreen,
    updates: updatesScreen,
    grid: gridScreen,
    history: historyScreen,
    save: saveScreen,
    workspaces: workspacesScreen,
    assetManager: assetManagerScreen,
    wizard: wizardScreen,
  });
  startTheme();
  setElements(findElements());

  document.addEventListener("contextmenu", (event) => event.preventDefault());
  ignoreUnavailablePresses();
  attachTitlebar();
  attachSidebar();
  attachToolModal();
  attachShortcuts();
  attachWelcome();
  attachGrid();
  attachWorkspace();
  attachViews();
  attachBulk();
  attachCsv();
  attachComparison();
  attachWizard();
  attachChangesAndSave();
  attachArtworkSettings();
  attachAssetManager();

  registerCloseHandler();

  loadProfileLocations(locations.profileId);
  loadStaging();

  void indexArtworkSilently();
  if (locations.gameInstallPath !== "") void probeGameSilently();
  welcomeScreen.scanLibrarySilently();
  void showVersion();
}

start();

// Wires the welcome screen, the library, the open flow, recovery and updates into the frame.
import { hooks } from "../shell/page";
import { checkForUpdate, openUpdates, registerUpdates } from "../updates/updates";
import { attachLibrary, scanLibrary } from "./library";
import { chooseAndOpen } from "./open-flow";
import { openRecovery, registerRecovery } from "./recovery";

export function attachWelcome(): void {
  attachLibrary();
  registerRecovery();
  registerUpdates();
  hooks.openFlow = () => void chooseAndOpen();
  hooks.openRecovery = openRecovery;
  hooks.openUpdates = openUpdates;
  hooks.scanLibrarySilently = () => void scanLibrary(false);
  hooks.checkForUpdateSilently = () => void checkForUpdate(false);
}

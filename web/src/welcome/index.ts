// Wires the welcome screen, the library, the open flow, recovery and updates into the frame.
import { registerUpdates } from "../updates/updates";
import { attachLibrary, scanLibrary } from "./library";
import { chooseAndOpen } from "./open-flow";
import { registerRecovery } from "./recovery";

/** What the frame asks of the welcome screen and its open flow. */
export interface WelcomeScreen {
  /** "Open database" and Ctrl+O: the dialog, then the open. */
  openFlow(): void;
  /** The library scan at start-up, without a notice. */
  scanLibrarySilently(): void;
}

export const welcomeScreen: WelcomeScreen = {
  openFlow: () => void chooseAndOpen(),
  scanLibrarySilently: () => void scanLibrary(false),
};

export function attachWelcome(): void {
  attachLibrary();
  registerRecovery();
  registerUpdates();
}

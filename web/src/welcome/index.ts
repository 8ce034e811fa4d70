// Wires the welcome screen, the library, the open flow, recovery and updates into the frame.
import { registerUpdates } from "../updates/updates";
import { attachLibrary, scanLibrary } from "./library";
import { chooseAndOpen } from "./open-flow";
import { registerRecovery } from "./recovery";
import type { WelcomeScreen } from "../shell/screens";

export const welcomeScreen: WelcomeScreen = {
  openFlow: () => void chooseAndOpen(),
  scanLibrarySilently: () => void scanLibrary(false),
};

export function attachWelcome(): void {
  attachLibrary();
  registerRecovery();
  registerUpdates();
}

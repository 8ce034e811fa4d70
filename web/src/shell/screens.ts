// How the screens reach one another. Each screen exports its interface beside its one implementation
// (`GridScreen` and `gridScreen` in grid/index.ts, and so on); main.ts hands them here once, before
// anything is attached. A caller writes `screens().grid.openTableAt(i)`: the member's definition is
// the screen's own interface, and the implementation follows it in the same file.
import type { AssetManagerScreen } from "../assets";
import type { GridScreen } from "../grid";
import type { HistoryScreen } from "../history";
import type { SaveScreen } from "../save";
import type { UpdatesScreen } from "../updates/updates";
import type { WelcomeScreen } from "../welcome";
import type { WorkspacesScreen } from "../workspace";
import type { RecoveryScreen } from "../welcome/recovery";
import type { WizardScreen } from "../wizard";

export interface Screens {
  readonly welcome: WelcomeScreen;
  readonly recovery: RecoveryScreen;
  readonly updates: UpdatesScreen;
  readonly grid: GridScreen;
  readonly history: HistoryScreen;
  readonly save: SaveScreen;
  readonly workspaces: WorkspacesScreen;
  readonly assetManager: AssetManagerScreen;
  readonly wizard: WizardScreen;
}

let connected: Screens | null = null;

/** Start-up's first step: every later call between screens goes to these. */
export function connectScreens(all: Screens): void {
  if (connected) throw new Error("The screens are connected already");
  connected = all;
}

/** The connected screens; only valid once start-up has connected them. */
export function screens(): Screens {
  if (!connected) throw new Error("The screens are not connected");
  return connected;
}

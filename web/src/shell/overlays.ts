// The overlays above the page, and the Escape chain that closes them from the top down.
import { els } from "./page";
import { isShown, setShown } from "./dom";

export type OverlayName = "comparison" | "health" | "tool" | "referencePicker" | "changesDrawer";

/** Escape tests the overlays in this order: the topmost first. */
const ESCAPE_ORDER: OverlayName[] = ["comparison", "health", "tool", "referencePicker", "changesDrawer"];

export interface OverlayControl {
  isShown(): boolean;
  close(): void;
}

function hidingControl(...ids: (keyof ReturnType<typeof els>)[]): OverlayControl {
  return {
    isShown: () => isShown(els()[ids[0]!]),
    close: () => ids.forEach((id) => setShown(els()[id], false)),
  };
}

// The screens that own an overlay replace its entry with their own close (which also drops their
// state); until then closing only hides it.
const controls: Record<OverlayName, OverlayControl> = {
  comparison: hidingControl("comparisonOverlay"),
  health: hidingControl("healthOverlay"),
  tool: hidingControl("toolOverlay"),
  referencePicker: hidingControl("referenceOverlay"),
  changesDrawer: hidingControl("changesDrawer", "changesScrim"),
};

export function registerOverlay(name: OverlayName, control: OverlayControl): void {
  controls[name] = control;
}

export function overlay(name: OverlayName): OverlayControl {
  return controls[name];
}

/** Closes the topmost shown overlay; false when none is shown. */
export function escapeTopOverlay(): boolean {
  // The busy overlay covers everything and cannot be dismissed: Escape must not close what it covers.
  if (isShown(els().busyOverlay)) return true;
  for (const name of ESCAPE_ORDER) {
    const control = controls[name];
    if (control.isShown()) {
      control.close();
      return true;
    }
  }
  return false;
}

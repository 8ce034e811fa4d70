// The overlays above the page, and the Escape chain that closes them from the top down.
import { els } from "./page";
import { isShown, setShown } from "./dom";
import { canFocus } from "./focus";
import { isTabKey } from "./keys";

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

// The dialogs that hold the keyboard while shown, topmost first: Tab and Shift+Tab go round their
// controls instead of walking out to the page behind (or, from the drawer, under its scrim).
const TAB_HOLDERS = ["comparisonOverlay", "healthOverlay", "toolOverlay", "referenceOverlay", "changesDrawer"] as const;
const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]";

/** The controls of a dialog that Tab reaches, in document order. */
export function tabStops(within: HTMLElement): HTMLElement[] {
  return [...within.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((node) => node.tabIndex >= 0 && canFocus(node));
}

/** Keeps Tab inside the topmost shown dialog; answers whether it moved the focus itself. */
export function holdTab(event: KeyboardEvent): boolean {
  if (!isTabKey(event) || event.ctrlKey || event.altKey || event.metaKey) return false;
  const e = els();
  if (isShown(e.busyOverlay)) return true;
  const id = TAB_HOLDERS.find((name) => isShown(e[name]));
  if (id === undefined) return false;
  const stops = tabStops(e[id]);
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!first || !last) return true;
  const at = stops.indexOf(document.activeElement as HTMLElement);
  if (at === -1 || (event.shiftKey && at === 0) || (!event.shiftKey && at === stops.length - 1)) {
    (event.shiftKey ? last : first).focus();
    return true;
  }
  return false;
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

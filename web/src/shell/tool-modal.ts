// The shared tool modal: one mode at a time, filled by the active tool.
import { els, state, type ToolMode } from "./page";
import { isShown, setShown } from "./dom";
import { canFocus, Opener, registerKeyedPlace } from "./focus";
import { overlay, registerOverlay, tabStops } from "./overlays";

export interface Tool {
  /** Fills title, body and footer; called on open and on every redraw while the mode is current. */
  render(title: HTMLElement, body: HTMLElement, footer: HTMLElement): void;
  /**
   * The key of the control that takes the focus when the control with `key` had it and a redraw
   * draws it no more (the asset manager's Load more, gone with the last page: the first asset loaded).
   */
  focusInstead?(key: string): string | null;
  /**
   * The key of the control that takes the focus when the control with `key` had it and a redraw
   * draws it disabled: its call has ended and left it nothing to do (Move up on the column it moved
   * to the top, Delete with no saved view left). A control whose call still runs is drawn
   * `aria-disabled` instead and keeps the focus.
   */
  handOn?(key: string): string | null;
}

const tools = new Map<ToolMode, Tool>();
const closeHooks: (() => void)[] = [];

export function registerTool(mode: ToolMode, tool: Tool): void {
  tools.set(mode, tool);
}

/** Runs when the modal closes: tools drop requests in flight and their forms and previews. */
export function onToolClose(hook: () => void): void {
  closeHooks.push(hook);
}

/** The control that had the focus when the modal opened: closing gives the focus back to it. */
const opener = new Opener();

export function openTool(mode: ToolMode): void {
  // The picker and the drawer close first and give the focus back to what opened them: a control of
  // theirs, hidden once they close, must not become the tool's opener.
  overlay("referencePicker").close();
  overlay("changesDrawer").close();
  // A tool opened from another (the asset manager's settings) keeps the first tool's opener.
  if (state.toolMode === null) opener.take();
  const { toolOverlay, toolModal } = els();
  state.toolMode = mode;
  toolModal.classList.toggle("is-asset-manager", mode === "assets");
  setShown(toolOverlay, true);
  redrawTool(mode);
  focusIntoTool();
}

/** The focus leaves the page behind: the tool's first field, else its close button. */
function focusIntoTool(): void {
  const { toolModal, toolTitle } = els();
  const active = document.activeElement;
  if (active !== toolTitle && canFocus(active) && toolModal.contains(active)) return;
  toolEntry().focus({ preventScroll: true });
}

/** Where the focus enters the tool: its first field, else its close button. */
function toolEntry(): HTMLElement {
  const { toolBody, closeToolButton } = els();
  return tabStops(toolBody).find((node) => node.matches("input, select, textarea")) ?? closeToolButton;
}

/** Redraws the tool's whole body and footer, only while its mode is the current one. */
export function redrawTool(mode: ToolMode): void {
  if (state.toolMode !== mode) return;
  const { toolModal, toolTitle, toolBody, toolFooter } = els();
  const kept = keptFocus(toolModal);
  const held = toolModal.contains(document.activeElement);
  const scrollTop = toolBody.scrollTop;
  toolTitle.textContent = "";
  toolBody.replaceChildren();
  toolFooter.replaceChildren();
  tools.get(mode)?.render(toolTitle, toolBody, toolFooter);
  toolBody.scrollTop = scrollTop;
  if (kept && restoreFocus(mode, kept)) return;
  // A control without a key went with the redraw; the focus stays in the tool all the same.
  if (held) focusIntoTool();
}

// A redraw replaces every control, which would drop the focus and a field's caret: a tool gives
// its controls a `data-focus` key, and the control with the same key after the redraw takes them
// back, so that a key or a check box can be pressed again from the keyboard. A control whose own
// call runs is drawn `aria-disabled` and takes it too; one drawn disabled, or not at all, hands it
// on to the control its tool names (`handOn`, `focusInstead`).

interface KeptFocus {
  key: string;
  selection: { start: number; end: number; direction: "forward" | "backward" | "none" } | null;
}

function keptFocus(within: HTMLElement): KeptFocus | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !within.contains(active)) return null;
  const key = active.dataset.focus;
  if (key === undefined) return null;
  let selection: KeptFocus["selection"] = null;
  if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) {
    // Check boxes and number fields have no caret; reading it from them throws or answers null.
    try {
      if (active.selectionStart !== null && active.selectionEnd !== null) {
        selection = { start: active.selectionStart, end: active.selectionEnd, direction: active.selectionDirection ?? "none" };
      }
    } catch {
      selection = null;
    }
  }
  return { key, selection };
}

function keyedControl(key: string): HTMLElement | undefined {
  return [...els().toolModal.querySelectorAll<HTMLElement>("[data-focus]")].find((node) => node.dataset.focus === key);
}

/**
 * The controls the tool names for the control with `key` when it is drawn disabled (its `handOn`,
 * then its `focusInstead`) or not drawn at all (its `focusInstead`).
 */
function successors(mode: ToolMode, key: string): HTMLElement[] {
  const tool = tools.get(mode);
  const target = keyedControl(key);
  const drawn = target !== undefined && target.getClientRects().length > 0;
  return [drawn ? tool?.handOn?.(key) : null, tool?.focusInstead?.(key)]
    .map((next) => (next === null || next === undefined ? undefined : keyedControl(next)))
    .filter((node): node is HTMLElement => node !== undefined);
}

/** Gives the kept focus to the control drawn with its key, or to the one its tool names; false when neither can take it. */
function restoreFocus(mode: ToolMode, kept: KeptFocus): boolean {
  const target = keyedControl(kept.key);
  if (!canFocus(target)) {
    const other = successors(mode, kept.key).find(canFocus);
    if (other === undefined) return false;
    // Scrolled into view: it may lie further down than the control it stands in for.
    other.focus();
    return true;
  }
  target.focus({ preventScroll: true });
  if (kept.selection && (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement)) {
    try {
      target.setSelectionRange(kept.selection.start, kept.selection.end, kept.selection.direction);
    } catch {
      // The new control takes no caret.
    }
  }
  return true;
}

export function closeTool(): void {
  const { toolOverlay, toolModal, toolBody, toolFooter } = els();
  // Only a focus the modal held (or lost with a redraw) goes back; one a flow moved elsewhere stays.
  const held = isShown(toolOverlay) && opener.held(toolModal);
  state.toolMode = null;
  for (const hook of closeHooks) hook();
  toolModal.classList.remove("is-asset-manager");
  setShown(toolOverlay, false);
  toolBody.replaceChildren();
  toolFooter.replaceChildren();
  // The focus went with the modal's controls: a keyboard user goes on from where the tool was opened,
  // when that control is still there to take it, else from Save copy or the row search.
  if (held) opener.giveBack();
  else opener.forget();
}

export function attachToolModal(): void {
  const { toolOverlay, toolModal, closeToolButton } = els();
  closeToolButton.addEventListener("click", closeTool);
  // A call that ends with its control disabled for good, or gone, hands the focus on as a redraw would.
  registerKeyedPlace(() => toolModal, {
    twin: keyedControl,
    successors: (key) => (state.toolMode === null ? [] : [...successors(state.toolMode, key), toolEntry()]),
  });
  // Only a click that both starts and ends on the backdrop closes: a text selection dragged out of
  // the modal must not throw the tool's form away.
  let pressedOnBackdrop = false;
  toolOverlay.addEventListener("mousedown", (event) => {
    pressedOnBackdrop = event.target === toolOverlay;
  });
  toolOverlay.addEventListener("click", (event) => {
    if (pressedOnBackdrop && event.target === toolOverlay) closeTool();
    pressedOnBackdrop = false;
  });
  registerOverlay("tool", { isShown: () => isShown(toolOverlay), close: closeTool });
}

// Where the keyboard goes on when the control it was on goes away: a closed overlay gives the focus
// back to what opened it, a rebuilt list to its new entry, and when neither is there, to the control
// a keyboard user would go on from.
import { els } from "./page";

/** A control that can take the focus: still in the page, enabled and drawn. */
export function canFocus(node: Element | null | undefined): node is HTMLElement {
  return node instanceof HTMLElement && node.isConnected && !(node as HTMLButtonElement).disabled && node.getClientRects().length > 0;
}

/** True when the focus is on nothing the user can see: the page's body, or a control hidden, disabled or removed. */
export function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || !canFocus(active);
}

/** The control a keyboard user goes on from when theirs is gone: Save copy, else the row search, else Open database. */
export function restingControl(): HTMLElement | null {
  const { saveButton, rowSearch, openButton } = els();
  return [saveButton, rowSearch, openButton].find(canFocus) ?? null;
}

/** Focuses the first of the candidates that can take it, else the resting control. */
export function focusFirst(...candidates: (HTMLElement | null | undefined)[]): void {
  const target = candidates.find(canFocus) ?? restingControl();
  target?.focus({ preventScroll: true });
}

/**
 * The control that opened an overlay. `take` runs as the overlay opens, after any overlay it closes
 * has given its focus back, so that what it records is still there when it closes.
 */
export class Opener {
  private node: HTMLElement | null = null;

  take(): void {
    const active = document.activeElement;
    this.node = active instanceof HTMLElement && active !== document.body ? active : null;
  }

  /**
   * As the overlay `within` closes (before it is hidden): whether it held the focus, or the focus was
   * lost with one of its controls. Only then does `giveBack` move the focus; one a flow moved
   * elsewhere stays.
   */
  held(within: HTMLElement): boolean {
    return focusLost() || within.contains(document.activeElement);
  }

  /** Once the overlay is hidden: the focus back to the opener, else to the first fallback that can take it. */
  giveBack(...fallbacks: (HTMLElement | null | undefined)[]): void {
    const node = this.node;
    this.node = null;
    focusFirst(node, ...fallbacks);
  }

  forget(): void {
    this.node = null;
  }
}

/**
 * Keeps the keyboard in a dialog while the control it was on is disabled by the call that control
 * started. Neither engine lets a disabled control keep the focus (Chromium and WebKitGTK both drop it
 * to the page's body as they next draw), and a redraw that draws the control disabled in its place
 * has nothing to give it to. The focus waits on the dialog's title instead, where Enter and Space do
 * nothing, and the dialog's owner hands it on once the call has ended: back to the control, or to
 * what took its place.
 */
export class FocusWait<T> {
  private what: T | null = null;

  constructor(private readonly holder: () => HTMLElement) {}

  /** The focus waits on the holder for `what`. */
  hold(what: T): void {
    const holder = this.holder();
    // Focused by script only: Tab never stops on the title.
    if (!holder.hasAttribute("tabindex")) holder.tabIndex = -1;
    this.what = what;
    if (document.activeElement !== holder) holder.focus({ preventScroll: true });
  }

  /** What the focus waits for, while it still waits on the holder; null once it has gone elsewhere. */
  waiting(): T | null {
    if (this.what !== null && document.activeElement !== this.holder()) this.what = null;
    return this.what;
  }

  /** The wait is over: the owner has moved the focus on, or the dialog has closed. */
  end(): void {
    this.what = null;
  }
}

/**
 * Calls `lost` with each control of `dialog` that an engine takes the focus from because it was
 * disabled: the focus goes to nothing, as the engine draws.
 */
export function onDisabledBlur(dialog: HTMLElement, lost: (control: HTMLElement) => void): void {
  dialog.addEventListener("focusout", (event) => {
    const control = event.target;
    if (event.relatedTarget !== null || !(control instanceof HTMLElement)) return;
    if (control.isConnected && (control as HTMLButtonElement).disabled) lost(control);
  });
}

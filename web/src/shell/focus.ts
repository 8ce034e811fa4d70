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
 * Keeps the keyboard near a control that its own call hides or removes while it runs (a
 * collection's Load more, hidden while its rows load; a Revert whose entry goes with its edit):
 * the focus waits on a holder where Enter and Space do nothing, a title or a count that says what
 * runs, and the owner hands it on once the call has ended.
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

// --- A control's own call ---
//
// Neither engine lets a disabled control keep the focus: Chromium and WebKitGTK both drop it to the
// page's body as they next draw. So the control whose own call runs is never disabled: what would
// disable it (`setDisabled`) draws it `aria-disabled` instead. It looks disabled, reads as
// unavailable and ignores presses, but the keyboard stays on it, and a redraw gives the focus to
// its twin, drawn anew with the same `data-focus` key and the same way. Other controls the call
// disables are disabled as usual. Once the call has ended, a control left disabled for good, or
// gone, hands the focus to its place's named successor.

/** The controls whose own call runs, and the focus keys of those a redraw may draw anew. */
const running = new Set<HTMLElement>();
const runningKeys = new Map<string, number>();

/** Marks a control drawn `aria-disabled` for its running call, which its end disables for real. */
const HELD = "pressHeld";

type Candidates = () => (HTMLElement | null | undefined)[];

/** A place that draws its controls anew by their `data-focus` keys (the tool modal). */
export interface KeyedPlace {
  /** The control drawn now with the key. */
  twin(key: string): HTMLElement | undefined;
  /** Where the focus goes when the control with the key is disabled for good or gone, in order. */
  successors(key: string): (HTMLElement | null | undefined)[];
}

const places: { root: () => HTMLElement; place: KeyedPlace }[] = [];

export function registerKeyedPlace(root: () => HTMLElement, place: KeyedPlace): void {
  places.push({ root, place });
}

export interface PressOptions {
  /** Where the focus goes once the call has ended with the control disabled for good or gone, in order. */
  then?: Candidates;
  /** Where the focus waits while the call hides or removes the control. */
  holder?: () => HTMLElement;
}

/** True while the control's own call runs (for a keyed control, the call of its key). */
export function callRuns(node: HTMLElement): boolean {
  if (running.has(node)) return true;
  const key = node.dataset.focus;
  return key !== undefined && (runningKeys.get(key) ?? 0) > 0;
}

/** True for a control drawn unavailable by `aria-disabled`: a press of it does nothing. */
export function unavailable(node: Element): boolean {
  return node.closest('[aria-disabled="true"]') !== null;
}

/**
 * Draws a control disabled or not; one whose own call runs is drawn `aria-disabled` instead, so
 * that it keeps the focus.
 */
export function setDisabled(node: HTMLButtonElement | HTMLInputElement | HTMLSelectElement, disabled: boolean): void {
  const held = disabled && callRuns(node);
  if (node.disabled !== (disabled && !held)) node.disabled = disabled && !held;
  if (held) {
    node.setAttribute("aria-disabled", "true");
    node.dataset[HELD] = "";
  } else if (node.dataset[HELD] !== undefined) {
    node.removeAttribute("aria-disabled");
    delete node.dataset[HELD];
  }
}

/** The call over: a control drawn `aria-disabled` for it is disabled as its last draw said. */
function release(node: HTMLElement | undefined): void {
  if (node === undefined || node.dataset[HELD] === undefined) return;
  node.removeAttribute("aria-disabled");
  delete node.dataset[HELD];
  (node as HTMLButtonElement).disabled = true;
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return typeof value === "object" && value !== null && typeof (value as PromiseLike<unknown>).then === "function";
}

/**
 * Runs the call a press of `control` starts; a press of a control whose call runs, or that is
 * drawn unavailable, does nothing. The focus stays on the control (or its twin) while the call
 * runs, and goes to the successor when it ends with the control disabled or gone.
 */
export async function press(control: HTMLElement, call: () => unknown, given: PressOptions | (() => PressOptions) = {}): Promise<void> {
  // A twin drawn anew while the call runs is drawn unavailable; a control drawn for a new form is not.
  if (running.has(control) || unavailable(control)) return;
  const options = typeof given === "function" ? given() : given;
  const key = control.dataset.focus;
  const keyed = key === undefined ? undefined : places.find((entry) => entry.root().contains(control))?.place;
  const focused = document.activeElement === control;
  running.add(control);
  if (keyed && key !== undefined) runningKeys.set(key, (runningKeys.get(key) ?? 0) + 1);
  const wait = options.holder ? new FocusWait<true>(options.holder) : null;
  try {
    const result = call();
    // Hidden or removed by the call's first draw: the focus waits on the holder.
    if (wait && focused && document.activeElement === control && !canFocus(control)) wait.hold(true);
    if (isThenable(result)) await result;
  } finally {
    running.delete(control);
    if (keyed && key !== undefined) {
      const left = (runningKeys.get(key) ?? 1) - 1;
      if (left > 0) runningKeys.set(key, left);
      else runningKeys.delete(key);
    }
    const twin = control.isConnected || !keyed || key === undefined ? control : keyed.twin(key);
    release(twin);
    settle(control, twin, focused, wait?.waiting() ?? null, () => [
      ...(options.then?.() ?? []),
      ...(keyed && key !== undefined ? keyed.successors(key) : []),
    ]);
  }
}

/** Where the focus goes once a control's call has ended, when it still was on the control or lost with it. */
function settle(control: HTMLElement, twin: HTMLElement | undefined, focused: boolean, waited: true | null, successors: Candidates): void {
  const active = document.activeElement;
  const held = waited !== null || active === control || (twin !== undefined && active === twin) || (focused && focusLost());
  if (!held) return;
  if (canFocus(twin)) {
    if (active !== twin) twin.focus({ preventScroll: true });
    return;
  }
  // Scrolled into view: a successor may lie further down (the first item loaded).
  const next = successors().find(canFocus);
  if (next) next.focus();
  else if (focusLost() || waited !== null) focusFirst();
}

/** A press of a control drawn unavailable reaches none of its handlers, from the mouse or the keys. */
export function ignoreUnavailablePresses(): void {
  window.addEventListener(
    "click",
    (event) => {
      if (event.target instanceof Element && unavailable(event.target)) {
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    },
    true,
  );
}

// --- Load more ---

export interface MoreItems {
  /** How many items are loaded. */
  count(): number;
  /** The control of the item at `index` (from 0), which goes on when Load more is gone. */
  item(index: number): HTMLElement | null | undefined;
  /** Where the focus goes when the load brought no item that can take it. */
  fallback(): HTMLElement | null | undefined;
  /** Where the focus waits while the load hides Load more. */
  holder?: () => HTMLElement;
}

/**
 * The press of a Load more, taken as it is pressed: the focus stays on Load more while it loads and
 * after, or goes to the first item it loaded once it is gone.
 */
export function moreLoaded(items: MoreItems): () => PressOptions {
  return () => {
    const before = items.count();
    const options: PressOptions = { then: () => [items.item(before), items.fallback()] };
    if (items.holder) options.holder = items.holder;
    return options;
  };
}

export function loadMore(control: HTMLElement, load: () => Promise<unknown>, items: MoreItems): Promise<void> {
  return press(control, load, moreLoaded(items));
}

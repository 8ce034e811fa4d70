// Pieces both tools draw: labelled fields, the note, the footer's buttons and the preview list;
// and the preview step both run.
import { errorText } from "../api/bridge";
import { button, el } from "../shell/dom";
import { showError } from "../shell/notices";
import { shownValue } from "./rules";

export function focusKey<T extends HTMLElement>(node: T, key: string): T {
  node.dataset.focus = key;
  return node;
}

/** A caption above its control. */
export function field(caption: string, control: HTMLElement): HTMLElement {
  return el("label", { className: "bulk-field" }, [el("div", { className: "caption", text: caption }), control]);
}

export function note(text: string): HTMLElement {
  return el("p", { className: "bulk-note", text });
}

/** The footer a tool redraws in place while a field is typed in, without a rebuild. */
export interface ToolFooter {
  summary: HTMLElement;
  preview: HTMLButtonElement;
  apply: HTMLButtonElement;
}

export function toolFooter(onPreview: () => unknown, onApply: () => unknown): ToolFooter {
  return {
    summary: el("div", { className: "footer-note" }),
    preview: focusKey(button("Preview", "secondary", onPreview), "preview"),
    apply: focusKey(button("Apply changes", "primary", onApply), "apply"),
  };
}

/** The footer and preview list drawn last, which typing in a field updates in place. */
export interface DrawnTool {
  footer: ToolFooter;
  list: HTMLElement | null;
}

/** Appends the preview list, when there is one, and the footer's parts; returns them for updates in place. */
export function drawPreviewAndFooter(
  body: HTMLElement,
  footer: HTMLElement,
  list: HTMLElement | null,
  onPreview: () => unknown,
  onApply: () => unknown,
  refresh: (parts: ToolFooter) => void,
): DrawnTool {
  if (list) body.append(list);
  const parts = toolFooter(onPreview, onApply);
  refresh(parts);
  footer.append(parts.summary, parts.preview, parts.apply);
  return { footer: parts, list };
}

/** Typing keeps the field's focus: the preview list goes and the footer is brought up to date without a rebuild. */
export function dropPreviewInPlace(drawn: DrawnTool | null, refresh: (parts: ToolFooter) => void): void {
  if (!drawn) return;
  drawn.list?.remove();
  drawn.list = null;
  refresh(drawn.footer);
}

export interface PreviewLine {
  place: string;
  /** The place's tooltip, when it has one. */
  placeTitle?: string;
  beforeValue: string;
  beforeLabel: string | null;
  afterValue: string;
  afterLabel: string | null;
}

function side(value: string, label: string | null): HTMLElement {
  return el("span", { className: "bulk-preview-value", text: shownValue(value, label), title: value });
}

/**
 * The heading and the listed changes; the list scrolls, and takes the focus so that the keyboard
 * scrolls it too.
 */
export function previewList(heading: string, count: string, lines: readonly PreviewLine[]): HTMLElement {
  const list = el("div", { className: "bulk-preview-list", attrs: { role: "region", tabindex: "0", "aria-label": heading } });
  for (const line of lines) {
    const place = el("div", { className: "bulk-preview-place", text: line.place });
    if (line.placeTitle !== undefined) place.title = line.placeTitle;
    list.append(
      el("div", { className: "bulk-preview-row" }, [
        place,
        side(line.beforeValue, line.beforeLabel),
        el("div", { className: "bulk-preview-arrow", text: "→" }),
        side(line.afterValue, line.afterLabel),
      ]),
    );
  }
  return el("section", { className: "bulk-preview" }, [
    el("div", { className: "bulk-preview-head" }, [el("strong", { text: heading }), el("div", { text: count })]),
    list,
  ]);
}

/** What the preview step reads and writes of a tool's form. */
export interface PreviewedForm<P> {
  preview: P | null;
  stale: boolean;
  /** A preview call runs: Preview and Apply wait for it. */
  previewing: boolean;
  /** Counts previews asked for and form changes: an answer for an older number is dropped. */
  request: number;
}

export interface PreviewStep<A, P> {
  /** The preview command, sent at once. */
  call: () => Promise<A>;
  /** What the form keeps of the answer. */
  keep: (answer: A) => P;
  /** The error's title when the command refuses. */
  refused: string;
  /** True while this form is still the tool's (the tool may close meanwhile). */
  current: () => boolean;
  /** Brings the footer drawn up to date, when one is drawn. */
  refreshFooter: () => void;
  redraw: () => void;
}

/**
 * Asks for a preview and keeps its answer unless the form changed meanwhile; then draws the tool
 * again, or, when the form changed, only its footer, so that the fields keep their focus.
 */
export async function runPreview<A, P>(f: PreviewedForm<P>, step: PreviewStep<A, P>): Promise<void> {
  const number = ++f.request;
  f.previewing = true;
  step.refreshFooter();
  try {
    const answer = await step.call();
    if (number === f.request) f.preview = step.keep(answer);
  } catch (error) {
    if (step.current() && number === f.request) {
      f.preview = null;
      showError(step.refused, errorText(error));
    }
  }
  f.previewing = false;
  if (!step.current()) return;
  if (number === f.request) {
    f.stale = false;
    step.redraw();
  } else {
    step.refreshFooter();
  }
}

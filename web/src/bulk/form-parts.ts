// Pieces both tools draw: labelled fields, the note, the footer's buttons and the preview list.
import { button, el } from "../shell/dom";
import { shownValue } from "./rules";

export function focusKey<T extends HTMLElement>(node: T, key: string): T {
  node.dataset.focus = key;
  return node;
}

/** A caption above its control. */
export function field(caption: string, control: HTMLElement): HTMLElement {
  return el("label", { className: "bulk-field" }, [el("span", { className: "caption", text: caption }), control]);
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

export function toolFooter(onPreview: () => void, onApply: () => void): ToolFooter {
  return {
    summary: el("span", { className: "footer-note" }),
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
  onPreview: () => void,
  onApply: () => void,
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

/** The heading and the listed changes; the list scrolls. */
export function previewList(heading: string, count: string, lines: readonly PreviewLine[]): HTMLElement {
  const list = el("div", { className: "bulk-preview-list" });
  for (const line of lines) {
    const place = el("span", { className: "bulk-preview-place", text: line.place });
    if (line.placeTitle !== undefined) place.title = line.placeTitle;
    list.append(
      el("div", { className: "bulk-preview-row" }, [
        place,
        side(line.beforeValue, line.beforeLabel),
        el("span", { className: "bulk-preview-arrow", text: "→" }),
        side(line.afterValue, line.afterLabel),
      ]),
    );
  }
  return el("section", { className: "bulk-preview" }, [
    el("div", { className: "bulk-preview-head" }, [el("strong", { text: heading }), el("span", { text: count })]),
    list,
  ]);
}

// Small DOM helpers. Text from data is always set as text or as an attribute, never parsed as markup.
import { press, type PressOptions } from "./focus";

const SVG_NS = "http://www.w3.org/2000/svg";

export interface ElementOptions {
  className?: string;
  text?: string;
  title?: string;
  attrs?: Record<string, string>;
}

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  options: ElementOptions = {},
  children: (Node | string)[] = [],
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (options.className) node.className = options.className;
  if (options.text !== undefined) node.textContent = options.text;
  if (options.title !== undefined) node.title = options.title;
  for (const [name, value] of Object.entries(options.attrs ?? {})) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

/** A reference to one symbol of the page's icon sheet. */
export function icon(symbolId: string, className = "icon"): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", className);
  svg.setAttribute("aria-hidden", "true");
  const use = document.createElementNS(SVG_NS, "use");
  use.setAttribute("href", "#" + symbolId);
  svg.append(use);
  return svg;
}

export type ButtonStyle = "primary" | "secondary";

/**
 * A button whose click runs `onClick` as its press: a call it returns (a promise) keeps the focus
 * on the button while it runs (see `press`).
 */
export function button(label: string, style: ButtonStyle, onClick: () => unknown, options?: PressOptions | (() => PressOptions)): HTMLButtonElement {
  const node = el("button", { className: style === "primary" ? "primary-button" : "secondary-button", text: label });
  node.type = "button";
  node.addEventListener("click", () => void press(node, onClick, options));
  return node;
}

export interface SelectOption {
  value: string;
  label: string;
}

export function dropDown(options: SelectOption[], selected: string): HTMLSelectElement {
  const node = el("select");
  for (const option of options) {
    const item = el("option", { text: option.label });
    item.value = option.value;
    item.selected = option.value === selected;
    node.append(item);
  }
  return node;
}

/** A tool field's drop-down, in the field style every tool shares. */
export function fieldDropDown(options: SelectOption[], selected: string): HTMLSelectElement {
  const node = dropDown(options, selected);
  node.classList.add("field-input");
  return node;
}

/**
 * A field's placeholder and, in the same words, its name: the placeholder alone is no name once the
 * field holds text, and a label around the field may hold only an icon or a key hint.
 */
export function setPlaceholder(field: HTMLInputElement, text: string): void {
  field.placeholder = text;
  field.setAttribute("aria-label", text);
}

export function setShown(node: Element, shown: boolean): void {
  node.classList.toggle("is-hidden", !shown);
}

export function isShown(node: Element): boolean {
  return !node.classList.contains("is-hidden");
}

/**
 * True for a data URL of one of the image types the native side sends. Anything else (another
 * scheme, a script or markup type) must never become an image source.
 */
export function isImageDataUrl(url: string | null): url is string {
  return url !== null && /^data:image\/(png|jpeg|gif|webp|bmp);base64,/.test(url);
}

/** The image of a data URL, or the artwork icon when there is none or it is not an image's. */
export function artworkImage(dataUrl: string | null, alt = ""): HTMLImageElement | SVGSVGElement {
  if (!isImageDataUrl(dataUrl)) return icon("icon-artwork", "icon artwork-icon");
  const image = el("img", { attrs: { alt, draggable: "false" } });
  image.src = dataUrl;
  return image;
}

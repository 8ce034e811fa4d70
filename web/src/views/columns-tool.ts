// The "Columns" tool: which columns the grid shows, which stay pinned at its left edge, and their
// order. Every change is drawn at once from the page shown; the layout never goes to the native side.
import type { ColumnInfo } from "../api/types";
import { activePage, layoutFor, redrawPage, tableView } from "../grid";
import { defaultLayout, headerSubline, type ColumnLayout } from "../grid/rules";
import { button, el } from "../shell/dom";
import { showError } from "../shell/notices";
import { closeTool, openTool, redrawTool } from "../shell/tool-modal";
import { isLastVisible, movedColumn } from "./rules";

interface Target {
  tableIndex: number;
  displayName: string;
  columns: readonly ColumnInfo[];
}

let target: Target | null = null;

export function openColumnsTool(): void {
  const page = activePage();
  if (!page) return;
  target = { tableIndex: page.tableIndex, displayName: page.tableDisplayName, columns: page.columns };
  openTool("columns");
}

export function discardColumnsTarget(): void {
  target = null;
}

function change(t: Target, next: (layout: ColumnLayout) => ColumnLayout | void): void {
  const view = tableView(t.tableIndex);
  const changed = next(layoutFor(t.tableIndex, t.columns.length));
  if (changed) view.layout = changed;
  redrawPage();
  redrawTool("columns");
}

function columnRow(t: Target, layout: ColumnLayout, column: ColumnInfo, place: number): HTMLElement {
  const position = column.position;
  // The titles are the same on every row; the names say which column each control is for.
  const show = el("input", {
    title: "Show column",
    attrs: { type: "checkbox", "aria-label": "Show " + column.displayName, "data-focus": `show-${position}` },
  });
  show.checked = !layout.hidden.has(position);
  show.addEventListener("change", () => {
    if (!show.checked && isLastVisible(layoutFor(t.tableIndex, t.columns.length), position)) {
      show.checked = true;
      showError("Keep one column visible", "A table needs at least one visible column.");
      return;
    }
    change(t, (current) => {
      if (show.checked) current.hidden.delete(position);
      else current.hidden.add(position);
    });
  });
  const pin = el("input", { attrs: { type: "checkbox", "aria-label": "Pin " + column.displayName, "data-focus": `pin-${position}` } });
  pin.checked = layout.pinned.has(position);
  pin.addEventListener("change", () =>
    change(t, (current) => {
      if (pin.checked) current.pinned.add(position);
      else current.pinned.delete(position);
    }),
  );
  const move = (label: string, title: string, step: -1 | 1): HTMLButtonElement => {
    const node = button(label, "secondary", () => change(t, (current) => movedColumn(current, current.order.indexOf(position), step)));
    node.title = title;
    node.setAttribute("aria-label", `Move ${column.displayName} ${step < 0 ? "up" : "down"}`);
    node.dataset.focus = (step < 0 ? "up-" : "down-") + position;
    node.classList.add("column-move");
    return node;
  };
  const up = move("↑", "Move up", -1);
  const down = move("↓", "Move down", 1);
  up.disabled = place === 0;
  down.disabled = place === layout.order.length - 1;
  return el("div", { className: "column-row" + (show.checked ? "" : " is-hidden-column"), attrs: { "data-col": String(position) } }, [
    show,
    el("div", { className: "column-names" }, [el("strong", { text: column.displayName }), el("span", { text: headerSubline(column), attrs: { role: "paragraph" } })]),
    el("label", { className: "check-field" }, [pin, " Pin"]),
    up,
    down,
  ]);
}

function render(title: HTMLElement, body: HTMLElement, footer: HTMLElement): void {
  const t = target;
  if (!t) return;
  title.textContent = "Columns · " + t.displayName;
  const layout = layoutFor(t.tableIndex, t.columns.length);
  const list = el("div", { className: "column-list" });
  layout.order.forEach((position, place) => {
    const column = t.columns[position];
    if (column) list.append(columnRow(t, layout, column, place));
  });
  body.append(list);
  footer.append(
    button("Reset layout", "secondary", () => change(t, () => defaultLayout(t.columns.length))),
    button("Done", "primary", closeTool),
  );
}

/**
 * Move up on the column it took to the top, or Move down on the one it took to the end, is disabled
 * there: the other one goes on.
 */
function handOn(key: string): string | null {
  if (key.startsWith("up-")) return "down-" + key.slice(3);
  if (key.startsWith("down-")) return "up-" + key.slice(5);
  return null;
}

export const columnsTool = { render, handOn };

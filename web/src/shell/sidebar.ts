// Sidebar lists: workspaces, tables with their search, and the update button.
import type { TableInfo } from "../api/types";
import { el, icon } from "./dom";
import { focusLost } from "./focus";
import { formatCount } from "./format";
import { els, state } from "./page";
import { screens } from "./screens";

export function workspaceIcon(id: string): string {
  if (id === "teams") return "icon-team";
  if (id === "races") return "icon-race";
  return "icon-rider";
}

/** The key of the list's entry that holds the focus, read before the list is rebuilt. */
function focusedEntry(list: HTMLElement, key: "workspace" | "table"): string | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !list.contains(active)) return null;
  return active.closest<HTMLElement>("[data-" + key + "]")?.dataset[key] ?? null;
}

/**
 * A rebuilt list keeps the focus on the entry of the same key: the entry just chosen by the keyboard
 * is replaced by the new active one, and the focus must not fall to the page's body.
 */
function refocusEntry(list: HTMLElement, key: "workspace" | "table", value: string | null): void {
  if (value === null || !focusLost()) return;
  const entry = [...list.querySelectorAll<HTMLElement>("[data-" + key + "]")].find((node) => node.dataset[key] === value);
  entry?.focus({ preventScroll: true });
}

export function renderWorkspaceList(): void {
  const { workspaceList } = els();
  const focused = focusedEntry(workspaceList, "workspace");
  const list = document.createDocumentFragment();
  for (const workspace of state.database?.workspaces ?? []) {
    const active = state.activeWorkspace?.id === workspace.id;
    // A short window shows the description on one line; the tooltip holds all of it.
    const item = el("button", { className: "workspace-item" + (active ? " is-active" : ""), title: workspace.description, attrs: { type: "button" } }, [
      icon(workspaceIcon(workspace.id)),
      el("span", { className: "workspace-text" }, [
        el("span", { className: "workspace-name", text: workspace.displayName }),
        el("span", { className: "workspace-description", text: workspace.description }),
      ]),
      icon("icon-chevron", "icon chevron"),
    ]);
    if (active) item.setAttribute("aria-current", "true");
    item.dataset.workspace = workspace.id;
    item.addEventListener("click", () => void screens().workspaces.open(workspace));
    list.append(item);
  }
  workspaceList.replaceChildren(list);
  refocusEntry(workspaceList, "workspace", focused);
}

export function tableMatches(table: Pick<TableInfo, "name" | "displayName">, filter: string): boolean {
  return filter === "" || table.name.toLowerCase().includes(filter) || table.displayName.toLowerCase().includes(filter);
}

export function renderTableList(): void {
  const { tableList, tableCount } = els();
  const tables = state.database?.tables ?? [];
  tableCount.textContent = formatCount(tables.length);
  const focused = focusedEntry(tableList, "table");
  const list = document.createDocumentFragment();
  for (const table of tables) {
    if (!tableMatches(table, state.tableFilter)) continue;
    const active = state.activeTableIndex === table.index;
    const item = el(
      "button",
      {
        className: "table-item" + (active ? " is-active" : ""),
        title: table.profiled ? table.name : table.displayName,
        attrs: { type: "button", role: "option", "aria-selected": String(active) },
      },
      [
        el("span", { className: "table-name", text: table.displayName }),
        el("span", { className: "table-rows", text: formatCount(table.rowCount) }),
        icon("icon-chevron", "icon chevron"),
      ],
    );
    item.dataset.table = String(table.index);
    item.addEventListener("click", () => screens().grid.openTableAt(table.index));
    list.append(item);
  }
  tableList.replaceChildren(list);
  refocusEntry(tableList, "table", focused);
}

export function clearTableSearch(): void {
  state.tableFilter = "";
  els().tableSearch.value = "";
}

export function renderUpdateButton(offeredVersion: string | null = null): void {
  const { updateButton } = els();
  updateButton.textContent =
    offeredVersion !== null
      ? "Update " + offeredVersion + " available"
      : "Spokewright " + state.version + " · Check for updates";
  updateButton.classList.toggle("is-accent", offeredVersion !== null);
}

export function attachSidebar(): void {
  const { tableSearch, openButton, artworkButton, recoveryButton, updateButton } = els();
  tableSearch.addEventListener("input", () => {
    state.tableFilter = tableSearch.value.trim().toLowerCase();
    renderTableList();
  });
  openButton.addEventListener("click", () => screens().welcome.openFlow());
  artworkButton.addEventListener("click", () => screens().assetManager.open());
  recoveryButton.addEventListener("click", () => screens().recovery.open());
  updateButton.addEventListener("click", () => screens().updates.open());
}

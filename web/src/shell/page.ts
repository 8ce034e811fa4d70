// Page-wide state and the page's elements; screens reach one another through screens.ts.
import type { OpenDatabaseResult, TablePage, WorkspaceInfo, WorkspaceRecord } from "../api/types";
import type { PageElements } from "./elements";

export type ToolMode =
  | "filters"
  | "columns"
  | "bulk"
  | "domain"
  | "csv"
  | "wizard"
  | "assets"
  | "artwork"
  | "recovery"
  | "update";

export type ThemeChoice = "system" | "dark" | "light";

export interface PageState {
  database: OpenDatabaseResult | null;
  activeTableIndex: number | null;
  tablePage: TablePage | null;
  activeWorkspace: WorkspaceInfo | null;
  workspaceRecord: WorkspaceRecord | null;
  /** Trimmed, lower-cased text of the sidebar's table search. */
  tableFilter: string;
  dirty: boolean;
  toolMode: ToolMode | null;
  version: string;
  theme: ThemeChoice;
}

export const state: PageState = {
  database: null,
  activeTableIndex: null,
  tablePage: null,
  activeWorkspace: null,
  workspaceRecord: null,
  tableFilter: "",
  dirty: false,
  toolMode: null,
  version: "0.3.0",
  theme: "system",
};

let elements: PageElements | null = null;

export function setElements(found: PageElements): void {
  elements = found;
}

/** The page's elements; only valid once start-up has found them. */
export function els(): PageElements {
  if (!elements) throw new Error("The page has not started");
  return elements;
}

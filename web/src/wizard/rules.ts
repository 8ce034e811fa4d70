// The creation wizard's rules as plain functions: the form of each kind, the texts of the template,
// the plan and the footer, when "Preview records" is offered, where the cyclist's team column is,
// and the row counts after a create. No DOM here: the node tests import this file.
import type { CreationWizardKind, ReferenceOption, TablePage, WizardPreview, WizardRowGroup, WorkspaceRecord } from "../api/types";
import { counted, formatCount, plural } from "../shell/format";
export type { WizardTemplate } from "../shell/screens";

export interface WizardField {
  label: string;
  key: string;
  /** The text field's placeholder; null for the team choice. */
  placeholder: string | null;
}

export const WIZARD_FIELDS: Record<CreationWizardKind, readonly WizardField[]> = {
  cyclist: [
    { label: "First name", key: "first name", placeholder: "First name" },
    { label: "Last name", key: "last name", placeholder: "Last name" },
    { label: "Birth date", key: "birth date", placeholder: "YYYYMMDD" },
    { label: "Current team", key: "team", placeholder: null },
  ],
  team: [
    { label: "Team name", key: "team name", placeholder: "Full team name" },
    { label: "Short name", key: "short name", placeholder: "Short display name" },
    { label: "Abbreviation", key: "abbreviation", placeholder: "Three-letter key" },
  ],
  race: [
    { label: "Race name", key: "race name", placeholder: "Full race name" },
    { label: "Abbreviation", key: "abbreviation", placeholder: "Short race name" },
    { label: "Start date", key: "start date", placeholder: "YYYYMMDD" },
  ],
};

export const TEAM_KEY = "team";
export const TEAM_COLUMN = "fkIDteam";
export const TEAM_LIMIT = 500;

export const STEPS: readonly [string, string][] = [
  ["1", "Choose template"],
  ["2", "Enter details"],
  ["3", "Preview & create"],
];

export const INHERITED: Record<CreationWizardKind, string> = {
  race: "Classification, settings, stage structure, and existing route assets are inherited.",
  team: "Division, budget, strategy, colors, jersey key, and logo behavior are inherited.",
  cyclist: "Abilities, potential, role, and contract terms are inherited.",
};

export const PREVIEW_NOTE =
  "Preview generates new IDs and validates all new cross-table relationships. Nothing is written until Create is pressed.";
export const NO_PREVIEW_SUMMARY = "Complete the details, then preview the generated records.";
export const EDITED_SUMMARY = "Preview again to validate the new details.";

/** The kind of record a table's rows are, by its raw name; null for any other table. */
export function kindForTable(tableName: string): CreationWizardKind | null {
  if (tableName === "DYN_cyclist") return "cyclist";
  if (tableName === "DYN_team") return "team";
  if (tableName === "STA_race") return "race";
  return null;
}

/** A selected row as the template is named: "Cyclists row 1,200" for row index 1199. */
export function templateLabel(tableDisplayName: string, rowIndex: number): string {
  return tableDisplayName + " row " + formatCount(rowIndex + 1);
}

export function wizardTitle(kind: CreationWizardKind): string {
  return "Create " + kind;
}

export function templateHeading(kind: CreationWizardKind): string {
  return kind.charAt(0).toUpperCase() + kind.slice(1) + " template";
}

/** Every field of the kind, empty. */
export function emptyFields(kind: CreationWizardKind): Record<string, string> {
  return Object.fromEntries(WIZARD_FIELDS[kind].map((field) => [field.key, ""]));
}

/** "Preview records" is offered exactly while every field of the kind holds a text that is not blank. */
export function canPreview(kind: CreationWizardKind, fields: Readonly<Record<string, string>>): boolean {
  return WIZARD_FIELDS[kind].every((field) => (fields[field.key] ?? "").trim() !== "");
}

/** The footer's summary of a plan: R rows over G tables, "rows" even for one. */
export function planSummary(preview: WizardPreview | null): string {
  if (!preview) return NO_PREVIEW_SUMMARY;
  const rows = preview.groups.reduce((sum, group) => sum + group.rows.length, 0);
  const tables = preview.groups.length;
  return formatCount(rows) + " rows ready across " + counted(tables, "table");
}

export function groupRowsText(group: WizardRowGroup): string {
  return formatCount(group.rows.length) + " new " + plural(group.rows.length, "row");
}

/** The teams of a cyclist: not asked for yet, asked for, or the answer (empty on failure or without a column). */
export type Teams = "not loaded" | "loading" | ReferenceOption[];

export interface TeamChoice {
  options: { value: string; label: string }[];
  disabled: boolean;
}

/** The entries of "Current team": a placeholder entry until the teams are there or when there are none. */
export function teamChoice(teams: Teams): TeamChoice {
  if (!Array.isArray(teams)) return { options: [{ value: "", label: "Loading teams…" }], disabled: true };
  if (teams.length === 0) return { options: [{ value: "", label: "No teams available" }], disabled: true };
  return { options: teams.map((team) => ({ value: team.value, label: team.label + " · " + team.value })), disabled: false };
}

/**
 * The position of the template table's team column: from the table page when it shows that table,
 * else from the shown workspace record when it is a record of that table (only its groups of that
 * table, since a position belongs to its own table); null when neither has it.
 */
export function teamColumnPosition(
  templateTableIndex: number,
  page: Pick<TablePage, "tableIndex" | "columns"> | null,
  record: Pick<WorkspaceRecord, "tableIndex" | "groups"> | null,
): number | null {
  if (page && page.tableIndex === templateTableIndex) {
    return page.columns.find((column) => column.name === TEAM_COLUMN)?.position ?? null;
  }
  if (record && record.tableIndex === templateTableIndex) {
    for (const group of record.groups) {
      if (group.tableIndex !== templateTableIndex) continue;
      const field = group.fields.find((f) => f.column.name === TEAM_COLUMN);
      if (field) return field.column.position;
    }
  }
  return null;
}

/** Each table's row count after a create: its count before plus the rows its group added. */
export function grownRowCounts(
  groups: readonly WizardRowGroup[],
  tables: readonly { index: number; rowCount: number }[],
): { tableIndex: number; rowCount: number }[] {
  const counts: { tableIndex: number; rowCount: number }[] = [];
  for (const group of groups) {
    const table = tables.find((t) => t.index === group.tableIndex);
    if (table) counts.push({ tableIndex: group.tableIndex, rowCount: table.rowCount + group.rows.length });
  }
  return counts;
}

/** The new record's main row: the first row written to the template's table, if any. */
export function mainRow(groups: readonly WizardRowGroup[], templateTableIndex: number): number | null {
  return groups.find((group) => group.tableIndex === templateTableIndex)?.rows[0]?.rowIndex ?? null;
}

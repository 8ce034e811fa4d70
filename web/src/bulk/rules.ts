// The rules of the bulk edit and domain tools as plain functions: which operations a column or a
// table offers, how presets are read, built and matched to a table, and the texts of the previews.
import type { BulkChange, BulkOperation, ColumnInfo, DomainBulkOperation, DomainChange, FilterOperator, TableFilterInput } from "../api/types";
import { counted, formatCount, plural } from "../shell/format";
import { isPlainObject } from "../shell/storage";
import { isFilterOperator } from "../views/rules";

/** How many changes a preview lists; the heading counts them all. */
export const PREVIEW_LIMIT = 500;

// --- Bulk edit ---

const NUMERIC_TYPES = ["Integer", "Byte", "Short", "Float"];

/** Increase and decrease are offered for a numeric column that holds no reference. */
export function takesArithmetic(column: Pick<ColumnInfo, "dataType" | "reference"> | undefined): boolean {
  return column !== undefined && column.reference === null && NUMERIC_TYPES.includes(column.dataType);
}

export interface OperationChoice<T extends string> {
  value: T;
  label: string;
}

export function bulkOperationsFor(column: Pick<ColumnInfo, "dataType" | "reference"> | undefined): OperationChoice<BulkOperation>[] {
  const set: OperationChoice<BulkOperation> = { value: "set", label: "Set value" };
  if (!takesArithmetic(column)) return [set];
  return [set, { value: "increase", label: "Increase by" }, { value: "decrease", label: "Decrease by" }];
}

/** The operation the form keeps for a column: one the column does not offer becomes "set". */
export function fittingOperation(operation: BulkOperation, column: Pick<ColumnInfo, "dataType" | "reference"> | undefined): BulkOperation {
  return bulkOperationsFor(column).some((choice) => choice.value === operation) ? operation : "set";
}

/** A text column may be set to an empty value; any other column needs one typed. */
export function bulkValueReady(value: string, column: Pick<ColumnInfo, "dataType"> | undefined): boolean {
  return column !== undefined && (value.trim() !== "" || column.dataType === "Text");
}

export function bulkSummary(changeCount: number): string {
  return counted(changeCount, "cell") + " will change";
}

export function bulkPreviewHeading(changeCount: number): string {
  const changes = counted(changeCount, "change");
  return changeCount > PREVIEW_LIMIT ? changes + " · first " + formatCount(PREVIEW_LIMIT) + " shown" : changes;
}

/** What a side of a change shows: its label when it has one, else its value. */
export function shownValue(value: string, label: string | null): string {
  return label ?? value;
}

export function bulkStatus(changeCount: number, columnName: string): string {
  return formatCount(changeCount) + " " + columnName + " " + plural(changeCount, "value") + " updated · not yet saved";
}

// --- Presets in storage ---

export interface StoredPresetFilter {
  columnName: string;
  operator: FilterOperator;
  value: string;
  secondValue?: unknown;
}

export interface BulkPreset {
  id: string;
  name: string;
  profileId: string;
  tableName: string;
  columnName: string;
  operation: BulkOperation;
  value: string;
  search: string;
  filters: StoredPresetFilter[];
}

const OPERATIONS: readonly string[] = ["set", "increase", "decrease"];

// Each filter is checked as well: an element that is not an object, or an operator the page does
// not know, would throw on Load or go out with every page request after it.
function isStoredFilter(value: unknown): boolean {
  return isPlainObject(value) && typeof value.columnName === "string" && isFilterOperator(value.operator) && typeof value.value === "string";
}

function isPreset(value: unknown): value is BulkPreset {
  if (!isPlainObject(value)) return false;
  const texts = ["id", "name", "profileId", "tableName", "columnName", "value", "search"].every((key) => typeof value[key] === "string");
  return texts && OPERATIONS.includes(value.operation as string) && Array.isArray(value.filters) && value.filters.every(isStoredFilter);
}

/** The stored list's well-formed presets; anything but a list reads as none. */
export function readBulkPresets(stored: unknown): BulkPreset[] {
  return Array.isArray(stored) ? stored.filter(isPreset) : [];
}

/** The profile a preset belongs to: the database's profile id, or "raw" without one. */
export function presetProfile(profileId: string | null): string {
  return profileId ?? "raw";
}

/** The presets of one table of one profile, sorted by name. */
export function presetsForTable(presets: readonly BulkPreset[], profileId: string | null, tableName: string, collator: Intl.Collator): BulkPreset[] {
  const profile = presetProfile(profileId);
  return presets.filter((preset) => preset.profileId === profile && preset.tableName === tableName).sort((a, b) => collator.compare(a.name, b.name));
}

export function newPresetId(now: number, random: number): string {
  return now + "-" + random.toString(16).replace(/^0\./, "");
}

export interface PresetSource {
  name: string;
  profileId: string | null;
  tableName: string;
  column: ColumnInfo;
  operation: BulkOperation;
  value: string;
  search: string;
  filters: readonly TableFilterInput[];
  columns: readonly ColumnInfo[];
}

/** The preset to store, by raw column names; a filter on a position the page no longer has is left out. */
export function buildPreset(source: PresetSource, id: string): BulkPreset {
  const filters: StoredPresetFilter[] = [];
  for (const filter of source.filters) {
    const columnName = source.columns[filter.columnIndex]?.name;
    if (columnName !== undefined) filters.push({ columnName, operator: filter.operator, value: filter.value, secondValue: filter.secondValue ?? null });
  }
  return {
    id,
    name: source.name,
    profileId: presetProfile(source.profileId),
    tableName: source.tableName,
    columnName: source.column.name,
    operation: source.operation,
    value: source.value,
    search: source.search,
    filters,
  };
}

/**
 * The list with `preset` saved: one of the same profile and table whose name differs at most in
 * letter case is replaced in place and lends its id; otherwise the preset is appended.
 */
export function withSavedPreset(presets: readonly BulkPreset[], preset: BulkPreset): BulkPreset[] {
  const name = preset.name.toLowerCase();
  const at = presets.findIndex((other) => other.profileId === preset.profileId && other.tableName === preset.tableName && other.name.toLowerCase() === name);
  if (at < 0) return [...presets, preset];
  const next = [...presets];
  next[at] = { ...preset, id: presets[at]!.id };
  return next;
}

export interface LoadedPreset {
  column: number;
  operation: BulkOperation;
  value: string;
  search: string;
  filters: TableFilterInput[];
}

/** The preset on the page's columns (lookups by raw name take the first match); null when a column is missing. */
export function loadPreset(preset: BulkPreset, columns: readonly ColumnInfo[]): LoadedPreset | null {
  const positionOf = (name: string): number | undefined => columns.find((column) => column.name === name)?.position;
  const column = positionOf(preset.columnName);
  if (column === undefined) return null;
  const filters: TableFilterInput[] = [];
  for (const filter of preset.filters) {
    const columnIndex = positionOf(filter.columnName);
    if (columnIndex === undefined) return null;
    const second = filter.secondValue;
    filters.push({ columnIndex, operator: filter.operator, value: filter.value, secondValue: typeof second === "string" ? second : null });
  }
  return { column, operation: preset.operation, value: preset.value, search: preset.search, filters };
}

// --- Domain tools ---

export const DOMAIN_OPERATION_LABELS: Record<DomainBulkOperation, string> = {
  adjustCyclistAbilities: "Adjust current abilities",
  moveCyclistsToTeam: "Move to another team",
  adjustTeamRosterAbilities: "Adjust entire roster",
  shiftRaceDates: "Shift race calendar dates",
};

export const DOMAIN_NOTES: Record<DomainBulkOperation, string> = {
  adjustCyclistAbilities: "Adjusts all 14 current rider abilities and safely clamps each value to 1–99. Potential limits are not changed.",
  moveCyclistsToTeam: "Updates each cyclist’s current team and the team on their linked current contract. Previous-team history is preserved.",
  adjustTeamRosterAbilities:
    "Finds every cyclist whose current team matches the selected teams, then adjusts all 14 current abilities to a safe 1–99 value.",
  shiftRaceDates: "Moves every stage belonging to the selected races by the same number of calendar days, including month and leap-year boundaries.",
};

/** The operations offered on a table (by raw name), in order. */
export function domainOperationsFor(tableName: string): DomainBulkOperation[] {
  if (tableName === "DYN_cyclist") return ["adjustCyclistAbilities", "moveCyclistsToTeam"];
  if (tableName === "DYN_team") return ["adjustTeamRosterAbilities"];
  return ["shiftRaceDates"];
}

/** The operation the form opens with. */
export function initialDomainOperation(tableName: string): DomainBulkOperation {
  if (tableName === "DYN_team") return "adjustTeamRosterAbilities";
  if (tableName === "STA_race") return "shiftRaceDates";
  return "adjustCyclistAbilities";
}

/** The operation the form keeps: one the table does not offer becomes its first. */
export function fittingDomainOperation(operation: DomainBulkOperation, tableName: string): DomainBulkOperation {
  const offered = domainOperationsFor(tableName);
  return offered.includes(operation) ? operation : offered[0]!;
}

export interface AmountField {
  label: string;
  min: number;
  max: number;
}

export function amountField(operation: DomainBulkOperation): AmountField {
  return operation === "shiftRaceDates" ? { label: "Days (+/−)", min: -3660, max: 3660 } : { label: "Ability points (+/−)", min: -99, max: 99 };
}

/**
 * The amount when the trimmed text is a whole number (an optional sign and digits only), else null.
 * `Number()` alone would take "", "1e3" and "0x10" as numbers.
 */
export function wholeNumber(text: string): number | null {
  const trimmed = text.trim();
  return /^[+-]?\d+$/.test(trimmed) ? Number(trimmed) : null;
}

export function domainSummary(changeCount: number): string {
  return formatCount(changeCount) + " validated cell " + plural(changeCount, "change");
}

export function domainPreviewHeading(changes: readonly Pick<DomainChange, "tableIndex">[]): string {
  const tables = new Set(changes.map((change) => change.tableIndex)).size;
  return counted(changes.length, "change") + " across " + counted(tables, "table");
}

/** A domain change's place: table, column and the one-based row. */
export function domainChangePlace(change: Pick<DomainChange, "tableName" | "columnName" | "rowIndex">): string {
  return change.tableName + " · " + change.columnName + " · row " + formatCount(change.rowIndex + 1);
}

export function domainStatus(label: string, changeCount: number): string {
  return label + " · " + counted(changeCount, "change") + " · not yet saved";
}

/** The row of a bulk change, one-based. */
export function bulkChangeRow(change: Pick<BulkChange, "rowIndex">): string {
  return "Row " + formatCount(change.rowIndex + 1);
}

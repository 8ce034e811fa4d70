// How the library is ordered, grouped and described; no DOM here, so the rules are testable alone.
import type { BackupEntry, LibraryEntry, LibraryEntryKind, LibraryScanResult } from "../api/types";
import { counted, formatCount, formatDateTime, formatBytes, plural } from "../shell/format";
import { pathKey, type RecentFile } from "../shell/stored-lists";

export const LIBRARY_GROUPS: readonly { kind: LibraryEntryKind; title: string }[] = [
  { kind: "Career save", title: "Career saves" },
  { kind: "Original database", title: "Original databases" },
  { kind: "Edited copy", title: "Edited copies" },
  { kind: "MRD file", title: "Other MRD files" },
];

export interface OrderedLibrary {
  entries: LibraryEntry[];
  /** The recent time of an entry by its path key; absent for entries never opened. */
  recentTimes: Map<string, number>;
  /** The largest `lastOpened` of the recents, 0 without any. */
  newest: number;
}

export function recentTime(order: OrderedLibrary, entry: LibraryEntry): number {
  return order.recentTimes.get(pathKey(entry.path)) ?? 0;
}

/** Recently opened first, then newest written; the sort is stable, so the scan's order breaks the rest. */
export function orderLibrary(entries: readonly LibraryEntry[], recents: readonly RecentFile[]): OrderedLibrary {
  const recentTimes = new Map<string, number>();
  let newest = 0;
  for (const recent of recents) {
    const key = pathKey(recent.path);
    if (!recentTimes.has(key)) recentTimes.set(key, recent.lastOpened);
    newest = Math.max(newest, recent.lastOpened);
  }
  const order: OrderedLibrary = { entries: [], recentTimes, newest };
  order.entries = [...entries].sort(
    (a, b) => recentTime(order, b) - recentTime(order, a) || b.modifiedMs - a.modifiedMs,
  );
  return order;
}

export function groupLibrary(order: OrderedLibrary): { title: string; entries: LibraryEntry[] }[] {
  return LIBRARY_GROUPS.map(({ kind, title }) => ({ title, entries: order.entries.filter((e) => e.kind === kind) })).filter(
    (group) => group.entries.length > 0,
  );
}

/** The valid entry opened last, when any recent is known. */
export function lastSave(order: OrderedLibrary): LibraryEntry | null {
  if (order.newest <= 0) return null;
  return order.entries.find((entry) => entry.valid && recentTime(order, entry) === order.newest) ?? null;
}

/** "Continue" for the entry opened last, "Recent" for other opened entries, none otherwise. */
export function recentBadge(order: OrderedLibrary, entry: LibraryEntry): "Continue" | "Recent" | null {
  if (!order.recentTimes.has(pathKey(entry.path))) return null;
  return recentTime(order, entry) === order.newest ? "Continue" : "Recent";
}

/** The first recent, in stored order, that the library lists as valid. */
export function continueTarget(entries: readonly LibraryEntry[], recents: readonly RecentFile[]): LibraryEntry | null {
  for (const recent of recents) {
    const key = pathKey(recent.path);
    const entry = entries.find((e) => pathKey(e.path) === key);
    if (entry?.valid) return entry;
  }
  return null;
}

export function librarySummary(result: LibraryScanResult): string {
  let text = [
    counted(result.entries.length, "file"),
    counted(result.roots.filter((root) => root.available).length, "location"),
    counted(result.installations.filter((item) => item.available).length, "installation"),
  ].join(" · ");
  if (result.activity.gameRunning) text += " · YRX running";
  if (result.activity.steamRunning) text += " · Steam running";
  if (result.truncated) text += " · showing newest 120";
  return text;
}

export function entryDetail(entry: LibraryEntry): string {
  if (!entry.valid) return "File could not be read";
  return [
    entry.yrxVersion || "Unknown YRX version",
    entry.profileName || "Unprofiled MRD",
    entry.tableCount !== null ? counted(entry.tableCount, "table") : "",
    entry.rowCount !== null ? counted(entry.rowCount, "row") : "",
    entry.companionPresent ? "companion found" : "",
    entry.backupCount > 0 ? counted(entry.backupCount, "backup") : "",
  ]
    .filter((part) => part !== "")
    .join(" · ");
}

export function entryTooltip(entry: LibraryEntry): string {
  return [entry.path, ...entry.warnings, entry.error ?? ""].filter((line) => line !== "").join("\n");
}

export function recoveryTooltip(backupCount: number): string {
  return backupCount > 0 ? counted(backupCount, "recoverable snapshot") : "No recovery snapshots found";
}

export function refreshedMessage(entryCount: number): string {
  return formatCount(entryCount) + " YRX " + plural(entryCount, "file") + " found.";
}

export function backupDetail(backup: BackupEntry): string {
  return [
    formatDateTime(backup.createdMs),
    formatBytes(backup.size),
    backup.yrxVersion ?? "",
    backup.profileName ?? "",
    backup.companionBackupPath !== null ? "paired companion" : "",
  ]
    .filter((part) => part !== "")
    .join(" · ");
}

export function restoreQuestion(backup: BackupEntry, warnings: readonly string[]): string {
  let text =
    "Restore " + backup.fileName + " from " + formatDateTime(backup.createdMs) + "?\n\n" +
    "The current destination will be preserved as a new timestamped snapshot first.";
  if (warnings.length > 0) text += "\n\nPossible conflicts:\n" + warnings.map((warning) => "• " + warning).join("\n");
  return text;
}

export function restoredMessage(path: string, safetyBackups: number): string {
  return safetyBackups > 0 ? path + " · " + counted(safetyBackups, "safety snapshot") + " created" : path;
}

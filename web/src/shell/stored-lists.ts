// The library's lists in browser storage: added folders, recent files, copies saved under a new
// name, and whether updates are checked at start-up. Paths are compared only by their keys.
import { isPlainObject, readJson, readText, STORAGE_KEYS, writeJson, writeText } from "./storage";

export const MAX_RECENTS = 12;
export const MAX_EDITED = 100;

export interface RecentFile {
  path: string;
  lastOpened: number;
}

/** "/" turned into "\" and lower-cased, so that spellings of one Windows path compare equal. */
export function pathKey(path: string): string {
  return path.replaceAll("/", "\\").toLowerCase();
}

function readTextList(key: string): string[] {
  const raw = readJson(key);
  if (!Array.isArray(raw)) return [];
  return raw.filter((item): item is string => typeof item === "string" && item !== "");
}

/** Puts the path first, drops other spellings of it, keeps the first `limit`. */
function withFirst<T>(items: T[], item: T, path: (item: T) => string, limit: number): T[] {
  const key = pathKey(path(item));
  return [item, ...items.filter((other) => pathKey(path(other)) !== key)].slice(0, limit);
}

export function readRoots(): string[] {
  return readTextList(STORAGE_KEYS.libraryRoots);
}

/** Appends the folder unless a stored root has its key; answers whether it was added. */
export function addRoot(folder: string): boolean {
  const roots = readRoots();
  const key = pathKey(folder);
  if (roots.some((root) => pathKey(root) === key)) return false;
  writeJson(STORAGE_KEYS.libraryRoots, [...roots, folder]);
  return true;
}

export function readRecents(): RecentFile[] {
  const raw = readJson(STORAGE_KEYS.libraryRecents);
  if (!Array.isArray(raw)) return [];
  const recents: RecentFile[] = [];
  for (const item of raw) {
    if (isPlainObject(item) && typeof item.path === "string" && typeof item.lastOpened === "number") {
      recents.push({ path: item.path, lastOpened: item.lastOpened });
    }
  }
  return recents;
}

export function rememberRecent(path: string, now = Date.now()): void {
  writeJson(STORAGE_KEYS.libraryRecents, withFirst(readRecents(), { path, lastOpened: now }, (r) => r.path, MAX_RECENTS));
}

export function readEdited(): string[] {
  return readTextList(STORAGE_KEYS.libraryEdited);
}

/** After a save under a new name (the save flow calls this). */
export function rememberEdited(path: string): void {
  writeJson(STORAGE_KEYS.libraryEdited, withFirst(readEdited(), path, (p) => p, MAX_EDITED));
}

export function automaticUpdateChecks(): boolean {
  return readText(STORAGE_KEYS.updateChecksEnabled) !== "false";
}

export function setAutomaticUpdateChecks(enabled: boolean): void {
  writeText(STORAGE_KEYS.updateChecksEnabled, enabled ? "true" : "false");
}

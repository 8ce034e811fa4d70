// Staged visual-mod replacements, kept in browser storage across restarts.
import type { AssetCategory } from "../api/types";
import { isPlainObject, readJson, STORAGE_KEYS, writeJson } from "../shell/storage";

export interface StagedReplacement {
  name: string;
  category: AssetCategory;
  virtualPath: string;
  sourcePath: string;
  width: number;
  height: number;
  pixelFormat: string;
}

const CATEGORIES: readonly string[] = ["race_jersey", "mini_jersey", "logo", "photo"];

/** The key under which a replacement is staged: "\" turned into "/", lower-cased. */
export function stagingKey(virtualPath: string): string {
  return virtualPath.replaceAll("\\", "/").toLowerCase();
}

export const staging = {
  pending: false,
  assets: new Map<string, StagedReplacement>(),
};

function readItem(value: unknown): StagedReplacement | null {
  if (!isPlainObject(value)) return null;
  const { name, virtualPath, sourcePath, pixelFormat, width, height } = value;
  // Older pages stored the mini jerseys under "jersey".
  const category = value.category === "jersey" ? "mini_jersey" : value.category;
  if (typeof name !== "string" || typeof virtualPath !== "string" || typeof sourcePath !== "string") return null;
  if (typeof pixelFormat !== "string" || typeof width !== "number" || typeof height !== "number") return null;
  if (typeof category !== "string" || !CATEGORIES.includes(category)) return null;
  return { name, category: category as AssetCategory, virtualPath, sourcePath, width, height, pixelFormat };
}

export function loadStaging(): void {
  staging.pending = false;
  staging.assets = new Map();
  const raw = readJson(STORAGE_KEYS.visualMod);
  if (!isPlainObject(raw) || !Array.isArray(raw.assets)) return;
  staging.pending = raw.pending === true;
  for (const value of raw.assets) {
    const item = readItem(value);
    if (item) staging.assets.set(stagingKey(item.virtualPath), item);
  }
}

export function storeStaging(): void {
  writeJson(STORAGE_KEYS.visualMod, { pending: staging.pending, assets: [...staging.assets.values()] });
}

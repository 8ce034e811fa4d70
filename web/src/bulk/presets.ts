// The bulk edit presets in browser storage. A malformed entry is skipped when read and so left out
// of the next write; it is never repaired in place.
import { readJson, STORAGE_KEYS, writeJson } from "../shell/storage";
import { readBulkPresets, type BulkPreset } from "./rules";

export function storedPresets(): BulkPreset[] {
  return readBulkPresets(readJson(STORAGE_KEYS.bulkPresets));
}

/** Stores the list; false when storage refused it, so that nothing claims a preset was kept. */
export function storePresets(presets: readonly BulkPreset[]): boolean {
  return writeJson(STORAGE_KEYS.bulkPresets, presets);
}

/** The page's collation of preset names. */
export const presetCollator = new Intl.Collator();

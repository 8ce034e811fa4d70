// The saved views in browser storage. A malformed entry is skipped when read and so left out of the
// next write; it is never repaired in place.
import { readJson, STORAGE_KEYS, writeJson } from "../shell/storage";
import { readSavedViews, type StoredView } from "./rules";

export function storedViews(): StoredView[] {
  return readSavedViews(readJson(STORAGE_KEYS.savedViews));
}

/** Stores the list; false when storage refused it, so that nothing claims a view was kept. */
export function storeViews(views: readonly StoredView[]): boolean {
  return writeJson(STORAGE_KEYS.savedViews, views);
}

/** The page's collation of view names. */
export const viewCollator = new Intl.Collator();

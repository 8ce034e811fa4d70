// Browser-storage access. Storage may be unavailable or full; a setting then reads as its default
// and a write is dropped, never an error for the user. A write answers whether it was kept, for the
// flows that tell the user something was stored.

export const STORAGE_KEYS = {
  theme: "spokewright.theme.v1",
  libraryRoots: "spokewright.library-roots.v1",
  libraryRecents: "spokewright.library-recents.v1",
  libraryEdited: "spokewright.library-edited.v1",
  updateChecksEnabled: "spokewright.update-checks-enabled.v1",
  profileLocations: "spokewright.profile-locations.v2",
  artworkSourcesV1: "spokewright.artwork-sources.v1",
  visualMod: "spokewright.visual-mod.v1",
  savedViews: "spokewright.saved-views.v1",
  bulkPresets: "spokewright.bulk-presets.v1",
} as const;

export function readText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    // Quota or disabled storage: the setting lasts for this session only.
    return false;
  }
}

/** Parsed JSON of a key, or undefined when it is missing or does not parse. */
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown): boolean {
  return writeText(key, JSON.stringify(value));
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Per-profile locations: the game's installation and the three artwork folders, kept in browser
// storage, and what the last index and probe answered (indexing.ts runs them).
import type { ArtworkIndexSummary, ArtworkSourceInput, ConfiguredInstallation, UnrealProbeResult } from "../api/types";
import { isPlainObject, readJson, STORAGE_KEYS, writeJson } from "../shell/storage";

export type ArtworkSourceId = "overrides" | "mod" | "base";

export const ARTWORK_SOURCES: readonly { id: ArtworkSourceId; label: string; description: string }[] = [
  { id: "overrides", label: "User overrides", description: "Highest priority · personal replacement images" },
  { id: "mod", label: "Active mod", description: "Exported or loose artwork belonging to the selected mod" },
  { id: "base", label: "Exported game assets", description: "PNG, JPEG or WebP cache exported from the selected YRX PAK files" },
];

export interface ProfileLocations {
  gameInstallPath: string;
  artworkSources: Record<string, string>;
}

export type StoredLocations = Record<string, ProfileLocations>;

export const DEFAULT_PROFILE_ID = "yrx-2026";

/** Reads the stored locations, keeping only well-formed parts; anything unreadable reads as {}. */
export function readStoredLocations(): StoredLocations {
  const raw = readJson(STORAGE_KEYS.profileLocations);
  const result: StoredLocations = {};
  if (!isPlainObject(raw)) return result;
  for (const [profileId, value] of Object.entries(raw)) {
    if (!isPlainObject(value)) continue;
    const sources: Record<string, string> = {};
    if (isPlainObject(value.artworkSources)) {
      for (const [id, path] of Object.entries(value.artworkSources)) if (typeof path === "string") sources[id] = path;
    }
    result[profileId] = {
      gameInstallPath: typeof value.gameInstallPath === "string" ? value.gameInstallPath : "",
      artworkSources: sources,
    };
  }
  return result;
}

/** The older single-profile form, when it holds anything worth carrying over. */
function readOlderForm(): ProfileLocations | null {
  const raw = readJson(STORAGE_KEYS.artworkSourcesV1);
  if (!isPlainObject(raw)) return null;
  const text = (key: string) => (typeof raw[key] === "string" ? (raw[key] as string) : "");
  const sources: Record<string, string> = {};
  for (const { id } of ARTWORK_SOURCES) sources[id] = text(id);
  const gameInstallPath = text("gameInstallPath");
  if (gameInstallPath === "" && Object.values(sources).every((path) => path === "")) return null;
  return { gameInstallPath, artworkSources: sources };
}

/** The active profile's locations as the page holds them. */
export const locations = {
  profileId: DEFAULT_PROFILE_ID,
  gameInstallPath: "",
  sources: { overrides: "", mod: "", base: "" } as Record<ArtworkSourceId, string>,
};

export function loadProfileLocations(profileId: string): void {
  const stored = readStoredLocations();
  let entry = stored[profileId];
  if (!entry && profileId === DEFAULT_PROFILE_ID) {
    const older = readOlderForm();
    if (older) {
      entry = older;
      stored[profileId] = older;
      writeJson(STORAGE_KEYS.profileLocations, stored);
    }
  }
  locations.profileId = profileId;
  locations.gameInstallPath = entry?.gameInstallPath ?? "";
  for (const { id } of ARTWORK_SOURCES) locations.sources[id] = entry?.artworkSources[id] ?? "";
}

/** Replaces the active profile's entry and keeps the other profiles' entries. */
export function storeProfileLocations(): void {
  const stored = readStoredLocations();
  stored[locations.profileId] = {
    gameInstallPath: locations.gameInstallPath,
    artworkSources: { ...locations.sources },
  };
  writeJson(STORAGE_KEYS.profileLocations, stored);
}

export function artworkSourceInputs(): ArtworkSourceInput[] {
  return ARTWORK_SOURCES.map(({ id, label }) => ({ id, label, path: locations.sources[id] }));
}

/** What the last index and probe answered; the artwork screens read these. */
export const assetState = {
  artworkSummary: null as ArtworkIndexSummary | null,
  probeResult: null as UnrealProbeResult | null,
};

/** The installation folder configured for each profile, in the stored object's order, for the library scan. */
export function configuredInstallations(): ConfiguredInstallation[] {
  return Object.entries(readStoredLocations())
    .filter(([, entry]) => entry.gameInstallPath !== "")
    .map(([profileId, entry]) => ({ path: entry.gameInstallPath, profileId }));
}

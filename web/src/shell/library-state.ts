// The last library scan, page-wide: the open flow reads its warnings, the recovery tool its
// backups, the asset screens its installations and activity.
import type { BackupEntry, GameActivity, GameInstallation, LibraryEntry, LibraryRoot, LibraryScanResult } from "../api/types";

export const library = {
  entries: [] as LibraryEntry[],
  roots: [] as LibraryRoot[],
  installations: [] as GameInstallation[],
  backups: [] as BackupEntry[],
  activity: { gameRunning: false, steamRunning: false } as GameActivity,
  truncated: false,
  scanning: false,
};

/** A scan replaces the library as a whole. */
export function keepScan(result: LibraryScanResult): void {
  library.entries = result.entries;
  library.roots = result.roots;
  library.installations = result.installations;
  library.backups = result.backups;
  library.activity = result.activity;
  library.truncated = result.truncated;
}

export function forgetScan(): void {
  keepScan({
    entries: [],
    roots: [],
    installations: [],
    backups: [],
    activity: { gameRunning: false, steamRunning: false },
    truncated: false,
  });
}

// How texts name the game: the open database's edition, else the library's installation of the
// active profile, else the profile's default name.
import { state } from "../shell/page";
import { library } from "../shell/library-state";
import { locations } from "./locations";

export function gameName(): string {
  const opened = state.database?.profile?.version;
  if (opened) return opened;
  const installed = library.installations.find((item) => item.profileId === locations.profileId)?.version;
  if (installed) return installed;
  return locations.profileId === "yrx-2025" ? "YRX 2025" : "YRX 2026";
}

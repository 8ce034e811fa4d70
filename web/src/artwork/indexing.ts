// Indexing the artwork folders and probing the game's PAK files, silently or with notices, and
// the profile changes that start them. Each command's calls go through one chain, so answers are
// applied in request order and never for locations that are no longer current.
import { errorText } from "../api/bridge";
import { configure_artwork_sources, probe_unreal_assets } from "../api/commands";
import type { ArtworkIndexSummary, ArtworkSourceInput, GameInstallation, UnrealProbeResult } from "../api/types";
import { counted } from "../shell/format";
import { setBusy, showNotice } from "../shell/notices";
import { screens } from "../shell/screens";
import { redrawTool } from "../shell/tool-modal";
import { LatestCallChain, type CallOutcome } from "./chain";
import { gameName } from "./game-name";
import { artworkSourceInputs, assetState, loadProfileLocations, locations, storeProfileLocations, type ArtworkSourceId } from "./locations";

interface IndexContext {
  profileId: string;
  sources: ArtworkSourceInput[];
}

interface ProbeContext {
  profileId: string;
  gameInstallPath: string;
}

const probeHooks: (() => void)[] = [];

/** Adds what an applied probe empties besides its result (the asset list, its selection, the previews). */
export function onProbe(reset: () => void): void {
  probeHooks.push(reset);
}

/** The settings and the shown record's artwork depend on both answers. */
function redrawArtworkViews(): void {
  redrawTool("artwork");
  screens().workspaces.redrawArtwork();
}

// An index answer fits only the profile and the three folders it was asked for: a folder changed
// while the call ran would otherwise get the old folder's badge.
function indexFits(context: IndexContext): boolean {
  return (
    context.profileId === locations.profileId &&
    context.sources.every((source) => source.path === locations.sources[source.id as ArtworkSourceId])
  );
}

export function indexNotice(summary: ArtworkIndexSummary): { message: string; isError: boolean } {
  const unavailable = summary.sources.filter((source) => source.path !== "" && !source.available).length;
  let message = counted(summary.totalFiles, "image") + " indexed";
  if (unavailable > 0) message += " · " + unavailable + " folder" + (unavailable === 1 ? " is" : "s are") + " unavailable";
  return { message: message + ".", isError: unavailable > 0 };
}

function finishIndex(context: IndexContext, outcome: CallOutcome<ArtworkIndexSummary>, notices: boolean): void {
  if (notices) setBusy(false);
  if (!outcome.ok) {
    // Silent: the settings show "Not indexed" and the user starts it from there.
    if (notices) showNotice("Could not index artwork", errorText(outcome.error), true);
    return;
  }
  if (!indexFits(context)) return;
  assetState.artworkSummary = outcome.value;
  storeProfileLocations();
  redrawArtworkViews();
  if (notices) {
    const { message, isError } = indexNotice(outcome.value);
    showNotice("Artwork index ready", message, isError);
  }
}

const indexChain = new LatestCallChain<IndexContext, ArtworkIndexSummary>(
  (context) => configure_artwork_sources(context.sources),
  finishIndex,
);

function requestIndex(notices: boolean): Promise<void> {
  if (notices) setBusy(true, "Indexing artwork…", "Building the fast filename lookup");
  return indexChain.request({ profileId: locations.profileId, sources: artworkSourceInputs() }, notices);
}

/** Indexes the three folders; a failure reports nothing. Resolves once the answer is applied or dropped. */
export function indexArtworkSilently(): Promise<void> {
  return requestIndex(false);
}

/** "Index folders": the busy overlay, then a notice with the count and the unavailable folders. */
export function indexArtworkWithNotices(): Promise<void> {
  return requestIndex(true);
}

export function probeNotice(result: UnrealProbeResult, name: string): { title: string; message: string; isError: boolean } {
  if (!result.gameAvailable) {
    return { title: "Game PAKs not found", message: "Choose the " + name + " installation folder or its YRX\\Content\\Paks folder.", isError: true };
  }
  const failed = result.totalPaks - result.readablePaks;
  let message = counted(result.relevantAssets, "relevant asset file") + " · " + counted(result.readablePaks, "readable PAK");
  if (failed > 0) message += " · " + failed + " failed";
  message += " · built-in Oodle " + (result.oodle.available ? "ready" : "not ready") + ".";
  return { title: "Unreal asset probe complete", message, isError: failed > 0 || !result.oodle.available };
}

function finishProbe(context: ProbeContext, outcome: CallOutcome<UnrealProbeResult>, notices: boolean): void {
  if (notices) setBusy(false);
  if (!outcome.ok) {
    // Silent: the settings show "Not probed".
    if (notices) showNotice("Could not inspect Unreal assets", errorText(outcome.error), true);
    return;
  }
  // A profile switch without an install path, or a path changed in the settings, queues no
  // call that would replace this one: the answer must still fit what is current.
  if (context.profileId !== locations.profileId || context.gameInstallPath !== locations.gameInstallPath) return;
  assetState.probeResult = outcome.value;
  for (const reset of probeHooks) reset();
  storeProfileLocations();
  redrawArtworkViews();
  if (notices) {
    const { title, message, isError } = probeNotice(outcome.value, gameName());
    showNotice(title, message, isError);
  }
}

const probeChain = new LatestCallChain<ProbeContext, UnrealProbeResult>(
  (context) => probe_unreal_assets(context.gameInstallPath),
  finishProbe,
);

function requestProbe(notices: boolean): Promise<void> {
  const gameInstallPath = locations.gameInstallPath;
  if (gameInstallPath === "") return Promise.resolve();
  if (notices) setBusy(true, "Inspecting Unreal archives…", "Reading PAK indexes without changing game files");
  return probeChain.request({ profileId: locations.profileId, gameInstallPath }, notices);
}

/** Probes the game's PAK files when an installation path is known; a failure reports nothing. */
export function probeGameSilently(): Promise<void> {
  return requestProbe(false);
}

/** "Probe game assets": the busy overlay, then a notice with the counts, the failed PAKs and the decoder. */
export function probeGameWithNotices(): Promise<void> {
  return requestProbe(true);
}

/**
 * Takes an installation the library found for the active profile when none is configured, and
 * probes it silently.
 */
export function adoptInstallation(installations: readonly GameInstallation[]): void {
  if (locations.gameInstallPath !== "") return;
  const found = installations.find((item) => item.available && item.profileId === locations.profileId);
  if (!found) return;
  locations.gameInstallPath = found.path;
  assetState.probeResult = null;
  storeProfileLocations();
  redrawTool("artwork");
  void probeGameSilently();
}

const profileSwitchResets: (() => void)[] = [];

/** Adds what a profile switch forgets besides the index summary and the probe (the asset list, the previews). */
export function onProfileSwitch(reset: () => void): void {
  profileSwitchResets.push(reset);
}

/** After opening a database of another profile: its own locations, index and probe. */
export function switchActiveProfile(profileId: string, installations: readonly GameInstallation[]): void {
  if (profileId === locations.profileId) return;
  loadProfileLocations(profileId);
  assetState.artworkSummary = null;
  assetState.probeResult = null;
  for (const reset of profileSwitchResets) reset();
  redrawTool("artwork");
  void indexArtworkSilently();
  const configured = locations.gameInstallPath !== "";
  adoptInstallation(installations);
  // An adopted installation has just been probed by the adoption itself.
  if (configured) void probeGameSilently();
}

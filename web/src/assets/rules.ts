// The asset manager's texts, from their inputs alone.
import type { AssetCategory, UnrealAsset } from "../api/types";
import type { StagedReplacement } from "../artwork/staging";
import { counted, formatCount, plural } from "../shell/format";

export const ASSET_TABS: readonly { id: "all" | AssetCategory; label: string }[] = [
  { id: "all", label: "All" },
  { id: "race_jersey", label: "Race jerseys" },
  { id: "mini_jersey", label: "Mini jerseys" },
  { id: "logo", label: "Logos" },
  { id: "photo", label: "Cyclist photos" },
];

export const USAGE_SHOWN = 12;

export function categoryLabel(category: string): string {
  if (category === "race_jersey") return "3D race jersey";
  if (category === "mini_jersey") return "Menu mini jersey";
  if (category === "photo") return "Cyclist photo";
  return "Logo";
}

export function detailBadge(hasMod: boolean, staged: boolean, hasOverride: boolean): string {
  if (hasMod) return "Legacy mod installed";
  if (staged) return "Staged for visual mod";
  if (hasOverride) return "Preview override";
  return "Original";
}

/** The guide's points for an asset; `size` is the preview's "W × H", or null before it arrives. */
export function replacementGuide(category: string, size: string | null): string[] {
  const points = [
    "Choose one PNG image sized exactly " + (size ?? "the same width and height as the original") + ". You do not need to rename it.",
  ];
  if (category === "race_jersey") {
    points.push(
      "This is the UV texture worn by riders during 3D races. Keep every garment panel in its original position.",
      "Export the original first and paint over that template; do not crop, rotate, trim or rearrange the jersey, sleeves or shorts.",
      "The menu mini jersey is a separate asset. Replace and stage it separately if you want matching menu artwork.",
      "National champion and other special jersey variants are separate race-jersey assets and must be replaced individually when needed.",
    );
  } else if (category === "mini_jersey") {
    points.push("This changes the menu mini jersey only. Use the Race jerseys tab to change the kit worn by riders in 3D races.");
  }
  points.push(
    "On the first import, choose any writable User overrides folder. Spokewright creates the required subfolders and filename for you.",
    "Imported replacements are staged in the Visual Mod workspace and can be reviewed before anything is built.",
    "Build Visual Mod creates one shareable package containing the saved database, one combined _P.pak, a manifest and installation instructions.",
    "Spokewright never changes the game's original pakchunk files.",
  );
  return points;
}

export function sizeText(width: number, height: number): string {
  return width + " × " + height;
}

export function assetCount(count: number): string {
  return counted(count, "asset");
}

export function footerText(staged: number, pending: boolean, loaded: number, total: number): string {
  return (
    formatCount(staged) +
    " staged " +
    plural(staged, "asset") +
    (pending ? " · build pending" : " · last build up to date") +
    " · " +
    formatCount(loaded) +
    " of " +
    formatCount(total) +
    " shown"
  );
}

export function usageHeading(total: number): string {
  return "Used by " + formatCount(total) + " database " + plural(total, "record");
}

/** The staged form of an asset: its override's file and size, the preview's pixel format. */
export function stagedItem(asset: UnrealAsset, override: { path: string; width: number; height: number }, pixelFormat: string): StagedReplacement {
  return {
    name: asset.name,
    category: asset.category,
    virtualPath: asset.virtualPath,
    sourcePath: override.path,
    width: override.width,
    height: override.height,
    pixelFormat,
  };
}

export function stagedMessage(override: { width: number; height: number }, staged: number): string {
  return sizeText(override.width, override.height) + " PNG · " + counted(staged, "asset") + " in the Visual Mod workspace.";
}


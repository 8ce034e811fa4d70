// Colour theme: the stored choice, the system preference, and the sidebar's three buttons.
import { hostPlatform } from "../api/shell";
import { state, type ThemeChoice } from "./page";
import { required } from "./elements";
import { readText, STORAGE_KEYS, writeText } from "./storage";

const STATUS: Record<Exclude<ThemeChoice, "system">, string> = {
  dark: "Night studio",
  light: "Daylight studio",
};

export function parseThemeChoice(stored: string | null): ThemeChoice {
  return stored === "dark" || stored === "light" || stored === "system" ? stored : "system";
}

/**
 * The appearance status. For "system" it names the scheme the system prefers after the system
 * itself: "Windows" on Windows, "System" on any other host (and while the host is not known yet).
 */
export function themeStatusText(choice: ThemeChoice, shown: "dark" | "light", platform: string | null): string {
  if (choice !== "system") return STATUS[choice];
  return (platform === "windows" ? "Windows" : "System") + " · " + shown;
}

interface ThemeControls {
  status: HTMLElement;
  buttons: HTMLButtonElement[];
  systemDark: MediaQueryList;
}

let controls: ThemeControls | null = null;
/** The host the shell runs on, once it has said. */
let platform: string | null = null;

function applyTheme(choice: ThemeChoice, store: boolean): void {
  if (!controls) return;
  state.theme = choice;
  const shown = choice === "system" ? (controls.systemDark.matches ? "dark" : "light") : choice;
  const root = document.documentElement;
  root.dataset.theme = shown;
  root.dataset.themePreference = choice;
  controls.status.textContent = themeStatusText(choice, shown, platform);
  for (const button of controls.buttons) {
    button.setAttribute("aria-pressed", String(button.dataset.themeChoice === choice));
  }
  if (store) writeText(STORAGE_KEYS.theme, choice);
}

/** Start-up step 1: apply the stored choice without writing it back, attach the buttons, follow the system. */
export function startTheme(): void {
  controls = {
    status: required("themeStatus"),
    buttons: ["themeSystemButton", "themeDarkButton", "themeLightButton"].map((id) => required<HTMLButtonElement>(id)),
    systemDark: window.matchMedia("(prefers-color-scheme: dark)"),
  };
  applyTheme(parseThemeChoice(readText(STORAGE_KEYS.theme)), false);
  for (const button of controls.buttons) {
    button.addEventListener("click", () => applyTheme(parseThemeChoice(button.dataset.themeChoice ?? null), true));
  }
  controls.systemDark.addEventListener("change", () => {
    if (state.theme === "system") applyTheme("system", false);
  });
  void hostPlatform().then(
    (name) => {
      if (typeof name !== "string") return;
      platform = name;
      if (state.theme === "system") applyTheme("system", false);
    },
    // Without an answer the status keeps the system's generic name.
    () => {},
  );
}

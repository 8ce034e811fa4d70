// Colour theme: the stored choice, the system preference, and the sidebar's three buttons.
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

interface ThemeControls {
  status: HTMLElement;
  buttons: HTMLButtonElement[];
  systemDark: MediaQueryList;
}

let controls: ThemeControls | null = null;

function applyTheme(choice: ThemeChoice, store: boolean): void {
  if (!controls) return;
  state.theme = choice;
  const shown = choice === "system" ? (controls.systemDark.matches ? "dark" : "light") : choice;
  const root = document.documentElement;
  root.dataset.theme = shown;
  root.dataset.themePreference = choice;
  controls.status.textContent = choice === "system" ? "Windows · " + shown : STATUS[choice];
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
}

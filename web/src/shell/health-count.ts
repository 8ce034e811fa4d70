// The header's health count: as current as the last health review, "Check" after any change.
import { els } from "./page";

export type HealthCountStyle = "clean" | "error" | "warning";

export function showHealthCount(text: string, style: HealthCountStyle | null): void {
  const { healthCount } = els();
  healthCount.textContent = text;
  for (const name of ["clean", "error", "warning"] as const) healthCount.classList.toggle("is-" + name, style === name);
}

export function resetHealthCount(): void {
  showHealthCount("Check", null);
}

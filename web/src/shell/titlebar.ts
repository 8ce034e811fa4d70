// The page's own title bar: drag region, double-click to maximize, and the three window buttons.
import { minimizeWindow, requestWindowClose, startDraggingWindow, toggleMaximizeWindow } from "../api/shell";
import { els } from "./page";

function quietly(action: () => Promise<unknown>): () => void {
  return () => void action().catch(() => {});
}

export function attachTitlebar(): void {
  const { titlebar, minimizeWindowButton, maximizeWindowButton, closeWindowButton } = els();
  const windowButtons = [minimizeWindowButton, maximizeWindowButton, closeWindowButton];
  const onWindowButton = (target: EventTarget | null) =>
    target instanceof Node && windowButtons.some((button) => button.contains(target));

  titlebar.addEventListener("mousedown", (event) => {
    // The second press of a double-click is left to the dblclick handler, so that it toggles once.
    if (event.button !== 0 || event.detail > 1) return;
    const target = event.target as Element | null;
    if (!target?.closest("[data-drag-region]") || target.closest("button, img")) return;
    void startDraggingWindow().catch(() => {});
  });
  titlebar.addEventListener("dblclick", (event) => {
    if (onWindowButton(event.target)) return;
    void toggleMaximizeWindow().catch(() => {});
  });
  minimizeWindowButton.addEventListener("click", quietly(minimizeWindow));
  maximizeWindowButton.addEventListener("click", quietly(toggleMaximizeWindow));
  closeWindowButton.addEventListener("click", quietly(requestWindowClose));
}

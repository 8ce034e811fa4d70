// The status bar's line of status.
import { els } from "./page";

/**
 * Shows `text` as the status. It arrives as a new child of the polite status region, in a block
 * element: WebKitGTK announces a live region's added children, not a change of its text, and
 * publishes no text of a bare inline flex item.
 */
export function setStatus(text: string): void {
  const line = document.createElement("p");
  line.className = "status-line";
  line.textContent = text;
  els().statusText.replaceChildren(line);
}

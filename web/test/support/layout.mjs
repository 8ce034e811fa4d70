// What a user sees of the page's controls and texts as the engine draws them, measured in the page:
// each control of the topmost layer (the open dialog, else the page) inside the window and not
// covered at its centre, no text cut without an ellipsis, and the page no wider than the window.

/**
 * Runs in the page: the findings at the current size, as lines "what: where". `overlayBar` is the
 * width of the band the engine's overlay scroll bars take the pointer in (0: its bars take room of
 * their own and lie over nothing).
 */
function measureLayout(overlayBar) {
  const findings = [];
  const width = window.innerWidth;
  const height = window.innerHeight;
  const describe = (node) => {
    const id = node.id ? `#${node.id}` : "";
    const label = node.getAttribute("aria-label") || node.textContent.trim().replace(/\s+/g, " ").slice(0, 32);
    return `${node.tagName.toLowerCase()}${id}${label ? ` "${label}"` : ""}`;
  };
  const shown = (id) => {
    const node = document.getElementById(id);
    return node !== null && !node.classList.contains("is-hidden") && node.checkVisibility();
  };
  // The topmost dialog holds the pointer and the keys; what lies under its scrim is covered on purpose.
  const layer = ["comparisonOverlay", "healthOverlay", "toolOverlay", "referenceOverlay", "changesDrawer"].find(shown);
  const root = layer ? document.getElementById(layer) : document.body;

  const scrolls = (value) => value === "auto" || value === "scroll";
  /**
   * The part of the node's box its clipping ancestors let through (within their padding boxes, so not
   * under a scroll bar), or null when none shows; `cut` names an ancestor that hides a part of it
   * without scrolling to it.
   */
  const visibleBox = (node) => {
    const box = node.getBoundingClientRect();
    let { left, top, right, bottom } = box;
    let cut = null;
    const scrolledBy = [];
    for (let up = node.parentElement; up !== null && up !== document.documentElement && up !== document.body; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const frame = up.getBoundingClientRect();
      const clip = { left: frame.left + up.clientLeft, top: frame.top + up.clientTop };
      clip.right = clip.left + up.clientWidth;
      clip.bottom = clip.top + up.clientHeight;
      const before = { left, top, right, bottom };
      if (style.overflowX !== "visible") [left, right] = [Math.max(left, clip.left), Math.min(right, clip.right)];
      if (style.overflowY !== "visible") [top, bottom] = [Math.max(top, clip.top), Math.min(bottom, clip.bottom)];
      const hidesPart = left > before.left + 0.5 || right < before.right - 0.5 || top > before.top + 0.5 || bottom < before.bottom - 0.5;
      // A box the page scrolls itself (the grid's header follows its rows) counts as one that scrolls.
      const scrolled = scrolls(style.overflowX) || scrolls(style.overflowY) || up.scrollLeft !== 0 || up.scrollTop !== 0 || up.scrollWidth > up.clientWidth + 1;
      if (hidesPart && !scrolled) cut ??= up;
      if (scrolls(style.overflowX) || scrolls(style.overflowY)) scrolledBy.push(up);
    }
    const shows = right - left >= 1 && bottom - top >= 1;
    return { box: shows ? { left, top, right, bottom } : null, cut, scrolledBy };
  };

  const controls = [...root.querySelectorAll("button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1']), [role='button']")].filter(
    (node) => node.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true }) && node.getClientRects().length > 0,
  );
  for (const node of controls) {
    const { box, cut, scrolledBy } = visibleBox(node);
    if (cut !== null) {
      findings.push(`${box ? "cut" : "hidden"} by its container: ${describe(node)} in ${describe(cut)}`);
      continue;
    }
    if (box === null) continue; // scrolled out of its box, which scrolls to it
    if (box.left < -0.5 || box.top < -0.5 || box.right > width + 0.5 || box.bottom > height + 0.5) {
      findings.push(`outside the window: ${describe(node)} at ${Math.round(box.left)}–${Math.round(box.right)} × ${Math.round(box.top)}–${Math.round(box.bottom)}`);
      continue;
    }
    const x = (box.left + box.right) / 2;
    const y = (box.top + box.bottom) / 2;
    const hit = document.elementFromPoint(x, y);
    const labelled = hit !== null && node.labels && [...node.labels].some((label) => label.contains(hit));
    // WebKitGTK's overlay scroll bars take the pointer in a band along a scrolling box's bottom and
    // right edges, over what the box holds there: the box scrolls what lies under them into reach.
    if (overlayBar > 0 && scrolledBy.includes(hit)) {
      const frame = hit.getBoundingClientRect();
      const bottomBar = hit.scrollWidth > hit.clientWidth && y >= frame.top + hit.clientTop + hit.clientHeight - overlayBar;
      const rightBar = hit.scrollHeight > hit.clientHeight && x >= frame.left + hit.clientLeft + hit.clientWidth - overlayBar;
      if (bottomBar || rightBar) continue;
    }
    if (hit === null || !(node.contains(hit) || labelled)) findings.push(`covered at its centre: ${describe(node)} by ${hit ? describe(hit) : "nothing"}`);
  }

  // A text is cut when its box is narrower than its text and no ellipsis says so; a box that scrolls
  // holds its text whole.
  for (const node of root.querySelectorAll("*")) {
    if (![...node.childNodes].some((child) => child.nodeType === Node.TEXT_NODE && child.textContent.trim() !== "")) continue;
    if (!node.checkVisibility() || visibleBox(node).box === null) continue;
    if (node.scrollWidth <= node.clientWidth + 1 || node.clientWidth === 0) continue;
    const style = getComputedStyle(node);
    if (style.overflowX === "auto" || style.overflowX === "scroll" || style.overflowX === "visible") continue;
    if (style.textOverflow !== "ellipsis") findings.push(`cut without an ellipsis: ${describe(node)} (${node.scrollWidth} px in ${node.clientWidth} px)`);
  }

  const page = document.scrollingElement;
  if (page.scrollWidth > width) findings.push(`the page is wider than the window: ${page.scrollWidth} px in ${width} px`);
  if (window.scrollX !== 0 || page.scrollLeft !== 0) findings.push(`the page is scrolled sideways by ${window.scrollX || page.scrollLeft} px`);
  return findings;
}

/** The window sizes the page supports that the walks measure at, largest first. */
export const WINDOW_SIZES = [
  { width: 1440, height: 900 },
  { width: 1280, height: 720 },
  { width: 1000, height: 650 },
];

/**
 * The layout findings at each of `sizes`, as lines "W × H: finding"; the window is left at the first
 * size. The toast, which comes and goes on its own, is hidden first.
 */
export async function layoutFindings(page, sizes = WINDOW_SIZES) {
  await page.evaluate(() => document.getElementById("toast").classList.add("is-hidden"));
  // Only WebKitGTK's scroll bars lie over what their box holds; Chromium's take room beside it.
  const overlayBar = page.engine === "webkit" ? 24 : 0;
  const findings = [];
  for (const size of sizes) {
    await page.setViewportSize(size);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    for (const line of await page.evaluate(measureLayout, overlayBar)) findings.push(`${size.width} × ${size.height}: ${line}`);
  }
  if (sizes.length > 1) await page.setViewportSize(sizes[0]);
  return findings;
}

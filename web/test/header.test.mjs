// The editor header at every window width from the least (1000 px) to a wide one (1920 px), in a real
// browser against spokewright-harness on a profile database written by mrd-gen. Each width is
// measured as the engine draws it: the boxes against the window and the header's margins, a hit
// test at each control's centre, the name's room against the narrower widths, the search field's
// scroll width with its placeholder put in as its value, the document's width against the window's,
// and where the page stands once Save copy has the focus.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { describe } from "node:test";
import { editorPage, generate, MRD_GEN, openTableAt } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

const suite = await nativeSuite("header", {
  // A profile database opens on its first workspace; the generic one on the table placeholder.
  fixtures: ({ folder }) => {
    execFileSync(MRD_GEN, ["--output", join(folder, "career.mrd"), "--profile", "yrx-2026", "--cyclists", "250"], { stdio: "pipe" });
    generate(join(folder, "generic.mrd"));
  },
});

/**
 * Every 10 px from the least width to 1920 px, and each side of the widths where a rule of the style
 * sheet changes the header (the narrow-window rule, the two steps, the search field's full width).
 * Between two of these where the header's form differs, the sweep measures every px.
 */
const WIDTHS = [...new Set([...Array.from({ length: 93 }, (_, i) => 1000 + 10 * i), 1120, 1121, 1229, 1230, 1349, 1350, 1439, 1440])].sort((a, b) => a - b);
const HEIGHTS = [650, 900];
/** At this width and less the narrow-window rule hides undo, redo and Health. */
const NARROW = 1120;
/** The least room of the active table's name, unless its whole text needs less. */
const NAME_ROOM = 96;

/**
 * Runs in the page: what fails at the current width, as { condition: detail }. The controls are the
 * header's buttons and its search field; `expected` holds the text each shown button must show whole.
 */
async function measureHeader({ expected, narrow, nameRoom }) {
  const failures = {};
  const fail = (condition, detail) => (failures[condition] ??= detail);
  const width = window.innerWidth;
  const height = window.innerHeight;
  const header = document.querySelector(".editor-header");
  const headerBox = header.getBoundingClientRect();
  const inWindow = (b) => b.left >= 0 && b.top >= 0 && b.right <= width && b.bottom <= height && b.top >= headerBox.top && b.bottom <= headerBox.bottom;
  // The header's margins stay clear: nothing is drawn into its left or right padding.
  const headerStyle = getComputedStyle(header);
  const inner = { left: headerBox.left + parseFloat(headerStyle.paddingLeft), right: headerBox.right - parseFloat(headerStyle.paddingRight) };
  const inMargins = (b) => b.left >= inner.left - 0.01 && b.right <= inner.right + 0.01;
  const apart = (a, b) => a.right <= b.left || a.left >= b.right || a.bottom <= b.top || a.top >= b.bottom;
  const hits = (node, b) => node.contains(document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2));
  const textBox = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return { box: range.getBoundingClientRect(), lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size };
  };

  const shown = ["undoButton", "redoButton", "healthButton"].filter((id) => document.getElementById(id).checkVisibility());
  const wanted = width > narrow ? ["undoButton", "redoButton", "healthButton"] : [];
  if (shown.join() !== wanted.join()) fail("the narrow-window rule", `shown: ${shown.join(", ") || "none"}`);

  const controls = [...header.querySelectorAll("button, .search-field")].filter((node) => node.checkVisibility());
  const boxes = controls.map((node) => ({ node, name: node.id || node.className, box: node.getBoundingClientRect() }));
  for (const { node, name, box } of boxes) {
    if (!inWindow(box)) fail("control inside the window", `${name} at ${Math.round(box.left)}–${Math.round(box.right)}`);
    else if (!inMargins(box)) fail("control inside the header's margins", `${name} at ${box.left.toFixed(1)}–${box.right.toFixed(1)} in ${inner.left}–${inner.right}`);
    else if (!hits(node, box)) fail("control not covered", name);
    const text = expected[node.id];
    if (text !== undefined) {
      if (node.textContent.trim() !== text) fail("texts and counts kept", `${name} reads "${node.textContent.trim()}"`);
      if (node.scrollWidth > node.clientWidth) fail("texts and counts kept", `${name} is cut (${node.scrollWidth} > ${node.clientWidth})`);
      for (const badge of node.querySelectorAll(".count-badge")) if (!badge.checkVisibility()) fail("texts and counts kept", `${name}'s count is hidden`);
    }
  }
  const hint = header.querySelector(".row-search kbd");
  const hintText = textBox(hint);
  const fieldBox = header.querySelector(".row-search").getBoundingClientRect();
  const hintWhole = hint.checkVisibility() && hint.textContent === "Ctrl F" && hintText.lines === 1 && hint.scrollWidth <= hint.clientWidth;
  if (!hintWhole || hintText.box.left < fieldBox.left || hintText.box.right > fieldBox.right) fail("texts and counts kept", "the key hint is not whole on one line in the search field");

  const caption = header.querySelector(".active-table .caption");
  const name = document.getElementById("activeTableName");
  const captionText = textBox(caption);
  const nameBox = name.getBoundingClientRect();
  const parts = [...boxes, { name: "caption", box: captionText.box }, { name: "activeTableName", box: nameBox }];
  for (let i = 0; i < parts.length; i++) {
    for (let j = i + 1; j < parts.length; j++) {
      if (!apart(parts[i].box, parts[j].box)) fail("no two overlap", `${parts[i].name} and ${parts[j].name}`);
    }
  }

  if (caption.textContent !== "Active table") fail("caption one line over no control", `caption reads "${caption.textContent}"`);
  if (captionText.lines !== 1) fail("caption one line over no control", `${captionText.lines} lines`);
  if (!inWindow(captionText.box) || caption.scrollWidth > caption.clientWidth) fail("caption one line over no control", "the caption is not whole in its place");
  if (!hits(caption, captionText.box)) fail("caption one line over no control", "the caption is covered");
  for (const { name: control, box } of boxes) if (!apart(captionText.box, box)) fail("caption one line over no control", `drawn over ${control}`);

  const whole = name.scrollWidth;
  const cut = whole > name.clientWidth;
  if (name.clientWidth < Math.min(nameRoom, whole)) fail("table name room", `${name.clientWidth} px for ${whole} px of "${name.textContent}"`);
  if (!inWindow(nameBox) || (name.clientWidth > 0 && !hits(name, nameBox))) fail("table name room", "the name is not whole in the window or is covered");
  const style = getComputedStyle(name);
  if (cut && (style.textOverflow !== "ellipsis" || style.overflowX !== "hidden" || style.whiteSpace !== "nowrap")) fail("table name room", "cut without an ellipsis");

  // The placeholder as the engine draws it: put in as the value, the field does not scroll.
  const search = document.getElementById("rowSearch");
  const typed = search.value;
  search.value = search.placeholder;
  if (search.scrollWidth > search.clientWidth) fail("search placeholder whole", `${search.scrollWidth} px in ${search.clientWidth} px`);
  search.value = typed;

  // A document wider than the window lets the engine scroll it sideways, taking the sidebar out of
  // view: it brings a focused or clicked control into view, a frame or so after the focus.
  const pageWidth = document.documentElement.scrollWidth;
  if (pageWidth > width) fail("the page no wider than the window", `${pageWidth} px`);
  const save = document.getElementById("saveButton");
  save.focus();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const scrolled = [];
  if (document.activeElement !== save) scrolled.push("Save copy takes no focus");
  if (window.scrollX !== 0) scrolled.push(`the window by ${window.scrollX} px`);
  for (let node = save.parentElement; node !== null; node = node.parentElement) {
    if (node.scrollLeft !== 0) scrolled.push(`${node.id || node.className || node.localName} by ${node.scrollLeft} px`);
  }
  if (scrolled.length > 0) fail("a focus on Save copy scrolls nothing sideways", scrolled.join(", "));
  save.blur();
  window.scrollTo(0, window.scrollY);
  for (let node = save.parentElement; node !== null; node = node.parentElement) node.scrollLeft = 0;
  // The header's form: what is shown, its spacing, whether the search field is at its least or its
  // full width or between, and whether the name is cut. Where it changes, every px is measured.
  const field = header.querySelector(".row-search").getBoundingClientRect().width;
  const least = parseFloat(getComputedStyle(search).minWidth);
  const fieldState = search.clientWidth <= least + 0.5 ? "least" : field >= 239.5 ? "full" : "between";
  const form = [shown.join(), headerStyle.paddingLeft, headerStyle.columnGap, fieldState, cut ? "cut" : "whole"].join(" ");
  return { width, failures, nameShown: Math.min(name.clientWidth, whole), form };
}

/** Failing widths by condition, as compact ranges ("1121–1185, 1192") of the widths measured. */
function ranges(widths, measured) {
  const parts = [];
  for (let i = 0; i < widths.length; ) {
    let j = i;
    while (j + 1 < widths.length && measured.indexOf(widths[j + 1]) === measured.indexOf(widths[j]) + 1) j++;
    parts.push(i === j ? `${widths[i]}` : `${widths[i]}–${widths[j]}`);
    i = j + 1;
  }
  return parts.join(", ");
}

/**
 * Sweeps the widths at both heights, and every px between two of them where the header's form
 * differs; fails with every failing condition, its widths and a first detail. Above the narrow-window
 * rule a wider window must never show less of the name than a narrower one.
 */
async function sweep(page, expected) {
  const byCondition = new Map();
  const measureAt = async (widthPx, heightPx) => {
    await page.setViewportSize({ width: widthPx, height: heightPx });
    const shownButtons = widthPx > NARROW ? expected : Object.fromEntries(Object.entries(expected).filter(([id]) => id !== "healthButton"));
    const measured = await page.evaluate(measureHeader, { expected: shownButtons, narrow: NARROW, nameRoom: NAME_ROOM });
    assert.equal(measured.width, widthPx, "the window has the width asked for");
    return measured;
  };
  const counts = [];
  for (const heightPx of HEIGHTS) {
    const results = new Map();
    for (const widthPx of WIDTHS) results.set(widthPx, await measureAt(widthPx, heightPx));
    for (let i = 0; i + 1 < WIDTHS.length; i++) {
      if (results.get(WIDTHS[i]).form === results.get(WIDTHS[i + 1]).form) continue;
      for (let widthPx = WIDTHS[i] + 1; widthPx < WIDTHS[i + 1]; widthPx++) results.set(widthPx, await measureAt(widthPx, heightPx));
    }
    const measured = [...results.keys()].sort((a, b) => a - b);
    counts.push(`${measured.length} at ${heightPx} px high`);
    let before = null;
    for (const widthPx of measured) {
      const { failures, nameShown } = results.get(widthPx);
      if (widthPx > NARROW) {
        if (before !== null && nameShown < before.nameShown) failures["the name never loses room as the window widens"] = `${before.nameShown} px at ${before.widthPx} px, ${nameShown} px here`;
        before = { widthPx, nameShown };
      }
      for (const [condition, detail] of Object.entries(failures)) {
        const key = `${condition} at ${heightPx} px high`;
        if (!byCondition.has(key)) byCondition.set(key, { widths: [], detail: `${widthPx} px: ${detail}`, measured });
        byCondition.get(key).widths.push(widthPx);
      }
    }
  }
  const report = [...byCondition].map(([key, { widths, detail, measured }]) => `${key}: ${widths.length} widths (${ranges(widths, measured)}); first ${detail}`);
  assert.deepEqual(report, [], `of the widths measured (${counts.join(", ")}):\n${report.join("\n")}`);
}

/** The cyclists table and its integer column of the weight. */
const CYCLISTS = 0;
const WEIGHT = 15;

/** Raises every value of a column by one and records it the way the bulk tool does; answers the number of changes. */
const bulkIncrease = (page, tableIndex, columnIndex) =>
  page.evaluate(
    async ({ tableIndex, columnIndex }) => {
      const f = window.__frame;
      const shown = await f.commands.get_table_page({ tableIndex, offset: 0, limit: 1, search: null, filters: [], filterMode: "all", sort: [] });
      const request = { tableIndex, columnIndex, scope: "filtered", rowIndices: [], search: null, filters: [], filterMode: "all", operation: "increase", value: "1" };
      const answer = await f.commands.apply_bulk_edit(request);
      const changes = answer.changes.map((c) => ({
        key: `${tableIndex}:${c.rowIndex}:${columnIndex}`, tableIndex, rowIndex: c.rowIndex, columnIndex,
        tableName: shown.tableDisplayName, columnName: shown.columns[columnIndex].displayName,
        originalValue: c.beforeValue, originalLabel: c.beforeLabel, currentValue: c.afterValue, currentLabel: c.afterLabel,
        beforeValue: c.beforeValue, afterValue: c.afterValue, beforeLabel: c.beforeLabel, afterLabel: c.afterLabel,
      }));
      f.history.recordCellAction("Bulk edit " + shown.columns[columnIndex].displayName, changes);
      return changes.length;
    },
    { tableIndex, columnIndex },
  );

/**
 * Records one action of `count` cell edits of the first table, as a bulk edit over many columns would
 * leave them: the page's own history counts them, and the header shows the count as it would.
 */
const pendingEdits = (page, count) =>
  page.evaluate((count) => {
    const edits = Array.from({ length: count }, (_, i) => {
      const rowIndex = i % 1000;
      const columnIndex = Math.floor(i / 1000);
      return {
        key: `0:${rowIndex}:${columnIndex}`, tableIndex: 0, rowIndex, columnIndex, tableName: "Table", columnName: "Column " + columnIndex,
        originalValue: "1", originalLabel: null, currentValue: "2", currentLabel: null, beforeValue: "1", afterValue: "2", beforeLabel: null, afterLabel: null,
      };
    });
    window.__frame.history.recordCellAction("Bulk edit", edits);
  }, count);

describe("the editor header from 1000 to 1920 px wide", { skip: suite.skip ?? false }, () => {
  suite.test("a database open with no table chosen", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: join(suite.folder, "generic.mrd") });
    assert.equal(await page.textContent("#activeTableName"), "Select a table");
    await sweep(page, { compareButton: "Compare", healthButton: "Health Check", changesButton: "Changes 0", saveButton: "Save copy" });
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("the table of the longest name shown, with the 250 pending changes of a bulk edit", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: join(suite.folder, "career.mrd") });
    assert.equal(await bulkIncrease(page, CYCLISTS, WEIGHT), 250);
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "250");
    const longest = await page.evaluate(() => window.__frame.state.database.tables.reduce((a, b) => (b.displayName.length > a.displayName.length ? b : a)));
    await openTableAt(page, longest.index);
    assert.equal(await page.textContent("#activeTableName"), longest.displayName);
    await sweep(page, { compareButton: "Compare", healthButton: "Health Check", changesButton: "Changes 250", saveButton: "Save copy" });
    assert.deepEqual(problems, []);
    await page.close();
  });

  // The widest counts the header holds: five and six digits with their grouping.
  for (const [count, shown] of [[31500, "31,500"], [315000, "315,000"]]) {
    suite.test(`no table chosen, with ${shown} pending changes`, async () => {
      const { page, problems } = await editorPage(suite.browser, suite.harness, { path: join(suite.folder, "generic.mrd") });
      await pendingEdits(page, count);
      await page.waitForFunction((text) => document.getElementById("changeCount").textContent === text, shown);
      await sweep(page, { compareButton: "Compare", healthButton: "Health Check", changesButton: "Changes " + shown, saveButton: "Save copy" });
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

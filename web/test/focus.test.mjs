// Where the keyboard's focus goes across the overlays and the rebuilt lists, in a real browser against
// spokewright-harness on databases written by mrd-gen: Tab kept inside the open picker and drawer,
// the focus given back to what opened each overlay, and kept on a shown control when the control it
// was on goes away; and the grid, whose cells Tab skips, scrolled from the keyboard.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { describe } from "node:test";
import { editCell, editorPage, generate, MRD_GEN, openCyclistWithHistory, openTableAt, waitNotice } from "./support/edit-helpers.mjs";
import { readPng } from "./support/png.mjs";
import { until } from "./support/rig.mjs";
import { nativeSuite } from "./support/suite.mjs";

const suite = await nativeSuite("focus", {
  fixtures: ({ folder }) => {
    execFileSync(MRD_GEN, ["--output", join(folder, "career.mrd"), "--profile", "yrx-2026", "--cyclists", "250"], { stdio: "pipe" });
    generate(join(folder, "generic.mrd"));
    generate(join(folder, "other.mrd"), 9);
  },
});
const CAREER = () => join(suite.folder, "career.mrd");
const GENERIC = () => join(suite.folder, "generic.mrd");

/** The focused element as the user sees it: what it is, and whether it is shown and enabled. */
const focused = (page) =>
  page.evaluate(() => {
    const node = document.activeElement;
    if (node === null || node === document.body) return { on: "the page's body", usable: false };
    const on = node.id || node.getAttribute("aria-label") || node.textContent.trim().slice(0, 40) || node.tagName;
    return { on, usable: node.isConnected && !node.disabled && node.checkVisibility(), node: node.className };
  });

/** Asserts the focus is on a shown, enabled control, and answers what it is on. */
async function assertUsable(page, what) {
  const now = await focused(page);
  assert.equal(now.usable, true, `${what}: the focus is on a shown, enabled control, not on ${now.on}`);
  return now.on;
}

/**
 * Presses Tab (or Shift+Tab) past every stop of the overlay and back round; each press stays inside.
 * Then Shift+Tab as WebKitGTK delivers it, its key unnamed ("Unidentified") and only its code "Tab",
 * from the first stop: the page moves the focus round to the last stop and prevents the engine's move.
 */
async function assertTabHeld(page, overlay, what) {
  const stops = await page.$eval(overlay, (root) =>
    [...root.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")].filter((n) => n.tabIndex >= 0 && !n.disabled && n.getClientRects().length > 0).length,
  );
  assert.ok(stops >= 2, `${what} has at least two stops`);
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let i = 0; i < stops + 2; i++) {
      await page.keyboard.press(key);
      const inside = await page.$eval(overlay, (root) => root.contains(document.activeElement));
      assert.equal(inside, true, `${what}: ${key} ${i + 1} of ${stops + 2} stays inside`);
    }
  }
  const unnamed = await page.$eval(overlay, (root) => {
    const shown = [...root.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")].filter((n) => n.tabIndex >= 0 && !n.disabled && n.getClientRects().length > 0);
    shown[0].focus();
    const event = new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true, bubbles: true, cancelable: true });
    document.activeElement.dispatchEvent(event);
    return { onLast: document.activeElement === shown[shown.length - 1], prevented: event.defaultPrevented };
  });
  assert.deepEqual(unnamed, { onLast: true, prevented: true }, `${what}: Shift+Tab with an unnamed key goes round from the first stop to the last`);
}

const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).classList.contains("is-hidden"), id);
const waitShown = (page, id, wanted = true) => page.waitForFunction(([i, w]) => document.getElementById(i).classList.contains("is-hidden") !== w, [id, wanted]);
/** Waits until the cyclists' first record is drawn with its fields. */
const waitRecord = (page) => page.waitForFunction(() => window.__frame.state.workspaceRecord !== null && document.querySelector("#entityGroups .entity-reference") !== null);

describe("the focus across the overlays", { skip: suite.skip ?? false }, () => {
  suite.test("the picker keeps Tab inside and gives the focus back to its field button on Escape and on a choice", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: CAREER() });
    await waitRecord(page);
    const field = await page.$eval("#entityGroups .entity-reference", (button) => button.closest(".entity-field").dataset.key);
    const button = `#entityGroups .entity-field[data-key="${field}"] .entity-reference`;
    await page.focus(button);
    await page.keyboard.press("Enter");
    await waitShown(page, "referenceOverlay");
    await page.waitForSelector("#referenceResults .reference-option");
    await assertTabHeld(page, "#referenceOverlay", "the picker");
    await page.keyboard.press("Escape");
    assert.equal(await shown(page, "referenceOverlay"), false);
    assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), button), true, "Escape gives the focus back to the field button");

    // A choice reloads the record, which draws the field button anew: the new one takes the focus.
    await page.keyboard.press("Enter");
    await page.waitForSelector("#referenceResults .reference-option:not(.is-current)");
    await page.focus("#referenceResults .reference-option:not(.is-current)");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "1");
    await page.waitForFunction((s) => document.activeElement === document.querySelector(s), button);
    await assertUsable(page, "after a choice");
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("the drawer keeps Tab inside; with every change reverted, Escape leaves the focus on Save copy", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: GENERIC() });
    await editCell(page, 0, 0, 3, "Alpha");
    await editCell(page, 0, 1, 3, "Beta");
    await page.focus("#changesButton");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.id === "closeChangesButton");
    await assertTabHeld(page, "#changesDrawer", "the drawer");

    await suite.harness.script("dialog.confirm", { value: true });
    await page.focus("#revertAllButton");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "0");
    assert.equal(await page.isDisabled("#changesButton"), true);
    await page.keyboard.press("Escape");
    assert.equal(await shown(page, "changesDrawer"), false);
    assert.equal(await assertUsable(page, "Revert all, then Escape"), "saveButton");
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("a tool opened over the drawer gives the focus back to what opened the drawer", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: GENERIC() });
    await editCell(page, 0, 0, 3, "Alpha");
    await page.focus("#changesButton");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.id === "closeChangesButton");
    // As the silent update check opens its tool, with the focus in the drawer.
    await page.evaluate(() => window.__frame.openTool("update"));
    assert.equal(await shown(page, "changesDrawer"), false);
    assert.equal(await page.evaluate(() => document.getElementById("toolModal").contains(document.activeElement)), true);
    await page.keyboard.press("Escape");
    assert.equal(await shown(page, "toolOverlay"), false);
    assert.equal(await assertUsable(page, "the tool closed"), "changesButton");
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("Escape gives the focus back to what opened the health review and the comparison; the comparison takes it in", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: GENERIC() });
    const cases = [
      { opener: "healthButton", overlay: "healthOverlay", inside: "closeHealthButton" },
      // Without pending changes Save copy goes straight to the review.
      { opener: "saveButton", overlay: "healthOverlay", inside: "closeHealthButton" },
      { opener: "compareButton", overlay: "comparisonOverlay", inside: "closeComparisonButton", dialog: join(suite.folder, "other.mrd") },
    ];
    for (const { opener, overlay, inside, dialog } of cases) {
      if (dialog) await suite.harness.script("dialog.open", { value: dialog });
      await page.focus(`#${opener}`);
      await page.keyboard.press("Enter");
      await waitShown(page, overlay);
      await page.waitForFunction((id) => document.activeElement?.id === id, inside);
      await page.keyboard.press("Escape");
      assert.equal(await shown(page, overlay), false, `${overlay} opened from #${opener} is closed`);
      assert.equal(await assertUsable(page, `${overlay} opened from #${opener}, then Escape`), opener);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("the focus when its control goes away", { skip: suite.skip ?? false }, () => {
  suite.test("Enter on Choose any .mrd file leaves the focus on the row search, with and without workspaces", async () => {
    for (const path of [GENERIC(), CAREER()]) {
      const { page, problems } = await editorPage(suite.browser, suite.harness);
      await suite.harness.script("dialog.open", { value: path });
      await page.focus("#emptyOpenButton");
      await page.keyboard.press("Enter");
      await waitNotice(page, "Database ready");
      assert.equal(await assertUsable(page, `${path} opened`), "rowSearch");
      assert.deepEqual(problems, []);
      await page.close();
    }
  });

  suite.test("Enter on a workspace entry and on a table entry leaves the focus on the rebuilt entry", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: CAREER() });
    await waitRecord(page);
    for (const id of ["teams", "races", "cyclists"]) {
      await page.focus(`#workspaceList [data-workspace="${id}"]`);
      await page.keyboard.press("Enter");
      await page.waitForFunction((i) => window.__frame.state.activeWorkspace?.id === i, id);
      await assertUsable(page, `the ${id} workspace opened`);
      const entry = await page.evaluate(() => ({ workspace: document.activeElement.dataset.workspace, active: document.activeElement.classList.contains("is-active") }));
      assert.deepEqual(entry, { workspace: id, active: true });
    }
    for (const index of [2, 0]) {
      await page.focus(`#tableList [data-table="${index}"]`);
      await page.keyboard.press("Enter");
      await page.waitForFunction((i) => window.__frame.state.tablePage?.tableIndex === i, index);
      await assertUsable(page, `table ${index} opened`);
      const entry = await page.evaluate(() => ({ table: document.activeElement.dataset.table, selected: document.activeElement.getAttribute("aria-selected") }));
      assert.deepEqual(entry, { table: String(index), selected: "true" });
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("Enter commits a workspace field: once the record is drawn again its new editor has the focus", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: CAREER() });
    await waitRecord(page);
    const editor = '#entityGroups [aria-label="Edit Height (gene_i_size)"]';
    for (const value of ["181", "176"]) {
      const old = await page.evaluateHandle((s) => document.querySelector(s), editor);
      await page.fill(editor, value);
      await page.press(editor, "Enter");
      await page.waitForFunction(
        ([s, v]) => {
          const control = document.querySelector(s);
          return control !== null && !control.disabled && control.value === v && control.closest(".entity-field").classList.contains("is-modified");
        },
        [editor, value],
      );
      await page.waitForFunction((s) => document.activeElement === document.querySelector(s), editor);
      assert.equal(await page.evaluate((o) => document.activeElement !== o, old), true, "the record was drawn anew");
      await assertUsable(page, `${value} committed`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});


describe("the grid from the keyboard", { skip: suite.skip ?? false }, () => {
  suite.test("Tab reaches the grid's viewport past its cells, shows its ring, and the keys scroll it and load its pages", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: CAREER() });
    await openTableAt(page, 0);
    const rows = await page.evaluate(() => window.__frame.state.tablePage.totalRows);
    assert.ok(rows > 200, "the table has pages beyond the first");

    /** Where the focus is, as seen from the grid, and the viewport's scroll and drawn rows. */
    const grid = () =>
      page.evaluate(() => {
        const viewport = document.getElementById("gridViewport");
        const node = document.activeElement;
        const style = getComputedStyle(node);
        const drawn = [...document.querySelectorAll("#gridRows .grid-row[data-row]")].map((row) => Number(row.dataset.row));
        return {
          on: node.id || node.className || node.tagName,
          inGrid: document.getElementById("gridWrap").contains(node),
          ring: (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== "none",
          top: viewport.scrollTop,
          left: viewport.scrollLeft,
          bottom: viewport.scrollHeight - viewport.clientHeight,
          first: Math.min(...drawn),
          last: Math.max(...drawn),
        };
      });

    // From the header's row search, Tab goes through the header and the context bar to the grid.
    await page.focus("#rowSearch");
    let now = await grid();
    for (let press = 0; press < 30 && !now.inGrid; press++) {
      await page.keyboard.press("Tab");
      now = await grid();
    }
    assert.equal(now.on, "gridViewport", "the grid's first Tab stop is its viewport, not a cell");
    assert.equal(now.ring, true, "the focused viewport draws a focus ring");

    const keys = [
      { key: "ArrowDown", moved: (before, after) => after.top > before.top },
      { key: "PageDown", moved: (before, after) => after.top > before.top },
      { key: "End", moved: (before, after) => after.top >= after.bottom - 1 && after.last === rows - 1 },
      { key: "Home", moved: (before, after) => after.top === 0 && after.first === 0 },
      { key: "ArrowRight", moved: (before, after) => after.left > before.left },
    ];
    for (const { key, moved } of keys) {
      const before = await grid();
      await page.keyboard.press(key);
      const after = await until(async () => {
        const state = await grid();
        return moved(before, state) ? state : null;
      }, `${key} scrolls the grid (${JSON.stringify(before)})`);
      assert.equal(after.on, "gridViewport", `the focus stays on the viewport after ${key}`);
    }

    await page.keyboard.press("Tab");
    now = await grid();
    assert.equal(now.inGrid, false, `the next Tab leaves the grid, not on ${now.on}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("the viewport's ring shows all four sides in the window, over the sticky header and a pinned column", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: CAREER() });
    await page.setViewportSize({ width: 1280, height: 720 });
    await openTableAt(page, 0);
    await page.click("#columnsButton");
    await page.waitForSelector('#toolBody [data-focus="pin-1"]');
    await page.click('#toolBody [data-focus="pin-1"]');
    await page.waitForSelector('#gridHeader .grid-head-cell.is-pinned[data-col="1"]', { state: "attached" });
    await page.click("#closeToolButton");
    await waitShown(page, "toolOverlay", false);
    // Scrolled down and sideways, so that rows pass under the header and columns under the pinned one.
    await page.$eval("#gridViewport", (v) => v.scrollTo(900, 36 * 40));
    await page.waitForFunction(() => document.querySelector('#gridRows .grid-row[data-row="45"]') !== null);
    await page.focus("#rowSearch");
    for (let press = 0; press < 30 && (await page.evaluate(() => document.activeElement.id)) !== "gridViewport"; press++) await page.keyboard.press("Tab");
    const { box, accent } = await page.evaluate(() => {
      const { left, top, right, bottom } = document.getElementById("gridViewport").getBoundingClientRect();
      const hex = getComputedStyle(document.documentElement).getPropertyValue("--accent").trim();
      return { box: { left, top, right, bottom }, accent: [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) };
    });
    assert.equal(await page.evaluate(() => document.activeElement.id), "gridViewport");
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const shot = readPng(await page.screenshot());
    const isAccent = (x, y) => x >= 0 && y >= 0 && x < shot.width && y < shot.height && shot.pixel(x, y).every((c, i) => Math.abs(c - accent[i]) <= 12);
    // Along each side, every 4 px away from the corners, the ring is two accent pixels deep somewhere
    // within 3 px of the viewport's edge, inside or out: the positions where it is not.
    const across = [-3, -2, -1, 0, 1, 2];
    const ringAt = (x, y, dx, dy) => across.some((d) => isAccent(x + d * dx, y + d * dy) && isAccent(x + (d + 1) * dx, y + (d + 1) * dy));
    const [left, top, right, bottom] = [box.left, box.top, box.right - 1, box.bottom - 1].map(Math.round);
    const missing = { top: 0, right: 0, bottom: 0, left: 0 };
    for (let x = left + 6; x < right - 6; x += 4) {
      if (!ringAt(x, top, 0, 1)) missing.top++;
      if (!ringAt(x, bottom, 0, -1)) missing.bottom++;
    }
    for (let y = top + 6; y < bottom - 6; y += 4) {
      if (!ringAt(left, y, 1, 0)) missing.left++;
      if (!ringAt(right, y, -1, 0)) missing.right++;
    }
    assert.deepEqual(missing, { top: 0, right: 0, bottom: 0, left: 0 }, `the ring around ${JSON.stringify(box)} in ${shot.width} × ${shot.height}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("a collection from the keyboard", { skip: suite.skip ?? false }, () => {
  suite.test("Tab passes a collection's plain cells, stops on its reference cells, and on its box while it scrolls sideways", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: CAREER() });
    await waitRecord(page);
    await openCyclistWithHistory(page, suite.harness);
    const section = '#entityGroups [data-collection="history"]';
    await page.click(`${section} > .entity-group-toggle`);
    await page.waitForSelector(`${section} .collection-cell`);
    const references = await page.$$eval(`${section} .collection-cell.has-reference`, (cells) => cells.length);
    assert.ok(references > 0, "the history names a team");

    /** The stops Tab makes from the collection's search field until it leaves the collection. */
    const stops = async () => {
      await page.focus(`${section} .collection-search`);
      const seen = [];
      for (let press = 0; press < 200; press++) {
        await page.keyboard.press("Tab");
        const stop = await page.evaluate((s) => {
          const node = document.activeElement;
          if (!document.querySelector(s).contains(node)) return "outside";
          if (node.classList.contains("collection-scroll")) return "the scroll box";
          if (node.classList.contains("collection-cell")) return node.classList.contains("has-reference") ? "a reference cell" : "a plain cell";
          return node.textContent.trim() || node.className;
        }, section);
        if (stop === "outside") return seen;
        seen.push(stop);
      }
      return seen;
    };
    const box = () => page.$eval(`${section} .collection-scroll`, (node) => ({ scrolls: node.scrollWidth > node.clientWidth + 1, tabIndex: node.tabIndex }));
    for (const [width, height] of [[1000, 650], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const { scrolls } = await box();
      const expected = ["Open full table", ...(scrolls ? ["the scroll box"] : []), ...Array(references).fill("a reference cell")];
      assert.deepEqual(await stops(), expected, `at ${width} × ${height}, the box ${scrolls ? "scrolling" : "not scrolling"} sideways`);
      if (width === 1000) assert.equal(scrolls, true, "six columns of at least 154 px scroll sideways at 1000 px");
    }
    // A plain cell is still focused by script (Load more hands the focus to one).
    assert.equal(await page.$eval(`${section} .collection-cell:not(.has-reference)`, (cell) => (cell.focus(), document.activeElement === cell)), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

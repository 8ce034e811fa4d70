// The sidebar's workspace list at every window size the page supports, and the search fields of every
// screen, in a real browser against spokewright-harness on a profile database written by mrd-gen.
// Each size is measured as the engine draws it: every entry's box against the list's, the list's
// against the sidebar's and the window, and a hit test at each entry's centre.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe } from "node:test";
import { ASSET_GEN, editorPage, MRD_GEN } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

let game = null;

const suite = await nativeSuite("sidebar", {
  fixtures: ({ folder }) => {
    execFileSync(MRD_GEN, ["--output", join(folder, "career.mrd"), "--profile", "yrx-2026", "--cyclists", "250"], { stdio: "pipe" });
    if (!existsSync(ASSET_GEN)) return `no asset-gen at ${ASSET_GEN}`;
    game = execFileSync(ASSET_GEN, ["--out", join(folder, "game"), "--assets", "4"], { encoding: "utf8" }).trim();
  },
});
const CAREER = () => join(suite.folder, "career.mrd");

const WIDTHS = [1000, 1280, 1440];
/** Every 10 px from the least height to where the short-window spacing ends, and the heights around its two bands. */
const HEIGHTS = [...new Set([...Array.from({ length: 32 }, (_, i) => 650 + 10 * i), 719, 720, 735, 749, 750, 961, 1080])].sort((a, b) => a - b);

/** Runs in the page: what is wrong with the workspace list as drawn, or an empty list. */
function measureWorkspaces() {
  const wrong = [];
  const list = document.getElementById("workspaceList");
  const sidebar = document.querySelector(".sidebar").getBoundingClientRect();
  const box = list.getBoundingClientRect();
  const inside = (b, outer) => b.top >= outer.top - 0.01 && b.bottom <= outer.bottom + 0.01 && b.left >= outer.left - 0.01 && b.right <= outer.right + 0.01;
  const view = { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth };
  if (!inside(box, sidebar) || !inside(box, view)) wrong.push(`the list (${Math.round(box.top)}–${Math.round(box.bottom)}) is not in the sidebar's view`);
  if (list.scrollHeight > list.clientHeight) wrong.push(`the list scrolls (${list.scrollHeight} px in ${list.clientHeight} px)`);
  for (const entry of list.querySelectorAll(".workspace-item")) {
    const name = entry.querySelector(".workspace-name").textContent;
    const b = entry.getBoundingClientRect();
    if (!inside(b, box)) wrong.push(`${name} at ${b.top.toFixed(1)}–${b.bottom.toFixed(1)} in ${box.top.toFixed(1)}–${box.bottom.toFixed(1)}`);
    else if (!entry.contains(document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2))) wrong.push(`${name} is covered`);
  }
  return wrong;
}

describe("the workspace list at every size", { skip: suite.skip ?? false }, () => {
  suite.test("1000, 1280 and 1440 px wide, 650 to 1080 px high: after a click on each entry, every entry is whole in the list", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: CAREER() });
    const ids = await page.$$eval("#workspaceList .workspace-item", (entries) => entries.map((entry) => entry.dataset.workspace));
    assert.deepEqual(ids, ["cyclists", "teams", "races"]);
    const failures = [];
    for (const width of WIDTHS) {
      for (const height of HEIGHTS) {
        await page.setViewportSize({ width, height });
        await page.$eval(".sidebar", (sidebar) => (sidebar.scrollTop = 0));
        for (const id of ids) {
          await page.click(`#workspaceList [data-workspace="${id}"]`);
          await page.waitForFunction((i) => window.__frame.state.activeWorkspace?.id === i, id);
          for (const wrong of await page.evaluate(measureWorkspaces)) failures.push(`${width} × ${height}, ${id} clicked: ${wrong}`);
        }
      }
    }
    assert.deepEqual(failures.slice(0, 12), [], `${failures.length} failures`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("with more workspaces than fit, the list scrolls and the tables keep their least height", async () => {
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path: CAREER() });
    // Nine more entries like the profile's, as a profile with twelve workspaces would list them.
    await page.$eval("#workspaceList", (list) => {
      const entries = [...list.children];
      for (let i = 0; i < 3; i++) for (const entry of entries) list.append(entry.cloneNode(true));
    });
    for (const size of [{ width: 1000, height: 650 }, { width: 1280, height: 720 }, { width: 1440, height: 900 }]) {
      await page.setViewportSize(size);
      const drawn = await page.evaluate(() => {
        const list = document.getElementById("workspaceList");
        return { scrolls: list.scrollHeight > list.clientHeight, list: list.clientHeight, tables: document.getElementById("tableBrowser").getBoundingClientRect().height, window: window.innerHeight };
      });
      assert.equal(drawn.scrolls, true, `at ${size.width} × ${size.height} the list scrolls`);
      assert.ok(drawn.list <= 0.4 * (drawn.window - 34) + 0.5, `at ${size.width} × ${size.height} the list takes ${drawn.list} px, at most two fifths of the sidebar`);
      assert.ok(drawn.tables >= 172, `at ${size.width} × ${size.height} the tables keep ${drawn.tables} px`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("the search fields", { skip: suite.skip ?? false }, () => {
  /**
   * Clicks every 2 px across the right end of a search field holding typed text, where the engine
   * draws its clear button; answers the offsets from the right edge at which the text was cleared.
   * The text is typed, so that a screen drawn again meanwhile keeps it as its search.
   */
  async function clearedAt(page, selector) {
    const cleared = [];
    for (let offset = 2; offset <= 40; offset += 2) {
      if ((await page.$eval(selector, (field) => field.value)) !== "abc") await page.fill(selector, "abc");
      const point = await page.$eval(selector, (field, offset) => {
        field.focus();
        const b = field.getBoundingClientRect();
        const at = { x: b.right - offset, y: b.top + b.height / 2 };
        // Only the field's own area: its border or a neighbour would answer for something else.
        return document.elementFromPoint(at.x, at.y) === field ? at : null;
      }, offset);
      if (point === null) continue;
      await page.mouse.click(point.x, point.y);
      if ((await page.$eval(selector, (field) => field.value)) === "") cleared.push(offset);
    }
    await page.fill(selector, "");
    return cleared;
  }

  suite.test("no search field of any screen has the engine's clear button", async () => {
    // The game's location stored, so that the asset manager lists the game's assets with its search field.
    const { page, problems } = await editorPage(suite.browser, suite.harness, {
      path: CAREER(),
      beforeLoad: (p) =>
        p.addInitScript((path) => {
          const locations = { "yrx-2026": { gameInstallPath: path, artworkSources: { overrides: "", mod: "", base: "" } } };
          localStorage.setItem("spokewright.profile-locations.v2", JSON.stringify(locations));
        }, game),
    });
    await page.waitForFunction(() => window.__frame.state.workspaceRecord !== null && document.querySelector("#entityGroups .entity-reference") !== null);
    const opens = {
      "#tableSearch": async () => {},
      "#rowSearch": async () => {},
      "#referenceSearch": async () => {
        await page.click("#entityGroups .entity-reference");
        await page.waitForSelector("#referenceResults .reference-option");
      },
      "#entityGroups .entity-collection input[type=search]": async () => {
        await page.keyboard.press("Escape");
        await page.click("#entityGroups .entity-collection > .entity-group-toggle");
      },
      "#comparisonSearch": async () => {
        await page.evaluate(() => document.getElementById("comparisonOverlay").classList.remove("is-hidden"));
      },
    };
    const found = {};
    for (const [selector, open] of Object.entries(opens)) {
      await open();
      await page.waitForSelector(selector, { state: "visible" });
      found[selector] = await clearedAt(page, selector);
    }
    // Search & views: its search field, on a table shown.
    await page.evaluate(() => document.getElementById("comparisonOverlay").classList.add("is-hidden"));
    await page.click('#tableList [data-table="0"]');
    await page.waitForFunction(() => window.__frame.state.tablePage?.tableIndex === 0);
    await page.click("#filterButton");
    await page.waitForSelector("#toolBody input[type=search]", { state: "visible" });
    found["Search & views"] = await clearedAt(page, "#toolBody input[type=search]");
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__frame.screens.assetManager.open());
    await page.waitForSelector("#toolBody .asset-card", { state: "visible" });
    found["the asset manager"] = await clearedAt(page, "#toolBody .asset-search");
    assert.deepEqual(found, Object.fromEntries(Object.keys(found).map((key) => [key, []])));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

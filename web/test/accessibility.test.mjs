// The page as assistive technology and low vision meet it: axe-core over every screen and overlay in
// both palettes, on a profile database written by mrd-gen and a game installation written by
// asset-gen; and the names and keyboard reach of the controls axe cannot tell apart.
import assert from "node:assert/strict";
import { describe } from "node:test";
import { accessibleNames as namesOf } from "./support/accessible-names.mjs";
import { axeFindings } from "./support/axe.mjs";
import { CYCLISTS, openTableAt } from "./support/edit-helpers.mjs";
import { readElement, until } from "./support/rig.mjs";
import { screenSuite } from "./support/screen-walk.mjs";
import { body, closeTool, footer, openBulkEdit, waitTool } from "./support/tools.mjs";

const suite = await screenSuite("accessibility");

/** The role and the name the engine's accessibility tree gives each element `selector` finds, as "role: name". */
const accessibleNames = async (page, selector) => (await namesOf(page, selector)).map(({ role, name }) => `${role}: ${name}`);

describe("axe-core over every screen", { skip: suite.skip ?? false }, () => {
  for (const palette of ["dark", "light"]) {
    suite.test(`no WCAG 2.1 A/AA violation nor breach of axe's best practices, of any impact, in the ${palette} palette`, async () => {
      const { page, problems } = await suite.screenPage(palette);
      const findings = {};
      await suite.walk(page, async (screen) => {
        const found = await axeFindings(page);
        if (found.length > 0) findings[screen] = found;
      });
      assert.deepEqual(findings, {});
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe("names and keyboard reach", { skip: suite.skip ?? false }, () => {
  suite.test("each Columns control is named after its column and keeps its title; the tools' choices have names", async () => {
    const { page, problems } = await suite.screenPage();
    await suite.openDatabase(page);
    await openTableAt(page, CYCLISTS);
    const columns = await page.evaluate(() => window.__frame.state.tablePage.columns.map((c) => c.displayName));
    assert.ok(new Set(columns).size === columns.length && columns.length > 3, "the table's display names tell its columns apart");

    await page.click("#columnsButton");
    await waitTool(page, "Columns · ");
    const rows = await page.$$eval("#toolBody .column-row", (nodes) => nodes.length);
    assert.equal(rows, columns.length);
    const named = await accessibleNames(page, "#toolBody .column-row input, #toolBody .column-row button");
    assert.deepEqual(
      named,
      columns.flatMap((name) => [`checkbox: Show ${name}`, `checkbox: Pin ${name}`, `button: Move ${name} up`, `button: Move ${name} down`]),
    );
    const titles = await page.$$eval("#toolBody .column-row", (nodes) => [...new Set(nodes.map((row) => [...row.querySelectorAll("[title]")].map((n) => n.title).join(" | ")))]);
    assert.deepEqual(titles, ["Show column | Move up | Move down"]);
    await closeTool(page);

    const choices = [
      ["#filterButton", "Search & views · ", ['[data-focus="view-choice"]', "Saved views"], ['[data-focus="mode"]', "Rule matching"], ['[data-focus="filter-0-column"]', "Column"], ['[data-focus="filter-0-operator"]', "Operator"]],
      ["#bulkButton", "Bulk edit · ", ['[data-focus="preset-choice"]', "Saved presets"]],
    ];
    for (const [opener, title, ...cases] of choices) {
      await page.click(opener);
      await waitTool(page, title);
      if (opener === "#filterButton") await page.click(body("Add filter"));
      for (const [selector, name] of cases) assert.deepEqual(await accessibleNames(page, "#toolBody " + selector), [`combobox: ${name}`], `${title}${selector}`);
      await closeTool(page);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("the preview list and the replacement guide are named regions that Tab reaches and the keys scroll", async () => {
    const { page, problems } = await suite.screenPage();
    await suite.openDatabase(page);
    await openTableAt(page, CYCLISTS);
    await openBulkEdit(page);
    await page.click(footer("Preview"));
    await page.waitForSelector("#toolBody .bulk-preview-list");

    /** Shift+Tab from `from` lands on the box; then End scrolls it to its end. */
    const reachAndScroll = async (box, from) => {
      await page.focus(from);
      await page.keyboard.press("Shift+Tab");
      const before = await readBox(box);
      assert.equal(before.focused, true, `Shift+Tab from ${from} reaches ${box}`);
      assert.ok(before.scrollHeight > before.clientHeight + 20, `${box} has more than it shows (${before.scrollHeight} > ${before.clientHeight})`);
      assert.equal(before.scrollTop, 0);
      await page.keyboard.press("End");
      await until(async () => (await readBox(box)).scrollTop >= before.scrollHeight - before.clientHeight - 1, `End scrolls ${box} to its end`);
    };
    const readBox = (box) =>
      readElement(page, box, (node) => ({ focused: document.activeElement === node, scrollTop: node.scrollTop, scrollHeight: node.scrollHeight, clientHeight: node.clientHeight }));

    assert.deepEqual(await accessibleNames(page, "#toolBody .bulk-preview-list"), ["region: Validated preview"]);
    await reachAndScroll("#toolBody .bulk-preview-list", footer("Preview"));
    await closeTool(page);

    // A race jersey's guide is the longest; in a low window it scrolls in its own box.
    await page.setViewportSize({ width: 1000, height: 650 });
    await page.evaluate(() => window.__frame.screens.assetManager.open());
    await page.fill("#toolBody .asset-search", suite.fx.jersey.name);
    await page.waitForFunction((id) => document.querySelector("#toolBody .asset-card.is-selected")?.dataset.assetId === id, suite.fx.jersey.id);
    await page.waitForSelector("#toolBody .asset-detail .asset-panes");
    assert.deepEqual(await accessibleNames(page, "#toolBody .asset-guide"), ["region: Replacement PNG requirements"]);
    await reachAndScroll("#toolBody .asset-guide", "#toolBody .asset-actions button");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The comparison view against second databases made for it: one with 130 changed cyclists, an
// identical copy, one with an added column, and a file that is no database.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { readElement, until } from "./support/rig.mjs";
import { clearNotice, editorPage, MRD_GEN, openTableAt, spyCommand, waitNotice } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

const suite = await nativeSuite("compare", {
  fixtures: async () => {
    const gen = (name, ...options) =>
      execFileSync(MRD_GEN, ["--output", file(name), "--profile", "yrx-2026", "--cyclists", "250", ...options], { stdio: "pipe" });
    gen("base.mrd");
    gen("schema.mrd", "--add-column", "DYN_team.extraColumn");
    copyFileSync(file("base.mrd"), file("same.mrd"));
    writeFileSync(file("broken.mrd"), "not a database at all");
    // Before any page opens the base: saving as makes the copy the native side's open file.
    await changedCopy();
  },
});

const CYCLISTS = 0;
const CHANGED_ROWS = 130;
const file = (name) => join(suite.folder, name);

/** A copy of the base with one whole-number column of 130 cyclists set to another row's value, written natively. */
async function changedCopy() {
  copyFileSync(file("base.mrd"), file("copy.mrd"));
  const opened = await suite.harness.invoke("open_database", { path: file("copy.mrd") });
  if (!opened.ok) throw new Error(opened.error);
  let columns = [];
  const rows = [];
  for (let offset = 0; offset < 250; offset += 50) {
    const page = await suite.harness.invoke("get_table_page", { tableIndex: CYCLISTS, offset, limit: 50, search: null, filters: [], filterMode: "all", sort: [] });
    if (!page.ok) throw new Error(page.error);
    columns = page.value.columns;
    rows.push(...page.value.rows);
  }
  const value = (r, c) => rows[r].cells[c].value;
  let best = null;
  for (const column of columns.slice(1)) {
    if (column.reference !== null || !rows.every((_, r) => /^-?\d+$/.test(value(r, column.position)))) continue;
    const differing = rows.filter((_, r) => value(r, column.position) !== value((r + 1) % rows.length, column.position)).length;
    if (!best || differing > best.differing) best = { column: column.position, differing };
  }
  if (!best || best.differing < CHANGED_ROWS) throw new Error("no column to change in 130 rows");
  const updates = [];
  for (let r = 0; r < rows.length && updates.length < CHANGED_ROWS; r++) {
    const next = value((r + 1) % rows.length, best.column);
    if (next !== value(r, best.column)) updates.push({ tableIndex: CYCLISTS, rowIndex: rows[r].rowIndex, columnIndex: best.column, value: next });
  }
  const written = await suite.harness.invoke("update_cells_batch", { updates });
  if (!written.ok) throw new Error(written.error);
  const saved = await suite.harness.invoke("save_database_as", { path: file("changed.mrd") });
  if (!saved.ok) throw new Error(saved.error);
}

async function opened(t, beforeLoad) {
  if (suite.skip || suite.reason) {
    t.skip(suite.skip ?? suite.reason);
    return null;
  }
  return editorPage(suite.browser, suite.harness, { path: file("base.mrd"), beforeLoad });
}

const summaryText = (page) => page.textContent("#comparisonSummary");
const overlayShown = (page) => page.$eval("#comparisonOverlay", (n) => !n.classList.contains("is-hidden"));
const rowCount = (page) => page.$$eval("#comparisonRowList .comparison-row", (n) => n.length);
const rowMessage = (page) => page.textContent("#comparisonRowList .comparison-message");
const loadMoreShown = (page) => page.$eval("#loadMoreComparisonButton", (n) => !n.classList.contains("is-hidden"));

/** "Compare" or "Choose another" with the file dialog answering `name`; waits for the verdict or the error. */
async function compareWith(page, name, trigger = "#compareButton") {
  await suite.harness.script("dialog.open", { value: file(name) });
  await page.click(trigger);
  // The line of file names shows the new file; a failure replaces the whole summary.
  await page.waitForFunction(
    (name) =>
      document.querySelector("#comparisonSummary .comparison-files")?.textContent.endsWith("  " + name) ||
      document.getElementById("comparisonSummary").textContent === "The databases could not be compared.",
    name,
  );
}

const waitRows = (page, n) => page.waitForFunction((n) => document.querySelectorAll("#comparisonRowList .comparison-row").length === n, n);

describe("comparison view", () => {
  test("130 changed cyclists page in by 50 and open in the grid; another open asks for a file again", async (t) => {
    let rowsAsked;
    const o = await opened(t, async (p) => (rowsAsked = await spyCommand(p, suite.harness, "get_comparison_rows")));
    if (!o) return;
    const { page, problems } = o;
    assert.equal(await overlayShown(page), false);
    await suite.harness.script("dialog.open", { value: null });
    await page.click("#compareButton");
    await until(async () => (await suite.harness.calls("dialog.open")).length === 2, "the first Compare asks for a file");
    assert.equal(await overlayShown(page), false, "a cancelled dialog shows nothing");

    await compareWith(page, "changed.mrd");
    assert.ok((await summaryText(page)).startsWith("Differences found"));
    assert.equal(await page.textContent("#comparisonSummary .comparison-files"), "base.mrd  ↔  changed.mrd");
    assert.equal(await page.getAttribute("#comparisonSummary .comparison-files", "title"), file("changed.mrd"));
    const figures = await page.$$eval("#comparisonSummary .comparison-figure", (nodes) => nodes.map((n) => [n.lastChild.textContent, n.firstChild.textContent]));
    assert.deepEqual(figures.map(([caption]) => caption), ["Changed tables", "Only in current", "Only in comparison", "Differing rows", "Changed cells"]);
    assert.deepEqual(figures.slice(1).map(([, count]) => count), ["0", "0", "130", "130"]);
    assert.equal(await page.textContent("#comparisonTableList .comparison-table.is-selected .comparison-badge"), "130");

    await waitRows(page, 50);
    assert.equal(await page.textContent("#comparisonDetailSummary"), "130 differing rows");
    assert.match(await page.textContent("#comparisonDetailHeader"), /250 current · 250 comparison · Matched by IDcyclist/);
    await page.click("#loadMoreComparisonButton");
    await waitRows(page, 100);
    await page.click("#loadMoreComparisonButton");
    await waitRows(page, 130);
    assert.equal(await loadMoreShown(page), false);
    assert.deepEqual(rowsAsked.map((a) => [a.offset, a.limit]), [[0, 50], [50, 50], [100, 50]]);

    // The table filter works on raw and display names, in any case.
    const listed = () => page.$$eval("#comparisonTableList .comparison-table", (nodes) => nodes.map((n) => n.dataset.table));
    const all = await listed();
    await page.fill("#comparisonSearch", "  DYN_CYCLIST ");
    const found = await listed();
    assert.ok(found.includes("DYN_cyclist") && found.length < all.length, found.join());
    assert.ok(found.every((name) => name.toLowerCase().includes("dyn_cyclist")), found.join());
    await page.fill("#comparisonSearch", "no table has this name");
    assert.equal(await page.textContent("#comparisonTableList"), "No matching tables");
    await page.fill("#comparisonSearch", "");

    const target = await page.$eval("#comparisonRowList .comparison-row:nth-child(3)", (n) => n.querySelector("button") !== null);
    assert.ok(target, "a changed row has Open current row");
    await page.click('#comparisonRowList .comparison-row:nth-child(3) button:text-is("Open current row")');
    assert.equal(await overlayShown(page), false);
    await page.waitForFunction((i) => window.__frame.state.tablePage?.tableIndex === i, CYCLISTS);
    await page.waitForSelector("#gridRows .grid-row[data-row]");

    // Closed, the view is kept: Compare refreshes it without a dialog.
    await page.click("#compareButton");
    await page.waitForFunction(() => document.getElementById("comparisonSummary").textContent.startsWith("Differences found"));
    assert.equal((await suite.harness.calls("dialog.open")).length, 3, "no dialog for a refresh");
    await page.keyboard.press("Escape");
    assert.equal(await overlayShown(page), false);

    await suite.harness.script("dialog.open", { value: file("base.mrd") });
    await page.click("#openButton");
    await waitNotice(page, "Database ready");
    await clearNotice(page);
    await suite.harness.script("dialog.open", { value: null });
    await page.click("#compareButton");
    await until(async () => (await suite.harness.calls("dialog.open")).length === 5, "after another open, Compare asks for a file again");
    assert.equal(await overlayShown(page), false);
    assert.equal(await summaryText(page), "Choose a second database to begin.");
    assert.deepEqual(problems, []);
  });

  test("an identical file, a schema-only table and a file that cannot be read", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    await compareWith(page, "same.mrd");
    assert.ok((await summaryText(page)).startsWith("The databases are identical"));
    const figures = await page.$$eval("#comparisonSummary .comparison-figure strong", (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(figures, ["0", "0", "0", "0", "0"]);
    await page.waitForFunction(() => document.getElementById("comparisonDetailSummary").textContent !== "");
    assert.equal(await page.$eval("#comparisonTableList .comparison-table", (n) => n.classList.contains("is-selected")), true);
    assert.equal(await rowMessage(page), "No row or cell differences in this table.");

    await compareWith(page, "schema.mrd", "#changeComparisonButton");
    const team = '#comparisonTableList .comparison-table[data-table="DYN_team"]';
    assert.equal(await page.textContent(`${team} .comparison-badge`), "Schema");
    await page.click(team);
    await page.waitForFunction(() =>
      document.querySelector("#comparisonRowList .comparison-message")?.textContent.startsWith("The difference is structural"),
    );
    assert.match(await rowMessage(page), /^The difference is structural: (1 added, 0 removed|0 added, 1 removed) and 0 changed columns\.$/);
    assert.match(await page.textContent("#comparisonDetailHeader"), / · 1 schema change/);

    await compareWith(page, "broken.mrd", "#changeComparisonButton");
    assert.equal(await summaryText(page), "The databases could not be compared.");
    assert.equal(await page.$eval("#comparisonRowList", (n) => n.classList.contains("is-error")), true);
    assert.notEqual((await page.textContent("#comparisonRowList")).trim(), "");
    assert.equal(await page.$eval("#toast", (n) => n.classList.contains("is-hidden")), true, "no notice");
    assert.equal(await overlayShown(page), true);

    await page.click("#closeComparisonButton");
    assert.equal(await overlayShown(page), false);
    assert.deepEqual(problems, []);
  });
});

describe("the tools' fields", () => {
  test("the comparison's table search and the CSV tool's Rows are as high as every other field, in both windows", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, CYCLISTS);
    const height = (selector) => readElement(page, selector, (node) => node.getBoundingClientRect().height);
    // The height of the tool field under CAPTION, found and read at once as height() does.
    const fieldHeight = (caption, tag) =>
      page.evaluate(([caption, tag]) => {
        const field = [...document.querySelectorAll("#toolBody .bulk-field")].find((node) => node.querySelector(":scope > .caption")?.textContent === caption);
        return field.querySelector(tag).getBoundingClientRect().height;
      }, [caption, tag]);
    for (const size of [{ width: 1440, height: 900 }, { width: 1000, height: 650 }]) {
      await page.setViewportSize(size);
      // With a whole profile's tables listed, the search shares its column with a list taller than it.
      await compareWith(page, "same.mrd");
      const search = await height("#comparisonSearch");
      await page.click("#closeComparisonButton");
      await page.click("#csvButton");
      const rows = await fieldHeight("Rows", "select");
      await page.keyboard.press("Escape");
      await page.click("#bulkButton");
      const value = await fieldHeight("Value", "input");
      await page.keyboard.press("Escape");
      assert.deepEqual({ search, rows }, { search: value, rows: value }, `at ${size.width} × ${size.height}`);
      assert.equal(value, 32);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The "Search & views" and "Columns" tools on databases written by mrd-gen: what the page requests
// after applying filters or loading a view (watched with a spy, the harness answers), saved views
// across a reload and across databases, and the column layout drawn without a request.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { describe, test } from "node:test";
import { until } from "./support/rig.mjs";
import { clearNotice, gridIdle, MRD_GEN, notice, openTableAt, waitNotice } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

const suite = await nativeSuite("views", {
  fixtures: async () => {
    const gen = (name, ...options) => execFileSync(MRD_GEN, ["--output", join(suite.folder, name), ...options], { stdio: "pipe" });
    gen("plain.mrd", "--seed", "7");
    gen("career26.mrd", "--profile", "yrx-2026");
    gen("career25.mrd", "--profile", "yrx-2025");
  },
});

const KEY = "spokewright.saved-views.v1";

// The generic tables: 50 rows, ids 1 to 50; column 3 is Text.
const ID = 0;
const TEXT = 3;
// The profiled cyclists: column 15 is the Integer "gene_i_weight".
const WEIGHT = 15;

const opened = suite.openWithPageSpy;

/** Opens another fixture through the sidebar's open button. */
async function reopen(page, name) {
  await suite.harness.script("dialog.open", { value: join(suite.folder, name) });
  await page.click("#openButton");
  await waitNotice(page, "Database ready");
  await clearNotice(page);
}

const toolTitle = (page) => page.textContent("#toolTitle");
const toolOpen = (page) => page.$eval("#toolOverlay", (n) => !n.classList.contains("is-hidden"));

async function openFilters(page) {
  await page.click("#filterButton");
  await page.waitForFunction(() => document.getElementById("toolTitle").textContent.startsWith("Search & views · "));
}

async function openColumns(page) {
  await page.click("#columnsButton");
  await page.waitForFunction(() => document.getElementById("toolTitle").textContent.startsWith("Columns · "));
}

const filterRow = (i) => `#toolBody .filter-row:nth-child(${i + 1})`;
const footerButton = (page, label) => page.click(`#toolFooter button:text-is("${label}")`);
const bodyButton = (page, label) => page.click(`#toolBody button:text-is("${label}")`);

/** Adds a filter row and sets its column, operator and values. */
async function addFilter(page, { column, operator, value = null, end = null }) {
  const i = await page.$$eval("#toolBody .filter-row", (rows) => rows.length);
  await bodyButton(page, "Add filter");
  await page.selectOption(`${filterRow(i)} [data-focus="filter-${i}-column"]`, String(column));
  await page.selectOption(`${filterRow(i)} [data-focus="filter-${i}-operator"]`, operator);
  if (value !== null) await page.fill(`${filterRow(i)} [data-focus="filter-${i}-value"]`, value);
  if (end !== null) await page.fill(`${filterRow(i)} [data-focus="filter-${i}-end"]`, end);
}

/** Applies the filter form and waits for the page request it sends; answers that request's arguments. */
async function applyAndWait(page, pages) {
  const before = pages.length;
  await footerButton(page, "Apply filters");
  await until(() => pages.length > before, "the page request after applying");
  await gridIdle(page);
  return pages.at(-1);
}

const headerNames = (page) => page.$$eval("#gridHeader .grid-head-cell", (cells) => cells.map((c) => Number(c.dataset.col)));
const pinnedHeaders = (page) => page.$$eval("#gridHeader .grid-head-cell.is-pinned", (cells) => cells.map((c) => Number(c.dataset.col)));
const status = (page) => page.textContent("#statusText");

describe("search & views", () => {
  test("two filters with any go out with the next page request; the badge, the active style and the total follow", async (t) => {
    const o = await opened(t, "plain.mrd");
    if (!o) return;
    const { page, problems, pages } = o;
    await openTableAt(page, 0);
    const inactive = await page.$eval("#filterButton", (n) => getComputedStyle(n).borderColor);
    await openFilters(page);
    assert.equal(await toolTitle(page), "Search & views · GEN_table_0");
    assert.equal(await page.textContent("#toolBody .tool-empty strong"), "No column filters");
    await addFilter(page, { column: ID, operator: "lessThan", value: "3" });
    await addFilter(page, { column: ID, operator: "greaterThan", value: " 48 " });
    await page.selectOption('[data-focus="mode"]', "any");
    const sent = await applyAndWait(page, pages);
    assert.equal(await toolOpen(page), false);
    assert.deepEqual(sent.filters, [
      { columnIndex: ID, operator: "lessThan", value: "3", secondValue: null },
      { columnIndex: ID, operator: "greaterThan", value: "48", secondValue: null },
    ]);
    assert.equal(sent.filterMode, "any");
    assert.equal(sent.offset, 0);
    assert.equal(await status(page), "4 matches in 50 rows");
    assert.equal(await page.textContent("#filterCount"), "2");
    const active = await page.$eval("#filterButton", (n) => ({ active: n.classList.contains("is-active"), border: getComputedStyle(n).borderColor }));
    assert.equal(active.active, true);
    assert.notEqual(active.border, inactive, "the active tool button is drawn differently");

    // Reopened, the form holds the applied state; Clear all touches nothing until applied, Cancel drops it.
    await openFilters(page);
    assert.equal(await page.$$eval("#toolBody .filter-row", (rows) => rows.length), 2);
    await footerButton(page, "Clear all");
    assert.equal(await page.$$eval("#toolBody .filter-row", (rows) => rows.length), 0);
    await footerButton(page, "Cancel");
    assert.equal(await page.textContent("#filterCount"), "2");
    assert.deepEqual(problems, []);
  });

  test("applying drops a blank comparison, keeps Is empty, and refuses a Between without its end", async (t) => {
    const o = await opened(t, "plain.mrd");
    if (!o) return;
    const { page, problems, pages } = o;
    await openTableAt(page, 0);
    await openFilters(page);
    await addFilter(page, { column: ID, operator: "between", value: "5", end: "9" });
    // A text column offers no Between: the operator falls back to Contains and the range end is off.
    await page.selectOption('[data-focus="filter-0-column"]', String(TEXT));
    assert.equal(await page.$eval('[data-focus="filter-0-operator"]', (n) => n.value), "contains");
    assert.equal(await page.$eval('[data-focus="filter-0-end"]', (n) => n.disabled), true);
    await page.click('[data-focus="filter-0-remove"]');

    await addFilter(page, { column: ID, operator: "greaterThan", value: "  " });
    await addFilter(page, { column: TEXT, operator: "isEmpty" });
    assert.equal(await page.$eval('[data-focus="filter-1-value"]', (n) => n.disabled), true);
    await addFilter(page, { column: ID, operator: "between", value: "5" });
    await footerButton(page, "Apply filters");
    await waitNotice(page, "Filter needs a range end");
    assert.equal((await notice(page)).message, "Enter both values for each Between filter.");
    assert.equal(await toolOpen(page), true);

    await page.click('[data-focus="filter-2-remove"]');
    const sent = await applyAndWait(page, pages);
    assert.deepEqual(sent.filters, [{ columnIndex: TEXT, operator: "isEmpty", value: "", secondValue: null }]);
    assert.deepEqual(problems, []);
  });

  test("a saved view keeps the form's edits, survives a reload and restores search, filters, sorting and layout", async (t) => {
    const o = await opened(t, "career26.mrd", { keepStorage: true });
    if (!o) return;
    const { page, problems, pages } = o;
    await openTableAt(page, 0);
    const tableName = await page.textContent("#activeTableName");
    // The applied sort and layout go into the view: sort by weight, hide the second column.
    await page.click(`#gridHeader .grid-head-cell[data-col="${WEIGHT}"]`);
    await until(() => pages.at(-1).sort.length === 1, "the sorted request");
    await gridIdle(page);
    await openColumns(page);
    await page.click('[data-focus="show-1"]');
    await page.click('[data-focus="pin-2"]');
    await footerButton(page, "Done");

    await openFilters(page);
    assert.equal(await page.$eval('#toolBody .views-panel select', (n) => n.disabled), true);
    assert.equal(await page.textContent("#toolBody .views-panel select"), "No saved views");
    await page.fill('[data-focus="search"]', " Ar ");
    await addFilter(page, { column: WEIGHT, operator: "greaterOrEqual", value: "70" });
    await bodyButton(page, "Save this view");
    await waitNotice(page, "Name the view");
    assert.equal((await notice(page)).message, "Enter a name before saving this table view.");
    await page.fill('[data-focus="view-name"]', "Heavy");
    await bodyButton(page, "Save this view");
    await waitNotice(page, "View saved");
    assert.equal((await notice(page)).message, `Heavy is available for ${tableName}.`);
    // Nothing was applied, and the form still holds what was typed.
    assert.equal(await page.$eval('[data-focus="view-name"]', (n) => n.value), "");
    assert.equal(await page.$eval('[data-focus="filter-0-value"]', (n) => n.value), "70");
    assert.equal(await page.$eval('[data-focus="search"]', (n) => n.value), " Ar ");
    assert.equal(await page.textContent("#toolBody .views-panel select"), "Heavy");
    await footerButton(page, "Cancel");
    assert.equal(await page.$eval("#filterCount", (n) => n.classList.contains("is-hidden")), true);
    const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
    assert.equal(stored.length, 1);
    assert.deepEqual({ ...stored[0], id: "" }, {
      id: "", name: "Heavy", profileId: "yrx-2026", tableName: "DYN_cyclist", search: "Ar", filterMode: "all",
      filters: [{ columnName: "gene_i_weight", operator: "greaterOrEqual", value: "70", secondValue: null }],
      sort: [{ columnName: "gene_i_weight", direction: "ascending" }],
      columnOrder: stored[0].columnOrder, hiddenColumns: ["gene_sz_firstname"], pinnedColumns: ["gene_sz_lastname"],
    });
    assert.equal(stored[0].columnOrder.length, 54);

    // A view of another letter case replaces it and keeps its id.
    await openFilters(page);
    await page.fill('[data-focus="view-name"]', "HEAVY");
    await bodyButton(page, "Save this view");
    await waitNotice(page, "View saved");
    const again = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
    assert.deepEqual(again.map((v) => [v.id, v.name, v.filters.length]), [[stored[0].id, "HEAVY", 0]]);
    await page.fill('[data-focus="view-name"]', "Heavy");
    await page.fill('[data-focus="search"]', "Ar");
    await addFilter(page, { column: WEIGHT, operator: "greaterOrEqual", value: "70" });
    await bodyButton(page, "Save this view");
    await waitNotice(page, "View saved");
    await footerButton(page, "Cancel");

    await page.reload();
    await page.waitForFunction(() => "__frame" in window);
    await page.evaluate(() => window.__frame.usePageFlows());
    await suite.harness.script("dialog.open", { value: join(suite.folder, "career26.mrd") });
    await page.click("#emptyOpenButton");
    await waitNotice(page, "Database ready");
    await clearNotice(page);
    await openTableAt(page, 0);
    assert.deepEqual(await pinnedHeaders(page), [], "the layout was the old page's");
    await openFilters(page);
    assert.equal(await page.textContent("#toolBody .views-panel select"), "Heavy");
    const before = pages.length;
    await bodyButton(page, "Load");
    await waitNotice(page, "View loaded · Heavy");
    assert.deepEqual(await notice(page), { title: "View loaded · Heavy", message: "Search, filters, sorting, and columns restored." });
    await until(() => pages.length > before, "the request after loading");
    await gridIdle(page);
    const sent = pages.at(-1);
    assert.equal(sent.search, "Ar");
    assert.deepEqual(sent.filters, [{ columnIndex: WEIGHT, operator: "greaterOrEqual", value: "70", secondValue: null }]);
    assert.deepEqual(sent.sort, [{ columnIndex: WEIGHT, direction: "ascending" }]);
    assert.equal(await page.$eval("#rowSearch", (n) => n.value), "Ar");
    assert.equal(await page.textContent("#filterCount"), "2");
    const header = await headerNames(page);
    assert.equal(header[0], 2, "the pinned column first");
    assert.equal(header.includes(1), false, "the hidden column not drawn");
    assert.deepEqual(problems, []);
  });

  test("views belong to their profile and table; a database without a profile stores under raw", async (t) => {
    const o = await opened(t, "career26.mrd");
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, 0);
    await openFilters(page);
    await page.fill('[data-focus="view-name"]', "Everyone");
    await bodyButton(page, "Save this view");
    await waitNotice(page, "View saved");
    await footerButton(page, "Cancel");

    await page.evaluate(() => window.__frame.usePageFlows());
    await reopen(page, "career25.mrd");
    await openTableAt(page, 0);
    assert.equal(await page.evaluate(() => window.__frame.state.tablePage.tableName), "DYN_cyclist");
    await openFilters(page);
    assert.equal(await page.textContent("#toolBody .views-panel select"), "No saved views");
    for (const label of ["Load", "Delete"]) assert.equal(await page.$eval(`#toolBody button:text-is("${label}")`, (n) => n.disabled), true, label);
    await footerButton(page, "Cancel");

    await reopen(page, "plain.mrd");
    await openTableAt(page, 1);
    await openFilters(page);
    await page.fill('[data-focus="view-name"]', "Plain");
    await bodyButton(page, "Save this view");
    await waitNotice(page, "View saved");
    const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
    assert.deepEqual(stored.map((v) => [v.name, v.profileId, v.tableName]), [["Everyone", "yrx-2026", "DYN_cyclist"], ["Plain", "raw", "GEN_table_1"]]);

    // Delete removes the chosen view and rebuilds the form from what is applied.
    await page.fill('[data-focus="search"]', "unapplied");
    await bodyButton(page, "Delete");
    assert.equal(await page.textContent("#toolBody .views-panel select"), "No saved views");
    assert.equal(await page.$eval('[data-focus="search"]', (n) => n.value), "");
    const left = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
    assert.deepEqual(left.map((v) => v.name), ["Everyone"]);

    // Storage that refuses the write: the save is reported as failed, not as saved.
    await page.evaluate(() => {
      Storage.prototype.setItem = () => {
        throw new DOMException("full", "QuotaExceededError");
      };
    });
    await page.fill('[data-focus="view-name"]', "Lost");
    await bodyButton(page, "Save this view");
    await waitNotice(page, "Could not store the view");
    assert.equal((await notice(page)).message, "Browser storage refused the change.");
    assert.equal(await page.$eval("#toast", (n) => n.classList.contains("is-error")), true);
    assert.equal(await page.$eval('[data-focus="view-name"]', (n) => n.value), "Lost", "the name stays for another try");
    assert.deepEqual(problems, []);
  });

  test("a stored view naming missing columns or holding bad keys loads what it can", async (t) => {
    const o = await opened(t, "career26.mrd");
    if (!o) return;
    const { page, problems, pages } = o;
    await openTableAt(page, 0);
    await page.evaluate((key) => {
      const base = { profileId: "yrx-2026", tableName: "DYN_cyclist", search: "", filterMode: "any", columnOrder: [], hiddenColumns: [], pinnedColumns: [] };
      localStorage.setItem(key, JSON.stringify([
        {
          ...base, id: "1-a", name: "Old schema",
          filters: [
            { columnName: "gone_a", operator: "equals", value: "1" },
            { columnName: "gene_i_weight", operator: "greaterThan", value: "70", secondValue: 5 },
            { columnName: "gone_b", operator: "equals", value: "2", secondValue: null },
          ],
          sort: [null, { columnName: "IDcyclist", direction: "sideways" }, { columnName: 4, direction: "ascending" }, { columnName: "gene_i_weight", direction: "descending" }],
        },
        { ...base, id: "2-b", name: "Nothing shown", filters: [], sort: [], columnOrder: ["gene_sz_lastname"], hiddenColumns: [] },
        { id: 3, name: "broken" },
      ]));
    }, KEY);
    await openFilters(page);
    assert.deepEqual(await page.$$eval("#toolBody .views-panel option", (options) => options.map((n) => n.textContent)), ["Nothing shown", "Old schema"]);
    await page.selectOption("#toolBody .views-panel select", { label: "Old schema" });
    const before = pages.length;
    await bodyButton(page, "Load");
    await waitNotice(page, "View loaded · Old schema");
    assert.equal((await notice(page)).message, "2 missing saved columns were ignored.");
    assert.equal(await page.$eval("#toast", (n) => n.classList.contains("is-error")), true);
    await until(() => pages.length > before, "the request after loading");
    await gridIdle(page);
    const sent = pages.at(-1);
    assert.deepEqual(sent.filters, [{ columnIndex: WEIGHT, operator: "greaterThan", value: "70", secondValue: null }]);
    assert.deepEqual(sent.sort, [{ columnIndex: WEIGHT, direction: "descending" }]);
    assert.equal(sent.filterMode, "any");
    assert.match(await status(page), /matches in 60 rows$/);
    // Loading does not rewrite the stored list.
    assert.equal(await page.evaluate((key) => JSON.parse(localStorage.getItem(key)).length, KEY), 3);
    assert.deepEqual(problems, []);
  });
});

describe("columns", () => {
  test("hiding and pinning redraw without a request; the last visible column stays", async (t) => {
    const o = await opened(t, "plain.mrd");
    if (!o) return;
    const { page, problems, pages } = o;
    await openTableAt(page, 0);
    const requests = pages.length;
    await openColumns(page);
    assert.equal(await toolTitle(page), "Columns · GEN_table_0");
    assert.equal(await page.textContent('#toolBody .column-row[data-col="3"] .column-names span'), "Text");

    await page.click('[data-focus="pin-4"]');
    assert.deepEqual(await pinnedHeaders(page), [4]);
    assert.deepEqual((await headerNames(page)).slice(0, 2), [4, 0]);
    // A pinned column moved below an unpinned one is still drawn first.
    await page.click('[data-focus="down-4"]');
    assert.deepEqual(await page.$$eval("#toolBody .column-row", (rows) => rows.map((r) => Number(r.dataset.col))), [0, 1, 2, 3, 5, 4, 6, 7, 8]);
    assert.deepEqual((await headerNames(page)).slice(0, 2), [4, 0]);

    for (let position = 1; position < 9; position++) await page.click(`[data-focus="show-${position}"]`);
    assert.deepEqual(await headerNames(page), [0]);
    assert.equal(await page.textContent("#columnCount"), "1");
    await page.click('[data-focus="show-0"]');
    await waitNotice(page, "Keep one column visible");
    assert.equal((await notice(page)).message, "A table needs at least one visible column.");
    assert.equal(await page.$eval('[data-focus="show-0"]', (n) => n.checked), true);
    assert.deepEqual(await headerNames(page), [0]);

    await footerButton(page, "Reset layout");
    assert.deepEqual(await headerNames(page), [0, 1, 2, 3, 4, 5, 6, 7, 8]);
    await footerButton(page, "Done");
    assert.equal(await toolOpen(page), false);
    assert.equal(pages.length, requests, "the layout never asks for a page");
    assert.deepEqual(problems, []);
  });

  test("the keyboard can press a control twice: the focus survives each rebuild", async (t) => {
    const o = await opened(t, "plain.mrd");
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, 0);
    await openColumns(page);
    await page.focus('[data-focus="down-0"]');
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    assert.deepEqual((await page.$$eval("#toolBody .column-row", (rows) => rows.map((r) => Number(r.dataset.col)))).slice(0, 3), [1, 2, 0]);
    assert.deepEqual((await headerNames(page)).slice(0, 3), [1, 2, 0]);
    await page.focus('[data-focus="show-5"]');
    await page.keyboard.press("Space");
    await page.keyboard.press("Space");
    assert.equal(await page.$eval('[data-focus="show-5"]', (n) => n.checked), true);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.focus), "show-5");
    await footerButton(page, "Done");

    // The operator choice of a filter, changed twice by arrow keys.
    await openFilters(page);
    await bodyButton(page, "Add filter");
    await page.focus('[data-focus="filter-0-operator"]');
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.$eval('[data-focus="filter-0-operator"]', (n) => n.value), "isEmpty");
    assert.equal(await page.$eval('[data-focus="filter-0-value"]', (n) => n.disabled), true);
    assert.deepEqual(problems, []);
  });
});

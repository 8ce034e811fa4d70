// The "Bulk edit" and "YRX tools" tools on databases written by mrd-gen: what the page sends (spied
// or held with the route helpers, the harness answers), what one applied change list becomes in the
// history, the presets in storage, and the guard that keeps an apply from running twice or going
// unrecorded.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { describe, test } from "node:test";
import { until } from "./support/rig.mjs";
import { cellValue, gridIdle, MRD_GEN, notice, openTableAt, passCommand, selectRow, spyCommand, tableValues, waitNotice } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

const suite = await nativeSuite("bulk", {
  fixtures: async () => {
    const gen = (name, ...options) => execFileSync(MRD_GEN, ["--output", join(suite.folder, name), ...options], { stdio: "pipe" });
    gen("rows.mrd", "--tables", "1", "--rows", "1300");
    gen("career26.mrd", "--profile", "yrx-2026");
  },
});

const KEY = "spokewright.bulk-presets.v1";

// The generic table: ids 1 to 1,300 in column 0, a random Integer in 1, a random Text in 3.
const ID = 0;
const INTEGER = 1;
const TEXT = 3;
// The profiled tables: cyclists (their team in column 4), teams, contracts, races.
const CYCLISTS = 0;
const TEAMS = 1;
const CONTRACTS = 5;
const RACES = 17;
const TEAM = 4;

const opened = suite.openWithPageSpy;

const status = (page) => page.textContent("#statusText");
const changeCount = (page) => page.textContent("#changeCount");
const toolOpen = (page) => page.$eval("#toolOverlay", (n) => !n.classList.contains("is-hidden"));
const footer = (label) => `#toolFooter button:text-is("${label}")`;
const body = (label) => `#toolBody button:text-is("${label}")`;
// Disabled, or (the button whose own call runs) unavailable through aria-disabled.
const disabled = (page, selector) => page.$eval(selector, (n) => n.disabled || n.getAttribute("aria-disabled") === "true");
const value = (page, key) => page.$eval(`[data-focus="${key}"]`, (n) => n.value);
const options = (page, key) => page.$$eval(`[data-focus="${key}"] option`, (nodes) => nodes.map((n) => n.textContent));
const summary = (page) => page.textContent("#toolFooter .footer-note");
const previewHead = (page) => page.$$eval("#toolBody .bulk-preview-head > *", (nodes) => nodes.map((n) => n.textContent));
const previewRows = (page) =>
  page.$$eval("#toolBody .bulk-preview-row", (rows) => rows.map((row) => [...row.children].map((n) => [n.textContent, n.title])));
const waitStatus = (page, text) => page.waitForFunction((t) => document.getElementById("statusText").textContent === t, text);
const waitClosed = (page) => page.waitForFunction(() => document.getElementById("toolOverlay").classList.contains("is-hidden"));

/** Applies filters through "Search & views" and waits for the page they narrow. */
async function applyFilters(page, pages, filters, { mode = "all", search = "" } = {}) {
  await page.click("#filterButton");
  await page.waitForSelector('[data-focus="search"]');
  await page.click(`#toolFooter button:text-is("Clear all")`);
  await page.fill('[data-focus="search"]', search);
  for (const [i, filter] of filters.entries()) {
    await page.click('#toolBody button:text-is("Add filter")');
    await page.selectOption(`[data-focus="filter-${i}-column"]`, String(filter.column));
    await page.selectOption(`[data-focus="filter-${i}-operator"]`, filter.operator);
    await page.fill(`[data-focus="filter-${i}-value"]`, filter.value);
  }
  await page.selectOption('[data-focus="mode"]', mode);
  const before = pages.length;
  await page.click('#toolFooter button:text-is("Apply filters")');
  await until(() => pages.length > before, "the page request after applying");
  await gridIdle(page);
}

async function openBulk(page) {
  await page.click("#bulkButton");
  await page.waitForFunction(() => document.getElementById("toolTitle").textContent.startsWith("Bulk edit · "));
}

async function openDomain(page) {
  await page.click("#domainBulkButton");
  await page.waitForFunction(() => document.getElementById("toolTitle").textContent.startsWith("YRX tools · "));
}

/** Previews and waits for the list. */
async function preview(page) {
  await page.click(footer("Preview"));
  await page.waitForSelector("#toolBody .bulk-preview");
}

describe("bulk edit", () => {
  test("a set over the current results of 300 rows is one apply, and one undo or redo is one batch of 300", async (t) => {
    const o = await opened(t, "rows.mrd");
    if (!o) return;
    const { page, problems, pages } = o;
    await openTableAt(page, 0);
    await applyFilters(page, pages, [{ column: ID, operator: "lessOrEqual", value: "300" }]);
    assert.equal(await status(page), "300 matches in 1,300 rows");
    const applies = await spyCommand(page, suite.harness, "apply_bulk_edit");
    const batches = await spyCommand(page, suite.harness, "update_cells_batch");

    await openBulk(page);
    assert.equal(await page.textContent("#toolTitle"), "Bulk edit · GEN_table_0");
    assert.equal(await value(page, "scope"), "filtered");
    assert.deepEqual(await options(page, "scope"), ["Selected (0)", "Current results (300)"]);
    assert.equal(await page.$eval('[data-focus="scope"] option[value="selected"]', (n) => n.disabled), true);
    assert.equal(await summary(page), "Nothing changes until you apply a preview.");
    assert.equal(await disabled(page, footer("Apply changes")), true);
    await page.selectOption('[data-focus="column"]', String(INTEGER));
    await page.fill('[data-focus="value"]', "7");
    await preview(page);
    assert.deepEqual(await previewHead(page), ["Validated preview", "300 changes"]);
    assert.equal(await summary(page), "300 cells will change");

    await page.click(footer("Apply changes"));
    await waitClosed(page);
    await waitStatus(page, "300 integer_1 values updated · not yet saved");
    assert.equal(applies.length, 1);
    assert.deepEqual(applies[0].request, {
      tableIndex: 0, columnIndex: INTEGER, scope: "filtered", rowIndices: [], search: null,
      filters: [{ columnIndex: ID, operator: "lessOrEqual", value: "300", secondValue: null }], filterMode: "all",
      operation: "set", value: "7",
    });
    assert.equal(pages.at(-1).offset, 0, "reloaded from the top");
    assert.equal(await changeCount(page), "300");
    assert.equal(await cellValue(page, 0, 299, INTEGER), "7");

    await page.click("#undoButton");
    await waitStatus(page, "Undid bulk edit integer_1");
    assert.deepEqual(batches.map((call) => call.updates.length), [300]);
    assert.equal(await changeCount(page), "0");
    await page.click("#redoButton");
    await waitStatus(page, "Redid bulk edit integer_1");
    assert.deepEqual(batches.map((call) => call.updates.length), [300, 300]);
    assert.equal(await changeCount(page), "300");
    assert.deepEqual(problems, []);
  });

  test("a double click on Preview or Apply changes sends one call, the footer saying so meanwhile: an increase by 5 adds 5", async (t) => {
    const o = await opened(t, "rows.mrd");
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, 0);
    await selectRow(page, 4);
    await selectRow(page, 1);
    const before = [await cellValue(page, 0, 4, INTEGER), await cellValue(page, 0, 1, INTEGER)].map(Number);
    await openBulk(page);
    assert.equal(await value(page, "scope"), "selected");
    assert.deepEqual(await options(page, "scope"), ["Selected (2)", "Current results (1,300)"]);
    assert.equal(await disabled(page, body("Save current")), true);
    assert.equal(await page.getAttribute(body("Save current"), "title"), "Switch Rows to Current results before saving a reusable preset");
    await page.selectOption('[data-focus="column"]', String(INTEGER));
    await page.selectOption('[data-focus="operation"]', "increase");
    await page.fill('[data-focus="value"]', "5");
    const previews = await passCommand(page, suite.harness, "preview_bulk_edit", { hold: true });
    await page.dblclick(footer("Preview"));
    await until(() => previews.held.length === 1, "the held preview");
    assert.equal(await summary(page), "Validating…");
    assert.deepEqual([await disabled(page, footer("Preview")), await disabled(page, footer("Apply changes"))], [true, true]);
    previews.held[0]();
    await page.waitForSelector("#toolBody .bulk-preview");
    assert.equal(previews.log.length, 1, "one preview for a double click");
    assert.equal(await summary(page), "2 cells will change");
    assert.equal(await disabled(page, footer("Preview")), false);

    const { log, held } = await passCommand(page, suite.harness, "apply_bulk_edit", { hold: true });
    await page.dblclick(footer("Apply changes"));
    await until(() => held.length === 1, "the held apply");
    assert.equal(await summary(page), "Applying…");
    assert.equal(await disabled(page, footer("Apply changes")), true);
    assert.equal(await disabled(page, footer("Preview")), true, "no preview while an apply runs");
    held[0]();
    await waitStatus(page, "2 integer_1 values updated · not yet saved");
    assert.equal(log.length, 1);
    assert.deepEqual(log[0].request.rowIndices, [4, 1], "in selection order");
    assert.deepEqual([await cellValue(page, 0, 4, INTEGER), await cellValue(page, 0, 1, INTEGER)].map(Number), before.map((n) => n + 5));
    assert.deepEqual(problems, []);
  });

  test("a preview of 1,200 changes lists the first 500; the operation and the Preview button follow the column", async (t) => {
    const o = await opened(t, "rows.mrd");
    if (!o) return;
    const { page, problems, pages } = o;
    await openTableAt(page, 0);
    await applyFilters(page, pages, [{ column: ID, operator: "lessOrEqual", value: "1200" }]);
    const first = await cellValue(page, 0, 0, INTEGER);
    await openBulk(page);
    assert.deepEqual(await options(page, "scope"), ["Selected (0)", "Current results (1,200)"]);
    // The id column, with nothing typed: a numeric column needs a value.
    assert.equal(await disabled(page, footer("Preview")), true);
    await page.selectOption('[data-focus="column"]', String(INTEGER));
    assert.deepEqual(await options(page, "operation"), ["Set value", "Increase by", "Decrease by"]);
    await page.selectOption('[data-focus="operation"]', "increase");
    await page.selectOption('[data-focus="column"]', String(TEXT));
    assert.equal(await value(page, "operation"), "set");
    assert.deepEqual(await options(page, "operation"), ["Set value"]);
    assert.equal(await page.getAttribute('[data-focus="value"]', "placeholder"), "New value");
    assert.equal(
      await page.textContent("#toolBody .bulk-note"),
      "Preview validates every affected row before anything is changed. Applying creates one undoable action.",
    );
    // A text column may be emptied (some of its cells are empty already).
    assert.equal(await disabled(page, footer("Preview")), false);
    await preview(page);
    assert.match((await previewHead(page))[1], /^\d+ changes · first 500 shown$/);
    assert.equal(await summary(page), `${(await previewHead(page))[1].split(" ")[0]} cells will change`);

    await page.selectOption('[data-focus="column"]', String(INTEGER));
    await page.fill('[data-focus="value"]', "7");
    await preview(page);
    assert.deepEqual(await previewHead(page), ["Validated preview", "1,200 changes · first 500 shown"]);
    const rows = await previewRows(page);
    assert.equal(rows.length, 500);
    assert.deepEqual(rows[0], [["Row 1", ""], [first, first], ["→", ""], ["7", "7"]]);
    assert.equal(await summary(page), "1,200 cells will change");
    assert.equal(await disabled(page, footer("Apply changes")), false);

    // Typing drops the preview without a rebuild: the field keeps the focus.
    await page.focus('[data-focus="value"]');
    await page.keyboard.type("x");
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.focus), "value");
    assert.equal(await page.$("#toolBody .bulk-preview"), null);
    assert.equal(await summary(page), "Preview again to validate the new value.");
    assert.equal(await disabled(page, footer("Apply changes")), true);

    await page.fill('[data-focus="value"]', "");
    assert.equal(await disabled(page, footer("Preview")), true);
    await page.focus('[data-focus="value"]');
    await page.keyboard.type("5");
    assert.equal(await disabled(page, footer("Preview")), false);
    assert.deepEqual(problems, []);
  });

  test("an apply whose changes are all no-ops says so and records nothing", async (t) => {
    const o = await opened(t, "rows.mrd");
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, 0);
    await selectRow(page, 0);
    await selectRow(page, 1);
    await openBulk(page);
    await page.selectOption('[data-focus="column"]', String(TEXT));
    await page.fill('[data-focus="value"]', "same");
    await preview(page);
    assert.equal(await summary(page), "2 cells will change");
    // Meanwhile the cells come to hold the value already: the apply, computed again, changes nothing.
    for (const rowIndex of [0, 1]) {
      const envelope = await suite.harness.invoke("update_cell", { tableIndex: 0, rowIndex, columnIndex: TEXT, value: "same" });
      assert.equal(envelope.ok, true);
    }
    await page.click(footer("Apply changes"));
    await waitNotice(page, "No values changed");
    assert.equal((await notice(page)).message, "Every affected cell already had the requested value.");
    assert.equal(await toolOpen(page), true);
    assert.equal(await changeCount(page), "0");
    assert.equal(await disabled(page, "#undoButton"), true);
    assert.deepEqual(problems, []);
  });

  test("presets: saved under any, loaded with all; one whose column is gone does not match; bad entries are dropped", async (t) => {
    const o = await opened(t, "rows.mrd");
    if (!o) return;
    const { page, problems, pages } = o;
    await openTableAt(page, 0);
    await applyFilters(
      page,
      pages,
      [
        { column: ID, operator: "lessOrEqual", value: "10" },
        { column: ID, operator: "greaterOrEqual", value: "1291" },
      ],
      { mode: "any", search: "1" },
    );
    await openBulk(page);
    assert.equal(await page.textContent("#toolBody .bulk-presets select"), "No saved presets");
    for (const label of ["Load", "Delete"]) assert.equal(await disabled(page, body(label)), true, label);
    await page.selectOption('[data-focus="column"]', String(INTEGER));
    await page.selectOption('[data-focus="operation"]', "decrease");
    await page.fill('[data-focus="value"]', "3");
    await page.click(body("Save current"));
    await waitNotice(page, "Name the preset");
    assert.equal((await notice(page)).message, "Enter a name before saving this bulk edit.");
    await page.fill('[data-focus="preset-name"]', "Ends");
    await page.click(body("Save current"));
    await waitNotice(page, "Preset saved");
    assert.equal((await notice(page)).message, "Ends is available for GEN_table_0.");
    const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
    assert.deepEqual({ ...stored[0], id: "" }, {
      id: "", name: "Ends", profileId: "raw", tableName: "GEN_table_0", columnName: "integer_1", operation: "decrease", value: "3", search: "1",
      filters: [
        { columnName: "id", operator: "lessOrEqual", value: "10", secondValue: null },
        { columnName: "id", operator: "greaterOrEqual", value: "1291", secondValue: null },
      ],
    });
    await page.keyboard.press("Escape");
    await applyFilters(page, pages, []);
    assert.equal(await status(page), "1,300 rows loaded");

    // Loaded over a selection: current results, the saved form, the search and the filters with "all".
    await selectRow(page, 2);
    await openBulk(page);
    assert.equal(await value(page, "scope"), "selected");
    const before = pages.length;
    await page.click(body("Load"));
    await until(() => pages.length > before, "the page request after loading");
    await gridIdle(page);
    const sent = pages.at(-1);
    assert.equal(sent.offset, 0);
    assert.equal(sent.search, "1");
    assert.equal(sent.filterMode, "all");
    assert.deepEqual(sent.filters, [
      { columnIndex: ID, operator: "lessOrEqual", value: "10", secondValue: null },
      { columnIndex: ID, operator: "greaterOrEqual", value: "1291", secondValue: null },
    ]);
    assert.equal(await page.$eval("#rowSearch", (n) => n.value), "1");
    assert.equal(await page.textContent("#filterCount"), "3");
    const total = await page.evaluate(() => window.__frame.state.tablePage.totalRows);
    await page.waitForFunction((n) => document.querySelector('[data-focus="scope"] option[value="filtered"]').textContent === `Current results (${n})`, total);
    assert.equal(await value(page, "scope"), "filtered");
    assert.equal(await value(page, "column"), String(INTEGER));
    assert.equal(await value(page, "operation"), "decrease");
    assert.equal(await value(page, "value"), "3");

    // Entries that no longer fit, or never were presets.
    await page.evaluate((key) => {
      const list = JSON.parse(localStorage.getItem(key));
      const base = { ...list[0], filters: [] };
      list.push(
        { ...base, id: "9-a", name: "Gone column", columnName: "nope" },
        { ...base, id: "9-b", name: "Gone filter", filters: [{ columnName: "nope", operator: "equals", value: "1" }] },
        { ...base, id: "9-c", name: "Null filter", filters: [null] },
        { ...base, id: "9-d", name: "Odd operator", filters: [{ columnName: "id", operator: "like", value: "1" }] },
        { ...base, id: "9-e", name: "Odd operation", operation: "multiply" },
      );
      localStorage.setItem(key, JSON.stringify(list));
    }, KEY);
    await page.keyboard.press("Escape");
    await openBulk(page);
    assert.deepEqual(await options(page, "preset-choice"), ["Ends", "Gone column", "Gone filter"]);
    for (const name of ["Gone column", "Gone filter"]) {
      await page.selectOption('[data-focus="preset-choice"]', { label: name });
      const requests = pages.length;
      await page.click(body("Load"));
      await waitNotice(page, "Preset no longer matches");
      assert.equal((await notice(page)).message, "One or more saved columns are missing from this table.");
      assert.equal(pages.length, requests, "nothing reloaded");
      await page.evaluate(() => document.getElementById("toast").classList.add("is-hidden"));
    }

    // Delete writes the list as read: the malformed entries go with it.
    await page.selectOption('[data-focus="preset-choice"]', { label: "Gone column" });
    await page.click(body("Delete"));
    assert.deepEqual(await options(page, "preset-choice"), ["Ends", "Gone filter"]);
    assert.deepEqual(await page.evaluate((key) => JSON.parse(localStorage.getItem(key)).map((p) => p.id), KEY), [stored[0].id, "9-b"]);

    // A save that storage refuses is not reported as saved.
    await page.evaluate(() => {
      Storage.prototype.setItem = () => {
        throw new DOMException("full", "QuotaExceededError");
      };
    });
    await page.selectOption('[data-focus="scope"]', "filtered");
    await page.fill('[data-focus="preset-name"]', "Lost");
    await page.click(body("Save current"));
    await waitNotice(page, "Could not store the preset");
    assert.equal((await notice(page)).message, "Browser storage refused the change.");
    assert.deepEqual(problems, []);
  });
});

describe("YRX tools", () => {
  test("moving two cyclists: the teams load once, the first is chosen, two tables change and one undo restores both", async (t) => {
    const o = await opened(t, "career26.mrd");
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, CYCLISTS);
    const cyclists = await tableValues(page, CYCLISTS);
    const contracts = await tableValues(page, CONTRACTS);
    // Two cyclists not on the first team, so that both move.
    const rows = cyclists.map((cells, rowIndex) => [rowIndex, cells[TEAM]]).filter(([, team]) => team !== "101").map(([rowIndex]) => rowIndex).slice(0, 2);
    assert.equal(rows.length, 2);
    for (const rowIndex of rows) await selectRow(page, rowIndex);
    const teams = await passCommand(page, suite.harness, "get_reference_options", { hold: true });
    const batches = await spyCommand(page, suite.harness, "update_cells_batch");

    await openDomain(page);
    assert.equal(await page.textContent("#toolTitle"), "YRX tools · Cyclists");
    assert.deepEqual(await options(page, "operation"), ["Adjust current abilities", "Move to another team"]);
    assert.equal(await page.textContent("#toolBody .bulk-count"), "2");
    await page.selectOption('[data-focus="operation"]', "moveCyclistsToTeam");
    await until(() => teams.held.length === 1, "the held team request");
    assert.deepEqual(teams.log, [{ tableIndex: CYCLISTS, columnIndex: TEAM, search: "", limit: 100 }]);
    assert.deepEqual(await options(page, "team"), ["Loading teams…"]);
    assert.equal(await disabled(page, '[data-focus="team"]'), true);
    assert.equal(await disabled(page, footer("Preview")), true);
    await page.selectOption('[data-focus="operation"]', "adjustCyclistAbilities");
    await page.selectOption('[data-focus="operation"]', "moveCyclistsToTeam");
    assert.deepEqual(await options(page, "team"), ["Loading teams…"], "still loading, not empty");
    assert.equal(teams.log.length, 1, "no second request");

    teams.held[0]();
    await page.waitForFunction(() => !document.querySelector('[data-focus="team"]').disabled);
    assert.equal(await value(page, "team"), "101");
    assert.equal((await options(page, "team"))[0], "Azure Energy Pro · 101");
    assert.equal(
      await page.textContent("#toolBody .bulk-note"),
      "Updates each cyclist’s current team and the team on their linked current contract. Previous-team history is preserved.",
    );
    const previews = await passCommand(page, suite.harness, "preview_domain_bulk_edit", { hold: true });
    await page.click(footer("Preview"));
    await until(() => previews.held.length === 1, "the held preview");
    assert.equal(await summary(page), "Validating…");
    assert.deepEqual([await disabled(page, footer("Preview")), await disabled(page, footer("Apply changes"))], [true, true]);
    previews.held[0]();
    await page.waitForSelector("#toolBody .bulk-preview");
    const [heading, count] = await previewHead(page);
    assert.equal(heading, "Validated cross-table preview");
    assert.match(count, /^\d+ changes across 2 tables$/);
    const lines = await previewRows(page);
    const place = `Cyclists · Team · row ${rows[0] + 1}`;
    assert.ok(lines.some((cells) => cells[0][0] === place && cells[0][1] === place && cells[3][0] === "Azure Energy Pro" && cells[3][1] === "101"), place);
    const changed = Number(count.split(" ")[0]);
    assert.equal(await summary(page), `${changed} validated cell changes`);

    await page.click(footer("Apply changes"));
    await waitClosed(page);
    await page.waitForFunction(() => /^.+ · \d+ changes · not yet saved$/.test(document.getElementById("statusText").textContent));
    assert.equal(await changeCount(page), String(changed));
    for (const rowIndex of rows) assert.equal((await tableValues(page, CYCLISTS))[rowIndex][TEAM], "101");
    assert.notDeepEqual(await tableValues(page, CONTRACTS), contracts);

    await page.click("#undoButton");
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("Undid "));
    assert.equal(batches.length, 1, "one step");
    assert.deepEqual(await tableValues(page, CYCLISTS), cyclists);
    assert.deepEqual(await tableValues(page, CONTRACTS), contracts);
    assert.equal(await changeCount(page), "0");
    assert.deepEqual(problems, []);
  });

  test("each table offers its operations; an amount of 0 or 1.5 keeps Preview disabled", async (t) => {
    const o = await opened(t, "career26.mrd");
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, TEAMS);
    await selectRow(page, 0);
    await openDomain(page);
    assert.deepEqual(await options(page, "operation"), ["Adjust entire roster"]);
    assert.equal(await page.textContent("#toolBody .bulk-field:nth-child(3) .caption"), "Ability points (+/−)");
    assert.deepEqual(
      await page.$eval('[data-focus="amount"]', (n) => [n.type, n.step, n.min, n.max, n.value]),
      ["number", "1", "-99", "99", "1"],
    );
    assert.equal(await summary(page), "Preview resolves every related row before anything changes.");
    for (const [amount, enabled] of [["0", false], ["1.5", false], ["", false], ["1e3", false], ["-2", true], ["+4", true]]) {
      await page.fill('[data-focus="amount"]', amount);
      assert.equal(await disabled(page, footer("Preview")), !enabled, amount);
    }
    assert.equal(await summary(page), "Preview again to validate the new adjustment.");
    await preview(page);
    assert.match(await summary(page), /^\d+ validated cell changes?$/);
    await page.keyboard.press("Escape");

    await openTableAt(page, RACES);
    await selectRow(page, 0);
    await openDomain(page);
    assert.deepEqual(await options(page, "operation"), ["Shift race calendar dates"]);
    assert.deepEqual(await page.$eval('[data-focus="amount"]', (n) => [n.min, n.max]), ["-3660", "3660"]);
    assert.equal(await page.textContent("#toolBody .bulk-field:nth-child(3) .caption"), "Days (+/−)");
    assert.deepEqual(problems, []);
  });
});

describe("the apply guard", () => {
  test("an apply answered after the tool closed is still recorded, and an undo meanwhile waits for it", async (t) => {
    const o = await opened(t, "rows.mrd");
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, 0);
    const original = await cellValue(page, 0, 0, TEXT);
    const applies = await passCommand(page, suite.harness, "apply_bulk_edit", { hold: true });
    await selectRow(page, 0);

    const heldApply = async (text) => {
      await openBulk(page);
      await page.selectOption('[data-focus="column"]', String(TEXT));
      await page.fill('[data-focus="value"]', text);
      await preview(page);
      const before = applies.held.length;
      await page.click(footer("Apply changes"));
      await until(() => applies.held.length > before, "the held apply");
      await page.keyboard.press("Escape");
      assert.equal(await toolOpen(page), false);
    };

    await heldApply("first");
    applies.held[0]();
    await waitStatus(page, "1 text_3 value updated · not yet saved");
    assert.equal(await changeCount(page), "1");
    assert.equal(await cellValue(page, 0, 0, TEXT), "first");
    await page.click("#undoButton");
    await waitStatus(page, "Undid bulk edit text_3");
    assert.equal(await cellValue(page, 0, 0, TEXT), original);
    assert.equal(await changeCount(page), "0");

    // Redo, then a second apply held while Ctrl+Z is pressed: the undo takes back the second apply
    // once it is recorded, not the step before it.
    await page.click("#redoButton");
    await waitStatus(page, "Redid bulk edit text_3");
    await heldApply("second");
    await page.keyboard.press("Control+z");
    applies.held[1]();
    await waitStatus(page, "Undid bulk edit text_3");
    assert.equal(await cellValue(page, 0, 0, TEXT), "first");
    assert.equal(await changeCount(page), "1");
    assert.equal(await disabled(page, "#redoButton"), false);
    assert.equal(applies.log.length, 2);
    assert.deepEqual(problems, []);
  });
});

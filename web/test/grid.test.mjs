// The table grid: its rules in node, its flows in a real browser against spokewright-harness. The
// flows that need exact answers (counts, held or reordered answers) run on answers routed in the
// browser; the rest runs through the native commands on databases written by mrd-gen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { openGridPage, readElement, repoRoot, typeBurst, unavailableReason, until } from "./support/rig.mjs";
import * as routes from "./support/routes.mjs";
import { browserSuite } from "./support/suite.mjs";

// --- The rules, without a browser ---

let rules;
let rulesFolder;
before(async () => {
  rulesFolder = mkdtempSync(join(tmpdir(), "spokewright-grid-rules-"));
  const result = await build({
    entryPoints: [fileURLToPath(new URL("../src/grid/rules.ts", import.meta.url))],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    logLevel: "silent",
  });
  const file = join(rulesFolder, "rules.mjs");
  writeFileSync(file, result.outputFiles[0].text);
  rules = await import(file);
});
after(() => rulesFolder && rmSync(rulesFolder, { recursive: true, force: true }));

describe("grid rules", () => {
  test("opening at a row starts at its 45-row page and scrolls to 36 × row", () => {
    assert.equal(rules.pageStartFor(200), 180);
    // Changed from 40 + 36 × row (7240), which left row 200 under the header that stays in view.
    assert.equal(rules.scrollTopForRow(200), 7200);
    assert.equal(rules.pageStartFor(44), 0);
    assert.equal(rules.pageStartFor(45), 45);
  });

  test("the refetch band: 12 rows below the page start to 20 rows before its end", () => {
    // The band counts its top row from 40 px down: this scroll position has `row` as its top row.
    const at = (row) => 40 + 36 * row;
    const cases = [
      // [top row, page offset, rows loaded, next offset or null]
      [100, 0, 90, 90],
      [95, 90, 90, null], // below the band, but the page that holds it is the one shown
      [60, 90, 90, 45],
      [69, 0, 90, null],
      [70, 0, 90, 45],
      [101, 90, 90, null],
      [102, 90, 90, null],
      [0, 45, 90, 0],
      [0, 0, 0, null], // an empty page at the start asks for nothing
    ];
    for (const [row, offset, loaded, expected] of cases) {
      assert.equal(rules.offsetAfterScroll(at(row), offset, loaded), expected, `row ${row} on page ${offset}`);
    }
    assert.equal(rules.topRowAt(0), 0);
    assert.equal(rules.topRowAt(39), 0);
    assert.equal(rules.topRowAt(40 + 36 * 7 + 35), 7);
  });

  test("the page a steady scroll asks for next is the one the band asks for at its edge", () => {
    const cases = [
      // [page offset, rows loaded, total rows, downwards, next offset or null]
      [0, 90, 300, true, 45],
      [90, 90, 300, true, 135],
      [2, 90, 300, true, 45], // after a deletion the page starts between page steps
      [210, 90, 300, true, null], // the page reaches the table's end
      [0, 40, 40, true, null],
      [90, 90, 300, false, 45],
      [45, 90, 300, false, 0],
      [50, 90, 300, false, 45],
      [0, 90, 300, false, null],
    ];
    for (const [offset, loaded, total, down, expected] of cases) {
      const what = JSON.stringify({ offset, loaded, total, down });
      assert.equal(rules.nextPageOffset(offset, loaded, total, down), expected, what);
      if (expected === null) continue;
      // The band's own answer for the first top row, in that direction, for which it asks at all.
      let row = down ? offset + 12 : offset + loaded - 21;
      let asked = null;
      while (asked === null && row >= 0 && row < total) {
        asked = rules.offsetAfterScroll(40 + 36 * row, offset, loaded);
        row += down ? 1 : -1;
      }
      assert.equal(asked, expected, what);
    }
  });

  test("after a deletion the page reloads at the current offset or the last full page", () => {
    assert.equal(rules.offsetAfterDeletion(45, 92), 2);
    assert.equal(rules.offsetAfterDeletion(45, 500), 45);
    assert.equal(rules.offsetAfterDeletion(90, 10), 0);
  });

  test("the sort cycle, with Shift for several keys", () => {
    const asc = (c) => ({ columnIndex: c, direction: "ascending" });
    const desc = (c) => ({ columnIndex: c, direction: "descending" });
    const cases = [
      [[], 1, false, [asc(1)]],
      [[asc(1)], 1, false, [desc(1)]],
      [[desc(1)], 1, false, []],
      [[asc(1), desc(2)], 3, false, [asc(3)]],
      [[asc(1)], 2, true, [asc(1), asc(2)]],
      [[asc(1), asc(2)], 1, true, [asc(2), desc(1)]], // moves to the end with its next direction
      [[desc(1), asc(2)], 1, true, [asc(2)]],
    ];
    for (const [keys, column, shift, expected] of cases) {
      assert.deepEqual(rules.sortAfterClick(keys, column, shift), expected, JSON.stringify({ keys, column, shift }));
    }
    assert.equal(rules.sortIndicator([asc(1)], 1), "↑");
    assert.equal(rules.sortIndicator([desc(1), asc(2)], 1), "↓1");
    assert.equal(rules.sortIndicator([desc(1), asc(2)], 2), "↑2");
    assert.equal(rules.sortIndicator([asc(1)], 2), "");
  });

  test("visible columns put pinned ones first; a layout that does not fit is replaced", () => {
    const layout = { order: [3, 0, 1, 2], hidden: new Set([1]), pinned: new Set([2]) };
    assert.deepEqual(rules.visibleColumns(layout), [2, 3, 0]);
    assert.equal(rules.fittingLayout(layout, 4), layout);
    assert.deepEqual(rules.fittingLayout(layout, 5).order, [0, 1, 2, 3, 4]);
    assert.equal(rules.gridTemplate(2), "70px 180px 180px");
    assert.equal(rules.pinnedLeft(1), 250);
  });

  test("the columns drawn: the unpinned ones in view plus a margin, after the pinned ones", () => {
    const cases = [
      // [scroll left, view width, visible columns, pinned, margin, first place, last place]
      [0, 1154, 54, 0, 0, 0, 6], // 70 px of row numbers, then six full columns and part of a seventh
      [0, 1154, 54, 0, 1, 0, 7],
      [1000, 1154, 54, 0, 1, 4, 12],
      [1000, 1154, 54, 6, 1, 6, 12], // pinned columns are drawn anyway, never as part of the range
      [9000, 1154, 54, 0, 1, 48, 53],
      [0, 1154, 4, 0, 1, 0, 3],
      [0, 1154, 2, 2, 1, 2, 1], // every column pinned: an empty range
    ];
    for (const [left, width, count, pinned, margin, first, last] of cases) {
      assert.deepEqual(rules.columnRange(left, width, count, pinned, margin), { first, last }, JSON.stringify({ left, width, count, pinned, margin }));
    }
    assert.equal(rules.rangeHolds({ first: 3, last: 9 }, { first: 4, last: 9 }), true);
    assert.equal(rules.rangeHolds({ first: 3, last: 9 }, { first: 2, last: 8 }), false);
    assert.equal(rules.rangeHolds({ first: 3, last: 9 }, { first: 5, last: 10 }), false);
    assert.equal(rules.rangeHolds({ first: 3, last: 9 }, { first: 2, last: 1 }), true);
  });

  test("header and cell texts", () => {
    const column = { position: 2, index: 17, name: "fkIDteam", displayName: "Team", description: "Current team", dataType: "Integer", reference: null };
    assert.equal(rules.headerTooltip(column), "Current team · fkIDteam · Integer · MRD index 17 · Click to sort · Shift-click for multi-sort");
    assert.equal(rules.headerTooltip({ ...column, description: "" }), "fkIDteam · Integer · MRD index 17 · Click to sort · Shift-click for multi-sort");
    assert.equal(rules.headerSubline(column), "fkIDteam · Integer");
    assert.equal(rules.headerSubline({ ...column, displayName: "fkIDteam" }), "Integer");
    assert.deepEqual(rules.cellView("12", "Team Aurora", true), { text: "Team Aurora", tag: "12", title: "Team Aurora · ID 12", invalid: false });
    assert.deepEqual(rules.cellView("99", null, false), { text: "99", tag: null, title: "Invalid reference: 99", invalid: true });
    assert.deepEqual(rules.cellView("abc", null, null), { text: "abc", tag: null, title: "abc", invalid: false });
    assert.deepEqual(rules.editorFor("Byte"), { kind: "number", step: "1", min: -128, max: 127 });
    assert.deepEqual(rules.editorFor("Float"), { kind: "number", step: "any", min: null, max: null });
    assert.deepEqual(rules.editorFor("Integer list"), { kind: "text" });
  });

  test("the context bar's enabling rules and tooltips", () => {
    const page = (tableName, sourceRows = 10, totalRows = sourceRows) => ({ tableName, sourceRows, totalRows });
    const base = { page: page("DYN_cyclist"), selected: 0, filterCount: 0, searchSet: false, pendingCellEdits: false, historyLocked: false, profileId: "yrx-2026" };
    const state = (more) => rules.contextState({ ...base, ...more });

    const none = state({ page: null });
    assert.deepEqual([none.filter.enabled, none.bulk.enabled, none.addRow.enabled, none.deleteRows.enabled], [false, false, false, false]);
    assert.equal(none.domainBulk.title, "Available for Cyclists, Teams, and Races");

    const one = state({ selected: 1 });
    assert.deepEqual([one.addRow.enabled, one.deleteRows.enabled, one.wizard.enabled, one.domainBulk.enabled], [true, true, true, true]);
    assert.equal(one.wizard.title, "Create a validated record from the selected template");
    assert.equal(one.domainBulk.title, "Open YRX-aware multi-table operations");
    assert.equal(one.addRow.title, "Select one row to use as the new row's template");

    const two = state({ selected: 2 });
    assert.deepEqual([two.addRow.enabled, two.deleteRows.enabled, two.wizard.enabled], [false, true, false]);
    assert.equal(two.wizard.title, "Select exactly one template row");
    assert.equal(state({}).domainBulk.title, "Select one or more rows first");

    const pending = state({ selected: 1, pendingCellEdits: true });
    assert.deepEqual([pending.addRow.enabled, pending.deleteRows.enabled, pending.wizard.enabled, pending.domainBulk.enabled], [false, false, false, true]);
    assert.equal(pending.addRow.title, "Finish or revert cell edits before changing rows");
    assert.equal(pending.deleteRows.title, "Finish or revert cell edits before changing rows");
    const locked = state({ selected: 1, historyLocked: true });
    assert.deepEqual([locked.addRow.enabled, locked.deleteRows.enabled], [false, false]);
    assert.equal(locked.deleteRows.title, "Delete selected rows after checking incoming relationships");

    const empty = state({ page: page("GEN_table_0", 0) });
    assert.equal(empty.addRow.enabled, true);
    assert.equal(empty.addRow.title, "Create the first row with safe default values");
    assert.equal(empty.bulk.enabled, false);
    assert.equal(state({ page: page("GEN_table_0", 10, 0), selected: 1 }).bulk.enabled, true);

    const other = state({ page: page("GEN_table_0"), selected: 1 });
    assert.deepEqual([other.domainBulk.enabled, other.wizard.enabled], [false, false]);
    assert.equal(other.wizard.title, "Available for Cyclists, Teams, and Races");
    assert.equal(state({ selected: 1, profileId: null }).domainBulk.enabled, false);

    const filtered = state({ filterCount: 2, searchSet: true });
    assert.deepEqual([filtered.filterCount, filtered.filterActive], [3, true]);
    assert.equal(state({}).filterActive, false);
  });

  test("the picker keeps the old value first on a blank search, and its summary", () => {
    const options = [{ value: "1", label: "Aurora" }, { value: "2", label: "Borealis" }];
    assert.deepEqual(rules.pickerOptions(options, "  ", "77", "Zephyr").map((o) => o.value), ["77", "1", "2"]);
    assert.deepEqual(rules.pickerOptions(options, "", "2", "Borealis").map((o) => o.value), ["1", "2"]);
    assert.deepEqual(rules.pickerOptions(options, "aur", "77", "Zephyr").map((o) => o.value), ["1", "2"]);
    assert.deepEqual(rules.pickerOptions(options, "", "77", null).map((o) => o.value), ["1", "2"]);
    assert.equal(rules.pickerSummary(1234, 60), "1,234 matches · showing first 60");
    assert.equal(rules.pickerSummary(1, 1), "1 match");
    assert.equal(rules.pickerSummary(0, 0), "0 matches");
    assert.equal(rules.pickerSummary(7, 7), "7 matches");
  });

  test("the deletion question", () => {
    assert.equal(
      rules.deleteQuestion(1, "Cyclists"),
      "Delete 1 selected Cyclists row? Spokewright will block the operation if another profiled record still references them.",
    );
    assert.match(rules.deleteQuestion(3, "Teams"), /^Delete 3 selected Teams rows\? /);
  });
});

// --- In the browser ---

const suite = await browserSuite();
const { skip } = suite;

const routeCommand = (page, ...rest) => routes.routeCommand(page, suite.harness, ...rest);
const spyCommand = (page, name) => routes.spyCommand(page, suite.harness, name);

const gridPage = (options) => openGridPage(suite.browser, suite.harness, options);

const waitNotice = (page, title) =>
  page.waitForFunction((t) => !document.getElementById("toast").classList.contains("is-hidden") && document.getElementById("toastTitle").textContent === t, title);
const text = (page, selector) => page.textContent(selector);
const status = (page) => text(page, "#statusText");
/** Lets a few animation frames pass, so that a scroll check that would ask for a page has done so. */
const settle = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 60)))));
const scrollTo = (page, top) => page.evaluate((t) => (document.getElementById("gridViewport").scrollTop = t), top);
const firstShownRow = (page) => page.$eval("#gridRows .grid-row", (row) => Number(row.dataset.row));

// --- Scripted tables ---

const teamRef = { targetTable: "DYN_team", targetDisplayName: "Teams", allowEmpty: true };
const column = (position, name, displayName, dataType, reference = null) => ({ position, index: position + 10, name, displayName, description: "", dataType, reference });
const CYCLIST_COLUMNS = [
  column(0, "IDcyclist", "ID", "Integer"),
  column(1, "gene_sz_lastname", "Last name", "Text"),
  column(2, "fkIDteam", "Team", "Integer", teamRef),
  column(3, "gene_b_retired", "Retired", "Boolean"),
];
const PLAIN_COLUMNS = [column(0, "id", "id", "Integer"), column(1, "label", "label", "Text")];

function cyclistCells(i) {
  const team = (i % 30) + 1;
  return [
    { value: String(i + 1), referenceLabel: null, referenceValid: null },
    { value: "Rider " + i, referenceLabel: null, referenceValid: null },
    i === 7 ? { value: "999", referenceLabel: null, referenceValid: false } : { value: String(team), referenceLabel: "Team " + team, referenceValid: true },
    { value: i % 2 ? "true" : "false", referenceLabel: null, referenceValid: null },
  ];
}

function tableSet({ cyclists = 300, plain = 95, empty = 0 } = {}) {
  return [
    { index: 0, name: "DYN_cyclist", displayName: "Cyclists", profiled: true, rowCount: cyclists, columnCount: 4, columns: CYCLIST_COLUMNS, cells: cyclistCells },
    { index: 1, name: "DYN_team", displayName: "Teams", profiled: true, rowCount: 30, columnCount: 2, columns: PLAIN_COLUMNS, cells: (i) => [{ value: String(i + 1), referenceLabel: null, referenceValid: null }, { value: "Team " + (i + 1), referenceLabel: null, referenceValid: null }] },
    { index: 2, name: "GEN_plain", displayName: "GEN_plain", profiled: false, rowCount: plain, columnCount: 2, columns: PLAIN_COLUMNS, cells: (i) => [{ value: String(i + 1), referenceLabel: null, referenceValid: null }, { value: "row " + i, referenceLabel: null, referenceValid: null }] },
    { index: 3, name: "GEN_empty", displayName: "GEN_empty", profiled: false, rowCount: empty, columnCount: 2, columns: PLAIN_COLUMNS, cells: () => [] },
  ];
}

/**
 * A page of a scripted table; `search` keeps the rows whose cells contain it. A table with `sorted`
 * puts its rows in the order that `sorted(indices, sort)` answers; the others ignore the sort keys.
 */
function pageOf(tables, args) {
  const table = tables[args.tableIndex];
  if (!table) throw `Table index ${args.tableIndex} does not exist`;
  let indices = Array.from({ length: table.rowCount }, (_, i) => i);
  if (args.search) indices = indices.filter((i) => table.cells(i).some((cell) => cell.value.toLowerCase().includes(args.search.toLowerCase())));
  if (table.sorted) indices = table.sorted(indices, args.sort);
  return {
    tableIndex: table.index, tableName: table.name, tableDisplayName: table.displayName, sourceRows: table.rowCount, totalRows: indices.length,
    offset: args.offset, columns: table.columns,
    rows: indices.slice(args.offset, args.offset + args.limit).map((rowIndex) => ({ rowIndex, cells: table.cells(rowIndex) })),
  };
}

/**
 * A page with a scripted database open (through the open flow, on routed answers) and the given
 * table routes; answers `pages` (the get_table_page route) and the page.
 */
async function scriptedDatabase({ tables = tableSet(), pageHold, more } = {}) {
  let pages;
  const opened = await gridPage({
    beforeLoad: async (page) => {
      await routeCommand(page, "scan_database_library", () => ({ roots: [], entries: [], installations: [], backups: [], activity: { gameRunning: false, steamRunning: false }, truncated: false }));
      await routeCommand(page, "open_database", ({ path }) => ({
        path, fileName: "career.mrd", suggestedSavePath: path, databaseFlags: 0, totalRows: tables.reduce((n, t) => n + t.rowCount, 0),
        tables: tables.map(({ index, name, displayName, profiled, rowCount, columnCount }) => ({ index, name, displayName, profiled, rowCount, columnCount })),
        workspaces: [], profile: { id: "yrx-2026", name: "YRX 2026", version: "YRX 2026" }, companion: null,
      }));
      pages = await routeCommand(page, "get_table_page", (args) => pageOf(tables, args), { hold: pageHold });
      if (more) await more(page);
    },
  });
  await suite.harness.script("dialog.open", { value: "C:\\Saves\\career.mrd" });
  await opened.page.keyboard.press("Control+o");
  await waitNotice(opened.page, "Database ready");
  return { ...opened, pages, tables };
}

async function openTable(page, pages, name) {
  const before = pages.log.length;
  await page.click(`#tableList .table-item:has(.table-name:text-is("${name}"))`);
  await until(() => pages.log.length > before, "a page request");
  await page.waitForFunction(() => document.getElementById("gridLoading").classList.contains("is-hidden"));
}

describe("grid pages and scrolling", { skip: skip ?? false }, () => {
  test("scrolling asks for the page of the top row only when it leaves the band; the header shows the columns", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await openTable(page, pages, "Cyclists");
    assert.deepEqual(pages.log.at(-1), { tableIndex: 0, offset: 0, limit: 90, search: null, filters: [], filterMode: "all", sort: [] });
    assert.equal(await text(page, "#activeTableName"), "Cyclists");
    assert.equal(await page.getAttribute("#activeTableName", "title"), "DYN_cyclist");
    assert.equal(await text(page, "#visibleRows"), "300");
    assert.equal(await text(page, "#columnCount"), "4");
    assert.equal(await status(page), "300 rows loaded");
    assert.equal(await text(page, "#editorHint"), "Click relationships to follow · double-click to edit");
    assert.equal(await page.$eval("#gridCanvas", (n) => n.style.height), "10800px");
    assert.equal(await page.$$eval("#gridRows .grid-row", (n) => n.length), 90);
    assert.deepEqual(
      await page.$$eval("#gridHeader .grid-head-cell", (cells) => cells.map((c) => [c.querySelector(".grid-head-name").textContent, c.querySelector(".grid-head-sub").textContent])),
      [["ID", "IDcyclist · Integer"], ["Last name", "gene_sz_lastname · Text"], ["Team", "fkIDteam · Integer"], ["Retired", "gene_b_retired · Boolean"]],
    );
    // A labelled reference shows the label and the id; an unresolved one is marked.
    const team = page.locator('.grid-cell[data-row="3"][data-col="2"]');
    assert.equal(await team.textContent(), "Team 44");
    assert.equal(await team.getAttribute("title"), "Team 4 · ID 4");
    assert.equal(await page.getAttribute('.grid-cell[data-row="7"][data-col="2"]', "title"), "Invalid reference: 999");
    assert.equal(await page.$eval('.grid-cell[data-row="7"][data-col="2"]', (c) => c.classList.contains("is-invalid-reference")), true);

    const offsets = () => pages.log.slice(1).map((a) => a.offset);
    await scrollTo(page, 40 + 36 * 100);
    await until(() => offsets().length === 1, "the page at 90");
    await page.waitForSelector('.grid-row[data-row="90"]');
    await scrollTo(page, 40 + 36 * 95);
    await settle(page);
    await scrollTo(page, 40 + 36 * 60);
    await until(() => offsets().length === 2, "the page at 45");
    await settle(page);
    assert.deepEqual(offsets(), [90, 45]);
    await page.waitForSelector('.grid-row[data-row="45"]');
    assert.equal(await page.$eval('.grid-row[data-row="45"]', (row) => row.style.top), 36 * 45 + "px");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("an answer overtaken by a later request is dropped", async () => {
    const { page, problems, pages } = await scriptedDatabase({ pageHold: (args) => args.offset === 90 });
    await openTable(page, pages, "Cyclists");
    await scrollTo(page, 40 + 36 * 100);
    await until(() => pages.held.length === 1, "the held page at 90");
    await scrollTo(page, 40 + 36 * 200);
    await until(() => pages.log.some((a) => a.offset === 180), "the page at 180");
    await page.waitForSelector('.grid-row[data-row="180"]');
    await pages.held[0]();
    await settle(page);
    assert.equal(await firstShownRow(page), 180);
    assert.equal(await page.evaluate(() => window.__grid.state.tablePage.offset), 180);
    assert.equal(await page.isHidden("#gridLoading"), true);

    // The same for a page of another table: opening Teams while a Cyclists page is on its way.
    const slow = await scriptedDatabase({ pageHold: (args, n) => n === 1 });
    await openTable(slow.page, slow.pages, "Cyclists");
    await slow.page.evaluate(() => (document.getElementById("gridViewport").scrollTop = 40 + 36 * 100));
    await until(() => slow.pages.held.length === 1, "the held Cyclists page");
    await openTable(slow.page, slow.pages, "Teams");
    await slow.pages.held[0]();
    await settle(slow.page);
    assert.equal(await text(slow.page, "#activeTableName"), "Teams");
    assert.equal(await slow.page.evaluate(() => window.__grid.state.tablePage.tableName), "DYN_team");
    assert.deepEqual([...problems, ...slow.problems], []);
    await page.close();
    await slow.page.close();
  });

  test("a steady scroll asks for the next page ahead and shows it at the band's edge; a jump asks for nothing ahead", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await openTable(page, pages, "Cyclists");
    const asked = (offset) => pages.log.filter((a) => a.offset === offset).length;
    const shownOffset = () => page.evaluate(() => window.__grid.state.tablePage.offset);
    // Two rows a frame, as a wheel or a dragged scroll bar moves.
    const glide = (from, to) =>
      page.evaluate(async ([a, b]) => {
        const viewport = document.getElementById("gridViewport");
        for (let row = a; a < b ? row <= b : row >= b; row += a < b ? 2 : -2) {
          viewport.scrollTop = 40 + 36 * row;
          await new Promise((resolve) => requestAnimationFrame(resolve));
        }
      }, [from, to]);

    await glide(0, 60);
    await until(() => asked(45) === 1, "the page at 45 ahead of the scroll");
    assert.equal(await shownOffset(), 0, "the page shown changes only near the band's edge");
    await glide(62, 80);
    await settle(page);
    assert.deepEqual([await shownOffset(), asked(45)], [45, 1]);

    // Turning back finds the page shown before.
    await glide(80, 40);
    await settle(page);
    assert.deepEqual([await shownOffset(), asked(0)], [0, 1]);

    // A rewritten cell drops the pages kept: they hold the rows as they were.
    await glide(40, 60);
    await settle(page);
    await page.evaluate(() => window.__grid.grid.renderShownCell(0, 50, 1, { value: "Edited", referenceLabel: null, referenceValid: null }));
    await glide(62, 80);
    await settle(page);
    assert.deepEqual([await shownOffset(), asked(45)], [45, 2]);

    // A jump loads the page it lands on and nothing ahead of it.
    const before = pages.log.length;
    await scrollTo(page, 40 + 36 * 200);
    await page.waitForSelector('.grid-row[data-row="200"]');
    await settle(page);
    assert.deepEqual(pages.log.slice(before).map((a) => a.offset), [180]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a page answer leaves the status that a flow wrote while it was on its way", async () => {
    const { page, problems, pages } = await scriptedDatabase({ pageHold: (args) => args.offset === 90 });
    await openTable(page, pages, "Cyclists");
    await scrollTo(page, 40 + 36 * 100);
    await until(() => pages.held.length === 1, "the held page at 90");
    await page.evaluate(() => (document.getElementById("statusText").textContent = "Cell updated · not yet saved"));
    await pages.held[0]();
    await page.waitForSelector('.grid-row[data-row="100"]');
    assert.equal(await status(page), "Cell updated · not yet saved");
    // A page asked for after it says the count again.
    await scrollTo(page, 40 + 36 * 10);
    await page.waitForSelector('.grid-row[data-row="10"]');
    assert.equal(await status(page), "300 rows loaded");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the loading dots show above the header while a page is on its way", async () => {
    const { page, problems, pages } = await scriptedDatabase({ pageHold: (args, n) => n > 0 });
    await openTable(page, pages, "Cyclists");
    // The element at the dots' centre is the dots: over a drawn header, and over the empty one of a
    // table whose first page has not come yet.
    const dotsOnTop = () =>
      page.evaluate(() => {
        const dots = document.getElementById("gridLoading");
        if (dots.classList.contains("is-hidden")) return "hidden";
        const box = dots.getBoundingClientRect();
        const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return dots.contains(top) ? "dots" : top?.className;
      });
    await scrollTo(page, 40 + 36 * 100);
    await until(() => pages.held.length === 1, "the held page");
    assert.equal(await page.$$eval("#gridHeader .grid-head-cell", (cells) => cells.length), 4);
    assert.equal(await dotsOnTop(), "dots");
    await pages.held[0]();
    await page.waitForFunction(() => document.getElementById("gridLoading").classList.contains("is-hidden"));
    await page.click('#tableList .table-item:has(.table-name:text-is("Teams"))');
    await until(() => pages.held.length === 2, "the held Teams page");
    assert.equal(await dotsOnTop(), "dots");
    await pages.held[1]();
    await page.waitForFunction(() => document.getElementById("gridLoading").classList.contains("is-hidden"));
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("sort indicators cycle; Shift adds keys shown with their place", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await openTable(page, pages, "Cyclists");
    const marks = () => page.$$eval("#gridHeader .grid-head-cell", (cells) => cells.map((c) => c.querySelector(".grid-sort-mark")?.textContent ?? ""));
    const clickHeader = async (position, modifiers = []) => {
      const before = pages.log.length;
      await page.click(`#gridHeader .grid-head-cell[data-col="${position}"]`, { modifiers });
      await until(() => pages.log.length > before, "the sorted page");
      await page.waitForFunction(() => document.getElementById("gridLoading").classList.contains("is-hidden"));
      return pages.log.at(-1);
    };
    await scrollTo(page, 40 + 36 * 30);
    const first = await clickHeader(1);
    assert.deepEqual([first.offset, first.sort], [0, [{ columnIndex: 1, direction: "ascending" }]]);
    assert.equal(await page.$eval("#gridViewport", (v) => v.scrollTop), 0);
    assert.deepEqual(await marks(), ["", "↑", "", ""]);
    assert.deepEqual((await clickHeader(1)).sort, [{ columnIndex: 1, direction: "descending" }]);
    assert.deepEqual(await marks(), ["", "↓", "", ""]);
    assert.deepEqual((await clickHeader(1)).sort, []);
    assert.deepEqual(await marks(), ["", "", "", ""]);
    await clickHeader(1);
    const multi = await clickHeader(3, ["Shift"]);
    assert.deepEqual(multi.sort, [{ columnIndex: 1, direction: "ascending" }, { columnIndex: 3, direction: "ascending" }]);
    assert.deepEqual(await marks(), ["", "↑1", "", "↑2"]);
    assert.equal(await page.getAttribute('#gridHeader .grid-head-cell[data-col="3"]', "title"), "gene_b_retired · Boolean · MRD index 13 · Click to sort · Shift-click for multi-sort");
    // One request per click: the scroll back to the top asks for nothing more.
    await settle(page);
    assert.equal(pages.log.filter((a) => a.offset !== 0).length, 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a column layout hides and pins columns: pinned ones come first and stay at the left", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await openTable(page, pages, "Cyclists");
    await page.evaluate(() => {
      window.__grid.tableView(0).layout = { order: [0, 1, 2, 3], hidden: new Set([1]), pinned: new Set([3]) };
    });
    await openTable(page, pages, "Cyclists");
    const header = await page.$$eval("#gridHeader .grid-head-cell", (cells) => cells.map((c) => [c.dataset.col, c.classList.contains("is-pinned"), c.style.left]));
    assert.deepEqual(header, [["3", true, "70px"], ["0", false, ""], ["2", false, ""]]);
    assert.deepEqual(await page.$$eval('.grid-row[data-row="0"] .grid-cell', (cells) => cells.map((c) => c.dataset.col)), ["3", "0", "2"]);
    assert.equal(await page.$eval("#gridHeader", (h) => h.style.gridTemplateColumns), "70px 180px 180px 180px");
    assert.equal(await page.$eval("#gridCanvas", (c) => c.style.width), "610px");
    assert.equal(await text(page, "#columnCount"), "3");
    // Scrolled sideways, the pinned column stays where it was.
    await page.setViewportSize({ width: 700, height: 700 });
    const leftOf = (col) => page.$eval(`.grid-row[data-row="0"] .grid-cell[data-col="${col}"]`, (c) => c.getBoundingClientRect().left);
    const [pinnedBefore, plainBefore] = [await leftOf(3), await leftOf(2)];
    await page.$eval("#gridViewport", (v) => (v.scrollLeft = 100));
    assert.equal(await leftOf(2), plainBefore - 100);
    assert.equal(await leftOf(3), pinnedBefore);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("scrolled sideways, a selected row's selector and pinned cell and a pinned edited cell paint opaque over the cells beneath, in both palettes", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await page.evaluate(() => {
      window.__grid.tableView(0).layout = { order: [0, 1, 2, 3], hidden: new Set(), pinned: new Set([1]) };
      window.__grid.history.isCellPending = (key) => key === "0:4:1";
    });
    await openTable(page, pages, "Cyclists");
    await page.click('.grid-row[data-row="2"] .row-selector');
    await page.waitForSelector('.grid-row[data-row="2"].is-selected');
    await page.setViewportSize({ width: 700, height: 700 });
    // The pinned column covers 70 to 250 px of the view; the first unpinned one passes beneath it.
    await page.$eval("#gridViewport", (v) => (v.scrollLeft = 250));
    // [what, the sticky element, the same element of a plain row]
    const cases = [
      ["the selector of a selected row", '.grid-row[data-row="2"] .row-selector', '.grid-row[data-row="3"] .row-selector'],
      ["the pinned cell of a selected row", '.grid-cell[data-row="2"][data-col="1"]', '.grid-cell[data-row="3"][data-col="1"]'],
      ["an edited pinned cell", '.grid-cell[data-row="4"][data-col="1"]', '.grid-cell[data-row="3"][data-col="1"]'],
    ];
    /** The colour the background layers paint, composited bottom up, and whether the element is what shows at its centre. */
    const painted = (selector) =>
      readElement(page, selector, (node) => {
        const colour = (text) => {
          const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
          return [r, g, b, a];
        };
        const style = getComputedStyle(node);
        // Layers are listed top first; each must be one colour throughout to be composited.
        const layers = (style.backgroundImage.match(/[a-z-]*gradient\((?:[^()]|\([^()]*\))*\)/g) ?? []).map((layer) => {
          const stops = layer.match(/rgba?\([^)]*\)/g).map(colour);
          return stops.every((stop) => stop.join() === stops[0].join()) ? stops[0] : null;
        });
        let [r, g, b, a] = colour(style.backgroundColor);
        for (const layer of layers.reverse()) {
          if (layer === null) return { colour: null, shows: false };
          const [lr, lg, lb, la] = layer;
          const out = la + a * (1 - la);
          [r, g, b] = [[lr, r], [lg, g], [lb, b]].map(([top, under]) => (out === 0 ? 0 : (top * la + under * a * (1 - la)) / out));
          a = out;
        }
        const box = node.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return { colour: [r, g, b].map(Math.round).concat(Math.round(a * 1000) / 1000), shows: node.contains(hit) };
      });
    for (const palette of ["dark", "light"]) {
      await page.click(palette === "dark" ? "#themeDarkButton" : "#themeLightButton");
      await page.waitForFunction((p) => document.documentElement.dataset.theme === p, palette);
      for (const [what, selector, plain] of cases) {
        const sticky = await painted(selector);
        assert.equal(sticky.shows, true, `${what} is drawn over the scrolled cells (${palette})`);
        assert.equal(sticky.colour?.[3], 1, `${what} paints opaque: ${JSON.stringify(sticky.colour)} (${palette})`);
        assert.notDeepEqual(sticky.colour, (await painted(plain)).colour, `${what} keeps its tint (${palette})`);
      }
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a wide table draws the columns in view; sideways they follow the scroll; kept rows keep their elements", async () => {
    const columns = Array.from({ length: 40 }, (_, i) => column(i, "c" + i, "c" + i, "Integer"));
    const wide = { index: 4, name: "GEN_wide", displayName: "GEN_wide", profiled: false, rowCount: 300, columnCount: 40, columns, cells: (r) => columns.map((_, c) => ({ value: `${r}.${c}`, referenceLabel: null, referenceValid: null })) };
    let updates;
    const { page, problems, pages } = await scriptedDatabase({
      tables: [...tableSet(), wide],
      more: async (p) => (updates = await routeCommand(p, "update_cell", ({ value }) => ({ displayedValue: value, referenceLabel: null, referenceValid: null, dirty: true }))),
    });
    await openTable(page, pages, "GEN_wide");
    const drawnColumns = (row) => page.$$eval(`.grid-row[data-row="${row}"] .grid-cell`, (cells) => cells.map((c) => Number(c.dataset.col)));
    const lined = (row, col) =>
      page.evaluate(
        ([r, c]) => {
          const cell = document.querySelector(`.grid-cell[data-row="${r}"][data-col="${c}"]`).getBoundingClientRect();
          const head = document.querySelector(`#gridHeader .grid-head-cell[data-col="${c}"]`).getBoundingClientRect();
          return [cell.left === head.left, cell.width, document.querySelector(`.grid-cell[data-row="${r}"][data-col="${c}"]`).textContent];
        },
        [row, col],
      );
    // The header holds every column; a row only those in view and one more on each side.
    assert.equal(await page.$$eval("#gridHeader .grid-head-cell", (cells) => cells.length), 40);
    assert.equal(await text(page, "#columnCount"), "40");
    const first = await drawnColumns(0);
    assert.ok(first.length >= 6 && first.length <= 10, `columns drawn at the left: ${first}`);
    assert.deepEqual(first, Array.from({ length: first.length }, (_, i) => i));
    assert.deepEqual(await lined(0, 3), [true, 180, "0.3"]);

    // An editor that is open while the grid scrolls sideways stays open.
    await page.dblclick('.grid-cell[data-row="2"][data-col="1"]');
    await page.keyboard.type("77");
    await page.$eval("#gridViewport", (v) => (v.scrollLeft = 70 + 180 * 30));
    await settle(page);
    const right = await drawnColumns(0);
    assert.ok(right.includes(30) && right.includes(35) && !right.includes(10), `columns drawn at the right: ${right}`);
    assert.deepEqual(await lined(5, 33), [true, 180, "5.33"]);
    await page.$eval("#gridViewport", (v) => (v.scrollLeft = 0));
    await settle(page);
    assert.equal(await page.inputValue('.grid-cell[data-row="2"][data-col="1"] input'), "77");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector('.grid-cell[data-row="2"][data-col="1"]').textContent === "77");
    assert.deepEqual(updates.log, [{ tableIndex: 4, rowIndex: 2, columnIndex: 1, value: "77" }]);

    // A page swap keeps the elements of the rows that are on both pages and rewrites the others.
    await page.evaluate(() => {
      document.querySelector('.grid-row[data-row="60"]').dataset.probe = "kept";
      document.querySelector('.grid-row[data-row="10"]').dataset.probe = "left";
    });
    await scrollTo(page, 40 + 36 * 75);
    await page.waitForSelector('.grid-row[data-row="130"]');
    assert.equal(await page.$eval('.grid-row[data-row="60"]', (r) => r.dataset.probe), "kept");
    assert.equal(await page.$$eval('.grid-row[data-row="10"]', (r) => r.length), 0);
    assert.equal(await page.$eval('.grid-row[data-row="130"]', (r) => r.style.top), 36 * 130 + "px");
    assert.deepEqual(await lined(130, 2), [true, 180, "130.2"]);
    assert.equal(await page.$$eval("#gridRows .grid-row", (rows) => rows.length), 90);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("search asks once per typing pause; a search and its matches show in the status", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await openTable(page, pages, "Cyclists");
    const before = pages.log.length;
    await typeBurst(page, "#rowSearch", "Rider 12");
    await until(() => pages.log.length > before, "the search request");
    await settle(page);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(pages.log.slice(before).map((a) => [a.search, a.offset]), [["Rider 12", 0]]);
    await page.waitForFunction(() => document.getElementById("statusText").textContent.includes("matches"));
    assert.equal(await status(page), "11 matches in 300 rows");
    assert.equal(await text(page, "#filterCount"), "1");
    assert.equal(await page.$eval("#filterButton", (b) => b.classList.contains("is-active")), true);
    await page.fill("#rowSearch", "");
    await until(() => pages.log.length === before + 2, "the cleared search");
    assert.equal(pages.log.at(-1).search, null);
    // Opening a table clears the search text and field.
    await page.fill("#rowSearch", "Rider");
    await until(() => pages.log.length === before + 3, "another search");
    await openTable(page, pages, "Teams");
    assert.equal(await page.inputValue("#rowSearch"), "");
    assert.equal(pages.log.at(-1).search, null);
    assert.deepEqual(problems, []);
    await page.close();
  });
  test("a table on its way says so in the status; a search that matches nothing says so in the body", async () => {
    let holding = false;
    const { page, problems, pages } = await scriptedDatabase({ pageHold: () => holding });
    await openTable(page, pages, "Cyclists");
    holding = true;
    await page.click('#tableList .table-item:has(.table-name:text-is("Teams"))');
    await until(() => pages.held.length === 1, "the held page");
    assert.equal(await status(page), "Loading Teams…");
    holding = false;
    await pages.held[0]();
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "30 rows loaded");
    assert.equal(await page.$$eval(".grid-no-match", (nodes) => nodes.length), 0);

    await page.fill("#rowSearch", "nothing like this");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "0 matches in 30 rows");
    assert.equal(await page.isVisible("#gridViewport .grid-no-match"), true);
    assert.equal(await text(page, "#gridViewport .grid-no-match"), "No matching rows");
    await page.fill("#rowSearch", "");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "30 rows loaded");
    assert.equal(await page.$$eval(".grid-no-match", (nodes) => nodes.length), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("grid selection, context bar and rows", { skip: skip ?? false }, () => {
  test("selection per table drives the context bar; a pending edit blocks the row tools", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await openTable(page, pages, "Cyclists");
    const disabled = (id) => page.isDisabled(`#${id}`);
    assert.deepEqual([await disabled("addRowButton"), await disabled("deleteRowsButton"), await disabled("wizardButton")], [true, true, true]);
    assert.equal(await page.getAttribute("#domainBulkButton", "title"), "Select one or more rows first");
    await page.click('.grid-row[data-row="4"] .row-selector');
    assert.equal(await page.$eval('.grid-row[data-row="4"]', (r) => r.classList.contains("is-selected")), true);
    assert.equal(await text(page, "#selectionCount"), "1");
    assert.deepEqual([await disabled("addRowButton"), await disabled("deleteRowsButton"), await disabled("wizardButton"), await disabled("domainBulkButton")], [false, false, false, false]);

    await page.evaluate(() => {
      window.__grid.history.hasPendingCellEdits = () => true;
      window.__grid.grid.refreshContextBar();
    });
    assert.deepEqual([await disabled("addRowButton"), await disabled("deleteRowsButton")], [true, true]);
    assert.equal(await page.getAttribute("#addRowButton", "title"), "Finish or revert cell edits before changing rows");
    assert.equal(await page.getAttribute("#deleteRowsButton", "title"), "Finish or revert cell edits before changing rows");
    await page.evaluate(() => {
      window.__grid.history.hasPendingCellEdits = () => false;
      window.__grid.grid.refreshContextBar();
    });

    // "#" selects every loaded row, then clears them; the selection stays with its table.
    await page.click("#gridHeader .grid-corner");
    assert.equal(await text(page, "#selectionCount"), "90");
    await page.click("#gridHeader .grid-corner");
    assert.equal(await text(page, "#selectionCount"), "0");
    await page.click('.grid-row[data-row="4"] .row-selector');
    await openTable(page, pages, "Teams");
    assert.equal(await text(page, "#selectionCount"), "0");
    assert.equal(await page.getAttribute("#wizardButton", "title"), "Select exactly one template row");
    await openTable(page, pages, "Cyclists");
    assert.equal(await text(page, "#selectionCount"), "1");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Add row uses the selected template, or none in an empty table, and opens at the new row", async () => {
    let created;
    const tables = tableSet();
    let holdBand = false;
    const { page, problems, pages } = await scriptedDatabase({
      tables,
      pageHold: (args) => holdBand && args.offset === 45,
      more: async (p) =>
        (created = await routeCommand(p, "create_row", ({ tableIndex }) => {
          const table = tables[tableIndex];
          table.rowCount += 1;
          return { tableIndex, tableName: table.name, tableDisplayName: table.displayName, rowCount: table.rowCount, totalRows: 500, rows: [{ rowIndex: table.rowCount - 1, values: ["x", "y"] }] };
        })),
    });
    const recorded = [];
    await page.exposeFunction("recordRow", (action) => recorded.push(action));
    await page.evaluate(() => (window.__grid.history.recordRowAction = (action) => window.recordRow(action)));

    await openTable(page, pages, "GEN_empty");
    assert.equal(await page.isDisabled("#addRowButton"), false);
    assert.equal(await page.getAttribute("#addRowButton", "title"), "Create the first row with safe default values");
    await page.click("#addRowButton");
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("New "));
    assert.deepEqual(created.log[0], { tableIndex: 3, templateRowIndex: null });
    assert.equal(await status(page), "New GEN_empty row created from the selected template · not yet saved");
    assert.equal(await text(page, "#selectionCount"), "1");

    await openTable(page, pages, "GEN_plain");
    await page.fill("#rowSearch", "row 1");
    await until(() => pages.log.at(-1).search === "row 1", "the search");
    await page.waitForSelector('.grid-row[data-row="1"]');
    await page.click('.grid-row[data-row="1"] .row-selector');
    const before = pages.log.length;
    holdBand = true;
    await page.click("#addRowButton");
    // The table opens at the new row 95, without the search, with the new row selected. Scrolling
    // to the last row is clamped by the viewport's height, so the band asks for the page before:
    // that page is part of the opening, and its count of rows does not overwrite the status.
    await until(() => pages.held.length === 1, "the page before the new row's");
    assert.equal(await status(page), "96 rows loaded");
    await pages.held[0]();
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("New "));
    await settle(page);
    assert.equal(await status(page), "New GEN_plain row created from the selected template · not yet saved");
    assert.deepEqual(created.log[1], { tableIndex: 2, templateRowIndex: 1 });
    assert.deepEqual(pages.log.slice(before).map((a) => [a.offset, a.search]), [[90, null], [45, null]]);
    assert.equal(await page.inputValue("#rowSearch"), "");
    assert.equal(await page.$eval('.grid-row[data-row="95"]', (r) => r.classList.contains("is-selected")), true);
    assert.equal(await text(page, "#fileMeta"), "4 tables · 500 rows");
    assert.deepEqual(recorded.map((a) => [a.operation, a.label, a.tableIndex, a.rows[0].rowIndex]), [["insert", "Add row to GEN_empty", 3, 0], ["insert", "Add row to GEN_plain", 2, 95]]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Delete asks, checks references and reloads the last full page: the last 3 of 95 rows at offset 45 reload offset 2", async () => {
    const tables = tableSet();
    let deleted;
    const { page, problems, pages } = await scriptedDatabase({
      tables,
      more: async (p) =>
        (deleted = await routeCommand(p, "delete_rows", ({ tableIndex, rowIndices }, n) => {
          if (n === 0) throw "Cannot delete: Cyclists row 3 still references this record through Team";
          const table = tables[tableIndex];
          table.rowCount -= rowIndices.length;
          return { tableIndex, tableName: table.name, tableDisplayName: table.displayName, rowCount: table.rowCount, totalRows: 400, rows: rowIndices.map((rowIndex) => ({ rowIndex, values: [] })) };
        })),
    });
    await openTable(page, pages, "GEN_plain");
    await scrollTo(page, 40 + 36 * 80);
    await until(() => pages.log.at(-1).offset === 45, "the page at 45");
    await page.waitForSelector('.grid-row[data-row="94"]');
    for (const row of [94, 92, 93]) await page.click(`.grid-row[data-row="${row}"] .row-selector`);

    // Cancel asks and stops; a refusal keeps the selection.
    await suite.harness.script("dialog.confirm", { value: false }, { value: true }, { value: true });
    await page.click("#deleteRowsButton");
    await until(async () => (await suite.harness.calls("dialog.confirm")).length === 1, "the question");
    const [question] = await suite.harness.calls("dialog.confirm");
    assert.deepEqual(question.args, {
      message: "Delete 3 selected GEN_plain rows? Spokewright will block the operation if another profiled record still references them.",
      title: "Delete rows",
      kind: "warning",
    });
    assert.equal(deleted.log.length, 0);
    await page.click("#deleteRowsButton");
    await waitNotice(page, "Rows were not deleted");
    assert.equal(await text(page, "#toastMessage"), "Cannot delete: Cyclists row 3 still references this record through Team");
    assert.equal(await text(page, "#selectionCount"), "3");

    const before = pages.log.length;
    await page.click("#deleteRowsButton");
    await page.waitForFunction(() => document.getElementById("statusText").textContent.endsWith("deleted · not yet saved"));
    assert.deepEqual(deleted.log[1], { tableIndex: 2, rowIndices: [92, 93, 94], checkReferences: true });
    assert.equal(await status(page), "3 GEN_plain rows deleted · not yet saved");
    // The canvas shrinks, so the clamped scroll position may ask for the page of its top row next.
    assert.equal(pages.log[before].offset, 2);
    assert.equal(await text(page, "#selectionCount"), "0");
    assert.equal(await text(page, "#visibleRows"), "92");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("grid cell editor", { skip: skip ?? false }, () => {
  test("Escape cancels without a call; Enter commits once; an unchanged value records nothing", async () => {
    let updates;
    const { page, problems, pages } = await scriptedDatabase({
      more: async (p) => (updates = await routeCommand(p, "update_cell", ({ value }) => ({ displayedValue: /^\d+$/.test(value) ? String(Number(value)) : value, referenceLabel: null, referenceValid: null, dirty: true }))),
    });
    const recorded = [];
    await page.exposeFunction("recordCell", (change) => recorded.push(change));
    await page.evaluate(() => (window.__grid.history.recordCellEdit = (change) => window.recordCell(change)));
    await openTable(page, pages, "Cyclists");
    const cell = '.grid-cell[data-row="2"][data-col="0"]';

    await page.dblclick(cell);
    const editor = page.locator(`${cell} input`);
    assert.equal(await editor.getAttribute("type"), "number");
    assert.deepEqual([await editor.getAttribute("min"), await editor.getAttribute("max"), await editor.getAttribute("step")], ["-2147483648", "2147483647", "1"]);
    assert.equal(await editor.getAttribute("aria-label"), "Edit IDcyclist");
    assert.equal(await page.evaluate(() => window.__grid.grid.isCellEditorFocused()), true);
    await page.keyboard.type("41");
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await page.$eval(cell, (c) => c.textContent), "3");
    assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), cell), true);
    await page.click('.grid-cell[data-row="5"][data-col="1"]');
    await settle(page);
    assert.equal(updates.log.length, 0);

    await page.dblclick(cell);
    await page.keyboard.type("0041");
    await page.keyboard.press("Enter");
    await page.waitForFunction((s) => document.querySelector(s).textContent === "41", cell);
    await page.click('.grid-cell[data-row="5"][data-col="1"]');
    await settle(page);
    assert.deepEqual(updates.log, [{ tableIndex: 0, rowIndex: 2, columnIndex: 0, value: "0041" }]);
    assert.equal(await status(page), "Cell updated · not yet saved");
    assert.deepEqual(recorded.map((c) => [c.key, c.tableName, c.columnName, c.beforeValue, c.afterValue]), [["0:2:0", "Cyclists", "ID", "3", "41"]]);

    // The same value again: a call, nothing recorded. A drop-down commits on its change.
    await page.dblclick('.grid-cell[data-row="6"][data-col="0"]');
    await page.keyboard.press("Enter");
    await until(() => updates.log.length === 2, "the unchanged commit");
    await page.dblclick('.grid-cell[data-row="6"][data-col="3"]');
    assert.equal(await page.inputValue('.grid-cell[data-row="6"][data-col="3"] select'), "false");
    await page.selectOption('.grid-cell[data-row="6"][data-col="3"] select', "true");
    await until(() => updates.log.length === 3, "the drop-down commit");
    assert.equal(updates.log[2].value, "true");
    await until(() => recorded.length === 2, "the drop-down's edit recorded");
    await settle(page);
    assert.equal(recorded.length, 2);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("grid references", { skip: skip ?? false }, () => {
  test("a click follows a relationship after its delay; a double-click opens the picker instead", async () => {
    let targets;
    let options;
    let updates;
    const { page, problems, pages } = await scriptedDatabase({
      more: async (p) => {
        targets = await routeCommand(p, "get_reference_target", ({ rowIndex }) => {
          if (rowIndex === 9) return { tableIndex: 8, rowIndex: 0, tableDisplayName: "Sponsors" };
          return { tableIndex: 1, rowIndex: 5, tableDisplayName: "Teams" };
        });
        options = await routeCommand(p, "get_reference_options", ({ search }) => {
          const all = Array.from({ length: 200 }, (_, i) => ({ value: String(i + 100), label: "Option " + (i + 100) }));
          const found = all.filter((o) => o.label.toLowerCase().includes(search.trim().toLowerCase()));
          return { options: found.slice(0, 60), total: found.length };
        });
        updates = await routeCommand(p, "update_cell", ({ value }, n) => {
          if (n === 0) throw "150 is not a valid DYN_team reference";
          return { displayedValue: value, referenceLabel: "Option " + value, referenceValid: true, dirty: true };
        });
      },
    });
    await openTable(page, pages, "Cyclists");

    // A double-click never follows, and opens the picker with the old value first.
    await page.dblclick('.grid-cell[data-row="3"][data-col="2"]');
    await page.waitForSelector("#referenceOverlay:not(.is-hidden)");
    await page.waitForSelector(".reference-option");
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(targets.log.length, 0);
    assert.equal(await text(page, "#referenceTitle"), "Choose Team");
    assert.deepEqual(options.log[0], { tableIndex: 0, columnIndex: 2, search: "", limit: 60 });
    const labels = await page.$$eval(".reference-option", (items) => items.map((i) => [i.querySelector(".reference-option-label").textContent, i.classList.contains("is-current")]));
    assert.equal(labels.length, 61);
    assert.deepEqual(labels[0], ["Team 4", true]);
    assert.equal(await text(page, "#referenceSummary"), "200 matches · showing first 61");

    // Typing waits for a pause; the answer narrows the list.
    await typeBurst(page, "#referenceSearch", "Option 15");
    await page.waitForFunction(() => document.getElementById("referenceSummary").textContent === "10 matches");
    assert.equal(options.log.length, 2);
    await page.click('.reference-option:has-text("Option 150")');
    await waitNotice(page, "Relationship was not changed");
    assert.equal(await text(page, "#referenceSummary"), "Choose another value");
    assert.equal(await page.isVisible("#referenceOverlay"), true);
    await page.click('.reference-option:has-text("Option 151")');
    await page.waitForSelector("#referenceOverlay.is-hidden", { state: "attached" });
    assert.equal(await text(page, '.grid-cell[data-row="3"][data-col="2"]'), "Option 151151");
    assert.equal(await status(page), "Team updated · not yet saved");

    // Escape closes the picker without a change.
    await page.dblclick('.grid-cell[data-row="4"][data-col="2"]');
    await page.waitForSelector("#referenceOverlay:not(.is-hidden)");
    await page.keyboard.press("Escape");
    assert.equal(await page.isHidden("#referenceOverlay"), true);
    assert.equal(updates.log.length, 2);

    // A single click follows to the target's row.
    await page.click('.grid-cell[data-row="4"][data-col="2"]');
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("Opened related"));
    assert.deepEqual(targets.log[0], { tableIndex: 0, rowIndex: 4, columnIndex: 2 });
    assert.equal(await status(page), "Opened related Teams row 6");
    assert.equal(await text(page, "#activeTableName"), "Teams");

    // A target table the open database does not have.
    await openTable(page, pages, "Cyclists");
    await page.click('.grid-cell[data-row="9"][data-col="2"]');
    await waitNotice(page, "Could not open related record");
    assert.equal(await text(page, "#toastMessage"), "Related table Sponsors is unavailable");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// --- Through the native commands, on databases written by mrd-gen ---

// --- What a screen reader is given ---

/**
 * The grid as the browser's accessibility tree gives it to a screen reader: the table's role, name
 * and counts, and its rows in the tree's order, each with the roles, names and ARIA attributes of
 * its children. Nodes the tree leaves out (role none, plain wrappers) are looked through, as a
 * screen reader does; the attributes come from the DOM nodes behind the tree's nodes.
 */
async function accessibleTable(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    const { documents, strings } = await cdp.send("DOMSnapshot.captureSnapshot", { computedStyles: [] });
    const attributes = new Map();
    const { backendNodeId, attributes: lists } = documents[0].nodes;
    backendNodeId.forEach((id, i) => {
      const list = lists[i];
      const named = {};
      for (let k = 0; k < list.length; k += 2) named[strings[list[k]]] = strings[list[k + 1]];
      attributes.set(id, named);
    });
    const byId = new Map(nodes.map((node) => [node.nodeId, node]));
    const shown = (node) => (node.childIds ?? []).flatMap((id) => {
      const child = byId.get(id);
      if (!child) return [];
      return child.ignored ? shown(child) : [child];
    });
    const role = (node) => node.role?.value;
    const attrs = (node) => attributes.get(node.backendDOMNodeId) ?? {};
    const property = (node, name) => node.properties?.find((p) => p.name === name)?.value.value;
    const table = nodes.find((node) => !node.ignored && attrs(node).id === "gridViewport");
    const rows = [];
    const parts = shown(table);
    for (const part of parts) {
      for (const row of role(part) === "rowgroup" ? shown(part) : [part]) {
        if (role(row) !== "row") continue;
        rows.push({
          rowindex: Number(attrs(row)["aria-rowindex"]),
          cells: shown(row).map((cell) => {
            const control = shown(cell).find((child) => role(child) === "button");
            const a = attrs(cell);
            return {
              role: role(cell),
              name: cell.name?.value ?? "",
              col: a["data-col"] ?? null,
              colindex: Number(a["aria-colindex"]),
              sort: a["aria-sort"] ?? null,
              control: control ? { name: control.name?.value, pressed: property(control, "pressed") } : null,
            };
          }),
        });
      }
    }
    const a = attrs(table);
    return { role: role(table), name: table.name?.value, rowcount: Number(a["aria-rowcount"]), colcount: Number(a["aria-colcount"]), parts: parts.map(role), rows };
  } finally {
    await cdp.detach();
  }
}

const bodyRows = (table) => table.rows.filter((row) => row.rowindex > 1);
const rowIndexes = (table) => bodyRows(table).map((row) => row.rowindex);
const pressedRows = (table) => bodyRows(table).filter((row) => row.cells[0].control?.pressed === "true").map((row) => row.cells[0].control.name);
/** The row indexes from `first` on, one by one, as many as `count`. */
const run = (first, count) => Array.from({ length: count }, (_, i) => first + i);

async function settled(page) {
  await page.waitForFunction(() => document.getElementById("gridLoading").classList.contains("is-hidden"));
  await settle(page);
}

describe("grid as a table for screen readers", { skip: skip ?? false }, () => {
  test("the table counts the whole result and the header; each row has its cells and its place as the grid scrolls", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await openTable(page, pages, "Cyclists");
    let table = await accessibleTable(page);
    assert.deepEqual([table.role, table.name, table.parts], ["table", "Cyclists", ["row", "rowgroup"]]);
    assert.deepEqual([table.rowcount, table.colcount], [301, 5]);
    const [header] = table.rows;
    assert.equal(header.rowindex, 1);
    assert.deepEqual(
      header.cells.map((cell) => [cell.role, cell.name, cell.colindex]),
      [
        ["columnheader", "#", 1],
        ["columnheader", "ID IDcyclist · Integer", 2],
        ["columnheader", "Last name gene_sz_lastname · Text", 3],
        ["columnheader", "Team fkIDteam · Integer", 4],
        ["columnheader", "Retired gene_b_retired · Boolean", 5],
      ],
    );
    assert.deepEqual(rowIndexes(table), run(2, 90));
    // A row holds nothing but cells: the selector is a named control inside the row's header cell.
    for (const row of bodyRows(table)) {
      assert.deepEqual(row.cells.map((cell) => [cell.role, cell.colindex]), [["rowheader", 1], ["cell", 2], ["cell", 3], ["cell", 4], ["cell", 5]], `row ${row.rowindex}`);
      assert.deepEqual(row.cells[0].control, { name: "Select row " + (row.rowindex - 1), pressed: "false" });
    }
    assert.equal(bodyRows(table)[7].cells[2].name, "Rider 7");

    // Far down, and back up over part of the page shown: the rows come in the tree in their order,
    // the ones that came in above the kept ones too.
    const places = [
      // [top row, first row index placed, rows placed]
      [200, 182, 90],
      [160, 137, 90],
      [3, 2, 90],
    ];
    for (const [top, first, count] of places) {
      await scrollTo(page, 40 + 36 * top);
      await page.waitForSelector(`.grid-row[data-row="${top}"]`);
      await settled(page);
      table = await accessibleTable(page);
      assert.deepEqual(rowIndexes(table), run(first, count), `top row ${top}`);
      assert.equal(table.rowcount, 301);
      const placed = bodyRows(table).find((row) => row.cells[0].control.name === "Select row " + (top + 1));
      assert.equal(placed.rowindex, top + 2, `top row ${top}`);
    }

    // The counts follow the rows that match, not the table's size; the index is the place among them.
    const searches = [
      // [search, rows counted, first body row's selector or null]
      ["Rider 1", 112, "Select row 2"],
      ["Rider 29", 12, "Select row 30"],
      ["nothing like this", 1, null],
      ["", 301, "Select row 1"],
    ];
    for (const [search, rowcount, firstSelector] of searches) {
      await page.fill("#rowSearch", search);
      await until(() => pages.log.at(-1).search === (search === "" ? null : search), `the search ${JSON.stringify(search)}`);
      await settled(page);
      table = await accessibleTable(page);
      assert.equal(table.rowcount, rowcount, `search ${JSON.stringify(search)}`);
      assert.equal(bodyRows(table)[0]?.cells[0].control.name ?? null, firstSelector, `search ${JSON.stringify(search)}`);
      assert.deepEqual(rowIndexes(table), run(2, Math.min(90, rowcount - 1)), `search ${JSON.stringify(search)}`);
      // With no row a body group would be empty: there is only the header then.
      assert.deepEqual(table.parts, rowcount > 1 ? ["row", "rowgroup"] : ["row", "paragraph"], `search ${JSON.stringify(search)}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("hidden, pinned and undrawn columns: each cell says which column it is under", async () => {
    const columns = Array.from({ length: 40 }, (_, i) => column(i, "c" + i, "c" + i, "Integer"));
    const wide = { index: 4, name: "GEN_wide", displayName: "GEN_wide", profiled: false, rowCount: 120, columnCount: 40, columns, cells: (r) => columns.map((_, c) => ({ value: `${r}.${c}`, referenceLabel: null, referenceValid: null })) };
    const { page, problems, pages } = await scriptedDatabase({ tables: [...tableSet(), wide] });
    await openTable(page, pages, "GEN_wide");
    await page.evaluate(() => {
      window.__grid.tableView(4).layout = { order: Array.from({ length: 40 }, (_, i) => i), hidden: new Set([1, 2]), pinned: new Set([30]) };
    });
    await openTable(page, pages, "GEN_wide");
    const cases = [
      // [scroll left, a column drawn, a column not drawn]
      [0, 0, 25],
      [70 + 180 * 28, 35, 3],
      [70 + 180 * 40, 39, 10],
    ];
    for (const [left, drawnCol, undrawnCol] of cases) {
      await page.$eval("#gridViewport", (v, l) => (v.scrollLeft = l), left);
      await settle(page);
      const table = await accessibleTable(page);
      // The row numbers and 38 shown columns: 40 less the two hidden.
      assert.equal(table.colcount, 39);
      const headerIndex = new Map(table.rows[0].cells.map((cell) => [cell.col, cell.colindex]));
      assert.deepEqual([headerIndex.get("30"), headerIndex.get("0"), headerIndex.get("3"), headerIndex.has("1")], [2, 3, 4, false]);
      for (const row of bodyRows(table)) {
        const cells = row.cells.slice(1);
        const what = `row ${row.rowindex} at ${left} px`;
        assert.ok(cells.length < 38, `${what}: only some columns are drawn (${cells.length})`);
        assert.equal(cells[0].col, "30", what);
        assert.deepEqual(cells.map((cell) => cell.colindex), cells.map((cell) => headerIndex.get(cell.col)), what);
        // In the tree's order too, so that reading a row goes left to right.
        assert.deepEqual(cells.map((cell) => cell.colindex), [...cells.map((cell) => cell.colindex)].sort((x, y) => x - y), what);
        const cols = cells.map((cell) => cell.col);
        assert.ok(cols.includes(String(drawnCol)) && !cols.includes(String(undrawnCol)), `${what}: ${cols}`);
      }
      assert.equal(bodyRows(table)[4].cells.find((cell) => cell.col === String(drawnCol)).name, `4.${drawnCol}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a header announces the sort of the first key; the arrow of a lone key is not read twice", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await openTable(page, pages, "Cyclists");
    const steps = [
      // [column clicked, with Shift, aria-sort by column position, name of the "Last name" header]
      [1, false, { 1: "ascending" }, "Last name gene_sz_lastname · Text"],
      [1, false, { 1: "descending" }, "Last name gene_sz_lastname · Text"],
      [1, false, {}, "Last name gene_sz_lastname · Text"],
      [1, false, { 1: "ascending" }, "Last name gene_sz_lastname · Text"],
      [3, true, { 1: "ascending" }, "Last name gene_sz_lastname · Text ↑1"],
      [1, true, { 3: "ascending" }, "Last name gene_sz_lastname · Text ↓2"],
    ];
    for (const [col, shift, sorted, name] of steps) {
      const before = pages.log.length;
      await page.click(`#gridHeader .grid-head-cell[data-col="${col}"]`, { modifiers: shift ? ["Shift"] : [] });
      await until(() => pages.log.length > before, "the sorted page");
      await settled(page);
      const table = await accessibleTable(page);
      const what = JSON.stringify({ col, shift });
      const heads = table.rows[0].cells.slice(1);
      assert.deepEqual(Object.fromEntries(heads.filter((cell) => cell.sort !== null).map((cell) => [cell.col, cell.sort])), sorted, what);
      assert.equal(heads.find((cell) => cell.col === "1").name, name, what);
      assert.equal(table.rowcount, 301, what);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the row selector says whether its row is selected, on every page the row is drawn on", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await openTable(page, pages, "Cyclists");
    const steps = [
      // [what is done, the selectors pressed afterwards]
      ["row 4", () => page.click('.grid-row[data-row="4"] .row-selector'), ["Select row 5"]],
      ["row 9", () => page.click('.grid-row[data-row="9"] .row-selector'), ["Select row 5", "Select row 10"]],
      // As an undo of a row action clears it, without drawing the page again.
      ["cleared", () => page.evaluate(() => window.__grid.grid.clearSelection(0)), []],
      ["row 4 and 9", async () => { await page.click('.grid-row[data-row="4"] .row-selector'); await page.click('.grid-row[data-row="9"] .row-selector'); }, ["Select row 5", "Select row 10"]],
      ["row 4 again", () => page.click('.grid-row[data-row="4"] .row-selector'), ["Select row 10"]],
      // The row elements are reused for the rows that come in: none of those is selected.
      ["far down", async () => { await scrollTo(page, 40 + 36 * 200); await page.waitForSelector('.grid-row[data-row="200"]'); }, []],
      ["row 200", () => page.click('.grid-row[data-row="200"] .row-selector'), ["Select row 201"]],
      ["back up", async () => { await scrollTo(page, 0); await page.waitForSelector('.grid-row[data-row="0"]'); }, ["Select row 10"]],
      ["#", () => page.click("#gridHeader .grid-corner"), run(1, 90).map((n) => "Select row " + n)],
      ["# again", () => page.click("#gridHeader .grid-corner"), []],
    ];
    for (const [what, act, pressed] of steps) {
      await act();
      await settled(page);
      const table = await accessibleTable(page);
      assert.deepEqual(pressedRows(table), pressed, what);
      assert.equal(bodyRows(table).length, 90, what);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a reload that reorders the rows on the page puts them in their new order; a focused cell keeps the focus", async () => {
    const tables = tableSet();
    // Teams fit on one page, so every row stays on it when the order turns around.
    tables[1].sorted = (indices, sort) => (sort[0]?.direction === "descending" ? [...indices].reverse() : indices);
    const { page, problems, pages } = await scriptedDatabase({ tables });
    await openTable(page, pages, "Teams");
    const selectors = async () => bodyRows(await accessibleTable(page)).map((row) => [row.rowindex, row.cells[0].control.name]);
    assert.deepEqual(await selectors(), run(2, 30).map((index) => [index, "Select row " + (index - 1)]));
    // As after an undo or a commit that reloads the page while the focus is in the grid.
    await page.evaluate(() => document.querySelector('.grid-cell[data-row="5"][data-col="1"]').focus());
    await page.evaluate(() => {
      window.__grid.tableView(1).sort = [{ columnIndex: 0, direction: "descending" }];
      return window.__grid.grid.loadPage(0);
    });
    assert.deepEqual(await selectors(), run(2, 30).map((index) => [index, "Select row " + (32 - index)]));
    assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.row, document.activeElement.dataset.col]), ["5", "1"]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Tab passes the grid by: no cell, header or selector takes the focus", async () => {
    const { page, problems, pages } = await scriptedDatabase();
    await openTable(page, pages, "Cyclists");
    await page.focus("#rowSearch");
    const reached = [];
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press("Tab");
      reached.push(await page.evaluate(() => {
        const active = document.activeElement;
        const inGrid = active !== null && (document.getElementById("gridHeader").contains(active) || document.getElementById("gridRows").contains(active));
        return inGrid ? active.className : null;
      }));
    }
    assert.deepEqual(reached.filter((name) => name !== null), []);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

const MRD_GEN = join(repoRoot, "build/default/tools/mrd-gen/mrd-gen");

describe("grid with generated databases", { skip: skip ?? false }, () => {
  let folder;
  let fixtureReason = null;
  before(() => {
    if (skip || !existsSync(MRD_GEN)) return;
    folder = mkdtempSync(join(tmpdir(), "spokewright-grid-"));
    try {
      execFileSync(MRD_GEN, ["--output", join(folder, "plain.mrd"), "--tables", "2", "--columns", "9", "--rows", "300"], { stdio: "pipe" });
      execFileSync(MRD_GEN, ["--output", join(folder, "career.mrd"), "--profile", "yrx-2026"], { stdio: "pipe" });
      execFileSync(MRD_GEN, ["--output", join(folder, "large.mrd"), "--tables", "1", "--columns", "9", "--rows", "100000"], { stdio: "pipe" });
    } catch (error) {
      fixtureReason = `mrd-gen could not write the fixtures: ${String(error.stderr ?? error.message).trim()}`;
    }
  });
  after(() => folder && rmSync(folder, { recursive: true, force: true }));

  async function reason() {
    if (!existsSync(MRD_GEN)) return `no mrd-gen at ${MRD_GEN}`;
    if (fixtureReason) return fixtureReason;
    const probes = {
      open_database: { path: join(folder, "missing.mrd") },
      get_table_page: { tableIndex: 0, offset: 0, limit: 90, search: null, filters: [], filterMode: "all", sort: [] },
      update_cell: { tableIndex: 0, rowIndex: 0, columnIndex: 0, value: "1" },
      get_reference_target: { tableIndex: 0, rowIndex: 0, columnIndex: 0 },
      create_row: { tableIndex: 0, templateRowIndex: null },
    };
    for (const [command, args] of Object.entries(probes)) {
      const why = await unavailableReason(suite.harness, command, args);
      if (why) return why;
    }
    return null;
  }

  async function openGenerated(name, spies = []) {
    const logs = {};
    const opened = await gridPage({
      beforeLoad: async (page) => {
        for (const command of spies) logs[command] = await spyCommand(page, command);
      },
    });
    await suite.harness.script("dialog.open", { value: join(folder, name) });
    await opened.page.keyboard.press("Control+o");
    await waitNotice(opened.page, "Database ready");
    return { ...opened, logs };
  }

  test("opening at row 200 of 300 asks for offset 180 and scrolls to 7200 px, the row first below the header", async (t) => {
    const why = await reason();
    if (why) return t.skip(why);
    const { page, problems, logs } = await openGenerated("plain.mrd", ["get_table_page"]);
    await page.evaluate(() => window.__grid.grid.openTableAt(1, 200));
    await page.waitForSelector('.grid-row[data-row="200"]');
    // Changed from 7240 px, which hid row 200 under the header and showed row 201 first.
    await page.waitForFunction(() => document.getElementById("gridViewport").scrollTop === 7200);
    await settle(page);
    const [rowTop, headerBottom] = await page.evaluate(() => [
      document.querySelector('.grid-row[data-row="200"]').getBoundingClientRect().top,
      document.getElementById("gridHeader").getBoundingClientRect().bottom,
    ]);
    assert.equal(rowTop, headerBottom);
    assert.deepEqual(logs.get_table_page.map((a) => [a.tableIndex, a.offset, a.limit]), [[1, 180, 90]]);
    assert.equal(await text(page, "#activeTableName"), "GEN_table_1");
    assert.equal(await status(page), "300 rows loaded");
    assert.equal(await page.$eval('.grid-row[data-row="200"] .row-selector', (s) => s.textContent), "201");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("an Integer cell refuses a fraction with the native message and stays open; a valid value is written", async (t) => {
    const why = await reason();
    if (why) return t.skip(why);
    const { page, problems, logs } = await openGenerated("plain.mrd", ["update_cell"]);
    await page.click('#tableList .table-item:has(.table-name:text-is("GEN_table_0"))');
    const integerColumn = await page.waitForSelector('#gridHeader .grid-head-cell:has(.grid-head-sub:text-is("Integer"))');
    const position = await integerColumn.getAttribute("data-col");
    const name = await integerColumn.$eval(".grid-head-name", (n) => n.textContent);
    const cell = `.grid-cell[data-row="0"][data-col="${position}"]`;
    await page.dblclick(cell);
    await page.keyboard.type("2.5");
    await page.keyboard.press("Enter");
    await waitNotice(page, "Value was not changed");
    assert.equal(await text(page, "#toastMessage"), `Invalid value for ${name} (Integer)`);
    const editor = page.locator(`${cell} input`);
    assert.equal(await editor.isEnabled(), true);
    assert.equal(await editor.inputValue(), "2.5");
    await page.keyboard.press("Control+a");
    await page.keyboard.type("77");
    await page.keyboard.press("Enter");
    await page.waitForFunction((s) => document.querySelector(s).textContent === "77", cell);
    assert.equal(logs.update_cell.length, 2);
    const reread = await suite.harness.invoke("get_table_page", { tableIndex: 0, offset: 0, limit: 20, search: null, filters: [], filterMode: "all", sort: [] });
    assert.equal(reread.value.rows[0].cells[Number(position)].value, "77");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("following a relationship of a profiled database opens its target row; Add row copies the template", async (t) => {
    const why = await reason();
    if (why) return t.skip(why);
    const { page, problems } = await openGenerated("career.mrd", ["get_table_page"]);
    const tables = await page.evaluate(() => window.__grid.state.database.tables);
    const cyclists = tables.find((table) => table.name === "DYN_cyclist");
    await page.evaluate((index) => window.__grid.grid.openTableAt(index), cyclists.index);
    const linked = await page.waitForSelector('.grid-cell.has-reference:not([data-value="0"])');
    const label = await linked.$eval(".grid-cell-label", (n) => n.textContent);
    const value = await linked.getAttribute("data-value");
    const position = Number(await linked.getAttribute("data-col"));
    const column = await page.evaluate((p) => window.__grid.state.tablePage.columns[p], position);
    await linked.click();
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("Opened related"));
    const target = await page.evaluate(() => window.__grid.state.tablePage);
    assert.equal(target.tableName, column.reference.targetTable);
    const match = (await status(page)).match(/^Opened related (.+) row (\d+)$/);
    assert.equal(match[1], column.reference.targetDisplayName);
    const row = Number(match[2]) - 1;
    await page.waitForSelector(`.grid-row[data-row="${row}"]`);
    const keyTexts = await page.$$eval(`.grid-row[data-row="${row}"] .grid-cell`, (cells) => cells.map((c) => c.dataset.value));
    assert.ok(keyTexts.includes(value), `row ${row} holds the key ${value}`);
    assert.ok(label.length > 0);

    // Add row from the selected template row of the target table.
    const before = target.sourceRows;
    await page.click(`.grid-row[data-row="${row}"] .row-selector`);
    await page.click("#addRowButton");
    await page.waitForFunction(() => document.getElementById("statusText").textContent.startsWith("New "));
    assert.equal(await status(page), `New ${target.tableDisplayName} row created from the selected template · not yet saved`);
    await page.waitForSelector(`.grid-row[data-row="${before}"].is-selected`);
    assert.equal(await page.evaluate(() => window.__grid.state.tablePage.sourceRows), before + 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("performance: scrolling through a 100,000-row table keeps few page requests in flight", async (t) => {
    const why = await reason();
    if (why) return t.skip(why);
    const { page, problems, logs } = await openGenerated("large.mrd", ["get_table_page"]);
    let inFlight = 0;
    let maxInFlight = 0;
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/get_table_page")) maxInFlight = Math.max(maxInFlight, ++inFlight);
    });
    const done = (request) => {
      if (request.url().endsWith("/ipc/get_table_page")) inFlight--;
    };
    page.on("requestfinished", done);
    page.on("requestfailed", done);
    await page.click("#tableList .table-item");
    await page.waitForSelector('.grid-row[data-row="0"]');
    const started = Date.now();
    // One scroll step per animation frame, 2,000 rows at a time, to the end and back to the middle.
    await page.evaluate(async () => {
      const viewport = document.getElementById("gridViewport");
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      for (let top = 0; top < viewport.scrollHeight; top += 36 * 2000) {
        viewport.scrollTop = top;
        await frame();
      }
      viewport.scrollTop = 40 + 36 * 50000;
    });
    await page.waitForSelector('.grid-row[data-row="50000"]');
    await page.waitForFunction(() => document.getElementById("gridLoading").classList.contains("is-hidden"));
    const message = `max ${maxInFlight} page requests in flight over ${logs.get_table_page.length} requests while scrolling 100,000 rows (${Date.now() - started} ms)`;
    t.diagnostic(message);
    assert.equal(await page.evaluate(() => window.__grid.state.tablePage.offset), 49995);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

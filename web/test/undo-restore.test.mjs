// Undo brings back every value a tool replaced, also one no typed value may be: a bulk set over a NaN
// cell and a team move over cyclists whose team row is gone, on a database mrd-gen writes with both
// faults.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { describe, test } from "node:test";
import { MRD_GEN, openTableAt, selectRow, spyCommand, tableValues } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

const CYCLISTS = 0;
const TEAMS = 1;
const CONTRACTS = 5;
const TEAM = 4;

const fixture = {};

const suite = await nativeSuite("undo-restore", {
  fixtures: async (s) => {
    const source = join(s.folder, "broken.mrd");
    execFileSync(MRD_GEN, ["--output", source, "--profile", "yrx-2026", "--fault", "nan", "--fault", "missing-team"], {
      stdio: "pipe",
    });
    const call = async (command, args) => {
      const answer = await s.harness.invoke(command, args);
      if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
      return answer.value;
    };
    await call("open_database", { path: source });
    const page = (tableIndex) =>
      call("get_table_page", { tableIndex, offset: 0, limit: 200, search: null, filters: [], filterMode: "all", sort: [] });
    const cyclists = await page(CYCLISTS);
    fixture.ability = cyclists.columns.find((c) => c.name === "value_f_current_ability").position;
    assert.equal(cyclists.rows[0].cells[fixture.ability].value, "NaN");
    // Cyclists 1 and 2 are written with a team that names no row.
    fixture.moved = [1, 2];
    fixture.gone = cyclists.rows[1].cells[TEAM].value;
    assert.equal(cyclists.rows[2].cells[TEAM].value, fixture.gone);
    const teams = await page(TEAMS);
    assert.ok(!teams.rows.some((row) => row.cells[0].value === fixture.gone));
  },
});

const footer = (label) => `#toolFooter button:text-is("${label}")`;
const waitClosed = (page) => page.waitForFunction(() => document.getElementById("toolOverlay").classList.contains("is-hidden"));
const waitUndid = (page) =>
  page.waitForFunction(() => {
    const toast = document.getElementById("toast");
    const failed = !toast.classList.contains("is-hidden") && document.getElementById("toastTitle").textContent.startsWith("Could not");
    return failed || document.getElementById("statusText").textContent.startsWith("Undid ");
  });
const notice = (page) => page.evaluate(() => (document.getElementById("toast").classList.contains("is-hidden") ? null : document.getElementById("toastMessage").textContent));

async function previewAndApply(page) {
  await page.click(footer("Preview"));
  await page.waitForSelector("#toolBody .bulk-preview");
  await page.click(footer("Apply changes"));
  await waitClosed(page);
}

describe("undo of replaced values", () => {
  test("a bulk set over a NaN cell and a team move over a missing team are undone, each in one batch", async (t) => {
    const o = await suite.openWithPageSpy(t, "broken.mrd");
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, CYCLISTS);
    const cyclists = await tableValues(page, CYCLISTS);
    const contracts = await tableValues(page, CONTRACTS);
    assert.equal(cyclists[0][fixture.ability], "NaN");
    for (const row of fixture.moved) assert.equal(cyclists[row][TEAM], fixture.gone);
    const batches = await spyCommand(page, suite.harness, "update_cells_batch");

    // "Bulk edit": set the NaN cell to 7, then undo.
    await selectRow(page, 0);
    await page.click("#bulkButton");
    await page.waitForFunction(() => document.getElementById("toolTitle").textContent.startsWith("Bulk edit · "));
    await page.selectOption('[data-focus="scope"]', "selected");
    await page.selectOption('[data-focus="column"]', String(fixture.ability));
    await page.fill('[data-focus="value"]', "7");
    await previewAndApply(page);
    assert.equal((await tableValues(page, CYCLISTS))[0][fixture.ability], "7");
    await page.click("#undoButton");
    await waitUndid(page);
    assert.equal(await notice(page), null);
    assert.equal(batches.length, 1);
    assert.deepEqual(await tableValues(page, CYCLISTS), cyclists);
    assert.equal(await page.textContent("#changeCount"), "0");

    // "YRX tools": move two cyclists of the missing team to the first team, then undo.
    await selectRow(page, 0);
    for (const row of fixture.moved) await selectRow(page, row);
    await page.click("#domainBulkButton");
    await page.waitForFunction(() => document.getElementById("toolTitle").textContent.startsWith("YRX tools · "));
    await page.selectOption('[data-focus="operation"]', "moveCyclistsToTeam");
    await page.waitForFunction(() => !document.querySelector('[data-focus="team"]').disabled);
    await previewAndApply(page);
    for (const row of fixture.moved) assert.equal((await tableValues(page, CYCLISTS))[row][TEAM], "101");
    await page.click("#undoButton");
    await waitUndid(page);
    assert.equal(await notice(page), null);
    assert.equal(batches.length, 2);
    assert.ok(batches[1].updates.every((u) => u.restore === true), "the replay is marked as a restore");
    assert.deepEqual(await tableValues(page, CYCLISTS), cyclists);
    assert.deepEqual(await tableValues(page, CONTRACTS), contracts);
    assert.equal(await page.textContent("#changeCount"), "0");
    assert.deepEqual(problems, []);
  });
});

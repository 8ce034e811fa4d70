// The grid, the pending changes and the save flow together, driven only through the page as the
// harness serves it (no test handle): cell edits, row tools, undo and redo, the drawer's reverts,
// the reference picker, Save As and the health review, on databases written by mrd-gen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { openPage } from "./support/rig.mjs";
import { clearNotice, MRD_GEN, text, waitNotice } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

const suite = await nativeSuite("editing-flow", {
  fixtures: async () => {
    const gen = (name, ...options) => execFileSync(MRD_GEN, ["--output", join(suite.folder, name), ...options], { stdio: "pipe" });
    gen("plain.mrd", "--seed", "7");
    gen("career.mrd", "--profile", "yrx-2026");
    gen("broken.mrd", "--profile", "yrx-2026", "--fault", "broken-reference");
  },
});
const { skip } = suite;

// The generic tables: column 3 is Text, column 1 Integer.
const TEXT = 3;

/** The page as served, with a fixture opened through "Choose any .mrd file" (a fresh copy of it natively). */
async function openDatabase(t, name) {
  if (suite.reason) {
    t.skip(suite.reason);
    return null;
  }
  const opened = await openPage(suite.browser, suite.harness, {
    beforeLoad: (page) =>
      page.addInitScript(() => {
        localStorage.clear();
        localStorage.setItem("spokewright.update-checks-enabled.v1", "false");
      }),
  });
  await suite.harness.script("dialog.open", { value: join(suite.folder, name) });
  await opened.page.click("#emptyOpenButton");
  await waitNotice(opened.page, "Database ready");
  await clearNotice(opened.page);
  return opened;
}

const cell = (row, col) => `#gridRows .grid-cell[data-row="${row}"][data-col="${col}"]`;
const gridIdle = (page) => page.waitForFunction(() => document.getElementById("gridLoading").classList.contains("is-hidden"));

/** Opens a table from the sidebar by its shown name and waits for its first page. */
async function openTable(page, name) {
  await page.click(`#tableList .table-item:has(.table-name:text-is("${name}"))`);
  await page.waitForFunction((n) => document.getElementById("activeTableName").textContent === n, name);
  await page.waitForSelector('#gridRows .grid-row[data-row="0"]');
  await gridIdle(page);
}

/** What a shown cell holds: its text, value, label and whether it is marked modified. */
const shown = (page, row, col) =>
  page.$eval(cell(row, col), (c) => ({ text: c.textContent, value: c.dataset.value, label: c.dataset.label ?? null, modified: c.classList.contains("is-modified") }));

/** Edits a plain cell the way a user does: double-click, type over the selected text, Enter. */
async function typeInto(page, row, col, value) {
  await page.dblclick(cell(row, col));
  await page.waitForSelector(`${cell(row, col)} .cell-editor:focus`);
  await page.keyboard.type(value);
  await page.keyboard.press("Enter");
  await page.waitForFunction(
    ([selector, v]) => {
      const c = document.querySelector(selector);
      return c && !c.classList.contains("is-editing") && c.dataset.value === v;
    },
    [cell(row, col), value],
  );
}

const counters = (page) =>
  page.evaluate(() => {
    const id = (name) => document.getElementById(name);
    return {
      count: id("changeCount").textContent,
      title: document.title,
      undo: !id("undoButton").disabled,
      redo: !id("redoButton").disabled,
    };
  });

/**
 * Presses a history key (the focus outside any cell editor) and waits for its replay and the reload
 * after it; the status line then names the step.
 */
async function historyKey(page, key, status) {
  await page.evaluate(() => (document.getElementById("statusText").textContent = ""));
  await page.keyboard.press(key);
  await page.waitForFunction((s) => document.getElementById("statusText").textContent === s, status);
  await gridIdle(page);
  assert.equal(await text(page, "#statusText"), status);
}

const tableRows = (page, name) => page.$eval(`#tableList .table-item:has(.table-name:text-is("${name}")) .table-rows`, (n) => n.textContent);
const modifiedCells = (page) => page.$$eval("#gridRows .grid-cell.is-modified", (cells) => cells.map((c) => `${c.dataset.row}:${c.dataset.col}`));
const nativeCell = async (tableIndex, rowIndex, col) =>
  (await suite.harness.invoke("get_table_page", { tableIndex, offset: rowIndex, limit: 1, search: null, filters: [], filterMode: "all", sort: [] })).value.rows[0].cells[col].value;

describe("editing in the grid with the history", { skip: skip ?? false }, () => {
  test("cell edits count, mark and title the page; Ctrl+Z and Ctrl+Y rewrite the grid; Ctrl+Z in the editor is the editor's", async (t) => {
    const opened = await openDatabase(t, "plain.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    await openTable(page, "GEN_table_0");
    const before2 = await shown(page, 2, TEXT);
    const before3 = await shown(page, 3, TEXT);
    assert.deepEqual(await counters(page), { count: "0", title: "plain.mrd — Spokewright", undo: false, redo: false });

    await typeInto(page, 2, TEXT, "First edit");
    assert.deepEqual(await shown(page, 2, TEXT), { text: "First edit", value: "First edit", label: null, modified: true });
    assert.deepEqual(await counters(page), { count: "1", title: "• plain.mrd — Spokewright", undo: true, redo: false });
    assert.equal(await text(page, "#statusText"), "Cell updated · not yet saved");
    await typeInto(page, 3, TEXT, "Second edit");
    assert.equal(await text(page, "#changeCount"), "2");
    assert.deepEqual(await modifiedCells(page), [`2:${TEXT}`, `3:${TEXT}`]);

    // The focus is on the committed cell, outside any editor.
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("grid-cell")), true);
    await historyKey(page, "Control+z", "Undid edit text_3");
    assert.deepEqual(await shown(page, 3, TEXT), before3);
    assert.deepEqual(await counters(page), { count: "1", title: "• plain.mrd — Spokewright", undo: true, redo: true });
    assert.deepEqual(await modifiedCells(page), [`2:${TEXT}`]);
    assert.equal(await nativeCell(0, 3, TEXT), before3.value);

    await historyKey(page, "Control+y", "Redid edit text_3");
    assert.deepEqual(await shown(page, 3, TEXT), { text: "Second edit", value: "Second edit", label: null, modified: true });
    assert.equal(await text(page, "#changeCount"), "2");

    // In the editor Ctrl+Z belongs to the text field: no undo, and Escape leaves the cell as it was.
    await page.dblclick(cell(4, TEXT));
    await page.waitForSelector(`${cell(4, TEXT)} .cell-editor:focus`);
    await page.keyboard.type("typed");
    await page.evaluate(() => (document.getElementById("statusText").textContent = ""));
    await page.keyboard.press("Control+z");
    await page.waitForTimeout(200);
    assert.equal(await text(page, "#statusText"), "");
    assert.deepEqual(await counters(page), { count: "2", title: "• plain.mrd — Spokewright", undo: true, redo: false });
    assert.equal((await shown(page, 3, TEXT)).value, "Second edit");
    await page.keyboard.press("Escape");
    assert.equal((await shown(page, 4, TEXT)).modified, false);

    // Undoing both edits clears the mark from the title; the header's button undoes like the key.
    await historyKey(page, "Control+z", "Undid edit text_3");
    await page.click("#undoButton");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "0");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Undid edit text_3");
    await gridIdle(page);
    assert.deepEqual(await shown(page, 2, TEXT), before2);
    assert.deepEqual(await counters(page), { count: "0", title: "plain.mrd — Spokewright", undo: false, redo: true });
    assert.deepEqual(await modifiedCells(page), []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("an undo right after a commit takes back that commit, also when Undo's click ends the editor", async (t) => {
    const opened = await openDatabase(t, "plain.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    await openTable(page, "GEN_table_0");
    const original = await Promise.all([1, 2, 3].map((row) => shown(page, row, TEXT)));
    await typeInto(page, 1, TEXT, "Older");
    // A native answer that takes a moment: the key and the click come while the commit is on its way.
    await page.route(`${suite.harness.origin}/ipc/update_cell`, async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 300));
      await route.continue();
    });
    const startEdit = async (row, value) => {
      await page.dblclick(cell(row, TEXT));
      await page.waitForSelector(`${cell(row, TEXT)} .cell-editor:focus`);
      await page.keyboard.type(value);
    };
    const values = () => Promise.all([1, 2, 3].map(async (row) => (await shown(page, row, TEXT)).text));

    await startEdit(2, "Newest");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Undid edit text_3");
    await gridIdle(page);
    assert.deepEqual(await values(), ["Older", original[1].text, original[2].text]);
    assert.equal(await text(page, "#changeCount"), "1");

    await startEdit(3, "By click");
    await page.evaluate(() => (document.getElementById("statusText").textContent = ""));
    await page.click("#undoButton");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Undid edit text_3");
    await gridIdle(page);
    assert.deepEqual(await values(), ["Older", original[1].text, original[2].text]);
    assert.deepEqual(await modifiedCells(page), [`1:${TEXT}`]);
    assert.equal(await text(page, "#changeCount"), "1");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Add row and Delete are undone and redone in the grid and the sidebar; a pending cell edit blocks them", async (t) => {
    // Deleting checks incoming relationships, which takes a profiled database; nothing refers to objectives.
    const opened = await openDatabase(t, "career.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    const table = "Cyclist Objectives";
    await openTable(page, table);
    const rowTexts = (row) => page.$$eval(`#gridRows .grid-row[data-row="${row}"] .grid-cell`, (cells) => cells.map((c) => c.dataset.value));
    const rows = Number(await tableRows(page, table));
    const total = Number((await text(page, "#fileMeta")).match(/· ([\d,]+) rows$/)[1].replace(",", ""));
    const figures = async () => ({
      sidebar: Number(await tableRows(page, table)),
      visible: Number(await text(page, "#visibleRows")),
      file: await text(page, "#fileMeta"),
      count: await text(page, "#changeCount"),
      canvas: await page.$eval("#gridCanvas", (c) => c.style.height),
    });
    const expected = (more, count) => ({
      sidebar: rows + more, visible: rows + more, file: `29 tables · ${(total + more).toLocaleString("en-US")} rows`, count: String(count), canvas: 36 * (rows + more) + "px",
    });
    const template = await rowTexts(4);

    await page.click('#gridRows .grid-row[data-row="4"] .row-selector');
    await page.click("#addRowButton");
    await page.waitForFunction((t) => document.getElementById("statusText").textContent.startsWith("New " + t + " row"), table);
    await page.waitForSelector(`#gridRows .grid-row[data-row="${rows}"].is-selected`);
    assert.deepEqual(await figures(), expected(1, 1));
    assert.equal(await text(page, "#changesSummary"), "1 row change");
    assert.deepEqual((await rowTexts(rows)).slice(1), template.slice(1), "the new row copies the template");

    await historyKey(page, "Control+z", "Undid add row to cyclist objectives");
    assert.equal(await page.$(`#gridRows .grid-row[data-row="${rows}"]`), null);
    assert.deepEqual(await figures(), expected(0, 0));
    assert.equal(await text(page, "#selectionCount"), "0");
    await historyKey(page, "Control+y", "Redid add row to cyclist objectives");
    await page.waitForSelector(`#gridRows .grid-row[data-row="${rows}"]`);
    assert.deepEqual(await figures(), expected(1, 1));

    // Deleting two rows, then undoing it: the same rows are back at their places.
    const [row1, row2] = [await rowTexts(1), await rowTexts(2)];
    await page.click('#gridRows .grid-row[data-row="1"] .row-selector');
    await page.click('#gridRows .grid-row[data-row="2"] .row-selector');
    await suite.harness.script("dialog.confirm", { value: true });
    await page.click("#deleteRowsButton");
    await page.waitForFunction((t) => document.getElementById("statusText").textContent === "2 " + t + " rows deleted · not yet saved", table);
    await gridIdle(page);
    assert.deepEqual(await figures(), expected(-1, 3));
    assert.notDeepEqual(await rowTexts(1), row1);
    await historyKey(page, "Control+z", "Undid delete 2 cyclist objectives rows");
    assert.deepEqual([await rowTexts(1), await rowTexts(2)], [row1, row2]);
    assert.deepEqual(await figures(), expected(1, 1));

    // A pending cell edit disables both row tools, whatever the selection, until it is undone.
    await page.click('#gridRows .grid-row[data-row="5"] .row-selector');
    assert.deepEqual([await page.isDisabled("#addRowButton"), await page.isDisabled("#deleteRowsButton")], [false, false]);
    await typeInto(page, 6, 1, "9");
    const tools = async () =>
      page.evaluate(() => ["addRowButton", "deleteRowsButton"].map((id) => [document.getElementById(id).disabled, document.getElementById(id).title]));
    const blocked = "Finish or revert cell edits before changing rows";
    assert.deepEqual(await tools(), [[true, blocked], [true, blocked]]);
    await historyKey(page, "Control+z", "Undid edit cyclist");
    assert.deepEqual(await tools(), [
      [false, "Select one row to use as the new row's template"],
      [false, "Delete selected rows after checking incoming relationships"],
    ]);

    // A click on a row tool ends an open editor: its edit is recorded, and the row tool does nothing.
    for (const [button, value] of [["#addRowButton", "9001"], ["#deleteRowsButton", "9002"]]) {
      await suite.harness.script("dialog.confirm", { value: true });
      await page.dblclick(cell(6, 1));
      await page.waitForSelector(`${cell(6, 1)} .cell-editor:focus`);
      await page.keyboard.type(value);
      await page.click(button);
      await page.waitForFunction(([s, v]) => document.querySelector(s)?.dataset.value === v, [cell(6, 1), value]);
      await page.waitForTimeout(300);
      assert.deepEqual(await figures(), { ...expected(1, 1), count: "2" }, button);
      assert.deepEqual(await tools(), [[true, blocked], [true, blocked]]);
      assert.deepEqual(await shown(page, 6, 1), { text: value, value, label: null, modified: true });
      await historyKey(page, "Control+z", "Undid edit cyclist");
    }

    // Revert all takes back an edit in the new row and the row itself, and drops the whole history.
    await typeInto(page, rows, 1, "8");
    await suite.harness.script("dialog.confirm", { value: true });
    await page.click("#changesButton");
    await page.click("#revertAllButton");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "All pending changes reverted");
    await gridIdle(page);
    assert.equal((await suite.harness.calls("dialog.confirm")).at(-1).args.message, "Revert all 2 unsaved changes?");
    assert.deepEqual(await figures(), expected(0, 0));
    assert.equal(await page.$(`#gridRows .grid-row[data-row="${rows}"]`), null);
    assert.deepEqual(await counters(page), { count: "0", title: "career.mrd — Spokewright", undo: false, redo: false });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the drawer's Revert and Revert all put the original values back in the grid", async (t) => {
    const opened = await openDatabase(t, "plain.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    await openTable(page, "GEN_table_2");
    const originals = [];
    for (const row of [1, 2, 3]) originals.push(await shown(page, row, TEXT));
    for (const row of [1, 2, 3]) await typeInto(page, row, TEXT, "Changed " + row);
    await page.click("#changesButton");
    assert.equal(await page.$$eval("#changesList .change-entry", (entries) => entries.length), 3);

    await page.click(`#changesList .change-entry[data-key="2:2:${TEXT}"] button:text-is("Revert")`);
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Reverted text_3");
    await gridIdle(page);
    assert.equal(await text(page, "#statusText"), "Reverted text_3");
    assert.deepEqual(await shown(page, 2, TEXT), originals[1]);
    assert.equal(await text(page, "#changeCount"), "2");
    assert.deepEqual(await page.$$eval("#changesList .change-entry", (entries) => entries.map((e) => e.dataset.key)), [`2:1:${TEXT}`, `2:3:${TEXT}`]);

    await suite.harness.script("dialog.confirm", { value: true });
    await page.click("#revertAllButton");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "All pending changes reverted");
    await gridIdle(page);
    const [question] = await suite.harness.calls("dialog.confirm");
    assert.deepEqual(question.args, { message: "Revert all 2 unsaved changes?", title: "Revert all changes", kind: "warning" });
    for (const [i, row] of [1, 2, 3].entries()) assert.deepEqual(await shown(page, row, TEXT), originals[i]);
    assert.deepEqual(await modifiedCells(page), []);
    assert.deepEqual(await counters(page), { count: "0", title: "plain.mrd — Spokewright", undo: true, redo: false });
    assert.equal(await page.isVisible("#changesEmpty"), true);
    assert.equal(await nativeCell(2, 3, TEXT), originals[2].value);

    // Revert all is one step: undoing it brings both edits back, marked.
    await page.click("#drawerUndoButton");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Undid revert all changes");
    await gridIdle(page);
    assert.deepEqual(await modifiedCells(page), [`1:${TEXT}`, `3:${TEXT}`]);
    assert.equal((await shown(page, 3, TEXT)).text, "Changed 3");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a relationship chosen in the picker is one undo step; undo shows the old label again", async (t) => {
    const opened = await openDatabase(t, "career.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    await openTable(page, "Cyclists");
    const linked = await page.waitForSelector("#gridRows .grid-cell.has-reference");
    const [row, col] = [Number(await linked.getAttribute("data-row")), Number(await linked.getAttribute("data-col"))];
    const before = await shown(page, row, col);
    assert.ok(before.label, "the cell shows a label");
    const columnName = await page.$eval(`#gridHeader .grid-head-cell[data-col="${col}"] .grid-head-name`, (n) => n.textContent);

    await page.dblclick(cell(row, col));
    await page.waitForSelector("#referenceOverlay:not(.is-hidden) .reference-option:not(.is-current)");
    const option = page.locator("#referenceResults .reference-option:not(.is-current)").first();
    const [label, value] = [await option.locator(".reference-option-label").textContent(), await option.locator(".reference-option-value").textContent()];
    await option.click();
    await page.waitForSelector("#referenceOverlay.is-hidden", { state: "attached" });
    await page.waitForFunction(([s, v]) => document.querySelector(s)?.dataset.value === v, [cell(row, col), value]);
    assert.deepEqual(await shown(page, row, col), { text: label + value, value, label, modified: true });
    assert.equal(await text(page, "#changeCount"), "1");
    await page.click("#changesButton");
    const values = await page.$$eval("#changesList .change-value", (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(values, [`${before.label} (${before.value})`, `${label} (${value})`]);
    await page.click("#closeChangesButton");

    await historyKey(page, "Control+z", "Undid edit " + columnName.toLowerCase());
    assert.deepEqual(await shown(page, row, col), before);
    assert.deepEqual(await counters(page), { count: "0", title: "career.mrd — Spokewright", undo: false, redo: true });
    await historyKey(page, "Control+y", "Redid edit " + columnName.toLowerCase());
    assert.deepEqual(await shown(page, row, col), { text: label + value, value, label, modified: true });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("saving what the grid edited", { skip: skip ?? false }, () => {
  test("Save copy through the review and the health check; the copy reopens with the edited value", async (t) => {
    const opened = await openDatabase(t, "plain.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    await openTable(page, "GEN_table_0");
    // Ctrl+S on a value the column refuses: the editor stays with its notice, and no save starts.
    await page.dblclick(cell(10, 1));
    await page.waitForSelector(`${cell(10, 1)} .cell-editor:focus`);
    await page.keyboard.type("2.5");
    await page.keyboard.press("Control+s");
    await waitNotice(page, "Value was not changed");
    await page.waitForTimeout(200);
    assert.deepEqual([await page.isVisible("#changesDrawer"), await page.isVisible("#healthOverlay")], [false, false]);
    assert.equal(await page.inputValue(`${cell(10, 1)} .cell-editor:focus`), "2.5");
    await page.keyboard.press("Escape");
    await clearNotice(page);
    // Ctrl+S in the editor of the first edit: that edit is committed and reviewed like any other.
    await page.dblclick(cell(9, TEXT));
    await page.waitForSelector(`${cell(9, TEXT)} .cell-editor:focus`);
    await page.keyboard.type("Kept on disk");
    await page.keyboard.press("Control+s");
    await page.waitForSelector("#changesDrawer:not(.is-hidden)");
    assert.equal(await text(page, "#changesTitle"), "Review before saving");
    assert.equal(await page.isVisible("#healthOverlay"), false);
    assert.equal(await page.$$eval("#changesList .change-entry", (entries) => entries.length), 1);
    await page.keyboard.press("Escape");
    await typeInto(page, 10, 1, "4242");

    await page.click("#saveButton");
    assert.equal(await text(page, "#changesTitle"), "Review before saving");
    assert.equal(await page.$$eval("#changesList .change-entry", (entries) => entries.length), 2);
    await page.click("#reviewSaveButton");
    assert.equal(await page.isVisible("#changesDrawer"), false);
    assert.equal(await page.isVisible("#continueSaveButton"), true);
    await page.waitForFunction(() => !document.getElementById("continueSaveButton").disabled);
    const copy = join(suite.folder, "saved-copy.mrd");
    await suite.harness.script("dialog.save", { value: copy });
    await page.click("#continueSaveButton");
    await waitNotice(page, "Safe copy saved");
    assert.equal(await text(page, "#toastMessage"), copy + ".");
    assert.deepEqual(await counters(page), { count: "0", title: "saved-copy.mrd — Spokewright", undo: false, redo: false });
    assert.deepEqual(await modifiedCells(page), []);
    assert.deepEqual([(await shown(page, 9, TEXT)).text, (await shown(page, 10, 1)).text], ["Kept on disk", "4242"]);
    assert.equal(await page.isVisible("#dirtyDot"), false);
    assert.ok(existsSync(copy));

    // After the save the history starts again: an edit there counts 1 against the saved value.
    await typeInto(page, 9, TEXT, "After save");
    assert.equal(await text(page, "#changeCount"), "1");
    await historyKey(page, "Control+z", "Undid edit text_3");
    assert.deepEqual(await shown(page, 9, TEXT), { text: "Kept on disk", value: "Kept on disk", label: null, modified: false });

    await clearNotice(page);
    await suite.harness.script("dialog.open", { value: copy });
    await page.keyboard.press("Control+o");
    await waitNotice(page, "Database ready");
    await openTable(page, "GEN_table_0");
    assert.deepEqual([(await shown(page, 9, TEXT)).text, (await shown(page, 10, 1)).text], ["Kept on disk", "4242"]);
    assert.deepEqual(await counters(page), { count: "0", title: "saved-copy.mrd — Spokewright", undo: false, redo: false });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a new error made in the grid blocks the save; health issues with a row open their table at that row", async (t) => {
    const opened = await openDatabase(t, "broken.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    // A duplicate identifier typed into row 81 of a table of 88 rows: a new error at a row on the second page.
    await openTable(page, "Cyclist History");
    await page.$eval("#gridViewport", (v) => (v.scrollTop = 40 + 36 * 75));
    await page.waitForSelector(cell(80, 0));
    await gridIdle(page);
    await typeInto(page, 80, 0, "1");
    await openTable(page, "Cyclists");

    await page.keyboard.press("Control+s");
    assert.equal(await text(page, "#changesTitle"), "Review before saving");
    await page.click("#reviewSaveButton");
    await page.waitForFunction(() => document.getElementById("healthFootnote").textContent !== "");
    assert.match(await text(page, "#healthOverview"), /^1 new error must be resolved/);
    assert.equal(await text(page, "#healthFootnote"), "Resolve the new errors, then run the health check again.");
    assert.equal(await page.isDisabled("#continueSaveButton"), true);
    const issues = await page.$$eval("#healthList .health-issue", (items) =>
      items.map((i) => [i.tagName, i.querySelector(".health-tag").textContent, i.querySelector(".health-issue-location").textContent]),
    );
    assert.deepEqual(issues, [
      ["BUTTON", "New", "Cyclist History · Cyclist history ID · row 81"],
      ["BUTTON", "Existing", "Team Sponsors · Sponsor · row 1"],
    ]);

    /** Clicks the issue at a place in the list; answers the row's place in the grid's viewport. */
    const follow = async (place, tableName, rowIndex) => {
      await page.click(`#healthList .health-issue:nth-child(${place})`);
      assert.equal(await page.isVisible("#healthOverlay"), false);
      await page.waitForFunction((n) => document.getElementById("activeTableName").textContent === n, tableName);
      await page.waitForSelector(`#gridRows .grid-row[data-row="${rowIndex}"]`);
      await gridIdle(page);
      assert.equal(await page.$eval("#tableList .table-item.is-active .table-name", (n) => n.textContent), tableName);
      return page.$eval(`#gridRows .grid-row[data-row="${rowIndex}"]`, (row) => {
        const [r, v] = [row.getBoundingClientRect(), document.getElementById("gridViewport").getBoundingClientRect()];
        return r.top >= v.top + 40 && r.bottom <= v.bottom;
      });
    };
    assert.equal(await follow(1, "Cyclist History", 80), true, "row 81 is in view");
    assert.equal((await shown(page, 80, 0)).modified, true);

    await page.click("#healthButton");
    await page.waitForSelector("#healthList .health-issue:nth-child(2)");
    assert.equal(await follow(2, "Team Sponsors", 0), true);
    const sponsor = await page.evaluate(
      () => [...document.querySelectorAll("#gridHeader .grid-head-cell")].find((h) => h.querySelector(".grid-head-name").textContent === "Sponsor").dataset.col,
    );
    assert.deepEqual(await page.$eval(cell(0, sponsor), (c) => [c.classList.contains("is-invalid-reference"), c.title]), [true, "Invalid reference: 1407"]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

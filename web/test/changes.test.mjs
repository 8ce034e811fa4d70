// Pending changes, undo, redo, the reverts and the changes drawer in a real browser, on databases
// written by mrd-gen and edited through the native commands the way the grid edits them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { repoRoot, until } from "./support/rig.mjs";
import { cellValue, drawerLines, editCell, editorPage, generate, MRD_GEN, text, waitNotice } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

const suite = await nativeSuite("changes");

/** A fresh copy of the generated database, opened in a new page. */
async function openFresh(t, name) {
  if (suite.reason) {
    t.skip(suite.reason);
    return null;
  }
  const path = join(suite.folder, name);
  generate(path);
  return { path, ...(await editorPage(suite.browser, suite.harness, { path })) };
}

const counters = (page) =>
  page.evaluate(() => {
    const id = (name) => document.getElementById(name);
    return {
      count: id("changeCount").textContent,
      title: document.title,
      changes: !id("changesButton").disabled,
      undo: [!id("undoButton").disabled, !id("drawerUndoButton").disabled],
      redo: [!id("redoButton").disabled, !id("drawerRedoButton").disabled],
      summary: id("changesSummary").textContent,
    };
  });

describe("pending changes", { skip: suite.skip ?? false }, () => {
  test("two edits: counters, title, drawer; undo and redo by key, button and drawer; Ctrl+Z stays out of the cell editor", async (t) => {
    const opened = await openFresh(t, "edits.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    const original = await cellValue(page, 0, 0, 3);
    assert.equal(await editCell(page, 0, 0, 3, "Alpha"), "Alpha");
    assert.equal(await editCell(page, 0, 1, 1, "00777"), "777");
    assert.deepEqual(await counters(page), {
      count: "2", title: "• edits.mrd — Spokewright", changes: true, undo: [true, true], redo: [false, false], summary: "2 cell edits",
    });
    assert.equal(await text(page, "#healthCount"), "Check");

    await page.click("#changesButton");
    assert.equal(await text(page, "#changesTitle"), "Pending changes");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "closeChangesButton");
    assert.equal(await page.isVisible("#changesEmpty"), false);
    const old777 = await page.evaluate(() => document.querySelectorAll("#changesList .change-value.is-original")[1].textContent);
    assert.deepEqual(await drawerLines(page), [
      `text_3 | GEN_table_0 · row 1 | ${original} | → | Alpha`,
      `integer_1 | GEN_table_0 · row 2 | ${old777} | → | 777`,
    ]);
    const shots = join(repoRoot, "build", "web-screenshots");
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, "changes-drawer-1440x900.png") });

    // The grid's cell editor keeps Ctrl+Z and Ctrl+Y for itself.
    await page.evaluate(() => window.__frame.setCellEditorFocused(true));
    await page.keyboard.press("Control+z");
    await page.waitForTimeout(150);
    assert.equal((await counters(page)).count, "2");
    await page.evaluate(() => window.__frame.setCellEditorFocused(false));

    // With the edited table active, the replay rewrites the shown cell and reloads the page.
    await page.evaluate(() => {
      window.__gridCalls = [];
      const grid = window.__frame.grid;
      grid.renderShownCell = (table, row, column, shown) => void window.__gridCalls.push(`cell ${table}:${row}:${column} ${shown.value}`);
      grid.reloadCurrent = async () => void window.__gridCalls.push("reload");
      window.__frame.state.activeTableIndex = 0;
    });
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "1");
    assert.equal(await text(page, "#statusText"), "Undid edit integer_1");
    assert.deepEqual(await page.evaluate(() => window.__gridCalls), [`cell 0:1:1 ${old777}`, "reload"]);
    await page.evaluate(() => (window.__frame.state.activeTableIndex = 1));
    assert.equal(await cellValue(page, 0, 1, 1), old777);
    assert.equal((await drawerLines(page)).length, 1, "the open drawer follows");
    await page.keyboard.press("Control+y");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "2");
    assert.equal(await text(page, "#statusText"), "Redid edit integer_1");

    await page.click("#drawerUndoButton");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "1");
    await page.click("#drawerUndoButton");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "0");
    assert.deepEqual(await counters(page), {
      count: "0", title: "edits.mrd — Spokewright", changes: false, undo: [false, false], redo: [true, true], summary: "No unsaved changes",
    });
    assert.equal(await page.innerText("#changesEmpty"), "Everything is saved\nEdited cells will appear here.");
    assert.equal(await cellValue(page, 0, 0, 3), original);
    assert.equal(await page.isDisabled("#revertAllButton"), true);
    assert.equal(await page.isDisabled("#reviewSaveButton"), true);

    await page.keyboard.press("Control+Shift+Z");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "1");
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#changesDrawer"), false);
    assert.equal(await page.isVisible("#changesScrim"), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Revert of one cell and Revert all replay through the commands and stay undoable", async (t) => {
    const opened = await openFresh(t, "revert.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    const originals = [await cellValue(page, 0, 2, 3), await cellValue(page, 1, 0, 1), await cellValue(page, 0, 3, 3)];
    await editCell(page, 0, 2, 3, "first");
    await editCell(page, 0, 2, 3, "second");
    await editCell(page, 1, 0, 1, "5");
    await editCell(page, 0, 3, 3, "third");
    assert.equal((await counters(page)).count, "3", "two edits of one cell are one pending change");
    await page.click("#changesButton");
    assert.equal((await drawerLines(page))[0], `text_3 | GEN_table_0 · row 3 | ${originals[0]} | → | second`);

    await page.click('.change-entry[data-key="0:2:3"] button');
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "2");
    assert.equal(await text(page, "#statusText"), "Reverted text_3");
    assert.equal(await cellValue(page, 0, 2, 3), originals[0]);
    assert.equal((await counters(page)).redo[0], false);

    await suite.harness.script("dialog.confirm", { value: false }, { value: true });
    await page.click("#revertAllButton");
    await until(async () => (await suite.harness.calls("dialog.confirm")).length === 1, "the first question");
    await page.waitForTimeout(100);
    assert.equal((await counters(page)).count, "2", "Cancel reverts nothing");
    await page.click("#revertAllButton");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "0");
    assert.deepEqual((await suite.harness.calls("dialog.confirm")).map((c) => c.args), [
      { message: "Revert all 2 unsaved changes?", title: "Revert all changes", kind: "warning" },
      { message: "Revert all 2 unsaved changes?", title: "Revert all changes", kind: "warning" },
    ]);
    assert.equal(await text(page, "#statusText"), "All pending changes reverted");
    assert.deepEqual([await cellValue(page, 1, 0, 1), await cellValue(page, 0, 3, 3)], originals.slice(1));

    // Without row actions the revert is one step on the undo stack.
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "2");
    assert.equal(await text(page, "#statusText"), "Undid revert all changes");
    assert.equal(await cellValue(page, 0, 3, 3), "third");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("rows: undo of Add row deletes it unchecked, redo restores it; a refused redo of Delete stays on the redo stack", async (t) => {
    const opened = await openFresh(t, "rows.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    // The grid's refresh and selection calls, seen through its half of the seam.
    await page.evaluate(() => {
      window.__gridCalls = [];
      const grid = window.__frame.grid;
      grid.loadPage = async (offset) => void window.__gridCalls.push("load " + offset);
      grid.clearSelection = (table) => void window.__gridCalls.push("clear " + table);
      window.__frame.state.activeTableIndex = 0;
      window.__frame.state.tablePage = { offset: 45 };
    });
    const created = await page.evaluate(async () => {
      const f = window.__frame;
      const result = await f.commands.create_row(0, 4);
      f.history.recordRowAction({ kind: "rows", label: "Add row to " + result.tableDisplayName, operation: "insert", tableIndex: 0, tableName: result.tableDisplayName, rows: result.rows });
      return result;
    });
    assert.equal(created.rows[0].rowIndex, 50);
    await page.click("#changesButton");
    assert.deepEqual(await drawerLines(page), ["+ | Rows added | GEN_table_0 · 1 row | New row: 51"]);
    assert.equal(await text(page, "#changesSummary"), "1 row change");

    await page.click("#drawerUndoButton");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "0");
    assert.equal(await text(page, "#fileMeta"), "3 tables · 150 rows");
    assert.equal(await text(page, "#statusText"), "Undid add row to gen_table_0");
    assert.deepEqual(await page.evaluate(() => window.__gridCalls), ["clear 0", "load 0"]);
    await page.click("#drawerRedoButton");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "1");
    assert.equal(await text(page, "#fileMeta"), "3 tables · 151 rows");
    assert.equal(await cellValue(page, 0, 50, 3), await cellValue(page, 0, 4, 3));

    // This database has no profile, so a deletion is only allowed unchecked; redoing it checks again.
    await page.evaluate(async () => {
      const f = window.__frame;
      const result = await f.commands.delete_rows(1, [0, 2], false);
      f.history.recordRowAction({ kind: "rows", label: "Delete 2 GEN_table_1 rows", operation: "delete", tableIndex: 1, tableName: result.tableDisplayName, rows: result.rows });
    });
    assert.deepEqual(await drawerLines(page), [
      "+ | Rows added | GEN_table_0 · 1 row | New row: 51",
      "− | Rows deleted | GEN_table_1 · 2 rows | Removed rows: 1, 3",
    ]);
    assert.equal((await counters(page)).count, "3");
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "1");
    await page.keyboard.press("Control+y");
    await waitNotice(page, "Could not redo change");
    assert.equal(await text(page, "#toastMessage"), "Safe deletion requires a compatible database profile so incoming relationships can be checked");
    assert.equal((await counters(page)).count, "1");
    assert.deepEqual((await counters(page)).redo, [true, true]);
    assert.equal(await text(page, "#fileMeta"), "3 tables · 151 rows");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the close question counts cell edits and rows of row actions", async (t) => {
    const opened = await openFresh(t, "close.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    await editCell(page, 0, 0, 3, "x");
    await page.evaluate(async () => {
      const f = window.__frame;
      const result = await f.commands.delete_rows(2, [1, 2], false);
      f.history.recordRowAction({ kind: "rows", label: "Delete rows", operation: "delete", tableIndex: 2, tableName: result.tableDisplayName, rows: result.rows });
    });
    await suite.harness.script("dialog.confirm", { value: false });
    await page.click("#closeWindowButton");
    await until(async () => (await suite.harness.calls("dialog.confirm")).length === 1, "the close question");
    assert.deepEqual((await suite.harness.calls("dialog.confirm"))[0].args, {
      message: "Discard 3 unsaved changes and close Spokewright?", title: "Unsaved changes", kind: "warning",
    });
    await page.waitForTimeout(100);
    assert.equal((await suite.harness.calls("window.destroy")).length, 0);
    assert.equal((await counters(page)).count, "3");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

const INTEGER = 1;

/** A one-table database of `rows` rows, open in a new page. */
async function columnDatabase(name, rows) {
  const path = join(suite.folder, name);
  execFileSync(MRD_GEN, ["--output", path, "--tables", "1", "--rows", String(rows)], { stdio: "pipe" });
  return editorPage(suite.browser, suite.harness, { path });
}

/** One bulk edit of the whole integer column, recorded the way the bulk tool records it: its count and last change. */
const recordColumnEdit = (page) =>
  page.evaluate(
    async ({ column }) => {
      const f = window.__frame;
      const request = { tableIndex: 0, columnIndex: column, scope: "filtered", rowIndices: [], search: null, filters: [], filterMode: "all", operation: "increase", value: "1" };
      const answer = await f.commands.apply_bulk_edit(request);
      const changes = answer.changes.map((c) => ({
        key: `0:${c.rowIndex}:${column}`, tableIndex: 0, rowIndex: c.rowIndex, columnIndex: column, tableName: "GEN_table_0", columnName: "integer_1",
        originalValue: c.beforeValue, originalLabel: c.beforeLabel, currentValue: c.afterValue, currentLabel: c.afterLabel,
        beforeValue: c.beforeValue, afterValue: c.afterValue, beforeLabel: c.beforeLabel, afterLabel: c.afterLabel,
      }));
      f.history.recordCellAction("Bulk edit integer_1", changes);
      return { count: changes.length, last: changes.at(-1) };
    },
    { column: INTEGER },
  );

/** Scrolls the drawer's list (as the wheel or the scroll bar does) and waits two frames. */
const scrollList = (page, to) =>
  page.evaluate(async (to) => {
    const body = document.querySelector("#changesDrawer .drawer-body");
    body.scrollTop = to === "end" ? body.scrollHeight : to;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }, to);

describe("the drawer with 30,000 pending cell edits", { skip: suite.skip ?? false }, () => {
  const ROWS = 30000;

  /** The drawn cell entries, in document order: key, line and whether the entry is within the list's view. */
  const drawnCells = (page) =>
    page.$$eval("#changesList .changes-cells .change-entry", (entries) => {
      const view = document.querySelector("#changesDrawer .drawer-body").getBoundingClientRect();
      return entries.map((entry) => {
        const box = entry.getBoundingClientRect();
        return { key: entry.dataset.key, line: entry.querySelector(".change-line").textContent, inView: box.bottom > view.top && box.top < view.bottom };
      });
    });
  /** Asserts that the drawn entries are the run of pending places around the view, in order, and answers them. */
  async function assertDrawnRun(page) {
    const drawn = await drawnCells(page);
    assert.ok(drawn.length > 0 && drawn.length < 80, `a bounded number of entries is drawn (${drawn.length})`);
    assert.ok(drawn.some((entry) => entry.inView), "the drawn entries are in view");
    const rows = drawn.map((entry) => Number(entry.key.split(":")[1]));
    rows.forEach((row, i) => assert.equal(row, rows[0] + i, "the entries follow the pending order"));
    drawn.forEach((entry, i) => assert.equal(entry.line, "GEN_table_0 · row " + (rows[i] + 1).toLocaleString("en-US")));
    return { drawn, rows };
  }

  test("draws the entries in view and follows the scroll; Revert, Undo and the counts stay exact", { timeout: 300000 }, async (t) => {
    if (suite.reason) return t.skip(suite.reason);
    const { page, problems } = await columnDatabase("column.mrd", ROWS);
    const recorded = await recordColumnEdit(page);
    assert.equal(recorded.count, ROWS);
    assert.equal(await text(page, "#changeCount"), "30,000");

    // Not a check: the time from the click to the drawer drawn and painted, for the record.
    const opening = await page.evaluate(async () => {
      const start = performance.now();
      document.getElementById("changesButton").click();
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return performance.now() - start;
    });
    t.diagnostic(`Changes click to drawn drawer with ${ROWS} pending: ${opening.toFixed(0)} ms`);

    const top = await assertDrawnRun(page);
    assert.equal(top.rows[0], 0);
    assert.equal((await drawerLines(page))[0].startsWith("integer_1 | GEN_table_0 · row 1 | "), true);
    await scrollList(page, 92 * 15000);
    const middle = await assertDrawnRun(page);
    assert.ok(middle.drawn.some((entry, i) => entry.inView && middle.rows[i] === 15000), "the 15,001st entry is in view");
    await scrollList(page, "end");
    const end = await assertDrawnRun(page);
    assert.equal(end.rows.at(-1), ROWS - 1);
    assert.equal(end.drawn.at(-1).inView, true);

    // The last entry's Revert replays that one cell; undo brings the entry back in its place.
    await page.click(`#changesList .change-entry[data-key="${recorded.last.key}"] button:text-is("Revert")`);
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "29,999");
    assert.equal(await text(page, "#statusText"), "Reverted integer_1");
    assert.equal(await cellValue(page, 0, ROWS - 1, INTEGER), recorded.last.originalValue);
    assert.equal((await assertDrawnRun(page)).rows.at(-1), ROWS - 2);
    await page.click("#drawerUndoButton");
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "30,000");
    assert.equal(await cellValue(page, 0, ROWS - 1, INTEGER), recorded.last.currentValue);
    await scrollList(page, "end");
    const back = await drawerLines(page);
    assert.match(back.at(-1), new RegExp(`^integer_1 \\| GEN_table_0 · row 30,000 \\| ${recorded.last.originalValue} \\| → \\| ${recorded.last.currentValue}$`));

    // Closing and opening again starts from what is pending now.
    const closing = await page.evaluate(async () => {
      const start = performance.now();
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return performance.now() - start;
    });
    t.diagnostic(`Escape to closed drawer: ${closing.toFixed(0)} ms`);
    assert.equal(await page.isVisible("#changesDrawer"), false);
    await page.click("#changesButton");
    assert.equal((await assertDrawnRun(page)).rows[0], 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("the drawer's keyboard focus", { skip: suite.skip ?? false }, () => {
  const ROWS = 3000;
  /** The row of the entry whose Revert has the focus, its place on the list, and whether it is the entry's own. */
  const focused = (page) =>
    page.evaluate(() => {
      const active = document.activeElement;
      const entry = active?.closest("#changesList .change-entry");
      if (!entry || active.textContent !== "Revert") return { at: active?.id || active?.tagName };
      const row = Number(entry.dataset.key.split(":")[1]);
      return { row, line: entry.querySelector(".change-line").textContent, top: entry.style.top };
    });
  const at = (row) => ({ row, line: "GEN_table_0 · row " + (row + 1).toLocaleString("en-US"), top: row * 92 + "px" });

  test("closed by Escape, its close button or the scrim, the drawer gives the focus back to the button that opened it", async (t) => {
    const opened = await openFresh(t, "focus-back.mrd");
    if (!opened) return;
    const { page, problems } = opened;
    await editCell(page, 0, 0, 3, "Alpha");
    const focusedId = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
    /** A point of the scrim beside the drawer, checked to be the scrim's. */
    const clickScrim = async () => {
      const point = await page.evaluate(() => {
        const drawer = document.getElementById("changesDrawer").getBoundingClientRect();
        const point = { x: Math.round(drawer.left / 2), y: Math.round(window.innerHeight / 2) };
        return document.elementFromPoint(point.x, point.y)?.id === "changesScrim" ? point : null;
      });
      assert.ok(point, "the scrim lies beside the drawer");
      await page.mouse.click(point.x, point.y);
    };
    const opens = {
      "a click on Changes": () => page.click("#changesButton"),
      "Enter on Changes": async () => {
        await page.focus("#changesButton");
        await page.keyboard.press("Enter");
      },
      "a click on Save copy": () => page.click("#saveButton"),
    };
    const closes = {
      Escape: () => page.keyboard.press("Escape"),
      "Escape from the list's Revert": async () => {
        await page.focus("#changesList .change-entry button");
        await page.keyboard.press("Escape");
      },
      "the close button": () => page.click("#closeChangesButton"),
      "the scrim": clickScrim,
    };
    const cases = [
      ...Object.keys(closes).map((close) => ({ open: "a click on Changes", close, back: "changesButton" })),
      { open: "Enter on Changes", close: "Escape", back: "changesButton" },
      { open: "a click on Save copy", close: "Escape", back: "saveButton" },
      { open: "a click on Save copy", close: "the scrim", back: "saveButton" },
    ];
    for (const { open, close, back } of cases) {
      await page.evaluate(() => document.activeElement?.blur());
      await opens[open]();
      await page.waitForFunction(() => document.activeElement?.id === "closeChangesButton");
      await closes[close]();
      assert.equal(await page.isVisible("#changesDrawer"), false, `${open}, then ${close}: the drawer is closed`);
      assert.equal(await page.isVisible("#changesScrim"), false);
      assert.equal(await focusedId(), back, `${open}, then ${close}: the focus is on #${back}`);
    }

    // Reverted to nothing from the drawer, the Changes button is disabled: the focus stays where it was.
    await page.click("#changesButton");
    await page.click('.change-entry[data-key="0:0:3"] button');
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "0");
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#changesDrawer"), false);
    assert.notEqual(await focusedId(), "changesButton");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a scroll away keeps the focused Revert with its own entry; Tab and Shift+Tab go on from it", { timeout: 120000 }, async (t) => {
    if (suite.reason) return t.skip(suite.reason);
    const { page, problems } = await columnDatabase("focus.mrd", ROWS);
    assert.equal((await recordColumnEdit(page)).count, ROWS);
    await page.click("#changesButton");
    for (let i = 0; i < 30; i++) await page.keyboard.press("Tab");
    const start = await focused(page);
    assert.equal(typeof start.row, "number", `30 Tabs reach a Revert (${JSON.stringify(start)})`);
    assert.ok(start.row > 0);

    const cases = [
      { key: "Tab", step: 1 },
      { key: "Shift+Tab", step: -1 },
      { key: "Shift+Tab", step: -1 },
      { key: "Tab", step: 1 },
    ];
    let row = start.row;
    for (const { key, step } of cases) {
      await scrollList(page, "end");
      assert.deepEqual(await focused(page), at(row), `after the scroll to the end the focus stays on row ${row + 1}`);
      const drawn = await page.$$eval("#changesList .changes-cells .change-entry", (entries) => entries.length);
      assert.ok(drawn < 80, `a bounded number of entries is drawn (${drawn})`);
      await page.keyboard.press(key);
      row += step;
      assert.deepEqual(await focused(page), at(row), `${key} goes on to row ${row + 1}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

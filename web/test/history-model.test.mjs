// The history model against a fake edit-command layer that keeps real tables, so that every replay
// can be checked against the data it leaves; plus the texts of the drawer and the save flow.
// Runs in node, no browser.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";

let units;
let folder;
before(async () => {
  folder = mkdtempSync(join(tmpdir(), "spokewright-history-"));
  const result = await build({
    entryPoints: [fileURLToPath(new URL("./support/history-units.ts", import.meta.url))],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    logLevel: "silent",
  });
  const file = join(folder, "history-units.mjs");
  writeFileSync(file, result.outputFiles[0].text);
  units = await import(file);
});
after(() => rmSync(folder, { recursive: true, force: true }));

/**
 * Tables of text cells behind the five commands the history replays. Numbers are written in a
 * canonical form ("12.0" shows as "12"); a value "r<N>" is a reference labelled "Rider N".
 * `refuse(name, args)` may answer a message to refuse a call; `gate` holds every answer until opened.
 */
function fakeDatabase(initial) {
  const tables = initial.map((rows) => rows.map((row) => [...row]));
  const log = [];
  const fake = { tables, log, refuse: () => null, gate: null };
  const total = () => tables.reduce((sum, rows) => sum + rows.length, 0);
  const shown = (value) => (/^-?\d+(\.\d+)?$/.test(value) ? String(Number(value)) : value);
  const label = (value) => (/^r\d+$/.test(value) ? "Rider " + value.slice(1) : null);
  async function enter(name, args) {
    log.push([name, structuredClone(args)]);
    if (fake.gate) await fake.gate;
    const refusal = fake.refuse(name, args);
    if (refusal) throw refusal;
  }
  const result = (tableIndex, rows) => ({
    tableIndex, tableName: "T" + tableIndex, tableDisplayName: "Table " + tableIndex, rowCount: tables[tableIndex].length, totalRows: total(), rows,
  });
  function restore(tableIndex, rows) {
    const sorted = [...rows].sort((a, b) => a.rowIndex - b.rowIndex);
    for (const row of sorted) tables[tableIndex].splice(row.rowIndex, 0, [...row.values]);
    return sorted;
  }
  function remove(tableIndex, indices) {
    const unique = [...new Set(indices)].sort((a, b) => a - b);
    const snapshots = unique.map((rowIndex) => ({ rowIndex, values: [...tables[tableIndex][rowIndex]] }));
    for (const rowIndex of [...unique].reverse()) tables[tableIndex].splice(rowIndex, 1);
    return snapshots;
  }
  fake.commands = {
    async update_cells_batch(updates) {
      await enter("update_cells_batch", { updates });
      for (const u of updates) tables[u.tableIndex][u.rowIndex][u.columnIndex] = shown(u.value);
      return updates.map((u) => {
        const value = tables[u.tableIndex][u.rowIndex][u.columnIndex];
        return { ...u, displayedValue: value, referenceLabel: label(value), referenceValid: label(value) ? true : null };
      });
    },
    async restore_rows(tableIndex, rows) {
      await enter("restore_rows", { tableIndex, rows });
      return result(tableIndex, restore(tableIndex, rows));
    },
    async delete_rows(tableIndex, rowIndices, checkReferences) {
      await enter("delete_rows", { tableIndex, rowIndices, checkReferences });
      return result(tableIndex, remove(tableIndex, rowIndices));
    },
    async restore_rows_batch(groups) {
      await enter("restore_rows_batch", { groups });
      const answers = groups.map((g) => result(g.tableIndex, restore(g.tableIndex, g.rows)));
      return { groups: answers, totalRows: total() };
    },
    async delete_rows_batch(groups) {
      await enter("delete_rows_batch", { groups });
      const answers = groups.map((g) => result(g.tableIndex, remove(g.tableIndex, g.rows.map((r) => r.rowIndex))));
      return { groups: answers, totalRows: total() };
    },
  };
  return fake;
}

/** A history on a fake database, with a port that records what the page would be told. */
function setup(initial = [[["1", "10", "r1"], ["2", "20", "r2"], ["3", "30", "r3"]], [["7", "x"]]]) {
  const db = fakeDatabase(initial);
  const history = new units.History(db.commands);
  const events = [];
  const port = {
    answer: true,
    changed: () => events.push("changed"),
    status: (text) => events.push("status: " + text),
    error: (title, error) => events.push("error: " + title + ": " + error),
    confirm: async (message, title) => {
      events.push("confirm: " + title + ": " + message);
      return port.answer;
    },
    rowCounts: (t, rows, total) => events.push(`counts ${t}: ${rows}/${total}`),
    clearSelection: (t) => events.push("clear selection " + t),
    shownCell: (change, r) => events.push(`shown ${change.key} = ${r.displayedValue}`),
    refresh: async (action, result) => events.push(`refresh ${action.kind}${result ? " " + result.rowCount : ""}`),
    reloadFromStart: async () => events.push("reload from start"),
  };
  history.connect(port);

  /** What the grid does for one edit: update_cell, then record the change when the value changed. */
  function edit(tableIndex, rowIndex, columnIndex, value, columnName = "Col" + columnIndex) {
    const row = db.tables[tableIndex][rowIndex];
    const beforeValue = row[columnIndex];
    row[columnIndex] = /^-?\d+(\.\d+)?$/.test(value) ? String(Number(value)) : value;
    const afterValue = row[columnIndex];
    const label = (v) => (/^r\d+$/.test(v) ? "Rider " + v.slice(1) : null);
    if (afterValue === beforeValue) return;
    history.recordCellEdit({
      key: `${tableIndex}:${rowIndex}:${columnIndex}`, tableIndex, rowIndex, columnIndex, tableName: "Table " + tableIndex, columnName,
      originalValue: beforeValue, originalLabel: label(beforeValue), currentValue: afterValue, currentLabel: label(afterValue),
      beforeValue, afterValue, beforeLabel: label(beforeValue), afterLabel: label(afterValue),
    });
  }
  /** What "Add row" does: create_row (a copy of the template appended), then record the action. */
  function addRow(tableIndex, template) {
    const rowIndex = db.tables[tableIndex].length;
    const values = [...db.tables[tableIndex][template]];
    db.tables[tableIndex].push(values);
    history.recordRowAction({ kind: "rows", label: "Add row to Table " + tableIndex, operation: "insert", tableIndex, tableName: "Table " + tableIndex, rows: [{ rowIndex, values: [...values] }] });
  }
  /** What "Delete" does: delete_rows with its snapshots, then record the action. */
  async function deleteRows(tableIndex, indices) {
    const result = await db.commands.delete_rows(tableIndex, indices, true);
    db.log.length = 0;
    history.recordRowAction({ kind: "rows", label: "Delete rows", operation: "delete", tableIndex, tableName: "Table " + tableIndex, rows: result.rows });
  }
  const pending = () => [...history.pendingCells.values()].map((e) => `${e.key} ${e.originalValue}→${e.currentValue}`);
  const labels = (stack) => stack.map((a) => a.label);
  return { db, history, events, port, edit, addRow, deleteRows, pending, labels };
}

/** A promise with its resolve, for holding the fake's answers. */
function gate() {
  let open;
  const promise = new Promise((resolve) => (open = resolve));
  return { promise, open };
}

describe("recording cell edits", () => {
  test("the first original is kept across edits; editing back clears the cell; undo brings it back", async () => {
    const { history, edit, pending, db, labels } = setup();
    edit(0, 0, 1, "12");
    assert.deepEqual(pending(), ["0:0:1 10→12"]);
    edit(0, 0, 1, "14");
    assert.deepEqual(pending(), ["0:0:1 10→14"], "one entry for the cell, with the first original");
    edit(0, 0, 1, "10");
    assert.deepEqual(pending(), []);
    assert.equal(history.pendingChangeCount(), 0);
    assert.deepEqual(labels(history.undoStack), ["Edit Col1", "Edit Col1", "Edit Col1"]);

    await history.undo();
    assert.deepEqual(pending(), ["0:0:1 10→14"]);
    await history.undo();
    await history.undo();
    assert.deepEqual(pending(), [], "undoing every edit restores the original and drops the entry");
    assert.equal(db.tables[0][0][1], "10");
    assert.equal(history.redoStack.length, 3);
  });

  test("an updated key keeps its place; a key that returns goes to the end", async () => {
    const { history, edit, pending } = setup();
    edit(0, 0, 1, "11");
    edit(0, 1, 1, "21");
    edit(0, 2, 1, "31");
    edit(0, 0, 1, "12");
    assert.deepEqual(pending(), ["0:0:1 10→12", "0:1:1 20→21", "0:2:1 30→31"]);
    edit(0, 0, 1, "10");
    edit(0, 0, 1, "13");
    assert.deepEqual(pending(), ["0:1:1 20→21", "0:2:1 30→31", "0:0:1 10→13"]);
    // Through a replay as well: undoing the last two edits removes and brings back the key.
    await history.undo();
    assert.deepEqual(pending(), ["0:1:1 20→21", "0:2:1 30→31"]);
    await history.undo();
    assert.deepEqual(pending(), ["0:1:1 20→21", "0:2:1 30→31", "0:0:1 10→12"]);
  });

  test("a multi-cell action is one step: undo sends one batch of before values, redo one of after values", async () => {
    const { history, db, events } = setup();
    const change = (rowIndex, beforeValue, afterValue) => ({
      key: `0:${rowIndex}:1`, tableIndex: 0, rowIndex, columnIndex: 1, tableName: "Table 0", columnName: "Points",
      originalValue: beforeValue, originalLabel: null, currentValue: afterValue, currentLabel: null, beforeValue, afterValue, beforeLabel: null, afterLabel: null,
    });
    for (const row of db.tables[0]) row[1] = String(Number(row[1]) + 5);
    history.recordCellAction("Bulk edit Points", [change(0, "10", "15"), change(1, "20", "25"), change(2, "30", "35")]);
    history.recordCellAction("Nothing", []);
    assert.equal(history.undoStack.length, 1, "an empty change list records nothing");
    events.length = 0;
    await history.undo();
    assert.deepEqual(db.log.map(([name, args]) => [name, args.updates.map((u) => u.value)]), [["update_cells_batch", ["10", "20", "30"]]]);
    assert.deepEqual(db.tables[0].map((r) => r[1]), ["10", "20", "30"]);
    assert.deepEqual(events, [
      "changed", "shown 0:0:1 = 10", "shown 0:1:1 = 20", "shown 0:2:1 = 30", "refresh cells", "status: Undid bulk edit points", "changed",
    ]);
    await history.redo();
    assert.deepEqual(db.log[1][1].updates.map((u) => u.value), ["15", "25", "35"]);
    assert.ok(db.log.every(([, args]) => args.updates.every((u) => u.restore === true)), "replays are marked as restores");
    assert.equal(history.pendingCells.size, 3);
    assert.equal(events.at(-2), "status: Redid bulk edit points");
  });

  test("the pending state takes the replay's displayed value and label, not the text sent", async () => {
    const { history, edit, db } = setup();
    edit(0, 1, 2, "r9", "Rider");
    const entry = () => { const e = history.pendingCells.get("0:1:2"); return [e.originalValue, e.originalLabel, e.currentValue, e.currentLabel]; };
    assert.deepEqual(entry(), ["r2", "Rider 2", "r9", "Rider 9"]);
    await history.undo();
    assert.equal(history.pendingCells.size, 0);
    await history.redo();
    assert.deepEqual(entry(), ["r2", "Rider 2", "r9", "Rider 9"]);
    assert.equal(db.tables[0][1][2], "r9");
  });
});

describe("undo and redo", () => {
  test("a refused replay puts the action back on its stack and names the step", async () => {
    const { history, edit, db, events, labels } = setup();
    edit(0, 0, 1, "11");
    edit(0, 1, 1, "21");
    db.refuse = (name) => (name === "update_cells_batch" ? "Row 1 does not exist in T0" : null);
    events.length = 0;
    await history.undo();
    assert.deepEqual(labels(history.undoStack), ["Edit Col1", "Edit Col1"]);
    assert.equal(history.redoStack.length, 0);
    assert.deepEqual(events, ["changed", "error: Could not undo change: Row 1 does not exist in T0", "changed"]);
    assert.equal(history.locked, false);
    db.refuse = () => null;
    await history.undo();
    db.refuse = () => "refused";
    await history.redo();
    assert.equal(history.redoStack.length, 1);
    assert.equal(events.at(-2), "error: Could not redo change: refused");
  });

  test("a second undo while one replays is ignored: two presses run one undo", async () => {
    const { history, edit, db } = setup();
    edit(0, 0, 1, "11");
    edit(0, 1, 1, "21");
    const hold = gate();
    db.gate = hold.promise;
    const first = history.undo();
    assert.equal(history.locked, true);
    await history.undo();
    await history.redo();
    await history.revertCell("0:0:1");
    await history.revertAll();
    hold.open();
    await first;
    assert.deepEqual(db.log.map(([name]) => name), ["update_cells_batch"]);
    assert.equal(history.undoStack.length, 1);
    assert.equal(history.redoStack.length, 1);
    assert.equal(history.locked, false);
  });

  test("a clear while a replay awaits its command drops the late answer", async () => {
    const { history, edit, db } = setup();
    edit(0, 0, 1, "11");
    const hold = gate();
    db.gate = hold.promise;
    const undo = history.undo();
    history.clear();
    hold.open();
    await undo;
    assert.equal(history.redoStack.length, 0);
    assert.equal(history.pendingCells.size, 0);
    assert.equal(history.locked, false);
  });

  test("rows: undo of an insertion deletes unchecked, redo restores; a deletion is restored and redone checked", async () => {
    const { history, db, addRow, deleteRows, events } = setup();
    addRow(0, 1);
    await deleteRows(1, [0]);
    assert.deepEqual([...history.pendingRows.keys()], [1, 2]);
    assert.equal(history.pendingChangeCount(), 2);

    await history.undo();
    await history.undo();
    assert.deepEqual(db.log.map(([name, args]) => [name, args.tableIndex, args.rowIndices ?? args.rows.map((r) => r.rowIndex), args.checkReferences]), [
      ["restore_rows", 1, [0], undefined],
      ["delete_rows", 0, [3], false],
    ]);
    assert.deepEqual(db.tables, [[["1", "10", "r1"], ["2", "20", "r2"], ["3", "30", "r3"]], [["7", "x"]]]);
    assert.equal(history.pendingRows.size, 0);
    assert.ok(events.includes("clear selection 0") && events.includes("counts 0: 3/4") && events.includes("refresh rows 3"));

    await history.redo();
    assert.deepEqual(db.tables[0][3], ["2", "20", "r2"], "the row comes back at its index");
    db.refuse = (name, args) => (name === "delete_rows" && args.checkReferences ? "Row 1 of Table 1 is still referenced" : null);
    await history.redo();
    assert.deepEqual(history.redoStack.map((a) => a.label), ["Delete rows"], "a refused redo stays on the redo stack");
    assert.equal(events.at(-2), "error: Could not redo change: Row 1 of Table 1 is still referenced");
    assert.deepEqual([...history.pendingRows.keys()], [1]);
  });

  test("a wizard action is replayed through the batch commands and counts all its rows", async () => {
    const { history, db, events } = setup();
    db.tables[0].push(["4", "40", "r4"]);
    db.tables[1].push(["8", "y"], ["9", "z"]);
    history.recordWizardAction({
      kind: "wizard", label: "Create cyclist", groups: [
        { tableIndex: 0, tableName: "Cyclists", rows: [{ rowIndex: 3, values: ["4", "40", "r4"] }] },
        { tableIndex: 1, tableName: "Contracts", rows: [{ rowIndex: 1, values: ["8", "y"] }, { rowIndex: 2, values: ["9", "z"] }] },
      ],
    });
    assert.equal(history.pendingRowCount(), 3);
    await history.undo();
    assert.deepEqual(db.tables.map((t) => t.length), [3, 1]);
    assert.ok(events.includes("counts 1: 1/4"));
    await history.redo();
    assert.deepEqual(db.tables.map((t) => t.length), [4, 3]);
    assert.deepEqual(db.log.map(([name]) => name), ["delete_rows_batch", "restore_rows_batch"]);
  });
});

describe("reverting", () => {
  test("reverting one cell is an undoable step that empties the redo stack", async () => {
    const { history, edit, db, labels, events } = setup();
    edit(0, 0, 1, "11");
    edit(0, 1, 1, "21");
    await history.undo();
    edit(0, 2, 1, "31");
    await history.undo();
    assert.equal(history.redoStack.length, 1);
    await history.revertCell("0:0:1");
    assert.equal(db.tables[0][0][1], "10");
    assert.deepEqual(labels(history.undoStack), ["Edit Col1", "Revert Col1"]);
    assert.equal(history.redoStack.length, 0);
    assert.ok(events.includes("status: Reverted Col1"));
    await history.undo();
    assert.deepEqual([...history.pendingCells.keys()], ["0:0:1"]);
    await history.revertCell("9:9:9");
    assert.equal(history.undoStack.length, 1, "a key that is not pending does nothing");
  });

  test("revert all with only cell edits is one undo step; Cancel changes nothing", async () => {
    const { history, edit, db, port, events, labels } = setup();
    edit(0, 0, 1, "11");
    edit(0, 1, 1, "21");
    edit(1, 0, 1, "w");
    port.answer = false;
    await history.revertAll();
    assert.equal(events.at(-1), "confirm: Revert all changes: Revert all 3 unsaved changes?");
    assert.equal(history.pendingCells.size, 3);
    port.answer = true;
    await history.revertAll();
    assert.deepEqual(db.tables[0].map((r) => r[1]), ["10", "20", "30"]);
    assert.equal(db.tables[1][0][1], "x");
    assert.equal(history.pendingChangeCount(), 0);
    assert.deepEqual(labels(history.undoStack), ["Edit Col1", "Edit Col1", "Edit Col1", "Revert all changes"]);
    assert.ok(events.includes("status: All pending changes reverted"));
    await history.undo();
    assert.equal(history.pendingChangeCount(), 3);
  });

  test("revert all with row actions: cells first, rows newest first, the data as opened, both stacks dropped", async () => {
    const { history, edit, addRow, deleteRows, db, events } = setup();
    const opened = structuredClone(db.tables);
    await deleteRows(0, [0]);
    addRow(0, 0);
    edit(0, 2, 1, "99");
    edit(1, 0, 1, "w");
    db.log.length = 0;
    events.length = 0;
    await history.revertAll();
    assert.equal(events[0], "confirm: Revert all changes: Revert all 4 unsaved changes?");
    assert.deepEqual(db.log.map(([name]) => name), ["update_cells_batch", "delete_rows", "restore_rows"]);
    assert.deepEqual(db.tables, opened);
    assert.equal(history.pendingChangeCount(), 0);
    assert.equal(history.undoStack.length + history.redoStack.length, 0);
    assert.ok(events.includes("reload from start"));
    assert.equal(events.at(-2), "status: All pending changes reverted");
  });

  test("a failure in the middle keeps the earlier steps, drops the stacks, and a retry finishes", async () => {
    const { history, edit, addRow, deleteRows, db, events } = setup();
    const opened = structuredClone(db.tables);
    await deleteRows(1, [0]);
    addRow(0, 0);
    edit(0, 0, 1, "55");
    db.refuse = (name) => (name === "restore_rows" ? "Float values must be finite" : null);
    await history.revertAll();
    assert.equal(events.at(-2), "error: Changes could not be reverted: Float values must be finite");
    assert.equal(db.tables[0].length, 3, "the newer row action was taken back");
    assert.equal(db.tables[0][0][1], "10", "the cells were reverted");
    assert.deepEqual([...history.pendingRows.values()].map((a) => a.label), ["Delete rows"]);
    assert.equal(history.pendingCells.size, 0);
    // The stacks still held the taken-back insertion: replaying it again would delete a good row.
    assert.equal(history.undoStack.length, 0);
    assert.ok(events.includes("reload from start"));
    assert.equal(history.locked, false);

    db.refuse = () => null;
    await history.revertAll();
    assert.deepEqual(db.tables, opened);
    assert.equal(history.pendingChangeCount(), 0);
  });
});

describe("texts", () => {
  test("drawer summary, row entries and shown values", () => {
    const t = units.changeTexts;
    assert.equal(t.changesSummary(0, 0), "No unsaved changes");
    assert.equal(t.changesSummary(1, 0), "1 cell edit");
    assert.equal(t.changesSummary(2, 1), "2 cell edits · 1 row change");
    assert.equal(t.changesSummary(0, 3), "3 row changes");
    const rows = (operation, indices) => ({ kind: "rows", id: 1, label: "x", operation, tableIndex: 0, tableName: "Cyclists", rows: indices.map((rowIndex) => ({ rowIndex, values: [] })) });
    assert.deepEqual(t.rowEntryTexts(rows("insert", [149])), { heading: "Rows added", line: "Cyclists · 1 row", badge: "+", detail: "New row: 150" });
    assert.deepEqual(t.rowEntryTexts(rows("delete", [0, 4])), { heading: "Rows deleted", line: "Cyclists · 2 rows", badge: "\u2212", detail: "Removed rows: 1, 5" });
    const wizard = { kind: "wizard", id: 2, label: "Create team", groups: [
      { tableIndex: 1, tableName: "Teams", rows: [{ rowIndex: 0, values: [] }] },
      { tableIndex: 2, tableName: "Kits", rows: [{ rowIndex: 0, values: [] }, { rowIndex: 1, values: [] }] },
    ] };
    assert.deepEqual(t.rowEntryTexts(wizard), { heading: "Create team", line: "3 generated rows across 2 tables", badge: "+", detail: "Teams: 1 · Kits: 2" });
    assert.deepEqual(t.shownValue("12", "Team Sky"), { text: "Team Sky (12)", title: "Team Sky · ID 12" });
    assert.deepEqual(t.shownValue("", null), { text: "(empty)", title: "" });
    assert.deepEqual(t.shownValue("7", null), { text: "7", title: "7" });
    assert.equal(units.revertAllQuestion(1), "Revert all 1 unsaved change?");
  });

  test("save paths and messages", () => {
    const r = units.saveRules;
    const paths = [
      ["C:\\Saves\\career.mrd", "C:\\Saves\\career_edited.mrd", "career.mrd"],
      ["C:\\Saves\\CAREER.MRD", "C:\\Saves\\CAREER_edited.mrd", "CAREER.MRD"],
      ["/home/u/a.b.Mrd", "/home/u/a.b_edited.mrd", "a.b.Mrd"],
      ["C:/Saves\\mixed/x.mrdx", "C:/Saves\\mixed/x.mrdx", "x.mrdx"],
    ];
    for (const [path, suggested, name] of paths) {
      assert.equal(r.editedSavePath(path), suggested, path);
      assert.equal(r.lastComponent(path), name, path);
    }
    assert.equal(r.savedMessage("C:\\a.mrd", 0), "C:\\a.mrd.");
    assert.equal(r.savedMessage("C:\\a.mrd", 1), "C:\\a.mrd. 1 existing file was backed up.");
    assert.equal(r.savedMessage("C:\\a.mrd", 2), "C:\\a.mrd. 2 existing files were backed up.");
    assert.equal(r.conflictQuestion(["Velmora is running.", "Steam is running."]),
      "Spokewright found a possible save conflict:\n\n• Velmora is running.\n• Steam is running.\n\nSave this copy anyway?");
  });

  test("the visual-mod package's name, default path, question and notice", () => {
    const r = units.saveRules;
    const cases = [
      ["C:\\Saves\\career_2026-final.mrd", "career 2026 final", "C:\\Saves\\career_2026-final.spokewright-mod"],
      ["/home/u/_.mrd", "Spokewright Mod", "/home/u/_.spokewright-mod"],
      ["C:\\X.MRD", "X", "C:\\X.spokewright-mod"],
      ["/saves/X", "X", "/saves/X.spokewright-mod"],
      ["/saves/__a--b__.Mrd", "a b", "/saves/__a--b__.spokewright-mod"],
      ["/saves/a.mrd.bak", "a.mrd.bak", "/saves/a.mrd.bak.spokewright-mod"],
    ];
    for (const [path, name, target] of cases) {
      assert.equal(r.visualModName(path), name, path);
      assert.equal(r.visualModPackagePath(path), target, path);
      assert.notEqual(r.visualModPackagePath(path), path, "the database itself is never the target");
    }
    // [build flag, staged, build pending, pending changes] -> asked
    const asks = [
      [[false, 3, false, false], false],
      [[false, 3, false, true], true],
      [[false, 3, true, false], true],
      [[true, 3, true, true], false],
      [[false, 0, true, true], false],
    ];
    for (const [args, asked] of asks) assert.equal(r.asksVisualModQuestion(...args), asked, JSON.stringify(args));
    assert.equal(r.visualModQuestion(1),
      "This database has 1 staged visual replacement.\n\nChoose Yes to save the database and build one combined Visual Mod package. Choose No to save only the database.");
    assert.match(r.visualModQuestion(3), /^This database has 3 staged visual replacements\./);
    assert.equal(r.visualModBusyDetail(1), "Bundling the database and 1 visual replacement");
    assert.equal(r.visualModBusyDetail(2), "Bundling the database and 2 visual replacements");
    assert.deepEqual(r.visualModBuiltNotice({ fileName: "a.spokewright-mod", assetCount: 1, replaced: false }),
      { title: "Visual Mod created", message: "a.spokewright-mod · database plus 1 visual replacement." });
    assert.deepEqual(r.visualModBuiltNotice({ fileName: "a.spokewright-mod", assetCount: 2, replaced: true }),
      { title: "Visual Mod rebuilt", message: "a.spokewright-mod · database plus 2 visual replacements." });
  });

  test("health review texts follow the report", () => {
    const r = units.saveRules;
    const report = (more) => ({ canSave: true, totalIssues: 0, returnedIssues: 0, errorCount: 0, warningCount: 0, newErrorCount: 0, newWarningCount: 0, checkedReferences: 1234, companionPresent: false, truncated: false, issues: [], ...more });
    const cases = [
      { name: "clean", report: report({}), count: { text: "Clean", style: "clean" }, heading: "No integrity problems found", footnote: ["0 issues found.", "0 issues found."] },
      { name: "existing", report: report({ totalIssues: 1, returnedIssues: 1, errorCount: 1 }), count: { text: "1", style: "warning" }, heading: "Safe to save with existing issues", footnote: ["1 issue found.", "1 issue found."] },
      { name: "one new", report: report({ canSave: false, totalIssues: 3, returnedIssues: 3, errorCount: 3, newErrorCount: 1 }), count: { text: "1 new", style: "error" }, heading: "1 new error must be resolved", footnote: ["Resolve the new errors, then run the health check again.", "3 issues found."] },
      { name: "truncated", report: report({ canSave: false, totalIssues: 812, returnedIssues: 500, errorCount: 812, newErrorCount: 2, truncated: true }), count: { text: "2 new", style: "error" }, heading: "2 new errors must be resolved", footnote: ["Showing 500 of 812 issues.", "Showing 500 of 812 issues."] },
    ];
    for (const c of cases) {
      assert.deepEqual(r.healthCountView(c.report), c.count, c.name);
      assert.equal(r.healthStatus(c.report).heading, c.heading, c.name);
      assert.equal(r.healthStatus(c.report).passing, c.report.canSave, c.name);
      assert.deepEqual([r.healthFootnote(c.report, true), r.healthFootnote(c.report, false)], c.footnote, c.name);
    }
    const figures = r.healthFigures(report({ errorCount: 1, newErrorCount: 3, warningCount: 2 }));
    assert.deepEqual(figures.map((f) => [f.label, f.value, f.style]), [
      ["New errors", 3, "error"], ["Existing errors", 0, null], ["Warnings", 2, "warning"], ["References checked", 1234, null], ["Companion", "Not found", "muted"],
    ]);
    const issue = { tableName: "Cyclists", columnName: null, rowIndex: null };
    assert.equal(r.issueLocation(issue, String), "Cyclists · Table · table structure");
    assert.equal(r.issueLocation({ ...issue, columnName: "Team", rowIndex: 1233 }, (n) => n.toLocaleString("en-US")), "Cyclists · Team · row 1,234");
  });
});

// The save flow and the health review in a real browser. The drawing rules of the review run on
// scripted reports (routed in the browser); saving runs through the native commands on databases
// written by mrd-gen at test time, into a temporary folder.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { repoRoot, until } from "./support/rig.mjs";
import { cellValue, clearNotice, editCell, editorPage, generate, notice, routeCommand, text, waitNotice } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

const suite = await nativeSuite("save");

const DATABASE = {
  path: "C:\\Saves\\career.mrd", fileName: "career.mrd", suggestedSavePath: "C:\\Saves\\career_edited.mrd", databaseFlags: 0, totalRows: 12,
  tables: [{ index: 0, name: "DYN_cyclist", displayName: "Cyclists", profiled: true, rowCount: 12, columnCount: 4 }],
  workspaces: [], profile: { id: "yrx-2026", name: "YRX 2026", version: "YRX 2026" }, companion: null,
};
const report = (more = {}) => ({
  canSave: true, totalIssues: 0, returnedIssues: 0, errorCount: 0, warningCount: 0, newErrorCount: 0, newWarningCount: 0,
  checkedReferences: 4321, companionPresent: false, truncated: false, issues: [], ...more,
});
const issue = (more = {}) => ({
  id: "broken_reference:0:2:99", severity: "error", fatal: false, introduced: true, code: "broken_reference", tableIndex: 0, tableName: "Cyclists",
  rowIndex: 4, columnIndex: 2, columnName: "Team", title: "Broken relationship", detail: "Team 99 names no team.", ...more,
});

/** A page showing a scripted database (no native open), with `health` answering get_health_report. */
async function scriptedPage(health, options = {}) {
  let route;
  const opened = await editorPage(suite.browser, suite.harness, {
    beforeLoad: async (page) => {
      route = await routeCommand(page, suite.harness, "get_health_report", health, options);
    },
  });
  await opened.page.evaluate((db) => window.__frame.showOpenedDatabase(db), DATABASE);
  return { ...opened, route };
}

const review = (page) =>
  page.evaluate(() => {
    const id = (name) => document.getElementById(name);
    const shown = (node) => !node.classList.contains("is-hidden");
    return {
      shown: shown(id("healthOverlay")),
      overview: id("healthOverview").innerText,
      figures: [...document.querySelectorAll(".health-figure")].map((f) => f.innerText.replace("\n", " ") + (f.className.match(/is-\w+/)?.[0] ? " " + f.className.match(/is-\w+/)[0] : "")),
      items: [...id("healthList").children].map((item) => `${item.tagName} ${item.innerText.replaceAll("\n", " / ")}`),
      footnote: id("healthFootnote").textContent,
      continueShown: shown(id("continueSaveButton")),
      continueEnabled: !id("continueSaveButton").disabled,
      count: [id("healthCount").textContent, id("healthCount").className],
    };
  });

describe("health review", { skip: suite.skip ?? false }, () => {
  test("a blocked report reached from a save: status, figures, issues, footnote; an issue opens its row", async () => {
    const blocked = report({
      canSave: false, totalIssues: 2, returnedIssues: 2, errorCount: 2, warningCount: 1, newErrorCount: 1, checkedReferences: 4321,
      issues: [issue(), issue({ severity: "warning", introduced: false, rowIndex: null, columnName: null, title: "Inconsistent column length", detail: "Short column." })],
    });
    const { page, problems, route } = await scriptedPage(() => blocked);
    await page.evaluate(() => {
      window.__opened = [];
      window.__frame.grid.openTableAt = (table, row) => void window.__opened.push([table, row]);
    });
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => document.getElementById("healthFootnote").textContent !== "");
    assert.deepEqual(await review(page), {
      shown: true,
      overview: "1 new error must be resolved\nSaving is blocked so this editing session cannot introduce new database damage.\n1\nNew errors\n1\nExisting errors\n1\nWarnings\n4,321\nReferences checked\nNot found\nCompanion",
      figures: ["1 New errors is-error", "1 Existing errors", "1 Warnings is-warning", "4,321 References checked", "Not found Companion is-muted"],
      items: [
        "BUTTON ! / Broken relationship / New / Team 99 names no team. / Cyclists · Team · row 5",
        "DIV i / Inconsistent column length / Existing / Short column. / Cyclists · Table · table structure",
      ],
      footnote: "Resolve the new errors, then run the health check again.",
      continueShown: true,
      continueEnabled: false,
      count: ["1 new", "count-badge is-error"],
    });
    assert.equal(route.log.length, 1);
    assert.equal(await page.evaluate(() => document.querySelector(".health-status").classList.contains("is-blocked")), true);
    const shots = join(repoRoot, "build", "web-screenshots");
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, "health-blocked-1440x900.png") });

    await page.click("#healthList button");
    assert.equal(await page.isVisible("#healthOverlay"), false);
    assert.deepEqual(await page.evaluate(() => window.__opened), [[0, 4]]);

    // From the Health button the same report counts its issues and offers no Save As.
    await page.click("#healthButton");
    await page.waitForFunction(() => document.getElementById("healthFootnote").textContent !== "");
    const alone = await review(page);
    assert.equal(alone.footnote, "2 issues found.");
    assert.equal(alone.continueShown, false);
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#healthOverlay"), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a clean report enables Continue once it arrives; an answer after closing changes nothing; a failure says so", async () => {
    let answer = () => report();
    const { page, problems, route } = await scriptedPage((args) => answer(args), { hold: true });
    await page.click("#saveButton");
    await until(() => route.held.length === 1, "the health request");
    const waiting = await review(page);
    assert.equal(waiting.overview, "Checking every table and relationship…");
    assert.deepEqual([waiting.continueShown, waiting.continueEnabled], [true, false]);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "closeHealthButton");
    await route.held.shift()();
    await page.waitForFunction(() => !document.getElementById("continueSaveButton").disabled);
    const clean = await review(page);
    assert.equal(clean.overview.split("\n").slice(0, 2).join(" / "), "No integrity problems found / The database structure, identifiers and known relationships are healthy.");
    assert.deepEqual(clean.items, ["P Nothing needs your attention. You can continue editing or save a copy."]);
    assert.equal(clean.footnote, "0 issues found.");
    assert.deepEqual(clean.count, ["Clean", "count-badge is-clean"]);

    // Closed before its answer came: the late answer neither reopens the review nor sets the count.
    await page.click("#cancelHealthButton");
    await page.evaluate(() => (document.getElementById("healthCount").textContent = "Check"));
    answer = () => report({ totalIssues: 3, returnedIssues: 0, errorCount: 3 });
    await page.click("#healthButton");
    await until(() => route.held.length === 1, "the second request");
    await page.mouse.click(10, 450);
    assert.equal(await page.isVisible("#healthOverlay"), false, "a click on the backdrop closes");
    await route.held.shift()();
    await page.waitForTimeout(150);
    assert.equal(await page.isVisible("#healthOverlay"), false);
    assert.equal(await text(page, "#healthCount"), "Check");

    answer = () => {
      throw "Editor state is unavailable";
    };
    await page.click("#healthButton");
    await until(() => route.held.length === 1, "the third request");
    await route.held.shift()();
    await page.waitForFunction(() => document.getElementById("healthFootnote").textContent !== "");
    const failed = await review(page);
    assert.equal(failed.overview, "The health check could not be completed.");
    assert.equal(failed.footnote, "Editor state is unavailable");
    assert.equal(await page.evaluate(() => document.getElementById("healthOverview").classList.contains("is-error")), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

/** Ctrl+S with pending changes, through the review and the health check, saved as `path`. */
async function saveReviewed(page, path) {
  await page.keyboard.press("Control+s");
  await page.click("#reviewSaveButton");
  await page.waitForFunction(() => !document.getElementById("continueSaveButton").disabled);
  await suite.harness.script("dialog.save", { value: path });
  await page.click("#continueSaveButton");
  await waitNotice(page, "Safe copy saved");
}

describe("save flow", { skip: suite.skip ?? false }, () => {
  test("with pending changes the save starts at the review; closing the drawer ends it without a command", async () => {
    const { page, problems, route } = await scriptedPage(() => report());
    await page.evaluate(() =>
      window.__frame.history.recordCellEdit({
        key: "0:1:2", tableIndex: 0, rowIndex: 1, columnIndex: 2, tableName: "Cyclists", columnName: "Team",
        originalValue: "4", originalLabel: "Team Four", currentValue: "5", currentLabel: "Team Five",
        beforeValue: "4", afterValue: "5", beforeLabel: "Team Four", afterLabel: "Team Five",
      }),
    );
    await page.click("#saveButton");
    assert.equal(await text(page, "#changesTitle"), "Review before saving");
    assert.equal(await page.isVisible("#changesDrawer"), true);
    const values = await page.$$eval(".change-value", (nodes) => nodes.map((n) => [n.textContent, n.title]));
    assert.deepEqual(values, [["Team Four (4)", "Team Four · ID 4"], ["Team Five (5)", "Team Five · ID 5"]]);
    await page.click("#closeChangesButton");
    await page.waitForTimeout(100);
    assert.equal(route.log.length, 0);
    assert.equal(await page.isVisible("#healthOverlay"), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a conflict question's Cancel saves nothing; a refused save keeps every pending change", async () => {
    let safety;
    let save;
    const { page, problems } = await editorPage(suite.browser, suite.harness, {
      beforeLoad: async (p) => {
        await routeCommand(p, suite.harness, "get_health_report", () => report());
        safety = await routeCommand(p, suite.harness, "check_save_safety", () => ({ warnings: ["Velmora is running.", "Steam is running."], gameRunning: true, steamRunning: true }));
        save = await routeCommand(p, suite.harness, "save_database_as", () => {
          throw "Health check blocked saving: 1 new error";
        });
      },
    });
    await page.evaluate((db) => {
      window.__frame.showOpenedDatabase(db);
      window.__frame.history.recordCellEdit({
        key: "0:0:1", tableIndex: 0, rowIndex: 0, columnIndex: 1, tableName: "Cyclists", columnName: "Name",
        originalValue: "a", originalLabel: null, currentValue: "b", currentLabel: null, beforeValue: "a", afterValue: "b", beforeLabel: null, afterLabel: null,
      });
    }, DATABASE);
    const throughReview = async () => {
      await page.click("#saveButton");
      await page.click("#reviewSaveButton");
      assert.equal(await page.isVisible("#changesDrawer"), false);
      await page.waitForFunction(() => !document.getElementById("continueSaveButton").disabled);
      await page.click("#continueSaveButton");
    };
    await suite.harness.script("dialog.save", { value: "D:\\Out\\copy.mrd" }, { value: "D:\\Out\\copy.mrd" });
    await suite.harness.script("dialog.confirm", { value: false }, { value: true });
    await throughReview();
    await until(async () => (await suite.harness.calls("dialog.confirm")).length === 1, "the conflict question");
    assert.deepEqual((await suite.harness.calls("dialog.save"))[0].args, {
      defaultPath: "C:\\Saves\\career_edited.mrd", filters: [{ name: "YRX database", extensions: ["mrd"] }],
    });
    assert.deepEqual(safety.log, [{ path: "D:\\Out\\copy.mrd" }]);
    assert.deepEqual((await suite.harness.calls("dialog.confirm"))[0].args, {
      message: "Spokewright found a possible save conflict:\n\n• Velmora is running.\n• Steam is running.\n\nSave this copy anyway?",
      title: "Save may be in use", kind: "warning",
    });
    await page.waitForTimeout(100);
    assert.equal(save.log.length, 0);
    assert.equal(await page.isVisible("#busyOverlay"), false);

    await throughReview();
    await waitNotice(page, "Could not save database");
    assert.equal(await text(page, "#toastMessage"), "Health check blocked saving: 1 new error");
    assert.equal(await text(page, "#changeCount"), "1");
    assert.equal(await page.title(), "• career.mrd — Spokewright");
    assert.equal(await text(page, "#databasePath"), "C:\\Saves\\career.mrd");
    assert.equal(await page.isVisible("#busyOverlay"), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a reviewed copy is saved and reopens with the edit; saving over it again reports the backups", async (t) => {
    if (suite.reason) return t.skip(suite.reason);
    const path = join(suite.folder, "career.mrd");
    generate(path);
    const { page, problems } = await editorPage(suite.browser, suite.harness, { path });
    await editCell(page, 0, 7, 3, "Saved value");

    await page.click("#saveButton");
    await page.click("#reviewSaveButton");
    await page.waitForFunction(() => !document.getElementById("continueSaveButton").disabled);
    // The generated data holds non-finite floats from the start: existing issues do not block.
    assert.match(await text(page, "#healthOverview"), /^Safe to save with existing issues/);
    const copy = join(suite.folder, "copy.mrd");
    await suite.harness.script("dialog.save", { value: copy });
    await page.click("#continueSaveButton");
    await waitNotice(page, "Safe copy saved");
    assert.deepEqual(await notice(page), { title: "Safe copy saved", message: copy + "." });
    assert.deepEqual((await suite.harness.calls("dialog.save"))[0].args.defaultPath, join(suite.folder, "career_edited.mrd"));
    const after = await page.evaluate(() => ({
      status: document.getElementById("statusText").textContent,
      file: document.getElementById("fileName").textContent,
      path: [document.getElementById("databasePath").textContent, document.getElementById("databasePath").title],
      count: document.getElementById("changeCount").textContent,
      undo: document.getElementById("undoButton").disabled,
      health: document.getElementById("healthCount").textContent,
      busy: !document.getElementById("busyOverlay").classList.contains("is-hidden"),
      recents: JSON.parse(localStorage.getItem("spokewright.library-recents.v1")).map((r) => r.path),
      edited: JSON.parse(localStorage.getItem("spokewright.library-edited.v1")),
    }));
    assert.deepEqual(after, {
      status: "Saved successfully", file: "copy.mrd", path: [copy, copy], count: "0", undo: true, health: "Check", busy: false,
      recents: [copy, path], edited: [copy],
    });
    assert.equal(await page.title(), "copy.mrd — Spokewright");
    assert.ok(existsSync(copy) && existsSync(join(suite.folder, "copy.mrq")), "database and companion written");

    // Again, over the same file (spelled in other letters is not possible on Linux; the same path).
    await clearNotice(page);
    await editCell(page, 0, 8, 3, "Second value");
    await saveReviewed(page, copy);
    assert.equal((await suite.harness.calls("dialog.save"))[1].args.defaultPath, join(suite.folder, "copy_edited.mrd"));
    const backups = readdirSync(suite.folder).filter((name) => name.endsWith(".bak"));
    assert.equal(backups.length, 2, backups.join(", "));
    assert.equal(await text(page, "#toastMessage"), `${copy}. 2 existing files were backed up.`);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("spokewright.library-edited.v1"))), [copy]);

    // Reopened from disk, the copy holds both edits.
    await suite.harness.script("dialog.open", { value: copy });
    await page.keyboard.press("Control+o");
    await waitNotice(page, "Database ready");
    assert.equal(await cellValue(page, 0, 7, 3), "Saved value");
    assert.equal(await cellValue(page, 0, 8, 3), "Second value");
    await suite.harness.script("dialog.open", { value: path });
    await clearNotice(page);
    await page.keyboard.press("Control+o");
    await waitNotice(page, "Database ready");
    assert.notEqual(await cellValue(page, 0, 7, 3), "Saved value", "the original stays as it was");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a save over a file in a library folder shows its backups in Recovery snapshots at once", async (t) => {
    if (suite.reason) return t.skip(suite.reason);
    const folder = join(suite.folder, "library");
    mkdirSync(folder);
    const path = join(folder, "career.mrd");
    generate(path);
    copyFileSync(path, path + ".1767225600000.bak");
    const { page, problems } = await editorPage(suite.browser, suite.harness, {
      path,
      beforeLoad: (p) => p.addInitScript((roots) => localStorage.setItem("spokewright.library-roots.v1", roots), JSON.stringify([folder])),
    });
    const recovery = () => page.getAttribute("#recoveryButton", "title");
    await page.waitForFunction(() => document.getElementById("recoveryButton").title === "1 recoverable snapshot");

    await editCell(page, 0, 7, 3, "Saved value");
    await saveReviewed(page, path);
    assert.equal(await text(page, "#toastMessage"), `${path}. 2 existing files were backed up.`);
    const found = readdirSync(folder).filter((name) => name.startsWith("career.mrd.") && name.endsWith(".bak")).length;
    assert.equal(found, 2, "the earlier snapshot and the one of this save");
    await until(async () => (await recovery()) === `${found} recoverable snapshots`, "the new snapshot counted", 10000);
    await page.click("#recoveryButton");
    assert.equal(await text(page, "#toolFooter .footer-note"), `${found} snapshots available`);
    assert.equal(await page.$$eval("#toolBody .recovery-item", (items) => items.length), found);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The creation wizard: its rules in node, its flows in a real browser against spokewright-harness
// on profile databases written by mrd-gen (60 cyclists at small scale, 250 for the workspace). What
// the page sends is spied or held with the route helpers; the native side's tables are read back
// with get_table_page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { until } from "./support/rig.mjs";
import { commandsSettled, countCommands } from "./support/command-count.mjs";
import { editCell, editorPage, MRD_GEN, notice, openTableAt, passCommand, routeCommand, selectRow, spyCommand, waitNotice } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

// --- The rules, without a browser ---

let rules;
let unitsFolder;
before(async () => {
  unitsFolder = mkdtempSync(join(tmpdir(), "spokewright-wizard-rules-"));
  const result = await build({
    entryPoints: [fileURLToPath(new URL("../src/wizard/rules.ts", import.meta.url))],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    logLevel: "silent",
  });
  const file = join(unitsFolder, "rules.mjs");
  writeFileSync(file, result.outputFiles[0].text);
  rules = await import(file);
});
after(() => unitsFolder && rmSync(unitsFolder, { recursive: true, force: true }));

const group = (tableIndex, rows) => ({ tableIndex, tableName: "T" + tableIndex, rows: rows.map((rowIndex) => ({ rowIndex, values: [] })) });
const column = (position, name) => ({ position, index: position, name, displayName: name, description: "", dataType: "Integer", reference: null });

describe("wizard rules", () => {
  test("kinds, titles and the template's label", () => {
    assert.deepEqual(["DYN_cyclist", "DYN_team", "STA_race", "DYN_contract_cyclist", "dyn_cyclist"].map(rules.kindForTable), ["cyclist", "team", "race", null, null]);
    assert.equal(rules.templateLabel("Cyclists", 1199), "Cyclists row 1,200");
    assert.equal(rules.wizardTitle("race"), "Create race");
    assert.equal(rules.templateHeading("cyclist"), "Cyclist template");
    assert.deepEqual(rules.emptyFields("cyclist"), { "first name": "", "last name": "", "birth date": "", team: "" });
  });

  test("Preview is offered once every field of the kind holds a text that is not blank", () => {
    const cases = [
      ["team", { "team name": "Aurora", "short name": "Aur", abbreviation: "AUR" }, true],
      ["team", { "team name": "Aurora", "short name": "Aur", abbreviation: " \t" }, false],
      ["team", { "team name": "Aurora", "short name": "Aur" }, false],
      ["cyclist", { "first name": "A", "last name": "B", "birth date": "20000101", team: "" }, false],
      ["cyclist", { "first name": "A", "last name": "B", "birth date": "20000101", team: "101" }, true],
    ];
    for (const [kind, fields, offered] of cases) assert.equal(rules.canPreview(kind, fields), offered, JSON.stringify(fields));
  });

  test("the plan's texts: rows over tables, the plural rows kept for one", () => {
    const preview = (groups) => ({ label: "", summary: [], groups, totalRows: 0 });
    assert.equal(rules.planSummary(null), "Complete the details, then preview the generated records.");
    assert.equal(rules.planSummary(preview([group(0, [60]), group(5, [60])])), "2 rows ready across 2 tables");
    assert.equal(rules.planSummary(preview([group(1, [3])])), "1 rows ready across 1 table");
    assert.equal(rules.groupRowsText(group(22, [32, 33])), "2 new rows");
    assert.equal(rules.groupRowsText(group(17, [6])), "1 new row");
  });

  test("the team choice: loading, none, or each team as label · value", () => {
    const loading = { options: [{ value: "", label: "Loading teams…" }], disabled: true };
    assert.deepEqual(rules.teamChoice("not loaded"), loading);
    assert.deepEqual(rules.teamChoice("loading"), loading);
    assert.deepEqual(rules.teamChoice([]), { options: [{ value: "", label: "No teams available" }], disabled: true });
    assert.deepEqual(rules.teamChoice([{ value: "101", label: "Azure" }]), { options: [{ value: "101", label: "Azure · 101" }], disabled: false });
  });

  test("the team column comes from the template table's page, else from a record of that table", () => {
    const page = (tableIndex, names) => ({ tableIndex, columns: names.map((name, position) => column(position, name)) });
    const fields = (names) => names.map((name, position) => ({ column: column(position, name), cell: { value: "", referenceLabel: null, referenceValid: null } }));
    const record = (tableIndex, groups) => ({ tableIndex, groups: groups.map(([t, names]) => ({ tableIndex: t, fields: fields(names) })) });
    const cyclist = record(0, [[0, ["IDcyclist"]], [5, ["IDcontract", "fkIDteam"]], [0, ["IDcyclist", "x", "y", "z", "fkIDteam"]]]);
    const cases = [
      ["the page of the template's table", page(0, ["IDcyclist", "fkIDteam"]), cyclist, 1],
      ["that page without the column, even beside a record", page(0, ["IDcyclist"]), cyclist, null],
      ["the record when the page shows another table", page(1, ["fkIDteam"]), cyclist, 4],
      ["the record without a page", null, cyclist, 4],
      ["a record of another table", null, record(1, [[1, ["fkIDteam"]]]), null],
      ["a record whose only team column is of another table", null, record(0, [[5, ["fkIDteam"]]]), null],
      ["neither", null, null, null],
    ];
    for (const [what, p, r, expected] of cases) assert.equal(rules.teamColumnPosition(0, p, r), expected, what);
  });

  test("after a create: each table grows by its group's rows; the main row is the first of the template's table", () => {
    const tables = [{ index: 0, rowCount: 60 }, { index: 5, rowCount: 60 }, { index: 17, rowCount: 6 }];
    const groups = [group(5, [60]), group(0, [60]), group(99, [0])];
    assert.deepEqual(rules.grownRowCounts(groups, tables), [{ tableIndex: 5, rowCount: 61 }, { tableIndex: 0, rowCount: 61 }]);
    assert.equal(rules.mainRow(groups, 0), 60);
    assert.equal(rules.mainRow([group(22, [32, 33]), group(17, [6, 7])], 17), 6);
    assert.equal(rules.mainRow(groups, 17), null);
  });
});

// --- In the browser ---

const suite = await nativeSuite("wizard", {
  fixtures: async () => {
    execFileSync(MRD_GEN, ["--output", join(suite.folder, "check.mrd"), "--profile", "yrx-2026"], { stdio: "pipe" });
  },
});

// The profiled tables of mrd-gen's yrx-2026 shape; the cyclists' team is column 4, teams are 101 up.
const CYCLISTS = 0;
const TEAMS = 1;
const CONTRACTS = 5;
const RACES = 17;
const RULES = 19;
const STAGES = 22;
const TEAM = 4;

let fixtures = 0;

/**
 * A page on a database of its own (60 cyclists, or `cyclists`), which its open flow shows in the
 * cyclists workspace; so the rows one test creates are not there for the next.
 */
async function opened(t, { cyclists = null, beforeLoad } = {}) {
  if (suite.skip || suite.reason) {
    t.skip(suite.skip ?? suite.reason);
    return null;
  }
  const path = join(suite.folder, `career-${++fixtures}.mrd`);
  execFileSync(MRD_GEN, ["--output", path, "--profile", "yrx-2026", ...(cyclists ? ["--cyclists", String(cyclists)] : [])], { stdio: "pipe" });
  const o = await editorPage(suite.browser, suite.harness, {
    path,
    beforeLoad: async (page) => {
      await countCommands(page);
      if (beforeLoad) await beforeLoad(page);
    },
  });
  await o.page.waitForFunction(() => window.__frame.state.workspaceRecord !== null);
  return o;
}



const field = (key) => `[data-focus="field-${key}"]`;
const footer = (label) => `#toolFooter button:text-is("${label}")`;
// Disabled, or (the button whose own call runs) unavailable through aria-disabled.
const disabled = (page, selector) => page.$eval(selector, (n) => n.disabled || n.getAttribute("aria-disabled") === "true");
const options = (page, key) => page.$$eval(`${field(key)} option`, (nodes) => nodes.map((n) => n.textContent));
const summary = (page) => page.textContent("#toolFooter .footer-note");
const toolOpen = (page) => page.$eval("#toolOverlay", (n) => !n.classList.contains("is-hidden"));
const waitStatus = (page, text) => page.waitForFunction((t) => document.getElementById("statusText").textContent === t, text);
const changeCount = (page) => page.textContent("#changeCount");
/** The sidebar's row count of each table, by display name. */
const sidebarCounts = (page) =>
  page.$$eval("#tableList .table-item", (items) => Object.fromEntries(items.map((i) => [i.querySelector(".table-name").textContent, i.querySelector(".table-rows").textContent])));
/** The native side's row count of a table. */
const nativeRows = (page, tableIndex) =>
  page.evaluate(
    async (tableIndex) => (await window.__frame.commands.get_table_page({ tableIndex, offset: 0, limit: 1, search: null, filters: [], filterMode: "all", sort: [] })).totalRows,
    tableIndex,
  );
const planGroups = (page) => page.$$eval("#toolBody .wizard-groups li", (items) => items.map((i) => [...i.children].map((n) => n.textContent).join(" · ")));

/** Opens the wizard from the grid's "Create…" on one selected row. */
async function openFromRow(page, tableIndex, rowIndex) {
  await openTableAt(page, tableIndex);
  await selectRow(page, rowIndex);
  await page.click("#wizardButton");
  await page.waitForFunction(() => document.getElementById("toolTitle").textContent.startsWith("Create "));
}

async function previewPlan(page) {
  await page.click(footer("Preview records"));
  await page.waitForSelector("#toolBody .wizard-plan");
}

describe("the wizard's entries and form", () => {
  test("Create… takes exactly one template row and no pending cell edit", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, CYCLISTS);
    const button = () => page.$eval("#wizardButton", (n) => ({ enabled: !n.disabled, title: n.title }));
    assert.deepEqual(await button(), { enabled: false, title: "Select exactly one template row" });
    await selectRow(page, 0);
    assert.deepEqual(await button(), { enabled: true, title: "Create a validated record from the selected template" });
    await selectRow(page, 1);
    assert.deepEqual(await button(), { enabled: false, title: "Select exactly one template row" });
    await selectRow(page, 1);
    await editCell(page, CYCLISTS, 5, 1, "Edited");
    assert.deepEqual(await button(), { enabled: false, title: "Create a validated record from the selected template" });

    // Another table: the button's own rule keeps it disabled; a click that comes anyway asks for a template.
    await openTableAt(page, CONTRACTS);
    assert.deepEqual(await button(), { enabled: false, title: "Available for Cyclists, Teams, and Races" });
    await page.evaluate(() => window.__frame.history.undo());
    await page.waitForFunction(() => document.getElementById("changeCount").textContent === "0");
    await selectRow(page, 0);
    await page.evaluate(() => {
      const node = document.getElementById("wizardButton");
      node.disabled = false;
      node.click();
    });
    await waitNotice(page, "Choose one template");
    assert.equal((await notice(page)).message, "Select exactly one cyclist, team, or race row first.");
    assert.equal(await toolOpen(page), false);
    assert.deepEqual(problems, []);
  });

  test("a cyclist: the teams load once while First name is typed, the first is chosen and the field keeps its focus", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    const teams = await passCommand(page, suite.harness, "get_reference_options", { hold: true });
    await openFromRow(page, CYCLISTS, 0);
    await until(() => teams.held.length === 1, "the held team request");
    assert.deepEqual(teams.log, [{ tableIndex: CYCLISTS, columnIndex: TEAM, search: "", limit: 500 }]);

    assert.equal(await page.textContent("#toolTitle"), "Create cyclist");
    assert.deepEqual(await page.$$eval("#toolBody .wizard-steps li", (items) => items.map((i) => i.textContent)), [
      "1Choose template", "2Enter details", "3Preview & create",
    ]);
    assert.deepEqual(await page.$$eval("#toolBody .wizard-template > *", (nodes) => nodes.map((n) => n.textContent)), [
      "Cyclist template", "Cyclists row 1", "Abilities, potential, role, and contract terms are inherited.",
    ]);
    assert.deepEqual(
      await page.$$eval("#toolBody .wizard-field", (fields) =>
        fields.map((f) => [f.querySelector(".caption").textContent, f.querySelector("input, select").dataset.focus, f.querySelector("input")?.placeholder ?? null]),
      ),
      [
        ["First name", "field-first name", "First name"],
        ["Last name", "field-last name", "Last name"],
        ["Birth date", "field-birth date", "YYYYMMDD"],
        ["Current team", "field-team", null],
      ],
    );
    assert.deepEqual(await options(page, "team"), ["Loading teams…"]);
    assert.equal(await disabled(page, field("team")), true);
    assert.equal(await summary(page), "Complete the details, then preview the generated records.");
    assert.equal(await disabled(page, footer("Preview records")), true);
    assert.equal(await disabled(page, footer("Create cyclist")), true);

    await page.click(field("first name"));
    await page.keyboard.type("Ann");
    teams.held[0]();
    await page.waitForFunction((s) => !document.querySelector(s).disabled, field("team"));
    assert.equal(await page.$eval(field("team"), (n) => n.value), "101");
    assert.equal((await options(page, "team"))[0], "Azure Energy Pro · 101");
    assert.deepEqual(
      await page.evaluate(() => ({ key: document.activeElement.dataset.focus, value: document.activeElement.value, caret: document.activeElement.selectionStart })),
      { key: "field-first name", value: "Ann", caret: 3 },
    );
    await page.keyboard.type("a");
    assert.equal(await page.$eval(field("first name"), (n) => n.value), "Anna");
    assert.equal(teams.log.length, 1, "no second request");

    // The three texts enable Preview, the last one at once while typing in it.
    await page.fill(field("last name"), "Lee");
    assert.equal(await disabled(page, footer("Preview records")), true);
    await page.click(field("birth date"));
    await page.keyboard.type("20000101");
    assert.equal(await disabled(page, footer("Preview records")), false);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.focus), "field-birth date");
    assert.deepEqual(problems, []);
  });

  test("the plan, and an edit after it or during it leaves Create disabled", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    await openFromRow(page, CYCLISTS, 0);
    await page.waitForFunction((s) => !document.querySelector(s).disabled, field("team"));
    await page.fill(field("first name"), "Ann");
    await page.fill(field("last name"), "Lee");
    await page.fill(field("birth date"), "20000101");
    await previewPlan(page);
    assert.equal(await summary(page), "2 rows ready across 2 tables");
    assert.deepEqual(await page.$$eval("#toolBody .wizard-plan-head > *", (nodes) => nodes.map((n) => n.textContent)), [
      "Validated creation plan", "Create cyclist Ann Lee",
    ]);
    assert.deepEqual(await planGroups(page), ["Cyclist contracts · 1 new row", "Cyclists · 1 new row"]);
    assert.equal(await page.$eval("#toolBody .wizard-summary-item span", (n) => n.textContent), "Cyclist");
    assert.equal(await disabled(page, footer("Create cyclist")), false);

    await page.click(field("last name"));
    await page.keyboard.type("s");
    assert.equal(await disabled(page, footer("Create cyclist")), true);
    assert.equal(await summary(page), "Preview again to validate the new details.");
    assert.equal(await page.$("#toolBody .wizard-plan"), null);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.focus), "field-last name");

    // A preview answer that comes after an edit belongs to the details before it.
    const previews = await passCommand(page, suite.harness, "preview_creation_wizard", { hold: true });
    await page.click(footer("Preview records"));
    await until(() => previews.held.length === 1, "the held preview");
    assert.equal(await summary(page), "Validating…");
    assert.deepEqual([await disabled(page, footer("Preview records")), await disabled(page, footer("Create cyclist"))], [true, true]);
    await page.click(field("birth date"));
    await page.keyboard.press("End");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("2");
    previews.held[0]();
    await commandsSettled(page, "preview_creation_wizard");
    assert.equal(await disabled(page, footer("Create cyclist")), true);
    assert.equal(await page.$("#toolBody .wizard-plan"), null);
    assert.equal(await summary(page), "Preview again to validate the new details.");
    assert.deepEqual(problems, []);
  });

  test("a template whose team relationship is not shown offers no teams and no preview", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    const teams = await spyCommand(page, suite.harness, "get_reference_options");
    await openTableAt(page, TEAMS);
    await page.evaluate((i) => window.__frame.screens.wizard.start({ kind: "cyclist", tableIndex: i, rowIndex: 0, label: "Cyclists row 1" }), CYCLISTS);
    await waitNotice(page, "Team choices unavailable");
    assert.equal((await notice(page)).message, "The cyclist template does not expose its team relationship.");
    assert.deepEqual(await options(page, "team"), ["No teams available"]);
    await page.fill(field("first name"), "Ann");
    await page.fill(field("last name"), "Lee");
    await page.fill(field("birth date"), "20000101");
    assert.equal(await disabled(page, footer("Preview records")), true);
    assert.equal(teams.length, 0);
    assert.deepEqual(problems, []);
  });
});

/** Fills the cyclist form once the teams are there. */
async function fillCyclist(page, first = "Ann", last = "Lee") {
  await page.waitForFunction((s) => !document.querySelector(s).disabled, field("team"));
  await page.fill(field("first name"), first);
  await page.fill(field("last name"), last);
  await page.fill(field("birth date"), "20000101");
}

describe("creating", () => {
  test("a cyclist: one apply for a double click, the counts grow, one undo and one redo take all its rows", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    await openFromRow(page, CYCLISTS, 3);
    await fillCyclist(page);
    await previewPlan(page);
    const applies = await passCommand(page, suite.harness, "apply_creation_wizard", { hold: true });
    const deletes = await spyCommand(page, suite.harness, "delete_rows_batch");
    const restores = await spyCommand(page, suite.harness, "restore_rows_batch");
    const pages = await spyCommand(page, suite.harness, "get_table_page");

    const total = await page.evaluate(() => window.__frame.state.database.totalRows);
    await page.dblclick(footer("Create cyclist"));
    await until(() => applies.held.length === 1, "the held apply");
    assert.equal(await disabled(page, footer("Create cyclist")), true, "disabled while it runs");
    assert.equal(await disabled(page, footer("Preview records")), true);
    assert.equal(await summary(page), "Applying…");
    applies.held[0]();
    await waitStatus(page, "Create cyclist Ann Lee · not yet saved");
    assert.equal(applies.log.length, 1, "one apply for a double click");
    assert.deepEqual(applies.log[0], {
      request: { kind: "cyclist", templateTableIndex: CYCLISTS, templateRowIndex: 3, fields: { "first name": "Ann", "last name": "Lee", "birth date": "20000101", team: "101" } },
    });
    assert.equal(await toolOpen(page), false);
    const counts = await sidebarCounts(page);
    assert.deepEqual([counts.Cyclists, counts["Cyclist contracts"]], ["61", "61"]);
    assert.equal(await page.evaluate(() => window.__frame.state.database.totalRows), total + 2);
    assert.match(await page.textContent("#fileMeta"), new RegExp(" · " + (total + 2).toLocaleString("en-US") + " rows$"));
    assert.equal(await changeCount(page), "2");
    // The new cyclist is the only selected row, and the grid reloaded from its start.
    assert.deepEqual(await page.$$eval("#gridRows .grid-row.is-selected", (rows) => rows.map((r) => r.dataset.row)), ["60"]);
    assert.equal(await page.textContent("#selectionCount"), "1");
    assert.equal(pages.at(-1).offset, 0);
    assert.deepEqual([await nativeRows(page, CYCLISTS), await nativeRows(page, CONTRACTS)], [61, 61]);

    await page.click("#undoButton");
    await waitStatus(page, "Undid create cyclist ann lee");
    assert.equal(deletes.length, 1);
    const written = (groups) => new Map(groups.map((g) => [g.tableIndex, g.rows.map((r) => r.rowIndex)]));
    assert.deepEqual(written(deletes[0].groups), new Map([[CYCLISTS, [60]], [CONTRACTS, [60]]]));
    assert.deepEqual([await nativeRows(page, CYCLISTS), await nativeRows(page, CONTRACTS)], [60, 60]);
    assert.equal((await sidebarCounts(page)).Cyclists, "60");
    assert.equal(await changeCount(page), "0");

    await page.click("#redoButton");
    await waitStatus(page, "Redid create cyclist ann lee");
    assert.equal(restores.length, 1);
    assert.deepEqual(restores[0].groups, deletes[0].groups);
    assert.deepEqual([await nativeRows(page, CYCLISTS), await nativeRows(page, CONTRACTS)], [61, 61]);
    assert.deepEqual(problems, []);
  });

  test("a race in table mode: the new race is the only selected row; one undo takes the race, its stages and its rules", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    const before = [await nativeRows(page, RACES), await nativeRows(page, STAGES), await nativeRows(page, RULES)];
    await openFromRow(page, RACES, 0);
    assert.equal(await page.textContent("#toolTitle"), "Create race");
    assert.equal(await page.textContent("#toolBody .wizard-template > span:last-child"), "Classification, settings, stage structure, and existing route assets are inherited.");
    await page.fill(field("race name"), "Tour of Velmora");
    await page.fill(field("abbreviation"), "TDV");
    await page.click(field("start date"));
    await page.keyboard.type("2026030");
    assert.equal(await disabled(page, footer("Preview records")), false);
    await page.keyboard.type("1");
    await previewPlan(page);
    assert.match(await summary(page), /^\d+ rows ready across 3 tables$/);
    await page.click(footer("Create race"));
    await waitStatus(page, "Create race Tour of Velmora · not yet saved");
    const after = [await nativeRows(page, RACES), await nativeRows(page, STAGES), await nativeRows(page, RULES)];
    assert.equal(after[0], before[0] + 1);
    assert.ok(after[1] > before[1] && after[2] > before[2], "stages and rules were written");
    assert.deepEqual(await page.$$eval("#gridRows .grid-row.is-selected", (rows) => rows.map((r) => r.dataset.row)), [String(before[0])]);
    assert.equal(await page.evaluate(() => document.getElementById("gridViewport").scrollTop), 0);

    await page.click("#undoButton");
    await waitStatus(page, "Undid create race tour of velmora");
    assert.deepEqual([await nativeRows(page, RACES), await nativeRows(page, STAGES), await nativeRows(page, RULES)], before);
    assert.equal(await changeCount(page), "0");
    assert.deepEqual(problems, []);
  });

  test("from the cyclists workspace: the new record, past the loaded rows, is shown", async (t) => {
    let teams;
    const o = await opened(t, { cyclists: 250, beforeLoad: async (page) => (teams = await spyCommand(page, suite.harness, "get_reference_options")) });
    if (!o) return;
    const { page, problems } = o;
    assert.equal(await page.textContent("#entityListCount"), "100 / 250");
    const title = await page.evaluate(() => window.__frame.state.workspaceRecord.title);
    await page.click("#createEntityButton");
    await page.waitForFunction(() => document.getElementById("toolTitle").textContent === "Create cyclist");
    assert.equal(await page.textContent("#toolBody .wizard-template strong"), title);
    await fillCyclist(page, "Mia", "Sol");
    assert.deepEqual(teams, [{ tableIndex: CYCLISTS, columnIndex: TEAM, search: "", limit: 500 }]);
    await previewPlan(page);
    await page.click(footer("Create cyclist"));
    await waitStatus(page, "Create cyclist Mia Sol · not yet saved");
    await page.waitForFunction(() => window.__frame.state.workspaceRecord?.rowIndex === 250);
    assert.equal(await page.textContent("#entityRecordTitle"), "Mia Sol");
    assert.equal(await page.textContent("#entityListCount"), "100 / 251");
    assert.equal(await toolOpen(page), false);
    assert.deepEqual(problems, []);
  });

  test("a refused plan or create records nothing; a create answered after Escape is still recorded", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    await openFromRow(page, TEAMS, 0);
    assert.equal(await page.textContent("#toolTitle"), "Create team");
    await page.fill(field("team name"), "Aurora Cycling");
    await page.fill(field("short name"), "Aurora");
    await page.fill(field("abbreviation"), "AUR");

    const refusals = await routeCommand(page, suite.harness, "preview_creation_wizard", (args, n) => {
      if (n === 0) throw "Template row 0 does not exist in DYN_team";
      return { label: "Create team Aurora Cycling", summary: [], groups: [], totalRows: 0 };
    });
    await page.click(footer("Preview records"));
    await waitNotice(page, "Creation plan is not valid");
    assert.equal((await notice(page)).message, "Template row 0 does not exist in DYN_team");
    assert.equal(await disabled(page, footer("Create team")), true);
    await page.unroute(`${suite.harness.origin}/ipc/preview_creation_wizard`);
    assert.equal(refusals.log.length, 1);

    await previewPlan(page);
    await routeCommand(page, suite.harness, "apply_creation_wizard", () => {
      throw "DYN_team.IDteam has no available ID";
    });
    await page.click(footer("Create team"));
    await waitNotice(page, "Record was not created");
    assert.equal((await notice(page)).message, "DYN_team.IDteam has no available ID");
    await page.waitForSelector(footer("Create team") + ":enabled");
    assert.equal(await toolOpen(page), true);
    assert.notEqual(await page.$("#toolBody .wizard-plan"), null, "the wizard keeps its plan");
    assert.equal(await changeCount(page), "0");
    await page.unroute(`${suite.harness.origin}/ipc/apply_creation_wizard`);

    const applies = await passCommand(page, suite.harness, "apply_creation_wizard", { hold: true });
    await page.click(footer("Create team"));
    await until(() => applies.held.length === 1, "the held apply");
    await page.keyboard.press("Escape");
    assert.equal(await toolOpen(page), false);
    applies.held[0]();
    await waitStatus(page, "Create team Aurora Cycling · not yet saved");
    assert.equal(await changeCount(page), "1");
    assert.equal((await sidebarCounts(page)).Teams, "4");
    await page.click("#undoButton");
    await waitStatus(page, "Undid create team aurora cycling");
    assert.equal(await nativeRows(page, TEAMS), 3);
    assert.deepEqual(problems, []);
  });
});

// The entity workspaces: their rules in node, their flows in a real browser against
// spokewright-harness on a profile database written by mrd-gen (250 cyclists). Held and scripted
// answers go through routes in the browser; the page's own counts of the commands it sent and
// took in tell when an answer has been applied.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { unavailableReason, until } from "./support/rig.mjs";
import { commandsSettled, countCommands, sent } from "./support/command-count.mjs";
import { drawerLines, editorPage, MRD_GEN, passCommand, routeCommand, spyCommand, text, waitNotice } from "./support/edit-helpers.mjs";
import { pngBytes } from "./support/png.mjs";
import { nativeSuite } from "./support/suite.mjs";

// --- The rules, without a browser ---

let rules;
let dom;
let unitsFolder;
before(async () => {
  unitsFolder = mkdtempSync(join(tmpdir(), "spokewright-workspace-rules-"));
  const bundle = async (source, name) => {
    const result = await build({
      entryPoints: [fileURLToPath(new URL(source, import.meta.url))],
      bundle: true,
      format: "esm",
      platform: "neutral",
      write: false,
      logLevel: "silent",
    });
    const file = join(unitsFolder, name);
    writeFileSync(file, result.outputFiles[0].text);
    return import(file);
  };
  rules = await bundle("../src/workspace/rules.ts", "rules.mjs");
  dom = await bundle("../src/shell/dom.ts", "dom.mjs");
});
after(() => unitsFolder && rmSync(unitsFolder, { recursive: true, force: true }));

const item = (id, more = {}) => ({
  id, displayName: id, key: "", available: false, dataUrl: null, sourceLabel: null, path: null, message: "No artwork key is set on this record", ...more,
});
const PNG_URL = "data:image/png;base64,iVBORw0KGgo=";

describe("workspace rules", () => {
  test("names, counts and texts", () => {
    assert.equal(rules.singular("Cyclists"), "cyclist");
    assert.equal(rules.singular("Staff"), "staff");
    assert.equal(rules.createLabel("Teams"), "Create Team from this…");
    assert.equal(rules.createLabel(null), "Create record from this…");
    assert.equal(rules.rowsStatus(1250, "Cyclists", false), "1,250 cyclists");
    assert.equal(rules.rowsStatus(3, "Cyclists", true), "3 matching cyclists");
    assert.equal(rules.listCount(100, 250), "100 / 250");
    assert.equal(rules.recordEyebrow(null), "Profile workspace");
    assert.equal(rules.recordMeta("Cyclists", 1499), "Cyclists · database row 1,500");
    assert.deepEqual(["cyclists", "teams", "races", "staff"].map(rules.workspaceKind), ["cyclist", "team", "race", null]);
    assert.deepEqual(["cyclists", "teams", "races"].map(rules.expectedArtworkCards), [1, 2, 0]);
  });

  test("the list loads more within 120 px of its end", () => {
    assert.equal(rules.nearListEnd(880, 1000, 2000), true);
    assert.equal(rules.nearListEnd(879, 1000, 2000), false);
  });

  test("previous and next follow the record's place among the loaded rows", () => {
    const rows = [5, 6, 7].map((rowIndex) => ({ rowIndex, title: "", values: [] }));
    const cases = [
      // [row index, total, previous, next]
      [5, 3, false, true],
      [6, 3, true, true],
      [7, 3, true, false],
      [7, 10, true, true], // the last loaded row while rows are missing
      [99, 10, false, false], // a record shown by index, not among the loaded rows
    ];
    for (const [rowIndex, total, previous, next] of cases) {
      assert.deepEqual(rules.neighbours(rows, rowIndex, total), { previous, next }, `row ${rowIndex} of ${total}`);
    }
  });

  test("artwork cards: found, fallback to the mini jersey, missing with and without a key", () => {
    const jersey = item("team_jersey", { displayName: "Mini jersey", key: "abc_minimaillot", available: true, dataUrl: PNG_URL, sourceLabel: "User overrides", path: "/o/abc_minimaillot.png", message: "Artwork found" });
    const cards = rules.artworkCards([
      item("team_logo", { displayName: "Team logo", key: "abc", message: "No matching image was found in the indexed folders" }),
      item("team_race_jersey", { displayName: "3D race jersey" }),
      jersey,
    ]);
    assert.deepEqual(cards[0], {
      id: "team_logo", fallback: true, image: PNG_URL, title: "Team logo", line: "Jersey fallback",
      tooltip: "Using the mini jersey because no team logo was found\n/o/abc_minimaillot.png", opensSettings: true,
    });
    assert.deepEqual(cards[1], {
      id: "team_race_jersey", fallback: false, image: null, title: "3D race jersey", line: "No key set",
      tooltip: "No artwork key is set on this record\nClick to configure artwork folders.", opensSettings: true,
    });
    assert.deepEqual(cards[2], {
      id: "team_jersey", fallback: false, image: PNG_URL, title: "Mini jersey", line: "User overrides",
      tooltip: "Artwork found\n/o/abc_minimaillot.png", opensSettings: false,
    });
    // Without a found jersey the logo is simply missing; a found item without a source reads "Artwork found".
    const [logo, photo] = rules.artworkCards([
      item("team_logo", { key: "abc", message: "" }),
      item("cyclist_photo", { available: true, dataUrl: PNG_URL, message: "" }),
    ]);
    assert.deepEqual([logo.fallback, logo.image, logo.line, logo.tooltip], [false, null, "Missing · abc", "Click to configure artwork folders."]);
    assert.deepEqual([photo.line, photo.tooltip, photo.opensSettings], ["Artwork found", "", false]);
    assert.deepEqual(rules.missingArtworkCard("Index broken"), {
      id: "missing", fallback: false, image: null, title: "Artwork", line: "Preview unavailable", tooltip: "Index broken", opensSettings: true,
    });
    assert.equal(rules.missingArtworkCard("", "abc").line, "Missing · abc");
  });

  test("only image data URLs of the five types become an image source", () => {
    const cases = [
      ["data:image/png;base64,AAAA", true],
      ["data:image/jpeg;base64,AAAA", true],
      ["data:image/webp;base64,", true],
      ["data:image/gif;base64,AA", true],
      ["data:image/bmp;base64,AA", true],
      ["data:image/svg+xml;base64,AAAA", false],
      ["data:text/html;base64,AAAA", false],
      ["data:image/png,AAAA", false],
      ["DATA:image/png;base64,AAAA", false],
      ["javascript:alert(1)//data:image/png;base64,", false],
      ["https://example.test/a.png", false],
      ["", false],
      [null, false],
    ];
    for (const [url, accepted] of cases) assert.equal(dom.isImageDataUrl(url), accepted, String(url));
  });

  test("collection texts and sizes", () => {
    const cell = (value, referenceLabel = null) => ({ value, referenceLabel, referenceValid: referenceLabel === null ? null : true });
    assert.deepEqual(rules.collectionCellView(cell("12", "Team Aurora"), false), { text: "Team Aurora", title: "Team Aurora · ID 12" });
    assert.deepEqual(rules.collectionCellView(cell("2024"), true), { text: "2024", title: "2024 · double-click to edit" });
    assert.deepEqual(rules.collectionCellView(cell(""), true), { text: "(empty)", title: "Empty · double-click to edit" });
    assert.deepEqual(rules.collectionCellView(cell(""), false), { text: "(empty)", title: "" });
    assert.equal(rules.collectionMessage(true, 0, true), "Loading records…");
    assert.equal(rules.collectionMessage(false, 0, true), "No related records");
    assert.equal(rules.collectionMessage(false, 0, false), "No matching records");
    assert.equal(rules.collectionMessage(true, 3, true), null);
    assert.equal(rules.collectionSubline("Cyclist History", 1200), "Cyclist History · 1,200 records");
    assert.equal(rules.collectionFooter(80, 1200), "80 of 1,200 records");
    assert.equal(rules.collectionMinWidth(2), 620);
    assert.equal(rules.collectionMinWidth(6), 924);
    assert.equal(rules.collectionTemplate(3), "repeat(3, minmax(154px, 1fr))");
  });
});

// --- In the browser ---

const suite = await nativeSuite("workspace", {
  fixtures: async () => {
    execFileSync(MRD_GEN, ["--output", DATABASE(), "--profile", "yrx-2026", "--cyclists", "250"], { stdio: "pipe" });
    execFileSync(MRD_GEN, ["--output", PLAIN(), "--tables", "2", "--columns", "4", "--rows", "20"], { stdio: "pipe" });
  },
});
const { skip } = suite;
const DATABASE = () => join(suite.folder, "season.mrd");
const PLAIN = () => join(suite.folder, "plain.mrd");


/** Lets two animation frames pass: a scroll set before has been dispatched by then. */
const frames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

/** The generated database opened through the page, the first workspace (cyclists) opened by the open flow. */
async function openWorkspaces(t, { beforeLoad } = {}) {
  if (suite.reason) {
    t.skip(suite.reason);
    return null;
  }
  const opened = await editorPage(suite.browser, suite.harness, {
    path: DATABASE(),
    beforeLoad: async (page) => {
      await countCommands(page);
      if (beforeLoad) await beforeLoad(page);
    },
  });
  await waitRecord(opened.page, 0);
  return opened;
}

/** Waits until the record of the row is drawn. */
const waitRecord = (page, rowIndex) =>
  page.waitForFunction(
    (r) => window.__frame.state.workspaceRecord?.rowIndex === r && !document.getElementById("entityRecord").classList.contains("is-hidden"),
    rowIndex,
  );
const waitText = (page, selector, expected) =>
  page.waitForFunction(([s, e]) => document.querySelector(s)?.textContent === e, [selector, expected]);
/** The labels the record shows beside the fields the tests edit. */
const SHOWN = { gene_i_size: "Height", gene_i_weight: "Weight", gene_sz_firstname: "First name", gene_sz_lastname: "Last name", value_f_FIT: "Fitness" };
/** A record field's editor is named by the label shown, then the raw column. */
const editorName = (name) => `Edit ${SHOWN[name]} (${name})`;
const editor = (name) => `#entityGroups [aria-label="${editorName(name)}"]`;
/** An editor of the drawing shown, enabled, with this value. */
const waitEditor = (page, name, value) =>
  page.waitForFunction(
    ([s, v]) => {
      const control = document.querySelector(s);
      return control !== null && !control.disabled && control.value === v;
    },
    [editor(name), value],
  );
const scrollListToEnd = (page) => page.$eval("#entityList", (list) => (list.scrollTop = list.scrollHeight));
const toggleGroup = (page, name) => page.click(`#entityGroups .entity-group[data-group="${name}"] > .entity-group-toggle`);
const nativeRecord = async (workspaceId, rowIndex) => (await suite.harness.invoke("get_workspace_record", { workspaceId, rowIndex })).value;
const nativeField = (record, column) => record.groups.flatMap((group) => group.fields).find((field) => field.column.name === column).cell.value;

describe("the record list", { skip: skip ?? false }, () => {
  test("opening shows the first 100 of 250; scrolling loads 200, then 250, then asks no more", async (t) => {
    let rows;
    const opened = await openWorkspaces(t, { beforeLoad: async (page) => (rows = await spyCommand(page, suite.harness, "get_workspace_rows")) });
    if (!opened) return;
    const { page, problems } = opened;
    assert.equal(await text(page, "#entityListCount"), "100 / 250");
    assert.deepEqual(rows, [{ workspaceId: "cyclists", search: "", offset: 0, limit: 100 }]);
    assert.equal(await text(page, "#statusText"), "250 cyclists");
    assert.equal(await text(page, "#activeTableName"), "Cyclists");
    assert.equal(await page.getAttribute("#rowSearch", "placeholder"), "Search cyclists");
    assert.equal(await page.isVisible("#contextBar"), false);
    assert.equal(await page.$$eval("#entityList .entity-item", (items) => items.length), 100);
    assert.equal(await page.$$eval("#entityList .entity-item.is-active", (items) => items.map((i) => i.dataset.row).join()), "0");
    // The first record: its heading and the first group open, the others collapsed.
    const first = await nativeRecord("cyclists", 0);
    assert.equal(await text(page, "#entityRecordTitle"), first.title);
    assert.equal(await text(page, "#entityRecordEyebrow"), "Cyclists workspace");
    assert.equal(await text(page, "#entityRecordMeta"), "Cyclists · database row 1");
    assert.deepEqual(
      await page.$$eval("#entityGroups .entity-group", (groups) => groups.map((g) => g.classList.contains("is-open"))),
      [true, ...Array(first.groups.length - 1 + first.collections.length).fill(false)],
    );
    assert.equal(await page.isDisabled("#previousEntityButton"), true);
    assert.equal(await page.isDisabled("#nextEntityButton"), false);

    for (const expected of ["200 / 250", "250 / 250"]) {
      await scrollListToEnd(page);
      await waitText(page, "#entityListCount", expected);
    }
    await commandsSettled(page, "get_workspace_rows");
    assert.deepEqual(rows.map((args) => args.offset), [0, 100, 200]);
    await scrollListToEnd(page);
    await frames(page);
    await page.$eval("#entityList", (list) => (list.scrollTop = 0));
    await frames(page);
    await scrollListToEnd(page);
    await frames(page);
    assert.equal(await sent(page, "get_workspace_rows"), 3);
    assert.equal(await page.$$eval("#entityList .entity-item", (items) => items.length), 250);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("next on the 100th row loads more and shows the 101st; previous goes back; the loading dots are seen", async (t) => {
    let rows;
    const opened = await openWorkspaces(t, { beforeLoad: async (page) => (rows = await passCommand(page, suite.harness, "get_workspace_rows", { hold: (args) => args.offset > 0 })) });
    if (!opened) return;
    const { page, problems } = opened;
    await page.click('#entityList .entity-item[data-row="99"]');
    await waitRecord(page, 99);
    assert.equal(await text(page, "#entityRecordMeta"), "Cyclists · database row 100");
    assert.equal(await page.isDisabled("#nextEntityButton"), false, "rows are missing after the 100th");
    await page.click("#nextEntityButton");
    await until(() => rows.held.length === 1, "the held rows from 100");
    // The dots are the element at their own centre: nothing covers them.
    const dotsOnTop = await page.evaluate(() => {
      const dots = document.getElementById("entityListLoading");
      if (dots.classList.contains("is-hidden")) return "hidden";
      const box = dots.getBoundingClientRect();
      return dots.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)) ? "seen" : "covered";
    });
    assert.equal(dotsOnTop, "seen");
    await rows.held[0]();
    await waitRecord(page, 100);
    assert.equal(await text(page, "#entityListCount"), "200 / 250");
    assert.equal(await text(page, "#entityRecordMeta"), "Cyclists · database row 101");
    assert.equal(await page.isHidden("#entityListLoading"), true);
    assert.equal(await page.$$eval("#entityList .entity-item.is-active", (items) => items.map((i) => i.dataset.row).join()), "100");
    await page.click("#previousEntityButton");
    await waitRecord(page, 99);
    assert.deepEqual(rows.log.map((args) => args.offset), [0, 100]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a search without matches empties the list; a search typed while a rows answer is held ends with its own list", async (t) => {
    let rows;
    const opened = await openWorkspaces(t, { beforeLoad: async (page) => (rows = await passCommand(page, suite.harness, "get_workspace_rows", { hold: (args) => args.search === "held" })) });
    if (!opened) return;
    const { page, problems } = opened;
    await page.fill("#rowSearch", "zzqx no rider");
    await waitText(page, "#entityDetailPlaceholder strong", "No matching cyclists");
    assert.equal(await text(page, "#entityDetailPlaceholder span"), "Try a different search.");
    assert.equal(await text(page, "#entityListCount"), "0 / 0");
    assert.equal(await text(page, "#statusText"), "0 matching cyclists");
    assert.equal(await page.isHidden("#entityRecord"), true);
    assert.equal(await page.isDisabled("#createEntityButton"), true);
    assert.equal(await page.evaluate(() => window.__frame.state.workspaceRecord), null);
    assert.deepEqual(rows.log.at(-1), { workspaceId: "cyclists", search: "zzqx no rider", offset: 0, limit: 100 });

    // The list answer for "held" waits; the search typed after it runs and its list stays.
    const first = await nativeRecord("cyclists", 7);
    const lastName = nativeField(first, "gene_sz_lastname");
    await page.fill("#rowSearch", "held");
    await until(() => rows.held.length === 1, "the held search");
    await page.fill("#rowSearch", lastName);
    await until(() => rows.log.at(-1).search === lastName, "the second search");
    await page.waitForFunction(() => document.getElementById("entityListLoading").classList.contains("is-hidden"));
    const matching = await page.$$eval("#entityList .entity-item-title", (titles) => titles.map((t) => t.textContent));
    assert.ok(matching.length > 0 && matching.length < 250, "the search's own list");
    await rows.held[0]();
    await commandsSettled(page, "get_workspace_rows");
    assert.deepEqual(await page.$$eval("#entityList .entity-item-title", (titles) => titles.map((t) => t.textContent)), matching);
    assert.match(await text(page, "#statusText"), / matching cyclists$/);
    assert.equal(await page.isHidden("#entityListLoading"), true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a table opened while a record answer is held: the late answer changes nothing", async (t) => {
    let records;
    const opened = await openWorkspaces(t, { beforeLoad: async (page) => (records = await passCommand(page, suite.harness, "get_workspace_record", { hold: (args, n) => n > 0 })) });
    if (!opened) return;
    const { page, problems } = opened;
    await page.click('#entityList .entity-item[data-row="5"]');
    await until(() => records.held.length === 1, "the held record");
    await page.click('#tableList .table-item:has(.table-name:text-is("Teams"))');
    await page.waitForSelector('#gridRows .grid-row[data-row="0"]');
    await records.held[0]();
    await commandsSettled(page, "get_workspace_record");
    assert.equal(await page.evaluate(() => window.__frame.state.workspaceRecord), null);
    assert.equal(await page.evaluate(() => window.__frame.state.activeWorkspace), null);
    assert.equal(await page.isHidden("#entityWorkspace"), true);
    assert.equal(await page.isVisible("#gridViewport"), true);
    assert.equal(await text(page, "#activeTableName"), "Teams");
    assert.equal(await page.getAttribute("#rowSearch", "placeholder"), "Search this table");
    assert.equal(await page.$$eval("#entityGroups > *", (nodes) => nodes.length), 0);
    assert.equal(await page.$$eval("#workspaceList .workspace-item.is-active", (items) => items.length), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a database without workspaces, opened over one with them, searches its tables again", async (t) => {
    const opened = await openWorkspaces(t);
    if (!opened) return;
    const { page, problems } = opened;
    assert.equal(await page.getAttribute("#rowSearch", "placeholder"), "Search cyclists");
    await suite.harness.script("dialog.open", { value: PLAIN() });
    await page.keyboard.press("Control+o");
    await waitNotice(page, "Database ready");
    assert.equal(await page.getAttribute("#rowSearch", "placeholder"), "Search this table");
    await page.click('#tableList .table-item:has(.table-name:text-is("GEN_table_1"))');
    await page.waitForSelector('#gridRows .grid-row[data-row="0"]');
    assert.equal(await page.getAttribute("#rowSearch", "placeholder"), "Search this table");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("editing a record", { skip: skip ?? false }, () => {
  test("an edit records one undo entry and reloads the record; Escape restores and calls nothing; Ctrl+Z right after Enter undoes", async (t) => {
    const opened = await openWorkspaces(t);
    if (!opened) return;
    const { page, problems } = opened;
    const before = await nativeRecord("cyclists", 0);
    const height = nativeField(before, "gene_i_size");
    const weight = nativeField(before, "gene_i_weight");
    const records = await sent(page, "get_workspace_record");

    await page.fill(editor("gene_i_size"), "181");
    await page.press(editor("gene_i_size"), "Enter");
    await waitEditor(page, "gene_i_size", "181");
    assert.ok((await sent(page, "get_workspace_record")) > records, "the record was loaded again");
    assert.equal(nativeField(await nativeRecord("cyclists", 0), "gene_i_size"), "181");
    assert.equal(await text(page, "#changeCount"), "1");
    assert.equal(await text(page, "#statusText"), "Height updated · not yet saved");
    assert.equal(await page.$eval(editor("gene_i_size"), (c) => c.closest(".entity-field").classList.contains("is-modified")), true);
    await page.click("#changesButton");
    const lines = await drawerLines(page);
    assert.equal(lines.length, 1);
    assert.match(lines[0], /Cyclists/);
    assert.match(lines[0], new RegExp(`${height}.*181`));
    await page.click("#closeChangesButton");

    // Escape: the old value is back, nothing is called, and the field takes a later commit.
    const updates = await sent(page, "update_cell");
    await page.fill(editor("gene_i_weight"), "99");
    await page.press(editor("gene_i_weight"), "Escape");
    assert.equal(await page.$eval(editor("gene_i_weight"), (c) => c.value), weight);
    assert.notEqual(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), editorName("gene_i_weight"));
    await frames(page);
    assert.equal(await sent(page, "update_cell"), updates);

    // Ctrl+Z straight after Enter waits for the commit and takes it back.
    await page.fill(editor("gene_i_weight"), "77");
    await page.press(editor("gene_i_weight"), "Enter");
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Undid edit weight");
    await waitEditor(page, "gene_i_weight", weight);
    assert.equal(nativeField(await nativeRecord("cyclists", 0), "gene_i_weight"), weight);
    assert.equal(await text(page, "#changeCount"), "1");
    assert.equal(await sent(page, "update_cell"), updates + 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("undo and redo in a focused field the user left unchanged show the replayed value, and leaving it writes nothing", async (t) => {
    const opened = await openWorkspaces(t);
    if (!opened) return;
    const { page, problems } = opened;
    const height = nativeField(await nativeRecord("cyclists", 0), "gene_i_size");
    const changed = height === "177" ? "176" : "177";
    await page.fill(editor("gene_i_size"), changed);
    await page.press(editor("gene_i_size"), "Enter");
    await waitEditor(page, "gene_i_size", changed);
    await commandsSettled(page, "get_workspace_record");
    await page.click(editor("gene_i_size"));
    const updates = await sent(page, "update_cell");
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));

    for (const [key, value, count] of [["Control+z", height, "0"], ["Control+y", changed, "1"], ["Control+z", height, "0"]]) {
      await page.keyboard.press(key);
      await waitEditor(page, "gene_i_size", value);
      await commandsSettled(page, "get_workspace_record");
      assert.equal(await page.$eval(editor("gene_i_size"), (c) => c.value), value, `${key} shows the replayed value`);
      assert.equal(await focused(), editorName("gene_i_size"), "the field keeps the focus");
      assert.equal(await text(page, "#changeCount"), count);
      assert.equal(nativeField(await nativeRecord("cyclists", 0), "gene_i_size"), value);
    }
    await page.keyboard.press("Tab");
    await frames(page);
    await commandsSettled(page, "update_cell");
    assert.equal(await sent(page, "update_cell"), updates, "leaving the field wrote nothing");
    assert.equal(await text(page, "#changeCount"), "0");
    assert.equal(nativeField(await nativeRecord("cyclists", 0), "gene_i_size"), height);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("with 200 loaded, editing the 150th keeps it shown with its new value", async (t) => {
    const opened = await openWorkspaces(t);
    if (!opened) return;
    const { page, problems } = opened;
    await scrollListToEnd(page);
    await waitText(page, "#entityListCount", "200 / 250");
    await page.click('#entityList .entity-item[data-row="149"]');
    await waitRecord(page, 149);
    // At the top, the list reloaded from its start does not load more by itself.
    await page.$eval("#entityList", (list) => (list.scrollTop = 0));
    await frames(page);
    await page.fill(editor("gene_sz_lastname"), "Keptshown");
    await page.press(editor("gene_sz_lastname"), "Enter");
    await waitEditor(page, "gene_sz_lastname", "Keptshown");
    await commandsSettled(page, "get_workspace_record");
    await commandsSettled(page, "get_workspace_rows");
    assert.equal(await page.evaluate(() => window.__frame.state.workspaceRecord.rowIndex), 149);
    assert.equal(await text(page, "#entityRecordMeta"), "Cyclists · database row 150");
    assert.match(await text(page, "#entityRecordTitle"), /Keptshown$/);
    // The list starts over with 100 rows; the record shown is not among them and nothing is marked.
    assert.equal(await text(page, "#entityListCount"), "100 / 250");
    assert.equal(await page.$$eval("#entityList .entity-item.is-active", (items) => items.length), 0);
    assert.deepEqual([await page.isDisabled("#previousEntityButton"), await page.isDisabled("#nextEntityButton")], [true, true]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a commit answered after Tab: the next field keeps its text, caret and focus, and an open group stays open", async (t) => {
    let updates;
    const opened = await openWorkspaces(t, { beforeLoad: async (page) => (updates = await passCommand(page, suite.harness, "update_cell", { hold: true })) });
    if (!opened) return;
    const { page, problems } = opened;
    await toggleGroup(page, "Team, contract & status");
    await page.fill(editor("gene_sz_firstname"), "Tabbed");
    await page.$eval(editor("gene_sz_firstname"), (c) => (c.dataset.drawing = "old"));
    await page.keyboard.press("Tab");
    await until(() => updates.held.length === 1, "the held commit of the first name");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), editorName("gene_sz_lastname"));
    await page.keyboard.press("End");
    await page.keyboard.type("-half");
    await page.keyboard.press("ArrowLeft");
    const typed = await page.$eval(editor("gene_sz_lastname"), (c) => c.value);
    const records = await sent(page, "get_workspace_record");

    await updates.held[0]();
    await waitEditor(page, "gene_sz_firstname", "Tabbed");
    await until(async () => (await sent(page, "get_workspace_record")) > records, "the record loaded again");
    await commandsSettled(page, "get_workspace_record");
    assert.equal(await page.$eval(editor("gene_sz_firstname"), (c) => c.dataset.drawing ?? "new"), "new", "the record was drawn again");
    const last = await page.evaluate(() => {
      const control = document.activeElement;
      return { label: control?.getAttribute("aria-label"), value: control?.value, caret: [control?.selectionStart, control?.selectionEnd] };
    });
    assert.deepEqual(last, { label: editorName("gene_sz_lastname"), value: typed, caret: [typed.length - 1, typed.length - 1] });
    assert.equal(await page.$eval('.entity-group[data-group="Team, contract & status"]', (g) => g.classList.contains("is-open")), true);
    assert.equal(updates.log.length, 1, "the field being typed in committed nothing");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a commit whose record was left reloads the record shown now", async (t) => {
    let updates;
    const opened = await openWorkspaces(t, { beforeLoad: async (page) => (updates = await passCommand(page, suite.harness, "update_cell", { hold: true })) });
    if (!opened) return;
    const { page, problems } = opened;
    await page.fill(editor("gene_i_weight"), "66");
    // Leaving the field for another row commits it; its answer comes after that row is shown.
    await page.click('#entityList .entity-item[data-row="5"]');
    await until(() => updates.held.length === 1, "the held commit");
    await waitRecord(page, 5);
    const records = await sent(page, "get_workspace_record");
    await updates.held[0]();
    await until(async () => (await sent(page, "get_workspace_record")) > records, "the record loaded again");
    await commandsSettled(page, "get_workspace_record");
    assert.equal(await page.evaluate(() => window.__frame.state.workspaceRecord.rowIndex), 5);
    assert.equal(await text(page, "#entityRecordMeta"), "Cyclists · database row 6");
    assert.deepEqual(updates.log, [{ tableIndex: 0, rowIndex: 0, columnIndex: updates.log[0].columnIndex, value: "66" }]);
    assert.equal(await text(page, "#changeCount"), "1");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the save commits a focused field first; a linked group's edit is listed under its own table", async (t) => {
    const opened = await openWorkspaces(t);
    if (!opened) return;
    const { page, problems } = opened;
    const record = await nativeRecord("cyclists", 0);
    const fitness = record.groups.find((group) => group.displayName === "Fitness & recovery");
    await toggleGroup(page, "Fitness & recovery");
    await page.fill(editor("value_f_FIT"), "12.5");
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => !document.getElementById("changesDrawer").classList.contains("is-hidden"));
    const lines = await drawerLines(page);
    assert.equal(lines.length, 1);
    assert.match(lines[0], new RegExp(fitness.tableDisplayName));
    assert.match(lines[0], /12\.5/);
    assert.notEqual(fitness.tableDisplayName, record.tableDisplayName);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Create from this… is disabled while a cell edit is pending, and hands the record to the wizard", async (t) => {
    const opened = await openWorkspaces(t);
    if (!opened) return;
    const { page, problems } = opened;
    await page.evaluate(() => {
      window.__wizard = [];
      window.__frame.screens.wizard.start = (template) => window.__wizard.push(template);
    });
    assert.equal(await text(page, "#createEntityButton"), "Create Cyclist from this…");
    assert.equal(await page.isDisabled("#createEntityButton"), false);
    const record = await nativeRecord("cyclists", 0);
    await page.click("#createEntityButton");
    await page.waitForFunction(() => window.__wizard.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__wizard), [{ kind: "cyclist", tableIndex: record.tableIndex, rowIndex: 0, label: record.title }]);

    await page.fill(editor("gene_i_size"), "170");
    await page.press(editor("gene_i_size"), "Enter");
    await waitEditor(page, "gene_i_size", "170");
    assert.equal(await page.isDisabled("#createEntityButton"), true);
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => !document.getElementById("createEntityButton").disabled);
    assert.equal(await text(page, "#changeCount"), "0");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Open in database shows the record's row in the grid and leaves workspace mode", async (t) => {
    const opened = await openWorkspaces(t);
    if (!opened) return;
    const { page, problems } = opened;
    await page.click('#entityList .entity-item[data-row="3"]');
    await waitRecord(page, 3);
    await page.click("#openEntityTableButton");
    await page.waitForSelector('#gridRows .grid-row[data-row="3"]');
    assert.equal(await text(page, "#activeTableName"), "Cyclists");
    assert.equal(await page.isHidden("#entityWorkspace"), true);
    assert.equal(await page.isVisible("#contextBar"), true);
    // Back in a workspace, the grid's search field searches the list again.
    await page.click('#workspaceList .workspace-item:has(.workspace-name:text-is("Teams"))');
    await waitRecord(page, 0);
    assert.equal(await text(page, "#entityListTitle"), "Teams");
    assert.equal(await text(page, "#createEntityButton"), "Create Team from this…");
    assert.equal(await page.getAttribute("#nextEntityButton", "title"), "Next team");
    assert.equal(await page.evaluate(() => window.__frame.state.activeTableIndex), null);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("collections", { skip: skip ?? false }, () => {
  test("a collection loads when first expanded, searches, edits a cell by double-click; an empty one says so", async (t) => {
    let collections;
    const opened = await openWorkspaces(t, { beforeLoad: async (page) => (collections = await spyCommand(page, suite.harness, "get_workspace_collection")) });
    if (!opened) return;
    const { page, problems } = opened;
    const record = await nativeRecord("cyclists", 0);
    const history = record.collections.find((c) => c.id === "history");
    const section = '#entityGroups [data-collection="history"]';
    assert.equal(await text(page, `${section} .entity-group-table`), `${history.tableDisplayName} · ${history.total} records`);
    await page.click(`${section} > .entity-group-toggle`);
    await page.waitForSelector(`${section} .collection-cell`);
    assert.deepEqual(collections, [{ workspaceId: "cyclists", collectionId: "history", rowIndex: 0, offset: 0, limit: 80, search: "" }]);
    assert.equal(await text(page, `${section} .collection-count`), `${history.total} of ${history.total} records`);
    assert.equal(await page.isHidden(`${section} .collection-more`), true);
    const heads = await page.$$eval(`${section} .collection-head`, (cells) => cells.length);
    assert.ok(heads >= 2);
    assert.ok((await page.$eval(`${section} .collection-grid`, (grid) => grid.getBoundingClientRect().width)) >= 620);
    assert.ok((await page.$eval(`${section} .collection-head`, (cell) => cell.getBoundingClientRect().width)) >= 154);
    // Collapsing and expanding again does not reload.
    await page.click(`${section} > .entity-group-toggle`);
    await page.click(`${section} > .entity-group-toggle`);
    assert.equal(collections.length, 1);

    // A double-click edits a plain cell; the edit is recorded under the collection's table.
    const year = page.locator(`${section} .collection-cell:not(.has-reference)`).first();
    const oldYear = await year.textContent();
    await year.dblclick();
    await page.keyboard.press("Control+a");
    await page.keyboard.type("1999");
    await page.keyboard.press("Enter");
    await until(() => collections.length === 2, "the collection loaded again");
    await commandsSettled(page, "get_workspace_collection");
    assert.equal(await page.locator(`${section} .collection-cell:not(.has-reference)`).first().textContent(), "1999");
    assert.equal(await text(page, "#changeCount"), "1");
    await page.click("#changesButton");
    assert.match((await drawerLines(page))[0], new RegExp(`${history.tableDisplayName}.*${oldYear}.*1999`));
    await page.click("#closeChangesButton");

    await page.fill(`${section} .collection-search`, "zzqx none");
    await waitText(page, `${section} .collection-message`, "No matching records");
    assert.equal(collections.at(-1).search, "zzqx none");

    // A record whose collection holds nothing.
    let empty = null;
    for (let row = 1; row < 100 && empty === null; row++) {
      const other = await nativeRecord("cyclists", row);
      const none = other.collections.find((c) => c.total === 0);
      if (none) empty = { row, id: none.id };
    }
    assert.ok(empty, "a cyclist without history or objectives");
    await page.click(`#entityList .entity-item[data-row="${empty.row}"]`);
    await waitRecord(page, empty.row);
    const emptySection = `#entityGroups [data-collection="${empty.id}"]`;
    await page.click(`${emptySection} > .entity-group-toggle`);
    await waitText(page, `${emptySection} .collection-message`, "No related records");
    assert.equal(await page.isHidden(`${emptySection} .collection-more`), true);
    assert.equal(await text(page, `${emptySection} .collection-count`), "0 of 0 records");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("collection paging", { skip: skip ?? false }, () => {
  test("Load more asks for 80 more until all are there; Open full table opens at the first loaded row", async (t) => {
    const columns = [{ position: 3, index: 3, name: "value_i_year", displayName: "Year", description: "", dataType: "Integer", reference: null }];
    const answer = (args) => {
      const total = args.search === "" ? 170 : 5;
      const rows = [];
      for (let i = args.offset; i < Math.min(total, args.offset + args.limit); i++) rows.push({ rowIndex: 10 + i, cells: [{ value: String(2000 + i), referenceLabel: null, referenceValid: null }] });
      return { workspaceId: args.workspaceId, collectionId: args.collectionId, tableIndex: 6, tableDisplayName: "Cyclist History", total, offset: args.offset, columns, rows };
    };
    let collections;
    const opened = await openWorkspaces(t, { beforeLoad: async (page) => (collections = await routeCommand(page, suite.harness, "get_workspace_collection", answer)) });
    if (!opened) return;
    const { page, problems } = opened;
    const section = '#entityGroups [data-collection="history"]';
    await page.click(`${section} > .entity-group-toggle`);
    await waitText(page, `${section} .collection-count`, "80 of 170 records");
    assert.equal(await text(page, `${section} .entity-group-table`), "Cyclist History · 170 records");
    for (const expected of ["160 of 170 records", "170 of 170 records"]) {
      await page.click(`${section} .collection-more`);
      await waitText(page, `${section} .collection-count`, expected);
    }
    assert.deepEqual(collections.log.map((args) => [args.offset, args.limit]), [[0, 80], [80, 80], [160, 80]]);
    assert.equal(await page.isHidden(`${section} .collection-more`), true);
    assert.equal(await page.$$eval(`${section} .collection-cell`, (cells) => cells.length), 170);
    assert.equal(await page.getAttribute(`${section} .collection-head`, "title"), "value_i_year");
    // A search starts over; the toggle follows the new total.
    await page.fill(`${section} .collection-search`, "20");
    await waitText(page, `${section} .collection-count`, "5 of 5 records");
    assert.equal(await text(page, `${section} .entity-group-table`), "Cyclist History · 5 records");
    assert.deepEqual(collections.log.at(-1), { workspaceId: "cyclists", collectionId: "history", rowIndex: 0, offset: 0, limit: 80, search: "20" });
    await page.click(`${section} .collection-tools .secondary-button`);
    await page.waitForSelector('#gridRows .grid-row[data-row="10"]');
    assert.equal(await text(page, "#activeTableName"), "Cyclist History");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("artwork", { skip: skip ?? false }, () => {
  const teamArtwork = (rowIndex, items) => ({ workspaceId: "teams", rowIndex, items });
  const cards = (page) =>
    page.$$eval("#entityArtwork .artwork-card", (nodes) =>
      nodes.map((card) => ({
        id: card.dataset.artwork,
        line: card.querySelector(".artwork-line").textContent,
        image: card.querySelector("img")?.getAttribute("src") ?? null,
        icon: card.querySelector("svg") !== null,
        fallback: card.classList.contains("is-fallback"),
        button: card.tagName === "BUTTON",
        title: card.title,
      })),
    );

  test("cards on routed answers: the mini-jersey fallback, a refused data URL, a failure; races ask for none", async (t) => {
    let answer = () => {
      throw "not yet";
    };
    let artwork;
    const opened = await openWorkspaces(t, {
      beforeLoad: async (page) => (artwork = await routeCommand(page, suite.harness, "get_workspace_artwork", (args) => answer(args))),
    });
    if (!opened) return;
    const { page, problems } = opened;
    await page.evaluate(() => {
      window.__settings = 0;
      window.__frame.screens.assetManager.openArtworkSettings = () => window.__settings++;
    });
    const jersey = { id: "team_jersey", displayName: "Mini jersey", key: "abc_minimaillot", available: true, dataUrl: PNG_URL, sourceLabel: "Exported game assets", path: "/a/abc_minimaillot.png", message: "Artwork found" };
    answer = ({ rowIndex }) =>
      teamArtwork(rowIndex, [
        item("team_logo", { displayName: "Team logo", key: "abc", message: "No matching image was found in the indexed folders" }),
        item("team_race_jersey", { displayName: "3D race jersey", key: "abc_maillot", available: true, dataUrl: "data:text/html;base64,PGI+", sourceLabel: "Active mod", message: "Artwork found" }),
        jersey,
      ]);
    await page.click('#workspaceList .workspace-item:has(.workspace-name:text-is("Teams"))');
    await waitRecord(page, 0);
    await page.waitForFunction(() => document.querySelectorAll("#entityArtwork .artwork-card:not(.is-loading)").length === 3);
    assert.deepEqual(artwork.log.at(-1), { workspaceId: "teams", rowIndex: 0 });
    const [logo, race, mini] = await cards(page);
    assert.deepEqual(logo, { id: "team_logo", line: "Jersey fallback", image: PNG_URL, icon: false, fallback: true, button: true, title: "Using the mini jersey because no team logo was found\n/a/abc_minimaillot.png" });
    assert.deepEqual([race.line, race.image, race.icon, race.button], ["Active mod", null, true, false], "a data URL of another type shows the icon");
    assert.deepEqual([mini.line, mini.image, mini.button], ["Exported game assets", PNG_URL, false]);
    await page.click('#entityArtwork .artwork-card[data-artwork="team_logo"]');
    assert.equal(await page.evaluate(() => window.__settings), 1);

    // A failed request: one missing card carrying the error.
    answer = () => {
      throw "Artwork index is unavailable";
    };
    await page.click('#entityList .entity-item[data-row="1"]');
    await waitRecord(page, 1);
    await page.waitForFunction(() => document.querySelector("#entityArtwork .artwork-card:not(.is-loading)") !== null);
    assert.deepEqual(await cards(page), [{ id: "missing", line: "Preview unavailable", image: null, icon: true, fallback: false, button: true, title: "Artwork index is unavailable" }]);

    const asked = artwork.log.length;
    await page.click('#workspaceList .workspace-item:has(.workspace-name:text-is("Races"))');
    await waitRecord(page, 0);
    await commandsSettled(page, "get_workspace_record");
    assert.equal(artwork.log.length, asked);
    assert.equal(await page.isHidden("#entityArtwork"), true);
    assert.equal(await page.$$eval("#entityArtwork > *", (nodes) => nodes.length), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a rider's photo from an indexed folder of PNGs", async (t) => {
    if (suite.reason) return t.skip(suite.reason);
    const notYet = await unavailableReason(suite.harness, "get_workspace_artwork", { workspaceId: "cyclists", rowIndex: 0 });
    if (notYet) return t.skip(notYet);
    const photos = join(suite.folder, "photos");
    mkdirSync(photos, { recursive: true });
    await suite.harness.invoke("open_database", { path: DATABASE() });
    for (const row of [0, 1]) {
      const key = nativeField(await nativeRecord("cyclists", row), "gene_sz_photo");
      writeFileSync(join(photos, key.toLowerCase() + ".png"), pngBytes(4, 6));
    }
    // Seeded in storage, since the page's start-up indexes its stored folders over anything set before.
    const stored = { "yrx-2026": { gameInstallPath: "", artworkSources: { overrides: "", mod: "", base: photos } } };
    const opened = await openWorkspaces(t, {
      beforeLoad: async (page) => {
        await page.addInitScript((value) => localStorage.setItem("spokewright.profile-locations.v2", value), JSON.stringify(stored));
      },
    });
    if (!opened) return;
    const { page, problems } = opened;
    await commandsSettled(page, "configure_artwork_sources");
    await page.evaluate(() => window.__frame.screens.workspaces.redrawArtwork());
    await page.waitForFunction(() => document.querySelector('#entityArtwork .artwork-card[data-artwork="cyclist_photo"] img') !== null);
    const [photo] = await cards(page);
    assert.equal(photo.line, "Exported game assets");
    assert.match(photo.image, /^data:image\/png;base64,/);
    assert.equal(photo.button, false);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("failures", { skip: skip ?? false }, () => {
  test("a refused edit keeps the typed value and says so; a failed list load names the workspace", async (t) => {
    let fail = false;
    const opened = await openWorkspaces(t, {
      beforeLoad: async (page) => {
        await page.route(`${suite.harness.origin}/ipc/update_cell`, (route) =>
          fail ? route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "Value out of range" }) }) : route.continue(),
        );
        await page.route(`${suite.harness.origin}/ipc/get_workspace_rows`, (route) =>
          JSON.parse(route.request().postData()).search === "broken"
            ? route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "List unavailable" }) })
            : route.continue(),
        );
      },
    });
    if (!opened) return;
    const { page, problems } = opened;
    fail = true;
    await page.fill(editor("gene_i_size"), "300");
    await page.press(editor("gene_i_size"), "Enter");
    await waitNotice(page, "Value was not changed");
    assert.equal(await text(page, "#toastMessage"), "Value out of range");
    await waitEditor(page, "gene_i_size", "300");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), editorName("gene_i_size"));
    assert.equal(await text(page, "#changeCount"), "0");
    // Escape gives the field its value back, so leaving it for the search commits nothing.
    await page.press(editor("gene_i_size"), "Escape");

    const title = await text(page, "#entityRecordTitle");
    await page.fill("#rowSearch", "broken");
    await waitNotice(page, "Could not load cyclists");
    assert.equal(await text(page, "#toastMessage"), "List unavailable");
    assert.equal(await text(page, "#entityRecordTitle"), title, "the previous content stays");
    assert.equal(await text(page, "#entityListCount"), "100 / 250");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

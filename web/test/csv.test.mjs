// The "CSV" tool on a database written by mrd-gen: the export through the save dialog, the import's
// preview and its one-step apply, and the answers that must not reach a form they do not belong to.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { readElement, until } from "./support/rig.mjs";
import { editorPage, MRD_GEN, notice, openTableAt, passCommand, routeCommand, waitNotice } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";

const suite = await nativeSuite("csv", {
  fixtures: async () => {
    execFileSync(MRD_GEN, ["--output", join(suite.folder, "career.mrd"), "--profile", "yrx-2026", "--cyclists", "250"], { stdio: "pipe" });
  },
});

const CYCLISTS = 0;
const TEAMS = 1;
const BOM = "\uFEFF";

async function opened(t, beforeLoad) {
  if (suite.skip || suite.reason) {
    t.skip(suite.skip ?? suite.reason);
    return null;
  }
  return editorPage(suite.browser, suite.harness, { path: join(suite.folder, "career.mrd"), beforeLoad });
}

async function openCsv(page) {
  await page.click("#csvButton");
  await page.waitForFunction(() => document.getElementById("toolTitle").textContent.startsWith("CSV transfer · "));
}

const footer = (label) => `#toolFooter button:text-is("${label}")`;
const body = (label) => `#toolBody button:text-is("${label}")`;
const summary = (page) => page.textContent("#toolFooter .footer-note");
const figures = (page) => page.$$eval("#toolBody .csv-figure", (nodes) => nodes.map((n) => [...n.children].map((c) => c.textContent).join(" ")));
const warning = (page) => page.$eval("#toolBody .csv-warning", (n) => n.textContent).catch(() => null);
const waitClosed = (page) => page.waitForFunction(() => document.getElementById("toolOverlay").classList.contains("is-hidden"));

/** Chooses a file to import and waits for the tool to show its preview (or, with `fails`, the refusal). */
async function choose(page, path) {
  await suite.harness.script("dialog.open", { value: path });
  await page.click(body((await page.$(body("Choose CSV…"))) ? "Choose CSV…" : "Choose another CSV…"));
  await page.waitForFunction((name) => document.querySelector("#toolBody .csv-preview-head strong")?.textContent === name, path.split("/").at(-1));
}

// --- CSV text of the tests' own ---

function parseCsv(text) {
  const records = [];
  let record = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') (field += '"'), i++;
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") record.push(field), (field = "");
    else if (c === "\r" && text[i + 1] === "\n") {
      record.push(field), records.push(record), (record = []), (field = ""), i++;
    } else field += c;
  }
  if (field !== "" || record.length > 0) record.push(field), records.push(record);
  return records;
}

const quote = (field) => (/[",\r\n]/.test(field) ? '"' + field.replaceAll('"', '""') + '"' : field);
const csvText = (records) => BOM + records.map((record) => record.map(quote).join(",")).join("\r\n") + "\r\n";

/** DYN_cyclist as the native side exports it: the header and one record per row. */
async function exportedCyclists() {
  const path = join(suite.folder, "all-cyclists.csv");
  const envelope = await suite.harness.invoke("export_table_csv", {
    request: { tableIndex: CYCLISTS, scope: "all", rowIndices: [], search: null, filters: [], filterMode: "all", sort: [], path },
  });
  assert.equal(envelope.ok, true, JSON.stringify(envelope));
  const [header, ...rows] = parseCsv(readFileSync(path, "utf8").replace(/^\uFEFF/, ""));
  return { header, rows };
}

/**
 * Seven rows with six whole-number cells each taken from a row further down where it differs:
 * 42 changed cells in 7 rows, every value one the column already holds.
 */
async function changedCyclists(page) {
  const { header, rows } = await exportedCyclists();
  const columns = await page.evaluate(() => window.__frame.state.tablePage.columns.map((c) => ({ reference: c.reference !== null })));
  const changed = [];
  for (let r = 0; r < 7; r++) {
    const record = [...rows[r]];
    const donor = rows[r + 100];
    let count = 0;
    for (let c = 1; c < header.length && count < 6; c++) {
      if (columns[c]?.reference || !/^-?\d+$/.test(record[c]) || donor[c] === record[c]) continue;
      record[c] = donor[c];
      count++;
    }
    assert.equal(count, 6, `row ${r} has six cells to change`);
    changed.push(record);
  }
  return { header, records: changed, unusedId: Math.max(...rows.map((row) => Number(row[0]))) + 1 };
}

describe("CSV export", () => {
  test("Selected rows go through the save dialog with the raw table name, as the raw header and CRLF records after a BOM", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, TEAMS);
    await page.click('#gridRows .grid-row[data-row="2"] .row-selector');
    await page.click('#gridRows .grid-row[data-row="0"] .row-selector');
    await openCsv(page);
    assert.equal(await page.textContent("#toolTitle"), "CSV transfer · " + (await page.evaluate(() => window.__frame.state.tablePage.tableDisplayName)));
    assert.equal(await page.$eval('[data-focus="scope"]', (n) => n.value), "selected");
    // The tool's first field has the focus and the shared field style.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.focus), "scope");
    const fill = (selector) => readElement(page, selector, (node) => getComputedStyle(node).backgroundColor);
    assert.equal(await fill('[data-focus="scope"]'), await fill(".search-field"));
    const teams = await page.evaluate(() => window.__frame.state.tablePage.sourceRows);
    assert.deepEqual(await page.$$eval('[data-focus="scope"] option', (n) => n.map((o) => o.textContent)), [
      `All rows (${teams})`,
      `Current results (${teams})`,
      "Selected rows (2)",
    ]);
    assert.equal(await summary(page), "Choose a CSV to validate it before applying.");
    assert.equal(await page.$eval(footer("Apply import"), (n) => n.disabled), true);

    const path = join(suite.folder, "teams.csv");
    await suite.harness.script("dialog.save", { value: path });
    await page.click(body("Export CSV…"));
    await waitNotice(page, "CSV exported");
    const header = await page.evaluate(() => window.__frame.state.tablePage.columns.map((c) => c.name));
    assert.deepEqual(await notice(page), { title: "CSV exported", message: "2 rows and " + header.length + " columns written." });
    const [call] = await suite.harness.calls("dialog.save");
    assert.equal(call.args.defaultPath, "DYN_team.csv");
    assert.deepEqual(call.args.filters, [{ name: "CSV table", extensions: ["csv"] }]);

    const text = readFileSync(path, "utf8");
    assert.ok(text.startsWith(BOM), "starts with the byte order mark");
    assert.ok(text.endsWith("\r\n"));
    const records = parseCsv(text.slice(1));
    assert.deepEqual(records[0], header);
    assert.equal(records.length, 3, "the header and the two selected rows");
    assert.ok(await page.$eval("#toolOverlay", (n) => !n.classList.contains("is-hidden")), "the tool stays open");

    // Without a selection the scope starts on the current results.
    await page.click(footer("Close"));
    await page.evaluate((i) => window.__frame.grid.clearSelection(i), TEAMS);
    await openCsv(page);
    assert.equal(await page.$eval('[data-focus="scope"]', (n) => n.value), "filtered");
    assert.equal(await page.$eval('[data-focus="scope"] option[value="selected"]', (n) => n.disabled), true);
    assert.deepEqual(problems, []);
  });
});

describe("CSV import", () => {
  test("42 cells in 7 rows preview with their figures and apply once, as one undo step, on a double click", async (t) => {
    let applies;
    const o = await opened(t, async (p) => (applies = await passCommand(p, suite.harness, "apply_csv_import")));
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, CYCLISTS);
    const { header, records } = await changedCyclists(page);
    const path = join(suite.folder, "cyclists.csv");
    writeFileSync(path, csvText([header, ...records]));

    await openCsv(page);
    await choose(page, path);
    assert.equal(await page.textContent("#toolBody .csv-preview-head span"), "Matched by " + header[0]);
    assert.deepEqual(await figures(page), ["7 CSV rows", "7 matched", "7 changed rows", "0 unknown IDs"]);
    assert.equal(await warning(page), null);
    assert.equal(await summary(page), "42 validated cell changes");
    const places = await page.$$eval("#toolBody .bulk-preview-place", (nodes) => nodes.map((n) => [n.textContent, n.title]));
    assert.equal(places.length, 42);
    const columns = await page.evaluate(() => window.__frame.state.tablePage.columns);
    const [row, column] = places[0][0].split(" · ");
    assert.equal(row, "Row 1");
    const shown = columns.find((c) => c.displayName === column);
    assert.ok(shown, "named by the column's display name");
    assert.equal(places[0][1], shown.name, "the raw name as tooltip");
    assert.equal(await page.textContent(body("Choose another CSV…")), "Choose another CSV…");

    await page.dblclick(footer("Apply import"));
    await waitClosed(page);
    await waitNotice(page, "CSV import applied");
    assert.deepEqual(await notice(page), { title: "CSV import applied", message: "7 rows updated as one undoable action." });
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "42 cells imported · not yet saved");
    assert.equal(applies.log.length, 1, "one apply for the double click");
    assert.equal(applies.log[0].request.sourceHash !== null, true);
    assert.equal(await page.textContent("#changeCount"), "42");

    await page.click("#undoButton");
    await page.waitForFunction(() => document.getElementById("statusText").textContent === "Undid import cyclists.csv");
    assert.equal(await page.textContent("#changeCount"), "0");
    assert.equal(await page.$eval("#undoButton", (n) => n.disabled), true, "the import was one step");
    assert.deepEqual(problems, []);
  });

  test("a preview answered after the tool was closed and opened again leaves the new form empty", async (t) => {
    let previews;
    const answer = {
      tableIndex: CYCLISTS, tableName: "DYN_cyclist", keyColumn: "IDcyclist", sourceHash: "1", csvRows: 1, matchedRows: 1,
      changedRows: 1, unchangedRows: 0, unknownRows: 0, unknownKeys: [], ignoredColumns: [],
      changes: [{ tableIndex: CYCLISTS, rowIndex: 0, columnIndex: 1, beforeValue: "1", afterValue: "2", beforeLabel: null, afterLabel: null }],
    };
    const o = await opened(t, async (p) => (previews = await routeCommand(p, suite.harness, "preview_csv_import", () => answer, { hold: (_, n) => n === 0 })));
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, CYCLISTS);
    await openCsv(page);
    await suite.harness.script("dialog.open", { value: join(suite.folder, "held.csv") });
    await page.click(body("Choose CSV…"));
    await until(() => previews.held.length === 1, "the held preview");
    assert.equal(await summary(page), "Validating…");
    // Its own call runs: unavailable through aria-disabled, so that it keeps the focus.
    assert.equal(await page.$eval(body("Choose CSV…"), (n) => n.disabled || n.getAttribute("aria-disabled") === "true"), true, "one file at a time");
    assert.equal(await page.$eval(footer("Apply import"), (n) => n.disabled), true);
    await page.click(footer("Close"));
    await openCsv(page);
    assert.equal(await page.$eval(body("Choose CSV…"), (n) => n.disabled), false, "a new form waits for nothing");
    const answered = page.waitForResponse((response) => response.url().endsWith("/ipc/preview_csv_import"));
    await previews.held[0]();
    await answered;
    // A later answer of the same command, awaited by the page itself, comes after the held one is handled.
    await page.evaluate((request) => window.__frame.commands.preview_csv_import(request), { tableIndex: CYCLISTS, path: "x.csv", sourceHash: null });
    assert.equal(await page.$("#toolBody .csv-preview"), null);
    assert.equal(await summary(page), "Choose a CSV to validate it before applying.");
    assert.equal(await page.$eval(footer("Apply import"), (n) => n.disabled), true);
    assert.deepEqual(problems, []);
  });

  test("a file rewritten after its preview is refused; 25 unknown IDs end the listed keys with an ellipsis", async (t) => {
    const o = await opened(t);
    if (!o) return;
    const { page, problems } = o;
    await openTableAt(page, CYCLISTS);
    const { header, records, unusedId } = await changedCyclists(page);
    const path = join(suite.folder, "rewritten.csv");
    writeFileSync(path, csvText([header, ...records]));
    await openCsv(page);
    await choose(page, path);
    writeFileSync(path, csvText([header, ...records.slice(0, 3)]));
    await page.click(footer("Apply import"));
    await waitNotice(page, "CSV import was not applied");
    assert.equal((await notice(page)).message, "The CSV file changed after the preview. Preview it again before applying.");
    assert.ok(await page.$("#toolBody .csv-preview"), "the tool keeps its preview");

    const unknown = Array.from({ length: 25 }, (_, i) => {
      const record = [...records[0]];
      record[0] = String(unusedId + i);
      return record;
    });
    const strangers = join(suite.folder, "strangers.csv");
    writeFileSync(strangers, csvText([[...header, "notAColumn"], ...unknown.map((r) => [...r, "x"]), [...records[1], "x"]]));
    await choose(page, strangers);
    assert.deepEqual(await figures(page), ["26 CSV rows", "1 matched", "1 changed rows", "25 unknown IDs"]);
    const line = await warning(page);
    assert.ok(line.startsWith(`25 unknown IDs were skipped (${unusedId}, ${unusedId + 1}, `), line);
    assert.ok(line.endsWith(", …) · Ignored columns: notAColumn"), line);

    const three = join(suite.folder, "three.csv");
    writeFileSync(three, csvText([header, ...unknown.slice(0, 3), records[2]]));
    await choose(page, three);
    assert.equal(await warning(page), `3 unknown IDs were skipped (${unusedId}, ${unusedId + 1}, ${unusedId + 2})`);

    // A refused second file leaves no preview at all.
    const broken = join(suite.folder, "broken.csv");
    writeFileSync(broken, "id,whatever\r\n1,2\r\n");
    await suite.harness.script("dialog.open", { value: broken });
    await page.click(body("Choose another CSV…"));
    await waitNotice(page, "CSV import is not valid");
    await page.waitForSelector(body("Choose CSV…"));
    assert.equal(await page.$("#toolBody .csv-preview"), null);
    assert.equal(await page.$eval(footer("Apply import"), (n) => n.disabled), true);
    assert.deepEqual(problems, []);
  });
});

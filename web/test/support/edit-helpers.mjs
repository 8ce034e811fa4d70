// Helpers of the pending-changes and save tests: generated databases and games, a page with the
// database open, edits made the way the grid makes them, and waits on the page's notices.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { openPage, repoRoot, unavailableReason } from "./rig.mjs";

export { passCommand, routeCommand, spyCommand } from "./routes.mjs";

export const MRD_GEN = join(repoRoot, "build/default/tools/mrd-gen/mrd-gen");
export const ASSET_GEN = join(repoRoot, "build/default/tools/asset-gen/asset-gen");

/** Writes a generic database (3 tables of 50 rows, companion beside it) with mrd-gen. */
export function generate(path, seed = 7) {
  execFileSync(MRD_GEN, ["--output", path, "--seed", String(seed)], { stdio: "pipe" });
}

/** The cyclists' table of a YRX 2026 database. */
export const CYCLISTS = 0;

/**
 * Writes a native suite's game and databases into `suite.folder` and records them in `fx`:
 * - `fx.game`: a game installation by asset-gen with `textures` textures, probed; `fx.assets` and
 *   `fx.total`: its assets of `category` as the native side lists them;
 * - for each `databases` entry `key: { file, seed }`, `fx[key]`: a YRX 2026 database by mrd-gen with
 *   `cyclists` cyclists (mrd-gen's own count without), at `file` below the folder (its folders made);
 * - with `csv`, `fx.csv`: the cyclists of `fx.db` as the native side exports them, one whole-number
 *   cell of the first record set to the second record's value.
 * Answers why it cannot, or null.
 */
export async function writeGameFixtures(suite, fx, { textures, category = "all", cyclists, databases, csv = false }) {
  if (!existsSync(ASSET_GEN)) return `no asset-gen at ${ASSET_GEN}`;
  const { harness, folder } = suite;
  fx.game = execFileSync(ASSET_GEN, ["--out", join(folder, "game"), "--assets", String(textures)], { encoding: "utf8" }).trim();
  const probe = await harness.invoke("probe_unreal_assets", { gameInstallPath: fx.game });
  assert.ok(probe.ok && probe.value.gameAvailable, probe.error);
  const listed = await harness.invoke("list_unreal_assets", { search: "", category, offset: 0, limit: 1000 });
  assert.ok(listed.ok, listed.error);
  fx.total = listed.value.total;
  fx.assets = listed.value.items;
  for (const [key, { file, seed }] of Object.entries(databases)) {
    fx[key] = join(folder, file);
    mkdirSync(dirname(fx[key]), { recursive: true });
    const args = ["--output", fx[key], "--profile", "yrx-2026"];
    if (cyclists !== undefined) args.push("--cyclists", String(cyclists));
    if (seed !== undefined) args.push("--seed", String(seed));
    execFileSync(MRD_GEN, args, { stdio: "pipe" });
  }
  if (csv) fx.csv = await changedCsv(harness, fx.db, join(folder, "cyclists.csv"));
  return null;
}

/** The cyclists of `db` exported to `path`, one whole-number cell of the first record changed. */
async function changedCsv(harness, db, path) {
  const opened = await harness.invoke("open_database", { path: db });
  assert.ok(opened.ok, opened.error);
  const page = await harness.invoke("get_table_page", { tableIndex: CYCLISTS, offset: 0, limit: 2, search: null, filters: [], filterMode: "all", sort: [] });
  assert.ok(page.ok, page.error);
  const [first, second] = page.value.rows.map((row) => row.cells.map((cell) => cell.value));
  const column = page.value.columns.findIndex(
    (c, i) => i > 0 && c.dataType === "Integer" && c.reference === null && first[i] !== second[i] && /^\d+$/.test(first[i]),
  );
  assert.ok(column > 0, "a whole-number column whose first two rows differ");
  const exported = await harness.invoke("export_table_csv", {
    request: { tableIndex: CYCLISTS, scope: "all", rowIndices: [], search: null, filters: [], filterMode: "all", sort: [], path },
  });
  assert.ok(exported.ok, exported.error);
  const [header, row, ...rest] = readFileSync(path, "utf8").split("\r\n");
  const cells = row.split(",");
  assert.equal(cells[column], first[column], "the export's first record holds the row's plain values");
  cells[column] = second[column];
  writeFileSync(path, [header, cells.join(","), ...rest].join("\r\n"));
  return path;
}

/** Shows in the Cyclists workspace the first record from the second on whose season history has rows. */
export async function openCyclistWithHistory(page, harness) {
  let row = 1;
  for (; row < 100; row++) {
    const record = await harness.invoke("get_workspace_record", { workspaceId: "cyclists", rowIndex: row });
    if (record.value.collections.find((c) => c.id === "history").total > 0) break;
  }
  await page.click(`#entityList .entity-item[data-row="${row}"]`);
  await page.waitForFunction((r) => window.__frame.state.workspaceRecord?.rowIndex === r, row);
}

/** Why the tests through the native commands cannot run, or null. */
export async function nativeReason(harness, folder) {
  if (!existsSync(MRD_GEN)) return `no mrd-gen at ${MRD_GEN}`;
  return unavailableReason(harness, "open_database", { path: join(folder, "missing.mrd") });
}

export const text = (page, selector) => page.textContent(selector);

/** Waits until the grid's loading dots are hidden. */
export const gridIdle = (page) => page.waitForFunction(() => document.getElementById("gridLoading").classList.contains("is-hidden"));

/** Opens the table at `tableIndex` through the grid and waits for its first rows, drawn and idle. */
export async function openTableAt(page, tableIndex) {
  await page.evaluate((i) => window.__frame.grid.openTableAt(i), tableIndex);
  await page.waitForFunction((i) => window.__frame.state.tablePage?.tableIndex === i, tableIndex);
  await page.waitForSelector("#gridRows .grid-row[data-row]");
  await gridIdle(page);
}

/** Toggles a row's selection by its selector cell. */
export const selectRow = (page, rowIndex) => page.click(`#gridRows .grid-row[data-row="${rowIndex}"] .row-selector`);

export const waitNotice = (page, title) =>
  page.waitForFunction(
    (t) => !document.getElementById("toast").classList.contains("is-hidden") && document.getElementById("toastTitle").textContent === t,
    title,
  );

export const notice = async (page) => ({ title: await text(page, "#toastTitle"), message: await text(page, "#toastMessage") });

export const clearNotice = (page) =>
  page.evaluate(() => {
    document.getElementById("toast").classList.add("is-hidden");
    document.getElementById("toastTitle").textContent = "";
  });

/**
 * A page with the test handle and the page's own history and flows in place of the stand-ins;
 * with `path`, that database opened through the welcome screen's "Choose any .mrd file".
 * Storage is emptied on every load, or with `keepStorage` on the tab's first load only, so that
 * what the page stored survives `page.reload()`.
 */
export async function editorPage(browser, harness, { path, beforeLoad, keepStorage = false } = {}) {
  const opened = await openPage(browser, harness, {
    frame: true,
    beforeLoad: async (page) => {
      await page.addInitScript((keep) => {
        // The tab's session storage outlives a reload but not the tab: it marks a reload.
        const marker = "spokewright-test.loaded";
        if (!keep || sessionStorage.getItem(marker) === null) localStorage.clear();
        sessionStorage.setItem(marker, "1");
        localStorage.setItem("spokewright.update-checks-enabled.v1", "false");
      }, keepStorage);
      if (beforeLoad) await beforeLoad(page);
    },
  });
  await opened.page.evaluate(() => window.__frame.usePageFlows());
  if (path) {
    await harness.script("dialog.open", { value: path });
    await opened.page.click("#emptyOpenButton");
    await waitNotice(opened.page, "Database ready");
    await clearNotice(opened.page);
  }
  return opened;
}

/**
 * Edits one cell as the grid does: update_cell, then, when the shown value changed, records the
 * edit with the old and new value and label. Answers the new displayed value.
 */
export function editCell(page, tableIndex, rowIndex, columnIndex, value) {
  return page.evaluate(
    async ({ tableIndex, rowIndex, columnIndex, value }) => {
      const f = window.__frame;
      const query = { tableIndex, offset: rowIndex, limit: 20, search: null, filters: [], filterMode: "all", sort: [] };
      const shown = await f.commands.get_table_page(query);
      const cell = shown.rows.find((row) => row.rowIndex === rowIndex).cells[columnIndex];
      const result = await f.commands.update_cell(tableIndex, rowIndex, columnIndex, value);
      if (result.displayedValue !== cell.value) {
        f.history.recordCellEdit({
          key: `${tableIndex}:${rowIndex}:${columnIndex}`, tableIndex, rowIndex, columnIndex,
          tableName: shown.tableDisplayName, columnName: shown.columns[columnIndex].displayName,
          originalValue: cell.value, originalLabel: cell.referenceLabel, currentValue: result.displayedValue, currentLabel: result.referenceLabel,
          beforeValue: cell.value, afterValue: result.displayedValue, beforeLabel: cell.referenceLabel, afterLabel: result.referenceLabel,
        });
      }
      return result.displayedValue;
    },
    { tableIndex, rowIndex, columnIndex, value },
  );
}

/** The native side's value of one cell. */
export function cellValue(page, tableIndex, rowIndex, columnIndex) {
  return page.evaluate(
    async ({ tableIndex, rowIndex, columnIndex }) => {
      const query = { tableIndex, offset: rowIndex, limit: 20, search: null, filters: [], filterMode: "all", sort: [] };
      const shown = await window.__frame.commands.get_table_page(query);
      return shown.rows.find((row) => row.rowIndex === rowIndex).cells[columnIndex].value;
    },
    { tableIndex, rowIndex, columnIndex },
  );
}

/** The native side's first 200 rows of a table, as values. */
export const tableValues = (page, tableIndex) =>
  page.evaluate(async (tableIndex) => {
    const query = { tableIndex, offset: 0, limit: 200, search: null, filters: [], filterMode: "all", sort: [] };
    const shown = await window.__frame.commands.get_table_page(query);
    return shown.rows.map((row) => row.cells.map((cell) => cell.value));
  }, tableIndex);

/** The drawer's entries as lines of text. */
export const drawerLines = (page) =>
  page.$$eval("#changesList .change-entry", (entries) =>
    entries.map((entry) =>
      [...entry.querySelectorAll("strong, .change-line, .change-detail, .change-badge, .change-value, .change-arrow")]
        .map((node) => node.textContent)
        .join(" | "),
    ),
  );

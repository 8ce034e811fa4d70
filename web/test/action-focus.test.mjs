// Where the keyboard's focus is once a button's call has ended, in a real browser against
// spokewright-harness on a profile database and a second one written by mrd-gen and a game
// installation written by asset-gen: every preview, apply, revert and load-more button of the tools,
// the changes drawer, the comparison, the asset manager and a workspace's collection, an entry of the
// comparison's table list, Undo and Redo, the context bar's Add row and Delete, and the buttons that
// their own call leaves disabled or takes away (a workspace's Previous at the first record, Move up
// on the top column, Delete of the last saved view or preset, × of the last filter rule, Clear of a
// folder, the library's Refresh and Add folder while it scans, the asset manager's Remove override)
// is pressed with Enter, and the focus must then be on a shown, enabled control of the overlay still
// open, or a shown control once it closes.
// While its call runs the button pressed keeps the focus, drawn unavailable (aria-disabled), and a
// redraw gives it to its twin: a held call is sampled. A redraw that draws it disabled, or not at
// all, must not leave the focus on the page's body or send it to the top. "Open in database" and a
// collection's "Open full table" hand the focus to the grid they open; Remove from the game, gone
// with the mod or disabled by a scan, to the next control of the asset's detail.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe } from "node:test";
import { clearNotice, CYCLISTS, editCell, editorPage, gridIdle, openTableAt, passCommand, routeCommand, selectRow, writeGameFixtures } from "./support/edit-helpers.mjs";
import { writePng } from "./support/png.mjs";
import { until } from "./support/rig.mjs";
import { nativeSuite } from "./support/suite.mjs";
import { integerColumn, openBulkEdit, openWizard, waitTool, waitToolClosed as toolClosed } from "./support/tools.mjs";

// asset-gen writes a few textures besides these: the game lists 100, so that Load more goes 48, 96, 100.
const ASSET_TEXTURES = 80;
const fx = {};

const suite = await nativeSuite("action-focus", {
  fixtures: async () => {
    // 80 cyclists: the comparison's first changed table has 80 differing rows, so that one Load more
    // differences loads the last of them and the button goes.
    const reason = await writeGameFixtures(suite, fx, {
      textures: ASSET_TEXTURES,
      cyclists: 80,
      databases: { db: { file: "career.mrd" }, other: { file: "other.mrd", seed: 8 } },
      csv: true,
    });
    if (reason) return reason;
    assert.equal(fx.total, 100, "the game lists 100 assets");
    fx.replaceable = await replaceableAsset(fx.assets);
  },
});

/** An asset that takes a plain PNG as its replacement, with a PNG of its size and a folder for overrides. */
async function replaceableAsset(assets) {
  for (const asset of assets) {
    const preview = await suite.harness.invoke("get_unreal_asset_preview", { assetId: asset.id });
    if (!preview.ok || preview.value.pixelFormat !== "PF_B8G8R8A8") continue;
    const png = join(suite.folder, "replacement.png");
    writePng(png, preview.value.width, preview.value.height);
    const overrides = join(suite.folder, "overrides");
    mkdirSync(overrides, { recursive: true });
    return { asset, png, overrides };
  }
  throw new Error("no PF_B8G8R8A8 asset");
}

/**
 * The page with the database open, the game's location stored and probed, and the library scan
 * answered with nothing. Without `database`, on the welcome screen, where every scan after the
 * first waits in `scans.held` until released.
 */
async function actionPage({ database = true } = {}) {
  const locations = { "yrx-2026": { gameInstallPath: fx.game, artworkSources: { overrides: "", mod: "", base: "" } } };
  const scan = { roots: [], entries: [], installations: [], backups: [], activity: { gameRunning: false, steamRunning: false }, truncated: false };
  let scans;
  const opened = await editorPage(suite.browser, suite.harness, {
    path: database ? fx.db : undefined,
    beforeLoad: async (page) => {
      await page.addInitScript((v2) => localStorage.setItem("spokewright.profile-locations.v2", JSON.stringify(v2)), locations);
      scans = await routeCommand(page, suite.harness, "scan_database_library", () => scan, { hold: (_args, n) => !database && n > 0 });
    },
  });
  // The settings' badge shows the start-up probe once it is applied.
  const { page } = opened;
  await page.evaluate(() => window.__frame.screens.assetManager.openArtworkSettings());
  await page.waitForFunction(() => /PAKs read$/.test(document.querySelector('#toolBody .source-card[data-card="install"] .source-badge')?.textContent ?? ""));
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.getElementById("toolOverlay").classList.contains("is-hidden"));
  return { ...opened, scans };
}

/** The button `selector` finds whose text is `label` (any, without one) takes the focus; Enter presses it. */
async function pressEnterOn(page, selector, label) {
  const focused = await page.evaluate(
    ([s, l]) => {
      const node = [...document.querySelectorAll(s)].find((n) => l === null || n.textContent.trim() === l);
      if (!node || node.disabled) return false;
      node.focus();
      return document.activeElement === node;
    },
    [selector, label ?? null],
  );
  assert.equal(focused, true, `${label ?? selector} is there, enabled, and takes the focus`);
  await page.keyboard.press("Enter");
}

/** Two frames: an engine that drops the focus of a control disabled meanwhile does so as it draws. */
const drawn = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

/**
 * Where the focus is: whether it is on a shown, enabled control that Tab reaches, inside `overlay`,
 * and on one of the controls `wanted` names ([selector, text or null] each).
 */
const focusState = (page, overlay, wanted) =>
  page.evaluate(
    ([id, wanted]) => {
      const node = document.activeElement;
      // A control of the page itself: the page is always open.
      const root = id === null ? document.body : document.getElementById(id);
      const open = !root.classList.contains("is-hidden");
      if (node === null || node === document.body) return { on: "the page's body", open, usable: false, inside: false, wanted: false };
      const on = node.id || node.textContent.trim().slice(0, 40) || node.className || node.tagName;
      // A table's cell button is a control Tab passes (a collection's plain cell): it counts as one.
      const control = node.tabIndex >= 0 || node.matches("[role=cell] > button");
      const usable = node.isConnected && !node.disabled && control && node.checkVisibility();
      const named = wanted.some(([selector, text]) => node.matches(selector) && (text === null || node.textContent.trim() === text));
      return { on, open, usable, inside: root.contains(node), wanted: named };
    },
    [overlay ?? null, wanted.map(([selector, text]) => [selector, text ?? null])],
  );

const footerIdle = (page) => page.waitForFunction(() => !/^(Validating|Applying)…$/.test(document.querySelector("#toolFooter .footer-note")?.textContent ?? ""));


async function cyclistsWithRow(page) {
  await openTableAt(page, CYCLISTS);
  await selectRow(page, 1);
}

/** The cyclists' objectives, which nothing refers to, so that their rows can be deleted, with one row selected. */
async function objectivesWithRow(page) {
  await openTableAt(page, await page.evaluate(() => window.__frame.state.database.tables.find((t) => t.displayName === "Cyclist Objectives").index));
  await selectRow(page, 1);
}

async function bulkWithValue(page) {
  await cyclistsWithRow(page);
  await openBulkEdit(page);
}

async function domainTool(page) {
  await cyclistsWithRow(page);
  await page.click("#domainBulkButton");
  await waitTool(page, "YRX tools · ");
}

const previewListed = (page) => page.waitForSelector("#toolBody .bulk-preview-list");

async function previewed(page, open) {
  await open(page);
  await page.click('#toolFooter [data-focus="preview"]');
  await previewListed(page);
  await footerIdle(page);
}

async function csvTool(page) {
  await openTableAt(page, CYCLISTS);
  await page.click("#csvButton");
  await waitTool(page, "CSV transfer · ");
  await suite.harness.script("dialog.open", { value: fx.csv });
}

async function wizardWithDetails(page) {
  await cyclistsWithRow(page);
  await openWizard(page);
}

const planned = (page) =>
  page.waitForFunction(() => document.querySelector("#toolBody .wizard-plan") !== null && !document.querySelector('#toolFooter [data-focus="create"]').disabled);

async function drawerWithEdits(page) {
  await openTableAt(page, CYCLISTS);
  const column = await integerColumn(page);
  for (const row of [0, 1, 2]) await editCell(page, CYCLISTS, row, column, String(40 + row));
  await page.click("#changesButton");
  await page.waitForSelector("#changesList .change-entry.is-cell");
}

/** The history's replay is over: its buttons are drawn enabled again where they apply. */
const drawerSettled = (page, count) =>
  page.waitForFunction((c) => document.getElementById("changeCount").textContent === c && !window.__frame.history.isLocked(), count);

async function comparison(page) {
  await suite.harness.script("dialog.open", { value: fx.other });
  await page.click("#compareButton");
  await page.waitForFunction(() => document.querySelectorAll("#comparisonRowList .comparison-row").length === 50 && !document.getElementById("loadMoreComparisonButton").disabled);
}

/** The cyclists with `count` cell edits made, newest last; with `undone`, that many of them undone. */
async function cellEdits(page, count, undone = 0) {
  await openTableAt(page, CYCLISTS);
  const column = await integerColumn(page);
  for (let row = 0; row < count; row++) await editCell(page, CYCLISTS, row, column, String(40 + row));
  for (let step = 0; step < undone; step++) {
    await page.evaluate(() => window.__frame.history.undo());
    await historySettled(page, String(count - step - 1));
  }
}

/** The drawer open over the cyclists with one cell edit. */
async function drawerWithEdit(page) {
  await cellEdits(page, 1);
  await page.click("#changesButton");
  await page.waitForSelector("#changesList .change-entry.is-cell");
}

/** The history's replay is over and the grid shows its page again. */
const historySettled = async (page, count) => (await drawerSettled(page, count), await gridIdle(page));

/** The first workspace open at its second record. */
async function secondRecord(page) {
  await page.evaluate(() => window.__frame.screens.workspaces.open(window.__frame.state.database.workspaces[0]));
  await page.waitForSelector("#entityList .entity-item:nth-child(2)");
  const row = Number(await page.$eval("#entityList .entity-item:nth-child(2)", (item) => item.dataset.row));
  await page.click("#entityList .entity-item:nth-child(2)");
  await page.waitForFunction((r) => window.__frame.state.workspaceRecord?.rowIndex === r && !document.getElementById("previousEntityButton").disabled, row);
}

const HISTORY = '#entityGroups [data-collection="history"]';

/**
 * The first workspace's first record with its history expanded, the collection answered in the
 * browser: 170 rows of one column, 80 at a time; with `loads`, Load more pressed that many times.
 * The load after those waits in `held.collection`.
 */
async function historyCollection(page, held, loads = 0) {
  const columns = [{ position: 3, index: 3, name: "value_i_year", displayName: "Year", description: "", dataType: "Integer", reference: null }];
  const answer = (args) => {
    const rows = [];
    for (let i = args.offset; i < Math.min(170, args.offset + args.limit); i++) rows.push({ rowIndex: 10 + i, cells: [{ value: String(2000 + i), referenceLabel: null, referenceValid: null }] });
    return { workspaceId: args.workspaceId, collectionId: args.collectionId, tableIndex: 6, tableDisplayName: "Cyclist History", total: 170, offset: args.offset, columns, rows };
  };
  held.collection = (await routeCommand(page, suite.harness, "get_workspace_collection", answer, { hold: (_args, n) => n === loads + 1 })).held;
  await page.evaluate(() => window.__frame.screens.workspaces.open(window.__frame.state.database.workspaces[0]));
  await page.waitForSelector(`${HISTORY} > .entity-group-toggle`);
  // By the keyboard: the section lies below the record's fields.
  await pressEnterOn(page, `${HISTORY} > .entity-group-toggle`);
  await collectionShown(page, 80);
  for (let n = 1; n <= loads; n++) {
    await pressEnterOn(page, `${HISTORY} .collection-more`);
    await collectionShown(page, 80 + 80 * n);
  }
}

const collectionShown = (page, count) =>
  page.waitForFunction(([s, c]) => document.querySelector(`${s} .collection-count`)?.textContent === `${c} of 170 records`, [HISTORY, count]);

/** The load held is released once the page has drawn Load more hidden, and its rows are shown. */
async function collectionLoaded(page, { collection }, count) {
  await page.waitForFunction((s) => document.querySelector(`${s} .collection-more`).classList.contains("is-hidden"), HISTORY);
  await drawn(page);
  // The page draws before it sends: under load the call may reach its route after the draw.
  await until(() => collection.length > 0, "the collection's load held");
  collection.forEach((release) => release());
  await collectionShown(page, count);
}

async function columnsTool(page) {
  await openTableAt(page, CYCLISTS);
  await page.click("#columnsButton");
  await waitTool(page, "Columns · ");
}

async function searchAndViews(page) {
  await openTableAt(page, CYCLISTS);
  await page.click("#filterButton");
  await waitTool(page, "Search & views · ");
}

/** Search & views on the cyclists, with one saved view. */
async function oneSavedView(page) {
  await searchAndViews(page);
  await page.fill('#toolBody [data-focus="view-name"]', "Mine");
  await page.click('#toolBody [data-focus="view-save"]');
  await page.waitForFunction(() => !document.querySelector('#toolBody [data-focus="view-delete"]').disabled);
}

/** Bulk edit on all the cyclists, with one saved preset. */
async function onePreset(page) {
  await openTableAt(page, CYCLISTS);
  await openBulkEdit(page);
  await page.fill('#toolBody [data-focus="preset-name"]', "Sevens");
  await page.click('#toolBody [data-focus="preset-save"]');
  await page.waitForFunction(() => !document.querySelector('#toolBody [data-focus="preset-delete"]').disabled);
}

async function artworkSettings(page) {
  await page.evaluate(() => window.__frame.screens.assetManager.openArtworkSettings());
  await waitTool(page, "Artwork sources · ");
}

async function assetManager(page) {
  await page.evaluate(() => window.__frame.screens.assetManager.open());
  await page.waitForFunction(() => document.querySelector("#toolFooter .footer-note")?.textContent.endsWith(" 48 of 100 shown"));
}

/** The asset manager with a replacement imported for one asset, shown as its selection. */
async function assetWithOverride(page) {
  const { asset, png, overrides } = fx.replaceable;
  await assetManager(page);
  await page.fill("#toolBody .asset-search", asset.name);
  await page.waitForFunction((id) => document.querySelector("#toolBody .asset-card.is-selected")?.dataset.assetId === id, asset.id);
  await page.waitForSelector('#toolBody [data-focus="replace"]:not([disabled])');
  await suite.harness.script("dialog.open", { value: png }, { value: overrides });
  await page.click('#toolBody [data-focus="replace"]');
  await page.waitForSelector('#toolBody [data-focus="remove-override"]');
  await suite.harness.script("dialog.confirm", { value: true });
}

/**
 * The workspace named `name` open at a record some way down its list, so that the grid opened at
 * that record's row is scrolled to it.
 */
async function workspaceRecord(page, name) {
  await page.evaluate((n) => window.__frame.screens.workspaces.open(window.__frame.state.database.workspaces.find((w) => w.displayName === n)), name);
  await page.waitForSelector("#entityList .entity-item");
  const row = await page.$eval("#entityList", (list) => {
    const items = list.querySelectorAll(".entity-item");
    return Number(items[Math.min(items.length - 1, 40)].dataset.row);
  });
  await page.evaluate((r) => window.__frame.screens.workspaces.loadRecord(r), row);
  await page.waitForFunction((r) => window.__frame.state.workspaceRecord?.rowIndex === r && !document.getElementById("entityRecord").classList.contains("is-hidden"), row);
  return page.evaluate(() => ({ tableIndex: window.__frame.state.workspaceRecord.tableIndex, rowIndex: window.__frame.state.workspaceRecord.rowIndex }));
}

/** The grid shows `tableIndex` with `rowIndex` drawn inside the viewport: the grid opened at the row and stayed there. */
const gridAtRow = (page, target) =>
  page.waitForFunction(({ tableIndex, rowIndex }) => {
    if (window.__frame.state.tablePage?.tableIndex !== tableIndex || !document.getElementById("gridLoading").classList.contains("is-hidden")) return false;
    const row = document.querySelector(`#gridRows .grid-row[data-row="${rowIndex}"]`);
    const view = document.getElementById("gridViewport").getBoundingClientRect();
    const box = row?.getBoundingClientRect();
    return box !== undefined && box.top >= view.top && box.bottom <= view.bottom;
  }, target);

/** The first workspace's first record with its history expanded and loaded, as the native side answers it. */
async function historyLoaded(page) {
  await page.evaluate(() => window.__frame.screens.workspaces.open(window.__frame.state.database.workspaces[0]));
  await page.waitForSelector(`${HISTORY} > .entity-group-toggle`);
  await pressEnterOn(page, `${HISTORY} > .entity-group-toggle`);
  await page.waitForSelector(`${HISTORY} .collection-cell[data-key]`);
  return page.evaluate((s) => {
    const cell = document.querySelector(`${s} .collection-cell[data-key]`);
    const [tableIndex, rowIndex] = cell.dataset.key.split(":").map(Number);
    return { tableIndex, rowIndex };
  }, HISTORY);
}

/** The asset with an override of `assetWithOverride`, or without one, with its replacement installed in the game as a mod. */
async function assetWithMod(page, { override, confirm = true }) {
  const { asset, png } = fx.replaceable;
  if (override) await assetWithOverride(page);
  const installed = await suite.harness.invoke("install_asset_mod", { assetId: asset.id, sourcePath: png });
  assert.ok(installed.ok, installed.error);
  if (!override) {
    await assetManager(page);
    await page.fill("#toolBody .asset-search", asset.name);
    await page.waitForFunction((id) => document.querySelector("#toolBody .asset-card.is-selected")?.dataset.assetId === id, asset.id);
  } else {
    // Chosen again, so that the detail asks for the mod installed meanwhile.
    await page.click("#toolBody .asset-card.is-selected");
  }
  await page.waitForSelector('#toolBody [data-focus="remove-mod"]:not([disabled])');
  if (confirm) await suite.harness.script("dialog.confirm", { value: true });
}

const modRemoved = (p) => p.waitForFunction(() => document.getElementById("toastTitle").textContent === "Game mod removed");

const assetsShown = (page, count) =>
  page.waitForFunction((c) => document.querySelector("#toolFooter .footer-note")?.textContent.endsWith(` ${c} of 100 shown`), count);

/** The library's scan, held until the page has drawn its buttons disabled (the one pressed unavailable), is released and over. */
async function scanned(page, { scans }) {
  await page.waitForFunction(() => document.getElementById("addLibraryFolderButton").matches(':disabled, [aria-disabled="true"]'));
  await drawn(page);
  await until(() => scans.held.length > 0, "the library's scan held");
  scans.held.forEach((release) => release());
  await page.waitForFunction(() => !document.getElementById("refreshLibraryButton").matches(':disabled, [aria-disabled="true"]'));
}

const libraryIdle = (page) => page.waitForFunction(() => !document.getElementById("refreshLibraryButton").matches(':disabled, [aria-disabled="true"]'));

const PREVIEWED = async (p) => (await previewListed(p), await footerIdle(p));

/**
 * Each button, how its tool is brought to it, and when its call has ended. `overlay` is the overlay
 * it sits in (none for the page itself); `closes` when a success closes it; `welcome` when it is
 * pressed on the welcome screen, with no database open. `open` and `ended` share the calls held
 * until the page has drawn the button's state (the library scans; a collection's load). While the
 * overlay stays open, the focus must be on one of `focusOn`: the button pressed or the footer's next
 * step, or, where the button is gone or stays disabled, what takes its place (the next entry of the
 * drawer, its close button, the first of the rows or cards loaded, the other of Undo and Redo or of
 * Previous and Next, the grid, the control next to it).
 */
const CASES = [
  {
    name: "Bulk edit's Preview",
    overlay: "toolOverlay",
    open: bulkWithValue,
    button: ["#toolFooter button", "Preview"],
    ended: PREVIEWED,
    focusOn: [["#toolFooter button", "Preview"], ["#toolFooter button", "Apply changes"]],
  },
  { name: "Bulk edit's Apply changes", overlay: "toolOverlay", closes: true, open: (p) => previewed(p, bulkWithValue), button: ["#toolFooter button", "Apply changes"], ended: toolClosed },
  {
    name: "YRX tools' Preview",
    overlay: "toolOverlay",
    open: domainTool,
    button: ["#toolFooter button", "Preview"],
    ended: PREVIEWED,
    focusOn: [["#toolFooter button", "Preview"], ["#toolFooter button", "Apply changes"]],
  },
  { name: "YRX tools' Apply changes", overlay: "toolOverlay", closes: true, open: (p) => previewed(p, domainTool), button: ["#toolFooter button", "Apply changes"], ended: toolClosed },
  {
    name: "the CSV tool's Choose CSV…",
    overlay: "toolOverlay",
    open: csvTool,
    button: ["#toolBody button", "Choose CSV…"],
    ended: PREVIEWED,
    focusOn: [["#toolBody button", "Choose another CSV…"], ["#toolFooter button", "Apply import"]],
  },
  {
    name: "the CSV tool's Apply import",
    overlay: "toolOverlay",
    closes: true,
    open: async (p) => {
      await csvTool(p);
      await p.click('#toolBody [data-focus="choose"]');
      await PREVIEWED(p);
    },
    button: ["#toolFooter button", "Apply import"],
    ended: toolClosed,
  },
  {
    name: "Create…'s Preview records",
    overlay: "toolOverlay",
    open: wizardWithDetails,
    button: ["#toolFooter button", "Preview records"],
    ended: planned,
    focusOn: [["#toolFooter button", "Preview records"], ["#toolFooter button", "Create cyclist"]],
  },
  {
    name: "Create…'s Create cyclist",
    overlay: "toolOverlay",
    closes: true,
    open: async (p) => {
      await wizardWithDetails(p);
      await p.click('#toolFooter [data-focus="preview"]');
      await planned(p);
    },
    button: ["#toolFooter button", "Create cyclist"],
    ended: toolClosed,
  },
  {
    name: "the drawer's Revert on an entry",
    overlay: "changesDrawer",
    open: drawerWithEdits,
    button: ["#changesList .change-entry.is-cell button", "Revert"],
    ended: (p) => drawerSettled(p, "2"),
    focusOn: [["#changesList .change-entry.is-cell button", "Revert"]],
  },
  {
    name: "the drawer's Revert all",
    overlay: "changesDrawer",
    open: async (p) => {
      await drawerWithEdits(p);
      await suite.harness.script("dialog.confirm", { value: true });
    },
    button: ["#revertAllButton"],
    ended: (p) => drawerSettled(p, "0"),
    focusOn: [["#closeChangesButton"]],
  },
  {
    name: "the comparison's Load more differences, loading its last rows",
    overlay: "comparisonOverlay",
    open: comparison,
    button: ["#loadMoreComparisonButton"],
    ended: (p) => p.waitForFunction(() => document.querySelectorAll("#comparisonRowList .comparison-row").length === 80),
    focusOn: [["#comparisonRowList .comparison-row:nth-child(51) button"]],
  },
  {
    // The list is drawn anew with the table chosen: the entry for it in the new list takes the focus.
    name: "an entry of the comparison's table list",
    overlay: "comparisonOverlay",
    open: comparison,
    button: ["#comparisonTableList .comparison-table:nth-child(2)"],
    ended: (p) =>
      p.waitForFunction(() => {
        const chosen = document.querySelector("#comparisonTableList .comparison-table.is-selected strong")?.textContent;
        const header = document.querySelector("#comparisonDetailHeader strong")?.textContent;
        return chosen !== undefined && chosen === header && !document.getElementById("loadMoreComparisonButton").disabled;
      }),
    focusOn: [["#comparisonTableList .comparison-table.is-selected:nth-child(2)"]],
  },
  {
    name: "the header's Undo, undoing one of two edits",
    open: (p) => cellEdits(p, 2),
    button: ["#undoButton"],
    ended: (p) => historySettled(p, "1"),
    focusOn: [["#undoButton"]],
  },
  {
    name: "the header's Undo, undoing the last edit",
    open: (p) => cellEdits(p, 1),
    button: ["#undoButton"],
    ended: (p) => historySettled(p, "0"),
    focusOn: [["#redoButton"]],
  },
  {
    name: "the header's Redo, redoing the last edit undone",
    open: (p) => cellEdits(p, 2, 1),
    button: ["#redoButton"],
    ended: (p) => historySettled(p, "2"),
    focusOn: [["#undoButton"]],
  },
  {
    // The table opens again at the new row, with the row tools disabled until its page is there.
    name: "the context bar's Add row",
    open: objectivesWithRow,
    button: ["#addRowButton"],
    ended: async (p) => {
      await p.waitForFunction(() => document.getElementById("statusText").textContent.includes("row created"));
      await gridIdle(p);
    },
    focusOn: [["#addRowButton"]],
  },
  {
    // The rows deleted take the selection with them, and Delete is disabled: the grid goes on.
    name: "the context bar's Delete",
    open: async (p) => {
      await objectivesWithRow(p);
      await suite.harness.script("dialog.confirm", { value: true });
    },
    button: ["#deleteRowsButton"],
    ended: async (p) => {
      await p.waitForFunction(() => document.getElementById("statusText").textContent.endsWith(" deleted · not yet saved"));
      await gridIdle(p);
    },
    focusOn: [["#gridViewport"]],
  },
  {
    name: "the drawer's Undo, undoing the last edit",
    overlay: "changesDrawer",
    open: drawerWithEdit,
    button: ["#drawerUndoButton"],
    ended: (p) => historySettled(p, "0"),
    focusOn: [["#drawerRedoButton"]],
  },
  {
    // At the first record, Previous is disabled: Next goes on.
    name: "a workspace's Previous, reaching the first record",
    open: secondRecord,
    button: ["#previousEntityButton"],
    ended: (p) => p.waitForFunction(() => document.getElementById("previousEntityButton").disabled && document.querySelector("#entityList .entity-item:first-child.is-active") !== null),
    focusOn: [["#nextEntityButton"]],
  },
  {
    // Load more is hidden while its rows load.
    name: "a collection's Load more",
    open: (p, held) => historyCollection(p, held),
    button: [`${HISTORY} .collection-more`],
    ended: (p, held) => collectionLoaded(p, held, 160),
    focusOn: [[`${HISTORY} .collection-more`]],
  },
  {
    // The last rows loaded, Load more is gone: the first of them goes on.
    name: "a collection's Load more, loading its last rows",
    open: (p, held) => historyCollection(p, held, 1),
    button: [`${HISTORY} .collection-more`],
    ended: (p, held) => collectionLoaded(p, held, 170),
    focusOn: [[`${HISTORY} .collection-cell[data-key="6:170:3"]`]],
  },
  {
    // The second column moved to the top has its Move up disabled: the same row's Move down goes on.
    name: "the Columns tool's Move up, moving a column to the top",
    overlay: "toolOverlay",
    open: columnsTool,
    button: ['#toolBody .column-row:nth-child(2) [data-focus^="up-"]'],
    ended: (p) => p.waitForFunction(() => document.querySelector("#toolBody .column-row:first-child")?.dataset.col === "1"),
    focusOn: [['#toolBody .column-row:first-child [data-focus="down-1"]']],
  },
  {
    // With no saved view left, Load and Delete are disabled: the view's name goes on.
    name: "Search & views' Delete of the last saved view",
    overlay: "toolOverlay",
    open: oneSavedView,
    button: ['#toolBody [data-focus="view-delete"]'],
    ended: (p) => p.waitForFunction(() => document.querySelector('#toolBody [data-focus="view-delete"]').disabled),
    focusOn: [['#toolBody [data-focus="view-name"]']],
  },
  {
    // The last rule removed takes its × with it: Add filter below the list goes on.
    name: "Search & views' × of the last filter rule",
    overlay: "toolOverlay",
    open: async (p) => {
      await searchAndViews(p);
      await p.click('#toolBody [data-focus="add-filter"]');
      await p.waitForSelector('#toolBody [data-focus="filter-0-remove"]');
    },
    button: ['#toolBody [data-focus="filter-0-remove"]'],
    ended: (p) => p.waitForFunction(() => document.querySelector("#toolBody .filter-row") === null),
    focusOn: [['#toolBody [data-focus="add-filter"]']],
  },
  {
    name: "Bulk edit's Delete of the last preset",
    overlay: "toolOverlay",
    open: onePreset,
    button: ['#toolBody [data-focus="preset-delete"]'],
    ended: (p) => p.waitForFunction(() => document.querySelector('#toolBody [data-focus="preset-delete"]').disabled),
    focusOn: [['#toolBody [data-focus="preset-name"]']],
  },
  {
    // A path cleared has nothing left to clear: the card's Choose folder goes on.
    name: "the artwork settings' Clear of the installation's folder",
    overlay: "toolOverlay",
    open: artworkSettings,
    button: ['#toolBody [data-focus="install-clear"]'],
    ended: (p) => p.waitForFunction(() => document.querySelector('#toolBody [data-focus="install-clear"]').disabled),
    focusOn: [['#toolBody [data-focus="install-choose"]']],
  },
  {
    // Disabled while the scan runs, which is held until the page has drawn it so.
    name: "the library's Refresh library",
    welcome: true,
    open: async () => {},
    button: ["#refreshLibraryButton"],
    ended: scanned,
    focusOn: [["#refreshLibraryButton"]],
  },
  {
    // The same, once the folder is chosen.
    name: "the library's Add folder",
    welcome: true,
    open: () => suite.harness.script("dialog.open", { value: suite.folder }),
    button: ["#addLibraryFolderButton"],
    ended: scanned,
    focusOn: [["#addLibraryFolderButton"]],
  },
  {
    name: "the asset manager's Load more",
    overlay: "toolOverlay",
    open: assetManager,
    button: ["#toolFooter button", "Load more"],
    ended: (p) => assetsShown(p, 96),
    focusOn: [["#toolFooter button", "Load more"], ["#toolBody .asset-grid > .asset-card:nth-child(49)"]],
  },
  {
    // The override removed takes its buttons with it: the replacement's chooser goes on.
    name: "the asset manager's Remove override",
    overlay: "toolOverlay",
    open: assetWithOverride,
    button: ['#toolBody [data-focus="remove-override"]'],
    ended: (p) => p.waitForFunction(() => document.getElementById("toastTitle").textContent === "Asset override removed"),
    focusOn: [['#toolBody [data-focus="replace"]']],
  },
  {
    name: "the asset manager's Load more, loading its last assets",
    overlay: "toolOverlay",
    open: async (p) => {
      await assetManager(p);
      await p.click('#toolFooter [data-focus="more"]');
      await assetsShown(p, 96);
    },
    button: ["#toolFooter button", "Load more"],
    ended: (p) => assetsShown(p, 100),
    focusOn: [["#toolBody .asset-grid > .asset-card:nth-child(97)"]],
  },
  {
    // The workspace is hidden with the button: the grid goes on, at the record's row.
    name: "the Cyclists workspace's Open in database",
    open: async (p, held) => (held.target = await workspaceRecord(p, "Cyclists")),
    button: ["#openEntityTableButton"],
    ended: (p, held) => gridAtRow(p, held.target),
    focusOn: [["#gridViewport"]],
  },
  {
    name: "the Teams workspace's Open in database",
    open: async (p, held) => (held.target = await workspaceRecord(p, "Teams")),
    button: ["#openEntityTableButton"],
    ended: (p, held) => gridAtRow(p, held.target),
    focusOn: [["#gridViewport"]],
  },
  {
    name: "the Races workspace's Open in database",
    open: async (p, held) => (held.target = await workspaceRecord(p, "Races")),
    button: ["#openEntityTableButton"],
    ended: (p, held) => gridAtRow(p, held.target),
    focusOn: [["#gridViewport"]],
  },
  {
    name: "a collection's Open full table",
    open: async (p, held) => (held.target = await historyLoaded(p)),
    button: [`${HISTORY} .collection-tools button`, "Open full table"],
    ended: (p, held) => gridAtRow(p, held.target),
    focusOn: [["#gridViewport"]],
  },
  {
    // The mod removed takes its button with it: the detail's Remove override goes on.
    name: "the asset manager's Remove from YRX 2026, with an override",
    overlay: "toolOverlay",
    open: (p) => assetWithMod(p, { override: true }),
    button: ['#toolBody [data-focus="remove-mod"]'],
    ended: modRemoved,
    focusOn: [['#toolBody [data-focus="remove-override"]']],
  },
  {
    // Without an override, the replacement's chooser.
    name: "the asset manager's Remove from YRX 2026, without an override",
    overlay: "toolOverlay",
    open: (p) => assetWithMod(p, { override: false }),
    button: ['#toolBody [data-focus="remove-mod"]'],
    ended: modRemoved,
    focusOn: [['#toolBody [data-focus="replace"]']],
  },
];

describe("the focus once a button's call has ended", { skip: suite.skip ?? false }, () => {
  for (const { name, overlay, closes = false, welcome = false, open, button, ended, focusOn = [] } of CASES) {
    suite.test(`Enter on ${name}`, async () => {
      const { page, problems, scans } = await actionPage({ database: !welcome });
      const held = { scans };
      await open(page, held);
      await clearNotice(page);
      await pressEnterOn(page, ...button);
      await ended(page, held);
      await drawn(page);
      const now = await focusState(page, overlay, focusOn);
      assert.equal(now.open, !closes, `the overlay is ${closes ? "closed" : "still open"}`);
      assert.equal(now.usable, true, `the focus is on a shown, enabled control, not on ${now.on}`);
      if (!closes) {
        assert.equal(now.inside, true, `the focus is inside the overlay, not on ${now.on}`);
        assert.equal(now.wanted, true, `the focus is on ${focusOn.map(([s, t]) => t ?? s).join(" or ")}, not on ${now.on}`);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

/**
 * Buttons sampled while their call is held: `hold` is the native command held until the sample is
 * taken (the library's scans are held by the welcome page itself), `count` the command a second
 * press would send again (`hold` when not given). While the call runs, the focus must be on the
 * button pressed or its twin drawn anew (`button`'s selector again), never on a title or the body;
 * with `unavailable`, a button its call disables reads `aria-disabled`, looks disabled, and Enter,
 * Space and a click on it start nothing.
 */
const HELD_CASES = [
  { name: "Bulk edit's Preview", overlay: "toolOverlay", open: bulkWithValue, button: ['#toolFooter [data-focus="preview"]'], hold: "preview_bulk_edit", ended: PREVIEWED },
  {
    name: "Bulk edit's Apply changes",
    overlay: "toolOverlay",
    open: (p) => previewed(p, bulkWithValue),
    button: ['#toolFooter [data-focus="apply"]'],
    hold: "apply_bulk_edit",
    ended: toolClosed,
  },
  { name: "YRX tools' Preview", overlay: "toolOverlay", open: domainTool, button: ['#toolFooter [data-focus="preview"]'], hold: "preview_domain_bulk_edit", ended: PREVIEWED },
  { name: "the CSV tool's Choose CSV…", overlay: "toolOverlay", open: csvTool, button: ['#toolBody [data-focus="choose"]'], hold: "preview_csv_import", ended: PREVIEWED },
  {
    name: "Create…'s Preview records",
    overlay: "toolOverlay",
    open: wizardWithDetails,
    button: ['#toolFooter [data-focus="preview"]'],
    hold: "preview_creation_wizard",
    ended: planned,
  },
  {
    name: "the header's Undo",
    open: (p) => cellEdits(p, 2),
    button: ["#undoButton"],
    hold: "update_cells_batch",
    ended: (p) => historySettled(p, "1"),
  },
  {
    name: "the drawer's Undo",
    overlay: "changesDrawer",
    open: drawerWithEdit,
    button: ["#drawerUndoButton"],
    hold: "update_cells_batch",
    ended: (p) => historySettled(p, "0"),
  },
  {
    name: "the drawer's Revert all",
    overlay: "changesDrawer",
    open: async (p) => {
      await drawerWithEdits(p);
      await suite.harness.script("dialog.confirm", { value: true });
    },
    button: ["#revertAllButton"],
    hold: "update_cells_batch",
    ended: (p) => drawerSettled(p, "0"),
  },
  {
    name: "the comparison's Load more differences",
    overlay: "comparisonOverlay",
    open: comparison,
    button: ["#loadMoreComparisonButton"],
    hold: "get_comparison_rows",
    ended: (p) => p.waitForFunction(() => document.querySelectorAll("#comparisonRowList .comparison-row").length === 80),
  },
  {
    // The table opens again at the new row; the row tools are disabled until its page is there.
    name: "the context bar's Add row",
    open: objectivesWithRow,
    button: ["#addRowButton"],
    hold: "get_table_page",
    count: "create_row",
    ended: async (p) => {
      await p.waitForFunction(() => document.getElementById("statusText").textContent.includes("row created"));
      await gridIdle(p);
    },
  },
  { name: "the library's Refresh library", welcome: true, open: async () => {}, button: ["#refreshLibraryButton"], ended: libraryIdle },
  {
    name: "the library's Add folder",
    welcome: true,
    open: () => suite.harness.script("dialog.open", { value: suite.folder }),
    button: ["#addLibraryFolderButton"],
    ended: libraryIdle,
  },
  { name: "the asset manager's Load more", overlay: "toolOverlay", open: assetManager, button: ['#toolFooter [data-focus="more"]'], hold: "list_unreal_assets", ended: (p) => assetsShown(p, 96) },
  // Drawn enabled while they run, under the busy overlay: the focus stays on them all the same.
  {
    name: "the artwork settings' Probe game assets",
    overlay: "toolOverlay",
    open: artworkSettings,
    button: ['#toolFooter [data-focus="probe"]'],
    hold: "probe_unreal_assets",
    unavailable: false,
    ended: (p) => p.waitForFunction(() => document.getElementById("busyOverlay").classList.contains("is-hidden")),
  },
  {
    name: "the artwork settings' Index folders",
    overlay: "toolOverlay",
    open: artworkSettings,
    button: ['#toolFooter [data-focus="index"]'],
    hold: "configure_artwork_sources",
    unavailable: false,
    ended: (p) => p.waitForFunction(() => document.getElementById("busyOverlay").classList.contains("is-hidden")),
  },
];

/** The focused control: whether `selector` finds it, is shown, reads unavailable and looks disabled. */
const heldState = (page, selector) =>
  page.evaluate((s) => {
    const node = document.activeElement;
    const on = node === null || node === document.body ? "the page's body" : node.id || node.textContent.trim().slice(0, 40) || node.className || node.tagName;
    const style = node === null ? null : getComputedStyle(node);
    return {
      on,
      pressed: node !== null && node.matches(s) && node.isConnected && node.checkVisibility(),
      unavailable: node?.getAttribute("aria-disabled") === "true" && !node.disabled,
      looksDisabled: style !== null && (Number(style.opacity) < 1 || style.borderTopStyle === "dashed"),
    };
  }, selector);

describe("the focus while a button's call runs", { skip: suite.skip ?? false }, () => {
  for (const { name, overlay, welcome = false, open, button, hold, count = hold, unavailable = true, ended } of HELD_CASES) {
    suite.test(`Enter on ${name}, sampled while its call runs`, async () => {
      const { page, problems, scans } = await actionPage({ database: !welcome });
      const held = { scans };
      await open(page, held);
      await clearNotice(page);
      const calls = hold === undefined ? scans : await passCommand(page, suite.harness, hold, { hold: () => true });
      const sent = count === hold ? calls : await passCommand(page, suite.harness, count);
      const before = sent.log.length;
      await pressEnterOn(page, ...button);
      for (let i = 0; i < 200 && calls.held.length === 0; i++) await new Promise((resolve) => setTimeout(resolve, 50));
      assert.ok(calls.held.length > 0, `${hold ?? "the scan"} is sent and held`);
      await drawn(page);
      let now = await heldState(page, button[0]);
      assert.equal(now.pressed, true, `while its call runs the focus is on ${button[0]}, not on ${now.on}`);
      if (unavailable) {
        assert.equal(now.unavailable, true, "the button reads as unavailable and stays focusable");
        assert.equal(now.looksDisabled, true, "the button looks disabled");
        await page.keyboard.press("Enter");
        await page.keyboard.press("Space");
        await page.evaluate(() => document.activeElement.click());
        await drawn(page);
        now = await heldState(page, button[0]);
        assert.equal(now.pressed, true, `after more presses the focus is on ${button[0]}, not on ${now.on}`);
        assert.equal(sent.log.length, before + 1, "the presses while it runs send nothing again");
      }
      calls.held.forEach((release) => release());
      await ended(page, held);
      assert.equal(sent.log.length, before + 1, "one press, one call");
      if (overlay !== undefined && !(await page.$eval(`#${overlay}`, (node) => node.classList.contains("is-hidden")))) {
        now = await focusState(page, overlay, []);
        assert.equal(now.inside && now.usable, true, `once it has ended the focus is on a usable control of the overlay, not on ${now.on}`);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe("the asset manager's states", { skip: suite.skip ?? false }, () => {
  suite.test("the current tab reads as pressed and the selected card as current; Enter on either keeps the focus there", async () => {
    const { page, problems } = await actionPage();
    await assetManager(page);
    /** The tabs as [category, aria-pressed], the cards that read as current, the selection, and the focused card or tab. */
    const states = () =>
      page.evaluate(() => ({
        tabs: [...document.querySelectorAll("#toolBody .asset-tab")].map((tab) => [tab.dataset.category, tab.getAttribute("aria-pressed")]),
        current: [...document.querySelectorAll('#toolBody .asset-card[aria-current="true"]')].map((card) => card.dataset.assetId),
        selected: document.querySelector("#toolBody .asset-card.is-selected")?.dataset.assetId ?? null,
        focused: document.activeElement.dataset.assetId ?? document.activeElement.dataset.category ?? document.activeElement.tagName,
      }));
    const pressed = (category) => ["all", "race_jersey", "mini_jersey", "logo", "photo"].map((c) => [c, String(c === category)]);
    await page.waitForSelector("#toolBody .asset-card.is-selected");
    let now = await states();
    assert.deepEqual(now.tabs, pressed("all"));
    assert.deepEqual(now.current, [now.selected], "the selected card, and it alone, reads as current");

    await pressEnterOn(page, "#toolBody .asset-tab", "Logos");
    await page.waitForFunction(() => {
      const cards = [...document.querySelectorAll("#toolBody .asset-card-category")];
      return cards.length > 0 && cards.every((node) => node.textContent.startsWith("Logo")) && document.querySelector("#toolBody .asset-card.is-selected") !== null;
    });
    await drawn(page);
    now = await states();
    assert.deepEqual(now.tabs, pressed("logo"));
    assert.deepEqual(now.current, [now.selected]);
    assert.equal(now.focused, "logo", "the focus stays on the tab pressed");

    const second = await page.$eval("#toolBody .asset-grid > .asset-card:nth-child(2)", (card) => card.dataset.assetId);
    await pressEnterOn(page, "#toolBody .asset-grid > .asset-card:nth-child(2)");
    await page.waitForFunction((id) => document.querySelector("#toolBody .asset-card.is-selected")?.dataset.assetId === id, second);
    await drawn(page);
    now = await states();
    assert.deepEqual(now.current, [second]);
    assert.equal(now.focused, second, "the focus stays on the card chosen");
    assert.deepEqual(problems, []);
    await page.close();
  });
  suite.test("Remove from YRX 2026 disabled by a scan that sees the game running while it has the focus: the detail's next control takes it", async () => {
    const { page, problems } = await actionPage();
    try {
      await assetWithMod(page, { override: true, confirm: false });
      await page.focus('#toolBody [data-focus="remove-mod"]');
      const running = { roots: [], entries: [], installations: [], backups: [], activity: { gameRunning: true, steamRunning: false }, truncated: false };
      const seen = await routeCommand(page, suite.harness, "scan_database_library", () => running);
      await page.evaluate(() => window.__frame.screens.welcome.scanLibrarySilently());
      await page.waitForFunction(() => document.getElementById("librarySummary").textContent.includes("YRX running"));
      assert.equal(seen.log.length, 1);
      await drawn(page);
      const now = await page.evaluate(() => {
        const remove = document.querySelector('#toolBody [data-focus="remove-mod"]');
        const node = document.activeElement;
        return {
          disabled: remove?.disabled ?? null,
          title: remove?.title ?? null,
          focused: node?.dataset.focus ?? node?.id ?? node?.className ?? null,
          inDetail: node?.closest("#toolBody .asset-detail") !== null && node.checkVisibility() && !node.disabled,
        };
      });
      assert.equal(now.disabled, true, "the scan's answer draws Remove from YRX 2026 disabled");
      assert.equal(now.title, "Close Velmora before removing the mod");
      assert.equal(now.inDetail, true, `the focus stays in the asset's detail, on a control that can be pressed, not on ${now.focused}`);
      // Remove override waits for the mod's removal: the replacement's chooser goes on.
      assert.equal(now.focused, "replace");
      assert.deepEqual(problems, []);
    } finally {
      await suite.harness.invoke("remove_asset_mod", { assetId: fx.replaceable.asset.id });
    }
    await page.close();
  });
});

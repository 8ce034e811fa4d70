// Every screen and overlay of the page, reached as a user reaches them, on a profile database written
// by mrd-gen and a game installation written by asset-gen: the walk the accessibility tests share.
import assert from "node:assert/strict";
import { clearNotice, CYCLISTS, editCell, editorPage, openTableAt, routeCommand, selectRow, waitNotice, writeGameFixtures } from "./edit-helpers.mjs";
import { nativeSuite } from "./suite.mjs";
import { body, closeTool, footer, integerColumn, openBulkEdit, openWizard, waitTool } from "./tools.mjs";

const entry = (fileName, more = {}) => ({
  path: "/saves/" + fileName, fileName, kind: "Career save", sourceLabel: "Saves", size: 4_200_000, modifiedMs: 1_765_000_000_000,
  companionPresent: true, backupCount: 1, valid: true, profileId: "yrx-2026", profileName: "YRX 2026", yrxVersion: "1.4",
  tableCount: 60, rowCount: 12000, warnings: [], error: null, ...more,
});
/** A library with a save, one with a warning and a file that is no database: every kind of entry the welcome screen draws. */
const library = {
  roots: [{ path: "/saves", label: "Saves", available: true, discoveredFiles: 3 }],
  entries: [
    entry("career_2026.mrd"),
    entry("career_old.mrd", { warnings: ["The companion file is missing"], companionPresent: false }),
    entry("notes.mrd", { valid: false, kind: "MRD file", profileId: null, profileName: null, yrxVersion: null, tableCount: null, rowCount: null, error: "Not a database" }),
  ],
  installations: [],
  backups: [],
  activity: { gameRunning: false, steamRunning: false },
  truncated: false,
};

/**
 * A native suite with the walk's fixtures in `suite.fx` (the game, its first race jersey, two
 * databases and a CSV that changes one cell), and `suite.screenPage(palette)`, `suite.walk(page,
 * check)` and `suite.openDatabase(page)`; `browser` are the browser's options (see launchBrowser).
 */
export async function screenSuite(name, { browser } = {}) {
  const fx = {};
  const suite = await nativeSuite(name, {
    browser,
    fixtures: async () => {
      const reason = await writeGameFixtures(suite, fx, {
        textures: 12,
        category: "race_jersey",
        cyclists: 120,
        databases: { db: { file: "career.mrd" }, other: { file: "other.mrd", seed: 8 } },
        csv: true,
      });
      if (reason) return reason;
      fx.jersey = fx.assets[0];
      assert.ok(fx.jersey, "the game holds a race jersey");
    },
  });
  suite.fx = fx;

  /** The page with the game's location stored and the library answered; the palette chosen by its button. */
  suite.screenPage = async (palette = "dark") => {
    const locations = { "yrx-2026": { gameInstallPath: fx.game, artworkSources: { overrides: "", mod: "", base: "" } } };
    const opened = await editorPage(suite.browser, suite.harness, {
      beforeLoad: async (p) => {
        await p.addInitScript((v2) => localStorage.setItem("spokewright.profile-locations.v2", JSON.stringify(v2)), locations);
        await routeCommand(p, suite.harness, "scan_database_library", () => library);
      },
    });
    await opened.page.click(palette === "dark" ? "#themeDarkButton" : "#themeLightButton");
    await opened.page.waitForSelector(".library-entry");
    return opened;
  };

  suite.openDatabase = async (page) => {
    await suite.harness.script("dialog.open", { value: fx.db });
    await page.click("#emptyOpenButton");
    await waitNotice(page, "Database ready");
    await clearNotice(page);
  };

  /**
   * Every screen in order on one page, each reached the way a user reaches it: `check(screen)` runs
   * once the screen is drawn.
   */
  suite.walk = async (page, check) => {
    const harness = suite.harness;
    await check("the welcome screen");

    await suite.openDatabase(page);
    await page.waitForFunction(() => window.__frame.state.workspaceRecord?.rowIndex === 0 && !document.getElementById("entityRecord").classList.contains("is-hidden"));
    await check("a workspace with a record");

    await openTableAt(page, CYCLISTS);
    await selectRow(page, 1);
    await check("a grid with a row selected");

    await page.dblclick('#gridRows .grid-row[data-row="1"] .grid-cell.has-reference');
    await page.waitForSelector("#referenceOverlay:not(.is-hidden) .reference-option.is-current");
    await check("the reference picker");
    await page.click("#closeReferenceButton");
    await page.waitForSelector("#referenceOverlay.is-hidden", { state: "attached" });

    await page.click("#columnsButton");
    await waitTool(page, "Columns · ");
    // A hidden column's row is drawn dimmed: its names must still read.
    await page.uncheck('#toolBody [data-focus="show-2"]');
    await page.waitForSelector("#toolBody .column-row.is-hidden-column");
    await check("the Columns tool");
    await page.click(footer("Reset layout"));
    await closeTool(page);

    await page.click("#filterButton");
    await waitTool(page, "Search & views · ");
    await page.click(body("Add filter"));
    await page.waitForSelector('#toolBody [data-focus="filter-0-column"]');
    await check("Search & views with a filter row");
    await closeTool(page);

    await openBulkEdit(page);
    await page.click(footer("Preview"));
    await page.waitForSelector("#toolBody .bulk-preview-list");
    await check("bulk edit with its preview");
    await closeTool(page);

    await page.click("#domainBulkButton");
    await waitTool(page, "YRX tools · ");
    await page.click(footer("Preview"));
    await page.waitForSelector("#toolBody .bulk-preview-list");
    await check("YRX tools with its preview");
    await closeTool(page);

    await page.click("#csvButton");
    await waitTool(page, "CSV transfer · ");
    await harness.script("dialog.open", { value: fx.csv });
    await page.click(body("Choose CSV…"));
    await page.waitForSelector("#toolBody .bulk-preview-list");
    await check("CSV transfer with an import preview");
    await closeTool(page);

    await openWizard(page);
    await page.click(footer("Preview records"));
    await page.waitForSelector("#toolBody .wizard-plan");
    await check("the creation wizard with its plan");
    await closeTool(page);

    // Two rows' cells of one column: their entries differ only by the row.
    const column = await integerColumn(page);
    await editCell(page, CYCLISTS, 0, column, "3");
    await editCell(page, CYCLISTS, 1, column, "4");
    await page.click("#changesButton");
    await page.waitForFunction(() => document.querySelectorAll("#changesList .change-entry").length === 2);
    await check("the changes drawer");
    await page.click("#closeChangesButton");

    await page.click("#healthButton");
    await page.waitForFunction(() => !document.getElementById("healthOverlay").classList.contains("is-hidden") && document.querySelector("#healthOverlay .health-status"));
    await check("the health review");
    await page.click("#closeHealthButton");

    await harness.script("dialog.open", { value: fx.other });
    await page.click("#compareButton");
    await page.waitForSelector("#comparisonRowList .comparison-row");
    await check("the comparison");
    await page.click("#closeComparisonButton");

    await page.evaluate(() => window.__frame.screens.assetManager.open());
    await page.click("#toolBody .asset-card");
    await page.waitForSelector("#toolBody .asset-detail .asset-panes");
    await check("the asset manager with an asset chosen");
    await closeTool(page);

    await page.evaluate(() => window.__frame.screens.assetManager.openArtworkSettings());
    await page.waitForFunction(() => /PAKs read$/.test(document.querySelector('#toolBody .source-card[data-card="install"] .source-badge')?.textContent ?? ""));
    await check("the artwork settings");
  };

  return suite;
}

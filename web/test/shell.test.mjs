// The page frame in a real browser against spokewright-harness.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { openPage, readElement, repoRoot, until } from "./support/rig.mjs";
import { browserSuite } from "./support/suite.mjs";

const suite = await browserSuite({ reset: false });
const { skip } = suite;

const SAMPLE_DATABASE = {
  path: "C:\\Saves\\career.mrd",
  fileName: "career.mrd",
  suggestedSavePath: "C:\\Saves\\career_edited.mrd",
  databaseFlags: 0,
  totalRows: 12345,
  tables: [
    { index: 0, name: "DYN_cyclist", displayName: "Cyclists", profiled: true, rowCount: 12000, columnCount: 40 },
    { index: 1, name: "DYN_team", displayName: "Teams", profiled: true, rowCount: 345, columnCount: 12 },
  ],
  workspaces: [{ id: "cyclists", displayName: "Cyclists", description: "Riders and contracts" }],
  profile: { id: "yrx-2026", name: "YRX 2026", version: "YRX 2026" },
  companion: null,
};

describe("start-up", { skip: skip ?? false }, () => {
  test("the page starts clean: title, version from the shell, close interception, no errors", async () => {
    await suite.harness.script("app.version", { value: "0.3.7" });
    const { page, problems } = await openPage(suite.browser, suite.harness);
    await page.waitForFunction(() => document.getElementById("updateButton").textContent.includes("0.3.7"));
    assert.equal(await page.title(), "Spokewright");
    assert.equal(await page.textContent("#windowTitle"), "Spokewright");
    assert.equal(await page.textContent("#updateButton"), "Spokewright 0.3.7 · Check for updates");
    assert.equal(await page.isVisible("#emptyState"), true);
    assert.equal(await page.isVisible("#editor"), false);
    assert.equal(await page.isDisabled("#recoveryButton"), true);
    await until(async () => (await suite.harness.calls("window.intercept_close")).length >= 1, "the close interception");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a failed version query keeps the built-in version", async () => {
    await suite.harness.script("app.version", { error: "no version" });
    const before = (await suite.harness.calls("app.version")).length;
    const { page, problems } = await openPage(suite.browser, suite.harness);
    await until(async () => (await suite.harness.calls("app.version")).length > before, "the version query");
    await page.waitForTimeout(100);
    assert.equal(await page.textContent("#updateButton"), "Spokewright 0.3.0 · Check for updates");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a missing element stops the script with its id, before any handler is attached", async () => {
    const before = (await suite.harness.calls("window.intercept_close")).length;
    const { page, problems } = await openPage(suite.browser, suite.harness, {
      expectErrors: true,
      transformHtml: (html) => html.replace('id="toastMessage"', 'id="somethingElse"'),
    });
    await until(() => problems.length > 0, "the start-up error");
    // The theme is applied before the elements are looked up.
    assert.equal(await page.evaluate(() => document.documentElement.dataset.themePreference), "system");
    await page.waitForTimeout(200);
    assert.deepEqual(problems, ["page error: Missing element #toastMessage"]);
    assert.equal((await suite.harness.calls("window.intercept_close")).length, before);
    await page.close();
  });

  test("the rig sees what the security policy refuses", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, {
      transformHtml: (html) =>
        html.replace("</body>", '<script>window.inlineRan = true;</script><img src="http://198.51.100.7/x.png" alt=""></body>'),
    });
    await until(() => problems.some((p) => /img-src/.test(p)) && problems.some((p) => /script-src/.test(p)), "both refusals");
    assert.equal(await page.evaluate(() => window.inlineRan), undefined);
    assert.ok(problems.every((problem) => problem.startsWith("policy: ")), problems.join("\n"));
    await page.close();
  });

  test("the older artwork-sources key migrates into the per-profile store once", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, {
      beforeLoad: (p) =>
        p.addInitScript(() => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          localStorage.clear();
          localStorage.setItem(
            "spokewright.artwork-sources.v1",
            JSON.stringify({ overrides: "D:\\Art\\mine", mod: 7, base: "", gameInstallPath: "E:\\Games\\YRX" }),
          );
          localStorage.setItem(
            "spokewright.profile-locations.v2",
            JSON.stringify({ "yrx-2025": { gameInstallPath: "F:\\Old", artworkSources: { base: "F:\\Cache", mod: 3 } }, junk: [1] }),
          );
        }),
    });
    const stored = await page.evaluate(() => ({
      v2: JSON.parse(localStorage.getItem("spokewright.profile-locations.v2")),
      v1: localStorage.getItem("spokewright.artwork-sources.v1"),
    }));
    assert.deepEqual(stored.v2, {
      "yrx-2025": { gameInstallPath: "F:\\Old", artworkSources: { base: "F:\\Cache" } },
      "yrx-2026": { gameInstallPath: "E:\\Games\\YRX", artworkSources: { overrides: "D:\\Art\\mine", mod: "", base: "" } },
    });
    assert.notEqual(stored.v1, null, "the older key is never removed");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("command layer", { skip: skip ?? false }, () => {
  test("every typed command reaches its native adapter with arguments it accepts", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    // Paths point into a folder that does not exist, so no call can touch a real file.
    const answers = await page.evaluate(async () => {
      const nowhere = "/nonexistent-spokewright-test/";
      const filter = { columnIndex: 0, operator: "contains", value: "a", secondValue: null };
      const sort = { columnIndex: 0, direction: "ascending" };
      const snapshot = { rowIndex: 0, values: ["1"] };
      const group = { tableIndex: 0, tableName: "T", rows: [snapshot] };
      const bulk = { tableIndex: 0, columnIndex: 0, scope: "selected", rowIndices: [0], search: null, filters: [filter], filterMode: "all", operation: "set", value: "1" };
      const domain = { tableIndex: 0, rowIndices: [0], operation: "shiftRaceDates", amount: -1, targetTeamId: null };
      const csvExport = { tableIndex: 0, scope: "all", rowIndices: [], search: null, filters: [], filterMode: "any", sort: [sort], path: nowhere + "t.csv" };
      const csvImport = { tableIndex: 0, path: nowhere + "t.csv", sourceHash: null };
      const wizard = { kind: "cyclist", templateTableIndex: 0, templateRowIndex: 0, fields: { name: "A" } };
      const c = window.__frame.commands;
      const calls = {
        open_database: () => c.open_database(nowhere + "a.mrd"),
        save_database_as: () => c.save_database_as(nowhere + "b.mrd"),
        check_save_safety: () => c.check_save_safety(nowhere + "b.mrd"),
        restore_database_backup: () => c.restore_database_backup(nowhere + "a.mrd.1.bak"),
        get_health_report: () => c.get_health_report(),
        update_cell: () => c.update_cell(0, 0, 0, "1"),
        update_cells_batch: () => c.update_cells_batch([{ tableIndex: 0, rowIndex: 0, columnIndex: 0, value: "1" }]),
        create_row: () => c.create_row(0, null),
        delete_rows: () => c.delete_rows(0, [0], true),
        restore_rows: () => c.restore_rows(0, [snapshot]),
        delete_rows_batch: () => c.delete_rows_batch([group]),
        restore_rows_batch: () => c.restore_rows_batch([group]),
        get_table_page: () => c.get_table_page({ tableIndex: 0, offset: 0, limit: 50, search: null, filters: [filter], filterMode: "all", sort: [sort] }),
        get_reference_options: () => c.get_reference_options(0, 0, "", 50),
        get_reference_target: () => c.get_reference_target(0, 0, 0),
        get_workspace_rows: () => c.get_workspace_rows("cyclists", "", 0, 50),
        get_workspace_record: () => c.get_workspace_record("cyclists", 0),
        get_workspace_collection: () => c.get_workspace_collection("teams", "riders", 0, 0, 50, ""),
        preview_bulk_edit: () => c.preview_bulk_edit(bulk),
        apply_bulk_edit: () => c.apply_bulk_edit(bulk),
        preview_domain_bulk_edit: () => c.preview_domain_bulk_edit(domain),
        apply_domain_bulk_edit: () => c.apply_domain_bulk_edit(domain),
        export_table_csv: () => c.export_table_csv(csvExport),
        preview_csv_import: () => c.preview_csv_import(csvImport),
        apply_csv_import: () => c.apply_csv_import(csvImport),
        preview_creation_wizard: () => c.preview_creation_wizard(wizard),
        apply_creation_wizard: () => c.apply_creation_wizard(wizard),
        open_comparison_database: () => c.open_comparison_database(nowhere + "c.mrd"),
        get_comparison_overview: () => c.get_comparison_overview(),
        get_comparison_rows: () => c.get_comparison_rows("T", 0, 50),
        scan_database_library: () => c.scan_database_library({ roots: [nowhere], recentPaths: [], editedPaths: [], configuredInstallations: [{ path: nowhere, profileId: "yrx-2026" }] }),
        configure_artwork_sources: () => c.configure_artwork_sources([{ id: "overrides", label: "User overrides", path: nowhere }]),
        get_workspace_artwork: () => c.get_workspace_artwork("cyclists", 0),
        probe_unreal_assets: () => c.probe_unreal_assets(nowhere),
        list_unreal_assets: () => c.list_unreal_assets("", "all", 0, 48),
        get_unreal_asset_preview: () => c.get_unreal_asset_preview("0|a.uasset"),
        export_unreal_asset_png: () => c.export_unreal_asset_png("0|a.uasset", nowhere + "a.png"),
        get_unreal_asset_usage: () => c.get_unreal_asset_usage("a", "a.uasset"),
        import_asset_override: () => c.import_asset_override("0|a.uasset", nowhere + "a.png", nowhere),
        get_asset_override: () => c.get_asset_override("0|a.uasset", nowhere),
        remove_asset_override: () => c.remove_asset_override(nowhere + "a.png", nowhere),
        install_asset_mod: () => c.install_asset_mod("0|a.uasset", nowhere + "a.png"),
        get_asset_mod_status: () => c.get_asset_mod_status("0|a.uasset"),
        remove_asset_mod: () => c.remove_asset_mod("0|a.uasset"),
        build_visual_mod_package: () => c.build_visual_mod_package("Mod", nowhere + "a.mrd", nowhere + "m.zip", [{ virtualPath: "a.uasset", sourcePath: nowhere + "a.png" }]),
      };
      const out = {};
      for (const [name, call] of Object.entries(calls)) {
        try {
          await call();
          out[name] = "ok";
        } catch (error) {
          out[name] = typeof error === "string" ? error : String(error?.message ?? error);
        }
      }
      return { names: Object.keys(calls), exported: Object.keys(c).sort(), out };
    });
    assert.equal(answers.names.length, 45);
    assert.deepEqual(answers.exported, [...answers.names].sort(), "one typed function per command");
    const refused = Object.entries(answers.out).filter(([, text]) => /^(Unknown command|Invalid argument)/.test(text));
    assert.deepEqual(refused, []);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("theme", { skip: skip ?? false }, () => {
  test("the choice is stored, restored, and follows the system only for System", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, {
      beforeLoad: (p) =>
        p.addInitScript(() => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          localStorage.setItem("spokewright.theme.v1", "blue");
        }),
    });
    const look = () =>
      page.evaluate(() => ({
        theme: document.documentElement.dataset.theme,
        preference: document.documentElement.dataset.themePreference,
        status: document.getElementById("themeStatus").textContent,
        pressed: [...document.querySelectorAll("[data-theme-choice]")]
          .filter((b) => b.getAttribute("aria-pressed") === "true")
          .map((b) => b.textContent),
        stored: localStorage.getItem("spokewright.theme.v1"),
      }));

    assert.deepEqual(await look(), { theme: "dark", preference: "system", status: "System · dark", pressed: ["System"], stored: "blue" });

    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    assert.deepEqual(await look(), { theme: "light", preference: "system", status: "System · light", pressed: ["System"], stored: "blue" });

    await page.click("#themeDarkButton");
    assert.deepEqual(await look(), { theme: "dark", preference: "dark", status: "Night studio", pressed: ["Dark"], stored: "dark" });

    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.themePreference === "dark");
    assert.deepEqual(await look(), { theme: "dark", preference: "dark", status: "Night studio", pressed: ["Dark"], stored: "dark" });

    await page.click("#themeLightButton");
    await page.emulateMedia({ colorScheme: "dark" });
    assert.deepEqual(await look(), { theme: "light", preference: "light", status: "Daylight studio", pressed: ["Light"], stored: "light" });

    await page.click("#themeSystemButton");
    assert.deepEqual(await look(), { theme: "dark", preference: "system", status: "System · dark", pressed: ["System"], stored: "system" });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the system's scheme is named after the host the shell reports", async () => {
    for (const [platform, status] of [["windows", "Windows · dark"], ["linux", "System · dark"]]) {
      await suite.harness.script("app.platform", { value: platform });
      const { page, problems } = await openPage(suite.browser, suite.harness);
      await page.waitForFunction((s) => document.getElementById("themeStatus").textContent === s, status);
      await page.click("#themeLightButton");
      assert.equal(await page.textContent("#themeStatus"), "Daylight studio");
      await page.click("#themeSystemButton");
      assert.equal(await page.textContent("#themeStatus"), status);
      assert.deepEqual(problems, []);
      await page.close();
    }
  });
});

describe("notices and busy overlay", { skip: skip ?? false }, () => {
  test("a newer notice replaces an older one and keeps its own full time", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, {
      frame: true,
      beforeLoad: (p) => p.clock.install(),
    });
    const toast = () =>
      page.evaluate(() => ({
        shown: !document.getElementById("toast").classList.contains("is-hidden"),
        error: document.getElementById("toast").classList.contains("is-error"),
        title: document.getElementById("toastTitle").textContent,
        message: document.getElementById("toastMessage").textContent,
      }));

    await page.evaluate(() => window.__frame.showNotice("Saved", "All good"));
    assert.deepEqual(await toast(), { shown: true, error: false, title: "Saved", message: "All good" });
    await page.clock.runFor(800);
    await page.evaluate(() => window.__frame.showNotice("Could not open database", "Choose a Velmora .mrd file", true));
    assert.deepEqual(await toast(), { shown: true, error: true, title: "Could not open database", message: "Choose a Velmora .mrd file" });
    // The first notice's 4200 ms end passes without hiding the second one. The installed clock also
    // moves with real time, so every "still shown" check keeps a wide margin before the end.
    await page.clock.runFor(4000);
    assert.equal((await toast()).shown, true);
    // Past where a 4200 ms notice would have ended: the error keeps its own longer time.
    await page.clock.runFor(1000);
    assert.equal((await toast()).shown, true);
    await page.clock.runFor(1400);
    assert.equal((await toast()).shown, false);

    await page.evaluate(() => window.__frame.showNotice("Plain", "<b>not markup</b>"));
    assert.equal(await page.evaluate(() => document.getElementById("toastMessage").children.length), 0);
    await page.clock.runFor(3000);
    assert.equal((await toast()).shown, true);
    await page.clock.runFor(1400);
    assert.equal((await toast()).shown, false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the busy overlay shows its title and detail, with defaults, above everything but the toast", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    const busy = () =>
      page.evaluate(() => ({
        shown: !document.getElementById("busyOverlay").classList.contains("is-hidden"),
        title: document.getElementById("busyTitle").textContent,
        detail: document.getElementById("busyDetail").textContent,
      }));
    assert.equal((await busy()).shown, false);
    await page.evaluate(() => window.__frame.setBusy(true, "Indexing artwork…", "Building the fast filename lookup"));
    assert.deepEqual(await busy(), { shown: true, title: "Indexing artwork…", detail: "Building the fast filename lookup" });
    await page.evaluate(() => window.__frame.setBusy(true));
    assert.deepEqual(await busy(), { shown: true, title: "Working…", detail: "" });
    // The overlay blocks the page: a click on the sidebar lands on it.
    const hit = await page.evaluate(() => {
      const r = document.getElementById("openButton").getBoundingClientRect();
      return document.elementFromPoint(r.x + 5, r.y + 5)?.closest("#busyOverlay") !== null;
    });
    assert.equal(hit, true);
    await page.evaluate(() => window.__frame.showNotice("Hello", "above"));
    // The toast is drawn above it and lets the clicks through to it.
    const toastOnTop = await page.evaluate(() => {
      const toast = document.getElementById("toast");
      const r = toast.getBoundingClientRect();
      const at = () => document.elementFromPoint(r.x + 10, r.y + 10);
      const through = at()?.closest("#busyOverlay") !== null;
      toast.style.pointerEvents = "auto";
      const above = at()?.closest("#toast") !== null;
      toast.style.pointerEvents = "";
      return { above, through };
    });
    assert.deepEqual(toastOnTop, { above: true, through: true });
    await page.evaluate(() => window.__frame.setBusy(false));
    assert.equal((await busy()).shown, false);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("keyboard", { skip: skip ?? false }, () => {
  const show = (page, ...ids) =>
    page.evaluate((list) => list.forEach((id) => document.getElementById(id).classList.remove("is-hidden")), ids);
  const shown = (page) =>
    page.evaluate(() =>
      ["changesDrawer", "referenceOverlay", "toolOverlay", "healthOverlay", "comparisonOverlay"].filter(
        (id) => !document.getElementById(id).classList.contains("is-hidden"),
      ),
    );

  test("opening a tool closes the picker and the drawer; Escape then closes the tool only, a second the drawer", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await show(page, "changesScrim", "changesDrawer", "referenceOverlay");
    // The drawer's scrim takes the mouse, so the tool is opened the way a screen opens it.
    await page.evaluate(() => window.__frame.openTool("update"));
    assert.deepEqual(await shown(page), ["toolOverlay"]);
    assert.equal(await page.textContent("#toolTitle"), "Spokewright updates");

    await show(page, "changesScrim", "changesDrawer");
    await page.keyboard.press("Escape");
    assert.deepEqual(await shown(page), ["changesDrawer"]);
    await page.keyboard.press("Escape");
    assert.deepEqual(await shown(page), []);
    assert.equal(await page.isVisible("#changesScrim"), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Escape with no overlay shown keeps its own meaning, such as clearing a search field", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.evaluate((db) => window.__frame.showOpenedDatabase(db), SAMPLE_DATABASE);
    await page.fill("#tableSearch", "dyn");
    await page.press("#tableSearch", "Escape");
    assert.equal(await page.inputValue("#tableSearch"), "");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Escape closes the overlays from the top down", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.click("#updateButton");
    await show(page, "changesScrim", "changesDrawer", "referenceOverlay", "healthOverlay", "comparisonOverlay");
    const order = [];
    let before = await shown(page);
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Escape");
      const now = await shown(page);
      order.push(...before.filter((id) => !now.includes(id)));
      before = now;
    }
    assert.deepEqual(order, ["comparisonOverlay", "healthOverlay", "toolOverlay", "referenceOverlay", "changesDrawer"]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a tool takes the focus from the page behind and Tab goes round its controls only", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.click("#updateButton");
    // The check the tool starts enables "Check again" when it answers: count the stops after that.
    await page.waitForFunction(() => [...document.querySelectorAll("#toolFooter button")].some((b) => b.textContent === "Check again" && !b.disabled));
    const inside = () => page.evaluate(() => document.getElementById("toolModal").contains(document.activeElement));
    assert.equal(await inside(), true);
    const stops = await page.$$eval("#toolModal :is(button, input, select, textarea)", (nodes) => nodes.filter((n) => !n.disabled && n.getClientRects().length > 0).length);
    assert.ok(stops >= 2);
    const first = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent);
    const start = await first();
    for (let i = 0; i < stops; i++) {
      await page.keyboard.press("Tab");
      assert.equal(await inside(), true, `Tab ${i + 1} stays in the tool`);
    }
    assert.equal(await first(), start, "Tab comes round to where it started");
    for (let i = 0; i < stops; i++) {
      await page.keyboard.press("Shift+Tab");
      assert.equal(await inside(), true, `Shift+Tab ${i + 1} stays in the tool`);
    }
    assert.equal(await first(), start);
    // The comparison's table search wears the fields' style, not the browser's.
    const fill = (selector) => readElement(page, selector, (node) => getComputedStyle(node).backgroundColor);
    assert.equal(await fill("#comparisonSearch"), await fill(".search-field"));
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the tool closes from its button and its backdrop, and empties its body", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.evaluate(() => window.__frame.openTool("assets"));
    assert.equal(await page.evaluate(() => document.getElementById("toolModal").classList.contains("is-asset-manager")), true);
    await page.click("#closeToolButton");
    assert.deepEqual(await shown(page), []);
    assert.equal(await page.evaluate(() => document.getElementById("toolModal").classList.contains("is-asset-manager")), false);
    assert.equal(await page.evaluate(() => window.__frame.state.toolMode), null);

    await page.click("#updateButton");
    await page.mouse.click(20, 880);
    assert.deepEqual(await shown(page), []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  // Each tool is opened from its control by the keyboard, and closed one of the three ways.
  const closings = [
    { tool: "Bulk edit", opener: "bulkButton", close: "Escape" },
    { tool: "CSV", opener: "csvButton", close: "×" },
    { tool: "Search & views", opener: "filterButton", close: "Escape" },
    { tool: "Columns", opener: "columnsButton", close: "×" },
    { tool: "Asset manager", opener: "artworkButton", close: "Done" },
  ];
  test("closing a tool by Escape, × or Done gives the focus back to the control that opened it", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.evaluate((db) => {
      window.__frame.showOpenedDatabase(db);
      // A page of the cyclists table shown, so that the table's tools are enabled.
      const column = { position: 0, index: 0, name: "IDcyclist", displayName: "ID", description: "", dataType: "Integer", reference: null };
      Object.assign(window.__frame.state, {
        activeTableIndex: 0,
        tablePage: { tableIndex: 0, tableName: "DYN_cyclist", tableDisplayName: "Cyclists", sourceRows: 10, totalRows: 10, offset: 0, columns: [column], rows: [] },
      });
      window.__frame.grid.refreshContextBar();
    }, SAMPLE_DATABASE);
    const focusedId = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
    for (const { tool, opener, close } of closings) {
      await page.focus(`#${opener}`);
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => !document.getElementById("toolOverlay").classList.contains("is-hidden"));
      assert.equal(await page.evaluate(() => document.getElementById("toolModal").contains(document.activeElement)), true, `${tool} takes the focus`);
      if (close === "Escape") await page.keyboard.press("Escape");
      else if (close === "×") await page.click("#closeToolButton");
      else await page.click(`#toolFooter button:text-is("${close}")`);
      assert.equal(await page.isVisible("#toolOverlay"), false, `${tool} closed by ${close}`);
      assert.equal(await focusedId(), opener, `${tool} closed by ${close} gives the focus back to #${opener}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("shortcuts run their flows; undo and redo keep out of the cell editor", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    const cases = [
      { keys: "Control+o", expect: ["open"] },
      { keys: "Control+Shift+O", expect: ["open"] },
      { keys: "Control+s", expect: [] },
      { keys: "Control+z", expect: ["undo"] },
      { keys: "Control+y", expect: ["redo"] },
      { keys: "Control+Shift+Z", expect: ["redo"] },
      { keys: "Control+z", editor: true, expect: [] },
      { keys: "Control+y", editor: true, expect: [] },
    ];
    for (const { keys, editor = false, expect } of cases) {
      await page.evaluate((focused) => {
        window.__frame.calls.length = 0;
        window.__frame.setCellEditorFocused(focused);
      }, editor);
      await page.keyboard.press(keys);
      assert.deepEqual(await page.evaluate(() => [...window.__frame.calls]), expect, `${keys} (editor ${editor})`);
    }
    await page.evaluate((db) => {
      window.__frame.setCellEditorFocused(false);
      window.__frame.showOpenedDatabase(db);
      window.__frame.calls.length = 0;
    }, SAMPLE_DATABASE);
    await page.keyboard.press("Control+s");
    assert.deepEqual(await page.evaluate(() => [...window.__frame.calls]), ["save"]);

    // Ctrl+F only with a table or workspace active.
    await page.keyboard.press("Control+f");
    assert.notEqual(await page.evaluate(() => document.activeElement?.id), "rowSearch");
    await page.evaluate(() => {
      window.__frame.state.activeTableIndex = 0;
      document.getElementById("rowSearch").value = "sagan";
    });
    await page.keyboard.press("Control+f");
    assert.deepEqual(
      await page.evaluate(() => {
        const field = document.activeElement;
        return [field?.id, field.selectionStart, field.selectionEnd];
      }),
      ["rowSearch", 0, 5],
    );
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("title bar", { skip: skip ?? false }, () => {
  test("buttons, drag region and double-click reach the window exactly once each", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness);
    const services = ["window.minimize", "window.toggle_maximize", "window.start_dragging", "window.close"];
    const counts = async () => {
      const all = await suite.harness.calls();
      return Object.fromEntries(services.map((name) => [name, all.filter((call) => call.service === name).length]));
    };
    const cases = [
      { name: "minimize", act: () => page.click("#minimizeWindowButton"), expect: { "window.minimize": 1 } },
      { name: "maximize", act: () => page.click("#maximizeWindowButton"), expect: { "window.toggle_maximize": 1 } },
      { name: "press on the title", act: () => page.click("#windowTitle"), expect: { "window.start_dragging": 1 } },
      { name: "press on the mark", act: () => page.click(".titlebar-mark"), expect: {} },
      { name: "double-click the title", act: () => page.dblclick("#windowTitle"), expect: { "window.start_dragging": 1, "window.toggle_maximize": 1 } },
      { name: "double-click a window button", act: () => page.dblclick("#minimizeWindowButton"), expect: { "window.minimize": 2 } },
    ];
    for (const c of cases) {
      const before = await counts();
      await c.act();
      const expected = Object.fromEntries(services.map((name) => [name, before[name] + (c.expect[name] ?? 0)]));
      const total = Object.values(expected).reduce((a, b) => a + b, 0);
      await until(async () => Object.values(await counts()).reduce((a, b) => a + b, 0) >= total, c.name).catch(() => {});
      await page.waitForTimeout(100);
      assert.deepEqual(await counts(), expected, c.name);
    }
    const blocked = await page.evaluate(() => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.getElementById("emptyState").dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(blocked, true, "the web view's context menu is blocked");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("title and close question", { skip: skip ?? false }, () => {
  test("the title carries the file name and the unsaved-changes bullet", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.evaluate(() => window.__frame.setDirty(true));
    assert.equal(await page.title(), "• Spokewright");
    await page.evaluate((db) => window.__frame.showOpenedDatabase(db), SAMPLE_DATABASE);
    assert.equal(await page.title(), "career.mrd — Spokewright");
    await page.evaluate(() => window.__frame.setDirty(true));
    assert.equal(await page.title(), "• career.mrd — Spokewright");
    assert.equal(await page.textContent("#windowTitle"), "• career.mrd — Spokewright");
    assert.equal(await page.isVisible("#dirtyDot"), true);
    await page.evaluate(() => window.__frame.setDirty(false));
    assert.equal(await page.title(), "career.mrd — Spokewright");
    assert.equal(await page.isVisible("#dirtyDot"), false);
    assert.equal(await page.textContent("#fileMeta"), "2 tables · 12,345 rows");
    assert.deepEqual(problems, []);
    await page.close();
  });

  const cases = [
    { name: "clean page closes at once", pending: 0, dirty: false, answer: null, question: null, destroyed: true },
    { name: "one change, OK", pending: 1, dirty: true, answer: true, question: "Discard 1 unsaved change and close Spokewright?", destroyed: true },
    { name: "three changes, Cancel", pending: 3, dirty: true, answer: false, question: "Discard 3 unsaved changes and close Spokewright?", destroyed: false },
  ];
  for (const c of cases) {
    test(`close: ${c.name}`, async () => {
      const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
      const confirmsBefore = (await suite.harness.calls("dialog.confirm")).length;
      const destroysBefore = (await suite.harness.calls("window.destroy")).length;
      const closesBefore = (await suite.harness.calls("window.close")).length;
      if (c.answer !== null) await suite.harness.script("dialog.confirm", { value: c.answer });
      await page.evaluate(({ pending, dirty }) => {
        window.__frame.setPending(pending);
        window.__frame.setDirty(dirty);
      }, c);
      await page.click("#closeWindowButton");
      await until(async () => (await suite.harness.calls("window.close")).length > closesBefore, "the close request");
      if (c.question !== null) await until(async () => (await suite.harness.calls("dialog.confirm")).length > confirmsBefore, "the question");
      if (c.destroyed) await until(async () => (await suite.harness.calls("window.destroy")).length > destroysBefore, "the destroy");
      else await page.waitForTimeout(200);
      const confirms = (await suite.harness.calls("dialog.confirm")).slice(confirmsBefore);
      const destroys = (await suite.harness.calls("window.destroy")).slice(destroysBefore);
      if (c.question === null) assert.deepEqual(confirms, []);
      else assert.deepEqual(confirms.map((call) => call.args), [{ message: c.question, title: "Unsaved changes", kind: "warning" }]);
      assert.equal(destroys.length, c.destroyed ? 1 : 0);
      assert.equal(await page.evaluate(() => window.__frame.state.dirty), c.dirty, "Cancel keeps the pending changes");
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe("opened database", { skip: skip ?? false }, () => {
  test("the sidebar, pills and counters show the database; the table search matches raw and display names", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.evaluate((db) => window.__frame.showOpenedDatabase(db), {
      ...SAMPLE_DATABASE,
      tables: [...SAMPLE_DATABASE.tables, { index: 2, name: "STA_race", displayName: "STA_race", profiled: false, rowCount: 1, columnCount: 3 }],
    });
    const view = () =>
      page.evaluate(() => {
        const text = (id) => document.getElementById(id).textContent;
        return {
          tables: [...document.querySelectorAll("#tableList .table-item")].map((item) => [item.title, item.textContent]),
          workspaces: [...document.querySelectorAll("#workspaceList .workspace-item")].map((item) => item.textContent),
          count: text("tableCount"),
          profile: [text("profilePill"), document.getElementById("profilePill").title],
          companion: [text("companionPill"), document.getElementById("companionPill").hasAttribute("title")],
          path: [text("databasePath"), document.getElementById("databasePath").title],
          health: text("healthCount"),
          welcome: document.getElementById("emptyState").classList.contains("is-hidden"),
        };
      });
    assert.deepEqual(await view(), {
      tables: [["DYN_cyclist", "Cyclists12,000"], ["DYN_team", "Teams345"], ["STA_race", "STA_race1"]],
      workspaces: ["CyclistsRiders and contracts"],
      count: "3",
      profile: ["YRX 2026", "Active profile: yrx-2026"],
      companion: [" No companion file", false],
      path: ["C:\\Saves\\career.mrd", "C:\\Saves\\career.mrd"],
      health: "Check",
      welcome: true,
    });
    assert.equal(await page.isEnabled("#saveButton"), true);
    const folder = join(repoRoot, "build", "web-screenshots");
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: join(folder, "shell-opened-1440x900.png") });

    const search = [
      { text: "DYN_", tables: ["Cyclists", "Teams"] },
      { text: "  team ", tables: ["Teams"] },
      { text: "sta", tables: ["STA_race"] },
      { text: "nothing", tables: [] },
      { text: "", tables: ["Cyclists", "Teams", "STA_race"] },
    ];
    for (const { text, tables } of search) {
      await page.fill("#tableSearch", text);
      const listed = await page.$$eval("#tableList .table-name", (names) => names.map((n) => n.textContent));
      assert.deepEqual(listed, tables, JSON.stringify(text));
    }
    await page.fill("#tableSearch", "dyn");
    await page.evaluate((db) => window.__frame.showOpenedDatabase({ ...db, workspaces: [], profile: null, companion: { path: "C:\\Saves\\career.mrq", tableCount: 4 } }), SAMPLE_DATABASE);
    assert.equal(await page.inputValue("#tableSearch"), "", "opening clears the table search");
    assert.equal(await page.isVisible("#workspaceBrowser"), false);
    assert.deepEqual((await view()).profile, ["Raw schema", "No compatible database profile detected"]);
    assert.deepEqual((await view()).companion, [" Companion found · 4 tables", true]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("layout", { skip: skip ?? false }, () => {
  test("the empty shell at 1440x900, and the narrow layout at 1100 px", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness);
    const folder = join(repoRoot, "build", "web-screenshots");
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: join(folder, "shell-empty-1440x900.png") });
    const width = (selector) => page.evaluate((s) => document.querySelector(s).getBoundingClientRect().width, selector);
    assert.equal(await width(".sidebar"), 286);
    assert.equal(await page.evaluate(() => document.getElementById("titlebar").getBoundingClientRect().height), 34);
    assert.deepEqual(
      await page.evaluate(() => ["minimizeWindowButton", "maximizeWindowButton", "closeWindowButton"].map((id) => document.getElementById(id).getBoundingClientRect().width)),
      [46, 46, 46],
    );
    assert.equal(await page.isVisible(".welcome-features"), true);

    await page.setViewportSize({ width: 1100, height: 720 });
    assert.equal(await width(".sidebar"), 250);
    assert.equal(await page.isVisible(".welcome-features"), false);
    await page.screenshot({ path: join(folder, "shell-empty-1100x720.png") });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the narrow editor drops the hint, undo, redo and Health; at 1121 px they return", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.evaluate((db) => window.__frame.showOpenedDatabase(db), SAMPLE_DATABASE);
    const visible = () =>
      page.evaluate(() => ["editorHint", "undoButton", "redoButton", "healthButton", "saveButton"].filter((id) => document.getElementById(id).checkVisibility()));
    await page.setViewportSize({ width: 1120, height: 720 });
    assert.deepEqual(await visible(), ["saveButton"]);
    // Above the limit the hint is laid out again (it may still be clipped when the tools need the room).
    await page.setViewportSize({ width: 1121, height: 720 });
    assert.deepEqual(await visible(), ["editorHint", "undoButton", "redoButton", "healthButton", "saveButton"]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("the smallest window", { skip: skip ?? false }, () => {
  // Many tables, three workspaces with long descriptions, a companion and a profile: the most a
  // sidebar and a context bar have to hold.
  const crowded = {
    ...SAMPLE_DATABASE,
    tables: Array.from({ length: 40 }, (_, i) => ({ index: i, name: `DYN_table_${i}`, displayName: `Table number ${i}`, profiled: true, rowCount: 100 + i, columnCount: 10 })),
    workspaces: ["cyclists", "teams", "races"].map((id) => ({ id, displayName: id, description: "Find and edit identity, ratings, abilities, contracts and career data" })),
    companion: { path: "C:\\Saves\\career.mrq", tableCount: 40 },
  };
  const box = (page, selector) => page.$eval(selector, (node) => node.getBoundingClientRect().toJSON());

  test("at 1000 × 650 every workspace and five tables are in view, and the footer gives way to them", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.setViewportSize({ width: 1000, height: 650 });
    await page.evaluate((db) => window.__frame.showOpenedDatabase(db), crowded);
    const parts = [".brand", ".sidebar-actions", "#fileCard", "#workspaceBrowser", "#tableBrowser", ".appearance", ".safety-note", "#updateButton"];
    const sidebar = await box(page, ".sidebar");
    let above = { bottom: sidebar.top, name: "the sidebar's top" };
    for (const part of parts) {
      const b = await box(page, part);
      assert.ok(b.height > 0 && b.top >= above.bottom, `${part} (${b.top}–${b.bottom}) starts below ${above.name} (${above.bottom})`);
      above = { bottom: b.bottom, name: part };
    }

    // Every workspace whole, without a scroll box of its own, and five tables, in the sidebar's view.
    const workspaces = await page.$eval("#workspaceList", (node) => ({ shown: node.clientHeight, whole: node.scrollHeight }));
    assert.equal(workspaces.shown, workspaces.whole);
    const lastWorkspace = await box(page, "#workspaceList .workspace-item:last-child");
    assert.ok(lastWorkspace.bottom <= sidebar.bottom);
    const list = await page.$eval("#tableList", (node) => ({ shown: node.clientHeight, whole: node.scrollHeight, itemHeight: node.firstElementChild.getBoundingClientRect().height }));
    assert.ok(list.shown >= 5 * list.itemHeight, `the table list shows five tables (${list.shown} px, ${list.itemHeight} px each)`);
    assert.ok((await box(page, "#tableList .table-item:nth-child(5)")).bottom <= sidebar.bottom, "the fifth table is in view");
    assert.ok(list.whole > list.shown);
    await page.$eval("#tableList", (node) => (node.scrollTop = node.scrollHeight));
    const last = await page.$eval("#tableList .table-item:last-child", (item) => {
      const b = item.getBoundingClientRect();
      return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.closest(".table-item") === item;
    });
    assert.equal(last, true);

    // The footer lies below and is reached by scrolling the sidebar; its update line stays one line.
    assert.ok(above.bottom > sidebar.bottom);
    await page.$eval(".sidebar", (node) => (node.scrollTop = node.scrollHeight));
    assert.ok((await box(page, "#updateButton")).bottom <= sidebar.bottom);
    assert.ok((await box(page, "#updateButton")).height < 24);

    // From 720 px of height on the footer has its place again, below the lists.
    await page.setViewportSize({ width: 1000, height: 720 });
    const fits = await page.$eval(".sidebar", (node) => node.scrollHeight <= node.clientHeight);
    assert.equal(fits, true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("at 1440 × 900 and 1000 × 650 the header's search field has room for its whole placeholder", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.evaluate((db) => window.__frame.showOpenedDatabase(db), crowded);
    for (const size of [{ width: 1440, height: 900 }, { width: 1000, height: 650 }]) {
      await page.setViewportSize(size);
      const field = await readElement(page, "#rowSearch", (input) => {
        const style = getComputedStyle(input);
        const context = document.createElement("canvas").getContext("2d");
        context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        return { placeholder: input.placeholder, room: input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight), text: context.measureText(input.placeholder).width };
      });
      assert.equal(field.placeholder, "Search this table");
      assert.ok(field.room >= field.text, `at ${size.width} × ${size.height} the field has ${field.room} px for ${field.text} px of placeholder`);
      // The room is not taken from the window: the header's last button still ends inside it.
      assert.ok((await box(page, "#saveButton")).right <= size.width, `Save copy lies in the window at ${size.width} × ${size.height}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("at 1000 px wide every tool and both pills are in the window and not covered; tools look like buttons", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, { frame: true });
    await page.setViewportSize({ width: 1000, height: 650 });
    await page.evaluate((db) => {
      window.__frame.showOpenedDatabase(db);
      // A page of the cyclists table shown, so that the tools that need one are enabled.
      Object.assign(window.__frame.state, {
        activeTableIndex: 0,
        tablePage: { tableIndex: 0, tableName: "DYN_cyclist", tableDisplayName: "Cyclists", sourceRows: 10, totalRows: 10, offset: 0, columns: [], rows: [] },
      });
      window.__frame.grid.refreshContextBar();
    }, crowded);
    const ids = ["filterButton", "columnsButton", "bulkButton", "domainBulkButton", "csvButton", "wizardButton", "addRowButton", "deleteRowsButton", "companionPill", "profilePill"];
    const bar = await box(page, "#contextBar");
    const boxes = [];
    for (const id of ids) {
      const b = await box(page, `#${id}`);
      assert.ok(b.left >= bar.left && b.right <= Math.min(bar.right, 1000) && b.top >= bar.top && b.bottom <= bar.bottom, `#${id} lies inside the context bar`);
      const reachable = await page.$eval(`#${id}`, (node) => {
        const r = node.getBoundingClientRect();
        return node.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      });
      assert.equal(reachable, true, `#${id} is the element at its centre`);
      for (const other of boxes) {
        const apart = b.right <= other.left || b.left >= other.right || b.bottom <= other.top || b.top >= other.bottom;
        assert.ok(apart, `#${id} does not overlap #${other.id}`);
      }
      boxes.push({ ...b, id });
    }
    // The grid starts below the context bar, however many lines it took.
    assert.ok((await box(page, "#gridWrap")).top >= bar.bottom);

    // An enabled tool has a button's edge and fill; a disabled one neither, and fainter text.
    assert.deepEqual([await page.isEnabled("#filterButton"), await page.isDisabled("#addRowButton")], [true, true]);
    const look = (id) =>
      page.$eval(`#${id}`, (node) => {
        const style = getComputedStyle(node);
        return { border: style.borderTopStyle, edge: style.borderTopColor, fill: style.backgroundColor, text: style.color, bar: getComputedStyle(node.closest(".context-bar")).backgroundColor };
      });
    const enabled = await look("filterButton");
    const disabled = await look("addRowButton");
    assert.equal(enabled.border, "solid");
    assert.notEqual(enabled.fill, enabled.bar);
    assert.notEqual(enabled.edge, enabled.bar);
    assert.equal(disabled.border, "dashed");
    assert.equal(disabled.fill, "rgba(0, 0, 0, 0)");
    assert.notEqual(disabled.text, enabled.text);
    assert.equal(await page.getAttribute("#addRowButton", "title"), "Select one row to use as the new row's template");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

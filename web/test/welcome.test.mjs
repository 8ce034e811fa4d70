// The welcome screen, the library, the open flow and recovery in a real browser against
// spokewright-harness. The drawing rules run on scripted command answers (routed in the browser);
// the flows through the native commands run on databases written by mrd-gen at test time.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { openPage, repoRoot, unavailableReason, until } from "./support/rig.mjs";
import * as routes from "./support/routes.mjs";
import { browserSuite } from "./support/suite.mjs";

const suite = await browserSuite();
const { skip } = suite;

const entry = (fileName, more = {}) => ({
  path: `C:\\Saves\\${fileName}`, fileName, kind: "Career save", sourceLabel: "YRX 2026 cloud saves", size: 2048,
  modifiedMs: Date.UTC(2026, 0, 10), companionPresent: false, backupCount: 0, valid: true, profileId: "yrx-2026",
  profileName: "YRX 2026", yrxVersion: "YRX 2026", tableCount: 3, rowCount: 150, warnings: [], error: null, ...more,
});
const backup = (fileName, more = {}) => ({
  id: `c:\\saves\\${fileName}::1767225600000`, targetPath: `C:\\Saves\\${fileName}`, backupPath: `C:\\Saves\\${fileName}.1767225600000.bak`,
  companionBackupPath: null, fileName, createdMs: 1767225600000, size: 4096, valid: true, profileName: "YRX 2026",
  yrxVersion: "YRX 2026", error: null, ...more,
});
const scanResult = (more = {}) => ({
  roots: [], entries: [], installations: [], backups: [], activity: { gameRunning: false, steamRunning: false }, truncated: false, ...more,
});
const database = (path, more = {}) => ({
  path, fileName: path.split(/[\\/]/).at(-1), suggestedSavePath: path.replace(/\.mrd$/, "_edited.mrd"), databaseFlags: 0, totalRows: 1234,
  tables: [
    { index: 0, name: "DYN_cyclist", displayName: "Cyclists", profiled: true, rowCount: 1200, columnCount: 40 },
    { index: 1, name: "DYN_team", displayName: "Teams", profiled: true, rowCount: 34, columnCount: 12 },
  ],
  workspaces: [], profile: { id: "yrx-2026", name: "YRX 2026", version: "YRX 2026" }, companion: null, ...more,
});

const routeCommand = (page, ...rest) => routes.routeCommand(page, suite.harness, ...rest);

/** A page whose storage holds `storage` (key → value) before its script runs. */
function storageInit(storage) {
  return (page) =>
    page.addInitScript((items) => {
      localStorage.clear();
      for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    }, storage);
}

async function libraryPage({ scan, storage = {}, frame = false, more } = {}) {
  let scanRoute;
  const opened = await openPage(suite.browser, suite.harness, {
    frame,
    beforeLoad: async (page) => {
      await storageInit({ "spokewright.update-checks-enabled.v1": "false", ...storage })(page);
      if (scan) scanRoute = await routeCommand(page, "scan_database_library", scan);
      if (more) await more(page);
    },
  });
  if (scan) await opened.page.waitForFunction(() => !document.getElementById("libraryPanel").classList.contains("is-loading"));
  return { ...opened, scanRoute };
}

const text = (page, selector) => page.textContent(selector);
const waitNotice = (page, title) =>
  page.waitForFunction((t) => !document.getElementById("toast").classList.contains("is-hidden") && document.getElementById("toastTitle").textContent === t, title);
/** Hides the shown notice and forgets its title, so that the next wait sees only a new one. */
const clearNotice = (page) =>
  page.evaluate(() => {
    document.getElementById("toast").classList.add("is-hidden");
    document.getElementById("toastTitle").textContent = "";
  });
const notice = async (page) => ({ title: await text(page, "#toastTitle"), message: await text(page, "#toastMessage") });
const libraryLines = (page) =>
  page.$$eval("#libraryList > *", (nodes) =>
    nodes.map((node) =>
      node.tagName === "H3"
        ? node.textContent
        : [...node.querySelectorAll(".library-entry-heading > span")].map((s) => s.textContent).join(" | ") +
          " / " + node.querySelector(".library-entry-detail").textContent,
    ),
  );

describe("welcome screen and library", { skip: skip ?? false }, () => {
  test("the welcome screen's texts, and the request built from storage", async () => {
    const storage = {
      "spokewright.library-roots.v1": JSON.stringify(["D:\\Mods", ""]),
      "spokewright.library-recents.v1": JSON.stringify([{ path: "C:\\Saves\\a.mrd", lastOpened: 5 }, { path: 3 }]),
      "spokewright.library-edited.v1": JSON.stringify(["C:\\Saves\\a_edited.mrd"]),
      "spokewright.profile-locations.v2": JSON.stringify({
        "yrx-2025": { gameInstallPath: "E:\\YRX25", artworkSources: {} },
        "yrx-2026": { gameInstallPath: "", artworkSources: {} },
      }),
    };
    const { page, problems, scanRoute } = await libraryPage({ scan: () => scanResult(), storage });
    assert.equal(await text(page, ".eyebrow"), "Built for Velmora");
    assert.equal(await page.innerText(".welcome h1"), "Your saves, finally\neasy to explore.");
    assert.equal(await page.isVisible("#continueLastButton"), false);
    assert.equal(await text(page, "#browseSavesButton"), "Browse YRX saves");
    assert.equal(await text(page, "#emptyOpenButton"), "Choose any .mrd file");
    assert.equal(await page.getAttribute("#refreshLibraryButton", "title"), "Refresh library");
    assert.deepEqual(scanRoute.log, [{
      request: {
        roots: ["D:\\Mods"],
        recentPaths: ["C:\\Saves\\a.mrd"],
        editedPaths: ["C:\\Saves\\a_edited.mrd"],
        configuredInstallations: [{ path: "E:\\YRX25", profileId: "yrx-2025" }],
      },
    }]);
    assert.equal(await page.isVisible("#libraryList"), false);
    assert.equal(await page.innerText("#libraryEmpty"), "No YRX files found\nChoose a .mrd file or add another folder to your library.");
    assert.equal(await text(page, "#librarySummary"), "0 files · 0 locations · 0 installations");
    assert.equal(await page.isDisabled("#recoveryLibraryButton"), true);
    assert.equal(await page.getAttribute("#recoveryButton", "title"), "No recovery snapshots found");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("groups, badges, detail lines, last save and summary", async () => {
    const result = scanResult({
      entries: [
        entry("m.mrd", { kind: "MRD file", profileId: null, profileName: null, yrxVersion: null, companionPresent: true }),
        entry("older.mrd", { modifiedMs: Date.UTC(2026, 0, 1), backupCount: 2 }),
        entry("newest.mrd", { warnings: ["Velmora is running"] }),
        entry("bad.mrd", { kind: "Original database", valid: false, tableCount: null, rowCount: null, error: "at byte 0: not an MRD file" }),
        entry("other.mrd", { kind: "Something else" }),
      ],
      roots: [{ path: "C:\\Saves", label: "YRX 2026 cloud saves", available: true, discoveredFiles: 4 }, { path: "X:\\", label: "Added folder · X", available: false, discoveredFiles: 0 }],
      installations: [{ profileId: "yrx-2026", version: "YRX 2026", path: "S:\\YRX", source: "Steam library", available: true }],
      backups: [backup("older.mrd"), backup("m.mrd")],
      activity: { gameRunning: true, steamRunning: false },
      truncated: true,
    });
    const storage = {
      "spokewright.library-recents.v1": JSON.stringify([{ path: "c:/saves/NEWEST.mrd", lastOpened: 900 }, { path: "C:\\Saves\\older.mrd", lastOpened: 100 }]),
    };
    let open;
    const { page, problems } = await libraryPage({
      scan: () => result,
      storage,
      more: async (p) => (open = await routeCommand(p, "open_database", ({ path }) => database(path))),
    });
    assert.deepEqual(await libraryLines(page), [
      "Career saves · 2",
      "newest.mrd | Career save | Continue | ! / YRX 2026 · YRX 2026 · 3 tables · 150 rows",
      "older.mrd | Career save | Recent / YRX 2026 · YRX 2026 · 3 tables · 150 rows · 2 backups",
      "Original databases · 1",
      "bad.mrd | Original database / File could not be read",
      "Other MRD files · 1",
      "m.mrd | MRD file / Unknown YRX version · Unprofiled MRD · 3 tables · 150 rows · companion found",
    ]);
    assert.equal(await page.getAttribute(".library-warning", "title"), "Velmora is running");
    assert.equal(await page.getAttribute(".library-entry.has-warning", "title"), "C:\\Saves\\newest.mrd\nVelmora is running");
    assert.equal(await page.isVisible("#continueLastButton"), true);
    assert.equal(await page.getAttribute("#continueLastButton", "title"), "C:\\Saves\\newest.mrd");
    assert.equal(await text(page, "#librarySummary"), "5 files · 1 location · 1 installation · YRX running · showing newest 120");
    for (const id of ["#recoveryButton", "#recoveryLibraryButton"]) {
      assert.equal(await page.isDisabled(id), false);
      assert.equal(await page.getAttribute(id, "title"), "2 recoverable snapshots");
    }

    // An invalid entry reports its error and opens nothing.
    await page.click(".library-entry.is-invalid");
    assert.deepEqual(await notice(page), { title: "Could not open file", message: "at byte 0: not an MRD file" });
    assert.deepEqual(open.log, []);

    // Continue opens the newest recent the library lists as valid.
    await page.click("#continueLastButton");
    await waitNotice(page, "Opened with a safety warning");
    assert.deepEqual(open.log, [{ path: "C:\\Saves\\newest.mrd" }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a failed scan empties the library; refreshing reports it", async () => {
    const { page, problems } = await libraryPage({
      scan: () => {
        throw "The scan broke";
      },
    });
    assert.equal(await page.innerText("#libraryEmpty"), "Library scan failed\nThe scan broke");
    assert.equal(await text(page, "#librarySummary"), "Could not scan YRX folders");
    assert.equal(await page.isVisible("#libraryList"), false);
    assert.equal(await page.isDisabled("#recoveryLibraryButton"), true);
    await page.click("#refreshLibraryButton");
    await waitNotice(page, "Could not refresh library");
    assert.equal(await text(page, "#toastMessage"), "The scan broke");
    assert.equal(await page.isDisabled("#refreshLibraryButton"), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Add folder stores a folder once by path key and rescans either way; Browse starts in the cloud saves", async () => {
    const result = scanResult({
      entries: [entry("a.mrd")],
      roots: [
        { path: "D:\\Docs", label: "YRX 2026 documents", available: true, discoveredFiles: 0 },
        { path: "C:\\Gone", label: "YRX 2025 cloud saves", available: false, discoveredFiles: 0 },
        { path: "C:\\Cloud", label: "YRX 2026 cloud saves", available: true, discoveredFiles: 1 },
      ],
    });
    const { page, problems, scanRoute } = await libraryPage({
      scan: () => result,
      storage: { "spokewright.library-roots.v1": JSON.stringify(["c:\\saves\\yrx"]) },
    });
    await suite.harness.script("dialog.open", { value: "C:/Saves/YRX" }, { value: "D:\\New" }, { value: null });
    for (const expected of [["c:\\saves\\yrx"], ["c:\\saves\\yrx", "D:\\New"]]) {
      const scans = scanRoute.log.length;
      await page.click("#addLibraryFolderButton");
      await waitNotice(page, "Library refreshed");
      assert.equal(await text(page, "#toastMessage"), "1 YRX file found.");
      assert.equal(scanRoute.log.length, scans + 1);
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("spokewright.library-roots.v1"))), expected);
      await clearNotice(page);
    }
    await page.click("#browseSavesButton");
    await until(async () => (await suite.harness.calls("dialog.open")).length === 3, "the open dialog");
    const calls = (await suite.harness.calls("dialog.open")).map((c) => c.args);
    assert.deepEqual(calls[0], { directory: true });
    assert.deepEqual(calls[2], { directory: false, filters: [{ name: "YRX database", extensions: ["mrd"] }], defaultPath: "C:\\Cloud" });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("open flow", { skip: skip ?? false }, () => {
  test("opening shows the database, its tables and the notice; a safety warning of its entry is reported", async () => {
    const result = scanResult({ entries: [entry("a.mrd"), entry("warn.mrd", { warnings: ["Velmora is running.", "Steam is running."] })] });
    let open;
    const { page, problems } = await libraryPage({
      scan: () => result,
      more: async (p) => (open = await routeCommand(p, "open_database", ({ path }) => database(path))),
    });
    await page.click('.library-entry[data-path="C:\\\\Saves\\\\a.mrd"]');
    await waitNotice(page, "Database ready");
    assert.equal(await text(page, "#toastMessage"), "1,234 rows across 2 tables.");
    assert.equal(await page.title(), "a.mrd — Spokewright");
    assert.equal(await page.isVisible("#emptyState"), false);
    assert.equal(await page.isVisible("#busyOverlay"), false);
    assert.deepEqual(await page.$$eval("#tableList .table-name", (n) => n.map((x) => x.textContent)), ["Cyclists", "Teams"]);
    const recents = JSON.parse(await page.evaluate(() => localStorage.getItem("spokewright.library-recents.v1")));
    assert.deepEqual(recents.map((r) => r.path), ["C:\\Saves\\a.mrd"]);

    // The sidebar's table search filters, and the next open clears it.
    await page.fill("#tableSearch", "TEAM");
    assert.deepEqual(await page.$$eval("#tableList .table-name", (n) => n.map((x) => x.textContent)), ["Teams"]);
    await page.evaluate(() => document.querySelector('.library-entry[data-path$="warn.mrd"]').click());
    await waitNotice(page, "Opened with a safety warning");
    assert.equal(await text(page, "#toastMessage"), "Velmora is running. Steam is running.");
    assert.equal(await page.inputValue("#tableSearch"), "");
    assert.equal(await page.$$eval("#tableList .table-item", (n) => n.length), 2);
    assert.deepEqual(open.log, [{ path: "C:\\Saves\\a.mrd" }, { path: "C:\\Saves\\warn.mrd" }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a second open while one runs is ignored, so the page shows what the native side holds", async () => {
    const result = scanResult({ entries: [entry("a.mrd"), entry("b.mrd")] });
    let open;
    const { page, problems } = await libraryPage({
      scan: () => result,
      more: async (p) => (open = await routeCommand(p, "open_database", ({ path }) => database(path), { hold: true })),
    });
    await page.evaluate(() => document.querySelector('.library-entry[data-path$="a.mrd"]').click());
    await until(() => open.held.length === 1, "the first open");
    // Under the busy overlay, Ctrl+O and a scripted click still reach the page.
    await page.keyboard.press("Control+o");
    await page.evaluate(() => document.querySelector('.library-entry[data-path$="b.mrd"]').click());
    await page.waitForTimeout(150);
    assert.equal(open.held.length, 1);
    assert.equal((await suite.harness.calls("dialog.open")).length, 0);
    await open.held[0]();
    await waitNotice(page, "Database ready");
    assert.equal(await text(page, "#fileName"), "a.mrd");

    // Once it has finished, the next open runs.
    await page.evaluate(() => document.querySelector('.library-entry[data-path$="b.mrd"]').click());
    await until(() => open.held.length === 2, "the second open");
    await open.held[1]();
    await page.waitForFunction(() => document.getElementById("fileName").textContent === "b.mrd");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a failed open keeps the previous database; unsaved changes ask first, and Cancel keeps them", async () => {
    const result = scanResult({ entries: [entry("a.mrd"), entry("b.mrd")] });
    let open;
    const { page, problems } = await libraryPage({
      frame: true,
      scan: () => result,
      more: async (p) =>
        (open = await routeCommand(p, "open_database", ({ path }) => {
          if (path.endsWith("b.mrd")) throw "at byte 12: chunk runs past the end of the file";
          return database(path);
        })),
    });
    await page.evaluate(() => document.querySelector('.library-entry[data-path$="a.mrd"]').click());
    await waitNotice(page, "Database ready");
    // The welcome screen is gone; open b through the entry's own flow as a later screen would.
    await page.evaluate(() => document.querySelector('.library-entry[data-path$="b.mrd"]').click());
    await waitNotice(page, "Could not open database");
    assert.equal(await text(page, "#toastMessage"), "at byte 12: chunk runs past the end of the file");
    assert.equal(await text(page, "#fileName"), "a.mrd");
    assert.equal(await page.title(), "a.mrd — Spokewright");

    await page.evaluate(() => window.__frame.setDirty(true));
    await suite.harness.script("dialog.confirm", { value: false });
    const opens = open.log.length;
    await page.evaluate(() => document.querySelector('.library-entry[data-path$="a.mrd"]').click());
    await until(async () => (await suite.harness.calls("dialog.confirm")).length === 1, "the question");
    assert.deepEqual((await suite.harness.calls("dialog.confirm"))[0].args, {
      message: "You have unsaved changes. Open another database anyway?", title: "Unsaved changes", kind: "warning",
    });
    await page.waitForTimeout(100);
    assert.equal(open.log.length, opens);
    assert.equal(await page.title(), "• a.mrd — Spokewright");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("open flow order", { skip: skip ?? false }, () => {
  test("the screens' resets run by stage before the database is shown; the first workspace opens last", async () => {
    const result = scanResult({ entries: [entry("a.mrd")] });
    const workspaces = [{ id: "cyclists", displayName: "Cyclists", description: "Riders" }, { id: "teams", displayName: "Teams", description: "" }];
    const { page, problems } = await libraryPage({
      frame: true,
      scan: () => result,
      more: (p) => routeCommand(p, "open_database", ({ path }) => database(path, { workspaces })),
    });
    await page.evaluate(() => {
      const order = (window.__order = []);
      const seen = (what) => {
        const shown = document.getElementById("emptyState").classList.contains("is-hidden") ? "shown" : "before";
        order.push(`${what}:${shown}:${window.__frame.state.toolMode ?? "none"}`);
      };
      // Registered against the stage order: the stage decides, not the registration.
      for (const stage of ["history", "views", "workspace", "table", "comparison"]) window.__frame.onDatabaseOpened(stage, () => seen(stage));
      window.__frame.screens.workspaces.open = (workspace) => seen("open " + workspace.id);
      window.__frame.openTool("recovery");
      document.querySelector(".library-entry").click();
    });
    await waitNotice(page, "Database ready");
    assert.deepEqual(await page.evaluate(() => window.__order), [
      "comparison:before:recovery",
      "table:before:recovery",
      "workspace:before:recovery",
      "views:before:recovery",
      "history:before:none",
      "open cyclists:shown:none",
    ]);
    assert.equal(await page.isVisible("#workspaceBrowser"), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("recovery", { skip: skip ?? false }, () => {
  test("the tool lists valid and invalid snapshots; restoring another file rescans and redraws", async () => {
    let scans = 0;
    const first = scanResult({
      entries: [entry("a.mrd")],
      backups: [backup("a.mrd", { companionBackupPath: "C:\\Saves\\a.mrq.1767225600000.bak" }), backup("b.mrd", { valid: false, error: "at byte 0: bad" })],
    });
    const later = scanResult({ entries: [entry("a.mrd")], backups: [backup("a.mrd"), backup("a.mrd", { id: "x", createdMs: 1767312000000 }), backup("b.mrd")] });
    let restore;
    const { page, problems } = await libraryPage({
      scan: () => (scans++ === 0 ? first : later),
      more: async (p) => {
        await routeCommand(p, "check_save_safety", () => ({ warnings: ["Steam is running."], gameRunning: false, steamRunning: true }));
        restore = await routeCommand(p, "restore_database_backup", ({ backupPath }) => ({
          path: "C:\\Saves\\a.mrd", companionPath: null, safetyBackupPaths: [backupPath + ".safety"],
        }));
      },
    });
    await page.click("#recoveryLibraryButton");
    assert.deepEqual(problems, []);
    assert.equal(await text(page, "#toolTitle"), "Recovery snapshots");
    const items = await page.$$eval(".recovery-item", (nodes) =>
      nodes.map((n) => ({
        invalid: n.classList.contains("is-invalid"),
        detail: n.querySelector(".recovery-item-detail").textContent,
        error: n.querySelector(".recovery-item-error")?.textContent ?? null,
        button: { title: n.querySelector("button").title, disabled: n.querySelector("button").disabled },
      })),
    );
    const when = await page.evaluate(() => new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(new Date(1767225600000)));
    assert.deepEqual(items, [
      { invalid: false, detail: `${when} · 4.0 KB · YRX 2026 · YRX 2026 · paired companion`, error: null, button: { title: "Restore to C:\\Saves\\a.mrd", disabled: false } },
      { invalid: true, detail: `${when} · 4.0 KB · YRX 2026 · YRX 2026`, error: "at byte 0: bad", button: { title: "at byte 0: bad", disabled: true } },
    ]);
    assert.equal(await text(page, "#toolFooter .footer-note"), "2 snapshots available");

    await suite.harness.script("dialog.confirm", { value: true });
    await page.click(".recovery-item:first-child button");
    await waitNotice(page, "Snapshot restored");
    assert.equal(await text(page, "#toastMessage"), "C:\\Saves\\a.mrd · 1 safety snapshot created");
    assert.deepEqual((await suite.harness.calls("dialog.confirm"))[0].args, {
      message: `Restore a.mrd from ${when}?\n\nThe current destination will be preserved as a new timestamped snapshot first.\n\nPossible conflicts:\n• Steam is running.`,
      title: "Restore recovery snapshot",
      kind: "warning",
    });
    assert.deepEqual(restore.log, [{ backupPath: "C:\\Saves\\a.mrd.1767225600000.bak" }]);
    assert.equal(scans, 2);
    assert.equal(await page.$$eval(".recovery-item", (n) => n.length), 3);
    assert.equal(await page.isVisible("#emptyState"), true);
    assert.equal(await page.isVisible("#busyOverlay"), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a snapshot of the open database with unsaved changes is refused before any call", async () => {
    const result = scanResult({ entries: [entry("a.mrd")], backups: [backup("a.mrd")] });
    let safety;
    const { page, problems } = await libraryPage({
      frame: true,
      scan: () => result,
      more: async (p) => {
        await routeCommand(p, "open_database", ({ path }) => database(path));
        safety = await routeCommand(p, "check_save_safety", () => ({ warnings: [], gameRunning: false, steamRunning: false }));
      },
    });
    await page.evaluate(() => document.querySelector('.library-entry[data-path$="a.mrd"]').click());
    await waitNotice(page, "Database ready");
    await page.evaluate(() => window.__frame.setDirty(true));
    await page.click("#recoveryButton");
    await page.click(".recovery-item button");
    await waitNotice(page, "Finish the current edits first");
    assert.equal(await text(page, "#toastMessage"), "This snapshot belongs to the open database. Save or revert its unsaved changes before restoring it.");
    assert.equal(safety.log.length, 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// --- Through the native commands, on databases written by mrd-gen ---

const MRD_GEN = join(repoRoot, "build/default/tools/mrd-gen/mrd-gen");

describe("with generated databases", { skip: skip ?? false }, () => {
  let folder;
  let fixtureReason = null;
  before(() => {
    if (skip || !existsSync(MRD_GEN)) return;
    folder = mkdtempSync(join(tmpdir(), "spokewright-welcome-"));
    try {
      execFileSync(MRD_GEN, ["--output", join(folder, "career.mrd"), "--seed", "7"], { stdio: "pipe" });
      execFileSync(MRD_GEN, ["--output", join(folder, "season.mrd"), "--profile", "yrx-2025", "--seed", "3"], { stdio: "pipe" });
    } catch (error) {
      fixtureReason = `mrd-gen could not write the fixtures: ${String(error.stderr ?? error.message).trim()}`;
      return;
    }
    writeFileSync(join(folder, "broken.mrd"), Buffer.from("this is not an MRD database"));
    // A snapshot as a save keeps it: beside the target, named from it and a time in milliseconds.
    copyFileSync(join(folder, "career.mrd"), join(folder, "career.mrd.1767225600000.bak"));
  });
  after(() => folder && rmSync(folder, { recursive: true, force: true }));

  async function reasonFor(...commands) {
    if (!existsSync(MRD_GEN)) return `no mrd-gen at ${MRD_GEN}`;
    if (fixtureReason) return fixtureReason;
    const probes = {
      scan_database_library: { request: { roots: [], recentPaths: [], editedPaths: [], configuredInstallations: [] } },
      open_database: { path: join(folder, "missing.mrd") },
      check_save_safety: { path: join(folder, "missing.mrd") },
      restore_database_backup: { backupPath: join(folder, "missing.mrd.1.bak") },
    };
    for (const command of commands) {
      const reason = await unavailableReason(suite.harness, command, probes[command]);
      if (reason) return reason;
    }
    return null;
  }

  async function pageWithFolder() {
    const opened = await openPage(suite.browser, suite.harness, {
      beforeLoad: storageInit({ "spokewright.update-checks-enabled.v1": "false", "spokewright.library-roots.v1": JSON.stringify([folder]) }),
    });
    await opened.page.waitForSelector(`.library-entry[data-path="${join(folder, "career.mrd")}"]`);
    return opened;
  }

  test("Add folder finds the generated files", async (t) => {
    const reason = await reasonFor("scan_database_library");
    if (reason) return t.skip(reason);
    const { page, problems } = await openPage(suite.browser, suite.harness, { beforeLoad: storageInit({ "spokewright.update-checks-enabled.v1": "false" }) });
    await suite.harness.script("dialog.open", { value: folder });
    await page.click("#addLibraryFolderButton");
    await waitNotice(page, "Library refreshed");
    const paths = await page.$$eval(".library-entry", (nodes) => nodes.map((n) => n.dataset.path));
    assert.ok(paths.includes(join(folder, "career.mrd")), paths.join(", "));
    assert.ok(paths.includes(join(folder, "broken.mrd")), paths.join(", "));
    const career = await page.textContent(`.library-entry[data-path="${join(folder, "career.mrd")}"] .library-entry-detail`);
    assert.equal(career, "Unknown YRX version · Unprofiled MRD · 3 tables · 150 rows · companion found · 1 backup");
    const broken = page.locator(`.library-entry[data-path="${join(folder, "broken.mrd")}"]`);
    assert.equal(await broken.locator(".library-entry-detail").textContent(), "File could not be read");
    assert.equal(await page.isDisabled("#recoveryLibraryButton"), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("opening a generated database shows its tables; a broken file reports the reader's error", async (t) => {
    const reason = await reasonFor("open_database");
    if (reason) return t.skip(reason);
    const { page, problems } = await openPage(suite.browser, suite.harness, { beforeLoad: storageInit({ "spokewright.update-checks-enabled.v1": "false" }) });
    const openThroughDialog = async (name) => {
      await suite.harness.script("dialog.open", { value: join(folder, name) });
      await clearNotice(page);
      await page.keyboard.press("Control+o");
    };
    await openThroughDialog("career.mrd");
    await waitNotice(page, "Database ready");
    assert.equal(await text(page, "#toastMessage"), "150 rows across 3 tables.");
    assert.equal(await page.title(), "career.mrd — Spokewright");
    assert.equal(await text(page, "#fileMeta"), "3 tables · 150 rows");
    assert.deepEqual(await page.$$eval("#tableList .table-name", (n) => n.map((x) => x.textContent)), ["GEN_table_0", "GEN_table_1", "GEN_table_2"]);
    assert.equal(await text(page, "#profilePill"), "Raw schema");
    assert.equal(await page.isVisible("#emptyState"), false);

    // A profiled database: its edition's names, and the open makes its profile the active one.
    await openThroughDialog("season.mrd");
    await waitNotice(page, "Database ready");
    assert.equal(await text(page, "#fileName"), "season.mrd");
    assert.equal(await text(page, "#profilePill"), "Velmora 2025");
    assert.equal(await page.getAttribute("#profilePill", "title"), "Active profile: yrx-2025");
    const [, tables, rows] = (await text(page, "#fileMeta")).match(/^(\d+) tables · ([\d,]+) rows$/);
    assert.equal(await text(page, "#toastMessage"), `${rows} rows across ${tables} tables.`);
    assert.equal(await page.$$eval("#tableList .table-item", (n) => n.length), Number(tables));
    assert.equal(await page.isVisible("#workspaceBrowser"), true);
    const recents = JSON.parse(await page.evaluate(() => localStorage.getItem("spokewright.library-recents.v1")));
    assert.deepEqual(recents.map((r) => r.path), [join(folder, "season.mrd"), join(folder, "career.mrd")]);

    await openThroughDialog("broken.mrd");
    await waitNotice(page, "Could not open database");
    assert.notEqual(await text(page, "#toastMessage"), "");
    assert.equal(await page.title(), "season.mrd — Spokewright");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("restoring the open database's snapshot reopens it and keeps a safety snapshot", async (t) => {
    const reason = await reasonFor("scan_database_library", "open_database", "check_save_safety", "restore_database_backup");
    if (reason) return t.skip(reason);
    const { page, problems } = await pageWithFolder();
    await page.click(`.library-entry[data-path="${join(folder, "career.mrd")}"]`);
    await waitNotice(page, "Database ready");
    await suite.harness.script("dialog.confirm", { value: true });
    await page.click("#recoveryButton");
    await page.click(".recovery-item:not(.is-invalid) button");
    await waitNotice(page, "Snapshot restored");
    assert.match(await text(page, "#toastMessage"), / · 1 safety snapshot created$/);
    assert.equal(await page.isVisible("#toolOverlay"), false);
    assert.equal(await page.title(), "career.mrd — Spokewright");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

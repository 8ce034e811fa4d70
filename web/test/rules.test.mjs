// The page's pure rules: storage readers, display formats, texts. Runs in node, no browser.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";

const store = new Map();
globalThis.window = {
  localStorage: {
    getItem: (key) => (store.has(key) ? store.get(key) : null),
    setItem: (key, value) => store.set(key, String(value)),
  },
};

let units;
let folder;
before(async () => {
  folder = mkdtempSync(join(tmpdir(), "spokewright-units-"));
  const result = await build({
    entryPoints: [fileURLToPath(new URL("./support/units.ts", import.meta.url))],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    loader: { ".css": "empty" },
    logLevel: "silent",
    define: { SPOKEWRIGHT_UPDATE_HOST: JSON.stringify("updates.example.test") },
  });
  const file = join(folder, "units.mjs");
  writeFileSync(file, result.outputFiles[0].text);
  units = await import(file);
});
after(() => rmSync(folder, { recursive: true, force: true }));

describe("texts and formats", () => {
  test("sizes in bytes switch units at 1024 and 1,048,576", () => {
    const cases = [
      [0, "0 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"],
      [1048575, "1024.0 KB"], [1048576, "1.0 MB"], [5767168, "5.5 MB"],
    ];
    for (const [size, text] of cases) assert.equal(units.formatBytes(size), text, String(size));
  });

  test("the close question and the title take the singular for one", () => {
    assert.equal(units.discardQuestion(1), "Discard 1 unsaved change and close Spokewright?");
    assert.equal(units.discardQuestion(0), "Discard 0 unsaved changes and close Spokewright?");
    assert.equal(units.discardQuestion(12), "Discard 12 unsaved changes and close Spokewright?");
    assert.equal(units.windowTitleText(false, null), "Spokewright");
    assert.equal(units.windowTitleText(true, null), "• Spokewright");
    assert.equal(units.windowTitleText(true, "a.mrd"), "• a.mrd — Spokewright");
  });

  test("count texts: the singular word for one, and every count formatted", () => {
    const u = units;
    const truncated = (total) => ({ truncated: true, returnedIssues: total, totalIssues: total });
    const summary = (totalFiles) => ({ totalFiles, sources: [] });
    const texts = [
      // [the text for a count n, its texts for 0, 1, 2 and 1000]
      [(n) => u.counted(n, "match", "matches"), "0 matches", "1 match", "2 matches", "1,000 matches"],
      [(n) => u.pageStatus(n, n, true), "0 matches in 0 rows", "1 match in 1 row", "2 matches in 2 rows", "1,000 matches in 1,000 rows"],
      [(n) => u.pageStatus(n, n, false), "0 rows loaded", "1 row loaded", "2 rows loaded", "1,000 rows loaded"],
      [(n) => u.readyMessage(n, n), "0 rows across 0 tables.", "1 row across 1 table.", "2 rows across 2 tables.", "1,000 rows across 1,000 tables."],
      [(n) => u.fileMetaText(n, n), "0 tables · 0 rows", "1 table · 1 row", "2 tables · 2 rows", "1,000 tables · 1,000 rows"],
      [(n) => u.companionText(n), " Companion found · 0 tables", " Companion found · 1 table", " Companion found · 2 tables", " Companion found · 1,000 tables"],
      [(n) => u.csvRules.csvExportedMessage(n, n), "0 rows and 0 columns written.", "1 row and 1 column written.", "2 rows and 2 columns written.", "1,000 rows and 1,000 columns written."],
      [(n) => u.csvRules.csvAppliedMessage(n), "0 rows updated as one undoable action.", "1 row updated as one undoable action.", "2 rows updated as one undoable action.", "1,000 rows updated as one undoable action."],
      [(n) => u.csvRules.csvStatus(n), "0 cells imported · not yet saved", "1 cell imported · not yet saved", "2 cells imported · not yet saved", "1,000 cells imported · not yet saved"],
      [(n) => u.indexNotice(summary(n)).message, "0 images indexed.", "1 image indexed.", "2 images indexed.", "1,000 images indexed."],
      [(n) => u.collectionSubline("Results", n), "Results · 0 records", "Results · 1 record", "Results · 2 records", "Results · 1,000 records"],
      [(n) => u.collectionFooter(n, n), "0 of 0 records", "1 of 1 record", "2 of 2 records", "1,000 of 1,000 records"],
      [(n) => u.changesSummary(n, 0), "No unsaved changes", "1 cell edit", "2 cell edits", "1,000 cell edits"],
      [(n) => u.changesSummary(0, n), "No unsaved changes", "1 row change", "2 row changes", "1,000 row changes"],
      [(n) => u.discardQuestion(n), "Discard 0 unsaved changes and close Spokewright?", "Discard 1 unsaved change and close Spokewright?", "Discard 2 unsaved changes and close Spokewright?", "Discard 1,000 unsaved changes and close Spokewright?"],
      [(n) => u.healthFootnote(truncated(n), false), "Showing 0 of 0 issues.", "Showing 1 of 1 issue.", "Showing 2 of 2 issues.", "Showing 1,000 of 1,000 issues."],
      [(n) => u.libraryRules.entryDetail({ valid: true, yrxVersion: "YRX 2026", profileName: "P", tableCount: n, rowCount: n, companionPresent: false, backupCount: 0 }), "YRX 2026 · P · 0 tables · 0 rows", "YRX 2026 · P · 1 table · 1 row", "YRX 2026 · P · 2 tables · 2 rows", "YRX 2026 · P · 1,000 tables · 1,000 rows"],
    ];
    for (const [text, ...expected] of texts) {
      assert.deepEqual([0, 1, 2, 1000].map(text), expected);
    }
  });

  test("error text: a string as is, an error's message, else the fixed text", () => {
    const cases = [
      ["Open a database first", "Open a database first"],
      [new Error("boom"), "boom"],
      [{ message: "from native" }, "from native"],
      [{ message: 7 }, "An unexpected error occurred."],
      [null, "An unexpected error occurred."],
      [42, "An unexpected error occurred."],
    ];
    for (const [error, text] of cases) assert.equal(units.errorText(error), text);
  });

  test("the harness token comes from the fragment", () => {
    assert.equal(units.tokenFromFragment("#token=abc123"), "abc123");
    assert.equal(units.tokenFromFragment("#x=1&token=t%2Bu"), "t+u");
    assert.equal(units.tokenFromFragment(""), "");
  });

  test("a stored theme other than the three reads as system", () => {
    for (const [stored, choice] of [["dark", "dark"], ["light", "light"], ["system", "system"], ["blue", "system"], ["Dark", "system"], [null, "system"]]) {
      assert.equal(units.parseThemeChoice(stored), choice, String(stored));
    }
  });

  test("the appearance status names the system after the host: Windows there, System elsewhere", () => {
    const cases = [
      ["system", "dark", "windows", "Windows · dark"],
      ["system", "light", "windows", "Windows · light"],
      ["system", "dark", "linux", "System · dark"],
      ["system", "light", null, "System · light"],
      ["dark", "dark", "windows", "Night studio"],
      ["light", "light", "linux", "Daylight studio"],
    ];
    for (const [choice, shown, platform, text] of cases) assert.equal(units.themeStatusText(choice, shown, platform), text, `${choice} ${shown} ${platform}`);
  });

  test("table search matches the raw or the display name", () => {
    const table = { name: "DYN_cyclist", displayName: "Cyclists" };
    for (const [filter, match] of [["", true], ["dyn_", true], ["cyclists", true], ["team", false]]) {
      assert.equal(units.tableMatches(table, filter), match, filter);
    }
  });
});

describe("keys", () => {
  test("Tab is known by its key, or by its code when the engine leaves the key unnamed", () => {
    const cases = [
      [{ key: "Tab", code: "Tab" }, true],
      // WebKitGTK's Shift+Tab (GDK's ISO_Left_Tab).
      [{ key: "Unidentified", code: "Tab" }, true],
      [{ key: "Tab", code: "" }, true],
      // A layout that puts another key where Tab is.
      [{ key: "Escape", code: "Tab" }, false],
      [{ key: "Unidentified", code: "KeyQ" }, false],
      [{ key: "t", code: "KeyT" }, false],
    ];
    for (const [event, tab] of cases) assert.equal(units.isTabKey(event), tab, JSON.stringify(event));
  });
});

describe("stored locations", () => {
  const V2 = "spokewright.profile-locations.v2";
  const V1 = "spokewright.artwork-sources.v1";

  test("reading keeps only well-formed entries and text values", () => {
    const cases = [
      { stored: undefined, read: {} },
      { stored: "not json", read: {} },
      { stored: "[1,2]", read: {} },
      {
        stored: JSON.stringify({
          a: { gameInstallPath: "G", artworkSources: { base: "B", mod: 1 } },
          b: [1],
          c: { gameInstallPath: 5, artworkSources: ["x"] },
          d: null,
        }),
        read: { a: { gameInstallPath: "G", artworkSources: { base: "B" } }, c: { gameInstallPath: "", artworkSources: {} } },
      },
    ];
    for (const { stored, read } of cases) {
      store.clear();
      if (stored !== undefined) store.set(V2, stored);
      assert.deepEqual(units.readStoredLocations(), read, String(stored));
    }
  });

  test("the older key migrates only for yrx-2026 without an entry, and only when it holds something", () => {
    const cases = [
      { name: "game path", v1: { gameInstallPath: "E:\\YRX" }, migrated: true },
      { name: "one source", v1: { mod: "M" }, migrated: true },
      { name: "nothing", v1: { gameInstallPath: "", overrides: "" }, migrated: false },
      { name: "non-texts only", v1: { gameInstallPath: 3, base: ["x"] }, migrated: false },
      { name: "entry exists", v1: { gameInstallPath: "E:\\YRX" }, v2: { "yrx-2026": { gameInstallPath: "own" } }, migrated: false },
      { name: "other profile", v1: { gameInstallPath: "E:\\YRX" }, profile: "yrx-2025", migrated: false },
    ];
    for (const c of cases) {
      store.clear();
      store.set(V1, JSON.stringify(c.v1));
      if (c.v2) store.set(V2, JSON.stringify(c.v2));
      units.loadProfileLocations(c.profile ?? "yrx-2026");
      const written = store.has(V2) && !c.v2;
      assert.equal(written, c.migrated, c.name);
      assert.equal(store.has(V1), true, `${c.name}: the older key stays`);
      if (c.migrated) {
        const text = (v) => (typeof v === "string" ? v : "");
        assert.deepEqual(JSON.parse(store.get(V2))["yrx-2026"], {
          gameInstallPath: text(c.v1.gameInstallPath),
          artworkSources: { overrides: text(c.v1.overrides), mod: text(c.v1.mod), base: text(c.v1.base) },
        });
        assert.equal(units.locations.gameInstallPath, text(c.v1.gameInstallPath));
      }
    }
  });

  test("writing replaces the active profile's entry and keeps the others", () => {
    store.clear();
    store.set(V2, JSON.stringify({ "yrx-2025": { gameInstallPath: "old", artworkSources: { base: "B" } } }));
    units.loadProfileLocations("yrx-2026");
    units.locations.gameInstallPath = "C:\\Games\\YRX";
    units.locations.sources.overrides = "C:\\Art";
    units.storeProfileLocations();
    assert.deepEqual(JSON.parse(store.get(V2)), {
      "yrx-2025": { gameInstallPath: "old", artworkSources: { base: "B" } },
      "yrx-2026": { gameInstallPath: "C:\\Games\\YRX", artworkSources: { overrides: "C:\\Art", mod: "", base: "" } },
    });
  });
});

describe("staged replacements", () => {
  const KEY = "spokewright.visual-mod.v1";
  const item = { name: "logo_12", category: "logo", virtualPath: "YRX\\Content\\Logo\\Logo_12.uasset", sourcePath: "C:\\o\\l.png", width: 256, height: 256, pixelFormat: "PF_B8G8R8A8" };

  test("reading keeps only complete items, maps the old jersey category, and keys by the lower-cased path", () => {
    const cases = [
      { name: "missing", stored: undefined, pending: false, keys: [] },
      { name: "unreadable", stored: "{", pending: false, keys: [] },
      { name: "no list", stored: JSON.stringify({ pending: true, assets: {} }), pending: false, keys: [] },
      { name: "pending not exactly true", stored: JSON.stringify({ pending: "true", assets: [item] }), pending: false, keys: ["yrx/content/logo/logo_12.uasset"] },
      {
        name: "mixed items",
        stored: JSON.stringify({
          pending: true,
          assets: [
            item,
            { ...item, virtualPath: "A/Jersey.uasset", category: "jersey" },
            { ...item, virtualPath: "B/x.uasset", category: "banner" },
            { ...item, virtualPath: "C/x.uasset", width: "256" },
            { ...item, virtualPath: "D/x.uasset", pixelFormat: null },
            "junk",
          ],
        }),
        pending: true,
        keys: ["yrx/content/logo/logo_12.uasset", "a/jersey.uasset"],
      },
    ];
    for (const c of cases) {
      store.clear();
      if (c.stored !== undefined) store.set(KEY, c.stored);
      units.loadStaging();
      assert.equal(units.staging.pending, c.pending, c.name);
      assert.deepEqual([...units.staging.assets.keys()], c.keys, c.name);
    }
    assert.equal(units.staging.assets.get("a/jersey.uasset").category, "mini_jersey");
  });
});

describe("library lists in storage", () => {
  const ROOTS = "spokewright.library-roots.v1";
  const RECENTS = "spokewright.library-recents.v1";
  const EDITED = "spokewright.library-edited.v1";

  test("readers keep well-formed items; anything else reads as an empty list", () => {
    const cases = [
      { key: ROOTS, read: () => units.storedLists.readRoots(), stored: '["C:\\\\A", "", 3, null, "D:/B"]', value: ["C:\\A", "D:/B"] },
      { key: ROOTS, read: () => units.storedLists.readRoots(), stored: '{"a": "b"}', value: [] },
      { key: EDITED, read: () => units.storedLists.readEdited(), stored: "not json", value: [] },
      {
        key: RECENTS,
        read: () => units.storedLists.readRecents(),
        stored: JSON.stringify([{ path: "a.mrd", lastOpened: 5 }, { path: "b.mrd", lastOpened: "5" }, { path: 1, lastOpened: 1 }, "c.mrd"]),
        value: [{ path: "a.mrd", lastOpened: 5 }],
      },
      { key: RECENTS, read: () => units.storedLists.readRecents(), stored: undefined, value: [] },
    ];
    for (const c of cases) {
      store.clear();
      if (c.stored !== undefined) store.set(c.key, c.stored);
      assert.deepEqual(c.read(), c.value, `${c.key} ${c.stored}`);
    }
  });

  test("a folder is added once per path key, whatever its case and slashes", () => {
    store.clear();
    assert.equal(units.storedLists.addRoot("C:\\Saves\\YRX"), true);
    assert.equal(units.storedLists.addRoot("c:/saves/yrx"), false);
    assert.equal(units.storedLists.addRoot("D:\\Other"), true);
    assert.deepEqual(JSON.parse(store.get(ROOTS)), ["C:\\Saves\\YRX", "D:\\Other"]);
  });

  test("recents and edited copies put the path first, drop its other spellings and keep 12 and 100", () => {
    store.clear();
    for (let i = 0; i < 14; i += 1) units.storedLists.rememberRecent(`C:\\s\\f${i}.mrd`, 1000 + i);
    units.storedLists.rememberRecent("c:/S/F5.MRD", 5000);
    const recents = JSON.parse(store.get(RECENTS));
    assert.equal(recents.length, 12);
    assert.deepEqual(recents[0], { path: "c:/S/F5.MRD", lastOpened: 5000 });
    assert.equal(recents.filter((r) => r.path.toLowerCase().endsWith("f5.mrd")).length, 1);
    assert.deepEqual(recents.slice(1, 3).map((r) => r.path), ["C:\\s\\f13.mrd", "C:\\s\\f12.mrd"]);

    for (let i = 0; i < 103; i += 1) units.storedLists.rememberEdited(`E:\\e${i}.mrd`);
    units.storedLists.rememberEdited("e:/E50.mrd");
    const edited = JSON.parse(store.get(EDITED));
    assert.equal(edited.length, 100);
    assert.equal(edited[0], "e:/E50.mrd");
    assert.equal(edited.filter((p) => p.toLowerCase().endsWith("e50.mrd")).length, 1);
  });

  test("configured installations: profiles with a game path, in stored order", () => {
    store.clear();
    store.set("spokewright.profile-locations.v2", JSON.stringify({
      "yrx-2025": { gameInstallPath: "D:\\YRX25", artworkSources: {} },
      "yrx-2026": { gameInstallPath: "", artworkSources: { base: "B" } },
      custom: { gameInstallPath: "E:\\Mod", artworkSources: {} },
    }));
    assert.deepEqual(units.configuredInstallations(), [
      { path: "D:\\YRX25", profileId: "yrx-2025" },
      { path: "E:\\Mod", profileId: "custom" },
    ]);
  });

  test("an installation is adopted only for the active profile without a path, and stored", () => {
    const install = (profileId, path, available) => ({ profileId, version: "YRX", path, source: "Steam library", available });
    const cases = [
      { name: "adopts the available one", own: "", list: [install("yrx-2025", "A", true), install("yrx-2026", "B", false), install("yrx-2026", "C", true)], path: "C" },
      { name: "keeps a configured path", own: "Mine", list: [install("yrx-2026", "C", true)], path: "Mine" },
      { name: "nothing of this profile", own: "", list: [install("yrx-2025", "A", true)], path: "" },
    ];
    for (const c of cases) {
      store.clear();
      store.set("spokewright.profile-locations.v2", JSON.stringify({ "yrx-2026": { gameInstallPath: c.own, artworkSources: {} } }));
      units.loadProfileLocations("yrx-2026");
      units.adoptInstallation(c.list);
      assert.equal(units.locations.gameInstallPath, c.path, c.name);
      assert.equal(JSON.parse(store.get("spokewright.profile-locations.v2"))["yrx-2026"].gameInstallPath, c.path, c.name);
    }
  });
});

describe("library rules", () => {
  const entry = (fileName, more = {}) => ({
    path: `C:\\Saves\\${fileName}`, fileName, kind: "Career save", sourceLabel: "YRX 2026 cloud saves", size: 2048,
    modifiedMs: 0, companionPresent: false, backupCount: 0, valid: true, profileId: "yrx-2026", profileName: "YRX 2026",
    yrxVersion: "YRX 2026", tableCount: 12, rowCount: 34567, warnings: [], error: null, ...more,
  });

  test("order: recently opened first, then newest written; ties keep the scan's order", () => {
    const r = units.libraryRules;
    const entries = [entry("a.mrd", { modifiedMs: 10 }), entry("b.mrd", { modifiedMs: 30 }), entry("c.mrd", { modifiedMs: 30 }), entry("d.mrd", { modifiedMs: 20 })];
    const cases = [
      { name: "no recents", recents: [], order: ["b.mrd", "c.mrd", "d.mrd", "a.mrd"], newest: 0 },
      { name: "recents by key", recents: [{ path: "c:/saves/A.MRD", lastOpened: 500 }, { path: "C:\\Saves\\d.mrd", lastOpened: 100 }], order: ["a.mrd", "d.mrd", "b.mrd", "c.mrd"], newest: 500 },
    ];
    for (const c of cases) {
      const ordered = r.orderLibrary(entries, c.recents);
      assert.deepEqual(ordered.entries.map((e) => e.fileName), c.order, c.name);
      assert.equal(ordered.newest, c.newest, c.name);
    }
  });

  test("groups in fixed order, only with entries; other kinds are not listed", () => {
    const r = units.libraryRules;
    const ordered = r.orderLibrary([entry("m.mrd", { kind: "MRD file" }), entry("s.mrd"), entry("x.mrd", { kind: "Strange" }), entry("e.mrd", { kind: "Edited copy" })], []);
    assert.deepEqual(r.groupLibrary(ordered).map((g) => [g.title, g.entries.map((e) => e.fileName)]), [
      ["Career saves", ["s.mrd"]],
      ["Edited copies", ["e.mrd"]],
      ["Other MRD files", ["m.mrd"]],
    ]);
  });

  test("last save, badges and Continue follow the recents and skip invalid files", () => {
    const r = units.libraryRules;
    const cases = [
      { name: "no recents", entries: [entry("a.mrd")], recents: [], last: null, badges: [null], target: null },
      {
        name: "the newest recent was deleted: an older valid one is Recent, no last save",
        entries: [entry("old.mrd")],
        recents: [{ path: "C:\\Saves\\gone.mrd", lastOpened: 900 }, { path: "C:\\Saves\\old.mrd", lastOpened: 100 }],
        last: null, badges: ["Recent"], target: "old.mrd",
      },
      {
        name: "the newest recent is invalid",
        entries: [entry("bad.mrd", { valid: false, error: "at byte 4: bad" }), entry("ok.mrd")],
        recents: [{ path: "C:\\Saves\\bad.mrd", lastOpened: 900 }, { path: "C:\\Saves\\ok.mrd", lastOpened: 100 }],
        last: null, badges: ["Continue", "Recent"], target: "ok.mrd",
      },
      {
        name: "the newest recent is listed and valid",
        entries: [entry("a.mrd"), entry("b.mrd")],
        recents: [{ path: "C:\\Saves\\b.mrd", lastOpened: 900 }],
        last: "b.mrd", badges: ["Continue", null], target: "b.mrd",
      },
    ];
    for (const c of cases) {
      const ordered = r.orderLibrary(c.entries, c.recents);
      assert.equal(r.lastSave(ordered)?.fileName ?? null, c.last, c.name);
      assert.deepEqual(ordered.entries.map((e) => r.recentBadge(ordered, e)), c.badges, c.name);
      assert.equal(r.continueTarget(c.entries, c.recents)?.fileName ?? null, c.target, c.name);
    }
  });

  test("summary counts files, available locations and installations, then activity and truncation", () => {
    const r = units.libraryRules;
    const root = (available) => ({ path: "R", label: "L", available, discoveredFiles: 0 });
    const install = (available) => ({ profileId: "yrx-2026", version: "YRX 2026", path: "P", source: "Steam library", available });
    const result = (more) => ({ entries: [], roots: [], installations: [], backups: [], activity: { gameRunning: false, steamRunning: false }, truncated: false, ...more });
    const cases = [
      [result({}), "0 files · 0 locations · 0 installations"],
      [result({ entries: [entry("a")], roots: [root(true), root(false)], installations: [install(true)] }), "1 file · 1 location · 1 installation"],
      [result({ activity: { gameRunning: true, steamRunning: true }, truncated: true }), "0 files · 0 locations · 0 installations · YRX running · Steam running · showing newest 120"],
      [result({ activity: { gameRunning: false, steamRunning: true } }), "0 files · 0 locations · 0 installations · Steam running"],
    ];
    for (const [value, text] of cases) assert.equal(r.librarySummary(value), text);
  });

  test("entry detail and tooltip", () => {
    const r = units.libraryRules;
    const cases = [
      [entry("a"), "YRX 2026 · YRX 2026 · 12 tables · 34,567 rows"],
      [entry("a", { yrxVersion: null, profileName: null, tableCount: 0, rowCount: null, companionPresent: true, backupCount: 1 }), "Unknown YRX version · Unprofiled MRD · 0 tables · companion found · 1 backup"],
      [entry("a", { backupCount: 3 }), "YRX 2026 · YRX 2026 · 12 tables · 34,567 rows · 3 backups"],
      [entry("a", { valid: false }), "File could not be read"],
    ];
    for (const [value, text] of cases) assert.equal(r.entryDetail(value), text);
    assert.equal(r.entryTooltip(entry("a.mrd", { warnings: ["Velmora is running", "Steam is running"], error: null })), "C:\\Saves\\a.mrd\nVelmora is running\nSteam is running");
    assert.equal(r.entryTooltip(entry("a.mrd", { valid: false, error: "at byte 0: bad magic" })), "C:\\Saves\\a.mrd\nat byte 0: bad magic");
  });

  test("counted texts take the singular for one", () => {
    const r = units.libraryRules;
    assert.equal(r.recoveryTooltip(0), "No recovery snapshots found");
    assert.equal(r.recoveryTooltip(1), "1 recoverable snapshot");
    assert.equal(r.recoveryTooltip(2), "2 recoverable snapshots");
    assert.equal(r.refreshedMessage(1), "1 YRX file found.");
    assert.equal(r.refreshedMessage(0), "0 YRX files found.");
    assert.equal(r.restoredMessage("C:\\a.mrd", 0), "C:\\a.mrd");
    assert.equal(r.restoredMessage("C:\\a.mrd", 1), "C:\\a.mrd · 1 safety snapshot created");
    assert.equal(r.restoredMessage("C:\\a.mrd", 2), "C:\\a.mrd · 2 safety snapshots created");
  });

  test("the restore question lists the conflicts only when there are any", () => {
    const r = units.libraryRules;
    const backup = { fileName: "career.mrd", createdMs: Date.UTC(2026, 0, 2, 3, 4) };
    const when = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(new Date(backup.createdMs));
    const head = `Restore career.mrd from ${when}?\n\nThe current destination will be preserved as a new timestamped snapshot first.`;
    assert.equal(r.restoreQuestion(backup, []), head);
    assert.equal(r.restoreQuestion(backup, ["Velmora is running", "Steam is running"]), head + "\n\nPossible conflicts:\n• Velmora is running\n• Steam is running");
  });
});

describe("update rules", () => {
  test("download percent: whole, capped at 100, none without a length", () => {
    const cases = [[0, null, null], [5, 0, null], [0, 200, 0], [1, 200, 1], [3, 200, 2], [199, 200, 100], [250, 200, 100]];
    for (const [downloaded, length, percent] of cases) assert.equal(units.downloadPercent(downloaded, length), percent, `${downloaded}/${length}`);
  });

  test("a published date reads in the medium style when it parses, else as received", () => {
    const medium = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" }).format(new Date("2026-03-01T10:00:00Z"));
    assert.equal(units.publishedDate("2026-03-01T10:00:00Z"), medium);
    assert.equal(units.publishedDate("spring release"), "spring release");
  });
});

describe("filters and saved views", () => {
  const KEY = "spokewright.saved-views.v1";
  const ref = { targetTable: "DYN_team", targetDisplayName: "Teams", allowEmpty: true };
  const column = (position, name, dataType, reference = null, displayName = name) => ({ position, index: position, name, displayName, description: "", dataType, reference });
  const COLUMNS = [column(0, "id", "Integer"), column(1, "name", "Text"), column(2, "team", "Integer", ref), column(3, "weight", "Float"), column(4, "retired", "Boolean")];
  const operators = (c) => units.viewRules.operatorsFor(c).map((choice) => choice.value);
  const collator = new Intl.Collator("en");
  const view = (more = {}) => ({
    id: "1-a", name: "Climbers", profileId: "yrx-2026", tableName: "DYN_cyclist", search: "", filterMode: "all",
    filters: [], sort: [], columnOrder: [], hiddenColumns: [], pinnedColumns: [], ...more,
  });

  test("numeric columns without a reference compare by value; every other column as text", () => {
    const numeric = ["equals", "notEquals", "isEmpty", "isNotEmpty", "greaterThan", "greaterOrEqual", "lessThan", "lessOrEqual", "between"];
    const text = ["contains", "startsWith", "endsWith", "equals", "notEquals", "isEmpty", "isNotEmpty"];
    for (const type of ["Integer", "Byte", "Short", "Float"]) assert.deepEqual(operators(column(0, "n", type)), numeric, type);
    for (const type of ["Text", "Boolean", "Float list", "Integer list"]) assert.deepEqual(operators(column(0, "n", type)), text, type);
    assert.deepEqual(operators(COLUMNS[2]), text, "a reference column");
    assert.equal(units.viewRules.operatorsFor(COLUMNS[3]).find((c) => c.value === "between").label, "Between");
  });

  test("a column or operator change keeps the range end only for Between", () => {
    const { withColumn, withOperator, newFilter } = units.viewRules;
    const between = { columnIndex: 0, operator: "between", value: "1", secondValue: "9" };
    assert.deepEqual(withColumn(between, COLUMNS, 1), { columnIndex: 1, operator: "contains", value: "1", secondValue: null });
    assert.deepEqual(withColumn(between, COLUMNS, 3), { ...between, columnIndex: 3 }, "numeric to numeric keeps Between");
    assert.deepEqual(withColumn({ columnIndex: 1, operator: "equals", value: "x" }, COLUMNS, 2).operator, "equals", "offered by both kinds");
    assert.equal(withOperator(between, "greaterThan").secondValue, null);
    assert.equal(withOperator({ ...between, operator: "equals", secondValue: null }, "between").secondValue, null);
    assert.deepEqual(newFilter(COLUMNS), { columnIndex: 0, operator: "equals", value: "", secondValue: null });
    assert.deepEqual(newFilter([COLUMNS[1]]).operator, "contains");
    assert.equal(newFilter([]), null);
  });

  test("normalising trims, drops empty values unless the operator needs none, and finds open ranges", () => {
    const { normaliseFilters, lacksRangeEnd } = units.viewRules;
    const f = (operator, value, secondValue) => ({ columnIndex: 0, operator, value, secondValue });
    const cases = [
      { in: [f("greaterThan", "  ", null)], out: [] },
      { in: [f("isEmpty", "", undefined)], out: [f("isEmpty", "", null)] },
      { in: [f("isNotEmpty", " x ", null)], out: [f("isNotEmpty", "x", null)] },
      { in: [f("contains", " a ", " ")], out: [f("contains", "a", null)] },
      { in: [f("between", " 1", " 5 ")], out: [f("between", "1", "5")] },
      { in: [f("between", "1", "  ")], out: [f("between", "1", null)], open: true },
      { in: [f("between", " ", "5")], out: [] },
    ];
    for (const c of cases) {
      const out = normaliseFilters(c.in);
      assert.deepEqual(out, c.out, JSON.stringify(c.in));
      assert.equal(lacksRangeEnd(out), c.open === true, JSON.stringify(c.in));
    }
  });

  test("reading keeps well-formed views; loading checks every sort key and name", () => {
    const { readSavedViews, loadView } = units.viewRules;
    assert.deepEqual(readSavedViews(undefined), []);
    assert.deepEqual(readSavedViews({ views: [view()] }), []);
    const refused = [
      ["not an object", "view"],
      ["id not text", view({ id: 7 })],
      ["name missing", { ...view(), name: undefined }],
      ["profile not text", view({ profileId: null })],
      ["table not text", view({ tableName: ["DYN_cyclist"] })],
      ["search not text", view({ search: 0 })],
      ["mode", view({ filterMode: "some" })],
      ["filters not a list", view({ filters: {} })],
      ["filter not an object", view({ filters: [null] })],
      ["filter column not text", view({ filters: [{ columnName: 1, operator: "equals", value: "1" }] })],
      ["filter operator unknown", view({ filters: [{ columnName: "id", operator: "like", value: "1" }] })],
      ["filter value not text", view({ filters: [{ columnName: "id", operator: "equals", value: 1 }] })],
      ["sort not a list", view({ sort: null })],
      ["order not a list", view({ columnOrder: "id" })],
      ["hidden not a list", view({ hiddenColumns: {} })],
      ["pinned not a list", view({ pinnedColumns: undefined })],
    ];
    for (const [what, stored] of refused) assert.deepEqual(readSavedViews([stored]), [], what);
    // Kept by the reader, repaired only in what loading takes from it.
    const loaded = [
      ["a sort key that is no object", { sort: [null, "name"] }, { sort: [] }],
      ["a sort key without a text name", { sort: [{ columnName: 2, direction: "ascending" }] }, { sort: [] }],
      ["a bad direction", { sort: [{ columnName: "name", direction: "up" }, { columnName: "id", direction: "descending" }] }, { sort: [{ columnIndex: 0, direction: "descending" }] }],
      ["a range end that is not text", { filters: [{ columnName: "id", operator: "between", value: "1", secondValue: 5 }] }, { filters: [{ columnIndex: 0, operator: "between", value: "1", secondValue: null }] }],
      ["no range end at all", { filters: [{ columnName: "name", operator: "contains", value: "a" }] }, { filters: [{ columnIndex: 1, operator: "contains", value: "a", secondValue: null }] }],
      ["a repeated and a non-text name in the order", { columnOrder: ["team", 3, "team", "id", null] }, { order: [2, 0, 1, 3, 4] }],
      ["non-text hidden and pinned names", { hiddenColumns: [{}, "name"], pinnedColumns: [4, "weight"] }, { hidden: [1], pinned: [3] }],
    ];
    for (const [what, more, expected] of loaded) {
      const stored = view(more);
      assert.deepEqual(readSavedViews([stored]), [stored], what);
      const result = loadView(stored, COLUMNS);
      assert.equal(result.missing, 0, what);
      if (expected.sort) assert.deepEqual(result.sort, expected.sort, what);
      if (expected.filters) assert.deepEqual(result.filters, expected.filters, what);
      if (expected.order) assert.deepEqual(result.layout.order, expected.order, what);
      if (expected.hidden) assert.deepEqual([...result.layout.hidden], expected.hidden, what);
      if (expected.pinned) assert.deepEqual([...result.layout.pinned], expected.pinned, what);
    }
  });

  test("views are stored by raw names and come back at the same positions", () => {
    const { buildView, loadView, loadedMessage } = units.viewRules;
    const layout = { order: [3, 0, 1, 2, 4], hidden: new Set([4, 1]), pinned: new Set([2]) };
    const filters = [
      { columnIndex: 2, operator: "equals", value: "Team A", secondValue: null },
      { columnIndex: 3, operator: "between", value: "60", secondValue: "70" },
      { columnIndex: 9, operator: "equals", value: "gone", secondValue: null },
    ];
    const sort = [{ columnIndex: 3, direction: "descending" }, { columnIndex: 1, direction: "ascending" }];
    const built = buildView({ name: "Heavy", profileId: null, tableName: "DYN_cyclist", search: "b", filterMode: "any", filters, sort, layout, columns: COLUMNS }, "9-f");
    assert.deepEqual(built, {
      id: "9-f", name: "Heavy", profileId: "raw", tableName: "DYN_cyclist", search: "b", filterMode: "any",
      filters: [
        { columnName: "team", operator: "equals", value: "Team A", secondValue: null },
        { columnName: "weight", operator: "between", value: "60", secondValue: "70" },
      ],
      sort: [{ columnName: "weight", direction: "descending" }, { columnName: "name", direction: "ascending" }],
      columnOrder: ["weight", "id", "name", "team", "retired"],
      hiddenColumns: ["name", "retired"],
      pinnedColumns: ["team"],
    });
    // Another database of the edition: the same names at other positions, one column gone.
    const moved = [column(0, "weight", "Float"), column(1, "id", "Integer"), column(2, "retired", "Boolean"), column(3, "team", "Integer", ref)];
    const loaded = loadView(built, moved);
    assert.deepEqual(loaded.filters, [
      { columnIndex: 3, operator: "equals", value: "Team A", secondValue: null },
      { columnIndex: 0, operator: "between", value: "60", secondValue: "70" },
    ]);
    assert.deepEqual(loaded.sort, [{ columnIndex: 0, direction: "descending" }]);
    assert.equal(loaded.missing, 1, "the sort key on the gone column");
    assert.deepEqual(loaded.layout.order, [0, 1, 3, 2]);
    assert.deepEqual([...loaded.layout.hidden], [2]);
    assert.deepEqual([...loaded.layout.pinned], [3]);
    assert.equal(loadedMessage(0), "Search, filters, sorting, and columns restored.");
    assert.equal(loadedMessage(1), "1 missing saved column was ignored.");
    assert.equal(loadedMessage(2), "2 missing saved columns were ignored.");
  });

  test("a loaded layout ignores unknown names and keeps one column shown", () => {
    const { loadedLayout } = units.viewRules;
    const layout = loadedLayout({ columnOrder: ["gone", "name"], hiddenColumns: ["id", "name", "team", "weight", "retired", "gone"], pinnedColumns: ["gone"] }, COLUMNS);
    assert.deepEqual(layout.order, [1, 0, 2, 3, 4]);
    assert.deepEqual([...layout.hidden].sort(), [0, 2, 3, 4], "the first of the order is shown");
    assert.deepEqual([...layout.pinned], []);
    assert.deepEqual(loadedLayout({ columnOrder: [], hiddenColumns: [], pinnedColumns: [] }, []).order, []);
  });

  test("a table's views: its profile (or raw) and raw name, by name; a name differing in case replaces", () => {
    const { viewsForTable, withSavedView, newViewId } = units.viewRules;
    const views = [
      view({ id: "1", name: "zeta" }),
      view({ id: "2", name: "Alpha" }),
      view({ id: "3", name: "beta", profileId: "yrx-2025" }),
      view({ id: "4", name: "gamma", tableName: "DYN_team" }),
      view({ id: "5", name: "raw one", profileId: "raw" }),
      view({ id: "6", name: "Éclair" }),
    ];
    assert.deepEqual(viewsForTable(views, "yrx-2026", "DYN_cyclist", collator).map((v) => v.id), ["2", "6", "1"]);
    assert.deepEqual(viewsForTable(views, "yrx-2025", "DYN_cyclist", collator).map((v) => v.id), ["3"]);
    assert.deepEqual(viewsForTable(views, null, "DYN_cyclist", collator).map((v) => v.id), ["5"]);
    const replaced = withSavedView(views, view({ id: "new", name: "ALPHA", search: "x" }));
    assert.deepEqual(replaced.map((v) => v.id), ["1", "2", "3", "4", "5", "6"]);
    assert.deepEqual(replaced[1], view({ id: "2", name: "ALPHA", search: "x" }));
    assert.deepEqual(withSavedView(views, view({ id: "new", name: "beta" })).map((v) => v.id), ["1", "2", "3", "4", "5", "6", "new"], "another profile's name");
    assert.match(newViewId(1700000000000, 0.5), /^1700000000000-8$/);
    assert.match(newViewId(1, Math.random()), /^1-[0-9a-f]+$/);
  });

  test("a write drops the unreadable entries; a refused write answers false", () => {
    store.clear();
    store.set(KEY, JSON.stringify([view({ id: "bad", filterMode: 3 }), view({ id: "good" })]));
    const read = units.storedViews();
    assert.deepEqual(read.map((v) => v.id), ["good"]);
    assert.equal(units.storeViews([...read, view({ id: "more" })]), true);
    assert.deepEqual(JSON.parse(store.get(KEY)).map((v) => v.id), ["good", "more"]);
    store.set(KEY, "{not json");
    assert.deepEqual(units.storedViews(), []);
    const setItem = window.localStorage.setItem;
    window.localStorage.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    try {
      assert.equal(units.storeViews([view()]), false);
    } finally {
      window.localStorage.setItem = setItem;
    }
    assert.equal(store.get(KEY), "{not json");
  });

  test("moving a column swaps it with its neighbour; the last visible column is known", () => {
    const { movedColumn, isLastVisible } = units.viewRules;
    const layout = { order: [0, 1, 2], hidden: new Set([1]), pinned: new Set() };
    assert.deepEqual(movedColumn(layout, 0, 1).order, [1, 0, 2]);
    assert.deepEqual(movedColumn(layout, 2, -1).order, [0, 2, 1]);
    assert.equal(movedColumn(layout, 2, 1), layout, "at the edge");
    assert.equal(isLastVisible(layout, 0), false);
    assert.equal(isLastVisible({ ...layout, hidden: new Set([1, 2]) }, 0), true);
    assert.equal(isLastVisible({ ...layout, hidden: new Set([1, 2]) }, 1), false, "a hidden column");
  });
});

describe("bulk edit and domain tool rules", () => {
  const preset = (over = {}) => ({
    id: "1-a", name: "Raise", profileId: "raw", tableName: "GEN_table_0", columnName: "integer_1",
    operation: "increase", value: "5", search: "", filters: [], ...over,
  });

  test("the preset reader keeps only well-formed entries, each filter checked", () => {
    const { readBulkPresets } = units.bulkRules;
    const good = preset({ filters: [{ columnName: "id", operator: "between", value: "1", secondValue: "9" }, { columnName: "id", operator: "isEmpty", value: "" }] });
    const bad = [
      null, 3, [], preset({ id: 4 }), preset({ search: null }), preset({ operation: "multiply" }), preset({ filters: null }),
      preset({ filters: [null] }), preset({ filters: [{ columnName: "id", operator: "like", value: "1" }] }),
      preset({ filters: [{ columnName: 0, operator: "equals", value: "1" }] }), preset({ filters: [{ columnName: "id", operator: "equals" }] }),
    ];
    assert.deepEqual(readBulkPresets([...bad, good]), [good]);
    for (const stored of [undefined, null, {}, "text"]) assert.deepEqual(readBulkPresets(stored), [], String(stored));
  });

  test("a preset saved again under another letter case replaces the old one and keeps its id", () => {
    const { withSavedPreset, presetsForTable, newPresetId } = units.bulkRules;
    const list = [preset({ id: "1-a", name: "raise" }), preset({ id: "2-b", name: "Raise", tableName: "GEN_table_1" }), preset({ id: "3-c", name: "Raise", profileId: "yrx-2026" })];
    const saved = withSavedPreset(list, preset({ id: "9-z", name: "RAISE", value: "7" }));
    assert.deepEqual(saved.map((p) => [p.id, p.name, p.value]), [["1-a", "RAISE", "7"], ["2-b", "Raise", "5"], ["3-c", "Raise", "5"]]);
    assert.equal(withSavedPreset(list, preset({ id: "9-z", name: "Lower" })).at(-1).id, "9-z");
    const collator = new Intl.Collator("en");
    const mine = presetsForTable([preset({ name: "b" }), preset({ name: "A" }), preset({ name: "c", tableName: "x" })], null, "GEN_table_0", collator);
    assert.deepEqual(mine.map((p) => p.name), ["A", "b"]);
    assert.equal(newPresetId(1700000000000, 0.5), "1700000000000-8");
  });

  test("a preset loads onto the first column of each name, or not at all when one is missing", () => {
    const { loadPreset } = units.bulkRules;
    const column = (position, name) => ({ position, index: position, name, displayName: name, description: "", dataType: "Integer", reference: null });
    const columns = [column(0, "id"), column(1, "value"), column(2, "value")];
    const stored = preset({
      columnName: "value",
      filters: [{ columnName: "id", operator: "greaterThan", value: "3", secondValue: 4 }, { columnName: "value", operator: "between", value: "1", secondValue: "2" }],
    });
    assert.deepEqual(loadPreset(stored, columns), {
      column: 1, operation: "increase", value: "5", search: "",
      filters: [{ columnIndex: 0, operator: "greaterThan", value: "3", secondValue: null }, { columnIndex: 1, operator: "between", value: "1", secondValue: "2" }],
    });
    assert.equal(loadPreset(preset({ columnName: "gone" }), columns), null);
    assert.equal(loadPreset(preset({ columnName: "id", filters: [{ columnName: "gone", operator: "equals", value: "1" }] }), columns), null);
  });

  test("increase and decrease are offered only for numeric columns without a reference", () => {
    const { bulkOperationsFor, fittingOperation, bulkValueReady } = units.bulkRules;
    const reference = { targetTable: "DYN_team", targetDisplayName: "Teams", allowEmpty: true };
    const cases = [
      [{ dataType: "Integer", reference: null }, 3], [{ dataType: "Float", reference: null }, 3], [{ dataType: "Byte", reference: null }, 3],
      [{ dataType: "Short", reference: null }, 3], [{ dataType: "Integer", reference }, 1], [{ dataType: "Text", reference: null }, 1],
      [{ dataType: "Boolean", reference: null }, 1], [undefined, 1],
    ];
    for (const [column, count] of cases) assert.equal(bulkOperationsFor(column).length, count, JSON.stringify(column));
    assert.equal(fittingOperation("decrease", { dataType: "Text", reference: null }), "set");
    assert.equal(fittingOperation("decrease", { dataType: "Short", reference: null }), "decrease");
    assert.equal(bulkValueReady("", { dataType: "Text" }), true);
    assert.equal(bulkValueReady("  ", { dataType: "Integer" }), false);
    assert.equal(bulkValueReady("1", undefined), false);
  });

  test("an amount is a whole number only as an optional sign and digits", () => {
    const { wholeNumber } = units.bulkRules;
    const cases = [["5", 5], [" -12 ", -12], ["+3", 3], ["0", 0], ["", null], ["  ", null], ["1.5", null], ["1e3", null], ["0x10", null], ["--1", null], ["1 2", null], ["٣", null]];
    for (const [text, expected] of cases) assert.equal(wholeNumber(text), expected, JSON.stringify(text));
  });

  test("the domain operations per table, and the preview texts with their counts", () => {
    const r = units.bulkRules;
    assert.deepEqual(r.domainOperationsFor("DYN_cyclist"), ["adjustCyclistAbilities", "moveCyclistsToTeam"]);
    assert.deepEqual(r.domainOperationsFor("DYN_team"), ["adjustTeamRosterAbilities"]);
    assert.deepEqual(r.domainOperationsFor("STA_race"), ["shiftRaceDates"]);
    assert.equal(r.fittingDomainOperation("moveCyclistsToTeam", "DYN_team"), "adjustTeamRosterAbilities");
    assert.deepEqual(["DYN_cyclist", "DYN_team", "STA_race"].map(r.initialDomainOperation), ["adjustCyclistAbilities", "adjustTeamRosterAbilities", "shiftRaceDates"]);
    assert.equal(r.bulkPreviewHeading(500), "500 changes");
    assert.equal(r.bulkPreviewHeading(501), "501 changes · first 500 shown");
    assert.equal(r.bulkPreviewHeading(1), "1 change");
    assert.equal(r.bulkSummary(1), "1 cell will change");
    assert.equal(r.domainPreviewHeading([{ tableIndex: 0 }, { tableIndex: 5 }, { tableIndex: 0 }]), "3 changes across 2 tables");
    assert.equal(r.domainPreviewHeading([{ tableIndex: 0 }]), "1 change across 1 table");
    assert.equal(r.domainChangePlace({ tableName: "Cyclists", columnName: "Team", rowIndex: 1233 }), "Cyclists · Team · row 1,234");
    assert.equal(r.domainStatus("Moved 2 cyclists", 4), "Moved 2 cyclists · 4 changes · not yet saved");
    assert.equal(r.bulkStatus(1300, "Weight"), "1,300 Weight values updated · not yet saved");
  });
});

describe("CSV and comparison texts", () => {
  test("a file name made from data loses what file systems refuse", () => {
    assert.equal(units.safeFileName("DYN_team"), "DYN_team");
    assert.equal(units.safeFileName('a\\b/c:d*e?f"g<h>i|j\u0001k\u007f'), "a_b_c_d_e_f_g_h_i_j_k_");
  });

  test("the import's warning line, file name and change places", () => {
    const r = units.csvRules;
    const keys = (n) => Array.from({ length: n }, (_, i) => String(i + 1));
    const cases = [
      [{ unknownRows: 0, unknownKeys: [], ignoredColumns: [] }, null],
      [{ unknownRows: 1, unknownKeys: ["9"], ignoredColumns: [] }, "1 unknown ID was skipped (9)"],
      [{ unknownRows: 3, unknownKeys: keys(3), ignoredColumns: [] }, "3 unknown IDs were skipped (1, 2, 3)"],
      [{ unknownRows: 25, unknownKeys: keys(2), ignoredColumns: ["x", "y"] }, "25 unknown IDs were skipped (1, 2, …) · Ignored columns: x, y"],
      [{ unknownRows: 2, unknownKeys: [], ignoredColumns: [] }, "2 unknown IDs were skipped"],
      [{ unknownRows: 0, unknownKeys: [], ignoredColumns: ["x"] }, "Ignored columns: x"],
    ];
    for (const [preview, expected] of cases) assert.equal(r.csvWarning(preview), expected, JSON.stringify(preview));
    assert.equal(r.csvFileName("C:\\data\\teams.csv"), "teams.csv");
    assert.equal(r.csvFileName("/tmp/x/cyclists.csv"), "cyclists.csv");
    const columns = [{ position: 0, name: "IDcyclist", displayName: "ID" }];
    assert.equal(r.csvChangePlace(columns, { rowIndex: 1233, columnIndex: 0 }), "Row 1234 · ID");
    assert.equal(r.csvChangePlace(columns, { rowIndex: 0, columnIndex: 4 }), "Row 1 · Column 5");
    assert.equal(r.csvSummary(null), "Choose a CSV to validate it before applying.");
    assert.equal(r.csvSummary({ changes: [{}] }), "1 validated cell change");
    assert.equal(r.csvStatus(1200), "1,200 cells imported · not yet saved");
  });

  test("the comparison's badges, table choice, detail line, empty-table texts and row buttons' names", () => {
    const r = units.compareRules;
    const table = (fields) => ({
      tableName: "DYN_team", tableDisplayName: "Teams", status: "changed", currentRows: 1200, comparisonRows: 1201, currentOnlyRows: 0,
      comparisonOnlyRows: 0, changedRows: 0, changedCells: 0, addedColumns: 0, removedColumns: 0, changedColumns: 0,
      metadataChanged: false, keyColumn: "IDteam", ...fields,
    });
    assert.equal(r.tableBadge(table({ status: "same" })), "Same");
    assert.equal(r.tableBadge(table({ addedColumns: 1 })), "Schema");
    assert.equal(r.tableBadge(table({ changedRows: 1000, currentOnlyRows: 200, comparisonOnlyRows: 34 })), "1,234");
    assert.equal(r.detailLine(table({})), "1200 current · 1201 comparison · Matched by IDteam");
    assert.equal(
      r.detailLine(table({ keyColumn: null, addedColumns: 1, metadataChanged: true })),
      "1200 current · 1201 comparison · Matched by row position · 1 schema change · table metadata changed",
    );
    assert.equal(r.detailLine(table({ removedColumns: 2 })), "1200 current · 1201 comparison · Matched by IDteam · 2 schema changes");
    assert.equal(r.emptyRowsText(table({ status: "same" })), "No row or cell differences in this table.");
    assert.equal(r.emptyRowsText(table({ addedColumns: 1 })), "The difference is structural: 1 added, 0 removed and 0 changed columns.");
    assert.equal(
      r.emptyRowsText(table({ metadataChanged: true })),
      "The difference is structural: 0 added, 0 removed and 0 changed columns; table metadata also changed.",
    );
    assert.equal(r.emptyRowsText(table({})), "No row differences to display.");
    const tables = [table({ tableName: "A", status: "same" }), table({ tableName: "B" }), table({ tableName: "C" })];
    assert.equal(r.chooseTable(tables, "C").tableName, "C");
    assert.equal(r.chooseTable(tables, "gone").tableName, "B");
    assert.equal(r.chooseTable([tables[0]], null).tableName, "A");
    assert.equal(r.chooseTable([], null), null);
    assert.equal(r.tableMatches({ tableName: "STA_race", tableDisplayName: "Races" }, "  RACE "), true);
    assert.equal(r.tableMatches({ tableName: "STA_stage", tableDisplayName: "Stages" }, "race"), false);
    assert.equal(r.tableMatches({ tableName: "STA_stage", tableDisplayName: "Stages" }, " "), true);
    assert.deepEqual([null, "", "7"].map(r.valueText), ["Not present", "(empty)", "7"]);
    assert.equal(r.rowsSummary(1), "1 differing row");
    // [key column, identity, current row index, name]
    const rowNames = [
      ["IDcyclist", "50001", 0, "Open current row 50001"],
      [null, "Row 3", 2, "Open current row 3"],
    ];
    for (const [keyColumn, identity, currentRowIndex, name] of rowNames) assert.equal(r.openRowName({ keyColumn }, { identity, currentRowIndex }), name);
  });
});

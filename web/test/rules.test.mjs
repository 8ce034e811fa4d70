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

  test("table search matches the raw or the display name", () => {
    const table = { name: "DYN_cyclist", displayName: "Cyclists" };
    for (const [filter, match] of [["", true], ["dyn_", true], ["cyclists", true], ["team", false]]) {
      assert.equal(units.tableMatches(table, filter), match, filter);
    }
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

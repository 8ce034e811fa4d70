// The artwork settings, the profile locations and the index and probe calls: the call chain in
// node, the flows in a real browser against spokewright-harness, with fake game installations
// written by asset-gen and databases of both profiles written by mrd-gen. The folder index is
// answered by a route that counts the PNG files in each folder; the probe is the harness's own.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { until } from "./support/rig.mjs";
import { ASSET_GEN, clearNotice, editorPage, MRD_GEN, notice, passCommand, routeCommand, text, waitNotice } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";
import { pngBytes } from "./support/png.mjs";

// --- The call chain, without a browser ---

let chainModule;
let unitsFolder;
before(async () => {
  unitsFolder = mkdtempSync(join(tmpdir(), "spokewright-artwork-units-"));
  const result = await build({
    entryPoints: [fileURLToPath(new URL("../src/artwork/chain.ts", import.meta.url))],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    logLevel: "silent",
  });
  const file = join(unitsFolder, "chain.mjs");
  writeFileSync(file, result.outputFiles[0].text);
  chainModule = await import(file);
});
after(() => unitsFolder && rmSync(unitsFolder, { recursive: true, force: true }));

/** A chain whose calls wait until the test answers them, logging what was sent and finished. */
function heldChain() {
  const sent = [];
  const finished = [];
  const answers = [];
  const chain = new chainModule.LatestCallChain(
    (context) =>
      new Promise((resolve, reject) => {
        sent.push(context);
        answers.push({ resolve, reject });
      }),
    (context, outcome, notices) => finished.push({ context, ok: outcome.ok, value: outcome.ok ? outcome.value : String(outcome.error), notices }),
  );
  const tick = () => new Promise((resolve) => setImmediate(resolve));
  return { chain, sent, finished, answers, tick };
}

describe("the call chain", () => {
  test("a call waits for the running one; a newer request replaces the waiting one; only the latest answer is applied", async () => {
    const { chain, sent, finished, answers, tick } = heldChain();
    const settled = [];
    const first = chain.request("a", false).then(() => settled.push("a"));
    const second = chain.request("b", true).then(() => settled.push("b"));
    const third = chain.request("c", false).then(() => settled.push("c"));
    await tick();
    assert.deepEqual(sent, ["a"], "nothing is sent while a call runs");
    answers[0].resolve("answer a");
    await tick();
    assert.deepEqual(sent, ["a", "c"], "the replaced request is never sent");
    assert.deepEqual(finished, [], "the running call's answer is not applied once a later call is requested");
    assert.deepEqual(settled, [], "replaced requests settle with the call that replaced them");
    answers[1].resolve("answer c");
    await Promise.all([first, second, third]);
    // The replaced request with notices hands them on, so its busy overlay ends with a notice.
    assert.deepEqual(finished, [{ context: "c", ok: true, value: "answer c", notices: true }]);
    assert.deepEqual(settled.sort(), ["a", "b", "c"]);
    assert.equal(chain.busy, false);
  });

  test("a failure is finished like an answer, and later requests still run", async () => {
    const { chain, sent, finished, answers, tick } = heldChain();
    const first = chain.request("a", true);
    await tick();
    answers[0].reject("Disk gone");
    await first;
    const second = chain.request("b", false);
    await tick();
    answers[1].resolve("fine");
    await second;
    assert.deepEqual(sent, ["a", "b"]);
    assert.deepEqual(finished, [
      { context: "a", ok: false, value: "Disk gone", notices: true },
      { context: "b", ok: true, value: "fine", notices: false },
    ]);
  });
});

// --- The flows, in a browser ---

const V1 = "spokewright.artwork-sources.v1";
const V2 = "spokewright.profile-locations.v2";

const fx = {};

function installGame(name, assets) {
  return execFileSync(ASSET_GEN, ["--out", join(suite.folder, name), "--assets", String(assets)], { encoding: "utf8" }).trim();
}

function imageFolder(name, count) {
  const path = join(suite.folder, name);
  mkdirSync(path, { recursive: true });
  for (let i = 0; i < count; i++) writeFileSync(join(path, `image_${i}.png`), pngBytes(2, 2));
  return path;
}

const suite = await nativeSuite("artwork", {
  fixtures: async () => {
    if (!existsSync(ASSET_GEN)) return `no asset-gen at ${ASSET_GEN}`;
    fx.db26 = join(suite.folder, "season26.mrd");
    fx.db25 = join(suite.folder, "season25.mrd");
    execFileSync(MRD_GEN, ["--output", fx.db26, "--profile", "yrx-2026"], { stdio: "pipe" });
    execFileSync(MRD_GEN, ["--output", fx.db25, "--profile", "yrx-2025"], { stdio: "pipe" });
    fx.game26 = installGame("game26", 30);
    fx.game25 = installGame("game25", 12);
    fx.noGame = join(suite.folder, "empty");
    mkdirSync(fx.noGame);
    fx.art26 = imageFolder("art26", 3);
    fx.art25 = imageFolder("art25", 2);
    fx.missing = join(suite.folder, "not-there");
    // What the harness answers for each installation, for the counts the page shows.
    for (const key of ["game26", "game25"]) {
      const envelope = await suite.harness.invoke("probe_unreal_assets", { gameInstallPath: fx[key] });
      assert.ok(envelope.ok, envelope.error);
      fx[key + "Probe"] = envelope.value;
    }
    assert.notEqual(fx.game26Probe.relevantAssets, fx.game25Probe.relevantAssets);
  },
});
const { skip } = suite;

/** The index of the artwork folders as the native side reports it: the PNG files of each folder that exists. */
function indexAnswer(args) {
  const sources = args.sources.map(({ id, label, path }) => {
    const available = path !== "" && existsSync(path);
    const indexedFiles = available ? readdirSync(path).filter((name) => name.toLowerCase().endsWith(".png")).length : 0;
    return { id, label, path, available, indexedFiles };
  });
  return { totalFiles: sources.reduce((sum, source) => sum + source.indexedFiles, 0), sources };
}

const entry = (gameInstallPath, sources = {}) => ({ gameInstallPath, artworkSources: { overrides: "", mod: "", base: "", ...sources } });

/**
 * The page with storage seeded (`v1`, `v2`), the folder index routed, and the probe watched (or
 * held while `holdProbe(args, n)`) from before the load: start-up sends both at once.
 */
async function artworkPage(t, { v1, v2, holdProbe = false, holdIndex = false, path } = {}) {
  if (suite.reason) {
    t.skip(suite.reason);
    return null;
  }
  let probe;
  let index;
  const opened = await editorPage(suite.browser, suite.harness, {
    path,
    beforeLoad: async (page) => {
      await page.addInitScript(
        ({ v1, v2, V1, V2 }) => {
          if (v1) localStorage.setItem(V1, JSON.stringify(v1));
          if (v2) localStorage.setItem(V2, JSON.stringify(v2));
        },
        { v1, v2, V1, V2 },
      );
      // Answers of a command the page has taken in: counted after the promise reactions of the answer have run.
      await page.addInitScript(() => {
        const settled = {};
        window.__settled = settled;
        const real = window.fetch.bind(window);
        window.fetch = async (input, init) => {
          const name = String(input).split("/ipc/")[1];
          const response = await real(input, init);
          if (!name) return response;
          const json = response.json.bind(response);
          response.json = () => json().finally(() => setTimeout(() => (settled[name] = (settled[name] ?? 0) + 1), 0));
          return response;
        };
      });
      probe = await passCommand(page, suite.harness, "probe_unreal_assets", { hold: holdProbe });
      index = await routeCommand(page, suite.harness, "configure_artwork_sources", indexAnswer, { hold: holdIndex });
    },
  });
  return { ...opened, probe, index };
}

const openSettings = (page) => page.evaluate(() => window.__frame.screens.assetManager.openArtworkSettings());
const cardSelector = (key) => `#toolBody .source-card[data-card="${key}"]`;
const badge = (page, key) => text(page, `${cardSelector(key)} .source-badge`);
const waitBadge = (page, key, expected) =>
  page.waitForFunction(([s, e]) => document.querySelector(s)?.textContent === e, [`${cardSelector(key)} .source-badge`, expected]);
const isInvalid = (page, key) => page.$eval(cardSelector(key), (node) => node.classList.contains("is-invalid"));
const cardButton = (page, key, label) => page.locator(`${cardSelector(key)} button`, { hasText: label });
const footerButton = (page, label) => page.locator("#toolFooter button", { hasText: label });
const shown = (page, id) => page.$eval(`#${id}`, (node) => !node.classList.contains("is-hidden"));
const toastIsError = (page) => page.$eval("#toast", (node) => node.classList.contains("is-error"));
const storedEntry = (page, profileId) => page.evaluate(([key, id]) => JSON.parse(localStorage.getItem(key))[id], [V2, profileId]);

/** Opens another database through Ctrl+O, once the page is past the welcome screen. */
async function reopen(page, path) {
  await suite.harness.script("dialog.open", { value: path });
  await page.keyboard.press("Control+o");
  await waitNotice(page, "Database ready");
  await clearNotice(page);
}

describe("profile locations", { skip: skip ?? false }, () => {
  test("a first start with only the older key holding a game path probes that path", async (t) => {
    const opened = await artworkPage(t, { v1: { gameInstallPath: fx.game26, overrides: "", mod: "", base: "" } });
    if (!opened) return;
    const { page, problems, probe } = opened;
    await until(() => probe.log.length > 0, "the start-up probe");
    assert.deepEqual(probe.log, [{ gameInstallPath: fx.game26 }]);
    assert.deepEqual(await storedEntry(page, "yrx-2026"), entry(fx.game26));
    await openSettings(page);
    await waitBadge(page, "install", "3/4 PAKs read");
    assert.equal(await text(page, `${cardSelector("install")} .source-path`), fx.game26);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("opening a database of the other profile switches to its locations, and back", async (t) => {
    const v2 = { "yrx-2026": entry(fx.game26, { base: fx.art26 }), "yrx-2025": entry(fx.game25, { base: fx.art25 }) };
    const opened = await artworkPage(t, { v2, path: fx.db25 });
    if (!opened) return;
    const { page, problems, probe, index } = opened;
    const last = (log) => log.at(-1);
    await until(() => last(index.log)?.sources.find((s) => s.id === "base").path === fx.art25, "the 2025 folders indexed");
    await until(() => last(probe.log)?.gameInstallPath === fx.game25, "the 2025 installation probed");
    const version25 = await page.evaluate(() => window.__frame.state.database.profile.version);
    await openSettings(page);
    assert.equal(await text(page, "#toolTitle"), "Artwork sources · " + version25);
    await waitBadge(page, "base", "2 images");
    assert.equal(await text(page, `${cardSelector("install")} .source-path`), fx.game25);
    await waitBadge(page, "install", "3/4 PAKs read");

    await page.keyboard.press("Escape");
    await reopen(page, fx.db26);
    await until(() => last(index.log)?.sources.find((s) => s.id === "base").path === fx.art26, "the 2026 folders indexed");
    await until(() => last(probe.log)?.gameInstallPath === fx.game26, "the 2026 installation probed");
    await openSettings(page);
    await waitBadge(page, "base", "3 images");
    assert.equal(await text(page, `${cardSelector("install")} .source-path`), fx.game26);
    assert.deepEqual(await storedEntry(page, "yrx-2025"), v2["yrx-2025"], "the other profile's entry is kept");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("the artwork settings", { skip: skip ?? false }, () => {
  test("the installation's badges follow its path and probes; probing reports the counts and the failed PAK", async (t) => {
    const opened = await artworkPage(t);
    if (!opened) return;
    const { page, problems } = opened;
    await openSettings(page);
    assert.equal(await text(page, "#toolTitle"), "Artwork sources · YRX 2026");
    assert.equal(await badge(page, "install"), "Not configured");
    for (const id of ["overrides", "mod", "base"]) assert.equal(await badge(page, id), "Not configured", id);
    assert.equal(await badge(page, "decoder"), "Built in");
    assert.equal(await footerButton(page, "Probe game assets").isDisabled(), true);
    assert.equal(await cardButton(page, "install", "Clear").isDisabled(), true);

    await suite.harness.script("dialog.open", { value: fx.game26 });
    await cardButton(page, "install", "Choose folder").click();
    await waitBadge(page, "install", "Not probed");
    assert.equal((await suite.harness.calls("dialog.open")).at(-1).args.directory, true);
    assert.deepEqual(await storedEntry(page, "yrx-2026"), entry(fx.game26));

    await footerButton(page, "Probe game assets").click();
    await waitNotice(page, "Unreal asset probe complete");
    const p = fx.game26Probe;
    assert.equal(p.totalPaks - p.readablePaks, 1);
    assert.equal((await notice(page)).message, `${p.relevantAssets} relevant asset files · ${p.readablePaks} readable PAKs · 1 failed · built-in Oodle ready.`);
    assert.equal(await toastIsError(page), true, "a failed PAK makes it an error notice");
    assert.equal(await shown(page, "busyOverlay"), false);
    assert.equal(await badge(page, "install"), "3/4 PAKs read");
    assert.equal(await badge(page, "decoder"), "Ready");
    assert.equal(await text(page, "#toolBody .source-report strong"), `${p.relevantAssets} relevant Unreal asset files found`);

    await suite.harness.script("dialog.open", { value: fx.noGame });
    await cardButton(page, "install", "Change folder").click();
    await waitBadge(page, "install", "Not probed");
    await footerButton(page, "Probe game assets").click();
    await waitNotice(page, "Game PAKs not found");
    assert.equal((await notice(page)).message, "Choose the YRX 2026 installation folder or its YRX\\Content\\Paks folder.");
    assert.equal(await badge(page, "install"), "PAKs not found");
    assert.equal(await isInvalid(page, "install"), true);

    await cardButton(page, "install", "Clear").click();
    await waitBadge(page, "install", "Not configured");
    assert.equal(await footerButton(page, "Probe game assets").isDisabled(), true);
    assert.equal((await storedEntry(page, "yrx-2026")).gameInstallPath, "");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("indexing reports an unavailable folder; a changed folder forgets the summary", async (t) => {
    const opened = await artworkPage(t, { v2: { "yrx-2026": entry("", { base: fx.art26, mod: fx.missing }) } });
    if (!opened) return;
    const { page, problems } = opened;
    await openSettings(page);
    // The start-up index, applied silently.
    await waitBadge(page, "base", "3 images");
    await footerButton(page, "Index folders").click();
    await waitNotice(page, "Artwork index ready");
    assert.equal((await notice(page)).message, "3 images indexed · 1 folder is unavailable.");
    assert.equal(await toastIsError(page), true);
    assert.equal(await badge(page, "mod"), "Folder unavailable");
    assert.equal(await isInvalid(page, "mod"), true);
    assert.equal(await isInvalid(page, "base"), false);
    assert.equal(await badge(page, "overrides"), "Not configured");
    assert.equal(await text(page, "#toolFooter .footer-note"), "3 display-ready images indexed");

    await suite.harness.script("dialog.open", { value: fx.art25 });
    await cardButton(page, "base", "Change folder").click();
    await waitBadge(page, "base", "Not indexed");
    assert.equal(await text(page, "#toolFooter .footer-note"), "Changes are applied when the folders are indexed.");
    assert.equal((await storedEntry(page, "yrx-2026")).artworkSources.base, fx.art25);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("Escape while the index runs with its busy overlay leaves the settings open", async (t) => {
    // The start-up index (the first call) is answered; "Index folders" is held.
    const opened = await artworkPage(t, { v2: { "yrx-2026": entry("", { base: fx.art26 }) }, holdIndex: (args, n) => n > 0 });
    if (!opened) return;
    const { page, problems, index } = opened;
    await openSettings(page);
    await waitBadge(page, "base", "3 images");
    await footerButton(page, "Index folders").click();
    await until(() => index.held.length === 1, "the held index");
    assert.equal(await shown(page, "busyOverlay"), true);
    await page.keyboard.press("Escape");
    assert.equal(await shown(page, "toolOverlay"), true);
    assert.equal(await shown(page, "busyOverlay"), true);
    await index.held[0]();
    await waitNotice(page, "Artwork index ready");
    assert.equal(await shown(page, "busyOverlay"), false);
    assert.equal(await shown(page, "toolOverlay"), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("overlapping probes", { skip: skip ?? false }, () => {
  test("a switch's probe waits for the start-up probe and is the one applied", async (t) => {
    const v2 = { "yrx-2026": entry(fx.game26), "yrx-2025": entry(fx.game25) };
    const opened = await artworkPage(t, { v2, holdProbe: (args, n) => n === 0 });
    if (!opened) return;
    const { page, problems, probe } = opened;
    await until(() => probe.held.length === 1, "the held start-up probe");
    await suite.harness.script("dialog.open", { value: fx.db25 });
    await page.click("#emptyOpenButton");
    await waitNotice(page, "Database ready");
    assert.deepEqual(probe.log, [{ gameInstallPath: fx.game26 }], "the switch's probe waits");
    await probe.held[0]();
    await until(() => probe.log.length === 2, "the switch's probe");
    assert.deepEqual(probe.log[1], { gameInstallPath: fx.game25 });
    await openSettings(page);
    const expected = `${fx.game25Probe.relevantAssets} relevant Unreal asset files found`;
    await page.waitForFunction((e) => document.querySelector("#toolBody .source-report strong")?.textContent === e, expected);
    assert.equal(probe.log.length, 2, "the switch's probe is the last one sent");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a probe answered after a switch to a profile without a game path is dropped", async (t) => {
    const opened = await artworkPage(t, { v2: { "yrx-2026": entry(fx.game26) }, holdProbe: (args, n) => n === 0 });
    if (!opened) return;
    const { page, problems, probe } = opened;
    await until(() => probe.held.length === 1, "the held start-up probe");
    await suite.harness.script("dialog.open", { value: fx.db25 });
    await page.click("#emptyOpenButton");
    await waitNotice(page, "Database ready");
    await openSettings(page);
    await probe.held[0]();
    await page.waitForFunction(() => window.__settled.probe_unreal_assets === 1);
    assert.equal(probe.log.length, 1);
    assert.equal(await badge(page, "install"), "Not configured");
    assert.equal(await page.$("#toolBody .source-report"), null);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The asset manager and the save flow's package step, in a real browser against spokewright-harness:
// a fake game installation written by asset-gen (probed at start-up from the stored locations),
// replacement PNGs from the PNG writer and databases from mrd-gen. The start-up library scan is
// routed, so that no installation is adopted and the game's activity is the test's to choose.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe } from "node:test";
import { readElement, until } from "./support/rig.mjs";
import { clearNotice, editCell, editorPage, notice, passCommand, routeCommand, spyCommand, text, waitNotice, writeGameFixtures } from "./support/edit-helpers.mjs";
import { nativeSuite } from "./support/suite.mjs";
import { writePng } from "./support/png.mjs";

const V2 = "spokewright.profile-locations.v2";
const VISUAL_MOD = "spokewright.visual-mod.v1";

const fx = {};

const suite = await nativeSuite("assets", {
  fixtures: () => writeGameFixtures(suite, fx, { textures: ASSET_TEXTURES, databases: { db: { file: "career_2026-final.mrd" } } }),
});
const { skip } = suite;

// asset-gen writes a few textures besides these (the patch and the inline and .ubulk logos); the
// count is chosen so that the game lists exactly 100.
const ASSET_TEXTURES = 80;

const scanAnswer = (gameRunning) => ({
  roots: [],
  entries: [],
  installations: [],
  backups: [],
  activity: { gameRunning, steamRunning: false },
  truncated: false,
});

let runs = 0;
/** A fresh folder for one test's overrides and packages. */
function testFolder(name) {
  const path = join(suite.folder, `${name}-${runs++}`);
  mkdirSync(path, { recursive: true });
  return path;
}

/**
 * The page with the game's location stored (and the overrides folder, when given), the start-up
 * scan routed; `beforeLoad(page)` adds routes of its own. Resolves once the start-up probe is in.
 */
async function assetPage(t, { overrides = "", path, gameRunning = false, staged, beforeLoad } = {}) {
  if (suite.reason) {
    t.skip(suite.reason);
    return null;
  }
  const v2 = { "yrx-2026": { gameInstallPath: fx.game, artworkSources: { overrides, mod: "", base: "" } } };
  const opened = await editorPage(suite.browser, suite.harness, {
    path,
    beforeLoad: async (page) => {
      await page.addInitScript(
        ({ V2, v2, VISUAL_MOD, staged }) => {
          localStorage.setItem(V2, JSON.stringify(v2));
          if (staged) localStorage.setItem(VISUAL_MOD, JSON.stringify(staged));
        },
        { V2, v2, VISUAL_MOD, staged },
      );
      await routeCommand(page, suite.harness, "scan_database_library", () => scanAnswer(gameRunning));
      if (beforeLoad) await beforeLoad(page);
    },
  });
  // The settings' badge shows the start-up probe once it is applied.
  const { page } = opened;
  await page.evaluate(() => window.__frame.screens.assetManager.openArtworkSettings());
  await page.waitForFunction(() => /PAKs read$/.test(document.querySelector('#toolBody .source-card[data-card="install"] .source-badge')?.textContent ?? ""));
  await page.keyboard.press("Escape");
  return opened;
}

const openManager = (page) => page.evaluate(() => window.__frame.screens.assetManager.open());
const footerNote = (page) => text(page, "#toolFooter .footer-note");
const footerButton = (page, label) => page.locator("#toolFooter button", { hasText: label });
const detailButton = (page, label) => page.locator("#toolBody .asset-actions button", { hasText: label });
const cards = (page) => page.$$eval("#toolBody .asset-card", (nodes) => nodes.map((node) => node.dataset.assetId));
const waitFooter = (page, pattern) =>
  page.waitForFunction((source) => new RegExp(source).test(document.querySelector("#toolFooter .footer-note")?.textContent ?? ""), pattern.source);
const storedStaging = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), VISUAL_MOD);
const shown = (page, id) => page.$eval(`#${id}`, (node) => !node.classList.contains("is-hidden"));
/** Waits until the detail shows the selection's preview (its facts) and, with `answered`, its usage. */
const waitDetail = (page) => page.waitForSelector("#toolBody .asset-detail .asset-panes");

/** An asset of the given pixel format, with its size, from the harness's own answers. */
async function assetOf(format) {
  for (const asset of fx.assets) {
    const preview = await suite.harness.invoke("get_unreal_asset_preview", { assetId: asset.id });
    if (preview.ok && preview.value.pixelFormat === format) return { asset, width: preview.value.width, height: preview.value.height };
  }
  throw new Error(`no ${format} asset`);
}

/** A PF_B8G8R8A8 asset and a fresh folder holding a PNG of its size, named `name`. */
async function replacementFor(folderName, name = "right.png") {
  const { asset, width, height } = await assetOf("PF_B8G8R8A8");
  const work = testFolder(folderName);
  const png = join(work, name);
  writePng(png, width, height);
  return { asset, width, height, work, png };
}

/** A PF_B8G8R8A8 asset staged from a PNG of its size in a fresh folder, as the staging store holds it. */
async function stagedAsset(folderName, pending) {
  const { asset, width, height, work, png: source } = await replacementFor(folderName, "staged.png");
  const entry = { name: asset.name, category: asset.category, virtualPath: asset.virtualPath, sourcePath: source, width, height, pixelFormat: "PF_B8G8R8A8" };
  return { asset, work, source, staged: { pending, assets: [entry] } };
}

/** Makes the given asset the selection by searching for its name. */
async function selectByName(page, asset) {
  await page.fill("#toolBody .asset-search", asset.name);
  await page.waitForFunction((id) => document.querySelector("#toolBody .asset-card.is-selected")?.dataset.assetId === id, asset.id);
  await waitDetail(page);
}

describe("the asset library", { skip: skip ?? false }, () => {
  suite.test("loads by 48 up to the total, then no Load more; tabs and search narrow the list", async (t) => {
    const opened = await assetPage(t);
    if (!opened) return;
    const { page, problems } = opened;
    assert.equal(fx.total, 100, "the fixture lists 100 assets");
    await openManager(page);
    await waitFooter(page, /48 of 100 shown$/);
    assert.equal(await footerNote(page), "0 staged assets · last build up to date · 48 of 100 shown");
    assert.equal(await text(page, "#toolBody .asset-library-count"), "100 assets");
    await footerButton(page, "Load more").click();
    await waitFooter(page, /96 of 100 shown$/);
    await footerButton(page, "Load more").click();
    await waitFooter(page, /100 of 100 shown$/);
    assert.equal(await footerButton(page, "Load more").count(), 0);
    assert.equal(new Set(await cards(page)).size, 100);

    const logos = fx.assets.filter((asset) => asset.category === "logo").length;
    assert.ok(logos > 0 && logos < 100);
    await page.locator("#toolBody .asset-tab", { hasText: "Logos" }).click();
    await waitFooter(page, new RegExp(` of ${logos} shown$`));
    assert.equal(await page.$eval("#toolBody .asset-tab.is-current", (node) => node.dataset.category), "logo");
    const categories = await page.$$eval("#toolBody .asset-card-category", (nodes) => [...new Set(nodes.map((node) => node.textContent))]);
    assert.deepEqual(categories, ["Logo"]);

    const fill = (selector) => readElement(page, selector, (node) => getComputedStyle(node).backgroundColor);
    assert.equal(await fill("#toolBody .asset-search"), await fill(".search-field"));
    const target = fx.assets.find((asset) => asset.category === "logo");
    await page.fill("#toolBody .asset-search", target.name);
    await page.waitForFunction((id) => {
      const ids = [...document.querySelectorAll("#toolBody .asset-card")].map((node) => node.dataset.assetId);
      return ids.length > 0 && ids.includes(id) && ids.length < 10;
    }, target.id);
    await page.fill("#toolBody .asset-search", "no asset is named like this");
    await page.waitForSelector("#toolBody .asset-none");
    assert.equal(await text(page, "#toolBody .asset-none"), "No assets match this search.");
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("a race jersey's two actions lie in the window, above the footer, at 1440 × 900 and 1000 × 650", async (t) => {
    // The longest detail: a race jersey's guide, with a database open for the usage.
    const jersey = fx.assets.find((asset) => asset.category === "race_jersey");
    assert.ok(jersey, "the fixture holds a race jersey");
    const opened = await assetPage(t, { path: fx.db });
    if (!opened) return;
    const { page, problems } = opened;
    await openManager(page);
    await waitFooter(page, /shown$/);
    await selectByName(page, jersey);
    await page.waitForFunction(() => !/^Checking/.test(document.querySelector("#toolBody .asset-usage strong")?.textContent ?? "Checking"));
    for (const size of [{ width: 1440, height: 900 }, { width: 1000, height: 650 }]) {
      await page.setViewportSize(size);
      const boxes = await page.evaluate(() => {
        const box = (node) => node.getBoundingClientRect().toJSON();
        const actions = [...document.querySelectorAll("#toolBody .asset-actions button")].slice(0, 2);
        const onTop = (node) => {
          const r = node.getBoundingClientRect();
          return node.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
        };
        return {
          labels: actions.map((node) => node.textContent), actions: actions.map(box), onTop: actions.map(onTop),
          footer: box(document.getElementById("toolFooter")), detail: box(document.querySelector("#toolBody .asset-detail")),
        };
      });
      const at = `${size.width} × ${size.height}`;
      assert.deepEqual(boxes.labels, ["Export original PNG", "Choose replacement PNG…"]);
      for (const [i, action] of boxes.actions.entries()) {
        const where = `${boxes.labels[i]} at ${at} (${action.top}–${action.bottom}; detail ${boxes.detail.top}–${boxes.detail.bottom}, footer from ${boxes.footer.top})`;
        assert.ok(action.height > 0 && action.top >= 0 && action.bottom <= size.height && action.right <= size.width, `${where} lies in the window`);
        assert.ok(action.top >= boxes.detail.top && action.bottom <= boxes.detail.bottom, `${where} lies in the detail's view`);
        assert.ok(action.bottom <= boxes.footer.top, `${where} lies above the footer`);
        assert.equal(boxes.onTop[i], true, `${where} is the element at its centre`);
      }
      assert.equal(await page.$eval("#toolBody .asset-detail", (node) => node.scrollTop), 0, `no scroll at ${at}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("at 1440 × 900 and 1000 × 650 the title, the preview and every fact lie whole above the actions, the usage below them", async (t) => {
    // A race jersey as it comes, and one with every action and two panes: an override and an
    // installed game mod, answered for that jersey alone.
    const [plain, crowded] = fx.assets.filter((asset) => asset.category === "race_jersey");
    assert.ok(crowded, "the fixture holds two race jerseys");
    const { value: preview } = await suite.harness.invoke("get_unreal_asset_preview", { assetId: crowded.id });
    const sized = { width: preview.width, height: preview.height };
    const opened = await assetPage(t, {
      path: fx.db,
      beforeLoad: async (page) => {
        const only = (answer) => ({ assetId }) => (assetId === crowded.id ? answer : null);
        await routeCommand(page, suite.harness, "get_asset_override", only({ path: "C:\\Overrides\\replacement.png", dataUrl: preview.dataUrl, ...sized, replaced: false }));
        const mod = { path: "C:\\Games\\YRX\\Content\\Paks\\~mods\\pakchunk99-Spokewright-" + crowded.name + "_P.pak", fileName: "pakchunk99-Spokewright-" + crowded.name + "_P.pak" };
        await routeCommand(page, suite.harness, "get_asset_mod_status", only({ ...mod, assetPath: crowded.virtualPath, ...sized, pixelFormat: preview.pixelFormat, replaced: false }));
      },
    });
    if (!opened) return;
    const { page, problems } = opened;
    await openManager(page);
    await waitFooter(page, /shown$/);
    for (const [asset, actions, panes] of [[plain, 2, 1], [crowded, 5, 2]]) {
      await selectByName(page, asset);
      await page.waitForFunction(() => !/^Checking/.test(document.querySelector("#toolBody .asset-usage strong")?.textContent ?? "Checking"));
      await page.waitForFunction((n) => document.querySelectorAll("#toolBody .asset-actions button").length === n, actions);
      for (const size of [{ width: 1440, height: 900 }, { width: 1000, height: 650 }]) {
        await page.setViewportSize(size);
        const read = await page.evaluate(() => {
          const detail = document.querySelector("#toolBody .asset-detail");
          const parts = [
            ["title", detail.querySelector(".asset-detail-title strong")],
            ...[...detail.querySelectorAll(".asset-pane img")].map((node) => ["preview", node]),
            ...[...detail.querySelectorAll(".asset-fact")].flatMap((fact) => [...fact.children].map((node) => [fact.firstElementChild.textContent, node])),
            ["virtual path", detail.querySelector(".asset-path")],
          ];
          // Hit at its top, middle and bottom, a little inside its edges.
          const hit = (node) => {
            const r = node.getBoundingClientRect();
            const x = r.left + r.width / 2;
            return [r.top + 1, r.top + r.height / 2, r.bottom - 1].every((y) => node.contains(document.elementFromPoint(x, y)));
          };
          const actions = detail.querySelector(".asset-actions");
          const line = getComputedStyle(actions);
          const read = (node) => ({ text: node.textContent, box: node.getBoundingClientRect().toJSON(), hit: hit(node) });
          return {
            parts: parts.map(([name, node]) => ({ name, ...read(node) })),
            buttons: [...actions.querySelectorAll("button")].map(read),
            detail: detail.getBoundingClientRect().toJSON(),
            actions: actions.getBoundingClientRect().top,
            // Its text, not its box: the box may scroll and end above the actions.
            cut: detail.querySelector(".asset-guide").lastElementChild.getBoundingClientRect().bottom > actions.getBoundingClientRect().top,
            divider: line.borderTopStyle === "solid" && parseFloat(line.borderTopWidth) >= 1 && line.borderTopColor !== getComputedStyle(detail.closest(".modal")).backgroundColor,
          };
        });
        const at = `${asset.name} at ${size.width} × ${size.height}`;
        const names = read.parts.map((part) => part.name);
        assert.deepEqual(names, ["title", ...Array(panes).fill("preview"), "Dimensions", "Dimensions", "Format", "Format", "Asset key", "Asset key", "PAK", "PAK", "virtual path"], at);
        for (const { name, text, box, hit } of read.parts) {
          const where = `${name} "${text}" of ${at} (${box.top}–${box.bottom} × ${box.left}–${box.right}; detail ${read.detail.top}–${read.detail.bottom} × ${read.detail.left}–${read.detail.right}, actions from ${read.actions})`;
          assert.ok(box.height > 0 && box.top >= read.detail.top && box.left >= read.detail.left && box.right <= read.detail.right, `${where} lies in the detail's view`);
          assert.ok(box.bottom <= read.actions, `${where} lies above the actions`);
          assert.equal(hit, true, `${where} is hit at its top, middle and bottom`);
        }
        // And every action whole below them, not only the first two.
        for (const { text, box, hit } of read.buttons) {
          const where = `"${text}" of ${at} (${box.top}–${box.bottom}; detail to ${read.detail.bottom})`;
          assert.ok(box.height > 0 && box.bottom <= read.detail.bottom && box.right <= read.detail.right, `${where} lies in the detail's view`);
          assert.equal(hit, true, `${where} is hit at its top, middle and bottom`);
        }
        const image = read.parts.find((part) => part.name === "preview").box;
        assert.ok(image.height >= 40, `the preview of ${at} keeps some height (${image.height} px)`);
        // Where the guide is cut above the actions, a line marks the cut.
        if (read.cut) assert.equal(read.divider, true, `a line above the actions of ${at}`);
        assert.equal(await page.$eval("#toolBody .asset-detail", (node) => node.scrollTop), 0, `no scroll at ${at}`);
        // The guide, the actions, then the usage: in the detail, and on screen once the box that
        // holds the usage is scrolled to its end, where its heading is not covered by the actions.
        const end = await page.evaluate(() => {
          const detail = document.querySelector("#toolBody .asset-detail");
          const [guide, actions, usage] = ["guide", "actions", "usage"].map((name) => detail.querySelector(".asset-" + name));
          const follows = (a, b) => Boolean(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);
          let box = usage.parentElement;
          while (box !== detail && getComputedStyle(box).overflowY === "visible") box = box.parentElement;
          box.scrollTop = box.scrollHeight;
          const heading = usage.firstElementChild.getBoundingClientRect();
          const read = {
            order: follows(guide, actions) && follows(actions, usage),
            actions: actions.getBoundingClientRect().bottom,
            usage: usage.getBoundingClientRect().top,
            heading: usage.firstElementChild.contains(document.elementFromPoint(heading.left + heading.width / 2, heading.top + heading.height / 2)),
          };
          box.scrollTop = 0;
          return read;
        });
        assert.equal(end.order, true, `guide, actions, usage in this order in the detail of ${at}`);
        assert.ok(end.usage >= end.actions, `the usage of ${at} lies below the actions at the end of its box (usage from ${end.usage}, actions to ${end.actions})`);
        assert.equal(end.heading, true, `the usage's heading of ${at} is in view at the end of its box`);
      }
      await page.setViewportSize({ width: 1440, height: 900 });
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("every keystroke lands in the search field while list answers arrive", async (t) => {
    let list;
    const opened = await assetPage(t, {
      beforeLoad: async (page) => {
        list = await passCommand(page, suite.harness, "list_unreal_assets", { hold: (args) => args.search === "pak" });
      },
    });
    if (!opened) return;
    const { page, problems } = opened;
    await openManager(page);
    await waitFooter(page, /48 of 100 shown$/);
    await page.click("#toolBody .asset-search");
    await page.keyboard.type("pak");
    await until(() => list.held.length === 1, "the held list answer");
    await list.held[0]();
    await page.waitForFunction(() => !document.querySelector("#toolBody .asset-library-count")?.textContent.startsWith("Loading"));
    await page.keyboard.type("chunk0");
    assert.equal(await page.$eval("#toolBody .asset-search", (node) => node.value), "pakchunk0");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("asset-search")), true);
    await until(() => list.log.some((args) => args.search === "pakchunk0"), "the search for the whole text");
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("the first asset's four calls go out at once; thumbnails stay within 4 in flight", async (t) => {
    const calls = {};
    let inFlight = 0;
    let most = 0;
    let releaseFirst;
    const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
    const first = fx.assets?.[0]?.id;
    const opened = await assetPage(t, {
      beforeLoad: async (page) => {
        for (const name of ["get_unreal_asset_usage", "get_asset_override", "get_asset_mod_status"]) calls[name] = await spyCommand(page, suite.harness, name);
        calls.previews = [];
        await page.route(`${suite.harness.origin}/ipc/get_unreal_asset_preview`, async (route) => {
          const { assetId } = JSON.parse(route.request().postData());
          calls.previews.push(assetId);
          // The selection's own preview is held until the other three calls are seen, and is not a thumbnail.
          if (assetId === first) await firstHeld;
          else most = Math.max(most, ++inFlight);
          const response = await route.fetch();
          await new Promise((resolve) => setTimeout(resolve, 25));
          if (assetId !== first) inFlight--;
          await route.fulfill({ response });
        });
      },
    });
    if (!opened) return;
    const { page, problems } = opened;
    await openManager(page);
    await until(() => calls.previews.includes(first), "the selection's preview");
    await until(
      () => ["get_unreal_asset_usage", "get_asset_override", "get_asset_mod_status"].every((name) => calls[name].length === 1),
      "the usage, override and mod calls while the preview is held",
    );
    assert.deepEqual(calls.get_unreal_asset_usage[0], { assetKey: fx.assets[0].assetKey, virtualPath: fx.assets[0].virtualPath });
    assert.deepEqual(calls.get_asset_override[0], { assetId: first, overrideRoot: "" });
    releaseFirst();
    await page.waitForFunction(() => document.querySelectorAll("#toolBody [data-thumb]").length === 0, null, { timeout: 20000 });
    assert.ok(most >= 1 && most <= 4, `at most 4 thumbnails in flight, saw ${most}`);
    assert.equal(new Set(calls.previews).size, calls.previews.length, "one preview call per asset, shared by the selection and its thumbnail");
    await waitDetail(page);
    assert.equal(await text(page, "#toolBody .asset-badge"), "Original");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("replacements and the visual mod", { skip: skip ?? false }, () => {
  suite.test("a replacement asks for the overrides folder first; a wrong size is refused; the right size is staged", async (t) => {
    const { asset, width, height } = await assetOf("PF_B8G8R8A8");
    const work = testFolder("replace");
    const right = join(work, "right.png");
    const wrong = join(work, "wrong.png");
    writePng(right, width, height);
    writePng(wrong, width + 1, height);
    const overrides = join(work, "overrides");
    mkdirSync(overrides);
    const opened = await assetPage(t);
    if (!opened) return;
    const { page, problems } = opened;
    await openManager(page);
    await waitFooter(page, /shown$/);
    await selectByName(page, asset);

    // Cancelling the folder dialog changes nothing.
    await suite.harness.script("dialog.open", { value: right }, { value: null });
    await detailButton(page, "Choose replacement PNG…").click();
    await until(async () => (await suite.harness.calls("dialog.open")).length === 2, "both dialogs");
    const [pngDialog, folderDialog] = await suite.harness.calls("dialog.open");
    assert.equal(pngDialog.args.title, `Choose a ${width} × ${height} replacement PNG`);
    assert.equal(folderDialog.args.title, "Choose where Spokewright should store replacement artwork");
    assert.equal(await storedStaging(page), null);
    assert.equal(JSON.parse(await page.evaluate((key) => localStorage.getItem(key), V2))["yrx-2026"].artworkSources.overrides, "");

    await suite.harness.script("dialog.open", { value: wrong }, { value: overrides });
    await detailButton(page, "Choose replacement PNG…").click();
    await waitNotice(page, "Replacement was not imported");
    assert.equal(await storedStaging(page), null);
    await clearNotice(page);

    await suite.harness.script("dialog.open", { value: right });
    await detailButton(page, "Choose replacement PNG…").click();
    await waitNotice(page, "Replacement staged");
    assert.equal((await notice(page)).message, `${width} × ${height} PNG · 1 asset in the Visual Mod workspace.`);
    assert.equal(await text(page, "#toolBody .asset-badge"), "Staged for visual mod");
    assert.match(await text(page, "#toolBody .asset-card.is-selected .asset-card-category"), / · Staged$/);
    const stored = await storedStaging(page);
    assert.equal(stored.pending, true);
    assert.equal(stored.assets.length, 1);
    assert.deepEqual({ ...stored.assets[0], sourcePath: undefined }, {
      name: asset.name, category: asset.category, virtualPath: asset.virtualPath, sourcePath: undefined, width, height, pixelFormat: "PF_B8G8R8A8",
    });
    assert.ok(stored.assets[0].sourcePath.startsWith(overrides));
    assert.match(await footerNote(page), /^1 staged asset · build pending · /);
    assert.equal(await page.locator("#toolBody .asset-pane figcaption", { hasText: "Replacement" }).count(), 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("an import answered after the tool closed still stages the asset", async (t) => {
    const { asset, work, png } = await replacementFor("closed");
    let imports;
    const opened = await assetPage(t, {
      overrides: work,
      beforeLoad: async (page) => {
        imports = await passCommand(page, suite.harness, "import_asset_override", { hold: true });
      },
    });
    if (!opened) return;
    const { page, problems } = opened;
    await openManager(page);
    await waitFooter(page, /shown$/);
    await selectByName(page, asset);
    await suite.harness.script("dialog.open", { value: png });
    await detailButton(page, "Choose replacement PNG…").click();
    await until(() => imports.held.length === 1, "the held import");
    await page.keyboard.press("Escape");
    assert.equal(await shown(page, "toolOverlay"), false);
    await imports.held[0]();
    await waitNotice(page, "Replacement staged");
    const stored = await storedStaging(page);
    assert.equal(stored.pending, true);
    assert.deepEqual(stored.assets.map((item) => item.virtualPath), [asset.virtualPath]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("removing a staged asset's override unstages it and leaves the build pending", async (t) => {
    const { asset, work, png } = await replacementFor("remove");
    const opened = await assetPage(t, { overrides: work });
    if (!opened) return;
    const { page, problems } = opened;
    await openManager(page);
    await waitFooter(page, /shown$/);
    await selectByName(page, asset);
    await suite.harness.script("dialog.open", { value: png });
    await detailButton(page, "Choose replacement PNG…").click();
    await waitNotice(page, "Replacement staged");
    // As after a build: nothing pending.
    await page.evaluate((key) => {
      const stored = JSON.parse(localStorage.getItem(key));
      localStorage.setItem(key, JSON.stringify({ ...stored, pending: false }));
    }, VISUAL_MOD);
    await suite.harness.script("dialog.confirm", { value: true });
    await detailButton(page, "Remove override").click();
    await waitNotice(page, "Asset override removed");
    assert.deepEqual(await storedStaging(page), { pending: true, assets: [] });
    assert.equal(await text(page, "#toolBody .asset-badge"), "Original");
    assert.equal(await detailButton(page, "Remove override").count(), 0);
    const confirm = (await suite.harness.calls("dialog.confirm")).at(-1).args;
    assert.equal(confirm.title, "Remove asset override");
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("Remove from the game is disabled while the last scan saw the game running", async (t) => {
    const { asset, work, png } = await replacementFor("mod");
    const opened = await assetPage(t, { overrides: work, gameRunning: true });
    if (!opened) return;
    const { page, problems } = opened;
    const installed = await suite.harness.invoke("install_asset_mod", { assetId: asset.id, sourcePath: png });
    assert.ok(installed.ok, installed.error);
    try {
      await openManager(page);
      await waitFooter(page, /shown$/);
      await selectByName(page, asset);
      await page.waitForSelector("#toolBody .asset-installed");
      assert.equal(await text(page, "#toolBody .asset-badge"), "Legacy mod installed");
      const remove = detailButton(page, "Remove from YRX 2026");
      assert.equal(await remove.isDisabled(), true);
      assert.equal(await remove.getAttribute("title"), "Close Velmora before removing the mod");
    } finally {
      await suite.harness.invoke("remove_asset_mod", { assetId: asset.id });
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

/** A plain text column (no reference) of the open database, for one pending edit. */
function textCell(page) {
  return page.evaluate(async () => {
    const f = window.__frame;
    for (let tableIndex = 0; tableIndex < f.state.database.tables.length; tableIndex++) {
      const query = { tableIndex, offset: 0, limit: 1, search: null, filters: [], filterMode: "all", sort: [] };
      const shown = await f.commands.get_table_page(query);
      if (shown.rows.length === 0) continue;
      const columnIndex = shown.columns.findIndex((column) => column.dataType === "Text" && column.reference === null);
      if (columnIndex >= 0) return { tableIndex, columnIndex };
    }
    throw new Error("no text column");
  });
}

describe("the package step of saving", { skip: skip ?? false }, () => {
  suite.test("one pending change and one staged asset: the save asks, then builds the package", async (t) => {
    const { asset, work, png } = await replacementFor("package");
    const opened = await assetPage(t, { overrides: work, path: fx.db });
    if (!opened) return;
    const { page, problems } = opened;
    await openManager(page);
    await waitFooter(page, /shown$/);
    await selectByName(page, asset);
    await suite.harness.script("dialog.open", { value: png });
    await detailButton(page, "Choose replacement PNG…").click();
    await waitNotice(page, "Replacement staged");
    await clearNotice(page);
    await page.keyboard.press("Escape");

    const cell = await textCell(page);
    await editCell(page, cell.tableIndex, 0, cell.columnIndex, "Package edit");
    const saved = join(work, "career_2026-final.mrd");
    const target = join(work, "career_2026-final.spokewright-mod");
    await suite.harness.script("dialog.save", { value: saved }, { value: target });
    await suite.harness.script("dialog.ask", { value: true });
    await page.click("#saveButton");
    await page.click("#reviewSaveButton");
    await page.waitForFunction(() => !document.getElementById("continueSaveButton").disabled);
    await page.click("#continueSaveButton");
    // Either way the build ends in a notice; a refusal shows its error text here.
    await page.waitForFunction(() => /^Visual Mod/.test(document.getElementById("toastTitle").textContent));
    assert.deepEqual((await notice(page)).title, "Visual Mod created", (await notice(page)).message);
    assert.equal((await notice(page)).message, "career_2026-final.spokewright-mod · database plus 1 visual replacement.");
    const ask = (await suite.harness.calls("dialog.ask"))[0].args;
    assert.equal(ask.title, "Save database with Visual Mod?");
    assert.equal(ask.kind, "info");
    const saves = (await suite.harness.calls("dialog.save")).map((call) => call.args);
    assert.equal(saves[1].defaultPath, target);
    assert.deepEqual(saves[1].filters, [{ name: "Spokewright mod package", extensions: ["spokewright-mod"] }]);
    assert.ok(existsSync(target));
    const listing = execFileSync("zipinfo", ["-1", target], { encoding: "utf8" }).trim().split("\n");
    assert.ok(listing.some((name) => name.endsWith(".mrd")), listing.join(", "));
    assert.ok(listing.some((name) => name.endsWith("_P.pak")), listing.join(", "));
    assert.equal((await storedStaging(page)).pending, false);
    assert.equal(await shown(page, "busyOverlay"), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("no pending change and the build not pending: no question", async (t) => {
    const { work, staged } = await stagedAsset("question", false);
    let build;
    const opened = await assetPage(t, {
      path: fx.db,
      staged,
      beforeLoad: async (page) => {
        build = await routeCommand(page, suite.harness, "build_visual_mod_package", () => {
          throw "not expected";
        });
      },
    });
    if (!opened) return;
    const { page, problems } = opened;
    await suite.harness.script("dialog.save", { value: join(work, "copy.mrd") });
    await page.click("#saveButton");
    await page.waitForFunction(() => !document.getElementById("continueSaveButton").disabled);
    await page.click("#continueSaveButton");
    await waitNotice(page, "Safe copy saved");
    assert.deepEqual(await suite.harness.calls("dialog.ask"), []);
    assert.equal(build.log.length, 0);
    assert.equal((await suite.harness.calls("dialog.save")).length, 1);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("Build Visual Mod in the asset manager", { skip: skip ?? false }, () => {
  suite.test("without unsaved changes it builds at once for the open file; a second click meanwhile does nothing", async (t) => {
    const { asset, work, source, staged } = await stagedAsset("direct", true);
    let build;
    const opened = await assetPage(t, {
      path: fx.db,
      staged,
      beforeLoad: async (page) => {
        build = await routeCommand(
          page,
          suite.harness,
          "build_visual_mod_package",
          (args) => ({ path: args.destination, fileName: "direct.spokewright-mod", modName: args.modName, databaseFile: "x.mrd", pakFile: "p_P.pak", assetCount: 1, size: 1, replaced: true }),
          { hold: true },
        );
      },
    });
    if (!opened) return;
    const { page, problems } = opened;
    const target = join(work, "direct.spokewright-mod");
    await suite.harness.script("dialog.save", { value: target });
    await openManager(page);
    await waitFooter(page, /^1 staged asset · build pending · /);
    const clickBuild = () => page.evaluate(() => [...document.querySelectorAll("#toolFooter button")].find((b) => b.textContent === "Build Visual Mod").click());
    await clickBuild();
    await until(() => build.held.length === 1, "the held build");
    await clickBuild();
    assert.equal(await shown(page, "busyOverlay"), true);
    await build.held[0]();
    await waitNotice(page, "Visual Mod rebuilt");
    assert.equal((await notice(page)).message, "direct.spokewright-mod · database plus 1 visual replacement.");
    assert.equal(build.log.length, 1, "one build");
    assert.deepEqual(build.log[0], { modName: "career 2026 final", databasePath: fx.db, destination: target, assets: [{ virtualPath: asset.virtualPath, sourcePath: source }] });
    assert.equal((await suite.harness.calls("dialog.save")).length, 1);
    assert.equal((await storedStaging(page)).pending, false);
    await waitFooter(page, /^1 staged asset · last build up to date · /);
    assert.equal(await shown(page, "busyOverlay"), false);
    // Built: the button can be pressed again at once, with something staged and a database open.
    assert.equal(await footerButton(page, "Build Visual Mod").isDisabled(), false);
    // The notice lies over the footer for its few seconds and lets the clicks through.
    assert.equal(await shown(page, "toast"), true);
    const toast = await page.locator("#toast").boundingBox();
    const covered = [];
    for (const label of ["Done", "Build Visual Mod"]) {
      const box = await footerButton(page, label).boundingBox();
      if (box.x < toast.x + toast.width && toast.x < box.x + box.width && box.y < toast.y + toast.height && toast.y < box.y + box.height) covered.push(label);
    }
    assert.ok(covered.includes("Done"), `the notice covers ${covered.join(", ") || "no footer button"}`);
    await footerButton(page, "Done").click({ timeout: 2000 });
    assert.equal(await shown(page, "toolOverlay"), false);
    assert.equal(await shown(page, "toast"), true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("with unsaved changes it closes the tool and saves first, then builds without asking", async (t) => {
    const { asset, work, staged } = await stagedAsset("after-save", true);
    let build;
    const opened = await assetPage(t, {
      path: fx.db,
      staged,
      beforeLoad: async (page) => {
        build = await routeCommand(page, suite.harness, "build_visual_mod_package", (args) => ({
          path: args.destination, fileName: "saved.spokewright-mod", modName: args.modName, databaseFile: "x.mrd", pakFile: "p_P.pak", assetCount: 1, size: 1, replaced: false,
        }));
      },
    });
    if (!opened) return;
    const { page, problems } = opened;
    const cell = await textCell(page);
    await editCell(page, cell.tableIndex, 0, cell.columnIndex, "Before the package");
    await openManager(page);
    await waitFooter(page, /^1 staged asset/);
    await footerButton(page, "Build Visual Mod").click();
    assert.equal(await shown(page, "toolOverlay"), false);
    await page.waitForFunction(() => document.getElementById("changesTitle").textContent === "Review before saving");
    const saved = join(work, "Saved-Copy.MRD");
    await suite.harness.script("dialog.save", { value: saved }, { value: join(work, "saved.spokewright-mod") });
    await page.click("#reviewSaveButton");
    await page.waitForFunction(() => !document.getElementById("continueSaveButton").disabled);
    await page.click("#continueSaveButton");
    await waitNotice(page, "Visual Mod created");
    assert.deepEqual(await suite.harness.calls("dialog.ask"), [], "the build was asked for: no question");
    assert.equal((await suite.harness.calls("dialog.save"))[1].args.defaultPath, join(work, "Saved-Copy.spokewright-mod"));
    assert.equal(build.log.length, 1);
    assert.equal(build.log[0].modName, "Saved Copy");
    assert.equal(build.log[0].databasePath, saved);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// Not a check: the page's heap once the whole list and its previews are in, for the record.
describe("the page's heap", { skip: skip ?? false }, () => {
  suite.test("after Load more to 100 with the previews cached", async (t) => {
    const opened = await assetPage(t);
    if (!opened) return;
    const { page } = opened;
    await openManager(page);
    await waitFooter(page, /48 of 100 shown$/);
    await footerButton(page, "Load more").click();
    await waitFooter(page, /96 of 100 shown$/);
    await footerButton(page, "Load more").click();
    await waitFooter(page, /100 of 100 shown$/);
    await page.waitForFunction(() => document.querySelectorAll("#toolBody [data-thumb]").length === 0, null, { timeout: 30000 });
    const session = await page.context().newCDPSession(page);
    await session.send("HeapProfiler.collectGarbage");
    const { usedSize, totalSize } = await session.send("Runtime.getHeapUsage");
    t.diagnostic(`heap after 100 assets with previews: used ${(usedSize / 1048576).toFixed(1)} MiB of ${(totalSize / 1048576).toFixed(1)} MiB`);
    await page.close();
  });
});

// The page as a Linux screen reader reads it: the desktop window's web view inside a private D-Bus
// session, its tree and events read from the AT-SPI bus. On every screen and overlay each visible text
// is on the bus, no control, header or image is unnamed and the column headers carry their visible
// labels; a notice arrives as children added to a live region, also one that follows another; the
// window's title follows the document's.
import assert from "node:assert/strict";
import { after, describe } from "node:test";
import { atspiSkipReason, fold, startReader } from "./support/atspi.mjs";
import { CYCLISTS, editCell, openTableAt, waitNotice } from "./support/edit-helpers.mjs";
import { ENGINE, until } from "./support/rig.mjs";
import { screenSuite } from "./support/screen-walk.mjs";
import { closeTool, integerColumn, waitTool } from "./support/tools.mjs";

const cannot = ENGINE === "webkit" ? atspiSkipReason() : "reads the bus of the desktop window's engine (SPOKEWRIGHT_ENGINE=webkit)";
const suite = cannot ? { skip: cannot } : await screenSuite("atspi", { browser: { webkit: { accessibilityBus: true } } });

/** Roles a reader must be able to name: controls, headers and images. */
const NAMED_ROLES = new Set([
  "push button", "toggle button", "check box", "radio button", "combo box", "entry", "password text", "spin button", "slider",
  "link", "menu item", "check menu item", "radio menu item", "page tab", "list box",
  "column header", "row header", "table column header", "table row header", "heading", "image",
]);
const COLUMN_HEADER = new Set(["column header", "table column header"]);

/**
 * In the page: the texts a user sees now, in document order, each with the element that holds it.
 * The topmost overlay shown is what a user sees (the rest is inert or covered); without one, the page
 * under the overlays. A drop-down shows its chosen option; a column header its label and the tooltip
 * behind it.
 */
function shownTexts() {
  const fold = (text) => text.replace(/\s+/g, " ").trim();
  const keyOf = (node) => {
    const step = (n) => n.localName + [...n.classList].filter((c) => !c.startsWith("is-")).map((c) => "." + c).join("");
    if (node.id) return "#" + node.id;
    const path = [step(node)];
    for (let up = node.parentElement; up !== null; up = up.parentElement) {
      if (up.id) {
        path.unshift("#" + up.id);
        break;
      }
      if (path.length < 3) path.unshift(step(up));
    }
    return path.join(" ");
  };
  const overlays = ["comparisonOverlay", "healthOverlay", "toolOverlay", "referenceOverlay", "changesDrawer"].map((id) => document.getElementById(id));
  const top = overlays.find((node) => !node.classList.contains("is-hidden"));
  const scope = top ?? document.body;
  const shown = (element) => {
    if (!top && overlays.some((overlay) => overlay.contains(element))) return false;
    if (element.closest("script, style, template, [aria-hidden=true], [inert]")) return false;
    return element.getClientRects().length > 0 && getComputedStyle(element).visibility === "visible";
  };
  // A control named by its own words: what it shows (an arrow, a number) is not read out beside it.
  const namedControl = (element) => {
    const control = element.closest("button, a[href], [role=button], [role=link], [role=option], [role=tab], [role=menuitem], [role=checkbox], [role=radio], [role=switch]");
    return control !== null && (control.hasAttribute("aria-label") || control.hasAttribute("aria-labelledby"));
  };
  const texts = [];
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => (node.parentElement?.closest("select, svg") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.nodeType === Node.ELEMENT_NODE) {
      const chosen = node.localName === "select" ? node.selectedOptions[0] : undefined;
      if (chosen && shown(node) && fold(chosen.label) !== "") texts.push({ key: keyOf(node), text: fold(chosen.label) });
      continue;
    }
    const text = fold(node.data);
    const parent = node.parentElement;
    if (text === "" || parent === null || namedControl(parent) || !shown(parent)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    if (range.getClientRects().length === 0) continue;
    texts.push({ key: keyOf(parent), text });
  }
  const headers = [...scope.querySelectorAll("[role=columnheader], th")]
    .filter(shown)
    .map((header) => ({ key: keyOf(header), label: fold(header.innerText), title: fold(header.title) }));
  return { texts, headers };
}

/** What the bus shows of the page: its nodes each with the id of the nearest element that has one, for the report. */
function placed(nodes) {
  const ids = [];
  return nodes.map((node) => {
    ids.length = node.depth;
    ids[node.depth] = node.attributes.id ? "#" + node.attributes.id : null;
    const near = ids.findLast((id) => id) ?? "the document";
    return { ...node, where: `${node.role} in ${near}` };
  });
}

/** The faults of the screen shown now, as the bus reads it against what the page draws. */
async function busFaults(page, reader) {
  // A screen still settling (a usage check answering, say) is read again: the two must be of one moment.
  let dom = await page.evaluate(shownTexts);
  let { nodes } = await reader.tree();
  for (let again = 0; again < 5; again++) {
    const after = await page.evaluate(shownTexts);
    if (JSON.stringify(after) === JSON.stringify(dom)) break;
    dom = after;
    ({ nodes } = await reader.tree());
  }
  const bus = placed(nodes);
  const faults = [];

  // Every text a user sees is somewhere in the names, descriptions or texts a reader is given.
  const heard = bus.map((n) => [n.name, n.description, n.text].map((t) => fold(t).toLowerCase()).join("\n")).join("\n");
  const missing = new Set();
  for (const { key, text } of dom.texts) if (!heard.includes(text.toLowerCase())) missing.add(`"${text}" (${key})`);
  faults.push(...[...missing].map((m) => `not on the bus: ${m}`));
  // In reading order: the texts found, in the page's order, each after the one before it. A text
  // found only past where the next one stands is missing in its place and heard elsewhere.
  let cursor = 0;
  for (const [i, { key, text }] of dom.texts.entries()) {
    const wanted = text.toLowerCase();
    if (!heard.includes(wanted)) continue;
    const at = heard.indexOf(wanted, cursor);
    const next = dom.texts[i + 1]?.text.toLowerCase();
    const nextAt = next === undefined ? -1 : heard.indexOf(next, cursor);
    const overtakes = at >= 0 && nextAt >= 0 && nextAt < at && heard.indexOf(next, at + wanted.length) < 0;
    if (at >= 0 && !overtakes) cursor = at + wanted.length;
    else faults.push(`not in reading order: "${text}" (${key})${i > 0 ? ` after "${dom.texts[i - 1].text}"` : ""}`);
  }

  const unnamed = new Map();
  for (const node of bus) {
    if (NAMED_ROLES.has(node.role) && fold(node.name) === "") unnamed.set(node.where, (unnamed.get(node.where) ?? 0) + 1);
  }
  for (const [where, count] of unnamed) faults.push(`unnamed: ${where}${count > 1 ? ` ×${count}` : ""}`);

  // A column header is named by its visible label; the tooltip's further words are its description.
  const headers = bus.filter((n) => COLUMN_HEADER.has(n.role));
  if (headers.length !== dom.headers.length) faults.push(`${headers.length} column headers on the bus for ${dom.headers.length} drawn`);
  for (const [i, header] of headers.entries()) {
    const drawn = dom.headers[i];
    if (!drawn) break;
    const name = fold(header.name);
    if (name === "" || !drawn.label.startsWith(name)) faults.push(`column header ${drawn.key} "${drawn.label}" is named "${name}"`);
    const told = `${name} ${fold(header.description)}`.toLowerCase();
    const untold = drawn.title.split(/\s+/).filter((word) => word !== "" && !told.includes(word.toLowerCase()));
    if (untold.length > 0) faults.push(`column header ${drawn.key}'s description "${fold(header.description)}" leaves out of its tooltip: ${untold.join(" ")}`);
  }
  return faults;
}

/** The texts of the children added to a live region since `mark`. */
function liveAdditions(reader, mark) {
  const live = (attributes) => Boolean(attributes["container-live"] || attributes.live);
  return reader
    .eventsSince(mark)
    .filter((event) => live(event.source.attributes) || (event.child ?? []).some((n) => live(n.attributes)))
    .flatMap((event) => (event.child ?? []).flatMap((n) => [fold(n.name), fold(n.text)]))
    .filter((text) => text !== "");
}

/** Waits until the children added to a live region since `mark` hold both texts. */
async function announced(reader, mark, { title, message }) {
  const holds = () => {
    const heard = liveAdditions(reader, mark);
    return heard.some((t) => t.includes(title)) && heard.some((t) => t.includes(message));
  };
  await until(holds, `"${title}" and "${message}" announced`, 5000).catch(() => {});
  return { announced: holds(), heard: liveAdditions(reader, mark) };
}

describe("the page on the accessibility bus", { skip: suite.skip ?? false }, () => {
  let reader = null;
  const readerOf = async () => (reader ??= await startReader(suite.browser.bus));
  // Before the browser's session bus goes.
  after(() => reader?.stop());

  suite.test("every screen and overlay publishes each text it shows, names every control, header and image, and labels its column headers", async () => {
    const bus = await readerOf();
    const { page, problems } = await suite.screenPage();
    const found = {};
    await suite.walk(page, async (screen) => {
      const faults = await busFaults(page, bus);
      if (faults.length > 0) found[screen] = faults;
    });
    assert.deepEqual(found, {});
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("a notice arrives in a live region as its title and message, also one that follows another while shown", async () => {
    const bus = await readerOf();
    const { page, problems } = await suite.screenPage();
    // WebKitGTK tells of changes only under objects a client has met, as a reader meets the page
    // it reads: the page's tree is read once before the notices come.
    await bus.tree();
    await bus.listen();
    let mark = bus.mark();
    await suite.harness.script("dialog.open", { value: suite.fx.db });
    await page.click("#emptyOpenButton");
    await waitNotice(page, "Database ready");
    const opened = { title: "Database ready", message: await page.textContent("#toastMessage") };
    const notices = [
      ["the open's notice", opened],
      ["a notice", { title: "Columns reset", message: "Every column is shown again" }],
      ["a notice that follows it at once", { title: "Could not save", message: "The disk is full" }],
    ];
    const heard = {};
    for (const [what, notice] of notices) {
      if (notice !== opened) {
        mark = bus.mark();
        await page.evaluate((n) => window.__frame.showNotice(n.title, n.message, n.title.startsWith("Could")), notice);
      }
      const answer = await announced(bus, mark, notice);
      if (!answer.announced) heard[what] = answer.heard;
    }
    await bus.quiet();
    assert.deepEqual(heard, {}, "each notice's title and message among the texts added to a live region");
    assert.deepEqual(problems, []);
    await page.close();
  });

  // A screen reader reads the source of every event while the page rebuilds its tree. WebKitGTK's web
  // process has been seen to crash under such a client (in its GL painting, by the cores); the page
  // must live through a session of the grid's work: tables opened, rows paged in as it scrolls, a
  // tool opened and closed, notices shown.
  suite.test("the page lives through a session of the grid's scrolling under a reader that reads every event", async () => {
    const bus = await readerOf();
    const { page, problems } = await suite.screenPage();
    await suite.openDatabase(page);
    const tables = await page.evaluate(() =>
      window.__frame.state.database.tables
        .map((t) => [t.index, t.rowCount])
        .sort((a, b) => b[1] - a[1])
        .slice(0, 3)
        .map(([index]) => index),
    );
    await bus.tree();
    await bus.follow();
    const end = Date.now() + 20_000;
    let rounds = 0;
    try {
      while (Date.now() < end) {
        rounds++;
        for (const index of tables) {
          await openTableAt(page, index);
          await page.evaluate(async () => {
            const viewport = document.getElementById("gridViewport");
            for (let i = 0; i < 40; i++) {
              viewport.scrollTop = i % 10 === 9 ? 0 : viewport.scrollTop + 108;
              await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 15)));
            }
          });
        }
        await page.click("#bulkButton");
        await waitTool(page, "Bulk edit · ");
        await closeTool(page);
        await page.evaluate((r) => window.__frame.showNotice("Round " + r, "Tables opened and scrolled", false), rounds);
      }
    } finally {
      const followed = await bus.unfollow();
      assert.ok(followed > 0, "the reader followed the page's events");
    }
    // The same page, alive: it answers, and the bus still shows its document.
    assert.equal(await page.evaluate(() => document.getElementById("gridViewport") !== null), true);
    assert.ok((await bus.tree()).nodes.length > 0, "the bus shows the page's document");
    assert.ok(rounds > 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("the window's title follows the document's", async () => {
    const bus = await readerOf();
    const { page, problems } = await suite.screenPage();
    const windowTitle = async () => (await bus.tree()).frames.map((f) => f.name);
    const follows = async (what) => {
      const wanted = await page.evaluate(() => document.title);
      const shown = await until(async () => ((await windowTitle()).includes(wanted) ? wanted : null), what, 5000).catch(async () => (await windowTitle()).join(", "));
      assert.equal(shown, wanted, what);
    };
    await follows("the welcome screen's title");
    await suite.openDatabase(page);
    await follows("the title with the database open");
    await openTableAt(page, CYCLISTS);
    await editCell(page, CYCLISTS, 0, await integerColumn(page), "3");
    assert.match(await page.evaluate(() => document.title), /^• /);
    await follows("the title with an unsaved change");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// What a screen reader is told, as the engine computes it: on every screen and overlay each control
// has a name, two controls share one only where they do the same thing, the search fields are named
// by their words and not by a key hint, and the only landmarks are the frame's.
import assert from "node:assert/strict";
import { describe } from "node:test";
import { accessibleNames } from "./support/accessible-names.mjs";
import { CYCLISTS, openCyclistWithHistory, openTableAt } from "./support/edit-helpers.mjs";
import { screenSuite } from "./support/screen-walk.mjs";
import { body, closeTool, integerColumn } from "./support/tools.mjs";

const suite = await screenSuite("accessible-names");

/** Names that mean the same action wherever a screen shows them more than once. */
const SAME_ACTION = new Set(["Close", "Cancel"]);

const CONTROLS = [
  "button", "input:not([type=hidden])", "select", "textarea", "a[href]",
  ...["button", "checkbox", "combobox", "gridcell", "link", "listbox", "menuitem", "menuitemcheckbox", "menuitemradio", "option", "radio",
    "scrollbar", "searchbox", "slider", "spinbutton", "switch", "tab", "textbox", "treeitem"].map((role) => `[role=${role}]`),
].join(", ");
const PROBE = "data-name-probe";

/**
 * Marks the controls a user meets now: those of the topmost overlay shown, else those of the page
 * under the overlays; drawn, and not hidden from assistive technology.
 */
function markControls(page) {
  return page.evaluate(
    ({ controls, probe }) => {
      for (const node of document.querySelectorAll(`[${probe}]`)) node.removeAttribute(probe);
      const overlays = ["comparisonOverlay", "healthOverlay", "toolOverlay", "referenceOverlay", "changesDrawer"].map((id) => document.getElementById(id));
      const top = overlays.find((node) => !node.classList.contains("is-hidden"));
      const scope = top ?? document.body;
      for (const node of scope.querySelectorAll(controls)) {
        if (!top && overlays.some((overlay) => overlay.contains(node))) continue;
        if (node.getClientRects().length === 0 || getComputedStyle(node).visibility === "hidden" || node.closest("[aria-hidden=true], [inert]")) continue;
        node.setAttribute(probe, "");
      }
    },
    { controls: CONTROLS, probe: PROBE },
  );
}

/** The faults of the controls shown now: a control without a name, a field named by its placeholder alone, a name two actions share. */
async function nameFaults(page) {
  await markControls(page);
  const named = await accessibleNames(page, `[${PROBE}]`);
  // The name a placeholder gives is gone once the field holds text, and not every reader speaks it.
  const placeholderOnly = await page.$$eval(`[${PROBE}][placeholder]`, (fields) =>
    fields.filter((f) => !f.hasAttribute("aria-label") && !f.hasAttribute("aria-labelledby") && ![...(f.labels ?? [])].some((l) => l.textContent.trim() !== "")).map((f) => f.id || f.placeholder),
  );
  const faults = [];
  for (const { key, role, name } of named) if (name.trim() === "") faults.push(`${key} (${role}) has no name`);
  for (const field of placeholderOnly) faults.push(`${field} is named by its placeholder alone`);
  const byName = new Map();
  for (const control of named) {
    const name = control.name.trim();
    if (name !== "" && !SAME_ACTION.has(name)) byName.set(name, [...(byName.get(name) ?? []), control]);
  }
  for (const [name, same] of byName) if (same.length > 1) faults.push(`"${name}" names ${same.length} controls: ${[...new Set(same.map((c) => c.key))].join(", ")}`);
  return faults;
}

describe("accessible names", { skip: suite.skip ?? false }, () => {
  suite.test("every control of every screen and overlay has a name of its own", async () => {
    const { page, problems } = await suite.screenPage();
    const found = {};
    await suite.walk(page, async (screen) => {
      const faults = await nameFaults(page);
      if (faults.length > 0) found[screen] = faults;
    });
    assert.deepEqual(found, {});
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("search fields are named by their placeholder's words, and controls repeated per target by their target", async () => {
    const { page, problems } = await suite.screenPage();
    /** Field cases: [selector, name, key shortcut or null]. */
    const field = (selector, name, shortcut = null) => ({ selector, role: "searchbox", names: () => [name], shortcut, texts: null });
    /** Repeated controls: their names in document order, and the text each still shows. */
    const repeated = (selector, names, texts) => ({ selector, role: "button", names, shortcut: null, texts });
    const identities = () => page.$$eval("#comparisonRowList .comparison-row:has(button) .comparison-row-head strong", (nodes) => nodes.map((n) => n.textContent));
    const matchedByPosition = () => page.$eval("#comparisonDetailHeader", (node) => node.textContent.includes("Matched by row position"));
    /** Controls named by what they show: their role, and their names read from the page by `names`. */
    const shown = (selector, role, names, more = {}) => ({ selector, role, shortcut: null, texts: null, ...more, names: () => nonEmpty(names(), selector) });
    const nonEmpty = async (list, selector) => {
      const names = await list;
      assert.ok(names.length > 0, `${selector} finds the controls it names`);
      return names;
    };
    /** A record's editors: "Edit ", the label shown beside the field, and the raw column in parentheses. */
    const fieldEditors = (selector) =>
      page.$$eval(selector, (nodes) => {
        const columns = new Map();
        for (const group of window.__frame.state.workspaceRecord.groups) {
          for (const { column } of group.fields) columns.set(`${group.tableIndex}:${group.rowIndex}:${column.position}`, column.name);
        }
        return nodes.map((node) => {
          const field = node.closest(".entity-field");
          return `Edit ${field.querySelector(".entity-field-name").textContent} (${columns.get(field.dataset.key)})`;
        });
      });
    const COLLECTION = "#entityGroups .entity-collection.is-open";
    // WebKit gives a number field the role of a text field.
    const NUMBER_FIELD = page.engine === "webkit" ? "textbox" : "spinbutton";
    /** The header's text above each of these cells of the open collection. */
    const columnsOf = (selector) =>
      page.$$eval(selector, (nodes) =>
        nodes.map((node) => {
          const cell = node.closest("[role=cell]");
          const place = [...cell.parentElement.children].indexOf(cell);
          return node.closest(".collection-grid").querySelectorAll(".collection-head")[place].textContent;
        }),
      );
    const cases = {
      "a workspace with a record": [
        field("#tableSearch", "Find a table"),
        field("#rowSearch", "Search cyclists", "Control+F"),
        // Its key hint is shown, not read: the shortcut says it.
        shown("#openButton", "button", async () => ["Open database"], { shortcut: "Control+O" }),
        shown("#entityGroups .entity-group.is-open input.entity-editor[type=text]", "textbox", () => fieldEditors("#entityGroups .entity-group.is-open input.entity-editor[type=text]")),
        shown("#entityGroups .entity-group.is-open input.entity-editor[type=number]", NUMBER_FIELD, () => fieldEditors("#entityGroups .entity-group.is-open input.entity-editor[type=number]")),
        {
          ...field(`${COLLECTION} .collection-search`, null),
          open: () => page.click("#entityGroups .entity-collection .entity-group-toggle"),
          names: () => page.$eval(`${COLLECTION} .entity-group-name`, (n) => ["Search " + n.textContent.toLowerCase()]),
        },
        // A record whose season history has rows: its editor, then the collection as a table named by
        // it, its columns headed by their labels, and a reference cell (a Tab stop) saying its column.
        shown(`${COLLECTION} .collection-editor`, NUMBER_FIELD, async () => [`Edit ${(await columnsOf(`${COLLECTION} .collection-editor`))[0]} (value_i_year)`], {
          open: async () => {
            await openCyclistWithHistory(page, suite.harness);
            await page.click('#entityGroups [data-collection="history"] > .entity-group-toggle');
            await page.waitForSelector(`${COLLECTION} .collection-cell`);
            await page.dblclick(`${COLLECTION} .collection-row [role=cell]:first-child .collection-cell`);
            await page.waitForSelector(`${COLLECTION} .collection-editor`);
          },
        }),
        shown(`${COLLECTION} .collection-scroll`, "table", () => page.$$eval(`${COLLECTION} .entity-group-name`, (nodes) => nodes.map((n) => n.textContent))),
        shown(`${COLLECTION} .collection-head`, "columnheader", () => page.$$eval(`${COLLECTION} .collection-head`, (nodes) => nodes.map((n) => n.textContent))),
        shown(`${COLLECTION} .collection-cell.has-reference`, "button", async () => {
          const texts = await page.$$eval(`${COLLECTION} .collection-cell.has-reference`, (nodes) => nodes.map((n) => n.textContent));
          const columns = await columnsOf(`${COLLECTION} .collection-cell.has-reference`);
          return texts.map((text, i) => `${text} · ${columns[i]}`);
        }),
      ],
      "a grid with a row selected": [field("#rowSearch", "Search this table", "Control+F")],
      "the reference picker": [field("#referenceSearch", "Search by name or ID")],
      "Search & views with a filter row": [
        { ...field('#toolBody [data-focus="view-name"]', "View name"), role: "textbox" },
        // Each row's × names the row it removes, and keeps its glyph and its title.
        shown("#toolBody .filter-remove", "button", async () => {
          const shownAs = await page.$$eval("#toolBody .filter-remove", (nodes) => nodes.map((n) => [n.textContent, n.title]));
          assert.deepEqual(shownAs, Array(3).fill(["×", "Remove filter"]));
          return ["Remove filter 1", "Remove filter 2", "Remove filter 3"];
        }, {
          open: async () => {
            for (const row of [1, 2]) {
              await page.click(body("Add filter"));
              await page.waitForSelector(`#toolBody [data-focus="filter-${row}-remove"]`);
            }
          },
        }),
      ],
      "bulk edit with its preview": [{ ...field('#toolBody [data-focus="preset-name"]', "Preset name"), role: "textbox" }],
      "the changes drawer": [
        repeated(
          "#changesList .change-entry button",
          async () => {
            const column = await page.evaluate((i) => window.__frame.state.tablePage.columns[i].displayName, await integerColumn(page));
            return [`Revert Cyclists row 1 · ${column}`, `Revert Cyclists row 2 · ${column}`];
          },
          ["Revert", "Revert"],
        ),
      ],
      "the comparison": [
        field("#comparisonSearch", "Find a table"),
        repeated(
          "#comparisonRowList .comparison-row button",
          async () => {
            const byPosition = await matchedByPosition();
            return (await identities()).map((identity) => "Open current row " + (byPosition ? identity.replace(/^Row /, "") : identity));
          },
          Array(50).fill("Open current row"),
        ),
      ],
      "the asset manager with an asset chosen": [field("#toolBody .asset-search", "Search asset name or Unreal path")],
      "the artwork settings": [
        repeated(
          "#toolBody .source-actions button",
          () => [
            "Change folder for YRX 2026 installation", "Clear YRX 2026 installation",
            "Choose folder for User overrides", "Clear User overrides",
            "Choose folder for Active mod", "Clear Active mod",
            "Choose folder for Exported game assets", "Clear Exported game assets",
          ],
          ["Change folder", "Clear", "Choose folder", "Clear", "Choose folder", "Clear", "Choose folder", "Clear"],
        ),
      ],
    };
    const seen = [];
    await suite.walk(page, async (screen) => {
      for (const c of cases[screen] ?? []) {
        if (c.open) await c.open();
        const what = `${screen}: ${c.selector}`;
        const named = await accessibleNames(page, c.selector);
        const names = await c.names();
        assert.deepEqual(named.map(({ role, name }) => ({ role, name })), names.map((name) => ({ role: c.role, name })), what);
        const shortcuts = await page.$$eval(c.selector, (nodes) => nodes.map((n) => n.getAttribute("aria-keyshortcuts")));
        assert.deepEqual(shortcuts, names.map(() => c.shortcut), `${what}: aria-keyshortcuts`);
        if (c.texts) {
          // The text shown stays, and starts the name, so that a user of voice control can say it.
          assert.deepEqual(await page.$$eval(c.selector, (nodes) => nodes.map((n) => n.textContent.trim())), c.texts, `${what}: texts`);
          for (const [i, { name }] of named.entries()) assert.ok(name.startsWith(c.texts[i] + " "), `${what}: "${name}" starts with its text`);
        }
        seen.push(what);
      }
    });
    const expected = Object.entries(cases).flatMap(([screen, list]) => list.map((c) => `${screen}: ${c.selector}`));
    assert.deepEqual(seen, expected, "every case was checked on its screen");
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("the title bar is the one banner, no overlay adds a landmark, and the drawer is a modal dialog", async () => {
    const { page, problems } = await suite.screenPage();
    const LANDMARKS = new Set(["banner", "contentinfo", "complementary", "navigation", "main", "search", "form"]);
    const found = {};
    await suite.walk(page, async (screen) => {
      const elements = await accessibleNames(page, "header, footer, aside, nav, main, section, form, search, [role=banner], [role=contentinfo], [role=complementary], [role=dialog]");
      const landmarks = elements.filter(({ role }) => LANDMARKS.has(role)).map(({ key, role }) => `${role} ${key}`);
      const frame = ["banner #titlebar", "complementary body div.app aside.sidebar", "navigation div.app aside.sidebar nav.sidebar-actions", "main body div.app main.workspace-area"];
      if (JSON.stringify(landmarks) !== JSON.stringify(frame)) found[screen] = landmarks;
    });
    assert.deepEqual(found, {});

    await closeTool(page);
    await page.click("#changesButton");
    await page.waitForSelector("#changesDrawer:not(.is-hidden)");
    assert.deepEqual(await accessibleNames(page, "#changesDrawer"), [{ key: "#changesDrawer", role: "dialog", name: "Pending changes" }]);
    assert.deepEqual(await page.$eval("#changesDrawer", (node) => [node.localName, node.getAttribute("aria-modal")]), ["div", "true"]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("the status text is a polite status region: each new status arrives as an added block child, and the path is a block too", async () => {
    const { page, problems } = await suite.screenPage();
    await suite.openDatabase(page);
    assert.deepEqual((await accessibleNames(page, "#statusText")).map(({ role }) => role), ["status"]);
    assert.equal(await page.$eval("#statusText", (node) => node.getAttribute("aria-live")), "polite");
    // WebKitGTK announces the children added to a live region, not a change of its text.
    await page.evaluate(() => {
      window.__statusAdded = [];
      new MutationObserver((records) => {
        for (const record of records) for (const node of record.addedNodes) window.__statusAdded.push(node.nodeType === Node.ELEMENT_NODE ? node.textContent : "text node");
      }).observe(document.getElementById("statusText"), { childList: true, subtree: true, characterData: true });
    });
    await openTableAt(page, CYCLISTS);
    await page.waitForFunction(() => document.getElementById("statusText").textContent.endsWith(" rows loaded"));
    const added = await page.evaluate(() => window.__statusAdded);
    assert.deepEqual(added, ["Loading Cyclists…", await page.textContent("#statusText")]);
    // Text that is itself a flex item WebKitGTK leaves off its accessibility bus: each sits in a block.
    const holders = await page.evaluate(() =>
      [document.getElementById("statusText").firstElementChild ?? document.getElementById("statusText"), document.getElementById("databasePath")].map((n) => getComputedStyle(n).display),
    );
    assert.deepEqual(holders, ["block", "block"]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

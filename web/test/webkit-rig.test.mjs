// The WebKitGTK rig at its edges, on the WebKitGTK and WebKitWebDriver this platform ships: what the
// tests of layout and focus rely on when they run there. Runs only with SPOKEWRIGHT_ENGINE=webkit.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { routeCommand } from "./support/routes.mjs";
import { ENGINE, openPage } from "./support/rig.mjs";
import { browserSuite } from "./support/suite.mjs";

const suite = ENGINE === "webkit" ? await browserSuite() : { skip: "runs in WebKitGTK only (SPOKEWRIGHT_ENGINE=webkit)" };
const { skip } = suite;

describe("the WebKitGTK rig", { skip: skip ?? false }, () => {
  const keyEvents = (page) =>
    page.evaluate(() => {
      window.__keys = [];
      window.addEventListener("keydown", (e) => window.__keys.push({ key: e.key, code: e.code, shift: e.shiftKey, ctrl: e.ctrlKey }), true);
    });

  // The window is the program's, without a toolbar: the page gets the whole size asked for.
  test("the viewport is the window at each size the page supports, and the page fills it", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness);
    for (const size of [{ width: 1000, height: 650 }, { width: 1280, height: 720 }, { width: 1920, height: 1080 }, { width: 1440, height: 900 }]) {
      await page.setViewportSize(size);
      const seen = await page.evaluate(() => ({ width: innerWidth, height: innerHeight, outer: outerWidth, body: document.body.getBoundingClientRect().height }));
      assert.deepEqual(seen, { width: size.width, height: size.height, outer: size.width, body: size.height }, `${size.width} × ${size.height}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("keys reach the page as WebKitGTK names them: Shift+Tab has no key value, only its code", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness);
    await keyEvents(page);
    for (const keys of ["Tab", "Shift+Tab", "Enter", "Escape", "Control+Shift+Z", "End"]) await page.keyboard.press(keys);
    const seen = await page.evaluate(() => window.__keys.filter((k) => !["Shift", "Control"].includes(k.key)));
    assert.deepEqual(seen, [
      { key: "Tab", code: "Tab", shift: false, ctrl: false },
      { key: "Unidentified", code: "Tab", shift: true, ctrl: false },
      { key: "Enter", code: "Enter", shift: false, ctrl: false },
      { key: "Escape", code: "Escape", shift: false, ctrl: false },
      { key: "Z", code: "KeyZ", shift: true, ctrl: true },
      { key: "End", code: "End", shift: false, ctrl: false },
    ]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("init scripts run before the page's own, routes answer and hold commands, and page errors are reported", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness, {
      expectErrors: true,
      beforeLoad: async (p) => {
        await p.addInitScript((mark) => (window.__before = { mark, pageStarted: document.getElementById("themeStatus") !== null }), "set");
      },
    });
    assert.deepEqual(await page.evaluate(() => window.__before), { mark: "set", pageStarted: false });

    const routed = await routeCommand(page, suite.harness, "get_table_page", () => ({ routed: true }), { hold: (args, n) => n === 1 });
    const call = (n) => page.evaluate((n) => fetch("/ipc/get_table_page", { method: "POST", headers: { "Content-Type": "application/json", "X-Spokewright-Token": new URLSearchParams(location.hash.slice(1)).get("token") }, body: JSON.stringify({ n }) }).then((r) => r.json()), n);
    assert.deepEqual(await call(0), { ok: true, value: { routed: true } });
    const held = call(1);
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(routed.held.length, 1, "the second call waits");
    routed.held[0]();
    assert.deepEqual(await held, { ok: true, value: { routed: true } });
    assert.deepEqual(routed.log, [{ n: 0 }, { n: 1 }]);

    // An error of a script of the page's own origin, as the page's own would be.
    await page.route(`${suite.harness.origin}/__test/throws.js`, (route) =>
      route.fulfill({ status: 200, contentType: "text/javascript", body: 'setTimeout(() => { throw new Error("thrown in a timer"); });' }),
    );
    await page.evaluate(() => new Promise((resolve) => {
      const script = document.createElement("script");
      script.src = "/__test/throws.js";
      script.onload = () => setTimeout(resolve, 50);
      document.head.append(script);
    }));
    await page.evaluate(() => 1);
    assert.deepEqual(problems, ["page error: thrown in a timer"]);
    await page.close();
  });
});

// The test host is the program's window at its edges too: a press within 5 px of the window's edge
// resizes the window and never reaches the page, so a test cannot press there what users cannot.
describe("the WebKitGTK window's edges", { skip: skip ?? false }, () => {
  test("a press 2 px inside the right edge is the window's, one 8 px inside reaches the page", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness);
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.evaluate(() => {
      window.__presses = [];
      for (const type of ["pointerdown", "mousedown", "mouseup", "click"])
        window.addEventListener(type, (e) => window.__presses.push(`${type} ${e.clientX}`), true);
    });
    await page.mouse.click(1440 - 2, 450);
    await page.mouse.click(1440 - 8, 450);
    assert.deepEqual(await page.evaluate(() => window.__presses), ["pointerdown 1432", "mousedown 1432", "mouseup 1432", "click 1432"]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// Every screen and overlay at each window size the page supports, as the engine draws it (this file
// runs in Chromium and in WebKitGTK): no control outside the window or covered at its centre, no
// text cut without an ellipsis or running below its box or the window (the status bar with a long
// path among them), the page no wider than the window, and no error in the console.
import assert from "node:assert/strict";
import { describe } from "node:test";
import { isDeepStrictEqual } from "node:util";
import { layoutFindings } from "./support/layout.mjs";
import { screenSuite } from "./support/screen-walk.mjs";
import { closeTool } from "./support/tools.mjs";

const suite = await screenSuite("screens");

describe("every screen at 1440 × 900, 1280 × 720 and 1000 × 650", { skip: suite.skip ?? false }, () => {
  suite.test("each control whole in the window and on top, each text whole or with an ellipsis, no console error", async () => {
    const { page, problems } = await suite.screenPage();
    const errors = [];
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    const findings = {};
    const check = async (screen) => {
      const found = await layoutFindings(page);
      if (found.length > 0) findings[screen] = found;
    };
    await suite.walk(page, check);
    // The walk's database lies under a path of about 120 characters; the other one, about 160.
    await closeTool(page);
    await suite.harness.script("dialog.open", { value: suite.fx.other });
    await suite.harness.script("dialog.confirm", { value: true });
    await page.click("#openButton");
    await page.waitForFunction((path) => document.getElementById("databasePath").textContent === path, suite.fx.other);
    await page.waitForFunction(() => window.__frame.state.workspaceRecord !== null);
    await check("a workspace of the database under the longer path");
    assert.deepEqual(findings, {});
    assert.deepEqual(errors, []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  suite.test("the status bar stays one line 28 px high: the path gives way first, the status only once it alone is wider than the bar", async () => {
    const { page, problems } = await suite.screenPage();
    await suite.openDatabase(page);
    const long = "/home/player/" + "Velmora saves/".repeat(20) + "career.mrd";
    // [status, path, whether the status shows whole]
    const cases = [
      ["120 rows loaded", suite.fx.other, true],
      ["New Cyclists row created from the selected template · not yet saved", long, true],
      ["Cell updated · not yet saved · ".repeat(12), suite.fx.db, false],
    ];
    const found = [];
    for (const size of [{ width: 1280, height: 720 }, { width: 1000, height: 650 }]) {
      await page.setViewportSize(size);
      for (const [status, path, whole] of cases) {
        await page.evaluate(([s, p]) => {
          window.__frame.setStatus(s);
          document.getElementById("databasePath").textContent = p;
        }, [status, path]);
        const bar = await page.evaluate(() => {
          const box = document.querySelector(".status-bar").getBoundingClientRect();
          const status = document.getElementById("statusText");
          const line = status.firstElementChild ?? status;
          const path = document.getElementById("databasePath");
          const lines = (node) => {
            const range = document.createRange();
            range.selectNodeContents(node);
            return new Set([...range.getClientRects()].filter((r) => r.height > 0).map((r) => Math.round(r.top))).size;
          };
          const inside = (node) => {
            const range = document.createRange();
            range.selectNodeContents(node);
            return [...range.getClientRects()].every((r) => r.height === 0 || (r.top >= box.top && r.bottom <= box.bottom));
          };
          return {
            height: box.height,
            lines: [lines(line), lines(path)],
            inside: inside(line) && inside(path),
            statusWhole: line.scrollWidth <= line.clientWidth,
            cutWithEllipsis: [line, path].every((n) => n.scrollWidth <= n.clientWidth || getComputedStyle(n).textOverflow === "ellipsis"),
            pathShown: path.clientWidth,
            pageWidth: document.scrollingElement.scrollWidth,
          };
        });
        const expected = { height: 28, lines: [1, 1], inside: true, statusWhole: whole, cutWithEllipsis: true, pageWidth: size.width };
        const { pathShown, ...seen } = bar;
        if (!isDeepStrictEqual(seen, expected)) found.push({ size: `${size.width} × ${size.height}`, status: status.slice(0, 40), seen });
        // A status wider than the bar leaves the path no room.
        if (!whole && pathShown > 0) found.push({ size: `${size.width} × ${size.height}`, status: status.slice(0, 40), pathShown });
      }
    }
    assert.deepEqual(found, []);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

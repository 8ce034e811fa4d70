// Every screen and overlay at each window size the page supports, as the engine draws it (this file
// runs in Chromium and in WebKitGTK): no control outside the window or covered at its centre, no
// text cut without an ellipsis or running below its box or the window (the status bar with a long
// path among them), the page no wider than the window, and no error in the console.
import assert from "node:assert/strict";
import { describe } from "node:test";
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
});

// Every screen and overlay at each window size the page supports, as the engine draws it (this file
// runs in Chromium and in WebKitGTK): no control outside the window or covered at its centre, no
// text cut without an ellipsis, the page no wider than the window, and no error in the console.
import assert from "node:assert/strict";
import { describe } from "node:test";
import { layoutFindings } from "./support/layout.mjs";
import { screenSuite } from "./support/screen-walk.mjs";

const suite = await screenSuite("screens");

describe("every screen at 1440 × 900, 1280 × 720 and 1000 × 650", { skip: suite.skip ?? false }, () => {
  suite.test("each control whole in the window and on top, each text whole or with an ellipsis, no console error", async () => {
    const { page, problems } = await suite.screenPage();
    const errors = [];
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    const findings = {};
    await suite.walk(page, async (screen) => {
      const found = await layoutFindings(page);
      if (found.length > 0) findings[screen] = found;
    });
    assert.deepEqual(findings, {});
    assert.deepEqual(errors, []);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The updates tool against spokewright-harness, with the shell's updater scripted.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openPage, pageBuildRecord, until } from "./support/rig.mjs";
import { browserSuite } from "./support/suite.mjs";

const suite = await browserSuite();
const { skip } = suite;

const UPDATE = { rid: 7, version: "0.4.0", date: "2026-03-01T09:00:00Z", body: "\n  Faster grid.\n\n" };
// The update host the page was built with: the build's own setting, which the page shows.
const host = () => pageBuildRecord().settings.updateHost;

/** The frame page with automatic checks off unless asked, so only the test's checks take the scripts. */
async function updatesPage({ automatic = false } = {}) {
  return openPage(suite.browser, suite.harness, {
    frame: true,
    beforeLoad: (page) =>
      page.addInitScript((value) => {
        // The browser context keeps storage across the tests' pages.
        if (value === null) localStorage.removeItem("spokewright.update-checks-enabled.v1");
        else localStorage.setItem("spokewright.update-checks-enabled.v1", value);
      }, automatic ? null : "false"),
  });
}

const text = (page, selector) => page.textContent(selector);
const notice = async (page) => ({ title: await text(page, "#toastTitle"), message: await text(page, "#toastMessage") });
const waitText = (page, selector, expected) =>
  page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent?.includes(t), [selector, expected]);
const footerButtons = (page) =>
  // Disabled, or (the button whose own call runs) unavailable through aria-disabled.
  page.$$eval("#toolFooter button", (nodes) => nodes.map((b) => ({ label: b.textContent, disabled: b.disabled || b.getAttribute("aria-disabled") === "true" })));

describe("checking", { skip: skip ?? false }, () => {
  test("answers: an update, none, or a failure; each with its notice, status and footer", async () => {
    const cases = [
      {
        name: "offered",
        answer: { value: UPDATE },
        notice: { title: "Update available", message: "Spokewright 0.4.0 is ready to install." },
        status: "Spokewright 0.4.0 is available",
        sidebar: "Update 0.4.0 available",
        footer: ["Check again", "Later", "Install and restart"],
      },
      {
        name: "none",
        answer: { value: null },
        notice: { title: "Spokewright is up to date", message: "Version 0.3.0 is the newest available release." },
        status: "You're up to date",
        sidebar: "Spokewright 0.3.0 · Check for updates",
        footer: ["Check again", "Close"],
      },
      {
        name: "failed",
        answer: { error: "Could not reach the update server: timeout" },
        notice: { title: "Could not check for updates", message: "Could not reach the update server: timeout" },
        status: "Could not check for updates",
        sidebar: "Spokewright 0.3.0 · Check for updates",
        footer: ["Check again", "Close"],
      },
    ];
    for (const c of cases) {
      await suite.harness.reset();
      await suite.harness.script("updater.check", c.answer);
      const { page, problems } = await updatesPage();
      await page.click("#updateButton");
      await waitText(page, "#toastTitle", c.notice.title);
      assert.deepEqual(await notice(page), c.notice, c.name);
      assert.equal(await text(page, "#toolTitle"), "Spokewright updates");
      assert.equal(await text(page, ".update-status strong"), c.status, c.name);
      assert.equal(await text(page, "#updateButton"), c.sidebar, c.name);
      assert.deepEqual((await footerButtons(page)).map((b) => b.label), c.footer, c.name);
      assert.equal(await text(page, "#toolFooter .footer-note"), "Stable channel · " + host());
      assert.deepEqual((await suite.harness.calls("updater.check")).map((call) => call.args), [{ timeoutMs: 15000 }], c.name);
      assert.deepEqual(problems, []);
      await page.close();
    }
  });

  test("an offered update shows its date, its trimmed notes, the host and the automatic-check box", async () => {
    await suite.harness.script("updater.check", { value: UPDATE });
    const { page, problems } = await updatesPage();
    await page.click("#updateButton");
    await waitText(page, ".update-status strong", "is available");
    const published = await page.evaluate(() => new Intl.DateTimeFormat(undefined, { dateStyle: "medium" }).format(new Date("2026-03-01T09:00:00Z")));
    assert.equal(await text(page, ".update-status span"), `Published ${published}.`);
    assert.equal(await text(page, ".update-notes strong"), "Release notes · 0.4.0");
    assert.equal(await text(page, ".update-notes p"), "Faster grid.");
    assert.ok((await text(page, ".update-intro p")).includes(`checked securely through ${host()} and must carry`));
    assert.equal(await page.isChecked(".check-field input"), false);

    await page.check(".check-field input");
    assert.equal(await page.evaluate(() => localStorage.getItem("spokewright.update-checks-enabled.v1")), "true");
    assert.deepEqual(await notice(page), { title: "Automatic checks enabled", message: "Spokewright will check whenever it starts." });
    await page.uncheck(".check-field input");
    assert.equal(await page.evaluate(() => localStorage.getItem("spokewright.update-checks-enabled.v1")), "false");
    assert.equal(await text(page, "#toastTitle"), "Automatic checks disabled");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("blank notes and no date use the fixed texts; a different answer releases the held handle", async () => {
    await suite.harness.script("updater.check", { value: UPDATE }, { value: { rid: 8, version: "0.4.1", date: null, body: "\n \n" } });
    const { page, problems } = await updatesPage();
    await page.click("#updateButton");
    await waitText(page, ".update-status strong", "0.4.0 is available");
    await page.click("#toolFooter >> text=Check again");
    await waitText(page, ".update-status strong", "0.4.1 is available");
    assert.equal(await text(page, ".update-status span"), "A newer signed release is ready to install.");
    assert.equal(await text(page, ".update-notes p"), "No release notes were provided for this update.");
    await until(async () => (await suite.harness.calls("updater.release")).length === 1, "the release of the old handle");
    assert.deepEqual((await suite.harness.calls("updater.release"))[0].args, { rid: 7 });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a check that answers while a control has the focus leaves the focus on it", async () => {
    await suite.harness.script("updater.check", { value: null });
    const { page, problems } = await updatesPage();
    let release;
    const held = new Promise((resolve) => {
      page.route(`${suite.harness.origin}/__shell/call/updater.check`, (route) => {
        release = () => route.continue();
        resolve();
      });
    });
    await page.click("#updateButton");
    await held;
    await page.focus("#toolFooter >> text=Close");
    release();
    await waitText(page, ".update-status strong", "You're up to date");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Close");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the silent check after start-up opens the tool when it finds an update, without a notice", async () => {
    await suite.harness.script("updater.check", { value: UPDATE });
    const { page, problems } = await updatesPage({ automatic: true });
    await page.waitForFunction(() => document.getElementById("toolTitle")?.textContent === "Spokewright updates", null, { timeout: 10000 });
    assert.equal(await text(page, ".update-status strong"), "Spokewright 0.4.0 is available");
    assert.equal(await page.isVisible("#toast"), false);
    assert.equal(await text(page, "#updateButton"), "Update 0.4.0 available");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("installing", { skip: skip ?? false }, () => {
  async function offeredPage() {
    await suite.harness.script("updater.check", { value: UPDATE });
    const opened = await updatesPage();
    await opened.page.click("#updateButton");
    await waitText(opened.page, ".update-status strong", "is available");
    return opened;
  }

  /** Holds the download call until the test lets it answer, so that progress can be sent meanwhile. */
  async function holdDownload(page) {
    let release;
    const held = new Promise((resolve) => {
      page.route(`${suite.harness.origin}/__shell/call/updater.download_and_install`, (route) => {
        resolve();
        release = () => route.continue();
      });
    });
    return { held, release: () => release() };
  }

  const progress = (page, detail) =>
    page.evaluate((d) => window.dispatchEvent(new CustomEvent("spokewright-shell", { detail: { event: "update-progress", rid: 7, ...d } })), detail);

  test("progress with a length fills the bar; the install returns and the process restarts", async () => {
    const { page, problems } = await offeredPage();
    const download = await holdDownload(page);
    await page.click("#toolFooter >> text=Install and restart");
    await download.held;
    assert.equal(await page.isVisible("#busyOverlay"), true);
    assert.equal(await text(page, "#busyTitle"), "Installing Spokewright 0.4.0…");
    assert.equal(await text(page, "#busyDetail"), "Downloading and verifying the signed installer");
    assert.deepEqual(await footerButtons(page), [
      { label: "Check again", disabled: true },
      { label: "Later", disabled: true },
      { label: "Installing…", disabled: true },
    ]);

    await progress(page, { kind: "Started", contentLength: 2048 });
    await progress(page, { kind: "Progress", chunkLength: 1024 });
    // An event of another handle is not this download's.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("spokewright-shell", { detail: { event: "update-progress", rid: 99, kind: "Progress", chunkLength: 1024 } })));
    assert.equal(await text(page, "#busyDetail"), "50% downloaded");
    assert.equal(await text(page, ".update-status strong"), "Installing Spokewright 0.4.0");
    assert.equal(await text(page, ".update-status span"), "50% downloaded · 1.0 KB of 2.0 KB");
    assert.equal(await page.$eval(".update-progress-fill", (node) => node.style.width), "50%");
    await progress(page, { kind: "Finished" });
    assert.equal(await text(page, "#busyDetail"), "100% downloaded");

    download.release();
    await until(async () => (await suite.harness.calls("process.restart")).length === 1, "the restart");
    assert.deepEqual((await suite.harness.calls("updater.download_and_install")).map((c) => c.args), [{ rid: 7, timeoutMs: 120000 }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a download without a length shows no bar", async () => {
    const { page, problems } = await offeredPage();
    const download = await holdDownload(page);
    await page.click("#toolFooter >> text=Install and restart");
    await download.held;
    await progress(page, { kind: "Started", contentLength: null });
    await progress(page, { kind: "Progress", chunkLength: 4096 });
    assert.equal(await text(page, "#busyDetail"), "Downloading and verifying the signed installer");
    assert.equal(await text(page, ".update-status span"), "Downloading and verifying the signed installer…");
    assert.equal(await page.$(".update-progress"), null);
    download.release();
    await until(async () => (await suite.harness.calls("process.restart")).length === 1, "the restart");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a failed install returns to the offered update with its error", async () => {
    const { page, problems } = await offeredPage();
    await suite.harness.script("updater.download_and_install", { error: "The downloaded update does not match its signature" });
    await page.click("#toolFooter >> text=Install and restart");
    await waitText(page, "#toastTitle", "Update was not installed");
    assert.equal(await text(page, "#toastMessage"), "The downloaded update does not match its signature");
    assert.equal(await page.isVisible("#busyOverlay"), false);
    assert.equal(await text(page, ".update-status strong"), "Spokewright 0.4.0 is available");
    assert.deepEqual((await footerButtons(page)).at(-1), { label: "Install and restart", disabled: false });
    assert.equal((await suite.harness.calls("process.restart")).length, 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("unsaved changes refuse the install: the note, a disabled button, no download", async () => {
    await suite.harness.script("updater.check", { value: UPDATE });
    const { page, problems } = await updatesPage();
    await page.evaluate(() => window.__frame.setDirty(true));
    await page.click("#updateButton");
    await waitText(page, ".update-status strong", "is available");
    assert.equal(await text(page, ".update-blocked"), "Save or revert your database changes before installing. The update must restart Spokewright.");
    assert.deepEqual((await footerButtons(page)).at(-1), { label: "Install and restart", disabled: true });
    await page.click("#toolFooter >> text=Install and restart", { force: true });
    await page.waitForTimeout(100);
    assert.equal((await suite.harness.calls("updater.download_and_install")).length, 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

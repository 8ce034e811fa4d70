// The life of a browser suite: one harness and one browser for the file, the harness reset before
// each test, all stopped after; for the native suites also a temporary folder with their fixtures.
import { AssertionError } from "node:assert";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { editorPage, nativeReason, spyCommand } from "./edit-helpers.mjs";
import { launchBrowser, skipReason, stalePageProblem, startHarness } from "./rig.mjs";

/**
 * One harness and one browser for the file's browser tests, both stopped after; with `reset`, the
 * harness reset before each test. `skip` says, before any hook runs, why no browser test can run.
 * A harness whose page this checkout did not build fails every test of the file (`stalePageProblem`).
 * `setup(suite)` runs once both have started, `cleanup(suite)` once both have stopped: in the same
 * hooks, since the hooks of one file's top level run side by side. `browser` are the browser's options
 * (see launchBrowser).
 */
export async function browserSuite({ reset = true, setup, cleanup, browser } = {}) {
  const suite = { skip: skipReason(), harness: null, browser: null };
  const stale = suite.skip ? null : await stalePageProblem();
  before(async () => {
    // Fails each of the file's tests with the reason: a run on another page proves nothing of this one.
    if (stale) throw new Error(stale);
    if (suite.skip) return;
    suite.harness = await startHarness();
    suite.browser = await launchBrowser(browser);
    if (setup) await setup(suite);
  });
  after(async () => {
    await suite.browser?.close();
    await suite.harness?.stop();
    if (cleanup) cleanup(suite);
  });
  if (reset) {
    beforeEach(async () => {
      if (suite.harness) await suite.harness.reset();
    });
  }
  return suite;
}

/**
 * A browser suite with a temporary folder for its fixtures. `reason` says, once the suite's `before`
 * has run, why the native tests cannot (no harness command, no mrd-gen, fixtures not written).
 * `fixtures(suite)` writes into `suite.folder`, may use `suite.harness`, and may answer a reason of its
 * own; an assertion failing in it fails the file's tests rather than skipping them.
 */
export async function nativeSuite(name, { fixtures, browser } = {}) {
  const suite = await browserSuite({
    browser,
    setup: async () => {
      suite.folder = mkdtempSync(join(tmpdir(), `spokewright-${name}-`));
      suite.reason = await nativeReason(suite.harness, suite.folder);
      if (suite.reason || !fixtures) return;
      try {
        suite.reason = (await fixtures(suite)) ?? null;
      } catch (error) {
        if (error instanceof AssertionError) throw error;
        suite.reason = `the fixtures could not be written: ${String(error.stderr ?? error.message).trim()}`;
      }
    },
    cleanup: () => {
      if (suite.folder) rmSync(suite.folder, { recursive: true, force: true });
    },
  });
  Object.assign(suite, { folder: null, reason: null });
  /** A test that skips, with the suite's reason, when the native tests cannot run. */
  suite.test = (name, body) =>
    test(name, async (t) => {
      if (suite.reason) return t.skip(suite.reason);
      return body(t);
    });
  /** A page with the folder's `name` open and a spy on its page requests; null (the test skipped) when the suite can't run. */
  suite.openWithPageSpy = async (t, name, { keepStorage = false } = {}) => {
    if (suite.skip || suite.reason) {
      t.skip(suite.skip ?? suite.reason);
      return null;
    }
    let pages;
    const { page, problems } = await editorPage(suite.browser, suite.harness, {
      path: join(suite.folder, name),
      keepStorage,
      beforeLoad: async (p) => (pages = await spyCommand(p, suite.harness, "get_table_page")),
    });
    return { page, problems, pages };
  };
  return suite;
}

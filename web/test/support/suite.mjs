// The life of a browser suite on the native harness: one harness and one browser for the file, a
// temporary folder with the suite's fixtures, the harness reset before each test, all stopped after.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach } from "node:test";
import { editorPage, nativeReason, spyCommand } from "./edit-helpers.mjs";
import { launchBrowser, servedPageReason, skipReason, startHarness } from "./rig.mjs";

/**
 * `skip` says, before any hook runs, why no browser test can run; `reason` says, once the suite's
 * `before` has run, why the native tests cannot (no harness command, no mrd-gen, fixtures not written).
 * `fixtures(suite)` writes into `suite.folder` and may use `suite.harness`.
 */
export async function nativeSuite(name, { fixtures } = {}) {
  const suite = { skip: skipReason() ?? (await servedPageReason()), harness: null, browser: null, folder: null, reason: null };
  before(async () => {
    if (suite.skip) return;
    suite.harness = await startHarness();
    suite.browser = await launchBrowser();
    suite.folder = mkdtempSync(join(tmpdir(), `spokewright-${name}-`));
    suite.reason = await nativeReason(suite.harness, suite.folder);
    if (suite.reason || !fixtures) return;
    try {
      await fixtures(suite);
    } catch (error) {
      suite.reason = `the fixtures could not be written: ${String(error.stderr ?? error.message).trim()}`;
    }
  });
  after(async () => {
    await suite.browser?.close();
    await suite.harness?.stop();
    if (suite.folder) rmSync(suite.folder, { recursive: true, force: true });
  });
  beforeEach(async () => {
    if (!suite.skip) await suite.harness.reset();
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

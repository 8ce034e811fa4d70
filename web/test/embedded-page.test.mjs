// The page as the program embeds it, with none of the tests' own code in it: its own script starts it
// under the program's policy. And a run on a harness whose page this checkout did not build fails,
// naming the command that rebuilds it, rather than testing another page or skipping.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { openPage, pageBuild, pageBuildRecord } from "./support/rig.mjs";
import { browserSuite } from "./support/suite.mjs";

const suite = await browserSuite();
const { skip } = suite;

describe("the embedded page", { skip: skip ?? false }, () => {
  test("loads as built, with its own one script and no test handle, and shows the build's update host", async () => {
    const built = /<script type="module" src="([^"]+)"><\/script>/.exec(readFileSync(join(pageBuild().page, "index.html"), "utf8"));
    assert.ok(built, "the built index.html loads one module script");
    await suite.harness.script("updater.check", { value: null });
    const { page, problems } = await openPage(suite.browser, suite.harness);
    const seen = await page.evaluate(() => ({
      scripts: [...document.querySelectorAll('script[type="module"]')].map((node) => node.getAttribute("src")),
      handles: ["__frame", "__grid"].filter((name) => name in window),
    }));
    assert.deepEqual(seen, { scripts: [built[1]], handles: [] });

    await page.click("#updateButton");
    await page.waitForFunction(() => document.getElementById("toolTitle").textContent === "Spokewright updates");
    await page.waitForFunction(() => document.querySelector("#toolFooter .footer-note")?.textContent.startsWith("Stable channel · "));
    assert.equal(await page.textContent("#toolFooter .footer-note"), "Stable channel · " + pageBuildRecord().settings.updateHost);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("a harness whose page this checkout did not build", { skip: skip ?? false }, () => {
  const folders = [];
  after(() => folders.forEach((folder) => rmSync(folder, { recursive: true, force: true })));

  /** A build tree holding the harness (linked) beside a copy of its page and test bundles, as `alter` leaves them. */
  function buildTree(alter) {
    const tree = mkdtempSync(join(tmpdir(), "spokewright-stale-"));
    folders.push(tree);
    const { page, tests } = pageBuild();
    mkdirSync(join(tree, "tools/harness"), { recursive: true });
    symlinkSync(process.env.SPOKEWRIGHT_HARNESS, join(tree, "tools/harness/spokewright-harness"));
    cpSync(page, join(tree, "web-dist"), { recursive: true });
    cpSync(tests, join(tree, "web-test"), { recursive: true });
    alter(tree);
    return tree;
  }

  const cases = [
    {
      name: "its build recorded other sources",
      alter: (tree) => writeFileSync(join(tree, "web-test/build.json"), JSON.stringify({ ...pageBuildRecord(), sources: "0".repeat(64) })),
      says: "was built from other sources than this checkout's web/",
    },
    {
      name: "it embeds another page than its build wrote",
      alter: (tree) => writeFileSync(join(tree, "web-dist/index.html"), "<!doctype html><title>older</title>"),
      says: "serves another /index.html than the build wrote",
    },
    {
      name: "its build made no test bundles",
      alter: (tree) => rmSync(join(tree, "web-test"), { recursive: true }),
      says: "no record of the page's build",
    },
  ];

  test("fails a test file's run, not skips it, and names the command that rebuilds it", () => {
    const file = fileURLToPath(new URL("./updates.test.mjs", import.meta.url));
    for (const c of cases) {
      const tree = buildTree(c.alter);
      // A run of its own, not a child of this file's runner (which the runner's context variable would make it).
      const { NODE_TEST_CONTEXT: _, ...env } = process.env;
      const run = spawnSync(process.execPath, ["--test", "--test-reporter=tap", file], {
        env: { ...env, SPOKEWRIGHT_HARNESS: join(tree, "tools/harness/spokewright-harness") },
        encoding: "utf8",
        timeout: 120000,
      });
      const output = run.stdout + run.stderr;
      assert.notEqual(run.status, 0, `${c.name}: the run fails\n${output}`);
      assert.ok(output.includes(c.says), `${c.name}: says why\n${output}`);
      assert.ok(output.includes(`rebuild it from the checkout's root with: cmake --build ${tree} --target spokewright-harness`), `${c.name}: names the command\n${output}`);
      assert.match(output, /^# pass 0$/m, c.name);
      assert.match(output, /^# skipped 0$/m, c.name);
    }
  });
});

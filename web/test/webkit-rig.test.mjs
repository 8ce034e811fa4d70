// The WebKitGTK rig at its edges, on the WebKitGTK and WebKitWebDriver this platform ships: what the
// tests of layout and focus rely on when they run there. Runs only with SPOKEWRIGHT_ENGINE=webkit,
// but for the layout findings' allowance for overlay scroll bars, which is checked in both engines.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { after, describe, test } from "node:test";
import { routeCommand } from "./support/routes.mjs";
import { layoutFindings } from "./support/layout.mjs";
import { ENGINE, openPage } from "./support/rig.mjs";
import { browserSuite } from "./support/suite.mjs";
import { launchWebKit, WEBKIT_DRIVER } from "./support/webkit.mjs";

const suite = await browserSuite();
const skip = suite.skip ?? (ENGINE === "webkit" ? null : "runs in WebKitGTK only (SPOKEWRIGHT_ENGINE=webkit)");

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

  test("keys reach the page as WebKitGTK names them: Shift+Tab by its code, its key value Tab or none", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness);
    await keyEvents(page);
    for (const keys of ["Tab", "Shift+Tab", "Enter", "Escape", "Control+Shift+Z", "End"]) await page.keyboard.press(keys);
    const seen = await page.evaluate(() => window.__keys.filter((k) => !["Shift", "Control"].includes(k.key)));
    // WebKitGTK names no key for Shift+Tab ("Unidentified"); the page goes by the code, as it would
    // once the engine names it.
    assert.ok(["Tab", "Unidentified"].includes(seen[1]?.key), `Shift+Tab's key value: ${seen[1]?.key}`);
    assert.deepEqual(seen.with(1, { ...seen[1], key: "Tab or Unidentified" }), [
      { key: "Tab", code: "Tab", shift: false, ctrl: false },
      { key: "Tab or Unidentified", code: "Tab", shift: true, ctrl: false },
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

  test("a route handler that throws is reported as the page's error, its request answered 502", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness);
    await page.route(`${suite.harness.origin}/__test/broken`, () => {
      throw new Error("the handler's own fault");
    });
    assert.equal(await page.evaluate(() => fetch("/__test/broken").then((r) => r.status)), 502);
    assert.deepEqual(problems, [`page error: the route of ${suite.harness.origin}/__test/broken threw: the handler's own fault`]);
    await page.close();
  });

  test("roles and names are read with what the page says of the same elements; an element not drawn has none", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness);
    await page.evaluate(() => {
      for (const [id, hidden] of [["rigNamed", false], ["rigUndrawn", true]]) {
        const button = document.createElement("button");
        button.id = id;
        button.textContent = id;
        button.hidden = hidden;
        document.body.append(button);
      }
    });
    assert.deepEqual(await page.computedAccessibility("#rigNamed, #rigUndrawn", "(node) => ({ key: node.id })"), [
      { key: "rigNamed", role: "button", name: "rigNamed" },
      { key: "rigUndrawn", role: "", name: "" },
    ]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  // Two buttons that the selector both finds; as the pointer arrives at the first, the page moves,
  // covers or redraws it. The page must see one press and one click, on the one meant.
  const clickCases = [
    { arrival: "swap", what: "the two swap places: the second, now under the pointer, is not the one meant", clicked: "first" },
    { arrival: "cover", what: "a cover comes over it for a moment: the press on the cover is held back and made again", clicked: "first" },
    { arrival: "redraw", what: "it is drawn anew in its place: the press lands in the new one, which the selector finds now", clicked: "first, drawn anew" },
  ];
  for (const [index, { arrival, what, clicked }] of clickCases.entries()) {
    test(`a click lands in the element found for it when, as the pointer arrives, ${what}`, async () => {
      const { page, problems } = await openPage(suite.browser, suite.harness);
      await page.evaluate(
        ([arrival, top]) => {
          const row = document.createElement("div");
          row.style.cssText = `position: fixed; z-index: 2147483647; left: 300px; top: ${top}px; display: flex`;
          const [first] = ["first", "second"].map((name) => {
            const button = document.createElement("button");
            button.className = "rig-pick";
            button.dataset.name = name;
            button.textContent = name;
            button.style.cssText = "width: 200px; height: 60px; margin: 0";
            row.append(button);
            return button;
          });
          document.body.append(row);
          const seen = (window.__seen = []);
          for (const kind of ["pointerdown", "click"]) document.addEventListener(kind, (event) => seen.push(`${kind} ${event.target.dataset.name ?? event.target.id}`), true);
          first.addEventListener(
            "pointerover",
            () => {
              if (arrival === "swap") first.style.order = "1";
              if (arrival === "redraw") {
                const copy = first.cloneNode(true);
                copy.dataset.name = "first, drawn anew";
                first.replaceWith(copy);
              }
              if (arrival === "cover") {
                const cover = document.createElement("div");
                cover.id = "rigCover";
                cover.style.cssText = "position: absolute; left: 0; top: 0; width: 200px; height: 60px";
                row.append(cover);
                setTimeout(() => cover.remove(), 300);
              }
            },
            { once: true },
          );
        },
        [arrival, 100 + 120 * index],
      );
      await page.click(".rig-pick");
      assert.deepEqual(await page.evaluate(() => window.__seen), [`pointerdown ${clicked}`, `click ${clicked}`]);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

// ---- no process of the rig's outlives its test file ----

const RIG_PROGRAMS = ["Xvfb", "WebKitWebDriver", "spokewright-webview"];

/** A process's state, parent and start time from /proc, or null once it is gone. */
function processStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const [state, ppid, ...rest] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { state, ppid: Number(ppid), started: rest[17] };
  } catch {
    return null;
  }
}

/** Every process below `root`, as { pid, started, program }. */
function descendants(root) {
  const all = [];
  for (const entry of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    const stat = processStat(entry);
    let program = "";
    try {
      program = basename(readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0]);
    } catch {
      continue; // ended meanwhile
    }
    if (stat) all.push({ pid: Number(entry), ppid: stat.ppid, started: stat.started, program });
  }
  const found = [];
  const below = (pid) => all.filter((p) => p.ppid === pid).forEach((p) => found.push(p) && below(p.pid));
  below(root);
  return found;
}

/** Whether the same process (by its start time) still runs: a zombie waiting for its reaper has ended. */
const stillRunning = ({ pid, started }) => {
  const stat = processStat(pid);
  return stat !== null && stat.state !== "Z" && stat.started === started;
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe("no process of the rig's outlives its test file", { skip: skip ?? false, concurrency: true }, () => {
  // A test file that starts the rig's browser, says so, and waits to be ended.
  const folder = mkdtempSync(join(tmpdir(), "spokewright-rig-"));
  const holder = join(folder, "holder.test.mjs");
  writeFileSync(
    holder,
    `import { writeFileSync } from "node:fs";
import { launchWebKit } from ${JSON.stringify(new URL("./support/webkit.mjs", import.meta.url).href)};
await launchWebKit();
writeFileSync(process.env.RIG_READY, "ready");
setInterval(() => {}, 1000);
`,
  );
  const cases = [
    ...["SIGTERM", "SIGINT", "SIGHUP", "SIGKILL"].map((signal) => ({ runner: false, signal })),
    ...["SIGTERM", "SIGINT", "SIGHUP"].map((signal) => ({ runner: true, signal })),
  ];
  for (const { runner, signal } of cases) {
    test(`${signal} to ${runner ? "the node --test runner of a file" : "a test file"} ends its display, driver and web view`, async () => {
      const ready = join(folder, `${runner ? "runner" : "file"}-${signal}`);
      // Started as from a shell: a runner that finds itself under a runner would not run its files.
      const env = { ...process.env, RIG_READY: ready };
      delete env.NODE_TEST_CONTEXT;
      const child = spawn(process.execPath, runner ? ["--test", holder] : [holder], { env, stdio: "ignore" });
      const exited = new Promise((resolve) => child.once("exit", resolve));
      // Everything below the process signalled, the rig's processes among them; all are ended after.
      let below = [];
      try {
        for (let waited = 0; !readdirSync(folder).includes(basename(ready)); waited += 50) {
          assert.ok(waited < 30000 && child.exitCode === null, "the file starts the rig's browser");
          await sleep(50);
        }
        below = descendants(child.pid);
        const started = below.filter((p) => RIG_PROGRAMS.includes(p.program));
        assert.deepEqual([...new Set(started.map((p) => p.program))].sort(), [...RIG_PROGRAMS].sort(), "the rig's processes run");
        child.kill(signal);
        await exited;
        for (let waited = 0; started.some(stillRunning) && waited < 10000; waited += 50) await sleep(50);
        assert.deepEqual(started.filter(stillRunning).map((p) => p.program), [], "left running");
      } finally {
        if (below.length === 0) below = descendants(child.pid);
        for (const p of below.filter(stillRunning)) {
          try {
            process.kill(p.pid, "SIGKILL");
          } catch {
            // ended meanwhile
          }
        }
        if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      }
    });
  }
  after(() => rmSync(folder, { recursive: true, force: true }));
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


// WebKitGTK's overlay scroll bars take the pointer over what their box holds along its right and
// bottom edges, so the layout check lets a control there be reached by scrolling. Chromium's bars take
// room of their own: there a control whose centre the pointer meets as its box is covered. Each
// engine's rule is measured in the step's own engine.
describe("the layout check's allowance for overlay scroll bars", { skip: suite.skip ?? false }, () => {
  const cases = [
    { engine: "chromium", findings: ['1440 × 900: covered at its centre: button#rigUnderBar "under the bar" by div#rigScroller'] },
    { engine: "webkit", findings: [] },
  ];
  test("a control in a scrolling box's bar band is covered in Chromium only", async () => {
    const { page, problems } = await openPage(suite.browser, suite.harness);
    await page.evaluate(() => {
      const scroller = document.createElement("div");
      scroller.id = "rigScroller";
      scroller.style.cssText = "position: fixed; z-index: 2147483647; left: 300px; top: 100px; width: 300px; height: 200px; overflow: auto; background: #222";
      const filler = document.createElement("div");
      filler.style.cssText = "width: 10px; height: 1000px";
      // At the box's right edge; the pointer passes through it to the box, as it meets a bar over it.
      const button = document.createElement("button");
      button.id = "rigUnderBar";
      button.setAttribute("aria-label", "under the bar");
      button.style.cssText = "position: absolute; right: 0; top: 0; width: 16px; height: 30px; padding: 0; pointer-events: none";
      scroller.append(filler, button);
      document.body.append(scroller);
    });
    const size = [{ width: 1440, height: 900 }];
    const fixture = (lines) => lines.filter((line) => line.includes("rigUnderBar"));
    for (const { engine, findings } of cases) {
      const named = { engine, evaluate: (...args) => page.evaluate(...args), setViewportSize: (to) => page.setViewportSize(to) };
      assert.deepEqual(fixture(await layoutFindings(named, size)), findings, engine);
    }
    // The step's page as the rig gives it, naming its engine itself.
    assert.deepEqual(fixture(await layoutFindings(page, size)), cases.find((c) => c.engine === ENGINE).findings, `the page in ${ENGINE}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The driver is started through selenium's DriverService on a port it picks; another file's driver may
// take that port first, and the driver exits. A stand-in driver gives up on its first tries.
describe("the WebKitGTK rig's driver", { skip: skip ?? false }, () => {
  const folder = mkdtempSync(join(tmpdir(), "spokewright-driver-"));
  /** A driver that exits at once, saying so, on its first `fails` tries, and is WebKitWebDriver after. */
  const standIn = (name, fails) => {
    const tries = join(folder, `${name}.tries`);
    const program = join(folder, name);
    writeFileSync(
      program,
      `#!/bin/sh
n=$(( $(cat '${tries}' 2>/dev/null || echo 0) + 1 ))
echo $n >'${tries}'
if [ $n -le ${fails} ]; then echo "stand-in driver: try $n gives up" >&2; exit 3; fi
exec '${WEBKIT_DRIVER}' "$@"
`,
    );
    chmodSync(program, 0o755);
    return { program, tries: () => Number(readFileSync(tries, "utf8")) };
  };

  test("a driver that exits early is started again", async () => {
    const driver = standIn("fails-once", 1);
    const browser = await launchWebKit({ driver: driver.program });
    await browser.close();
    assert.equal(driver.tries(), 2);
  });

  test("a driver that exits early on every try fails the launch, naming the driver and quoting its log", async () => {
    const driver = standIn("fails-always", 99);
    await assert.rejects(launchWebKit({ driver: driver.program }), (error) => {
      assert.match(error.message, /^WebKitWebDriver did not start: .*early.*\n\(its log ends: [^]*stand-in driver: try 3 gives up/);
      return true;
    });
    assert.equal(driver.tries(), 3);
  });
  after(() => rmSync(folder, { recursive: true, force: true }));
});

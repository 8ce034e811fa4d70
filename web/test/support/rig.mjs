// Browser test rig: starts spokewright-harness, drives Chromium through playwright-core (or, with
// SPOKEWRIGHT_ENGINE=webkit, WebKitGTK through its WebDriver server: webkit.mjs), records page errors
// and security-policy refusals, and scripts the harness's desktop-shell fakes.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve, sep } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { sourcesDigest } from "../../sources.mjs";
import { launchWebKit, startProxy, useProxy, webkitSkipReason } from "./webkit.mjs";

/** The engine the browser tests run in: "chromium", or "webkit" (the desktop window's). */
export const ENGINE = process.env.SPOKEWRIGHT_ENGINE === "webkit" ? "webkit" : "chromium";

export const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
export const repoRoot = fileURLToPath(new URL("../../../", import.meta.url));
const webRoot = join(repoRoot, "web");

/** Why the browser tests cannot run here, or null when they can. */
export function skipReason() {
  const harness = process.env.SPOKEWRIGHT_HARNESS;
  if (!harness) return "SPOKEWRIGHT_HARNESS is not set";
  if (!existsSync(harness)) return `no harness at ${harness}`;
  if (ENGINE === "webkit") return webkitSkipReason();
  if (!existsSync(CHROMIUM)) return `no Chromium at ${CHROMIUM}`;
  return null;
}

/**
 * Starts the harness on a free port; resolves once it has printed its address. In WebKitGTK the tests
 * reach it through the rig's proxy unless `proxy` is false.
 */
export async function startHarness({ proxy: proxied = ENGINE === "webkit" } = {}) {
  const child = spawn(process.env.SPOKEWRIGHT_HARNESS, ["--port", "0", "--exit-on-stdin-eof"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const first = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("harness printed no address within 20 s")), 20000);
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`harness exited early with status ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
  });
  const url = new URL(first);
  const token = new URLSearchParams(url.hash.slice(1)).get("token");
  // WebKitGTK loads the page through a proxy of the rig's, which stands in for Playwright's routes
  // and init scripts; the tests then know the harness by the proxy's address.
  const proxy = proxied ? await startProxy(url.origin) : null;
  if (proxy) useProxy(proxy);
  const origin = proxy ? proxy.origin : url.origin;
  const address = proxy ? `${origin}/${url.hash}` : first;

  async function shellRequest(method, path, body) {
    const response = await fetch(origin + path, {
      method,
      headers: { "Content-Type": "application/json", "X-Spokewright-Token": token },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${method} ${path}: HTTP ${response.status} ${await response.text()}`);
    return response.json();
  }

  return {
    url: address,
    origin,
    token,
    /** Sets the answers of a shell service, taken in order by the page's calls: each { value } or { error }. */
    script: (service, ...answers) => shellRequest("PUT", `/__shell/script/${service}`, answers),
    /** Every shell-service call so far, optionally of one service: [{ service, args }]. */
    calls: async (service) => {
      const all = await shellRequest("GET", "/__shell/calls");
      return service ? all.filter((call) => call.service === service) : all;
    },
    /** Calls a native command directly: the envelope { ok, value } or { ok, error }. */
    invoke: async (command, args = {}) => {
      const response = await fetch(`${origin}/ipc/${command}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Spokewright-Token": token },
        body: JSON.stringify(args),
      });
      return response.json();
    },
    /** Forgets the scripts and the call log. */
    reset: () => shellRequest("POST", "/__shell/reset", {}),
    async stop() {
      await proxy?.stop();
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
    },
  };
}

/**
 * Where the harness's page was built: the page's folder that it embeds, the folder of the test
 * bundles beside it, and the command that rebuilds both and the harness. The harness stands in its
 * build tree at tools/harness/; the stand-in harness serves web/dist.
 */
export function pageBuild() {
  const harness = resolve(process.env.SPOKEWRIGHT_HARNESS);
  if (harness === fileURLToPath(new URL("./stub-harness.mjs", import.meta.url))) {
    return { page: join(webRoot, "dist"), tests: join(webRoot, "dist-test"), rebuild: "cd web && node build.mjs dist --tests dist-test" };
  }
  const tree = resolve(dirname(harness), "../..");
  const shown = relative(repoRoot, tree);
  const at = shown === "" || shown.startsWith("..") ? tree : shown;
  return { page: join(tree, "web-dist"), tests: join(tree, "web-test"), rebuild: `cmake --build ${at} --target spokewright-harness` };
}

/** What the page's build recorded beside its test bundles: { sources, settings: { updateHost } }. */
export function pageBuildRecord() {
  return JSON.parse(readFileSync(join(pageBuild().tests, "build.json"), "utf8"));
}

/**
 * Why the harness's page is not the page this checkout builds, or null when it is: the build's record
 * of its sources against the checkout's web/, and each file the harness serves against the one the
 * build wrote. A run on another page proves nothing about this one, so the suites fail on it.
 */
export async function stalePageProblem() {
  const { page, tests, rebuild } = pageBuild();
  const fix = `; rebuild it from the checkout's root with: ${rebuild}`;
  let record;
  try {
    record = pageBuildRecord();
  } catch {
    return `no record of the page's build in ${tests} (built before the page's test bundles were)` + fix;
  }
  if (record.sources !== sourcesDigest(webRoot)) return `the page in ${page} was built from other sources than this checkout's web/` + fix;
  const harness = await startHarness({ proxy: false });
  try {
    for (const name of readdirSync(page, { recursive: true, withFileTypes: true }).filter((entry) => entry.isFile())) {
      const file = relative(page, join(name.parentPath ?? name.path, name.name)).split(sep).join("/");
      const served = Buffer.from(await (await fetch(`${harness.origin}/${file}`)).arrayBuffer());
      if (!served.equals(readFileSync(join(page, file)))) return `the harness at ${process.env.SPOKEWRIGHT_HARNESS} serves another /${file} than the build wrote in ${page}` + fix;
    }
  } finally {
    await harness.stop();
  }
  return null;
}

const bundles = new Map();

/** One of the page's test bundles (frame.js, grid.js), as the page's build wrote it. */
function testBundle(name) {
  if (!bundles.has(name)) bundles.set(name, readFileSync(join(pageBuild().tests, name), "utf8"));
  return bundles.get(name);
}

/** The file's browser; `webkit` holds WebKitGTK's own options (see launchWebKit). */
export async function launchBrowser({ webkit } = {}) {
  if (ENGINE === "webkit") return launchWebKit(webkit);
  const userDataDir = mkdtempSync(join(tmpdir(), "spokewright-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1440, height: 900 },
    colorScheme: "dark",
    locale: "en-US",
  });
  return {
    engine: "chromium",
    context,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the page in a fresh tab. Every page error and every refusal of the security policy is
 * recorded in `problems`; tests assert it is empty. With `frame: true` the page's script is
 * replaced by its test bundle from the same build (the page's code plus `window.__frame`), so that
 * tests can drive what later screens will drive (notices, the busy overlay, the dirty flag).
 */
export async function openPage(browser, harness, { frame = false, beforeLoad, expectErrors = false, transformHtml } = {}) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Content Security Policy|Refused to/i.test(message.text())) {
      problems.push(`policy: ${message.text()}`);
    }
  });
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      console.error(`Refused to load: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  if (beforeLoad) await beforeLoad(page);
  if (frame || transformHtml) {
    await page.route(`${harness.origin}/`, async (route) => {
      const response = await route.fetch();
      let html = await response.text();
      if (frame) html = html.replace(/<script type="module" src="[^"]+"><\/script>/, '<script type="module" src="/__test/frame.js"></script>');
      if (transformHtml) html = transformHtml(html);
      await route.fulfill({ response, body: html });
    });
    await page.route(`${harness.origin}/__test/frame.js`, async (route) =>
      route.fulfill({ status: 200, contentType: "text/javascript", body: testBundle("frame.js") }),
    );
  }
  await page.goto(harness.url);
  if (!expectErrors) await page.waitForFunction(() => document.getElementById("themeStatus")?.textContent !== "Follows the system");
  if (frame) await page.waitForFunction(() => "__frame" in window);
  return { page, problems };
}

/**
 * Opens the page with `window.__grid`, empty storage and automatic update checks off; resolves once
 * the handle is there.
 */
export async function openGridPage(browser, harness, { beforeLoad } = {}) {
  const opened = await openPage(browser, harness, {
    transformHtml: (html) => html.replace(/<script type="module" src="[^"]+"><\/script>/, '<script type="module" src="/__test/grid.js"></script>'),
    beforeLoad: async (page) => {
      await page.addInitScript(() => {
        localStorage.clear();
        localStorage.setItem("spokewright.update-checks-enabled.v1", "false");
      });
      await page.route(`${harness.origin}/__test/grid.js`, async (route) =>
        route.fulfill({ status: 200, contentType: "text/javascript", body: testBundle("grid.js") }),
      );
      if (beforeLoad) await beforeLoad(page);
    },
  });
  await opened.page.waitForFunction(() => "__grid" in window);
  return opened;
}

/**
 * What `read` answers of the element the CSS `selector` names, found and read in one task of the page.
 * Playwright's `$eval` finds the element and reads it in two steps, and a redraw between them leaves a
 * detached element, which has no style and no box.
 */
export function readElement(page, selector, read) {
  return page.evaluate(`(${read})(document.querySelector(${JSON.stringify(selector)}))`);
}

/** Polls until `check` answers a truthy value; fails after `timeoutMs`. */
export async function until(check, what, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/**
 * Types `value` into the field one character per input event, all within one task, so no timer of the
 * page can run between two keystrokes: a typing burst however loaded the machine is.
 */
export function typeBurst(page, selector, value) {
  return page.$eval(
    selector,
    (field, typed) => {
      field.focus();
      for (const character of typed) {
        field.value += character;
        field.dispatchEvent(new InputEvent("input", { bubbles: true, data: character, inputType: "insertText" }));
      }
    },
    value,
  );
}

/**
 * Why a test of a native command cannot run yet: the command's error while its body is still the
 * placeholder ("… is not available yet") or under the stand-in harness, else null.
 */
export async function unavailableReason(harness, command, args = {}) {
  const envelope = await harness.invoke(command, args);
  if (envelope.ok || typeof envelope.error !== "string") return null;
  const placeholder = envelope.error.endsWith("is not available yet") || envelope.error === "The stand-in harness runs no native commands";
  return placeholder ? envelope.error : null;
}

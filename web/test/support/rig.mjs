// Browser test rig: starts spokewright-harness, drives Chromium through playwright-core (or, with
// SPOKEWRIGHT_ENGINE=webkit, WebKitGTK through its WebDriver server: webkit.mjs), records page errors
// and security-policy refusals, and scripts the harness's desktop-shell fakes.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { chromium } from "playwright-core";
import { launchWebKit, startProxy, useProxy, webkitSkipReason } from "./webkit.mjs";

/** The engine the browser tests run in: "chromium", or "webkit" (the desktop window's). */
export const ENGINE = process.env.SPOKEWRIGHT_ENGINE === "webkit" ? "webkit" : "chromium";

export const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
export const repoRoot = fileURLToPath(new URL("../../../", import.meta.url));

/** Why the browser tests cannot run here, or null when they can. */
export function skipReason() {
  const harness = process.env.SPOKEWRIGHT_HARNESS;
  if (!harness) return "SPOKEWRIGHT_HARNESS is not set";
  if (!existsSync(harness)) return `no harness at ${harness}`;
  if (ENGINE === "webkit") return webkitSkipReason();
  if (!existsSync(CHROMIUM)) return `no Chromium at ${CHROMIUM}`;
  return null;
}

/** Starts the harness on a free port; resolves once it has printed its address. */
export async function startHarness() {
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
  const proxy = ENGINE === "webkit" ? await startProxy(url.origin) : null;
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

let frameBundle = null;

/** The page's script plus a test-only handle on the frame's operations (see frame-entry.ts). */
async function frameScript() {
  frameBundle ??= build({
    entryPoints: [fileURLToPath(new URL("./frame-entry.ts", import.meta.url))],
    bundle: true,
    format: "esm",
    write: false,
    loader: { ".css": "empty" },
    logLevel: "silent",
    define: { SPOKEWRIGHT_UPDATE_HOST: JSON.stringify("updates.example.test") },
  }).then((result) => result.outputFiles[0].text);
  return frameBundle;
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
 * replaced by the same code plus `window.__frame`, so that tests can drive what later screens
 * will drive (notices, the busy overlay, the dirty flag).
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
      route.fulfill({ status: 200, contentType: "text/javascript", body: await frameScript() }),
    );
  }
  await page.goto(harness.url);
  if (!expectErrors) await page.waitForFunction(() => document.getElementById("themeStatus")?.textContent !== "Follows the system");
  if (frame) await page.waitForFunction(() => "__frame" in window);
  return { page, problems };
}

let gridBundle = null;

/** The page's script plus `window.__grid`, the page state and the connected screens (see grid-entry.ts). */
function gridScript() {
  gridBundle ??= build({
    entryPoints: [fileURLToPath(new URL("./grid-entry.ts", import.meta.url))],
    bundle: true,
    format: "esm",
    write: false,
    loader: { ".css": "empty" },
    logLevel: "silent",
    define: { SPOKEWRIGHT_UPDATE_HOST: JSON.stringify("updates.example.test") },
  }).then((result) => result.outputFiles[0].text);
  return gridBundle;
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
        route.fulfill({ status: 200, contentType: "text/javascript", body: await gridScript() }),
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
 * Why the harness's page is not this page (it embeds the placeholder until the build embeds the
 * page's output folder), or null when it is.
 */
export async function servedPageReason() {
  const harness = await startHarness();
  try {
    const html = await (await fetch(harness.origin + "/")).text();
    return html.includes('id="titlebar"') ? null : "the harness embeds another page than web/ (see web/README.md)";
  } finally {
    await harness.stop();
  }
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

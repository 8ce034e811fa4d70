// The browser tests' second engine: WebKitGTK, the desktop window's own, driven through WebKit's
// WebDriver server (WebKitWebDriver) by selenium-webdriver. The browser is spokewright-webview, the
// program's web view with its settings and window, on an Xvfb display of its own.
//
// A test drives it through the same page methods it uses on Chromium (the subset of Playwright's page
// the tests use). What WebDriver has no call for is done by a proxy in front of the harness, which the
// page loads from: the routes a test sets on requests, the scripts it adds before the page's own, and
// the record of the page's errors.
import { spawn } from "node:child_process";
import { closeSync, existsSync, fstatSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, unlinkSync } from "node:fs";
import { createServer, request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { Builder, Button, Key, Origin } from "selenium-webdriver";
import remote from "selenium-webdriver/remote/index.js";

const repoRoot = fileURLToPath(new URL("../../../", import.meta.url));

export const WEBKIT_DRIVER = "/usr/bin/WebKitWebDriver";
export const XVFB = "/usr/bin/Xvfb";
// util-linux's launcher that sets a parent-death signal and then runs the program in its place.
export const SETPRIV = "/usr/bin/setpriv";
export const WEBVIEW = process.env.SPOKEWRIGHT_WEBVIEW ?? `${repoRoot}build/default/tools/webview-host/spokewright-webview`;

/** Why WebKitGTK cannot be driven here, or null when it can. */
export function webkitSkipReason() {
  for (const [what, path] of [["WebKitWebDriver", WEBKIT_DRIVER], ["Xvfb", XVFB], ["setpriv", SETPRIV], ["spokewright-webview", WEBVIEW]]) {
    if (!existsSync(path)) return `no ${what} at ${path}`;
  }
  return null;
}

// ---- the proxy in front of the harness ----

const INIT_PATH = "/__webkit/init.js";

/**
 * The selectors of Playwright's that the tests use beyond CSS, found in the page: `:text-is("…")`
 * (the whole text, spaces folded) and `:has-text("…")` (a part of it, in any case) at the end of a
 * selector, and `>>` between selectors, each found within what the one before it found.
 */
function installSelectors() {
  const fold = (text) => text.replace(/\s+/g, " ").trim();
  const filters = /((?::(?:text-is|has-text)\("(?:[^"\\]|\\.)*"\))+)$/;
  const one = (part, roots) => {
    const found = filters.exec(part);
    const css = found ? part.slice(0, found.index) : part;
    const tests = [];
    for (const [, kind, quoted] of found ? found[1].matchAll(/:(text-is|has-text)\(("(?:[^"\\]|\\.)*")\)/g) : []) {
      const wanted = fold(JSON.parse(quoted));
      tests.push(kind === "text-is" ? (n) => fold(n.textContent) === wanted : (n) => fold(n.textContent).toLowerCase().includes(wanted.toLowerCase()));
    }
    if (/:(text-is|has-text|text)\(/.test(css)) throw new Error(`the WebKitGTK rig takes :text-is and :has-text only at a selector's end: ${part}`);
    const out = [];
    for (const root of roots) for (const n of root.querySelectorAll(css || "*")) if (tests.every((t) => t(n)) && !out.includes(n)) out.push(n);
    return out;
  };
  window.__webkitQueryAll = (selector) => selector.split(/\s+>>\s+/).reduce((roots, part) => one(part, roots), [document]);
  window.__webkitQuery = (selector) => window.__webkitQueryAll(selector)[0] ?? null;
}
const SELECTORS = `(${installSelectors})();`;

/** Records the page's errors, as Chromium's pageerror and console events would report them. */
const PROBLEM_RECORDER = `${SELECTORS}
(() => {
  const problems = (window.__webkitProblems = []);
  window.addEventListener("error", (event) => problems.push({ kind: "pageerror", text: event.error && event.error.message ? event.error.message : event.message }));
  window.addEventListener("unhandledrejection", (event) =>
    problems.push({ kind: "pageerror", text: String(event.reason && event.reason.message ? event.reason.message : event.reason) }));
  const error = console.error.bind(console);
  console.error = (...parts) => {
    problems.push({ kind: "console", type: "error", text: parts.map(String).join(" ") });
    error(...parts);
  };
})();`;

function readBody(stream) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    stream.on("data", (chunk) => chunks.push(chunk));
    stream.on("end", () => resolve(Buffer.concat(chunks)));
    stream.on("error", reject);
  });
}

/** A URL pattern of Playwright's forms: an exact URL or a glob, a regular expression, or a test. */
function urlMatcher(pattern) {
  if (typeof pattern === "function") return (url) => pattern(new URL(url));
  if (pattern instanceof RegExp) return (url) => pattern.test(url);
  if (!/[*?{]/.test(pattern)) return (url) => url === pattern;
  const source = pattern
    .replace(/[.+^${}()|[\]\\]/g, "\\$&")
    .replace(/\*\*/g, "\u0000")
    .replace(/\*/g, "[^/]*")
    .replace(/\u0000/g, ".*");
  return (url) => new RegExp(`^${source}$`).test(url);
}

/**
 * Starts a proxy on a free loopback port that forwards every request to the harness at `target`
 * (with the harness's own Host, which it checks) unless the active page routes it.
 */
export async function startProxy(target) {
  const upstream = new URL(target);
  const proxy = { origin: null, activePage: null };

  function forward({ method, path, headers, body }) {
    return new Promise((resolve, reject) => {
      const outgoing = httpRequest(
        { host: upstream.hostname, port: upstream.port, method, path, headers: { ...headers, host: upstream.host } },
        async (response) => {
          try {
            resolve({ status: response.statusCode, headers: response.headers, body: await readBody(response) });
          } catch (error) {
            reject(error);
          }
        },
      );
      outgoing.on("error", reject);
      outgoing.end(body);
    });
  }

  const server = createServer(async (incoming, outgoing) => {
    try {
      const body = await readBody(incoming);
      const path = incoming.url;
      const url = proxy.origin + path;
      const page = proxy.activePage;
      if (path.startsWith(INIT_PATH)) {
        outgoing.writeHead(200, { "Content-Type": "text/javascript", "Cache-Control": "no-store" });
        outgoing.end(page ? page.initScriptText() : PROBLEM_RECORDER);
        return;
      }
      const sent = { method: incoming.method, path, headers: { ...incoming.headers }, body };
      delete sent.headers["content-length"];
      // Plain bodies, so that the proxy can read and rewrite what it passes on.
      delete sent.headers["accept-encoding"];
      if (body.length) sent.headers["content-length"] = String(body.length);
      let answer = page ? await page.routeRequest(url, sent, forward) : null;
      answer ??= await forward(sent);
      let { status, headers, body: responseBody } = answer;
      if (String(headers["content-type"] ?? "").startsWith("text/html")) {
        // The page's test scripts run before its own, from its own origin, which its policy allows.
        const html = responseBody.toString("utf8").replace(/<head>/i, `$&<script src="${INIT_PATH}?${Date.now()}"></script>`);
        responseBody = Buffer.from(html);
      }
      const sentHeaders = { ...headers, "content-length": String(responseBody.length) };
      delete sentHeaders["transfer-encoding"];
      delete sentHeaders["content-encoding"];
      outgoing.writeHead(status, sentHeaders);
      outgoing.end(responseBody);
    } catch (error) {
      outgoing.writeHead(502, { "Content-Type": "text/plain" });
      outgoing.end(`proxy: ${error.message}`);
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  proxy.origin = `http://127.0.0.1:${server.address().port}`;
  proxy.stop = () =>
    new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    });
  return proxy;
}

// ---- the browser ----

// Each process the rig starts gets SIGKILL when the process that started it ends, however it ends: a
// signal, an outright kill, or a crash of the test file takes its display and driver with it, and the
// driver's end takes the web view with it.
const ORPHANED = ["--pdeathsig", "KILL", "--"];

// A test file's runner that dies of a signal it does not pass on (SIGHUP, SIGKILL) leaves the file
// running on its own, its output going nowhere: the file ends too, which ends what it started.
let watchedParent = null;
function watchParent() {
  if (watchedParent !== null) return;
  watchedParent = process.ppid;
  setInterval(() => process.ppid !== watchedParent && process.exit(1), 250).unref();
}

/** An Xvfb of its own on a display number it picks itself; resolves once it is ready. */
function startDisplay() {
  const child = spawn(SETPRIV, [...ORPHANED, XVFB, "-displayfd", "3", "-screen", "0", "2560x1600x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  return new Promise((resolve, reject) => {
    let text = "";
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`Xvfb exited with status ${code}`)));
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve({ display: `:${text.trim()}`, stop: () => child.kill("SIGTERM") });
    });
  });
}

/**
 * The driver's standard error, kept in a file with no name (so that nothing is left of it however the
 * process ends); its end is quoted when the browser crashes.
 */
function driverLogFile() {
  const path = join(tmpdir(), `spokewright-webkitwebdriver-${process.pid}-${Date.now()}.log`);
  const fd = openSync(path, "w+");
  unlinkSync(path);
  return {
    fd,
    tail(length = 4000) {
      try {
        const size = fstatSync(fd).size;
        const buffer = Buffer.alloc(Math.min(length, size));
        readSync(fd, buffer, 0, buffer.length, size - buffer.length);
        return buffer.toString("utf8");
      } catch {
        return "";
      }
    },
    close: () => closeSync(fd),
  };
}

export const DBUS_RUN_SESSION = "/usr/bin/dbus-run-session";

/**
 * WebKitWebDriver on a free port, once it answers. The port is free when picked and may be taken by
 * another file's driver before this one binds it; a driver that exits early is started again.
 *
 * With `bus`, the driver runs inside a private D-Bus session of its own with the accessibility bridge
 * on, as a screen reader's desktop runs it: the wrapper writes the driver's pid, the session's pid and
 * the session's address into `bus.file` before it becomes the driver.
 */
async function startDriver(env, log, bus = null, program = WEBKIT_DRIVER) {
  const command = bus
    ? [DBUS_RUN_SESSION, "--", "/bin/sh", "-c", 'printf "%s %s %s\\n" "$$" "$PPID" "$DBUS_SESSION_BUS_ADDRESS" >"$0"; exec "$@"', bus.file, SETPRIV, ...ORPHANED, program]
    : [program];
  for (let attempt = 1; ; attempt++) {
    const service = new remote.DriverService.Builder(SETPRIV)
      .addArguments(...ORPHANED, ...command, "--host=127.0.0.1")
      .setHostname("127.0.0.1")
      .setEnvironment(env)
      .setStdio(["ignore", "ignore", log.fd])
      .build();
    try {
      return { service, url: await service.start(10000) };
    } catch (error) {
      await service.kill();
      if (attempt === 3) throw new Error(`WebKitWebDriver did not start: ${error.message}\n(its log ends: ${log.tail(1200)})`);
    }
  }
}

/** The session bus's address, the driver's pid and the session's pid, as the wrapper wrote them. */
function readBus(file, display) {
  const [driverPid, sessionPid, address] = readFileSync(file, "utf8").trim().split(" ");
  unlinkSync(file);
  return { address, display, driverPid: Number(driverPid), sessionPid: Number(sessionPid) };
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/**
 * Ends the driver inside its D-Bus session and waits a moment for the session to end too: it stops
 * its bus daemon only when its child exits, so ending the session first would leave the daemon.
 */
async function stopBusDriver(bus) {
  try {
    process.kill(bus.driverPid, "SIGTERM");
  } catch {
    return;
  }
  for (let i = 0; i < 100 && alive(bus.sessionPid); i++) await new Promise((resolve) => setTimeout(resolve, 20));
}

let currentProxy = null;
/** Which proxy new pages load through: the one in front of the file's harness. */
export function useProxy(proxy) {
  currentProxy = proxy;
}

/**
 * Starts the display, the driver and one browser session; the same shape as the Chromium rig's browser.
 * With `accessibilityBus`, `bus` holds the session's address and the display, for a reader of the bus.
 * `driver` is the WebDriver server's program (the rig's own test gives a stand-in).
 */
export async function launchWebKit({ accessibilityBus = false, driver: driverProgram = WEBKIT_DRIVER } = {}) {
  watchParent();
  const display = await startDisplay();
  const log = driverLogFile();
  const env = { ...process.env, DISPLAY: display.display, GTK_THEME: "Adwaita:dark", LANG: "en_US.UTF-8", LANGUAGE: "en_US", NO_AT_BRIDGE: "1" };
  const busFile = accessibilityBus ? join(tmpdir(), `spokewright-bus-${process.pid}-${Date.now()}`) : null;
  // The accessibility bus's socket lies in the runtime folder (else one shared path in the home
  // folder): each session gets a folder of its own, so that sessions side by side never meet.
  const runtime = accessibilityBus ? mkdtempSync(join(tmpdir(), "spokewright-runtime-")) : null;
  if (accessibilityBus) {
    delete env.NO_AT_BRIDGE;
    delete env.AT_SPI_BUS_ADDRESS;
    delete env.DBUS_SESSION_BUS_ADDRESS;
    env.XDG_RUNTIME_DIR = runtime;
  }
  const removeRuntime = () => runtime && rmSync(runtime, { recursive: true, force: true });
  let driverService;
  let driver;
  let bus = null;
  try {
    const { service, url } = await startDriver(env, log, busFile && { file: busFile }, driverProgram);
    driverService = service;
    if (busFile) bus = readBus(busFile, display.display);
    driver = await new Builder()
      .usingServer(url)
      .withCapabilities({ browserName: "spokewright-webview", "webkitgtk:browserOptions": { binary: SETPRIV, args: [...ORPHANED, WEBVIEW, "--automation"] } })
      .build();
  } catch (error) {
    if (bus) await stopBusDriver(bus);
    await driverService?.kill();
    display.stop();
    log.close();
    removeRuntime();
    throw error;
  }
  const context = {
    pages: [],
    async newPage() {
      // One window serves the file's tests: a page a failed test left open gives way to the new one.
      for (const left of context.pages) await left.close();
      const page = new WebKitPage(driver, context, currentProxy, () => log.tail());
      context.pages.push(page);
      await page.setViewportSize({ width: 1440, height: 900 });
      return page;
    },
  };
  return {
    engine: "webkit",
    context,
    bus: bus && { address: bus.address, display: bus.display },
    async close() {
      try {
        await driver.quit();
      } finally {
        if (bus) await stopBusDriver(bus);
        await driverService.kill();
        display.stop();
        log.close();
        removeRuntime();
      }
    },
  };
}

// ---- keys ----

/** A key's name as Playwright writes it ("ArrowLeft", "Control", "a") as a WebDriver key value. */
function keyValue(name) {
  if (name.length === 1) return name;
  const constant = name === "Backspace" ? "BACK_SPACE" : name.replace(/([a-z])([A-Z])/g, "$1_$2").toUpperCase();
  return Object.hasOwn(Key, constant) && typeof Key[constant] === "string" ? Key[constant] : null;
}

/** "Control+Shift+Z" as WebDriver key values: the modifiers held, then the key. */
function keyValues(combination) {
  const parts = combination === "+" ? ["+"] : combination.split(/\+(?!$)/);
  return parts.map((part) => {
    const value = keyValue(part);
    if (value === null) throw new Error(`no WebDriver key for "${part}" in "${combination}"`);
    return value;
  });
}

// ---- the page ----

// The page's policy allows no eval: the function's text is spliced into the script WebDriver runs.
const DRAIN = "const drain = () => (window.__webkitProblems || []).splice(0);";
// Handles stand for page values by their place in a list of the page's: WebDriver's own element
// references do not survive a node's removal, Playwright's handles do.
const REVIVE = `const revive = (v) => v === null || typeof v !== "object" ? v
  : "__webkitHandle" in v ? (window.__webkitHandles || [])[v.__webkitHandle]
  : Array.isArray(v) ? v.map(revive) : Object.fromEntries(Object.entries(v).map(([k, x]) => [k, revive(x)]));`;

/** In the page: the function or expression `source` on the first argument, awaited, with the errors recorded since. */
function evaluateScript(source) {
  const call = source.isFunction ? `(${source.text})(arg)` : `((made) => (typeof made === "function" ? made(arg) : made))(${source.text})`;
  // The answer is also kept in the page under the call's number, for a second read (see evaluate).
  return `const done = arguments[arguments.length - 1]; ${REVIVE} const arg = revive(arguments[0]); const call = arguments[1]; ${DRAIN}
    const answer = (payload) => { window.__webkitLastAnswer = { call, payload }; done(payload); };
    Promise.resolve().then(() => ${call}).then(
      (value) => answer({ value: value === undefined ? null : value, problems: drain() }),
      (error) => answer({ error: String(error && error.message ? error.message : error), problems: drain() }));`;
}

let evaluations = 0;

/** In the page: polls `source` every 20 ms until it answers a truthy value or the slice (the second argument, in ms) passes. */
function pollScript(source) {
  const call = source.isFunction ? `(${source.text})(arg)` : `((made) => (typeof made === "function" ? made(arg) : made))(${source.text})`;
  return `const done = arguments[arguments.length - 1]; ${REVIVE} const arg = revive(arguments[0]); const end = Date.now() + arguments[1]; ${DRAIN}
    const step = () => Promise.resolve().then(() => ${call}).then((value) => {
        if (value) done({ value, problems: drain() });
        else if (Date.now() > end) done({ pending: true, problems: drain() });
        else setTimeout(step, 20);
      }, (error) => done({ error: String(error && error.message ? error.message : error), problems: drain() }));
    step();`;
}

/**
 * In the page: stops the next click when its press reaches anything but the element found for it
 * (or, once that element has left the page, drawn anew meanwhile, the first element the selector
 * finds now): the press and all that follows it, so that the page sees none of it and the click can
 * be made again. Another element the selector also finds is not the one meant.
 */
function installClickGuard(selector) {
  const node = window.__webkitClickTarget;
  const guard = { missed: false };
  const reached = (target) => {
    if (!(target instanceof Node)) return false;
    const meant = node.isConnected ? node : window.__webkitQuery(selector);
    return meant !== null && meant.contains(target);
  };
  const check = (event) => {
    if (event.type === "pointerdown" || event.type === "mousedown") guard.missed ||= !reached(event.target);
    if (!guard.missed) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const kinds = ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "dblclick"];
  for (const kind of kinds) window.addEventListener(kind, check, true);
  guard.remove = () => kinds.forEach((kind) => window.removeEventListener(kind, check, true));
  window.__webkitClickGuard = guard;
}

/** Whether `text` parses as one expression (checked here, never run). */
function isExpression(text) {
  try {
    // eslint-disable-next-line no-new-func
    new Function(`return (${text}\n);`);
    return true;
  } catch {
    return false;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class WebKitRoute {
  constructor(url, sent, forward, resolve) {
    this._url = url;
    this._sent = sent;
    this._forward = forward;
    this._resolve = resolve;
  }
  request() {
    const sent = this._sent;
    return {
      url: () => this._url,
      method: () => sent.method,
      headers: () => sent.headers,
      postData: () => (sent.body.length ? sent.body.toString("utf8") : null),
    };
  }
  async fetch() {
    const answer = await this._forward(this._sent);
    return {
      _answer: answer,
      status: () => answer.status,
      ok: () => answer.status >= 200 && answer.status < 300,
      headers: () => answer.headers,
      body: async () => answer.body,
      text: async () => answer.body.toString("utf8"),
      json: async () => JSON.parse(answer.body.toString("utf8")),
    };
  }
  async fulfill({ response, status, headers, contentType, body, json } = {}) {
    const base = response?._answer ?? { status: 200, headers: {}, body: Buffer.alloc(0) };
    const made = { status: status ?? base.status, headers: { ...base.headers, ...(headers ?? {}) }, body: base.body };
    if (json !== undefined) {
      made.body = Buffer.from(JSON.stringify(json));
      made.headers["content-type"] = "application/json";
    }
    if (body !== undefined) made.body = Buffer.isBuffer(body) ? body : Buffer.from(String(body));
    if (contentType) made.headers["content-type"] = contentType;
    this._resolve(made);
  }
  async continue() {
    this._resolve(await this._forward(this._sent));
  }
}

export class WebKitPage {
  constructor(driver, context, proxy, driverLog) {
    this.engine = "webkit";
    this._driver = driver;
    this._context = context;
    this._proxy = proxy;
    this._driverLog = driverLog;
    this._listeners = { pageerror: [], console: [] };
    this._initScripts = [];
    this._routes = [];
    this._closed = false;
    this.keyboard = {
      press: (keys) => {
        const values = keyValues(keys);
        const actions = this._driver.actions();
        for (const value of values) actions.keyDown(value);
        for (const value of values.reverse()) actions.keyUp(value);
        return this._perform(actions);
      },
    };
    this.mouse = {
      click: (x, y, { button = "left", clickCount = 1 } = {}) => this._clickAt(x, y, { button, clickCount }),
    };
    if (proxy) proxy.activePage = this;
  }

  context() {
    return this._context;
  }

  on(event, listener) {
    (this._listeners[event] ??= []).push(listener);
    return this;
  }

  _report(problems) {
    for (const problem of problems ?? []) {
      if (problem.kind === "pageerror") for (const l of this._listeners.pageerror) l(new Error(problem.text));
      else for (const l of this._listeners.console) l({ type: () => problem.type, text: () => problem.text });
    }
  }

  _wrapError(error, what) {
    const crashed = /page crash or hang|session deleted|no such window/i.test(error.message ?? "");
    const detail = crashed ? `\n(WebKitWebDriver's log ends: ${this._driverLog().slice(-1200)})` : "";
    const wrapped = new Error(`${what}: ${error.message}${detail}`);
    wrapped.cause = error;
    return wrapped;
  }

  async _perform(actions) {
    try {
      await actions.perform();
    } catch (error) {
      throw this._wrapError(error, "input");
    }
  }

  initScriptText() {
    return [PROBLEM_RECORDER, ...this._initScripts].join("\n");
  }

  async addInitScript(script, arg) {
    const text = typeof script === "function" ? `(${script})(${JSON.stringify(arg ?? null)});` : typeof script === "string" ? script : script.content;
    this._initScripts.push(`try { ${text} } catch (error) { console.error("init script: " + error); }`);
  }

  async route(pattern, handler) {
    this._routes.unshift({ matches: urlMatcher(pattern), handler });
  }

  /**
   * The proxy's question: the answer of the last route set that matches the request, or null for the
   * network. A handler that throws is a fault of the test's, reported as the page's error.
   */
  async routeRequest(url, sent, forward) {
    const route = this._routes.find(({ matches }) => matches(url));
    if (!route) return null;
    return new Promise((resolve, reject) => {
      Promise.resolve()
        .then(() => route.handler(new WebKitRoute(url, sent, forward, resolve)))
        .catch((error) => {
          this._report([{ kind: "pageerror", text: `the route of ${url} threw: ${error?.message ?? error}` }]);
          reject(error);
        });
    });
  }

  async goto(url) {
    try {
      await this._driver.get(url);
    } catch (error) {
      throw this._wrapError(error, `goto ${url}`);
    }
  }

  async reload() {
    await this._driver.navigate().refresh();
  }

  async close() {
    if (this._closed) return;
    this._closed = true;
    try {
      await this._drain();
      await this._driver.get("about:blank");
    } finally {
      this._routes = [];
      this._initScripts = [];
      if (this._proxy?.activePage === this) this._proxy.activePage = null;
      this._context.pages = this._context.pages.filter((p) => p !== this);
    }
  }

  async _drain() {
    try {
      const problems = await this._driver.executeScript("return (window.__webkitProblems || []).splice(0);");
      this._report(problems);
    } catch {
      // the page is gone; nothing to report
    }
  }

  static _source(fn) {
    return typeof fn === "function" ? { text: fn.toString(), isFunction: true } : { text: String(fn), isFunction: false };
  }

  async evaluate(fn, arg) {
    if (typeof fn === "string" && !isExpression(fn)) {
      // A script of statements (a library's source, say), run for what it defines, as Chromium would.
      await this._driver.executeScript(fn);
      return undefined;
    }
    let answer;
    const call = ++evaluations;
    try {
      answer = await this._driver.executeAsyncScript(evaluateScript(WebKitPage._source(fn)), arg === undefined ? null : arg, call);
    } catch (error) {
      // Now and then WebKitGTK's automation loses a script's answer on its way back ("Could not parse
      // script result") after the script has run: its answer is read again, never the script run twice.
      if (!/Could not parse script result/.test(error.message ?? "")) throw this._wrapError(error, "page.evaluate");
      answer = await this._secondRead(call).catch(() => null);
      if (!answer) throw this._wrapError(error, "page.evaluate");
    }
    this._report(answer?.problems);
    if (answer?.error !== undefined) throw new Error(`page.evaluate: ${answer.error}`);
    return answer?.value ?? undefined;
  }

  async _secondRead(call) {
    for (let attempt = 0; attempt < 20; attempt++) {
      const kept = await this._driver.executeScript("const kept = window.__webkitLastAnswer; return kept && kept.call === arguments[0] ? kept.payload : null;", call);
      if (kept) return kept;
      await sleep(50);
    }
    return null;
  }

  /** A handle on what the function answers, which evaluate takes back as an argument (also once detached). */
  async evaluateHandle(fn, arg) {
    const id = await this.evaluate(
      `(arg) => { const value = (${WebKitPage._source(fn).isFunction ? fn : `() => (${fn})`})(arg); const all = (window.__webkitHandles ??= []); all.push(value); return all.length - 1; }`,
      arg,
    );
    return { __webkitHandle: id, dispose: async () => {} };
  }

  async $eval(selector, fn, arg) {
    const value = await this.evaluate(
      `([selector, arg]) => { const node = window.__webkitQuery(selector); if (!node) throw new Error("no element matches " + selector); return (${fn})(node, arg); }`,
      [selector, arg ?? null],
    );
    return value;
  }

  async $$eval(selector, fn, arg) {
    return this.evaluate(`([selector, arg]) => (${fn})(window.__webkitQueryAll(selector), arg)`, [selector, arg ?? null]);
  }

  async waitForFunction(fn, arg, { timeout = 30000 } = {}) {
    const end = Date.now() + timeout;
    const source = WebKitPage._source(fn);
    const script = pollScript(source);
    let lastError = null;
    for (;;) {
      let answer = null;
      try {
        answer = await this._driver.executeAsyncScript(script, arg === undefined ? null : arg, Math.min(2000, Math.max(50, end - Date.now())));
      } catch (error) {
        // A navigation under the poll ends its script: poll again in the new document.
        if (/page crash or hang|session deleted|no such window/i.test(error.message)) throw this._wrapError(error, "page.waitForFunction");
        lastError = error;
        await sleep(50);
      }
      if (answer) {
        this._report(answer.problems);
        if (answer.error !== undefined) throw new Error(`page.waitForFunction: ${answer.error}`);
        if (!answer.pending) return { jsonValue: async () => answer.value, dispose: async () => {} };
      }
      if (Date.now() > end) throw new Error(`page.waitForFunction: Timeout ${timeout}ms exceeded${lastError ? ` (${lastError.message})` : ""}: ${source.text.slice(0, 200)}`);
    }
  }

  async waitForSelector(selector, { state = "visible", timeout = 30000 } = {}) {
    await this.waitForFunction(
      ([selector, state]) => {
        const node = window.__webkitQuery(selector);
        const visible = node !== null && node.getClientRects().length > 0 && getComputedStyle(node).visibility !== "hidden";
        if (state === "attached") return node !== null;
        if (state === "detached") return node === null;
        if (state === "hidden") return !visible;
        return visible;
      },
      [selector, state],
      { timeout },
    );
    return state === "detached" || state === "hidden" ? null : { selector };
  }

  /**
   * Waits until the element can be clicked as a user would (shown, enabled, in the same place in two
   * animation frames, the topmost thing at the point), with it scrolled into view; answers the point
   * in the window.
   */
  async _pointOf(selector, { position, force = false, timeout = 30000 } = {}) {
    const handle = await this.waitForFunction(
      ([selector, position, force]) => {
        const node = window.__webkitQuery(selector);
        if (node === null || node.getClientRects().length === 0) return null;
        if (!force && (node.disabled || node.closest("fieldset[disabled]"))) return null;
        const box = node.getBoundingClientRect();
        if (box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth) node.scrollIntoView({ block: "center", inline: "center" });
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(node.getBoundingClientRect())));
        return frame().then((first) =>
          frame().then((box) => {
            const moved = ["left", "top", "width", "height"].some((side) => box[side] !== first[side]);
            if (!node.isConnected || moved) return null;
            const x = Math.round(box.left + (position ? position.x : box.width / 2));
            const y = Math.round(box.top + (position ? position.y : box.height / 2));
            if (!force) {
              const hit = document.elementFromPoint(x, y);
              if (hit === null || !(node === hit || node.contains(hit))) return null;
            }
            window.__webkitClickTarget = node;
            return { x, y };
          }),
        );
      },
      [selector, position ?? null, force],
      { timeout },
    ).catch((error) => {
      throw new Error(`click ${selector}: not clickable (shown, enabled and on top) within ${timeout} ms: ${error.message}`);
    });
    return handle.jsonValue();
  }

  async _clickAt(x, y, { button = "left", clickCount = 1, modifiers = [] } = {}) {
    const pressed = { left: Button.LEFT, middle: Button.MIDDLE, right: Button.RIGHT }[button];
    const held = modifiers.map(keyValue);
    const actions = this._driver.actions();
    for (const value of held) actions.keyDown(value);
    actions.move({ x: Math.round(x), y: Math.round(y), duration: 0, origin: Origin.VIEWPORT });
    for (let i = 0; i < clickCount; i++) actions.press(pressed).release(pressed);
    for (const value of held.reverse()) actions.keyUp(value);
    await this._perform(actions);
  }

  /**
   * Clicks the element as Playwright does: at its point once it can be clicked, and again, found anew,
   * if the press reached something else (the page moved or covered it as the pointer arrived). The
   * presses that miss it are stopped before the page sees them.
   */
  async _clickElement(selector, options) {
    const end = Date.now() + (options.timeout ?? 30000);
    for (;;) {
      const { x, y } = await this._pointOf(selector, { ...options, timeout: Math.max(1000, end - Date.now()) });
      if (!options.force) await this.evaluate(installClickGuard, selector);
      await this._clickAt(x, y, options);
      if (options.force) return;
      const missed = await this.evaluate(() => {
        const guard = window.__webkitClickGuard;
        window.__webkitClickGuard = null;
        guard?.remove();
        return guard ? guard.missed : false;
      }).catch(() => false); // the click left the page
      if (!missed) return;
      if (Date.now() > end) throw new Error(`click ${selector}: each press reached another element than the one found`);
    }
  }

  async click(selector, options = {}) {
    await this._clickElement(selector, options);
  }

  async dblclick(selector, options = {}) {
    await this._clickElement(selector, { ...options, clickCount: 2 });
  }

  async uncheck(selector) {
    if (await this.$eval(selector, (node) => node.checked)) await this.click(selector);
  }

  async focus(selector) {
    await this.waitForSelector(selector, { state: "attached" });
    await this.$eval(selector, (node) => node.focus());
  }

  async fill(selector, value) {
    await this.waitForSelector(selector);
    await this.$eval(
      selector,
      (node, typed) => {
        node.focus();
        if (typeof node.select === "function") node.select();
        node.value = typed;
        node.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: typed }));
      },
      String(value),
    );
  }

  async press(selector, keys) {
    await this.focus(selector);
    await this.keyboard.press(keys);
  }

  async selectOption(selector, wanted) {
    await this.waitForSelector(selector);
    return this.$eval(
      selector,
      (node, wanted) => {
        const asked = (Array.isArray(wanted) ? wanted : [wanted]).map((w) => (typeof w === "string" ? { value: w } : w));
        const options = [...node.options];
        const chosen = asked.map((w) => options.find((o) => (w.value !== undefined ? o.value === w.value : w.label !== undefined ? o.label === w.label : o.index === w.index)));
        if (chosen.some((o) => o === undefined)) throw new Error("no such option: " + JSON.stringify(wanted));
        for (const option of options) option.selected = chosen.includes(option);
        node.dispatchEvent(new Event("input", { bubbles: true }));
        node.dispatchEvent(new Event("change", { bubbles: true }));
        return chosen.map((o) => o.value);
      },
      wanted,
    );
  }

  async textContent(selector) {
    await this.waitForSelector(selector, { state: "attached" });
    return this.$eval(selector, (node) => node.textContent);
  }

  async isDisabled(selector) {
    await this.waitForSelector(selector, { state: "attached" });
    return this.$eval(selector, (node) => Boolean(node.disabled));
  }

  async setViewportSize({ width, height }) {
    try {
      await this._driver.manage().window().setRect({ width, height });
    } catch (error) {
      throw this._wrapError(error, `resize to ${width} × ${height}`);
    }
    // The window's new size reaches the page a moment later; its layout after the next frame.
    await this.waitForFunction(
      ([w, h]) => innerWidth === w && innerHeight === h && new Promise((resolve) => requestAnimationFrame(() => resolve(true))),
      [width, height],
      { timeout: 10000 },
    );
  }

  /** The window's page as the engine draws it, a PNG (as Playwright's `screenshot()` answers, no options). */
  async screenshot() {
    try {
      return Buffer.from(await this._driver.takeScreenshot(), "base64");
    } catch (error) {
      throw this._wrapError(error, "screenshot");
    }
  }

  /**
   * The engine's own computed role and name of each element `selector` finds, in document order, with
   * what `describe` (a function's text, run in the page) answers of it: all read of the same elements,
   * and all read again when the page draws them anew meanwhile. An element the engine keeps no
   * accessible object for (one not drawn) answers role and name "".
   */
  async computedAccessibility(selector, describe = "() => ({})") {
    const script = `return window.__webkitQueryAll(arguments[0]).map((node) => [node, (${describe})(node)]);`;
    const unlessUndrawn = (reading) => reading.catch((error) => (noAccessibleObject(error) ? "" : Promise.reject(error)));
    for (let attempt = 0; ; attempt++) {
      try {
        const answers = [];
        for (const [element, described] of await this._driver.executeScript(script, selector)) {
          const role = await unlessUndrawn(element.getAriaRole());
          const name = await unlessUndrawn(element.getAccessibleName());
          answers.push({ ...described, role, name });
        }
        return answers;
      } catch (error) {
        if (error.name !== "StaleElementReferenceError" || attempt >= 4) throw this._wrapError(error, `accessibility of ${selector}`);
      }
    }
  }
}

// WebKit answers a role or a name of an element it keeps no accessible object for with a bare
// "unknown error", no message given.
const noAccessibleObject = (error) => error.name === "WebDriverError" && error.message === "";

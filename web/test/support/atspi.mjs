// The page as a Linux screen reader reads it: the AT-SPI tree and events of the desktop window's web
// view, read by atspi-reader.py (python3-gi's Atspi) on the private session bus the WebKitGTK rig
// starts with `accessibilityBus`.
import { spawn, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { DBUS_RUN_SESSION } from "./webkit.mjs";

// Debian's own Python, which python3-gi belongs to (not one earlier on PATH).
export const PYTHON = "/usr/bin/python3";
const READER = fileURLToPath(new URL("./atspi-reader.py", import.meta.url));
/** The name the web view's process carries on the bus. */
export const APPLICATION = "spokewright-webview";

/** Why the bus cannot be read here, or null when it can. */
export function atspiSkipReason() {
  if (!existsSync(DBUS_RUN_SESSION)) return `no dbus-run-session at ${DBUS_RUN_SESSION}`;
  if (!existsSync(PYTHON)) return `no Python at ${PYTHON}`;
  if (!existsSync("/usr/libexec/at-spi-bus-launcher")) return "no AT-SPI bus launcher (at-spi2-core)";
  const probe = spawnSync(PYTHON, ["-c", "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi"], { encoding: "utf8" });
  return probe.status === 0 ? null : `no Atspi for ${PYTHON} (python3-gi, gir1.2-atspi-2.0): ${probe.stderr.trim().split("\n").at(-1)}`;
}

/**
 * Starts a reader on the bus `{ address, display }`. `tree()` answers `{ frames, nodes }`, the
 * application's top-level windows and the nodes of its web document in reading order. Between
 * `listen()` and `quiet()`, `events` collects the children added, each `{ type, source, child }`;
 * `mark()` and `eventsSince(mark)` take a slice of them.
 */
export async function startReader(bus) {
  const child = spawn(PYTHON, [READER], {
    stdio: ["pipe", "pipe", "pipe"],
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address, DISPLAY: bus.display, PYTHONDONTWRITEBYTECODE: "1" },
  });
  let log = "";
  child.stderr.on("data", (chunk) => (log = (log + chunk).slice(-4000)));
  const events = [];
  const waiting = new Map();
  let next = 0;
  let ready;
  const started = new Promise((resolve, reject) => {
    ready = resolve;
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the AT-SPI reader exited with status ${code}: ${log}`)));
  });
  child.once("exit", (code) => {
    for (const { reject } of waiting.values()) reject(new Error(`the AT-SPI reader exited with status ${code}: ${log}`));
    waiting.clear();
  });
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if (message.ready) ready();
    else if (message.event) events.push(message.event);
    else if (waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) reject(new Error(`AT-SPI: ${message.error}`));
      else resolve(message);
    }
  });
  await started;

  const ask = (op, more = {}) =>
    new Promise((resolve, reject) => {
      const id = ++next;
      waiting.set(id, { resolve, reject });
      child.stdin.write(JSON.stringify({ id, op, ...more }) + "\n");
    });

  return {
    events,
    tree: () => ask("tree", { app: APPLICATION }),
    listen: () => ask("listen"),
    quiet: () => ask("quiet"),
    /** Every event's source read as a screen reader reads it, until `unfollow` (which answers how many). */
    follow: () => ask("follow"),
    unfollow: async () => (await ask("unfollow")).events,
    mark: () => events.length,
    eventsSince: (mark) => events.slice(mark),
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGTERM"), 3000);
      await exited;
      clearTimeout(timer);
    },
  };
}

/** Spaces folded and the placeholder of an embedded object dropped: text as a reader speaks it. */
export const fold = (text) => (text ?? "").replace(/\uFFFC/g, " ").replace(/\s+/g, " ").trim();

#!/usr/bin/env node
// Stand-in for spokewright-harness while developing the page: serves web/dist with the program's
// security policy and answers the same routes, with every native command refused. Point
// SPOKEWRIGHT_HARNESS at this file to run the browser tests without the native build; the
// committed test run uses the real harness.
import { randomBytes } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const dist = fileURLToPath(new URL("../../dist/", import.meta.url));
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

// The test runner also loads every file under test/; without the harness's own arguments this
// file does nothing, so that load ends at once.
const portArg = process.argv.indexOf("--port");
if (portArg < 0) process.exit(0);
const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 0;
const token = randomBytes(16).toString("hex");
const scripts = new Map();
const calls = [];

const send = (res, status, body, type = "application/json") => {
  res.writeHead(status, { "Content-Type": type, "Content-Security-Policy": CSP });
  res.end(typeof body === "string" || Buffer.isBuffer(body) ? body : JSON.stringify(body));
};
const readBody = async (req) => {
  let text = "";
  for await (const part of req) text += part;
  return text === "" ? {} : JSON.parse(text);
};

const server = createServer(async (req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  const host = req.headers.host ?? "";
  const { port: bound } = server.address();
  if (host !== `127.0.0.1:${bound}` && host !== `localhost:${bound}`) return send(res, 403, "forbidden", "text/plain");
  const route = `${req.method} ${url.pathname}`;
  if (url.pathname.startsWith("/ipc/") || url.pathname.startsWith("/__shell/")) {
    if (req.headers["x-spokewright-token"] !== token) return send(res, 403, "forbidden", "text/plain");
  }
  if (route.startsWith("POST /ipc/")) {
    await readBody(req);
    return send(res, 200, { ok: false, error: "The stand-in harness runs no native commands" });
  }
  if (route.startsWith("PUT /__shell/script/")) {
    scripts.set(decodeURIComponent(url.pathname.slice("/__shell/script/".length)), await readBody(req));
    return send(res, 200, { ok: true, value: null });
  }
  if (route === "GET /__shell/calls") return send(res, 200, calls);
  if (route === "POST /__shell/reset") {
    scripts.clear();
    calls.length = 0;
    return send(res, 200, { ok: true, value: null });
  }
  if (route.startsWith("POST /__shell/call/")) {
    const service = decodeURIComponent(url.pathname.slice("/__shell/call/".length));
    const args = await readBody(req);
    calls.push({ service, args });
    const answer = scripts.get(service)?.shift();
    if (answer && "error" in answer) return send(res, 200, { ok: false, error: answer.error });
    return send(res, 200, { ok: true, value: answer ? answer.value : null });
  }
  if (url.pathname.startsWith("/ipc") || url.pathname.startsWith("/__shell")) return send(res, 404, { ok: false, error: "not found" });
  const path = normalize(url.pathname === "/" ? "/index.html" : url.pathname);
  try {
    const file = await readFile(join(dist, path));
    return send(res, 200, file, TYPES[extname(path)] ?? "application/octet-stream");
  } catch {
    return send(res, 200, await readFile(join(dist, "index.html")), "text/html");
  }
});

server.listen(port, "127.0.0.1", () => {
  process.stdout.write(`http://127.0.0.1:${server.address().port}/#token=${token}\n`);
});
process.on("SIGTERM", () => server.close(() => process.exit(0)));
if (process.argv.includes("--exit-on-stdin-eof")) {
  process.stdin.on("end", () => process.exit(0));
  process.stdin.resume();
}

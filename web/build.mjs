// Builds the page into dist/ (or the folder given as the first argument): index.html, one script,
// one style sheet and the two icons, with content-hashed names under assets/. The program embeds
// this folder as it stands. With --tests, also the browser tests' bundles of the page, into a
// folder of their own beside it.
import { build } from "esbuild";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, isAbsolute, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { sourcesDigest } from "./sources.mjs";

const root = dirname(fileURLToPath(import.meta.url));
// esbuild strips types without checking them; a type error must still fail the build.
try {
  execFileSync(process.execPath, [join(root, "node_modules/typescript/bin/tsc"), "--noEmit", "-p", root], { stdio: "inherit" });
} catch {
  console.error("page build: type check failed");
  process.exit(1);
}

// Usage: node build.mjs [FOLDER] [--settings FILE] [--tests FOLDER]. The settings file (JSON) carries
// what the program's build decides for the page: {"updateHost": "…"}.
const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args.splice(at, 2)[1] : null;
};
const settingsFile = option("--settings");
const testsFolder = option("--tests");
const settings = { updateHost: "updates.spokewright.app", ...(settingsFile ? JSON.parse(readFileSync(settingsFile, "utf8")) : {}) };
if (typeof settings.updateHost !== "string" || !/^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$/.test(settings.updateHost)) {
  throw new Error("page build: updateHost is not a host name: " + JSON.stringify(settings.updateHost));
}

const dist = args[0] ? resolve(args[0]) : join(root, "dist");
const assets = join(dist, "assets");
const tests = testsFolder ? resolve(testsFolder) : null;
const inside = (folder, parent) => {
  const path = relative(parent, folder);
  return path === "" || (!path.startsWith("..") && !isAbsolute(path));
};
// The program embeds the page's folder whole: the test bundles must never land in it.
if (tests && (inside(tests, dist) || inside(dist, tests))) throw new Error("page build: --tests must name a folder beside the page's, not " + tests);

// Only what an earlier build wrote is removed, whatever folder was named.
rmSync(join(dist, "index.html"), { force: true });
rmSync(assets, { recursive: true, force: true });
mkdirSync(assets, { recursive: true });

// How the page's code is bundled; the test bundles share it, so that the tests run the code the
// program ships.
const options = {
  bundle: true,
  format: "esm",
  target: ["es2022"],
  minify: true,
  legalComments: "none",
  absWorkingDir: root,
  logLevel: "warning",
  define: { SPOKEWRIGHT_UPDATE_HOST: JSON.stringify(settings.updateHost) },
};

const result = await build({
  ...options,
  entryPoints: [join(root, "src/main.ts")],
  outdir: dist,
  entryNames: "assets/index-[hash]",
  metafile: true,
});

const outputs = Object.keys(result.metafile.outputs).map((file) => "/" + relative(dist, join(root, file)));
const script = outputs.find((file) => file.endsWith(".js"));
const stylesheet = outputs.find((file) => file.endsWith(".css"));
if (!script || !stylesheet || outputs.length !== 2) throw new Error("expected one script and one style sheet, got " + outputs.join(", "));

// Same alphabet and length as esbuild's own content hashes.
function contentHash(bytes) {
  const digest = createHash("sha256").update(bytes).digest();
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = 0, value = 0, out = "";
  for (const byte of digest) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5 && out.length < 8) {
      out += alphabet[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
    if (out.length === 8) break;
  }
  return out;
}

function copyIcon(name) {
  const bytes = readFileSync(join(root, "icons", name + ".png"));
  const file = `${name}-${contentHash(bytes)}.png`;
  writeFileSync(join(assets, file), bytes);
  return { path: "/assets/" + file, bytes };
}

const favicon = copyIcon("32x32");
copyIcon("128x128");

const html = readFileSync(join(root, "index.html"), "utf8")
  .replace("%SCRIPT%", script)
  .replace("%STYLESHEET%", stylesheet)
  .replace("%FAVICON%", favicon.path)
  .replace("%MARK%", "data:image/png;base64," + favicon.bytes.toString("base64"));
if (/%[A-Z]+%/.test(html)) throw new Error("index.html has an unfilled placeholder");
writeFileSync(join(dist, "index.html"), html);

console.log(`page built in ${dist}: index.html, ${script}, ${stylesheet}, ${favicon.path}`);

if (tests) {
  // The page's start-up plus a handle for the tests (test/support/*-entry.ts), each one script; their
  // styles are the page's own sheet, which index.html loads. build.json records the settings and the
  // digest of the sources, which the tests compare with their checkout's.
  const entries = { frame: "test/support/frame-entry.ts", grid: "test/support/grid-entry.ts" };
  const written = [...Object.keys(entries).map((name) => name + ".js"), "build.json"];
  mkdirSync(tests, { recursive: true });
  for (const file of written) rmSync(join(tests, file), { force: true });
  const bundles = await build({ ...options, entryPoints: Object.fromEntries(Object.entries(entries).map(([name, file]) => [name, join(root, file)])), outdir: tests, write: false });
  for (const output of bundles.outputFiles) if (output.path.endsWith(".js")) writeFileSync(output.path, output.contents);
  writeFileSync(join(tests, "build.json"), JSON.stringify({ sources: sourcesDigest(root), settings }, null, 2) + "\n");
  console.log(`test bundles built in ${tests}: ${written.join(", ")}`);
}

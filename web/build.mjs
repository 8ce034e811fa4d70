// Builds the page into dist/ (or the folder given as the first argument): index.html, one script,
// one style sheet and the two icons, with content-hashed names under assets/. The program embeds
// this folder as it stands.
import { build } from "esbuild";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(fileURLToPath(import.meta.url));
// esbuild strips types without checking them; a type error must still fail the build.
try {
  execFileSync(process.execPath, [join(root, "node_modules/typescript/bin/tsc"), "--noEmit", "-p", root], { stdio: "inherit" });
} catch {
  console.error("page build: type check failed");
  process.exit(1);
}

// Usage: node build.mjs [FOLDER] [--settings FILE]. The settings file (JSON) carries what the
// program's build decides for the page: {"updateHost": "…"}.
const args = process.argv.slice(2);
const settingsAt = args.indexOf("--settings");
const settingsFile = settingsAt >= 0 ? args.splice(settingsAt, 2)[1] : null;
const settings = { updateHost: "updates.spokewright.app", ...(settingsFile ? JSON.parse(readFileSync(settingsFile, "utf8")) : {}) };
if (typeof settings.updateHost !== "string" || !/^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$/.test(settings.updateHost)) {
  throw new Error("page build: updateHost is not a host name: " + JSON.stringify(settings.updateHost));
}

const dist = args[0] ? resolve(args[0]) : join(root, "dist");
const assets = join(dist, "assets");

// Only what an earlier build wrote is removed, whatever folder was named.
rmSync(join(dist, "index.html"), { force: true });
rmSync(assets, { recursive: true, force: true });
mkdirSync(assets, { recursive: true });

const result = await build({
  entryPoints: [join(root, "src/main.ts")],
  bundle: true,
  format: "esm",
  target: ["es2022"],
  minify: true,
  legalComments: "none",
  outdir: dist,
  entryNames: "assets/index-[hash]",
  metafile: true,
  absWorkingDir: root,
  logLevel: "warning",
  define: { SPOKEWRIGHT_UPDATE_HOST: JSON.stringify(settings.updateHost) },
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

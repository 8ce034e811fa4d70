// The built page: exactly the files the program embeds, and nothing the security policy refuses.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, posix, sep } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const web = fileURLToPath(new URL("../", import.meta.url));
const out = mkdtempSync(join(tmpdir(), "spokewright-page-"));
after(() => rmSync(out, { recursive: true, force: true }));

test("the build writes index.html, one script, one style sheet and the two icons", () => {
  execFileSync(process.execPath, [join(web, "build.mjs"), out], { stdio: "pipe" });
  assert.deepEqual(readdirSync(out).sort(), ["assets", "index.html"]);
  const assets = readdirSync(join(out, "assets")).sort();
  assert.equal(assets.length, 4, assets.join(", "));
  const find = (pattern) => assets.filter((name) => pattern.test(name));
  for (const pattern of [/^index-[A-Z2-7]{8}\.js$/, /^index-[A-Z2-7]{8}\.css$/, /^32x32-[A-Z2-7]{8}\.png$/, /^128x128-[A-Z2-7]{8}\.png$/]) {
    assert.equal(find(pattern).length, 1, `one file like ${pattern}`);
  }

  const html = readFileSync(join(out, "index.html"), "utf8");
  for (const name of [...find(/\.js$/), ...find(/\.css$/), ...find(/^32x32/)]) {
    assert.ok(html.includes(`"/assets/${name}"`), `index.html refers to ${name}`);
  }
  // No inline script, no inline handler: the policy allows scripts from the page's origin only.
  const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][0], /^<script type="module" src="\/assets\/index-[A-Z2-7]{8}\.js">/);
  assert.equal(scripts[0][1].trim(), "");
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
  assert.doesNotMatch(html, /%[A-Z]+%/);
  assert.match(html, /<img class="titlebar-mark" src="data:image\/png;base64,/);

  // Rebuilding into the same folder replaces an earlier output instead of adding to it.
  writeFileSync(join(out, "assets", "index-STALE000.js"), "");
  execFileSync(process.execPath, [join(web, "build.mjs"), out], { stdio: "pipe" });
  assert.equal(readdirSync(join(out, "assets")).length, 4);
});

// Each source file of src/ (a path relative to it, with "/") and the source files it imports: type
// imports, re-exports and imports for effect included, since each ties the files as much as a value does.
function importGraph() {
  const src = join(web, "src");
  const graph = new Map();
  for (const name of readdirSync(src, { recursive: true }).filter((file) => file.endsWith(".ts"))) {
    const file = name.split(sep).join("/");
    const imports = [];
    for (const { fileName } of ts.preProcessFile(readFileSync(join(src, name), "utf8"), true, true).importedFiles) {
      if (!fileName.startsWith(".")) continue;
      const path = posix.normalize(posix.join(posix.dirname(file), fileName));
      if (path.startsWith("../")) continue; // the style sheets
      const found = [path + ".ts", path + "/index.ts"].find((candidate) => existsSync(join(src, candidate)));
      assert.ok(found, `${file}: ${fileName} names no source file`);
      imports.push(found);
    }
    graph.set(file, imports);
  }
  return graph;
}

// Every circle a depth-first walk meets, as "a → b → a"; none exactly when the graph has no circle.
function circles(graph) {
  const found = [];
  const done = new Set();
  const path = [];
  const visit = (node) => {
    const at = path.indexOf(node);
    if (at >= 0) return void found.push([...path.slice(at), node].join(" → "));
    if (done.has(node)) return;
    path.push(node);
    for (const next of graph.get(node) ?? []) visit(next);
    path.pop();
    done.add(node);
  };
  for (const node of [...graph.keys()].sort()) visit(node);
  return found;
}

test("the frame imports only the command layer below it, never a screen", () => {
  const above = [];
  for (const [file, imports] of importGraph()) {
    if (!file.startsWith("shell/")) continue;
    for (const path of imports) if (!path.startsWith("shell/") && !path.startsWith("api/")) above.push(`${file}: ${path}`);
  }
  assert.deepEqual(above, []);
});

test("no file of the page imports itself through others, and no screen folder imports one that imports it", () => {
  const graph = importGraph();

  // A screen folder is any folder of src/ but the command layer and the frame.
  const screenOf = (file) => {
    const folder = file.includes("/") ? file.slice(0, file.indexOf("/")) : null;
    return folder === "api" || folder === "shell" ? null : folder;
  };
  const folders = new Map();
  const examples = new Map();
  for (const [file, imports] of graph) {
    const from = screenOf(file);
    if (!from) continue;
    if (!folders.has(from)) folders.set(from, new Set());
    for (const path of imports) {
      const to = screenOf(path);
      if (!to || to === from) continue;
      folders.get(from).add(to);
      if (!examples.has(from + "/" + to)) examples.set(from + "/" + to, `${file} → ${path}`);
    }
  }
  const folderCircles = circles(new Map([...folders].map(([folder, imported]) => [folder, [...imported].sort()])));
  const shown = folderCircles.map((circle) => {
    const steps = circle.split(" → ");
    return circle + " (" + steps.slice(1).map((to, i) => examples.get(steps[i] + "/" + to)).join("; ") + ")";
  });
  assert.deepEqual({ files: circles(graph), folders: shown }, { files: [], folders: [] });
});

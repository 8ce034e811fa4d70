// The built page: exactly the files the program embeds, and nothing the security policy refuses.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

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

test("the frame imports only the command layer below it, never a screen", () => {
  const shell = join(web, "src", "shell");
  const above = [];
  for (const name of readdirSync(shell).filter((file) => file.endsWith(".ts"))) {
    const source = readFileSync(join(shell, name), "utf8");
    for (const [, path] of source.matchAll(/\bfrom\s+"([^"]+)"/g)) {
      if (path.startsWith("./") || path.startsWith("../api/")) continue;
      above.push(`${name}: ${path}`);
    }
  }
  assert.deepEqual(above, []);
});

// The files the page and its test bundles are built from, and one digest of them. The build records
// the digest beside the test bundles; the browser tests compare it with their checkout's, so that a
// harness that embeds another page than this checkout builds fails them instead of passing on it.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, sep } from "node:path";

// The same files web/CMakeLists.txt makes the page's build depend on: one that it misses would make
// the rebuild that the tests ask for change nothing.
const FOLDERS = [
  ["src", ".ts"],
  ["test/support", ".ts"],
  ["styles", ".css"],
  ["icons", ".png"],
];
const FILES = ["index.html", "build.mjs", "sources.mjs", "package-lock.json", "tsconfig.json"];

/** The page's source files under `root` (the web folder), as sorted paths relative to it with "/". */
export function pageSources(root) {
  const files = [...FILES];
  for (const [folder, extension] of FOLDERS) {
    if (!existsSync(join(root, folder))) continue;
    for (const name of readdirSync(join(root, folder), { recursive: true })) {
      if (name.endsWith(extension)) files.push(folder + "/" + name.split(sep).join("/"));
    }
  }
  return files.sort();
}

/** SHA-256 (hex) over each source file's path and bytes, in order. */
export function sourcesDigest(root) {
  const hash = createHash("sha256");
  for (const file of pageSources(root)) {
    const bytes = readFileSync(join(root, file));
    hash.update(`${file}\0${bytes.length}\0`);
    hash.update(bytes);
  }
  return hash.digest("hex");
}

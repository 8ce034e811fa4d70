// Figures of the grid on wide and long tables, recorded as diagnostics and never asserted as times
// (the machine may be loaded): how long a jump takes from the scroll to painted rows on the
// 54-column cyclists table against a 16-column table, and how many frames of a fast scroll show
// rows that are not drawn yet. The answers of /ipc are taken uncompressed, as the desktop window
// gets them, so that the figures are the page's and the command's, not the transport's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";
import { openGridPage, repoRoot, unavailableReason } from "./support/rig.mjs";
import { browserSuite } from "./support/suite.mjs";

const MRD_GEN = join(repoRoot, "build/default/tools/mrd-gen/mrd-gen");
const suite = await browserSuite({
  reset: false,
  setup: async () => {
    suite.reason = await unavailableReason(suite.harness, "get_table_page", { tableIndex: 0, offset: 0, limit: 90, search: null, filters: [], filterMode: "all", sort: [] });
    suite.folder = mkdtempSync(join(tmpdir(), "spokewright-grid-figures-"));
    try {
      execFileSync(MRD_GEN, ["--output", join(suite.folder, "career.mrd"), "--profile", "yrx-2026", "--scale", "large"], { stdio: "pipe" });
      execFileSync(MRD_GEN, ["--output", join(suite.folder, "generic.mrd"), "--tables", "4", "--columns", "16", "--rows", "100000"], { stdio: "pipe" });
    } catch (error) {
      suite.reason ??= `mrd-gen could not write the fixtures: ${String(error.stderr ?? error.message).trim()}`;
    }
  },
  cleanup: () => {
    if (suite.folder) rmSync(suite.folder, { recursive: true, force: true });
  },
});
suite.skip ??= existsSync(MRD_GEN) ? null : `no mrd-gen at ${MRD_GEN}`;
const { skip } = suite;

/** Opens a generated database through the page and one of its tables; answers the page and the table. */
async function openTable(file, tableName) {
  const { page, problems } = await openGridPage(suite.browser, suite.harness);
  await page.setExtraHTTPHeaders({ "Accept-Encoding": "identity" });
  await suite.harness.script("dialog.open", { value: join(suite.folder, file) });
  await page.keyboard.press("Control+o");
  await page.waitForFunction(() => document.getElementById("toastTitle").textContent === "Database ready", null, { timeout: 60000 });
  const table = await page.evaluate((name) => window.__grid.state.database.tables.find((t) => t.name === name), tableName);
  await page.evaluate((index) => window.__grid.grid.openTableAt(index), table.index);
  await page.waitForSelector('.grid-row[data-row="0"]', { timeout: 60000 });
  return { page, problems, table };
}

/**
 * For each jump, milliseconds from setting the scroll position to the end of the first frame that
 * has the target row drawn (`total`), and the part of it after the page's answer had arrived
 * (`page`: reading the answer, drawing it, the frame's layout and paint).
 */
function jumps(page, rows) {
  return page.evaluate(async (targets) => {
    const viewport = document.getElementById("gridViewport");
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const drawn = (row) => {
      const shown = window.__grid.state.tablePage;
      return shown !== null && row >= shown.offset && row < shown.offset + shown.rows.length && document.querySelector(`#gridRows .grid-row[data-row="${row}"] .grid-cell`) !== null;
    };
    performance.setResourceTimingBufferSize(100000);
    const results = [];
    for (const row of targets) {
      await frame();
      performance.clearResourceTimings();
      const start = performance.now();
      viewport.scrollTop = 40 + 36 * row;
      for (;;) {
        await frame();
        if (drawn(row)) break;
        if (performance.now() - start > 30000) throw new Error(`row ${row} was not drawn within 30 s`);
      }
      // The frame's style, layout and paint run after its animation callbacks: a task queued there
      // runs once they are done.
      await new Promise((resolve) => setTimeout(resolve, 0));
      const end = performance.now();
      const answers = performance.getEntriesByType("resource").filter((entry) => entry.name.endsWith("/ipc/get_table_page"));
      const answered = Math.max(...answers.map((entry) => entry.responseEnd));
      results.push({ total: end - start, page: end - answered });
      await new Promise((resolve) => setTimeout(resolve, 60));
    }
    return results;
  }, rows);
}

/**
 * Scrolls down at a steady speed (the position follows the clock, so a long frame jumps further) and
 * counts the frames in which a row in view is not drawn.
 */
function fastScroll(page, pxPerSecond, seconds) {
  return page.evaluate(
    ({ speed, duration }) =>
      new Promise((resolve) => {
        const viewport = document.getElementById("gridViewport");
        const from = viewport.scrollTop;
        let first = null;
        let frames = 0;
        let blank = 0;
        let longest = 0;
        let previous = null;
        const step = (now) => {
          first ??= now;
          if (previous !== null) longest = Math.max(longest, now - previous);
          previous = now;
          const elapsed = (now - first) / 1000;
          viewport.scrollTop = from + speed * elapsed;
          // The body shows below the 40 px header: canvas rows from scrollTop to scrollTop + height − 40.
          const shown = window.__grid.state.tablePage;
          const top = Math.floor(viewport.scrollTop / 36);
          const bottom = Math.min(shown.totalRows - 1, Math.floor((viewport.scrollTop + viewport.clientHeight - 41) / 36));
          frames++;
          if (top < shown.offset || bottom >= shown.offset + shown.rows.length) blank++;
          if (elapsed < duration) requestAnimationFrame(step);
          else resolve({ frames, blank, seconds: elapsed, longest });
        };
        requestAnimationFrame(step);
      }),
    { speed: pxPerSecond, duration: seconds },
  );
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => `${Math.round(value)} ms`;
// Far apart and never on the page shown before, so that each jump loads a page.
const JUMP_ROWS = [12000, 3100, 25500, 700, 18200, 9400, 27800, 5300, 21000, 14600, 1900, 23700, 7600, 16400, 28900];

describe("grid figures", { skip: skip ?? false }, () => {
  test("figures: jumps on a 54-column and a 16-column table, blank frames in a fast scroll", { timeout: 600000 }, async (t) => {
    if (suite.reason) return t.skip(suite.reason);
    const results = {};
    for (const [file, tableName] of [["career.mrd", "DYN_cyclist"], ["generic.mrd", "GEN_table_0"]]) {
      const { page, problems, table } = await openTable(file, tableName);
      await jumps(page, [15000, 400]);
      const measured = await jumps(page, JUMP_ROWS);
      const times = measured.map((m) => m.total);
      await page.evaluate(() => (document.getElementById("gridViewport").scrollTop = 40 + 36 * 1000));
      await page.waitForSelector('.grid-row[data-row="1000"] .grid-cell');
      const scroll = await fastScroll(page, 4000, 6);
      results[tableName] = { columns: table.columnCount, median: median(times), worst: Math.max(...times), pageMedian: median(measured.map((m) => m.page)), scroll };
      assert.deepEqual(problems, []);
      await page.close();
    }
    for (const [name, r] of Object.entries(results)) {
      t.diagnostic(
        `${name} (${r.columns} columns): jump to painted rows ${ms(r.median)} median, ${ms(r.worst)} worst ` +
          `(from the answer's arrival ${ms(r.pageMedian)} median); ` +
          `fast scroll at 4,000 px/s: blank rows in ${r.scroll.blank} of ${r.scroll.frames} frames ` +
          `(${((100 * r.scroll.blank) / r.scroll.frames).toFixed(1)} %), ${(r.scroll.frames / r.scroll.seconds).toFixed(1)} frames/s, longest frame ${ms(r.scroll.longest)}`,
      );
    }
    const wide = results.DYN_cyclist;
    const narrow = results.GEN_table_0;
    t.diagnostic(
      `median jump, ${wide.columns} against ${narrow.columns} columns: ${(wide.median / narrow.median).toFixed(2)}× ` +
        `(from the answer's arrival ${(wide.pageMedian / narrow.pageMedian).toFixed(2)}×)`,
    );
    assert.ok(wide.columns >= 50, `the cyclists table is wide (${wide.columns} columns)`);
  });
});

// axe-core in the page: injected through the debugging protocol (the page's security policy refuses
// inline scripts), run over the whole document, and its findings cut down to what the tests hold.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/** WCAG 2.1 A and AA, and the best-practice rule against fields named by their title alone. */
export const AXE_OPTIONS = {
  runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
  rules: { "label-title-only": { enabled: true } },
  resultTypes: ["violations"],
};

/** The impacts a finding must not have; `label-title-only` counts whatever its impact. */
const BLOCKING = new Set(["critical", "serious"]);

/**
 * The document's violations as lines "rule (impact): target — summary", one per element. Waits two
 * frames first, so that what a click started has been drawn.
 */
export async function axeFindings(page, options = AXE_OPTIONS) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async (options) => {
    const results = await window.axe.run(document, options);
    return results.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => ({ target: n.target.join(" "), summary: n.failureSummary?.split("\n").slice(1).join(" ").trim() ?? "" })),
    }));
  }, options);
  return violations
    .filter((v) => BLOCKING.has(v.impact) || v.id === "label-title-only")
    .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target} — ${n.summary}`));
}

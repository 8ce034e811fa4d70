// axe-core in the page: injected through the debugging protocol (the page's security policy refuses
// inline scripts), run over the whole document, and its findings given one line per element.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/**
 * WCAG 2.1 A and AA, and axe's best practices: among them unique landmarks, roles the element
 * allows, and no field named by its title alone.
 */
export const AXE_OPTIONS = {
  runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] },
  resultTypes: ["violations"],
};

/**
 * The document's violations, of any impact, as lines "rule (impact): target — summary", one per
 * element. Waits two frames first, so that what a click started has been drawn.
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
  // Every impact counts: a minor finding (a role the element does not allow) can still let a screen
  // reader walk out of a dialog.
  return violations.flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target} — ${n.summary}`));
}

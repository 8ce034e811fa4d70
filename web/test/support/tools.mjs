// The tool overlay as the tests drive it: waiting for a tool and its close, its footer's and body's
// buttons, and the tools opened with the values a test goes on from.

export const waitTool = (page, prefix) => page.waitForFunction((p) => document.getElementById("toolTitle").textContent.startsWith(p), prefix);
export const waitToolClosed = (page) => page.waitForFunction(() => document.getElementById("toolOverlay").classList.contains("is-hidden"));
export const footer = (label) => `#toolFooter button:text-is("${label}")`;
export const body = (label) => `#toolBody button:text-is("${label}")`;

export async function closeTool(page) {
  await page.click("#closeToolButton");
  await waitToolClosed(page);
}

/** The first column of the grid's page that takes a plain whole number. */
export const integerColumn = (page) =>
  page.evaluate(() => window.__frame.state.tablePage.columns.findIndex((c, i) => i > 0 && c.dataType === "Integer" && c.reference === null));

/** Opens Bulk edit on the table shown, set to put 7 into its first whole-number column. */
export async function openBulkEdit(page) {
  const column = await integerColumn(page);
  await page.click("#bulkButton");
  await waitTool(page, "Bulk edit · ");
  await page.selectOption('#toolBody [data-focus="column"]', String(column));
  await page.fill('#toolBody [data-focus="value"]', "7");
}

/** Opens Create… once its choices have loaded, with a cyclist's name and birth date filled in. */
export async function openWizard(page) {
  await page.click("#wizardButton");
  await waitTool(page, "Create ");
  await page.waitForFunction(() => !document.querySelector('#toolBody [data-focus="field-team"]').disabled);
  await page.fill('#toolBody [data-focus="field-first name"]', "Ann");
  await page.fill('#toolBody [data-focus="field-last name"]', "Lee");
  await page.fill('#toolBody [data-focus="field-birth date"]', "20000101");
}

// The role and the name the engine itself computes for elements: what a screen reader is told, not
// what the markup suggests. Chromium answers through its debugging protocol, the desktop window's
// engine through its WebDriver runner; the tests ask this file rather than either.

/**
 * For each element `selector` finds, in document order, `{ key, role, name }`: `key` is its id, or a
 * short path from the nearest ancestor with one, for the report.
 */
export async function accessibleNames(page, selector) {
  if (page.engine === "webkit") {
    // The keys are read of the same elements as the roles and names. WebKit answers its own role of a
    // drop-down, a pop-up button, where its accessibility bus (and every other engine) says combo box.
    const computed = await page.computedAccessibility(selector, `(n) => ({ key: (${keyOf})(n), popUp: n.tagName === "SELECT" && !n.multiple && n.size <= 1 })`);
    return computed.map(({ key, role, name, popUp }) => ({ key, role: popUp && role === "button" ? "combobox" : role, name }));
  }
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("Accessibility.enable");
    // One snapshot of the matches: the keys and the tree nodes are read from the same elements.
    const { result: list } = await cdp.send("Runtime.evaluate", { expression: `[...document.querySelectorAll(${JSON.stringify(selector)})]` });
    const { result: keys } = await cdp.send("Runtime.callFunctionOn", {
      objectId: list.objectId,
      functionDeclaration: `function () { return this.map(${keyOf.toString()}); }`,
      returnByValue: true,
    });
    const { result: items } = await cdp.send("Runtime.getProperties", { objectId: list.objectId, ownProperties: true });
    const elements = items.filter((p) => /^\d+$/.test(p.name)).sort((a, b) => Number(a.name) - Number(b.name));
    const named = [];
    for (const [i, item] of elements.entries()) {
      const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { objectId: item.value.objectId, fetchRelatives: false });
      const node = nodes[0];
      named.push({ key: keys.value[i], role: node?.role?.value ?? "", name: node?.name?.value ?? "" });
    }
    return named;
  } finally {
    await cdp.detach();
  }
}

/** An element's id, else its tag and classes after the nearest ancestor's id (runs in the page). */
function keyOf(node) {
  const step = (n) => n.tagName.toLowerCase() + [...n.classList].filter((c) => !c.startsWith("is-")).map((c) => "." + c).join("");
  if (node.id) return "#" + node.id;
  const path = [step(node)];
  for (let up = node.parentElement; up !== null; up = up.parentElement) {
    if (up.id) {
      path.unshift("#" + up.id);
      break;
    }
    if (path.length < 3) path.unshift(step(up));
  }
  return path.join(" ");
}

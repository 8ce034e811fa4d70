// Drives the desktop shell through its real bridge and reports what it saw through the test
// program's "test.report" service. Runs as a module, so it only runs when module scripts load
// from the app's scheme under its content-security policy.
const handler = window.webkit.messageHandlers.spokewright;
const post = (kind, name, args = {}) => handler.postMessage({ kind, name, args });
const report = (fields) => post("shell", "test.report", fields);
const show = (text) => {
  document.getElementById("log").textContent += text + "\n";
};

async function settle(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: String(error && error.message ? error.message : error) };
  }
}

async function main() {
  const seen = {};
  seen.version = await post("shell", "app.version");
  seen.platform = await post("shell", "app.platform");
  seen.command = await post("command", "get_health_report", {});
  seen.refusedArgument = await post("command", "get_table_page", { tableIndex: -1 });
  seen.unknownCommand = await post("command", "Get_Health_Report", {});
  seen.unknownService = await post("shell", "no.such.service", {});
  seen.malformed = await settle(handler.postMessage("not a message"));
  seen.badDialog = await post("shell", "dialog.confirm", { title: "no message" });
  seen.updateRelease = await post("shell", "updater.release", { rid: 12345 });
  seen.origin = location.origin;
  seen.href = location.href;

  // Browser storage: the first run finds nothing, a later run finds what the first one stored.
  seen.storedBefore = localStorage.getItem("spokewright.smoke.v1");
  localStorage.setItem("spokewright.smoke.v1", "stored by an earlier run");

  // The policy allows no inline script.
  window.__inlineRan = false;
  const inline = document.createElement("script");
  inline.textContent = "window.__inlineRan = true;";
  document.head.append(inline);
  seen.inlineScriptRan = window.__inlineRan;

  window.addEventListener("spokewright-shell", async (event) => {
    if (event.detail && event.detail.event === "close-requested") {
      await report({ closeRequested: true });
      await post("shell", "window.destroy");
    }
  });
  await post("shell", "window.intercept_close");

  document.getElementById("status").textContent = "Bridge ready";
  show(JSON.stringify(seen, null, 2));
  await report({ ready: true, seen });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  seen.snapshot = await post("shell", "test.snapshot");
  await report({ snapshot: seen.snapshot });

  // The window's title follows the document's, as the page sets it for an open file with changes.
  document.title = "\u2022 career.mrd \u2014 Spokewright";
  let windowTitle;
  for (let i = 0; i < 100; i++) {
    windowTitle = (await post("shell", "test.title")).value;
    if (windowTitle === document.title) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await report({ windowTitle });

  // Tab off the page's last control comes round to its first, Shift+Tab off the first to the last:
  // the view is the window's only stop. Each press is given time to settle.
  const focusAfter = async (from, shift) => {
    document.getElementById(from).focus();
    await post("shell", "test.tab", { shift });
    let seen;
    for (let i = 0; i < 50; i++) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      seen = document.activeElement ? document.activeElement.id || document.activeElement.tagName : null;
      if (seen !== from && seen !== "BODY") break;
    }
    return seen;
  };
  const wrap = [await focusAfter("lastControl", false), await focusAfter("firstControl", true), await focusAfter("firstControl", false)];
  await report({ wrap });

  // A press on the window's edge is the shell's (it resizes); presses inside reach the page.
  const presses = [];
  let insidePresses = 0;
  let secondInside;
  const secondInsideSeen = new Promise((resolve) => (secondInside = resolve));
  window.addEventListener("mousedown", (event) => {
    presses.push([event.clientX, event.clientY]);
    if (event.clientX > 100 && ++insidePresses === 2) secondInside();
  });
  await post("shell", "test.press", { x: 720, y: 450 });
  await post("shell", "test.press", { x: 2, y: 450 });
  await post("shell", "test.press", { x: 700, y: 400 });
  await secondInsideSeen;
  await report({ presses });

  const mode = (await post("shell", "test.mode")).value;
  if (mode === "hold") return;
  if (mode === "busy") {
    // Messages are taken in order: the command is running on a worker before the window goes.
    void post("command", "check_save_safety", { path: "/unused.mrd" });
    await post("shell", "app.version");
    await report({ busy: true });
    await post("shell", "window.destroy");
    return;
  }
  // Closing goes the way the system's close goes: a close request that the page answers.
  await post("shell", "window.close");
}

main().catch((error) => report({ failed: String(error && error.stack ? error.stack : error) }));

// Update checks, the updates tool and installing an offered update through the shell's updater.
import { errorText, type UpdateProgressDetail } from "../api/bridge";
import { checkForUpdate as askUpdater, downloadAndInstallUpdate, releaseUpdate, restartProcess, type UpdateHandle } from "../api/shell";
import { UPDATE_HOST } from "../build-settings";
import { setDisabled } from "../shell/focus";
import { button, el } from "../shell/dom";
import { formatBytes, formatDate } from "../shell/format";
import { setBusy, showError, showNotice } from "../shell/notices";
import { state } from "../shell/page";
import { renderUpdateButton } from "../shell/sidebar";
import { closeTool, openTool, redrawTool, registerTool } from "../shell/tool-modal";
import { automaticUpdateChecks, setAutomaticUpdateChecks } from "../shell/stored-lists";
import type { UpdatesScreen } from "../shell/screens";

export const CHECK_TIMEOUT_MS = 15000;
export const INSTALL_TIMEOUT_MS = 120000;

export const updates = {
  offered: null as UpdateHandle | null,
  checking: false,
  installing: false,
  downloaded: 0,
  contentLength: null as number | null,
  lastError: null as string | null,
};

function redraw(): void {
  redrawTool("update");
}

/** Whole percent downloaded, or null while the length is unknown. */
export function downloadPercent(downloaded: number, contentLength: number | null): number | null {
  if (contentLength === null || contentLength <= 0) return null;
  return Math.min(100, Math.round((downloaded / contentLength) * 100));
}

/** The date in the medium style when it reads as a date, else as the feed wrote it. */
export function publishedDate(date: string): string {
  const time = Date.parse(date);
  return Number.isNaN(time) ? date : formatDate(time);
}

export async function checkForUpdate(withNotices: boolean): Promise<void> {
  if (updates.checking || updates.installing) return;
  updates.checking = true;
  updates.lastError = null;
  redraw();
  let answer: UpdateHandle | null = null;
  try {
    answer = await askUpdater(CHECK_TIMEOUT_MS);
    const held = updates.offered;
    if (held && held.rid !== answer?.rid) void releaseUpdate(held.rid).catch(() => {});
    updates.offered = answer;
    if (withNotices) {
      if (answer) showNotice("Update available", "Spokewright " + answer.version + " is ready to install.");
      else showNotice("Spokewright is up to date", "Version " + state.version + " is the newest available release.");
    }
  } catch (error) {
    updates.lastError = errorText(error);
    if (withNotices) showError("Could not check for updates", updates.lastError);
  } finally {
    updates.checking = false;
    renderUpdateButton(updates.offered?.version ?? null);
    redraw();
  }
  if (!withNotices && answer !== null && updates.offered === answer) openTool("update");
}

export const updatesScreen: UpdatesScreen = {
  open: () => {
    openTool("update");
    if (!updates.offered && !updates.checking) void checkForUpdate(true);
  },
  checkSilently: () => void checkForUpdate(false),
};

function installDetail(): string {
  const percent = downloadPercent(updates.downloaded, updates.contentLength);
  return percent !== null ? percent + "% downloaded" : "Downloading and verifying the signed installer";
}

function onProgress(event: UpdateProgressDetail): void {
  if (event.kind === "Started") {
    updates.contentLength = typeof event.contentLength === "number" ? event.contentLength : null;
    updates.downloaded = 0;
  } else if (event.kind === "Progress") {
    updates.downloaded += event.chunkLength ?? 0;
  } else if (updates.contentLength !== null) {
    updates.downloaded = updates.contentLength;
  }
  setBusy(true, installTitle(), installDetail());
  redraw();
}

function installTitle(): string {
  return "Installing Spokewright " + (updates.offered?.version ?? "") + "…";
}

export async function installUpdate(): Promise<void> {
  const update = updates.offered;
  if (!update || updates.installing) return;
  if (state.dirty) {
    showError("Unsaved database changes", "Save or revert your changes before installing the update.");
    return;
  }
  updates.installing = true;
  updates.downloaded = 0;
  updates.contentLength = null;
  redraw();
  setBusy(true, installTitle(), "Downloading and verifying the signed installer");
  try {
    await downloadAndInstallUpdate(update.rid, INSTALL_TIMEOUT_MS, onProgress);
    await restartProcess();
  } catch (error) {
    updates.installing = false;
    setBusy(false);
    updates.lastError = errorText(error);
    showError("Update was not installed", updates.lastError);
    redraw();
  }
}

function status(): HTMLElement {
  const block = (title: string, detail: string, ...extra: HTMLElement[]) =>
    el("div", { className: "update-status" }, [el("strong", { text: title }), el("span", { text: detail, attrs: { role: "paragraph" } }), ...extra]);
  const offered = updates.offered;
  if (updates.checking) return block("Checking for updates…", "Contacting the Spokewright update service.");
  if (updates.installing && offered) {
    const percent = downloadPercent(updates.downloaded, updates.contentLength);
    if (percent === null) return block("Installing Spokewright " + offered.version, "Downloading and verifying the signed installer…");
    const fill = el("span", { className: "update-progress-fill" });
    fill.style.width = percent + "%";
    return block(
      "Installing Spokewright " + offered.version,
      percent + "% downloaded · " + formatBytes(updates.downloaded) + " of " + formatBytes(updates.contentLength ?? 0),
      el("span", { className: "update-progress" }, [fill]),
    );
  }
  if (offered) {
    return block(
      "Spokewright " + offered.version + " is available",
      offered.date ? "Published " + publishedDate(offered.date) + "." : "A newer signed release is ready to install.",
    );
  }
  if (updates.lastError !== null) return block("Could not check for updates", updates.lastError);
  return block("You're up to date", "Spokewright " + state.version + " is the newest available version.");
}

function render(title: HTMLElement, body: HTMLElement, footer: HTMLElement): void {
  title.textContent = "Spokewright updates";
  // A check that answers redraws the tool; the keys keep the focus on the control it was on.
  const automatic = el("input", { attrs: { type: "checkbox", "data-focus": "automatic" } });
  automatic.checked = automaticUpdateChecks();
  automatic.addEventListener("change", () => {
    setAutomaticUpdateChecks(automatic.checked);
    if (automatic.checked) showNotice("Automatic checks enabled", "Spokewright will check whenever it starts.");
    else showNotice("Automatic checks disabled", "You can still check manually from this screen.");
  });
  body.append(
    el("div", { className: "update-intro" }, [
      el("div", { className: "update-version" }, [
        el("span", { className: "caption", text: "Current version" }),
        el("strong", { text: state.version }),
      ]),
      el("p", {
        text:
          "Updates are checked securely through " + UPDATE_HOST +
          " and must carry Spokewright's trusted signature before they can be installed.",
      }),
      el("label", { className: "check-field" }, [automatic, " Check automatically"]),
    ]),
    status(),
  );

  const offered = updates.offered;
  if (offered) {
    const notes = offered.body?.trim() ?? "";
    body.append(
      el("div", { className: "update-notes" }, [
        el("strong", { text: "Release notes · " + offered.version }),
        el("p", { text: notes !== "" ? notes : "No release notes were provided for this update." }),
      ]),
    );
    if (state.dirty) {
      body.append(
        el("p", {
          className: "update-blocked",
          text: "Save or revert your database changes before installing. The update must restart Spokewright.",
        }),
      );
    }
  }

  const busy = updates.checking || updates.installing;
  const again = button(updates.checking ? "Checking…" : "Check again", "secondary", () => checkForUpdate(true));
  again.dataset.focus = "again";
  setDisabled(again, busy);
  const close = button(offered ? "Later" : "Close", "secondary", closeTool);
  close.disabled = updates.installing;
  close.dataset.focus = "close";
  footer.append(el("div", { className: "footer-note", text: "Stable channel · " + UPDATE_HOST }), again, close);
  if (offered) {
    const install = button(updates.installing ? "Installing…" : "Install and restart", "primary", () => installUpdate());
    install.dataset.focus = "install";
    setDisabled(install, state.dirty || busy);
    footer.append(install);
  }
}

export function registerUpdates(): void {
  registerTool("update", { render });
}

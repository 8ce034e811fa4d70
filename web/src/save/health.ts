// The health review overlay: the report of get_health_report, and the gate before Save As.
import { errorText } from "../api/bridge";
import { get_health_report } from "../api/commands";
import type { HealthIssue, HealthReport } from "../api/types";
import { el, icon, isShown, setShown } from "../shell/dom";
import { Opener } from "../shell/focus";
import { formatCount } from "../shell/format";
import { els, state } from "../shell/page";
import { screens } from "../shell/screens";
import { showHealthCount } from "../shell/health-count";
import { healthCountView, healthFigures, healthFootnote, healthStatus, issueLocation } from "./rules";

// Each review takes the next number; an answer is applied only while its number is the latest.
let healthRequest = 0;

export function isHealthShown(): boolean {
  return isShown(els().healthOverlay);
}

/** The control that had the focus when the review opened: closing gives the focus back to it. */
const opener = new Opener();

export function closeHealthReview(): void {
  healthRequest++;
  const { healthOverlay, healthButton } = els();
  const held = isHealthShown() && opener.held(healthOverlay);
  setShown(healthOverlay, false);
  if (held) opener.giveBack(healthButton);
  else opener.forget();
}

/** Opens the review; with `continuesSave` it offers "Continue to Save As" once the report allows it. */
export async function openHealthReview(continuesSave: boolean): Promise<void> {
  if (!state.database) return;
  const request = ++healthRequest;
  const e = els();
  if (!isHealthShown()) opener.take();
  setShown(e.healthOverlay, true);
  setShown(e.continueSaveButton, continuesSave);
  e.continueSaveButton.disabled = true;
  e.healthFootnote.textContent = "";
  e.healthList.replaceChildren();
  e.healthOverview.classList.remove("is-error");
  e.healthOverview.replaceChildren(el("p", { className: "health-checking", text: "Checking every table and relationship…" }));
  e.closeHealthButton.focus();

  let report: HealthReport;
  try {
    report = await get_health_report();
  } catch (error) {
    if (request !== healthRequest) return;
    e.healthOverview.classList.add("is-error");
    e.healthOverview.replaceChildren(el("p", { text: "The health check could not be completed." }));
    e.healthFootnote.textContent = errorText(error);
    return;
  }
  if (request !== healthRequest) return;
  showReport(report, continuesSave);
}

function showReport(report: HealthReport, continuesSave: boolean): void {
  const e = els();
  const count = healthCountView(report);
  showHealthCount(count.text, count.style);

  const status = healthStatus(report);
  const figures = el(
    "div",
    { className: "health-figures" },
    healthFigures(report).map((figure) =>
      el("div", { className: "health-figure" + (figure.style ? " is-" + figure.style : "") }, [
        el("strong", { text: typeof figure.value === "number" ? formatCount(figure.value) : figure.value }),
        el("div", { text: figure.label }),
      ]),
    ),
  );
  e.healthOverview.replaceChildren(
    el("div", { className: "health-status " + (status.passing ? "is-passing" : "is-blocked") }, [
      icon(status.passing ? "icon-check" : "icon-close", "icon health-status-icon"),
      el("div", { className: "health-status-text" }, [el("strong", { text: status.heading }), el("div", { text: status.line })]),
    ]),
    figures,
  );

  const list = document.createDocumentFragment();
  if (report.totalIssues === 0) {
    list.append(el("p", { className: "health-clean", text: "Nothing needs your attention. You can continue editing or save a copy." }));
  } else {
    for (const issue of report.issues) list.append(issueItem(issue));
  }
  e.healthList.replaceChildren(list);
  e.continueSaveButton.disabled = !report.canSave;
  e.healthFootnote.textContent = healthFootnote(report, continuesSave);
}

function issueItem(issue: HealthIssue): HTMLElement {
  const error = issue.severity === "error";
  const className =
    "health-issue" + (error ? " is-error" : " is-warning") + (issue.introduced ? " is-new" : "");
  const content = [
    el("span", { className: "health-marker", text: error ? "!" : "i", attrs: { "aria-hidden": "true" } }),
    el("span", { className: "health-issue-text" }, [
      el("span", { className: "health-issue-title" }, [
        el("strong", { text: issue.title }),
        el("span", { className: "health-tag", text: issue.introduced ? "New" : "Existing" }),
      ]),
      el("span", { className: "health-issue-detail", text: issue.detail }),
      el("span", { className: "health-issue-location", text: issueLocation(issue, formatCount) }),
    ]),
  ];
  const rowIndex = issue.rowIndex;
  if (rowIndex === null) return el("div", { className }, content);
  const item = el("button", { className, attrs: { type: "button" } }, [...content, icon("icon-chevron", "icon chevron")]);
  item.addEventListener("click", () => {
    closeHealthReview();
    if (state.database?.tables.some((table) => table.index === issue.tableIndex)) screens().grid.openTableAt(issue.tableIndex, rowIndex);
  });
  return item;
}

export function attachHealthReview(): void {
  const { healthOverlay, closeHealthButton, cancelHealthButton, healthButton } = els();
  closeHealthButton.addEventListener("click", closeHealthReview);
  cancelHealthButton.addEventListener("click", closeHealthReview);
  // Only a press and release both on the backdrop close, as with the tool modal.
  let pressedOnBackdrop = false;
  healthOverlay.addEventListener("mousedown", (event) => {
    pressedOnBackdrop = event.target === healthOverlay;
  });
  healthOverlay.addEventListener("click", (event) => {
    if (pressedOnBackdrop && event.target === healthOverlay) closeHealthReview();
    pressedOnBackdrop = false;
  });
  healthButton.addEventListener("click", () => void openHealthReview(false));
}

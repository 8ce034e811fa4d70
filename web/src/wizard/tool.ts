// The creation wizard in the tool modal: the template, the details of the kind, the cyclist's team
// choices, the validated plan and the create, recorded as one undoable step.
import { errorText } from "../api/bridge";
import { apply_creation_wizard, get_reference_options, preview_creation_wizard } from "../api/commands";
import type { CreationWizardRequest, WizardPreview } from "../api/types";
import { reloadFromTop, tableView } from "../grid";
import { setDisabled } from "../shell/focus";
import { button, el, fieldDropDown } from "../shell/dom";
import { APPLY_RUNNING, applyBlocked, applyRowCounts, applyRunning, PREVIEW_RUNNING, runApply } from "../shell/editing";
import { showError } from "../shell/notices";
import { state } from "../shell/page";
import { screens } from "../shell/screens";
import { setStatus } from "../shell/status";
import { closeTool, openTool, redrawTool } from "../shell/tool-modal";
import {
  canPreview,
  EDITED_SUMMARY,
  emptyFields,
  grownRowCounts,
  groupRowsText,
  INHERITED,
  mainRow,
  planSummary,
  PREVIEW_NOTE,
  STEPS,
  TEAM_KEY,
  TEAM_LIMIT,
  teamChoice,
  teamColumnPosition,
  templateHeading,
  WIZARD_FIELDS,
  wizardTitle,
  type Teams,
  type WizardTemplate,
} from "./rules";

/** One opening of the wizard; a late answer applies only to the session that asked for it. */
interface Session {
  template: WizardTemplate;
  /** The workspace the wizard was started from, or null from the table grid. */
  workspaceId: string | null;
  fields: Record<string, string>;
  preview: WizardPreview | null;
  teams: Teams;
  /**
   * Advanced by every edit and every preview: a preview answer for other details than the ones now
   * entered is dropped, so that Create only ever applies the plan shown.
   */
  previewRequest: number;
  /** A preview call runs: Preview records and Create wait for it. */
  previewing: boolean;
}

let session: Session | null = null;

/** The footer's controls of the last drawing, which typing updates without drawing again. */
let footer: { summary: HTMLElement; preview: HTMLButtonElement; create: HTMLButtonElement } | null = null;
let planBlock: HTMLElement | null = null;

export function startWizard(template: WizardTemplate): void {
  const s: Session = {
    template: { ...template },
    workspaceId: state.activeWorkspace?.id ?? null,
    fields: emptyFields(template.kind),
    preview: null,
    teams: "not loaded",
    previewRequest: 0,
    previewing: false,
  };
  session = s;
  openTool("wizard");
  if (template.kind === "cyclist") loadTeams(s);
}

/** The modal closed: the form, the plan and the teams go; answers still on their way find no session. */
export function discardWizard(): void {
  session = null;
  footer = null;
  planBlock = null;
}

function redraw(): void {
  redrawTool("wizard");
}

function requestOf(s: Session): CreationWizardRequest {
  return {
    kind: s.template.kind,
    templateTableIndex: s.template.tableIndex,
    templateRowIndex: s.template.rowIndex,
    fields: { ...s.fields },
  };
}

/** Any change of the details: the plan no longer belongs to them. */
function dropPreview(s: Session): void {
  s.previewRequest++;
  s.preview = null;
}

// --- Teams ---

/** Asks once for the teams of the template's team column; the loading state never asks twice. */
function loadTeams(s: Session): void {
  if (s.teams !== "not loaded") return;
  const position = teamColumnPosition(s.template.tableIndex, state.tablePage, state.workspaceRecord);
  if (position === null) {
    s.teams = [];
    showError("Team choices unavailable", "The cyclist template does not expose its team relationship.");
    redraw();
    return;
  }
  s.teams = "loading";
  get_reference_options(s.template.tableIndex, position, "", TEAM_LIMIT).then(
    (answer) => {
      if (session !== s) return;
      s.teams = answer.options;
      if (s.fields[TEAM_KEY] === "") s.fields[TEAM_KEY] = answer.options[0]?.value ?? "";
      redraw();
    },
    (error: unknown) => {
      if (session !== s) return;
      s.teams = [];
      showError("Could not load teams", errorText(error));
      redraw();
    },
  );
}

// --- Editing ---

function typed(s: Session, key: string, text: string): void {
  s.fields[key] = text;
  dropPreview(s);
  // Not drawn again: the field keeps the focus and its caret.
  planBlock?.remove();
  planBlock = null;
  if (footer) {
    setDisabled(footer.create, true);
    footer.summary.textContent = s.previewing ? PREVIEW_RUNNING : EDITED_SUMMARY;
    setDisabled(footer.preview, !previewEnabled(s));
  }
}

function choseTeam(s: Session, value: string): void {
  s.fields[TEAM_KEY] = value;
  dropPreview(s);
  redraw();
}

// --- Preview and create ---

function previewEnabled(s: Session): boolean {
  return canPreview(s.template.kind, s.fields) && !s.previewing && !applyBlocked();
}

function createEnabled(s: Session): boolean {
  return s.preview !== null && !s.previewing && !applyBlocked();
}

async function previewPlan(s: Session): Promise<void> {
  if (!previewEnabled(s)) return;
  const number = ++s.previewRequest;
  s.previewing = true;
  redraw();
  try {
    const answer = await preview_creation_wizard(requestOf(s));
    if (number === s.previewRequest) s.preview = answer;
  } catch (error) {
    if (session === s && number === s.previewRequest) {
      s.preview = null;
      showError("Creation plan is not valid", errorText(error));
    }
  }
  s.previewing = false;
  if (session !== s) return;
  if (number === s.previewRequest) redraw();
  else if (footer) {
    // The details were edited meanwhile and dropped the answer; the field keeps its focus.
    footer.summary.textContent = EDITED_SUMMARY;
    setDisabled(footer.preview, !previewEnabled(s));
  }
}

function create(s: Session): Promise<boolean> {
  if (!createEnabled(s)) return Promise.resolve(false);
  const request = requestOf(s);
  return runApply({
    call: () => apply_creation_wizard(request),
    done: (answer) => created(s, answer),
    // The wizard stays open with its plan; the guard's end draws Create enabled again.
    failed: (error) => showError("Record was not created", errorText(error)),
  });
}

/**
 * The rows are written: recorded and counted even when the modal was closed meanwhile (only a
 * database opened since the click voids the answer, which the guard sees to).
 */
async function created(s: Session, answer: WizardPreview): Promise<void> {
  const { template } = s;
  screens().history.recordWizardAction({ kind: "wizard", label: answer.label, groups: answer.groups });
  for (const count of grownRowCounts(answer.groups, state.database?.tables ?? [])) {
    applyRowCounts(count.tableIndex, count.rowCount, answer.totalRows);
  }
  if (session === s && state.toolMode === "wizard") closeTool();
  const row = mainRow(answer.groups, template.tableIndex);
  if (state.activeWorkspace !== null) {
    // The row is a record of the workspace the wizard was started from. Another workspace, shown
    // since the modal was closed, keeps the record it shows.
    if (state.activeWorkspace.id === s.workspaceId) await screens().workspaces.reloadRows(row ?? undefined);
    else await screens().workspaces.reloadRowsAndRecord();
  } else if (state.activeTableIndex === template.tableIndex) {
    const view = tableView(template.tableIndex);
    view.selection = row !== null ? new Set([row]) : new Set();
    await reloadFromTop(true);
  }
  // After the reload, whose own status line would hide this one.
  setStatus(answer.label + " · not yet saved");
}

// --- Drawing ---

function focusKey<T extends HTMLElement>(node: T, key: string): T {
  node.dataset.focus = key;
  return node;
}

function fieldControl(s: Session, key: string, placeholder: string | null): HTMLElement {
  if (placeholder === null) {
    const choice = teamChoice(s.teams);
    const select = focusKey(fieldDropDown(choice.options, s.fields[key] ?? ""), "field-" + key);
    select.disabled = choice.disabled;
    select.addEventListener("change", () => choseTeam(s, select.value));
    return select;
  }
  const input = focusKey(el("input", { className: "field-input", attrs: { type: "text", placeholder, spellcheck: "false", autocomplete: "off" } }), "field-" + key);
  input.value = s.fields[key] ?? "";
  input.addEventListener("input", () => typed(s, key, input.value));
  return input;
}

function planView(preview: WizardPreview): HTMLElement {
  return el("section", { className: "wizard-plan" }, [
    el("div", { className: "wizard-plan-head" }, [el("strong", { text: "Validated creation plan" }), el("div", { text: preview.label })]),
    el(
      "div",
      { className: "wizard-summary" },
      preview.summary.map((item) => el("div", { className: "wizard-summary-item" }, [el("span", { text: item.label, attrs: { role: "term" } }), el("strong", { text: item.value })])),
    ),
    el(
      "ul",
      { className: "wizard-groups" },
      preview.groups.map((group) => el("li", {}, [el("span", { text: group.tableName }), el("span", { text: groupRowsText(group) })])),
    ),
  ]);
}

function render(title: HTMLElement, body: HTMLElement, foot: HTMLElement): void {
  const s = session;
  if (!s) return;
  const { kind } = s.template;
  title.textContent = wizardTitle(kind);

  const steps = el(
    "ol",
    { className: "wizard-steps" },
    STEPS.map(([number, text]) => el("li", {}, [el("span", { className: "wizard-step-number", text: number }), el("span", { text })])),
  );
  const templateBlock = el("section", { className: "wizard-template" }, [
    el("div", { className: "caption", text: templateHeading(kind) }),
    el("strong", { text: s.template.label }),
    el("span", { text: INHERITED[kind], attrs: { role: "paragraph" } }),
  ]);
  const form = el(
    "div",
    { className: "wizard-form" },
    WIZARD_FIELDS[kind].map((field) =>
      el("label", { className: "wizard-field" }, [el("span", { className: "caption", text: field.label }), fieldControl(s, field.key, field.placeholder)]),
    ),
  );
  body.append(steps, templateBlock, form, el("p", { className: "wizard-note", text: PREVIEW_NOTE }));
  planBlock = s.preview ? planView(s.preview) : null;
  if (planBlock) body.append(planBlock);

  const summary = el("div", { className: "footer-note", text: s.previewing ? PREVIEW_RUNNING : applyRunning() ? APPLY_RUNNING : planSummary(s.preview) });
  const preview = focusKey(button("Preview records", "secondary", () => previewPlan(s)), "preview");
  setDisabled(preview, !previewEnabled(s));
  const createButton = focusKey(button(wizardTitle(kind), "primary", () => create(s)), "create");
  setDisabled(createButton, !createEnabled(s));
  foot.append(summary, preview, createButton);
  footer = { summary, preview, create: createButton };
}

export const wizardTool = { render };

/** Draws the wizard again, if it is shown, after an apply started or ended or the history locked. */
export function redrawWizard(): void {
  if (session) redraw();
}

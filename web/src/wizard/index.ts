// Wires the creation wizard into the frame: the context bar's "Create…", the start from a workspace
// record (`WizardScreen`), its mode of the tool modal, and its redraw when an apply starts or ends.
import "../../styles/wizard.css";
import { activePage, tableView } from "../grid";
import { onApplyBlockChange } from "../shell/editing";
import { showError } from "../shell/notices";
import { els } from "../shell/page";
import { screens, type WizardScreen } from "../shell/screens";
import { onToolClose, registerTool } from "../shell/tool-modal";
import { kindForTable, templateLabel } from "./rules";
import { discardWizard, redrawWizard, startWizard, wizardTool } from "./tool";

export type { WizardTemplate } from "./rules";

export const wizardScreen: WizardScreen = { start: startWizard };

/** "Create…": the one selected row of a cyclist, team or race table as the template. */
async function createFromSelection(): Promise<void> {
  // The click left a cell editor whose commit is on its way: its edit must be counted first.
  if (!(await screens().grid.finishEdits())) return;
  const { history } = screens();
  const page = activePage();
  if (!page || history.hasPendingCellEdits() || history.isLocked()) return;
  const kind = kindForTable(page.tableName);
  const selection = tableView(page.tableIndex).selection;
  if (kind === null || selection.size !== 1) {
    showError("Choose one template", "Select exactly one cyclist, team, or race row first.");
    return;
  }
  const rowIndex = [...selection][0]!;
  startWizard({ kind, tableIndex: page.tableIndex, rowIndex, label: templateLabel(page.tableDisplayName, rowIndex) });
}

export function attachWizard(): void {
  registerTool("wizard", wizardTool);
  onToolClose(discardWizard);
  onApplyBlockChange(redrawWizard);
  els().wizardButton.addEventListener("click", () => void createFromSelection());
}

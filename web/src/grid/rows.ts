// "Add row" from the selected template and "Delete" of the selected rows.
import { errorText } from "../api/bridge";
import { create_row, delete_rows } from "../api/commands";
import { confirmDialog } from "../api/shell";
import type { RowOperationResult } from "../api/types";
import { applyRowCounts } from "../shell/editing";
import { showError } from "../shell/notices";
import { screens } from "../shell/screens";
import { setStatus } from "../shell/status";
import { deleteQuestion, offsetAfterDeletion, rowsText } from "./rules";
import { finishEdits } from "./editor";
import { activePage, clearSearch, loadPage, openTableAt, refreshContextBar } from "./table";
import { tableView } from "./views";

/** Row commands run only on a shown page, with no cell edit pending and the history free. */
function rowsAllowed(): boolean {
  const { history } = screens();
  return activePage() !== null && !history.hasPendingCellEdits() && !history.isLocked();
}

/**
 * The click on a row tool ends an open cell editor, whose commit is still on its way: its edit
 * must be counted before the rule is checked, or rows would shift under a pending cell edit.
 */
async function rowsAllowedAfterEdits(): Promise<boolean> {
  return (await finishEdits()) && rowsAllowed();
}

export async function addRow(): Promise<void> {
  if (!(await rowsAllowedAfterEdits())) return;
  const page = activePage();
  if (!page) return;
  const tableIndex = page.tableIndex;
  const view = tableView(tableIndex);
  let template: number | null = null;
  if (page.sourceRows > 0) {
    if (view.selection.size !== 1) {
      showError("Select one template row", "The new row safely inherits required values from the selected record.");
      return;
    }
    template = [...view.selection][0]!;
  }
  let result: RowOperationResult;
  try {
    result = await create_row(tableIndex, template);
  } catch (error) {
    showError("Row could not be created", errorText(error));
    return;
  }
  screens().history.recordRowAction({
    kind: "rows",
    label: "Add row to " + result.tableDisplayName,
    operation: "insert",
    tableIndex: result.tableIndex,
    tableName: result.tableDisplayName,
    rows: result.rows,
  });
  applyRowCounts(result.tableIndex, result.rowCount, result.totalRows);
  // The new row must be in the results it is opened at.
  clearSearch();
  view.filters = [];
  view.sort = [];
  const newRow = result.rows[0]?.rowIndex ?? Math.max(0, result.rowCount - 1);
  view.selection = new Set([newRow]);
  await openTableAt(result.tableIndex, newRow);
  setStatus("New " + result.tableDisplayName + " row created from the selected template · not yet saved");
}

export async function deleteSelectedRows(): Promise<void> {
  if (!(await rowsAllowedAfterEdits())) return;
  const page = activePage();
  if (!page) return;
  const tableIndex = page.tableIndex;
  const view = tableView(tableIndex);
  const indices = [...view.selection].sort((a, b) => a - b);
  const count = indices.length;
  if (count === 0) return;
  let proceed: boolean;
  try {
    proceed = await confirmDialog(deleteQuestion(count, page.tableDisplayName), "Delete rows", "warning");
  } catch (error) {
    showError("Rows were not deleted", errorText(error));
    return;
  }
  // The question is answered outside the page; an edit or a replay may have started meanwhile.
  if (!proceed || !rowsAllowed() || activePage()?.tableIndex !== tableIndex) return;
  let result: RowOperationResult;
  try {
    result = await delete_rows(tableIndex, indices, true);
  } catch (error) {
    showError("Rows were not deleted", errorText(error));
    return;
  }
  screens().history.recordRowAction({
    kind: "rows",
    label: "Delete " + count + " " + result.tableDisplayName + " " + rowsText(count),
    operation: "delete",
    tableIndex: result.tableIndex,
    tableName: result.tableDisplayName,
    rows: result.rows,
  });
  applyRowCounts(result.tableIndex, result.rowCount, result.totalRows);
  tableView(result.tableIndex).selection.clear();
  refreshContextBar();
  const shown = activePage();
  if (shown && shown.tableIndex === result.tableIndex) {
    await loadPage(offsetAfterDeletion(shown.offset, result.rowCount));
  }
  setStatus(count + " " + result.tableDisplayName + " " + rowsText(count) + " deleted · not yet saved");
}

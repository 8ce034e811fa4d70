// Wires the table grid into the frame: the sidebar's tables, the context bar's row tools, the
// seam with the pending changes, and the resets of every open.
import "../../styles/grid.css";
import { onDatabaseOpened } from "../shell/database-view";
import { grid } from "../shell/editing";
import { els, hooks, state } from "../shell/page";
import { discardEditor, editsSettled, finishEdits, isEditorFocused, startEditor, tableNameFor } from "./editor";
import { attachReferencePicker, cancelFollow, closeGridPicker, closeReferencePicker, openReferencePicker, scheduleFollow } from "./references";
import { addRow, deleteSelectedRows } from "./rows";
import {
  activePage,
  attachTable,
  clearSelection,
  gridEvents,
  loadPage,
  markPendingCells,
  openTableAt,
  refreshContextBar,
  reloadCurrent,
  renderShownCell,
  resetGrid,
} from "./table";
import { discardViews } from "./views";

export { openReferencePicker, closeReferencePicker, type PickerContext } from "./references";
export { tableView, type TableView } from "./views";

function onCellDoubleClick(cell: HTMLElement): void {
  cancelFollow();
  if (cell.classList.contains("is-editing")) return;
  const page = activePage();
  if (!page) return;
  const columnIndex = Number(cell.dataset.col);
  const column = page.columns[columnIndex];
  if (!column) return;
  const edited = {
    tableIndex: page.tableIndex,
    tableName: tableNameFor(page.tableIndex, page.tableDisplayName),
    rowIndex: Number(cell.dataset.row),
    columnIndex,
    column,
    oldValue: cell.dataset.value ?? "",
    oldLabel: cell.dataset.label ?? null,
  };
  if (column.reference !== null) openReferencePicker({ ...edited, cell });
  else startEditor(cell, edited);
}

function onCellClick(cell: HTMLElement): void {
  if (cell.classList.contains("has-reference") && !cell.classList.contains("is-editing")) scheduleFollow(cell);
}

export function attachGrid(): void {
  attachTable({ click: onCellClick, doubleClick: onCellDoubleClick });
  attachReferencePicker();
  gridEvents.beforeRedraw = () => {
    discardEditor();
    closeGridPicker();
  };
  gridEvents.tableChanging = () => {
    cancelFollow();
    discardEditor();
    closeGridPicker();
  };

  const { addRowButton, deleteRowsButton } = els();
  addRowButton.addEventListener("click", () => void addRow());
  deleteRowsButton.addEventListener("click", () => void deleteSelectedRows());

  hooks.openTable = (tableIndex) => void openTableAt(tableIndex);
  hooks.isCellEditorFocused = isEditorFocused;
  grid.openTableAt = (tableIndex, rowIndex) => void openTableAt(tableIndex, rowIndex ?? 0);
  grid.loadPage = loadPage;
  grid.reloadCurrent = reloadCurrent;
  grid.renderShownCell = renderShownCell;
  grid.clearSelection = clearSelection;
  grid.refreshContextBar = refreshContextBar;
  grid.markPendingCells = markPendingCells;
  grid.closeReferencePicker = closeReferencePicker;
  grid.editsSettled = editsSettled;
  grid.finishEdits = finishEdits;

  onDatabaseOpened("table", () => {
    closeReferencePicker();
    resetGrid();
  });
  onDatabaseOpened("views", discardViews);
  // Before any database the tools have nothing to work on.
  if (state.database === null) refreshContextBar();
}

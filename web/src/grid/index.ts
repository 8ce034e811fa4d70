// Wires the table grid into the frame: the sidebar's tables, the context bar's row tools, what the
// other screens call (`GridScreen`), and the resets of every open.
import "../../styles/grid.css";
import { onDatabaseOpened } from "../shell/database-view";
import { els, state } from "../shell/page";
import { press } from "../shell/focus";
import { discardEditor, editsSettled, finishEdits, isEditorFocused, startEditor, tableNameFor, trackEdit } from "./editor";
import { attachReferencePicker, cancelFollow, closeGridPicker, closeReferencePicker, openReferencePicker, scheduleFollow } from "./references";
import { addRow, deleteSelectedRows } from "./rows";
import {
  activePage,
  attachTable,
  clearSelection,
  gridEvents,
  leaveTable,
  loadPage,
  markPendingCells,
  openTableAt,
  refreshContextBar,
  reloadCurrent,
  renderShownCell,
  resetGrid,
} from "./table";
import { discardViews } from "./views";
import type { GridScreen } from "../shell/screens";

export { openReferencePicker, closeReferencePicker, type PickerContext } from "./references";
export { tableView, type TableView } from "./views";
export { activePage, currentSearch, redrawPage, refreshContextBar, reloadFromTop, setSearch } from "./table";
export { layoutFor } from "./views";

export const gridScreen: GridScreen = {
  openTableAt: (tableIndex, rowIndex) => void openTableAt(tableIndex, rowIndex ?? 0),
  leaveTable,
  isCellEditorFocused: isEditorFocused,
  loadPage,
  reloadCurrent,
  renderShownCell,
  clearSelection,
  refreshContextBar,
  closeReferencePicker,
  markPendingCells,
  editsSettled,
  trackEdit,
  finishEdits,
};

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
  // Add row opens its table again at the new row, which draws the row tools disabled until the page
  // is there; the rows Delete took leave it disabled with their selection. The grid goes on.
  const toGrid = { then: () => [els().gridViewport] };
  addRowButton.addEventListener("click", () => void press(addRowButton, addRow, toGrid));
  deleteRowsButton.addEventListener("click", () => void press(deleteRowsButton, deleteSelectedRows, toGrid));

  onDatabaseOpened("table", () => {
    closeReferencePicker();
    resetGrid();
  });
  onDatabaseOpened("views", discardViews);
  // Before any database the tools have nothing to work on.
  if (state.database === null) refreshContextBar();
}

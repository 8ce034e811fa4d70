// Wires the table grid into the frame: the sidebar's tables, the context bar's row tools, what the
// other screens call (`GridScreen`), and the resets of every open.
import "../../styles/grid.css";
import { onDatabaseOpened } from "../shell/database-view";
import type { ShownCell } from "../shell/editing";
import { els, state } from "../shell/page";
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

export { openReferencePicker, closeReferencePicker, type PickerContext } from "./references";
export { tableView, type TableView } from "./views";
export { activePage, currentSearch, redrawPage, refreshContextBar, reloadFromTop, setSearch } from "./table";
export { layoutFor } from "./views";

/** What the other screens ask of the table grid. */
export interface GridScreen {
  /** Opens a table at a row (default the first), leaving workspace mode. */
  openTableAt(tableIndex: number, rowIndex?: number): void;
  /** Ends the active table's pending work and forgets it; a workspace is opening. */
  leaveTable(): void;
  /** True while the focus is in the inline cell editor. */
  isCellEditorFocused(): boolean;
  /** Loads the active table's page at an offset; resolves once the answer is applied or dropped. */
  loadPage(offset: number): Promise<void>;
  reloadCurrent(): Promise<void>;
  /** Rewrites one cell when it is on the page shown; otherwise does nothing. */
  renderShownCell(tableIndex: number, rowIndex: number, columnIndex: number, shown: ShownCell): void;
  clearSelection(tableIndex: number): void;
  refreshContextBar(): void;
  closeReferencePicker(): void;
  /** Marks every shown cell as modified exactly when the history holds a pending edit for its key. */
  markPendingCells(): void;
  /** Resolves once every cell commit and relationship choice in flight has been recorded (or failed). */
  editsSettled(): Promise<void>;
  /** Counts another edit among those `editsSettled` waits for, from its start until it settles. */
  trackEdit(edit: Promise<void>): Promise<void>;
  /**
   * Commits an open cell editor and resolves once every edit in flight has been recorded (or failed):
   * false when an editor stays open with a refused value.
   */
  finishEdits(): Promise<boolean>;
}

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
  addRowButton.addEventListener("click", () => void addRow());
  deleteRowsButton.addEventListener("click", () => void deleteSelectedRows());

  onDatabaseOpened("table", () => {
    closeReferencePicker();
    resetGrid();
  });
  onDatabaseOpened("views", discardViews);
  // Before any database the tools have nothing to work on.
  if (state.database === null) refreshContextBar();
}

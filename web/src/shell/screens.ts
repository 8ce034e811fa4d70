// How the screens reach one another. The frame defines here what each screen offers the others
// (`GridScreen`, …); each screen implements its interface beside its code (`gridScreen` in
// grid/index.ts, and so on), and main.ts hands them here once, before anything is attached. A caller
// writes `screens().grid.openTableAt(i)`. The shell imports no screen: the types the interfaces
// speak of live in the shell or in the command types.
import type { CreationWizardKind, WorkspaceInfo } from "../api/types";
import type { CellChange, RowsAction, ShownCell, WizardAction } from "./records";

/** What the frame asks of the welcome screen and its open flow. */
export interface WelcomeScreen {
  /** "Open database" and Ctrl+O: the dialog, then the open. */
  openFlow(): void;
  /** The library scan at start-up, without a notice. */
  scanLibrarySilently(): void;
}

/** What the sidebar and the library ask of the recovery tool. */
export interface RecoveryScreen {
  open(): void;
}

/** What the sidebar and start-up ask of the updates tool. */
export interface UpdatesScreen {
  /** The sidebar's update button: the tool, and a check with notices unless one is held or running. */
  open(): void;
  /** The automatic check at start-up: no notices, and the tool opens only when an update is offered. */
  checkSilently(): void;
}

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

/** What the other screens ask of the pending changes. */
export interface HistoryScreen {
  /** Records a cell action labelled "Edit " + the change's column name. */
  recordCellEdit(change: CellChange): void;
  recordCellAction(label: string, list: CellChange[]): void;
  recordRowAction(action: Omit<RowsAction, "id">): void;
  recordWizardAction(action: Omit<WizardAction, "id">): void;
  isCellPending(key: string): boolean;
  hasPendingCellEdits(): boolean;
  /** Set while an undo, a redo or a revert is replaying. */
  isLocked(): boolean;
  /** Pending cell edits plus rows of pending row actions. */
  pendingChangeCount(): number;
  undo(): void;
  redo(): void;
}

/** What the other screens ask of the save flow. */
export interface SaveScreen {
  /** "Save copy" and Ctrl+S: no package. */
  save(): void;
}

/** What the other screens ask of the entity workspaces. */
export interface WorkspacesScreen {
  /**
   * Opens a workspace, showing the record of a row when one is given (else the first row's);
   * resolves once the first rows answer is applied or dropped.
   */
  open(workspace: WorkspaceInfo, rowIndex?: number): Promise<void>;
  /** Reloads the row list from its start, showing the record of a row when one is given (else the first row's). */
  reloadRows(rowIndex?: number): Promise<void>;
  /** Reloads the row list and shows the same record again. */
  reloadRowsAndRecord(): Promise<void>;
  /** Loads the record of a row of the active workspace. */
  loadRecord(rowIndex: number): Promise<void>;
  /** Draws the current record's artwork again (after the artwork folders or the game's assets changed). */
  redrawArtwork(): void;
  /** The shared row-search field's text, after its delay, in workspace mode. */
  search(text: string): void;
  /** Voids every request in flight and forgets the rows, the record and the artwork; leaving workspace mode runs it. */
  reset(): void;
  /** Commits a focused workspace editor and waits for it: false when its value was refused and stays. */
  finishEdit(): Promise<boolean>;
  /** Re-evaluates "Create from this…" and the modified marks; runs with the context bar's refresh. */
  refreshContextState(): void;
}

/** What the other screens ask of the asset manager. */
export interface AssetManagerScreen {
  open(): void;
  /** The artwork settings, where an artwork card that found no image leads. */
  openArtworkSettings(): void;
}

/** What the other screens ask of the creation wizard. */
export interface WizardScreen {
  /** Opens the wizard on a template, with empty details. */
  start(template: WizardTemplate): void;
}

/** What the wizard starts from: the kind of record and the row it copies. */
export interface WizardTemplate {
  kind: CreationWizardKind;
  tableIndex: number;
  rowIndex: number;
  /** How the template is named to the user. */
  label: string;
}

export interface Screens {
  readonly welcome: WelcomeScreen;
  readonly recovery: RecoveryScreen;
  readonly updates: UpdatesScreen;
  readonly grid: GridScreen;
  readonly history: HistoryScreen;
  readonly save: SaveScreen;
  readonly workspaces: WorkspacesScreen;
  readonly assetManager: AssetManagerScreen;
  readonly wizard: WizardScreen;
}

let connected: Screens | null = null;

/** Start-up's first step: every later call between screens goes to these. */
export function connectScreens(all: Screens): void {
  if (connected) throw new Error("The screens are connected already");
  connected = all;
}

/** The connected screens; only valid once start-up has connected them. */
export function screens(): Screens {
  if (!connected) throw new Error("The screens are not connected");
  return connected;
}

// Test-only entry: the page's own start-up plus a handle on the frame's operations, standing in for
// the screens that will call them.
import "../../src/main";
import * as commands from "../../src/api/commands";
import { onDatabaseOpened, showOpenedDatabase } from "../../src/shell/database-view";
import { setBusy, showNotice } from "../../src/shell/notices";
import { grid, history } from "../../src/shell/editing";
import { hooks, state } from "../../src/shell/page";
import { openTool } from "../../src/shell/tool-modal";
import { setDirty } from "../../src/shell/title";

// The page's own flows, before the stand-ins below replace them.
const pageHooks = {
  undo: hooks.undo,
  redo: hooks.redo,
  openFlow: hooks.openFlow,
  saveFlow: hooks.saveFlow,
  pendingChangeCount: hooks.pendingChangeCount,
};

const calls: string[] = [];
let pending = 0;
let cellEditorFocused = false;
hooks.undo = () => calls.push("undo");
hooks.redo = () => calls.push("redo");
hooks.openFlow = () => calls.push("open");
hooks.saveFlow = () => calls.push("save");
hooks.pendingChangeCount = () => pending;
hooks.isCellEditorFocused = () => cellEditorFocused;

Object.assign(window, {
  __frame: {
    commands,
    showNotice,
    setBusy,
    setDirty,
    openTool,
    showOpenedDatabase,
    onDatabaseOpened,
    hooks,
    state,
    calls,
    setPending: (count: number) => (pending = count),
    setCellEditorFocused: (focused: boolean) => (cellEditorFocused = focused),
    history,
    grid,
    /** Puts the page's own undo, redo, open and save flows and change count back in place of the stand-ins. */
    usePageHooks: () => Object.assign(hooks, pageHooks),
  },
});

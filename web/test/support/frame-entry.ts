// Test-only entry: the page's own start-up plus a handle on the frame's operations, standing in for
// the screens that will call them.
import "../../src/main";
import * as commands from "../../src/api/commands";
import { onDatabaseOpened, showOpenedDatabase } from "../../src/shell/database-view";
import { setBusy, showNotice } from "../../src/shell/notices";
import { state } from "../../src/shell/page";
import { screens } from "../../src/shell/screens";
import { setStatus } from "../../src/shell/status";
import { openTool } from "../../src/shell/tool-modal";
import { setDirty } from "../../src/shell/title";

const { welcome, grid, history, save } = screens();

// The page's own flows, before the stand-ins below replace them.
const pageFlows = {
  history: { undo: history.undo, redo: history.redo, pendingChangeCount: history.pendingChangeCount },
  welcome: { openFlow: welcome.openFlow },
  save: { save: save.save },
};

const calls: string[] = [];
let pending = 0;
let cellEditorFocused = false;
history.undo = () => void calls.push("undo");
history.redo = () => void calls.push("redo");
history.pendingChangeCount = () => pending;
welcome.openFlow = () => void calls.push("open");
save.save = () => void calls.push("save");
grid.isCellEditorFocused = () => cellEditorFocused;

Object.assign(window, {
  __frame: {
    commands,
    showNotice,
    setBusy,
    setStatus,
    setDirty,
    openTool,
    showOpenedDatabase,
    onDatabaseOpened,
    screens: screens(),
    state,
    calls,
    setPending: (count: number) => (pending = count),
    setCellEditorFocused: (focused: boolean) => (cellEditorFocused = focused),
    history,
    grid,
    /** Puts the page's own undo, redo, open and save flows and change count back in place of the stand-ins. */
    usePageFlows: () => {
      Object.assign(history, pageFlows.history);
      Object.assign(welcome, pageFlows.welcome);
      Object.assign(save, pageFlows.save);
    },
  },
});

// Test-only entry for the grid's browser tests: the page's own start-up plus the page state and the
// seam with the pending changes, so that a test can stand in for them (a pending cell edit, a column layout).
import "../../src/main";
import { tableView } from "../../src/grid";
import { grid, history } from "../../src/shell/editing";
import { hooks, state } from "../../src/shell/page";

Object.assign(window, { __grid: { grid, history, hooks, state, tableView } });

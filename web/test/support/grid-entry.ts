// Test-only entry for the grid's browser tests: the page's own start-up plus the page state and the
// connected screens, so that a test can stand in for the pending changes (a pending cell edit, a column layout).
import "../../src/main";
import { tableView } from "../../src/grid";
import { state } from "../../src/shell/page";
import { screens } from "../../src/shell/screens";

const { grid, history } = screens();
Object.assign(window, { __grid: { grid, history, state, tableView } });

// Wires the view tools into the frame: the context bar's "Search & views" and "Columns" buttons and
// their modes of the tool modal.
import "../../styles/views.css";
import { els } from "../shell/page";
import { onToolClose, registerTool } from "../shell/tool-modal";
import { columnsTool, discardColumnsTarget, openColumnsTool } from "./columns-tool";
import { discardFilterForm, filtersTool, openFiltersTool } from "./filters-tool";

export function attachViews(): void {
  registerTool("filters", filtersTool);
  registerTool("columns", columnsTool);
  onToolClose(() => {
    discardFilterForm();
    discardColumnsTarget();
  });
  const { filterButton, columnsButton } = els();
  filterButton.addEventListener("click", openFiltersTool);
  columnsButton.addEventListener("click", openColumnsTool);
}

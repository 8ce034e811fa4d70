// Wires the multi-cell tools into the frame: the context bar's "Bulk edit" and "YRX tools" buttons
// and their modes of the tool modal.
import "../../styles/bulk.css";
import { onApplyBlockChange } from "../shell/editing";
import { els } from "../shell/page";
import { onToolClose, redrawTool, registerTool } from "../shell/tool-modal";
import { bulkTool, discardBulkForm, openBulkTool } from "./bulk-tool";
import { discardDomainForm, domainTool, openDomainTool } from "./domain-tool";

export function attachBulk(): void {
  registerTool("bulk", bulkTool);
  registerTool("domain", domainTool);
  onToolClose(() => {
    discardBulkForm();
    discardDomainForm();
  });
  // Preview and Apply follow an apply under way and a replay of the history.
  onApplyBlockChange(() => {
    redrawTool("bulk");
    redrawTool("domain");
  });
  const { bulkButton, domainBulkButton } = els();
  bulkButton.addEventListener("click", openBulkTool);
  domainBulkButton.addEventListener("click", openDomainTool);
}

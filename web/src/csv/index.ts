// Wires the CSV tool into the frame: the context bar's "CSV" button and its mode of the tool modal.
import "../../styles/csv.css";
import { onApplyBlockChange } from "../shell/editing";
import { els } from "../shell/page";
import { onToolClose, redrawTool, registerTool } from "../shell/tool-modal";
import { csvTool, discardCsvForm, openCsvTool } from "./csv-tool";

export function attachCsv(): void {
  registerTool("csv", csvTool);
  onToolClose(discardCsvForm);
  // "Apply import" follows an apply under way and a replay of the history.
  onApplyBlockChange(() => redrawTool("csv"));
  els().csvButton.addEventListener("click", openCsvTool);
}

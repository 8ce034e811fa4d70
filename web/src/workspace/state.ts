// What the workspace mode keeps beside the page state (the active workspace and the current record
// live there): the loaded rows, the list's search and loading flag, and the request numbers that
// make late answers void.
import type { WorkspaceRowSummary } from "../api/types";

export const workspace = {
  rows: [] as WorkspaceRowSummary[],
  total: 0,
  search: "",
  /** Set while the latest rows request runs. */
  loading: false,
  rowsRequest: 0,
  recordRequest: 0,
  artworkRequest: 0,
  /**
   * The row of the record last asked for, or null with the empty detail. A reload after an edit
   * keeps this one: the user may have moved on from the edited record while its commit ran.
   */
  recordTarget: null as number | null,
};

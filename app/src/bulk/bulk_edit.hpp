#pragma once
// Bulk edit: one column of one table changed in many rows at once, set to one text or raised or
// lowered by one amount. The rows are the selected ones or those the table page's search and filters
// let through. Preview and apply run the same computation, which works on a copy of the one column,
// so a refusal leaves nothing half done.
#include <expected>
#include <string>

#include "lib/records.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

struct BulkEditOutcome {
  BulkEditPreview preview;    // the changed cells in ascending row order
  yrx_mrd::MrdColumn column;  // the edited copy of the request's column, the caller's to keep or drop
};

// Computes the edit on the session's database and profile without changing either. Takes the
// session, not only the database, because the "filtered" rows come from the table-query engine, which
// keeps its answer in the session.
std::expected<BulkEditOutcome, std::string> compute_bulk_edit(EditorSession& session, const BulkEditRequest& request);

// Command bodies: each holds the editor lock from the start to the answer.
std::expected<BulkEditPreview, std::string> preview_bulk_edit(BulkEditRequest request, AppState& state);
std::expected<BulkEditPreview, std::string> apply_bulk_edit(BulkEditRequest request, AppState& state);

}  // namespace spokewright

#include "lib/command_bodies.hpp"

#include "commands/cell_edits.hpp"
#include "commands/files.hpp"
#include "commands/health.hpp"
#include "commands/references.hpp"
#include "commands/table_page.hpp"

namespace spokewright {

// Each area that builds command bodies wires them in here, one line per command, and links its
// library into spokewright_bodies. Until then a command answers that it is not available yet.
CommandTable make_command_table() {
  CommandTable table;
  table.set_body<cmd::OpenDatabase>(&open_database);
  table.set_body<cmd::GetHealthReport>(&get_health_report);
  table.set_body<cmd::GetReferenceOptions>(&get_reference_options);
  table.set_body<cmd::GetReferenceTarget>(&get_reference_target);
  table.set_body<cmd::GetTablePage>(&get_table_page);
  table.set_body<cmd::UpdateCell>(&update_cell);
  table.set_body<cmd::UpdateCellsBatch>(&update_cells_batch);
  return table;
}

}  // namespace spokewright

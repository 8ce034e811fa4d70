#include "lib/command_bodies.hpp"

#include "commands/files.hpp"
#include "commands/health.hpp"
#include "commands/references.hpp"
#include "commands/rows.hpp"

namespace spokewright {

// Each area that builds command bodies wires them in here, one line per command, and links its
// library into spokewright_bodies. Until then a command answers that it is not available yet.
CommandTable make_command_table() {
  CommandTable table;
  table.set_body<cmd::OpenDatabase>(&open_database);
  table.set_body<cmd::GetHealthReport>(&get_health_report);
  table.set_body<cmd::GetReferenceOptions>(&get_reference_options);
  table.set_body<cmd::GetReferenceTarget>(&get_reference_target);
  table.set_body<cmd::CreateRow>(&create_row);
  table.set_body<cmd::DeleteRows>(&delete_rows);
  table.set_body<cmd::RestoreRows>(&restore_rows);
  table.set_body<cmd::DeleteRowsBatch>(&delete_rows_batch);
  table.set_body<cmd::RestoreRowsBatch>(&restore_rows_batch);
  return table;
}

}  // namespace spokewright

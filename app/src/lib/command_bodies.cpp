#include "lib/command_bodies.hpp"

#include "commands/backups.hpp"
#include "commands/files.hpp"
#include "commands/health.hpp"
#include "commands/references.hpp"
#include "commands/save_safety.hpp"
#include "commands/workspaces.hpp"

namespace spokewright {

// Each area that builds command bodies wires them in here, one line per command, and links its
// library into spokewright_bodies. Until then a command answers that it is not available yet.
CommandTable make_command_table() {
  CommandTable table;
  table.set_body<cmd::OpenDatabase>(&open_database);
  table.set_body<cmd::SaveDatabaseAs>([](std::string path, AppState& state) { return save_database_as(path, state); });
  table.set_body<cmd::CheckSaveSafety>(
      [](std::string path) -> std::expected<SaveSafetyReport, std::string> { return check_save_safety(path); });
  table.set_body<cmd::RestoreDatabaseBackup>(
      [](std::string backup_path) { return restore_database_backup(backup_path, &validate_database_bytes); });
  table.set_body<cmd::GetHealthReport>(&get_health_report);
  table.set_body<cmd::GetReferenceOptions>(&get_reference_options);
  table.set_body<cmd::GetReferenceTarget>(&get_reference_target);
  table.set_body<cmd::GetWorkspaceRows>(&get_workspace_rows);
  table.set_body<cmd::GetWorkspaceRecord>(&get_workspace_record);
  table.set_body<cmd::GetWorkspaceCollection>(&get_workspace_collection);
  return table;
}

}  // namespace spokewright

#include "lib/command_bodies.hpp"

#include "commands/files.hpp"
#include "commands/health.hpp"
#include "commands/references.hpp"

namespace spokewright {

// Each area that builds command bodies wires them in here, one line per command, and links its
// library into spokewright_bodies. Until then a command answers that it is not available yet.
CommandTable make_command_table() {
  CommandTable table;
  table.set_body<cmd::OpenDatabase>(&open_database);
  table.set_body<cmd::GetHealthReport>(&get_health_report);
  table.set_body<cmd::GetReferenceOptions>(&get_reference_options);
  table.set_body<cmd::GetReferenceTarget>(&get_reference_target);
  return table;
}

}  // namespace spokewright

#include "lib/command_bodies.hpp"

namespace spokewright {

// Each area that builds command bodies wires them in here, one line per command, e.g.
//   table.set_body<cmd::OpenDatabase>(&open_database);
// and links its library into spokewright_bodies. Until then a command answers that it is not
// available yet.
CommandTable make_command_table() {
  CommandTable table;
  return table;
}

}  // namespace spokewright

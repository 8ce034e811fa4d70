#pragma once
// The command table as the program runs it: every body that has landed wired in.
#include "lib/command_table.hpp"

namespace spokewright {

CommandTable make_command_table();

}  // namespace spokewright

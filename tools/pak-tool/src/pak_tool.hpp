#pragma once
#include <ostream>
#include <span>
#include <string_view>

namespace pak_tool {

// Runs `list FILE` or `cat FILE PATH` (ARGS without the program name); returns the exit status.
// `-h` or `--help` writes the usage line and what the tool does to OUT, status 0. Every failure,
// an unknown option among them, is one line on ERR and status 1.
int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace pak_tool

// The Spokewright desktop program: every command body wired into the desktop shell.
#include "platform/shell/desktop_shell.hpp"
#include "program/command_bodies.hpp"

int main() { return spokewright::shell::run(spokewright::make_command_table()); }

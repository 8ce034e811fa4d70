// The Spokewright desktop program.
#include "platform/shell/desktop_shell.hpp"

int main() { return spokewright::shell::run(); }
